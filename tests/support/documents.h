// Small documents of our own making, built in the tests.
#ifndef PX8EPS_TESTS_DOCUMENTS_H
#define PX8EPS_TESTS_DOCUMENTS_H

#include <cstdint>
#include <string>
#include <vector>

namespace docs {

// A text-form document: "%!PS-Adobe-3.0 EPSF-3.0", the given bounding-box line (none when
// empty), then `body`, lines ending in `eol`.
std::string textDocument(const std::string& boundingBox, const std::string& body,
                         const std::string& eol = "\n");

// An embedded gray image: bounding box, "%ImageData:" and "%ImageStyle:" lines, "beginimage",
// then `hexRows` (one line each), each line ending in `eol`.
std::string embeddedImage(int width, int height, int bitsPerPixel, int bytesPerRow, int dpi,
                          const std::vector<std::string>& hexRows, const std::string& eol = "\n");

struct BinaryLayout {
    std::string postscript;
    std::string tiff;      // placed after the PostScript section when not empty
    std::string metafile;  // placed after the TIFF section when not empty
    uint16_t checksum = 0xFFFF;
};

// A binary-form document: the 30-byte header (magic, offsets and lengths, checksum), then the
// PostScript section, then the previews.
std::vector<uint8_t> binaryDocument(const BinaryLayout& layout);

// A 2 x 2 uncompressed 8-bit gray TIFF, little-endian, pixels 00 55 / AA FF: what a real
// companion decodes and the stand-in ignores.
std::string tinyGrayTiff();

// Little-endian 32-bit word at `offset` of `bytes`.
uint32_t word(const std::vector<uint8_t>& bytes, size_t offset);

// The whole content of a file; false (and `bytes` empty) when it cannot be read.
bool readFile(const std::string& path, std::vector<uint8_t>* bytes);

// The whole content of a file as text, empty when it cannot be read.
std::string readFile(const std::string& path);

}  // namespace docs

#endif
