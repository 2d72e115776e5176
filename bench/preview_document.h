// Binary EPS documents for the benchmarks: a short PostScript section whose bounding box is the
// image's, then a TIFF file already written to disk as its preview, copied in blocks (so memory
// stays flat whatever its size).
#ifndef PX8EPS_BENCH_PREVIEW_DOCUMENT_H
#define PX8EPS_BENCH_PREVIEW_DOCUMENT_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace benchdocs {

// Writes the document for the SIDE x SIDE preview in the file `tiffPath` to `out`. False when
// the TIFF cannot be read or a write failed.
inline bool writePreviewDocument(uint32_t side, const std::string& tiffPath, FILE* out) {
    FILE* in = std::fopen(tiffPath.c_str(), "rb");
    if (in == nullptr) return false;
    std::fseek(in, 0, SEEK_END);
    const long tiffBytes = std::ftell(in);
    std::fseek(in, 0, SEEK_SET);
    const std::string ps = "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 " + std::to_string(side) +
                           " " + std::to_string(side) + "\nshowpage\n%%EOF\n";
    unsigned char header[30] = {0xC5, 0xD0, 0xD3, 0xC6};
    auto putWord = [&](size_t at, uint32_t value) {
        for (int i = 0; i < 4; ++i) header[at + i] = static_cast<unsigned char>(value >> (8 * i));
    };
    putWord(4, 30);
    putWord(8, static_cast<uint32_t>(ps.size()));
    putWord(20, static_cast<uint32_t>(30 + ps.size()));
    putWord(24, static_cast<uint32_t>(tiffBytes));
    header[28] = header[29] = 0xFF;
    bool ok = std::fwrite(header, 1, sizeof header, out) == sizeof header &&
              std::fwrite(ps.data(), 1, ps.size(), out) == ps.size();
    std::vector<unsigned char> chunk(1 << 20);
    for (size_t n; ok && (n = std::fread(chunk.data(), 1, chunk.size(), in)) > 0;) {
        ok = std::fwrite(chunk.data(), 1, n, out) == n;
    }
    std::fclose(in);
    return ok;
}

}  // namespace benchdocs

#endif
