/*
 * Builds TIFF files in memory with libtiff from a Picture and can wrap them in a binary EPS
 * document. write() opens a MemoryFile through the client callbacks, sets the tags, then stores
 * the pixels by one of several routes: narrow tiles, strips of subsampled blocks, plain tiles, or
 * strips and scanlines. It expects pixels laid out as patternPixels() makes them, with row sizes
 * from scanlineBytes() or blockRowBytes(). The patch functions change finished little-endian bytes
 * in place, and readTags() opens bytes again through the same callbacks. Writing and patching
 * report trouble as gtest failures.
 */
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
    // May lie past the end after a seek: a read there gives nothing, a write fills the gap.
    uint64_t position = 0;
};

tmsize_t readMemory(thandle_t h, void* buffer, tmsize_t size) {
    MemoryFile* f = static_cast<MemoryFile*>(h);
    // Besides reporting the end of the file, this keeps the subtraction below from wrapping.
    if (f->position >= f->bytes.size()) return 0;
    const uint64_t n = std::min<uint64_t>(static_cast<uint64_t>(size), f->bytes.size() - f->position);
    std::memcpy(buffer, f->bytes.data() + f->position, static_cast<size_t>(n));
    f->position += n;
    return static_cast<tmsize_t>(n);
}

tmsize_t writeMemory(thandle_t h, void* buffer, tmsize_t size) {
    MemoryFile* f = static_cast<MemoryFile*>(h);
    const uint64_t end = f->position + static_cast<uint64_t>(size);
    // Grown before data() is taken, since resize may move the bytes. A gap becomes zeros: 4 bytes
    // written at 16 into a 10-byte file make 20 bytes, with 10 to 15 zero.
    if (end > f->bytes.size()) f->bytes.resize(static_cast<size_t>(end));
    std::memcpy(f->bytes.data() + f->position, buffer, static_cast<size_t>(size));
    f->position = end;
    return size;
}

// toff_t is unsigned, so a negative offset arrives as a huge number and the addition wraps back:
// -4 from the end of 10 bytes gives 6.
toff_t seekMemory(thandle_t h, toff_t offset, int whence) {
    MemoryFile* f = static_cast<MemoryFile*>(h);
    if (whence == SEEK_SET) f->position = offset;
    else if (whence == SEEK_CUR) f->position += offset;
    else f->position = f->bytes.size() + offset;
    return f->position;
}

// Nothing is released here, so the bytes outlive TIFFClose() and write() can still patch and
// return them.
int closeMemory(thandle_t) { return 0; }
toff_t sizeMemory(thandle_t h) { return static_cast<MemoryFile*>(h)->bytes.size(); }
// A non-zero return tells libtiff that the message is dealt with, so its global handlers stay
// silent.
int quiet(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// A zero factor means no subsampling; this test must come before blockRowBytes(), which divides by
// the horizontal factor. Factors of 1 by 1 still count as subsampled.
bool subsampled(const Picture& picture) {
    return picture.subsamplingHorizontal != 0 && picture.subsamplingVertical != 0;
}

// Bytes of one row of blocks of subsampled YCbCr samples.
uint32_t blockRowBytes(const Picture& picture) {
    const uint32_t h = picture.subsamplingHorizontal, v = picture.subsamplingVertical;
    // A block holds h * v luma samples and one each of Cb and Cr. Ten 8-bit pixels at 2 by 2 make
    // 5 blocks of 6 bytes, 30 bytes for two rows of pixels.
    return (picture.width + h - 1) / h * (h * v + 2) * picture.bitsPerSample / 8;
}

// Bit 0 is the highest bit of the first byte, so bit 10 is read from byte 1 shifted by 5.
bool bitAt(const uint8_t* bytes, uint64_t bit) { return (bytes[bit / 8] >> (7 - bit % 8)) & 1; }

void setBit(uint8_t* bytes, uint64_t bit, bool on) {
    const uint8_t mask = static_cast<uint8_t>(0x80 >> (bit % 8));
    bytes[bit / 8] = static_cast<uint8_t>(on ? bytes[bit / 8] | mask : bytes[bit / 8] & ~mask);
}

// The tiles of a picture whose stored tile width is not the written one, each as libtiff
// writes it (tileWidth wide), holding its storedTileWidth pixels a row.
bool writeNarrowTiles(TIFF* tif, const Picture& picture) {
    const uint32_t narrow = picture.storedTileWidth, wide = picture.tileWidth;
    const uint32_t across = (picture.width + wide - 1) / wide;
    // Patching the width leaves the file's list of tiles as it is, so both widths must give the
    // same count. For 40 pixels and tiles of 32, a width of 24 gives 2 as well; 16 would give 3
    // and is refused.
    if ((picture.width + narrow - 1) / narrow != across) {
        ADD_FAILURE() << "a narrower tile width must give as many tiles across";
        return false;
    }
    const uint32_t pixelBits = picture.bitsPerSample * picture.samplesPerPixel;
    // Rows are packed at the narrow width from the start of the tile, where a reader that goes by
    // the patched width looks for them. The rest of the wide tile stays zero.
    const uint32_t narrowRow = (narrow * pixelBits + 7) / 8;
    const uint32_t line = scanlineBytes(picture);
    std::vector<uint8_t> tile(TIFFTileSize(tif));
    bool ok = true;
    for (uint32_t y = 0; y < picture.height; y += picture.tileLength) {
        for (uint32_t column = 0; column < across; ++column) {
            std::fill(tile.begin(), tile.end(), 0);
            const uint32_t x = column * narrow;
            // `column` is below the count of narrow tiles, so x is below the picture's width and
            // the subtraction cannot wrap.
            const uint32_t pixels = std::min(narrow, picture.width - x);
            for (uint32_t r = 0; r < picture.tileLength && y + r < picture.height; ++r) {
                const uint8_t* from = picture.pixels.data() + static_cast<size_t>(y + r) * line;
                // Copied bit by bit because a narrow tile may start inside a byte: 12 pixels of 1
                // bit put column 1 at bit 12.
                for (uint64_t bit = 0; bit < uint64_t{pixels} * pixelBits; ++bit) {
                    setBit(tile.data() + r * narrowRow, bit, bitAt(from, x * pixelBits + bit));
                }
            }
            // libtiff finds the tile from the written width, hence `wide` here although the pixels
            // came from column * narrow.
            if (TIFFWriteTile(tif, tile.data(), column * wide, y, 0, 0) < 0) ok = false;
        }
    }
    return ok;
}
}  // namespace

