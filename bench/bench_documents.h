// Embedded-image documents for the benchmarks and the whole-program comparison: a text-form EPS
// whose comments come first, then the hex rows, then a short trailer. The PostScript is real:
// an interpreter draws the image at 72 dpi, one pixel a point.
#ifndef PX8EPS_BENCH_BENCH_DOCUMENTS_H
#define PX8EPS_BENCH_BENCH_DOCUMENTS_H

#include <cstdint>
#include <string>

namespace benchdocs {

struct ImageShape {
    int width = 256;            // pixels, one byte each (8-bit gray)
    int height = 256;
    int lineDigits = 64;        // hex digits a line; 0: one line a row
    const char* eol = "\n";     // line end of every line
};

// The whole document. `hexStart` and `hexLength`, when given, receive where the hex text
// (digits and line ends) stands in it.
std::string embeddedImageDocument(const ImageShape& shape, size_t* hexStart = nullptr,
                                  size_t* hexLength = nullptr);

// The pixel at column x of row y: a fixed pseudo-random pattern, so that every digit occurs.
inline uint8_t pixel(int x, int y) {
    uint32_t v = static_cast<uint32_t>(x) * 2654435761u ^ static_cast<uint32_t>(y) * 40503u;
    return static_cast<uint8_t>((v >> 13) ^ v);
}

// A document of about `bytes` bytes (at least one row): 256-pixel rows in lines of 64 digits.
std::string documentOfSize(size_t bytes);

}  // namespace benchdocs

#endif
