// Writes a binary EPS document whose TIFF preview is SIDE x SIDE pixels, written by libtiff a
// scanline at a time (so the writer's memory stays flat too):
//   bench_tiff_document SIDE OUT.eps [rgb|gray|cmyk]
// RGB (or gray, or CMYK) 8-bit, Deflate, 8 rows a strip; the pixels a smooth pattern.
#include <tiffio.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/preview_document.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_tiff_document SIDE OUT.eps [rgb|gray|cmyk]\n");
        return 2;
    }
    const uint32_t side = static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10));
    const std::string kind = argc > 3 ? argv[3] : "rgb";
    const uint16_t samples = kind == "gray" ? 1 : kind == "cmyk" ? 4 : 3;
    const std::string tiffPath = std::string(argv[2]) + ".tif";
    TIFF* tif = TIFFOpen(tiffPath.c_str(), "w");
    if (tif == nullptr || side == 0) return 1;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, side);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, side);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, samples == 1   ? PHOTOMETRIC_MINISBLACK
                                           : samples == 3 ? PHOTOMETRIC_RGB
                                                          : PHOTOMETRIC_SEPARATED);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 8);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    std::vector<unsigned char> line(static_cast<size_t>(side) * samples);
    for (uint32_t y = 0; y < side; ++y) {
        for (uint32_t x = 0; x < side; ++x) {
            for (uint16_t s = 0; s < samples; ++s) {
                line[static_cast<size_t>(x) * samples + s] =
                    static_cast<unsigned char>((x * (s + 1) + y * (3 - s % 3)) / 16);
            }
        }
        if (TIFFWriteScanline(tif, line.data(), y, 0) < 0) return 1;
    }
    TIFFClose(tif);

    FILE* out = std::fopen(argv[2], "wb");
    if (out == nullptr) return 1;
    const bool written = benchdocs::writePreviewDocument(side, tiffPath, out);
    if (std::fclose(out) != 0 || !written) return 1;
    std::remove(tiffPath.c_str());
    return 0;
}
