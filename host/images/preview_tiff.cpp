/*
 * Turns packed pixels into a TIFF held in a string, and makes such pixels from RGB rows. To
 * libtiff the string looks like a file: its reads, writes and seeks land in small callbacks that
 * share one MemoryTiff, the string plus a file position. writePreviewTiff opens that handle, sets
 * the tags, writes the strips and then the directory, while gTiffError carries libtiff's first
 * error message to the caller. Conversion and writer both take their row size from
 * previewRowBytes, so their layouts agree.
 */
#include "host/images/preview_tiff.h"

#include <algorithm>
#include <cstring>

#include <tiffio.h>

namespace {
// A TIFF being written into memory through libtiff's client calls.
struct MemoryTiff {
    std::string* bytes;
    uint64_t position = 0;
};

tmsize_t memoryRead(thandle_t handle, void* buffer, tmsize_t size) {
    MemoryTiff* m = static_cast<MemoryTiff*>(handle);
    if (m->position >= m->bytes->size()) return 0;
    const size_t n = std::min<size_t>(static_cast<size_t>(size), m->bytes->size() - m->position);
    std::memcpy(buffer, m->bytes->data() + m->position, n);
    m->position += n;
    return static_cast<tmsize_t>(n);
}

tmsize_t memoryWrite(thandle_t handle, void* buffer, tmsize_t size) {
    MemoryTiff* m = static_cast<MemoryTiff*>(handle);
    const size_t n = static_cast<size_t>(size);
    // A write inside the string replaces bytes already there; one that goes beyond it grows the
    // string, and resize fills a gap left by a seek with zero bytes.
    if (m->position + n > m->bytes->size()) m->bytes->resize(m->position + n);
    std::memcpy(&(*m->bytes)[m->position], buffer, n);
    m->position += n;
    return size;
}

toff_t memorySeek(thandle_t handle, toff_t offset, int whence) {
    MemoryTiff* m = static_cast<MemoryTiff*>(handle);
    const uint64_t base = whence == SEEK_CUR ? m->position
                          : whence == SEEK_END ? m->bytes->size()
                                               : 0;
    // The position may lie past the end: a read there gives 0 bytes. toff_t is unsigned, so a
    // negative offset works by wrapping round.
    m->position = base + offset;
    return m->position;
}

int memoryClose(thandle_t) { return 0; }
toff_t memorySize(thandle_t handle) { return static_cast<MemoryTiff*>(handle)->bytes->size(); }
// 0 says that nothing can be mapped, which leaves libtiff with the read and write calls.
int memoryMap(thandle_t, void**, toff_t*) { return 0; }
void memoryUnmap(thandle_t, void*, toff_t) {}

std::string* gTiffError = nullptr;  // where the writer's libtiff messages go
int tiffMessage(TIFF*, void*, const char* module, const char* format, va_list args) {
    // Only the first message is kept, so that later ones that follow from it do not replace it.
    if (gTiffError != nullptr && gTiffError->empty()) {
        char text[256];
        std::vsnprintf(text, sizeof text, format, args);
        *gTiffError = std::string(module != nullptr ? module : "libtiff") + ": " + text;
    }
    // Nonzero tells libtiff that the message is dealt with, so its global handler is not called as
    // well.
    return 1;
}
}  // namespace

size_t previewRowBytes(PreviewKind kind, uint32_t width) {
    switch (kind) {
        case PreviewKind::rgb: return static_cast<size_t>(width) * 3;
        case PreviewKind::gray: return width;
        // Rounded up to whole bytes: 10 pixels take (10 + 7) / 8 = 2.
        case PreviewKind::bilevel: return (static_cast<size_t>(width) + 7) / 8;
    }
    return 0;
}

