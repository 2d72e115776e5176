/*
 * Builds small PostScript, TIFF and binary-form documents in memory and reads whole files.
 * embeddedImage composes a body and hands it to textDocument; such text and the bytes of
 * tinyGrayTiff can fill a BinaryLayout, which binaryDocument joins behind a header. No state is
 * kept between calls. Sizes are written as given and not checked against the data, so a test can
 * also describe a document that contradicts itself.
 */
#include "tests/support/documents.h"

#include <fstream>
#include <sstream>

namespace docs {

std::string textDocument(const std::string& boundingBox, const std::string& body,
                         const std::string& eol) {
    std::string text = "%!PS-Adobe-3.0 EPSF-3.0" + eol;
    text += "%%Creator: px8eps tests" + eol;
    if (!boundingBox.empty()) text += "%%BoundingBox: " + boundingBox + eol;
    text += body;
    return text;
}

std::string embeddedImage(int width, int height, int bitsPerPixel, int bytesPerRow, int dpi,
                          const std::vector<std::string>& hexRows, const std::string& eol) {
    std::string body;
    body += "%ImageData: " + std::to_string(width) + " " + std::to_string(height) + " " +
            std::to_string(bitsPerPixel) + " 1 0 " + std::to_string(bytesPerRow) + " 2 \"beginimage\"" + eol;
    // The resolution is written as 16.16 fixed point: 72 becomes 4718592. The wide type keeps the
    // product from overflowing an int at 32768 dpi and above.
    body += "%ImageStyle: 1 " + std::to_string(static_cast<long long>(dpi) * 65536) + " 0 0 1" + eol;
    body += "gsave" + eol;
    body += "beginimage" + eol;
    for (const std::string& row : hexRows) body += row + eol;
    body += "grestore" + eol + "%%EOF" + eol;
    // One unit per pixel, whatever dpi says.
    const std::string box = "0 0 " + std::to_string(width) + " " + std::to_string(height);
    return textDocument(box, body, eol);
}

namespace {
// Stores the low byte first. The four bytes must already exist, as nothing is appended.
void putWord(std::vector<uint8_t>& bytes, size_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}
}  // namespace

std::string tinyGrayTiff() {
    // The explicit length keeps the zero bytes; without it the string would end after "II*". The
    // last four bytes say that the directory starts at offset 8.
    std::string t("II*\0\x08\0\0\0", 8);
    const struct {
        uint16_t tag, type;
        uint32_t count, value;
    } entries[] = {
        {256, 3, 1, 2},  {257, 3, 1, 2},  {258, 3, 1, 8},   {259, 3, 1, 1},  {262, 3, 1, 1},
        {273, 4, 1, 0},  {277, 3, 1, 1},  {278, 3, 1, 2},   {279, 4, 1, 4},
    };
    const uint16_t count = sizeof entries / sizeof entries[0];
    // Header, entry count, entries, then the link to the next directory: 8 + 2 + 9 * 12 + 4 = 122.
    // Adding an entry moves the pixels by itself.
    const uint32_t pixelsAt = 8 + 2 + count * 12 + 4;
    auto put = [&t](uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) t += static_cast<char>(value >> (8 * i));
    };
    put(count, 2);
    for (const auto& e : entries) {
        put(e.tag, 2);
        put(e.type, 2);
        put(e.count, 4);
        // Tag 273 holds the offset of the pixels, so its 0 in the table is replaced here. A 16-bit
        // value written as four low-first bytes lands in the first two, where a reader looks for
        // it.
        put(e.tag == 273 ? pixelsAt : e.value, 4);
    }
    // No further directory.
    put(0, 4);
    t += std::string("\x00\x55\xAA\xFF", 4);
    return t;
}

// Offsets are worked out in the order the sections are appended below, and the two must stay in
// step. With 100 bytes of PostScript and 50 of TIFF, the sections start at 30, 130 and 180. An
// empty preview keeps offset and length 0.
std::vector<uint8_t> binaryDocument(const BinaryLayout& layout) {
    std::vector<uint8_t> bytes(30, 0);
    bytes[0] = 0xC5;
    bytes[1] = 0xD0;
    bytes[2] = 0xD3;
    bytes[3] = 0xC6;
    uint32_t at = 30;
    putWord(bytes, 4, at);
    putWord(bytes, 8, static_cast<uint32_t>(layout.postscript.size()));
    at += static_cast<uint32_t>(layout.postscript.size());
    if (!layout.tiff.empty()) {
        putWord(bytes, 20, at);
        putWord(bytes, 24, static_cast<uint32_t>(layout.tiff.size()));
        at += static_cast<uint32_t>(layout.tiff.size());
    }
    if (!layout.metafile.empty()) {
        // The metafile's header fields come before the TIFF's, although its data comes after.
        putWord(bytes, 12, at);
        putWord(bytes, 16, static_cast<uint32_t>(layout.metafile.size()));
    }
    bytes[28] = static_cast<uint8_t>(layout.checksum);
    bytes[29] = static_cast<uint8_t>(layout.checksum >> 8);
    bytes.insert(bytes.end(), layout.postscript.begin(), layout.postscript.end());
    bytes.insert(bytes.end(), layout.tiff.begin(), layout.tiff.end());
    bytes.insert(bytes.end(), layout.metafile.begin(), layout.metafile.end());
    return bytes;
}

// Each byte is widened before the shift so that a high top byte does not run into an int's sign
// bit. All four bytes must lie inside the vector.
uint32_t word(const std::vector<uint8_t>& bytes, size_t offset) {
    return static_cast<uint32_t>(bytes[offset]) | static_cast<uint32_t>(bytes[offset + 1]) << 8 |
           static_cast<uint32_t>(bytes[offset + 2]) << 16 |
           static_cast<uint32_t>(bytes[offset + 3]) << 24;
}

bool readFile(const std::string& path, std::vector<uint8_t>* bytes) {
    bytes->clear();
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream text;
    text << in.rdbuf();
    const std::string s = text.str();
    bytes->assign(s.begin(), s.end());
    // An empty file also gets here, with bytes empty; only a failed open returns false.
    return true;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace docs
