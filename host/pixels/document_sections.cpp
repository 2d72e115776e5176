/*
 * Finds the parts of an EPS document and edits or copies around them. readSections() tells a plain
 * text file from one with a binary header and fills in the PostScript range, which scanComments()
 * and findPreviewLines() then rely on. scanComments() reads only a bounded head and tail of that
 * range, and commentBox() turns the texts it found into numbers. Where both a FILE and a
 * DocumentBytes overload exist, the first wraps the stream and calls the second. The remaining
 * functions build a binary header, copy a byte range and make text printable.
 */
#include "host/pixels/document_sections.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "host/commands/json.h"

namespace {
bool seekTo(FILE* file, uint64_t offset) {
#if defined(_WIN32)
    return _fseeki64(file, static_cast<__int64>(offset), SEEK_SET) == 0;
#else
    return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}

uint32_t little32(const unsigned char* at) {
    // Each byte is widened before its shift, as a top byte of 0x80 or more would not fit a signed
    // int. The bytes 1E 00 00 00 give 30.
    return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
           static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24;
}

void putLittle32(std::string* out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// Reads up to `length` bytes from `offset` into `out`. False on a read error.
bool readRange(DocumentBytes& bytes, uint64_t offset, uint64_t length, std::string* out) {
    // The string is made large enough first and cut to the bytes that arrived, so reaching the end
    // early gives a shorter text, not a failure.
    out->assign(static_cast<size_t>(length), '\0');
    if (length == 0) return true;
    size_t got = 0;
    const bool read = bytes.readAt(offset, &(*out)[0], out->size(), &got);
    out->resize(got);
    return read;
}

// The lines of `text`, split at CR, LF or CR LF, as (start, length) pairs.
struct Line {
    // Positions refer to the text that was split, so they are of use only together with that same
    // string.
    size_t start, length;
};
std::vector<Line> splitLines(const std::string& text) {
    std::vector<Line> lines;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r' && text[i] != '\n') continue;
        lines.push_back({start, i - start});
        // The LF of a CR LF pair is skipped, or it would count as an empty line of its own:
        // "a\r\nb" gives (0, 1) and (3, 1).
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        start = i + 1;
    }
    // A last line without a line end is kept; text that ends in a line end gets no empty line
    // after it.
    if (start < text.size()) lines.push_back({start, text.size() - start});
    return lines;
}

bool startsWith(const std::string& text, const Line& line, const char* keyword) {
    const size_t n = std::strlen(keyword);
    return line.length >= n && text.compare(line.start, n, keyword) == 0;
}

// The text after `keyword` on the line, spaces and tabs before it dropped.
std::string valueAfter(const std::string& text, const Line& line, size_t keywordLength) {
    // The line must already have matched the keyword, or this start could lie past the line's end.
    size_t at = line.start + keywordLength;
    const size_t end = line.start + line.length;
    while (at < end && (text[at] == ' ' || text[at] == '\t')) ++at;
    // Blanks at the end go too, so that a value can be compared exactly with "(atend)". A line of
    // blanks alone gives an empty string.
    size_t last = end;
    while (last > at && (text[last - 1] == ' ' || text[last - 1] == '\t')) --last;
    return text.substr(at, last - at);
}

// Ties a comment's keyword to the members that receive its text and its presence flag, so
// scanComments() handles header and trailer with the same table.
struct Keyword {
    const char* name;
    std::string DocumentComments::*value;
    bool DocumentComments::*present;
};
// The colon belongs to the keyword, so the value starts right behind it. A further comment needs
// only a row here and its two members.
const Keyword kKeywords[] = {
    {"%%Creator:", &DocumentComments::creator, &DocumentComments::hasCreator},
    {"%%Title:", &DocumentComments::title, &DocumentComments::hasTitle},
    {"%%CreationDate:", &DocumentComments::creationDate, &DocumentComments::hasCreationDate},
    {"%%For:", &DocumentComments::forWhom, &DocumentComments::hasFor},
    {"%%BoundingBox:", &DocumentComments::boundingBox, &DocumentComments::hasBoundingBox},
    {"%%HiResBoundingBox:", &DocumentComments::hiResBoundingBox,
     &DocumentComments::hasHiResBoundingBox},
    {"%%LanguageLevel:", &DocumentComments::languageLevel, &DocumentComments::hasLanguageLevel},
    {"%%DocumentData:", &DocumentComments::documentData, &DocumentComments::hasDocumentData},
};

bool isHeaderLine(const std::string& text, const Line& line) {
    // Empty lines do not end the header; the first line that starts with anything but a percent
    // sign does.
    return line.length == 0 || text[line.start] == '%';
}

// Reads four numbers from `value`; false unless all four are there.
bool fourNumbers(const std::string& value, double box[4]) {
    const char* at = value.c_str();
    for (int i = 0; i < 4; ++i) {
        char* end = nullptr;
        box[i] = std::strtod(at, &end);
        // strtod leaves `end` at the start when it finds no number, so "(atend)" fails at once and
        // "10 20 30" at the fourth turn, with part of `box` already overwritten. Text after the
        // fourth number is ignored.
        if (end == at) return false;
        at = end;
    }
    return true;
}
}  // namespace

