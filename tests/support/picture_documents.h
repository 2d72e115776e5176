// Documents of our own making that carry the pictures our hosts' readers read: EPSI previews and
// Photoshop image data, written byte for byte as their comments describe them, each with a
// PostScript procedure that draws the same pixels (so that Ghostscript's drawing of the document
// can be set beside the reader's rows).
#ifndef PX8EPS_TESTS_SUPPORT_PICTURE_DOCUMENTS_H
#define PX8EPS_TESTS_SUPPORT_PICTURE_DOCUMENTS_H

#include <cstdint>
#include <string>
#include <vector>

namespace picturedocs {

// An EPSI preview of `width` x `height` samples of `depth` bits (0 white, the largest value
// black), one sample a byte in `samples`, top row first. The document's PostScript draws the same
// samples. `boundingBox` false leaves the %%BoundingBox: line out.
std::string epsiDocument(int width, int height, int depth, const std::vector<uint8_t>& samples,
                         bool boundingBox = true);

enum class Encoding { kBinary, kHex, kAscii85, kJpeg };

struct Photoshop {
    int columns = 8, rows = 4;
    int depth = 8;          // 8, or 1 for mode 1
    int mode = 3;           // 1 gray, 2 Lab, 3 RGB, 4 CMYK
    int pad = 0;            // extra channels written after the image's own (their bytes 0x5A)
    bool lineInterleaved = false;  // channel rows one after the other, else pixel by pixel
    Encoding encoding = Encoding::kHex;
    int flag = 0;           // the comment's flag; 0: the one the encoding has
    std::string eol = "\n";
    int jpegQuality = 95;
    bool progressive = false;
    // The samples, pixel-interleaved, top row first, the image's own channels only (1-bit:
    // one byte a pixel, 0 or 1).
    std::vector<uint8_t> samples;
};

// Deterministic samples for `p`'s size and mode: byte i is (i * 37 + seed) modulo 256 (0 or 1
// at depth 1).
std::vector<uint8_t> patternSamples(const Photoshop& p, uint8_t seed = 11);

// The bytes of the image data as the comment's layout has them, before encoding (the JPEG
// data for Encoding::kJpeg).
std::vector<uint8_t> photoshopData(const Photoshop& p);

// The document: the header comments with %ImageData: (and no %ImageStyle:), a procedure that
// draws the data with the decode filters the encoding needs, the start line, the data.
std::string photoshopDocument(const Photoshop& p);

// The same document cut after `keep` bytes of its encoded data (then its closing lines).
std::string photoshopDocumentCut(const Photoshop& p, size_t keep);

// JPEG data of `samples` (pixel-interleaved, 1, 3 or 4 components), written by libjpeg-turbo.
std::vector<uint8_t> jpegData(int width, int height, int components,
                              const std::vector<uint8_t>& samples, int quality, bool progressive);

// ASCII85 text of `bytes`, lines of 64 characters ending in `eol`, closed by "~>".
std::string ascii85(const std::vector<uint8_t>& bytes, const std::string& eol);

// A binary-form document whose PostScript section is `postscript`, with a metafile preview
// (`metafile`) or none.
std::string binaryEps(const std::string& postscript, bool metafile);

}  // namespace picturedocs

#endif
