// Writes a SIDE x SIDE document whose pixels look like a photograph (smooth shapes, a little
// noise), for the PNG comparison:
//   bench_image_document KIND SIDE OUT.eps [ROWS]
// KIND gray1, gray4 or gray8: an embedded image of that depth as hex text (64 digits a line;
// gray1 is the picture dithered, gray4 the picture in 16 levels); palette8 or rgb24: a TIFF
// preview (LZW, ROWS rows a strip, default 16) of 8-bit indices into a 6 x 6 x 6 colour cube, or of 8-bit
// RGB. The document is written as it is made, so memory stays flat.
#include <tiffio.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/preview_document.h"

namespace {
// The picture, channel `c` (0 to 2) at column x of row y, 0 to 255: sums of waves across the
// whole image (so that a larger image is a finer sampling of the same picture) and a small
// noise, as a sensor gives.
struct Picture {
    std::vector<float> waveX[3][3], waveY[3][3];
    explicit Picture(uint32_t side) {
        const double pi = 3.141592653589793;
        for (int c = 0; c < 3; ++c) {
            for (int k = 0; k < 3; ++k) {
                waveX[c][k].resize(side);
                waveY[c][k].resize(side);
                for (uint32_t i = 0; i < side; ++i) {
                    const double t = static_cast<double>(i) / side;
                    waveX[c][k][i] = static_cast<float>(std::sin(2 * pi * ((k + 2) * t + 0.3 * c)));
                    waveY[c][k][i] = static_cast<float>(std::cos(2 * pi * ((2 * k + 1) * t - 0.2 * c)));
                }
            }
        }
    }
    uint8_t at(uint32_t x, uint32_t y, int c) const {
        float v = 128 + 55 * waveX[c][0][x] * waveY[c][0][y] + 35 * waveX[c][1][x] * waveY[c][1][y] +
                  25 * waveX[c][2][x] + 15 * waveY[c][2][y];
        uint32_t h = (x * 2654435761u) ^ (y * 40503u + static_cast<uint32_t>(c) * 977u);
        h ^= h >> 15;
        h *= 2246822519u;
        h ^= h >> 13;
        v += static_cast<float>(h & 7) - static_cast<float>(h >> 3 & 7);  // -7 to 7, peaked at 0
        return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
    }
};

// The row of `bits` per pixel (1, 4 or 8) of the gray picture, packed as the hex text carries it.
void grayRow(const Picture& p, uint32_t side, uint32_t y, int bits, std::vector<uint8_t>* row) {
    static const uint8_t bayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
    row->assign((static_cast<size_t>(side) * bits + 7) / 8, 0);
    for (uint32_t x = 0; x < side; ++x) {
        const uint8_t v = p.at(x, y, 0);
        if (bits == 8) {
            (*row)[x] = v;
        } else if (bits == 4) {
            (*row)[x / 2] |= static_cast<uint8_t>((v >> 4) << (x % 2 == 0 ? 4 : 0));
        } else if (v > bayer[y % 4][x % 4] * 16 + 8) {
            (*row)[x / 8] |= static_cast<uint8_t>(0x80 >> x % 8);
        }
    }
}

bool writeEmbedded(const Picture& p, uint32_t side, int bits, FILE* out) {
    const size_t rowBytes = (static_cast<size_t>(side) * bits + 7) / 8;
    std::fprintf(out,
                 "%%!PS-Adobe-3.0 EPSF-3.0\n%%%%BoundingBox: 0 0 %u %u\n"
                 "%%ImageData: %u %u %d 1 0 %zu 2 \"beginimage\"\n%%ImageStyle: 1 %ld 0 0 1\n"
                 "%%%%EndComments\ngsave\n%u %u scale\n/picstr %zu string def\n"
                 "/beginimage { image } bind def\n"
                 "%u %u %d [%u 0 0 -%u 0 %u] { currentfile picstr readhexstring pop } bind\n"
                 "beginimage\n",
                 side, side, side, side, bits, rowBytes, 72L * 65536L, side, side, rowBytes, side,
                 side, bits, side, side, side);
    static const char hex[] = "0123456789ABCDEF";
    std::vector<uint8_t> row;
    std::string text;
    for (uint32_t y = 0; y < side; ++y) {
        grayRow(p, side, y, bits, &row);
        text.clear();
        for (size_t i = 0; i < row.size(); ++i) {
            text += hex[row[i] >> 4];
            text += hex[row[i] & 15];
            if (i % 32 == 31 || i + 1 == row.size()) text += '\n';
        }
        if (std::fwrite(text.data(), 1, text.size(), out) != text.size()) return false;
    }
    std::fputs("grestore\nshowpage\n%%EOF\n", out);
    return true;
}

bool writeTiff(const Picture& p, uint32_t side, bool palette, uint32_t rowsPerStrip,
               const std::string& path) {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (tif == nullptr) return false;
    const uint16_t samples = palette ? 1 : 3;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, side);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, side);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, palette ? PHOTOMETRIC_PALETTE : PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    std::vector<uint16_t> map(3 * 256, 0);
    if (palette) {
        for (int i = 0; i < 216; ++i) {
            map[i] = static_cast<uint16_t>(i / 36 * 51 * 257);
            map[256 + i] = static_cast<uint16_t>(i / 6 % 6 * 51 * 257);
            map[512 + i] = static_cast<uint16_t>(i % 6 * 51 * 257);
        }
        TIFFSetField(tif, TIFFTAG_COLORMAP, map.data(), map.data() + 256, map.data() + 512);
    }
    std::vector<uint8_t> line(static_cast<size_t>(side) * samples);
    for (uint32_t y = 0; y < side; ++y) {
        for (uint32_t x = 0; x < side; ++x) {
            if (palette) {
                int index = 0;
                for (int c = 0; c < 3; ++c) index = index * 6 + (p.at(x, y, c) + 25) / 51;
                line[x] = static_cast<uint8_t>(index);
            } else {
                for (int c = 0; c < 3; ++c) line[3 * static_cast<size_t>(x) + c] = p.at(x, y, c);
            }
        }
        if (TIFFWriteScanline(tif, line.data(), y, 0) < 0) {
            TIFFClose(tif);
            return false;
        }
    }
    TIFFClose(tif);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr,
                     "usage: bench_image_document gray1|gray4|gray8|palette8|rgb24 SIDE OUT.eps [ROWS]\n");
        return 2;
    }
    const uint32_t rowsPerStrip = argc == 5 ? static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 10)) : 16;
    if (rowsPerStrip == 0) {
        std::fprintf(stderr, "bench_image_document: ROWS must be 1 or more\n");
        return 2;
    }
    const std::string kind = argv[1];
    const uint32_t side = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10));
    if (side == 0 || side > 65535) {
        std::fprintf(stderr, "bench_image_document: SIDE must be 1 to 65535\n");
        return 2;
    }
    const Picture picture(side);
    FILE* out = std::fopen(argv[3], "wb");
    if (out == nullptr) return 1;
    bool ok = false;
    if (kind == "gray1" || kind == "gray4" || kind == "gray8") {
        ok = writeEmbedded(picture, side, kind == "gray1" ? 1 : kind == "gray4" ? 4 : 8, out);
    } else if (kind == "palette8" || kind == "rgb24") {
        const std::string tiffPath = std::string(argv[3]) + ".tif";
        ok = writeTiff(picture, side, kind == "palette8", rowsPerStrip, tiffPath) &&
             benchdocs::writePreviewDocument(side, tiffPath, out);
        std::remove(tiffPath.c_str());
    } else {
        std::fprintf(stderr, "bench_image_document: unknown kind %s\n", kind.c_str());
        std::fclose(out);
        return 2;
    }
    ok = std::fclose(out) == 0 && ok;
    if (!ok) std::fprintf(stderr, "bench_image_document: cannot write %s\n", argv[3]);
    return ok ? 0 : 1;
}
