// Where an EPS document keeps its parts, read by the host with bounded work: the binary header's
// sections, the comments people look for, and which pictures the document carries. None of this
// interprets PostScript.
#ifndef PX8EPS_HOST_PIXELS_DOCUMENT_SECTIONS_H
#define PX8EPS_HOST_PIXELS_DOCUMENT_SECTIONS_H

#include <cstdint>
#include <cstdio>
#include <string>

// The first four bytes of a binary EPS document, and the length of its header.
constexpr uint32_t kBinaryEpsMagic = 0xC6D3D0C5u;  // C5 D0 D3 C6, read little-endian
constexpr uint32_t kBinaryEpsHeaderBytes = 30;

// Where a document's bytes are read from: an open file, or the host's stream over a document
// (an input read whole, such as standard input, is reachable only that way).
class DocumentBytes {
public:
    virtual ~DocumentBytes() = default;
    // Reads up to `count` bytes at `offset` into `to`; how many in `got` (fewer at the end).
    // False on a read error.
    virtual bool readAt(uint64_t offset, void* to, size_t count, size_t* got) = 0;
};

// An open file as DocumentBytes.
class FileDocumentBytes : public DocumentBytes {
public:
    explicit FileDocumentBytes(FILE* file) : file_(file) {}
    bool readAt(uint64_t offset, void* to, size_t count, size_t* got) override;

private:
    FILE* file_;
};

// The sections of a document. A text document is one PostScript section: the whole file.
struct DocumentSections {
    bool binary = false;
    uint64_t fileBytes = 0;
    uint64_t postscriptOffset = 0, postscriptLength = 0;
    uint32_t metafileOffset = 0, metafileLength = 0;
    uint32_t tiffOffset = 0, tiffLength = 0;
    uint16_t checksum = 0;
};

// Reads the sections of the open file `file` (`fileBytes` long). Returns false with a reason
// in `error` when a binary header names a PostScript section that does not lie inside the file;
// a preview section outside it is kept as the header says (info shows it) and left alone by the
// commands that copy sections.
bool readSections(DocumentBytes& bytes, uint64_t fileBytes, DocumentSections* out,
                  std::string* error);
bool readSections(FILE* file, uint64_t fileBytes, DocumentSections* out, std::string* error);

// The 30-byte binary header for a PostScript section of `postscriptLength` bytes followed by
// a TIFF preview of `tiffLength` bytes, no metafile, checksum FFFF.
std::string binaryHeader(uint32_t postscriptLength, uint32_t tiffLength);

// How much of a PostScript section the comment scan reads: its first kHeadScanBytes and its
// last kTailScanBytes (the trailer), whatever the section's length.
constexpr uint64_t kHeadScanBytes = 1u << 20;
constexpr uint64_t kTailScanBytes = 64u << 10;

// What the comments of a PostScript section say. A value is the comment's text after the
// keyword and its colon, spaces before it dropped and the line end not included; "(atend)"
// values are replaced by the value the trailer gives, when it gives one.
struct DocumentComments {
    std::string creator, title, creationDate, forWhom, boundingBox, hiResBoundingBox,
        languageLevel, documentData;
    bool hasCreator = false, hasTitle = false, hasCreationDate = false, hasFor = false,
         hasBoundingBox = false, hasHiResBoundingBox = false, hasLanguageLevel = false,
         hasDocumentData = false;
    bool epsi = false;         // a %%BeginPreview: ... %%EndPreview block in the header
    bool imageData = false;    // an %ImageData: line
    bool imageStyle = false;   // an %ImageStyle: line
};

// Scans the PostScript section of `sections` in `file` (bounded as above) for the comments.
// Returns false when the file cannot be read.
bool scanComments(DocumentBytes& bytes, const DocumentSections& sections, DocumentComments* out);
bool scanComments(FILE* file, const DocumentSections& sections, DocumentComments* out);

// The bounding box the comments give, as four numbers (the high-resolution one when
// `preferHiRes` and it is there). False when there is none or it is empty or not numbers.
bool commentBox(const DocumentComments& comments, bool preferHiRes, double box[4]);

// Where the EPSI preview of a text document lies: [begin, end) covers the lines from
// "%%BeginPreview:" to "%%EndPreview" with their line ends. Only a block that begins among the
// header's lines (before the first line that is neither a comment nor blank) counts.
struct PreviewLines {
    bool found = false;
    uint64_t begin = 0, end = 0;
};
bool findPreviewLines(FILE* file, const DocumentSections& sections, PreviewLines* out);

// Copies `length` bytes from `offset` of `in` to `out`. False on a read or write failure.
bool copyBytes(FILE* in, uint64_t offset, uint64_t length, FILE* out);

// `text` with every control character (C0, DEL, and C1 as raw bytes or as UTF-8) written as
// \xNN or \u00NN and the backslash doubled, so that printing it cannot drive a terminal.
std::string escapeControls(const std::string& text);

#endif