bool FileDocumentBytes::readAt(uint64_t offset, void* to, size_t count, size_t* got) {
    *got = 0;
    if (!seekTo(file_, offset)) return false;
    *got = std::fread(to, 1, count, file_);
    // A short count at the end of the file is still a success; callers look at `got` to learn how
    // much arrived.
    return !std::ferror(file_);
}

bool readSections(FILE* file, uint64_t fileBytes, DocumentSections* out, std::string* error) {
    FileDocumentBytes bytes(file);
    return readSections(bytes, fileBytes, out, error);
}

bool readSections(DocumentBytes& bytes, uint64_t fileBytes, DocumentSections* out,
                  std::string* error) {
    *out = DocumentSections();
    out->fileBytes = fileBytes;
    // Until a binary header says otherwise, the whole file is the PostScript section.
    out->postscriptLength = fileBytes;
    unsigned char header[kBinaryEpsHeaderBytes];
    size_t got = 0;
    if (!bytes.readAt(0, header, sizeof header, &got)) {
        *error = "cannot read the file";
        return false;
    }
    // This test precedes the length check so that a very short or empty file passes as text. Only
    // a file that begins with the magic number must have the full header.
    if (got < 4 || little32(header) != kBinaryEpsMagic) return true;  // a text document
    if (got < sizeof header) {
        *error = "a binary EPS header of " + std::to_string(got) + " bytes (30 are needed)";
        return false;
    }
    out->binary = true;
    out->postscriptOffset = little32(header + 4);
    out->postscriptLength = little32(header + 8);
    out->metafileOffset = little32(header + 12);
    out->metafileLength = little32(header + 16);
    out->tiffOffset = little32(header + 20);
    out->tiffLength = little32(header + 24);
    out->checksum = static_cast<uint16_t>(header[28] | header[29] << 8);
    // The section has to start behind the header and end no later than the file: offset 30 with
    // length 970 fits a file of 1000 bytes, length 971 does not. The metafile and TIFF ranges are
    // stored just as the header gives them.
    if (out->postscriptOffset < kBinaryEpsHeaderBytes ||
        out->postscriptOffset + out->postscriptLength > fileBytes) {
        *error = "the binary header's PostScript section (offset " +
                 std::to_string(out->postscriptOffset) + ", length " +
                 std::to_string(out->postscriptLength) + ") does not lie inside the file of " +
                 std::to_string(fileBytes) + " bytes";
        return false;
    }
    return true;
}

// Seven 32-bit values and a 16-bit checksum make the 30 bytes, in the order in which
// readSections() takes them apart.
std::string binaryHeader(uint32_t postscriptLength, uint32_t tiffLength) {
    std::string out;
    putLittle32(&out, kBinaryEpsMagic);
    putLittle32(&out, kBinaryEpsHeaderBytes);
    putLittle32(&out, postscriptLength);
    // Offset and length 0: no metafile section.
    putLittle32(&out, 0);
    putLittle32(&out, 0);
    // The TIFF section follows the PostScript directly: for 1000 bytes of PostScript it starts at
    // 1030. The sum has to fit in 32 bits; without a TIFF section the offset is 0.
    putLittle32(&out, tiffLength != 0 ? kBinaryEpsHeaderBytes + postscriptLength : 0);
    putLittle32(&out, tiffLength);
    // A checksum of FFFF is the format's way to say that none is given.
    out += "\xFF\xFF";
    return out;
}

