/*
 * Reads a document's sections, comments and pictures from its bytes, apart from the filter, and
 * renders them as text or JSON for info. readDocumentFacts opens the source as a stream, finds the
 * sections and then scans the comments; the two formatters work on the finished facts and touch no
 * file. Both walk the same comment table and picture list, so they agree on content and order.
 * Without the read flag they give nothing, and a header problem ends their output before comments
 * and pictures.
 */
#include "host/commands/info_facts.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "host/commands/json.h"
#include "host/files/file_stream.h"

namespace {
// Pointers to members let one loop serve all the fields. The flag is separate from the text, so a
// comment that is present but empty is still shown.
struct CommentField {
    const char* name;  // as the document writes it, without %% and the colon
    const std::string DocumentComments::*value;
    bool DocumentComments::*present;
};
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

// A section of a binary file counts when its offset and length are both nonzero, so one with
// length 0 is left out. The returned pointers refer to string literals and need no freeing.
std::vector<const char*> pictures(const DocumentFacts& facts) {
    std::vector<const char*> names;
    const DocumentSections& s = facts.sections;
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

namespace {
// One handle of the host's file stream as DocumentBytes.
class StreamDocumentBytes : public DocumentBytes {
public:
    explicit StreamDocumentBytes(uint32_t source) : procs_(fileStreamProcs()) {
        // Anything but 1 from open is a failure. A handle of 0 then makes opened() false and keeps
        // the destructor from closing something that was not obtained.
        if (procs_->open(source, 0, &stream_) != 1) stream_ = 0;
    }
    ~StreamDocumentBytes() override {
        if (stream_ != 0) procs_->close(stream_);
    }
    bool opened() const { return stream_ != 0; }
    // The document's length: the position a seek to its end gives.
    uint64_t size() { return procs_->seek(stream_, 0, 2); }
    // Returns true even when fewer bytes arrive than asked, so a caller has to check *got.
    bool readAt(uint64_t offset, void* to, size_t count, size_t* got) override {
        *got = 0;
        // The range test must come first, as the cast keeps 32 bits: offset 0x100000010 would turn
        // into 0x10 and read the wrong place.
        if (offset > 0xFFFFFFFFull || procs_->seek(stream_, static_cast<uint32_t>(offset), 0) != offset) {
            return true;  // past the end: nothing there
        }
        uint8_t* at = static_cast<uint8_t*>(to);
        while (*got < count) {  // a read may give fewer bytes than asked before the end
            // Asking for at most 1 GiB a round keeps the cast to 32 bits exact; the loop fetches
            // the rest of a larger count.
            const uint32_t want = static_cast<uint32_t>(std::min<size_t>(count - *got, 1u << 30));
            const uint32_t n = procs_->read(stream_, at + *got, want);
            // 0 ends the loop with what has arrived. A count above want cannot be a real length,
            // and adding it would move the next write past the buffer.
            if (n == 0 || n > want) break;
            *got += n;
        }
        return true;
    }

private:
    const StreamProcs* procs_;
    uint32_t stream_ = 0;
};
}  // namespace

DocumentFacts readDocumentFacts(uint32_t source) {
    DocumentFacts facts;
    StreamDocumentBytes bytes(source);
    if (!bytes.opened()) return facts;
    if (!readSections(bytes, bytes.size(), &facts.sections, &facts.headerProblem)) {
        if (!facts.sections.binary) return facts;  // not even the header could be read
    }
    facts.read = true;
    // The scan relies on the section positions, so a header problem skips it; read then stays true
    // with no comments, and the sections can still be shown.
    if (facts.headerProblem.empty()) facts.read = scanComments(bytes, facts.sections, &facts.comments);
    return facts;
}

std::string documentFactsText(const DocumentFacts& facts) {
    if (!facts.read) return "";
    const DocumentSections& s = facts.sections;
    std::string out;
    // The longest line fits: 91 fixed characters, two 64-bit numbers of up to 20 digits, four
    // 32-bit ones of up to 10 and 8 hex digits make 179.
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
        if (!facts.headerProblem.empty()) {
            out += "  binary EPS header: " + facts.headerProblem + "\n";
            return out;
        }
    } else {
        out += "  text EPS: PostScript only (" + number(s.postscriptLength) + " bytes)\n";
    }
    for (const CommentField& c : kComments) {
        if (!(facts.comments.*c.present)) continue;
        out += std::string("  %%") + c.name + ": " + escapeControls(facts.comments.*c.value) + "\n";
    }
    std::string list;
    for (const char* name : pictures(facts)) list += (list.empty() ? "" : ", ") + std::string(name);
    out += "  pictures: " + (list.empty() ? std::string("none") : list) + "\n";
    return out;
}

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
        char checksum[8];
        std::snprintf(checksum, sizeof checksum, "%04x", static_cast<unsigned>(s.checksum));
        out += ",\"checksum\":\"" + std::string(checksum) + "\"";
    }
    if (!facts.headerProblem.empty()) {
        // The added brace closes the document object early, so the keys comments and pictures are
        // absent in this case.
        out += ",\"headerError\":" + jsonString(facts.headerProblem) + "}";
        return out;
    }
    out += ",\"comments\":{";
    bool first = true;
    for (const CommentField& c : kComments) {
        if (!(facts.comments.*c.present)) continue;
        out += (first ? "" : ",") + jsonString(c.name) + ":" + jsonString(facts.comments.*c.value);
        first = false;
    }
    out += "},\"pictures\":[";
    // Reset for the second list; a false left over from the comments would put a comma before the
    // first picture.
    first = true;
    for (const char* name : pictures(facts)) {
        out += (first ? "" : ",") + jsonString(name);
        first = false;
    }
    out += "]}";
    return out;
}
