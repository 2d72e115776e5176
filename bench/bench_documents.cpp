/*
 * Builds an EPS text in a single string: comments and PostScript setup, the pixels as hex digits,
 * then the trailer. The hex range is measured while the string grows, so a caller can cut out the
 * digits without parsing. The size-driven entry only picks a row count and hands over to the
 * shape-driven one.
 */
#include "bench/bench_documents.h"

#include <cstdio>

namespace benchdocs {

std::string embeddedImageDocument(const ImageShape& shape, size_t* hexStart, size_t* hexLength) {
    const std::string eol = shape.eol;
    const int w = shape.width;
    const int h = shape.height;
    char line[256];
    std::string doc;
    auto add = [&](const char* text) { doc += text; doc += eol; };
    add("%!PS-Adobe-3.0 EPSF-3.0");
    std::snprintf(line, sizeof line, "%%%%BoundingBox: 0 0 %d %d", w, h);
    add(line);
    // The doubled percent sign is a printf escape, so one reaches the text here, while the four in
    // the BoundingBox format leave two.
    std::snprintf(line, sizeof line, "%%ImageData: %d %d 8 1 0 %d 2 \"beginimage\"", w, h, w);
    add(line);
    std::snprintf(line, sizeof line, "%%ImageStyle: 1 %ld 0 0 1", 72L * 65536L);
    add(line);
    add("%%EndComments");
    add("gsave");
    std::snprintf(line, sizeof line, "%d %d scale", w, h);
    add(line);
    std::snprintf(line, sizeof line, "/picstr %d string def", w);
    add(line);
    add("/beginimage { image } bind def");
    std::snprintf(line, sizeof line,
                  "%d %d 8 [%d 0 0 -%d 0 %d] { currentfile picstr readhexstring pop } bind", w,
                  h, w, h, h);
    add(line);
    add("beginimage");

    const size_t rowDigits = 2 * static_cast<size_t>(w);
    const size_t lineDigits = shape.lineDigits > 0 ? static_cast<size_t>(shape.lineDigits) : rowDigits;
    // Rounds up: 512 digits in lines of 64 take 8 lines, and 78 digits take 2. The count only
    // sizes the reservation.
    const size_t linesPerRow = (rowDigits + lineDigits - 1) / lineDigits;
    const size_t start = doc.size();
    doc.reserve(start + static_cast<size_t>(h) * (rowDigits + linesPerRow * eol.size()) + 64);
    static const char hex[] = "0123456789ABCDEF";
    for (int y = 0; y < h; ++y) {
        size_t inLine = 0;
        for (int x = 0; x < w; ++x) {
            const uint8_t p = pixel(x, y);
            for (int half = 0; half < 2; ++half) {
                doc += hex[half == 0 ? p >> 4 : p & 15];
                if (++inLine == lineDigits) {
                    doc += eol;
                    inLine = 0;
                }
            }
        }
        // Ends a short last line, so each row starts on a fresh line; a row that filled its last
        // line has already been ended and gets no blank one.
        if (inLine != 0) doc += eol;
    }
    if (hexStart) *hexStart = start;
    if (hexLength) *hexLength = doc.size() - start;
    add("grestore");
    add("showpage");
    add("%%EOF");
    return doc;
}

std::string documentOfSize(size_t bytes) {
    ImageShape shape;
    shape.width = 256;
    shape.lineDigits = 64;
    const size_t rowBytes = 512 + 8;
    const size_t header = 330;
    // The header length is an estimate, so the size is approximate: 1048576 bytes give (1048576 -
    // 330) / 520 = 2015 rows. The comparison also keeps the unsigned subtraction from wrapping for
    // small requests.
    shape.height = bytes > header + rowBytes ? static_cast<int>((bytes - header) / rowBytes) : 1;
    return embeddedImageDocument(shape);
}

}  // namespace benchdocs