uint32_t scanlineBytes(const Picture& picture) {
    // With separate planes a row holds one sample a pixel. Ten interleaved RGB pixels of 1 bit
    // make 30 bits, rounded up to 4 bytes.
    const uint32_t samples = picture.planar == PLANARCONFIG_SEPARATE ? 1 : picture.samplesPerPixel;
    return (picture.width * samples * picture.bitsPerSample + 7) / 8;
}

std::vector<uint8_t> patternPixels(const Picture& picture, uint8_t seed) {
    const uint32_t planes = picture.planar == PLANARCONFIG_SEPARATE ? picture.samplesPerPixel : 1;
    size_t bytes = static_cast<size_t>(scanlineBytes(picture)) * picture.height * planes;
    if (subsampled(picture)) {
        const uint32_t v = picture.subsamplingVertical;
        // Replaces the size above, as blocks cover several rows: a height of 5 with a vertical
        // factor of 2 needs 3 block rows.
        bytes = static_cast<size_t>(blockRowBytes(picture)) * ((picture.height + v - 1) / v);
    }
    std::vector<uint8_t> pixels(bytes);
    // 37 is odd, so the values run through all 256 bytes before they repeat.
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 37 + seed);
    return pixels;
}

// Changes the first entry with this tag, for tags whose single value is held in the entry itself.
// An absent tag is a test failure and leaves the bytes unchanged.
void patchTag(std::vector<uint8_t>* tiff, uint16_t tag, uint32_t value) {
    const uint32_t ifd = docs::word(*tiff, 4);
    const uint32_t count = (*tiff)[ifd] | (*tiff)[ifd + 1] << 8;
    for (uint32_t i = 0; i < count; ++i) {
        // The directory is a two-byte count followed by 12-byte entries: tag, type, number of
        // values, then the value or its offset at byte 8.
        uint8_t* entry = tiff->data() + ifd + 2 + 12 * i;
        if ((entry[0] | entry[1] << 8) != tag) continue;
        const uint16_t type = entry[2] | entry[3] << 8;
        entry[8] = static_cast<uint8_t>(value);
        entry[9] = static_cast<uint8_t>(value >> 8);
        // Other types get only the low 16 bits, which is where a little-endian SHORT lies in the
        // four-byte field.
        if (type == TIFF_LONG) {
            entry[10] = static_cast<uint8_t>(value >> 16);
            entry[11] = static_cast<uint8_t>(value >> 24);
        }
        return;
    }
    ADD_FAILURE() << "tag " << tag << " not found";
}