bool scanComments(FILE* file, const DocumentSections& sections, DocumentComments* out) {
    FileDocumentBytes bytes(file);
    return scanComments(bytes, sections, out);
}

bool scanComments(DocumentBytes& file, const DocumentSections& sections, DocumentComments* out) {
    *out = DocumentComments();
    const uint64_t length = sections.postscriptLength;
    std::string head, tail;
    if (!readRange(file, sections.postscriptOffset, length < kHeadScanBytes ? length : kHeadScanBytes,
                   &head)) {
        return false;
    }
    // A line cut by the head's bound is not taken.
    if (length > kHeadScanBytes) {
        const size_t cut = head.find_last_of("\r\n");
        // The text is kept up to and including the last line end; a head without any becomes
        // empty. A section that fits whole is not cut, so its last line counts even without a line
        // end.
        head.resize(cut == std::string::npos ? 0 : cut + 1);
    }
    const std::vector<Line> lines = splitLines(head);
    bool inHeader = true, sawBox = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        const Line& line = lines[i];
        // The flag falls before the keywords are tried, so the line that ends the header supplies
        // no value itself.
        if (inHeader && (startsWith(head, line, "%%EndComments") || !isHeaderLine(head, line))) {
            inHeader = false;
        }
        if (inHeader) {
            for (const Keyword& k : kKeywords) {
                // The first occurrence in the header wins; repeats are passed over.
                if (out->*k.present || !startsWith(head, line, k.name)) continue;
                out->*k.value = valueAfter(head, line, std::strlen(k.name));
                out->*k.present = true;
            }
        }
        // The header's own box has been stored by now, so this fallback fills in only when the
        // header had none. The 14 below is the length of "%%BoundingBox:".
        if (!sawBox && startsWith(head, line, "%%BoundingBox:")) {
            sawBox = true;
            if (!out->hasBoundingBox) {  // outside the header: the first one, as the filter reads
                out->boundingBox = valueAfter(head, line, 14);
                out->hasBoundingBox = true;
            }
        }
        // These two count anywhere in the head, not just in the header.
        if (startsWith(head, line, "%ImageData:")) out->imageData = true;
        if (startsWith(head, line, "%ImageStyle:")) out->imageStyle = true;
    }
    // A second pass, because the preview may follow %%EndComments, where the loop above has
    // already left the header. It runs on through comment and empty lines and stops at the first
    // other line.
    for (const Line& line : lines) {
        if (startsWith(head, line, "%%BeginPreview:")) {
            out->epsi = true;
            break;
        }
        if (!isHeaderLine(head, line)) break;
    }
    // The trailer: values deferred with (atend) are taken from it.
    const uint64_t tailBytes = length < kTailScanBytes ? length : kTailScanBytes;
    // For a short section the tail is the whole text again. Otherwise its first line may be a
    // fragment, which does no harm as only lines after %%Trailer are used.
    if (!readRange(file, sections.postscriptOffset + length - tailBytes, tailBytes, &tail)) {
        return false;
    }
    const std::vector<Line> tailLines = splitLines(tail);
    size_t trailer = tailLines.size();
    // Searching from the end finds the last %%Trailer, so one that belongs to an embedded document
    // further up is passed over. Without any, `trailer` stays at the line count and the loop below
    // takes nothing.
    for (size_t i = tailLines.size(); i-- > 0;) {
        if (startsWith(tail, tailLines[i], "%%Trailer")) {
            trailer = i;
            break;
        }
    }
    for (const Keyword& k : kKeywords) {
        if (!(out->*k.present) || out->*k.value != "(atend)") continue;
        for (size_t i = trailer + 1; i < tailLines.size(); ++i) {
            // The first match after the trailer line replaces the value. If none comes, the text
            // stays "(atend)" with its flag set, and fourNumbers() rejects it as a box.
            if (!startsWith(tail, tailLines[i], k.name)) continue;
            out->*k.value = valueAfter(tail, tailLines[i], std::strlen(k.name));
            break;
        }
    }
    return true;
}

