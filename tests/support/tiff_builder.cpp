#include "tests/support/tiff_builder.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstring>

#include "tests/support/documents.h"

namespace tiffs {
namespace {
// A growing memory file behind libtiff's client callbacks.
struct MemoryFile {
    std::vector<uint8_t> bytes;
    uint64_t position = 0;
};

tmsize_t readMemory(thandle_t h, void* buffer, tmsize_t size) {
    MemoryFile* f = static_cast<MemoryFile*>(h);
    if (f->position >= f->bytes.size()) return 0;
    const uint64_t n = std::min<uint64_t>(static_cast<uint64_t>(size), f->bytes.size() - f->position);
    std::memcpy(buffer, f->bytes.data() + f->position, static_cast<size_t>(n));
    f->position += n;
    return static_cast<tmsize_t>(n);
}

tmsize_t writeMemory(thandle_t h, void* buffer, tmsize_t size) {
    MemoryFile* f = static_cast<MemoryFile*>(h);
    const uint64_t end = f->position + static_cast<uint64_t>(size);
    if (end > f->bytes.size()) f->bytes.resize(static_cast<size_t>(end));
    std::memcpy(f->bytes.data() + f->position, buffer, static_cast<size_t>(size));
    f->position = end;
    return size;
}

toff_t seekMemory(thandle_t h, toff_t offset, int whence) {
    MemoryFile* f = static_cast<MemoryFile*>(h);
    if (whence == SEEK_SET) f->position = offset;
    else if (whence == SEEK_CUR) f->position += offset;
    else f->position = f->bytes.size() + offset;
    return f->position;
}

int closeMemory(thandle_t) { return 0; }
toff_t sizeMemory(thandle_t h) { return static_cast<MemoryFile*>(h)->bytes.size(); }
int quiet(TIFF*, void*, const char*, const char*, va_list) { return 1; }
}  // namespace

uint32_t scanlineBytes(const Spec& spec) {
    const uint32_t samples = spec.planar == PLANARCONFIG_SEPARATE ? 1 : spec.samplesPerPixel;
    return (spec.width * samples * spec.bitsPerSample + 7) / 8;
}

std::vector<uint8_t> patternPixels(const Spec& spec, uint8_t seed) {
    const uint32_t planes = spec.planar == PLANARCONFIG_SEPARATE ? spec.samplesPerPixel : 1;
    std::vector<uint8_t> pixels(static_cast<size_t>(scanlineBytes(spec)) * spec.height * planes);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 37 + seed);
    return pixels;
}

std::vector<uint8_t> write(const Spec& spec) {
    MemoryFile file;
    TIFF* tif = TIFFClientOpen("fixture", "w", &file, readMemory, writeMemory, seekMemory,
                               closeMemory, sizeMemory, nullptr, nullptr);
    if (tif == nullptr) {
        ADD_FAILURE() << "libtiff cannot write a fixture";
        return {};
    }
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, spec.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, spec.height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, spec.bitsPerSample);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, spec.samplesPerPixel);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, spec.photometric);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, spec.compression);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, spec.orientation);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, spec.planar);
    if (spec.photometric == PHOTOMETRIC_SEPARATED) TIFFSetField(tif, TIFFTAG_INKSET, INKSET_CMYK);
    if (!spec.colormap.empty()) {
        const size_t n = spec.colormap.size() / 3;
        std::vector<uint16_t> map = spec.colormap;
        TIFFSetField(tif, TIFFTAG_COLORMAP, map.data(), map.data() + n, map.data() + 2 * n);
    }
    if (spec.extraSample != 0xFFFF) {
        uint16_t types[1] = {spec.extraSample};
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, types);
    }
    if (spec.xResolution > 0) {
        TIFFSetField(tif, TIFFTAG_XRESOLUTION, spec.xResolution);
        TIFFSetField(tif, TIFFTAG_YRESOLUTION, spec.yResolution);
        TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, spec.resolutionUnit);
    }
    const uint32_t line = scanlineBytes(spec);
    const uint32_t planes = spec.planar == PLANARCONFIG_SEPARATE ? spec.samplesPerPixel : 1;
    bool ok = true;
    if (spec.tileWidth != 0) {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, spec.tileWidth);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, spec.tileLength);
        const uint32_t tileLine = TIFFTileRowSize(tif);
        std::vector<uint8_t> tile(TIFFTileSize(tif));
        const uint32_t bytesPerPixel = spec.bitsPerSample * spec.samplesPerPixel / 8;
        for (uint32_t y = 0; y < spec.height; y += spec.tileLength) {
            for (uint32_t x = 0; x < spec.width; x += spec.tileWidth) {
                std::fill(tile.begin(), tile.end(), 0);
                for (uint32_t r = 0; r < spec.tileLength && y + r < spec.height; ++r) {
                    const uint32_t start = x * spec.bitsPerSample * spec.samplesPerPixel / 8;
                    const uint32_t n = std::min(tileLine, line - start);
                    std::memcpy(tile.data() + r * tileLine,
                                spec.pixels.data() + static_cast<size_t>(y + r) * line + start, n);
                }
                (void)bytesPerPixel;
                if (TIFFWriteTile(tif, tile.data(), x, y, 0, 0) < 0) ok = false;
            }
        }
    } else {
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, spec.rowsPerStrip ? spec.rowsPerStrip : spec.height);
        for (uint32_t plane = 0; plane < planes; ++plane) {
            for (uint32_t row = 0; row < spec.height; ++row) {
                std::vector<uint8_t> scan(spec.pixels.begin() + (static_cast<size_t>(plane) * spec.height + row) * line,
                                          spec.pixels.begin() + (static_cast<size_t>(plane) * spec.height + row + 1) * line);
                if (TIFFWriteScanline(tif, scan.data(), row, static_cast<uint16_t>(plane)) < 0) ok = false;
            }
        }
    }
    TIFFClose(tif);
    if (!ok) {
        ADD_FAILURE() << "libtiff refused a fixture's pixels";
        return {};
    }
    return file.bytes;
}

bool readTags(const std::vector<uint8_t>& tiff, Tags* tags) {
    MemoryFile file;
    file.bytes = tiff;
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetWarningHandlerExtR(options, quiet, nullptr);  // real files warn; that is fine
    TIFFOpenOptionsSetErrorHandlerExtR(options, quiet, nullptr);
    TIFF* tif = TIFFClientOpenExt("section", "rm", &file, readMemory, writeMemory, seekMemory,
                                  closeMemory, sizeMemory, nullptr, nullptr, options);
    TIFFOpenOptionsFree(options);
    if (tif == nullptr) return false;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &tags->width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &tags->height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &tags->bitsPerSample);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &tags->samplesPerPixel);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &tags->photometric);
    TIFFClose(tif);
    return true;
}

std::vector<uint8_t> epsWithPreview(const std::vector<uint8_t>& tiff, const std::string& box) {
    docs::BinaryLayout layout;
    layout.postscript = docs::textDocument(box, "showpage\n%%EOF\n");
    layout.tiff.assign(tiff.begin(), tiff.end());
    return docs::binaryDocument(layout);
}

}  // namespace tiffs