void patchTagElement(std::vector<uint8_t>* tiff, uint16_t tag, uint32_t index, uint32_t value) {
    const uint32_t ifd = docs::word(*tiff, 4);
    const uint32_t count = (*tiff)[ifd] | (*tiff)[ifd + 1] << 8;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* entry = tiff->data() + ifd + 2 + 12 * i;
        if ((entry[0] | entry[1] << 8) != tag) continue;
        const uint16_t type = entry[2] | entry[3] << 8;
        const uint32_t values = docs::word(*tiff, ifd + 2 + 12 * i + 4);
        // Leaves the loop for the failure below, so a wrong type or an index out of range is
        // reported like an absent tag.
        if (type != TIFF_LONG || index >= values) break;
        // A single LONG sits in the entry; several lie elsewhere at the offset stored there. With
        // offset 200, element 3 is at 212.
        const uint32_t at = values == 1 ? ifd + 2 + 12 * i + 8
                                        : docs::word(*tiff, ifd + 2 + 12 * i + 8) + 4 * index;
        for (int b = 0; b < 4; ++b) (*tiff)[at + b] = static_cast<uint8_t>(value >> (8 * b));
        return;
    }
    ADD_FAILURE() << "no LONG element " << index << " of tag " << tag;
}

std::vector<uint8_t> write(const Picture& picture) {
    MemoryFile file;
    TIFF* tif = TIFFClientOpen("fixture", "w", &file, readMemory, writeMemory, seekMemory,
                               closeMemory, sizeMemory, nullptr, nullptr);
    if (tif == nullptr) {
        ADD_FAILURE() << "libtiff cannot write a fixture";
        return {};
    }
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, picture.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, picture.height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, picture.bitsPerSample);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, picture.samplesPerPixel);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, picture.photometric);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, picture.compression);
    // Set after the compression, because libtiff knows a codec's own tags only once that codec is
    // chosen.
    for (const auto& [tag, value] : picture.codecTags) TIFFSetField(tif, tag, value);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, picture.orientation);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, picture.planar);
    if (picture.photometric == PHOTOMETRIC_SEPARATED) TIFFSetField(tif, TIFFTAG_INKSET, INKSET_CMYK);
    if (subsampled(picture)) {
        TIFFSetField(tif, TIFFTAG_YCBCRSUBSAMPLING, picture.subsamplingHorizontal,
                     picture.subsamplingVertical);
    }
    if (!picture.colormap.empty()) {
        // Each third is one channel. libtiff reads 2 to the power of bitsPerSample values from
        // each pointer, so the map needs three times that many.
        const size_t n = picture.colormap.size() / 3;
        std::vector<uint16_t> map = picture.colormap;
        TIFFSetField(tif, TIFFTAG_COLORMAP, map.data(), map.data() + n, map.data() + 2 * n);
    }
    // 0xFFFF stands for no extra sample; another value describes one of the samples already
    // counted in samplesPerPixel.
    if (picture.extraSample != 0xFFFF) {
        uint16_t types[1] = {picture.extraSample};
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, types);
    }
    if (picture.xResolution > 0) {
        TIFFSetField(tif, TIFFTAG_XRESOLUTION, picture.xResolution);
        TIFFSetField(tif, TIFFTAG_YRESOLUTION, picture.yResolution);
        TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, picture.resolutionUnit);
    }
    const uint32_t line = scanlineBytes(picture);
    const uint32_t planes = picture.planar == PLANARCONFIG_SEPARATE ? picture.samplesPerPixel : 1;
    bool ok = true;
    // The order of these cases matters: a stored tile width wins over subsampling, and a
    // subsampled picture goes into strips even when it has a tile width.
    if (picture.tileWidth != 0 && picture.storedTileWidth != 0) {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, picture.tileWidth);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, picture.tileLength);
        ok = writeNarrowTiles(tif, picture);
    } else if (subsampled(picture)) {
        // Whole strips of blocks, as stored: scanlines of subsampled data are not whole rows.
        const uint32_t v = picture.subsamplingVertical;
        const uint32_t strip = picture.rowsPerStrip ? picture.rowsPerStrip : picture.height;
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, strip);
        size_t at = 0;
        for (uint32_t row = 0; row < picture.height; row += strip) {
            const uint32_t rows = std::min(strip, picture.height - row);
            // Each strip is rounded up to whole blocks. Height 20 in strips of 5 with a vertical
            // factor of 2 needs 4 times 3 block rows, while patternPixels() makes 10, and the
            // check below stops that.
            const size_t bytes = static_cast<size_t>(blockRowBytes(picture)) * ((rows + v - 1) / v);
            if (at + bytes > picture.pixels.size()) {
                ADD_FAILURE() << "too few bytes for the strips";
                ok = false;
                break;
            }
            // libtiff takes a writable buffer and may reorder bytes in it, so it gets a copy.
            std::vector<uint8_t> data(picture.pixels.begin() + at,
                                      picture.pixels.begin() + at + bytes);
            if (TIFFWriteEncodedStrip(tif, TIFFComputeStrip(tif, row, 0), data.data(),
                                      static_cast<tmsize_t>(bytes)) < 0) {
                ok = false;
            }
            at += bytes;
        }
    } else if (picture.tileWidth != 0) {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, picture.tileWidth);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, picture.tileLength);
        const uint32_t tileLine = TIFFTileRowSize(tif);
        std::vector<uint8_t> tile(TIFFTileSize(tif));
        const uint32_t bytesPerPixel = picture.bitsPerSample * picture.samplesPerPixel / 8;
        for (uint32_t y = 0; y < picture.height; y += picture.tileLength) {
            for (uint32_t x = 0; x < picture.width; x += picture.tileWidth) {
                std::fill(tile.begin(), tile.end(), 0);
                for (uint32_t r = 0; r < picture.tileLength && y + r < picture.height; ++r) {
                    const uint32_t start = x * picture.bitsPerSample * picture.samplesPerPixel / 8;
                    // Cuts the copy at the right edge: 20 RGB pixels of 8 bits in tiles of 16
                    // leave 60 - 48 = 12 bytes for the second tile, whose other bytes stay zero.
                    const uint32_t n = std::min(tileLine, line - start);
                    std::memcpy(tile.data() + r * tileLine,
                                picture.pixels.data() + static_cast<size_t>(y + r) * line + start, n);
                }
                (void)bytesPerPixel;
                if (TIFFWriteTile(tif, tile.data(), x, y, 0, 0) < 0) ok = false;
            }
        }
    } else {
        const uint32_t stripRows = picture.rowsPerStrip ? picture.rowsPerStrip : picture.height;
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, stripRows);
        // wholeStrips chooses between this loop and the next; the other one ends at its first
        // test.
        for (uint32_t plane = 0; plane < planes && picture.wholeStrips; ++plane) {
            for (uint32_t row = 0; row < picture.height; row += stripRows) {
                const uint32_t n = std::min(stripRows, picture.height - row);
                // Planes follow one another in the pixels: plane 1, row 4 of a picture 10 rows
                // high starts at scanline 14.
                const size_t start = (static_cast<size_t>(plane) * picture.height + row) * line;
                std::vector<uint8_t> strip(picture.pixels.begin() + start,
                                           picture.pixels.begin() + start + n * line);
                const uint32_t index = TIFFComputeStrip(tif, row, static_cast<uint16_t>(plane));
                if (TIFFWriteEncodedStrip(tif, index, strip.data(), static_cast<tmsize_t>(strip.size())) < 0) {
                    ok = false;
                }
            }
        }
        for (uint32_t plane = 0; plane < planes && !picture.wholeStrips; ++plane) {
            for (uint32_t row = 0; row < picture.height; ++row) {
                std::vector<uint8_t> scan(picture.pixels.begin() + (static_cast<size_t>(plane) * picture.height + row) * line,
                                          picture.pixels.begin() + (static_cast<size_t>(plane) * picture.height + row + 1) * line);
                // Here libtiff gathers the rows into strips itself.
                if (TIFFWriteScanline(tif, scan.data(), row, static_cast<uint16_t>(plane)) < 0) ok = false;
            }
        }
    }
    // Closing writes the directory out, so the bytes are complete, and can be patched, only after
    // this.
    TIFFClose(tif);
    if (!ok) {
        ADD_FAILURE() << "libtiff refused a fixture's pixels";
        return {};
    }
    if (picture.storedTileWidth != 0) patchTag(&file.bytes, TIFFTAG_TILEWIDTH, picture.storedTileWidth);
    return file.bytes;
}