bool commentBox(const DocumentComments& comments, bool preferHiRes, double box[4]) {
    bool found = false;
    if (preferHiRes && comments.hasHiResBoundingBox) {
        found = fourNumbers(comments.hiResBoundingBox, box);
    }
    // The plain box also serves when the high-resolution one is present but does not parse; it
    // overwrites whatever that attempt left in `box`.
    if (!found && comments.hasBoundingBox) found = fourNumbers(comments.boundingBox, box);
    // An empty or reversed box, such as 0 0 0 0, counts as none. `box` is meaningful only when the
    // result is true.
    return found && box[2] > box[0] && box[3] > box[1];
}

// False means a seek or read error only; whether there is a preview is told by `found`. `begin`
// may be set without it, when the preview's end is missing.
bool findPreviewLines(FILE* file, const DocumentSections& sections, PreviewLines* out) {
    *out = PreviewLines();
    if (!seekTo(file, sections.postscriptOffset)) return false;
    const uint64_t end = sections.postscriptOffset + sections.postscriptLength;
    uint64_t position = sections.postscriptOffset;
    bool inPreview = false;
    while (position < end) {
        // One line: its first bytes (enough for the keywords), its start and the position
        // after its line end.
        const uint64_t start = position;
        // The longer keyword has 15 characters, so 16 are enough. The rest of a line is read but
        // not stored, which keeps memory constant for long lines.
        char first[16];
        size_t kept = 0;
        int c = 0;
        // The position is tested before reading, so no byte behind the section is consumed.
        while (position < end && (c = std::getc(file)) != EOF) {
            ++position;
            if (c == '\r' || c == '\n') break;
            if (kept < sizeof first) first[kept++] = static_cast<char>(c);
        }
        if (c == '\r' && position < end) {
            // A LF after the CR belongs to the same line end; any other byte starts the next line
            // and goes back to the stream. One byte of pushback is all the C library guarantees.
            const int next = std::getc(file);
            if (next == '\n') {
                ++position;
            } else if (next != EOF) {
                std::ungetc(next, file);
            }
        }
        if (c == EOF && std::ferror(file)) return false;
        const std::string text(first, kept);
        if (!inPreview) {
            if (text.compare(0, 15, "%%BeginPreview:") == 0) {
                inPreview = true;
                out->begin = start;
            } else if (!text.empty() && text[0] != '%') {
                return true;  // past the header: no preview there
            }
        } else if (text.compare(0, 12, "%%EndPreview") == 0) {
            out->found = true;
            // The range runs from the first byte of the %%BeginPreview line to just behind the
            // line end of %%EndPreview, so it covers whole lines.
            out->end = position;
            return true;
        }
        if (c == EOF) break;
    }
    return true;
}

bool copyBytes(FILE* in, uint64_t offset, uint64_t length, FILE* out) {
    if (!seekTo(in, offset)) return false;
    std::vector<char> buffer(256 * 1024);
    while (length > 0) {
        const size_t want = length < buffer.size() ? static_cast<size_t>(length) : buffer.size();
        const size_t got = std::fread(buffer.data(), 1, want, in);
        // The caller asks for an exact length, so a source that ends early is a failure. Earlier
        // blocks may have reached `out` by then, written from its current position on.
        if (got != want) return false;
        if (std::fwrite(buffer.data(), 1, got, out) != got) return false;
        length -= got;
    }
    return true;
}

std::string escapeControls(const std::string& text) {
    std::string out;
    char escaped[8];
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text.data());
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = bytes[i];
        // Only bytes of 0x80 and above are tried as a sequence; 0 means the byte is handled alone.
        const size_t sequence = c >= 0x80 ? utf8Sequence(bytes + i, text.size() - i) : 0;
        if (sequence == 2 && c == 0xC2 && bytes[i + 1] <= 0x9F) {  // C1 written as UTF-8
            std::snprintf(escaped, sizeof escaped, "\\u%04x", bytes[i + 1]);
            out += escaped;
        } else if (sequence > 0) {
            out.append(text, i, sequence);
        } else if (c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F)) {
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            out += escaped;
        } else if (c == '\\') {
            // Doubled so that a backslash already in the text cannot be mistaken for the start of
            // an escape written here.
            out += "\\\\";
        } else {
            out += static_cast<char>(c);  // printable ASCII, or a byte of 0xA0 and above alone
        }
        // A sequence is passed in one step, so its later bytes are never examined as lone ones.
        i += sequence > 0 ? sequence : 1;
    }
    return out;
}
