/*
 * Gathers what an EPS document says about itself, straight from the file without the filter, and
 * formats it as indented text or as a JSON fragment. readDocumentFacts locates the sections, then
 * scans the comments if the header is sound; both formatters work only from the resulting
 * DocumentFacts and return an empty string when its `read` flag is false. A shared table of
 * comment fields and a shared list of pictures keep the two forms in the same order and content.
 */
#include "host/epsfilter_document_facts.h"

#include <cstdio>
#include <vector>

#include "host/file_names.h"
#include "host/json.h"

namespace {
// Members are named by pointer, so one loop serves every field. `present` is kept apart from
// `value` so that a comment that is there but empty is still shown.
struct CommentField {
    const char* name;  // as the document writes it, without %% and the colon
    const std::string DocumentComments::*value;
    bool DocumentComments::*present;
};
// The order here is the order of output in both forms; a new comment needs only a row here and its
// two members.
const CommentField kComments[] = {
    {"Creator", &DocumentComments::creator, &DocumentComments::hasCreator},
    {"Title", &DocumentComments::title, &DocumentComments::hasTitle},
    {"CreationDate", &DocumentComments::creationDate, &DocumentComments::hasCreationDate},
    {"For", &DocumentComments::forWhom, &DocumentComments::hasFor},
    {"BoundingBox", &DocumentComments::boundingBox, &DocumentComments::hasBoundingBox},
    {"HiResBoundingBox", &DocumentComments::hiResBoundingBox,
     &DocumentComments::hasHiResBoundingBox},
    {"LanguageLevel", &DocumentComments::languageLevel, &DocumentComments::hasLanguageLevel},
    {"DocumentData", &DocumentComments::documentData, &DocumentComments::hasDocumentData},
};

std::vector<const char*> pictures(const DocumentFacts& facts) {
    std::vector<const char*> names;
    const DocumentSections& s = facts.sections;
    // A section counts only when both its offset and its length are nonzero, and only in a binary
    // file; a text EPS can list just the kinds found in its comments.
    if (s.binary && s.tiffOffset != 0 && s.tiffLength != 0) names.push_back("TIFF");
    if (s.binary && s.metafileOffset != 0 && s.metafileLength != 0) names.push_back("metafile");
    if (facts.comments.epsi) names.push_back("EPSI");
    if (facts.comments.imageData) {
        names.push_back(facts.comments.imageStyle ? "embedded image" : "Photoshop image data");
    }
    return names;
}

std::string number(uint64_t value) { return std::to_string(value); }
}  // namespace

// Failure is silent: a missing file, a folder or an unreadable header gives facts with `read`
// false. A binary file with a faulty header still counts as read, so that its section numbers and
// the problem can be shown.
DocumentFacts readDocumentFacts(const std::string& path) {
    DocumentFacts facts;
    FileFacts file;
    if (!lookUpFile(path, &file) || file.folder) return facts;
    FILE* in = openNamedFile(path, "rb");
    if (in == nullptr) return facts;
    if (!readSections(in, file.bytes, &facts.sections, &facts.headerProblem)) {
        if (!facts.sections.binary) {  // not even the header could be read
            std::fclose(in);
            return facts;
        }
    }
    facts.read = true;
    // A faulty header leaves no section bounds to rely on, so the comments are not scanned then;
    // otherwise the scan's own result decides whether the facts count as read.
    if (facts.headerProblem.empty()) facts.read = scanComments(in, facts.sections, &facts.comments);
    std::fclose(in);
    return facts;
}

std::string documentFactsText(const DocumentFacts& facts) {
    if (!facts.read) return "";
    const DocumentSections& s = facts.sections;
    std::string out;
    // Wide enough for the longest line: 91 fixed characters, two numbers of 20 digits, four of 10
    // and a checksum of 8 make 179.
    char line[200];
    if (s.binary) {
        std::snprintf(line, sizeof line,
                      "  binary EPS: PostScript at %llu (%llu bytes), metafile at %u (%u bytes), "
                      "TIFF at %u (%u bytes), checksum %04x\n",
                      static_cast<unsigned long long>(s.postscriptOffset),
                      static_cast<unsigned long long>(s.postscriptLength),
                      static_cast<unsigned>(s.metafileOffset), static_cast<unsigned>(s.metafileLength),
                      static_cast<unsigned>(s.tiffOffset), static_cast<unsigned>(s.tiffLength),
                      static_cast<unsigned>(s.checksum));
        out += line;
        // Stops here because no comments were scanned: going on would print "pictures: none"
        // without having looked.
        if (!facts.headerProblem.empty()) {
            out += "  binary EPS header: " + facts.headerProblem + "\n";
            return out;
        }
    } else {
        out += "  text EPS: PostScript only (" + number(s.postscriptLength) + " bytes)\n";
    }
    for (const CommentField& c : kComments) {
        if (!(facts.comments.*c.present)) continue;
        // The value is the document's own text, so control characters are escaped before it can
        // reach a terminal.
        out += std::string("  %%") + c.name + ": " + escapeControls(facts.comments.*c.value) + "\n";
    }
    std::string list;
    for (const char* name : pictures(facts)) list += (list.empty() ? "" : ", ") + std::string(name);
    out += "  pictures: " + (list.empty() ? std::string("none") : list) + "\n";
    return out;
}

// The fragment starts with a comma and is meant to follow another member inside an object the
// caller has open and will close. An empty result therefore leaves that object valid.
std::string documentFactsJson(const DocumentFacts& facts) {
    if (!facts.read) return "";
    const DocumentSections& s = facts.sections;
    auto section = [](const char* name, uint64_t offset, uint64_t length) {
        return std::string("\"") + name + "\":{\"offset\":" + number(offset) +
               ",\"length\":" + number(length) + "}";
    };
    std::string out = ",\"document\":{\"binary\":";
    out += s.binary ? "true" : "false";
    out += ",\"sections\":{" + section("postscript", s.postscriptOffset, s.postscriptLength);
    if (s.binary) {
        out += "," + section("metafile", s.metafileOffset, s.metafileLength) + "," +
               section("tiff", s.tiffOffset, s.tiffLength);
    }
    out += "}";
    if (s.binary) {
        // Sent as a string of at least four digits, which keeps leading zeros: 0x1f becomes
        // "001f".
        char checksum[8];
        std::snprintf(checksum, sizeof checksum, "%04x", static_cast<unsigned>(s.checksum));
        out += ",\"checksum\":\"" + std::string(checksum) + "\"";
    }
    if (!facts.headerProblem.empty()) {
        // The brace closes "document"; "sections" was closed above, and "comments" and "pictures"
        // are left out altogether.
        out += ",\"headerError\":" + jsonString(facts.headerProblem) + "}";
        return out;
    }
    out += ",\"comments\":{";
    // Absent fields are skipped, so the comma depends on what has been written, not on the
    // position in the table.
    bool first = true;
    for (const CommentField& c : kComments) {
        if (!(facts.comments.*c.present)) continue;
        out += (first ? "" : ",") + jsonString(c.name) + ":" + jsonString(facts.comments.*c.value);
        first = false;
    }
    out += "},\"pictures\":[";
    first = true;
    for (const char* name : pictures(facts)) {
        out += (first ? "" : ",") + jsonString(name);
        first = false;
    }
    out += "]}";
    return out;
}