bool readTags(const std::vector<uint8_t>& tiff, Tags* tags) {
    MemoryFile file;
    file.bytes = tiff;
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetWarningHandlerExtR(options, quiet, nullptr);  // real files warn; that is fine
    TIFFOpenOptionsSetErrorHandlerExtR(options, quiet, nullptr);
    // The "m" turns memory mapping off, so libtiff reads through the callbacks.
    TIFF* tif = TIFFClientOpenExt("section", "rm", &file, readMemory, writeMemory, seekMemory,
                                  closeMemory, sizeMemory, nullptr, nullptr, options);
    TIFFOpenOptionsFree(options);
    if (tif == nullptr) return false;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &tags->width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &tags->height);
    // The defaulted form gives 1 for bits or samples that the file does not state; the plain calls
    // leave the caller's value.
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &tags->bitsPerSample);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &tags->samplesPerPixel);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &tags->photometric);
    TIFFClose(tif);
    return true;
}

std::vector<uint8_t> epsWithPreview(const std::vector<uint8_t>& tiff, const std::string& box) {
    docs::BinaryLayout layout;
    // The page itself draws nothing, so the picture is in the preview alone.
    layout.postscript = docs::textDocument(box, "showpage\n%%EOF\n");
    layout.tiff.assign(tiff.begin(), tiff.end());
    return docs::binaryDocument(layout);
}

}  // namespace tiffs