bool writePreviewTiff(const PreviewImage& image, std::string* out, std::string* error) {
    out->clear();
    // tiffMessage writes only into an empty string, and the fallback texts below depend on the
    // same test.
    error->clear();
    MemoryTiff memory{out};
    gTiffError = error;
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, tiffMessage, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, [](TIFF*, void*, const char*, const char*,
                                                     va_list) { return 1; }, nullptr);
    // The "l" fixes little-endian order, so the bytes do not depend on the machine.
    TIFF* tiff = TIFFClientOpenExt("preview", "wl", &memory, memoryRead, memoryWrite, memorySeek,
                                   memoryClose, memorySize, memoryMap, memoryUnmap, options);
    TIFFOpenOptionsFree(options);
    if (tiff == nullptr) {
        if (error->empty()) *error = "libtiff cannot make a TIFF";
        gTiffError = nullptr;
        return false;
    }
    const size_t rowBytes = previewRowBytes(image.kind, image.width);
    // Strips of up to 8192 unpacked bytes: RGB rows of 100 pixels take 300 bytes, so 8192 / 300 =
    // 27 rows, and 60 rows become strips of 27, 27 and 6. The inner max avoids a division by 0 at
    // width 0; the outer one still gives a row to a strip when a row exceeds 8192 bytes.
    const uint32_t rowsPerStrip =
        static_cast<uint32_t>(std::max<size_t>(1, std::min<size_t>(image.height, 8192 / std::max<size_t>(1, rowBytes))));
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, image.width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, image.height);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, image.kind == PreviewKind::bilevel ? 1 : 8);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, image.kind == PreviewKind::rgb ? 3 : 1);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC,
                 image.kind == PreviewKind::rgb    ? PHOTOMETRIC_RGB
                 : image.kind == PreviewKind::gray ? PHOTOMETRIC_MINISBLACK
                                                   : PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_PACKBITS);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
    TIFFSetField(tiff, TIFFTAG_XRESOLUTION, static_cast<float>(image.xDpi));
    TIFFSetField(tiff, TIFFTAG_YRESOLUTION, static_cast<float>(image.yDpi));
    TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    bool written = true;
    for (uint32_t row = 0, strip = 0; row < image.height && written; row += rowsPerStrip, ++strip) {
        const uint32_t rows = std::min(rowsPerStrip, image.height - row);
        written = TIFFWriteEncodedStrip(tiff, strip,
                                        const_cast<uint8_t*>(image.pixels.data() + row * rowBytes),
                                        static_cast<tmsize_t>(rows * rowBytes)) >= 0;
    }
    written = written && TIFFWriteDirectory(tiff) != 0;
    // Closing may still call back into `memory` and tiffMessage, so gTiffError is reset only
    // afterwards.
    TIFFClose(tiff);
    gTiffError = nullptr;
    if (!written && error->empty()) *error = "libtiff cannot write the preview";
    return written;
}

PreviewImage previewFromRgb(const std::vector<uint8_t>& rgb, uint32_t width, uint32_t height,
                            PreviewKind kind) {
    PreviewImage image;
    image.kind = kind;
    image.width = width;
    image.height = height;
    if (kind == PreviewKind::rgb) {
        image.pixels = rgb;
        return image;
    }
    const size_t rowBytes = previewRowBytes(kind, width);
    image.pixels.assign(rowBytes * height, 0);
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* in = rgb.data() + static_cast<size_t>(y) * width * 3;
        uint8_t* row = image.pixels.data() + y * rowBytes;
        for (uint32_t x = 0; x < width; ++x, in += 3) {
            // The weights add up to 1000 and the 500 rounds to nearest: white stays 255, pure red
            // gives 76745 / 1000 = 76 and so turns black in a bilevel preview.
            const uint32_t gray = (299u * in[0] + 587u * in[1] + 114u * in[2] + 500u) / 1000u;
            if (kind == PreviewKind::gray) {
                row[x] = static_cast<uint8_t>(gray);
            } else if (gray < 128) {
                // Pixel 10 sets 0x20 in byte 1; light pixels and the padding bits keep the 0 from
                // assign().
                row[x / 8] |= static_cast<uint8_t>(0x80u >> (x % 8));
            }
        }
    }
    return image;
}
