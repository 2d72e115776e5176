// The codecs of each build, through the real companion px8tif.dil: one TIFF of each, written by
// libtiff in the test, decodes to the pixels of the same picture stored uncompressed (lossy
// codecs within a tolerance); a codec the build lacks is refused at init with its name.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "resources/px8tif_texts.h"
#include "tests/support/documents.h"
#include "tests/support/filter_fixture.h"
#include "tests/support/tiff_builder.h"

namespace {

#if defined(_WIN32)
const bool kWindows = true;
#else
const bool kWindows = false;
#endif

const FilterEntries& companion() {
    static FilterEntries entries = [] {
        FilterEntries e;
        std::string error;
        if (!bindFilter("px8tif.dil", &e, &error)) {
            ADD_FAILURE() << error;
            std::abort();
        }
        return e;
    }();
    return entries;
}

// What the companion delivers for one TIFF: the status of the first entry that failed (with
// its text), else the DIB's depth and every row, top-down.
struct Delivered {
    int32_t status = STATUS_OK;
    std::string text;
    uint16_t bits = 0;
    std::vector<uint8_t> rows;
};

Delivered deliver(const std::vector<uint8_t>& tiff) {
    memstream::reset();
    Delivered d;
    const uint32_t source = memstream::addDocument(tiff);
    HGLOBAL image = nullptr;
    d.status = companion().PXDLinit_image(source, &image, memstream::openHandle(source), 0, 0,
                                          memstream::procs());
    DibInfo info = {};
    if (d.status == STATUS_OK) d.status = companion().PXDLbuildDIBhead(image, &info);
    if (d.status == STATUS_OK) {
        d.bits = info.bitmapInfo->biBitCount;
        releaseHeaderBlock(info.bitmapInfo);
        const uint32_t rowBytes = (d.bits * info.width + 31) / 32 * 4;
        std::vector<uint8_t> bottomUp(static_cast<size_t>(rowBytes) * info.height);
        d.status = companion().PXDLset_row(image, 0);
        if (d.status == STATUS_OK) {
            d.status = companion().PXDLread_rows(image, bottomUp.data(), info.height, rowBytes, 0, 0);
        }
        for (int32_t y = info.height - 1; y >= 0 && d.status == STATUS_OK; --y) {
            const auto row = bottomUp.begin() + static_cast<size_t>(y) * rowBytes;
            d.rows.insert(d.rows.end(), row, row + rowBytes);
        }
    }
    if (d.status != STATUS_OK) {
        char text[512];
        companion().PXDLerror_string(text, sizeof text);
        d.text = text;
    }
    companion().PXDLclose_image(image);
    EXPECT_EQ(memstream::openHandles(), 0u) << "every stream the companion had is closed";
    return d;
}

// Gradients in every sample, so that a lossy codec stays close and a swapped or shifted sample
// does not.
std::vector<uint8_t> smoothPixels(const tiffs::Picture& p) {
    std::vector<uint8_t> pixels;
    for (uint32_t y = 0; y < p.height; ++y) {
        for (uint32_t x = 0; x < p.width; ++x) {
            for (uint32_t s = 0; s < p.samplesPerPixel; ++s) {
                const uint32_t v = s == 0 ? x * 255 / (p.width - 1)
                                 : s == 1 ? y * 255 / (p.height - 1)
                                          : (x + y) * 255 / (p.width + p.height - 2);
                pixels.push_back(static_cast<uint8_t>(s == 2 ? 255 - v : v));
            }
        }
    }
    return pixels;
}

// The first directory's compression tag set to `compression`: the same strips, now claimed to
// be stored with another codec.
void relabel(std::vector<uint8_t>* tiff, uint16_t compression) {
    const uint32_t ifd = docs::word(*tiff, 4);
    const uint32_t count = (*tiff)[ifd] | (*tiff)[ifd + 1] << 8;
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t* entry = tiff->data() + ifd + 2 + 12 * i;
        if ((entry[0] | entry[1] << 8) == TIFFTAG_COMPRESSION) {
            entry[8] = static_cast<uint8_t>(compression);
            entry[9] = static_cast<uint8_t>(compression >> 8);
            return;
        }
    }
    ADD_FAILURE() << "no compression tag";
}

enum class Pixels { Pattern, Smooth };

struct CodecCase {
    const char* label;
    uint16_t compression;
    bool native, windows;  // which builds have the codec
    uint16_t bits, samples, photometric;
    uint32_t rowsPerStrip, tileSide;
    Pixels pixels;
    std::vector<std::pair<uint32_t, int>> codecTags;
    int tolerance;           // the largest difference of a sample from the uncompressed picture
    bool oldStyle = false;   // written as JPEG in one self-contained stream, then labelled 6
};

const int kRgb = JPEGCOLORMODE_RGB;
const int kLossy = 16;  // JPEG at quality 90 and lossy WebP stay within 10 of these gradients

TEST(TiffCodecs, EachCodecOfTheBuildDecodesToTheUncompressedPicturesPixels) {
    const CodecCase cases[] = {
        {"JPEG, YCbCr 2 x 2, strips of 16", COMPRESSION_JPEG, true, true, 8, 3, PHOTOMETRIC_YCBCR,
         16, 0, Pixels::Smooth, {{TIFFTAG_JPEGCOLORMODE, kRgb}, {TIFFTAG_JPEGQUALITY, 90}}, kLossy},
        {"JPEG, RGB, tiles 16 x 16", COMPRESSION_JPEG, true, true, 8, 3, PHOTOMETRIC_RGB, 0, 16,
         Pixels::Smooth, {{TIFFTAG_JPEGQUALITY, 90}}, kLossy},
        {"JPEG, gray 8-bit", COMPRESSION_JPEG, true, true, 8, 1, PHOTOMETRIC_MINISBLACK, 8, 0,
         Pixels::Smooth, {{TIFFTAG_JPEGQUALITY, 90}}, kLossy},
        {"old-style JPEG, one stream in one strip", COMPRESSION_OJPEG, true, true, 8, 3,
         PHOTOMETRIC_YCBCR, 0, 0, Pixels::Smooth,
         {{TIFFTAG_JPEGCOLORMODE, kRgb}, {TIFFTAG_JPEGQUALITY, 90}, {TIFFTAG_JPEGTABLESMODE, 0}},
         kLossy, true},
        {"ZSTD, gray 8-bit, strips of 5", COMPRESSION_ZSTD, true, true, 8, 1,
         PHOTOMETRIC_MINISBLACK, 5, 0, Pixels::Pattern, {}, 0},
        {"LZMA, RGB, strips of 3", COMPRESSION_LZMA, true, true, 8, 3, PHOTOMETRIC_RGB, 3, 0,
         Pixels::Pattern, {}, 0},
        {"WebP lossless, RGB, tiles 16 x 16", COMPRESSION_WEBP, true, true, 8, 3, PHOTOMETRIC_RGB,
         0, 16, Pixels::Pattern, {{TIFFTAG_WEBP_LOSSLESS, 1}}, 0},
        {"WebP lossy, RGB", COMPRESSION_WEBP, true, true, 8, 3, PHOTOMETRIC_RGB, 0, 0,
         Pixels::Smooth, {{TIFFTAG_WEBP_LEVEL, 90}}, kLossy},
        {"JBIG, bilevel", COMPRESSION_JBIG, true, false, 1, 1, PHOTOMETRIC_MINISBLACK, 0, 0,
         Pixels::Pattern, {}, 0},
        {"LERC, gray 8-bit", COMPRESSION_LERC, true, false, 8, 1, PHOTOMETRIC_MINISBLACK, 0, 0,
         Pixels::Pattern, {}, 0},
    };
    for (const CodecCase& c : cases) {
        SCOPED_TRACE(c.label);
        const bool inThisBuild = kWindows ? c.windows : c.native;
        ASSERT_EQ(TIFFIsCODECConfigured(c.compression) != 0, inThisBuild)
            << "the README's codec list of this build";
        if (!inThisBuild) continue;
        tiffs::Picture picture;
        // Bilevel rows of whole bytes: what lies past the width is no codec's matter.
        picture.width = c.bits == 1 ? 40 : 37, picture.height = 40;
        picture.bitsPerSample = c.bits, picture.samplesPerPixel = c.samples;
        picture.photometric = c.samples == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
        picture.rowsPerStrip = c.rowsPerStrip;
        picture.tileWidth = c.tileSide, picture.tileLength = c.tileSide;
        picture.pixels = c.pixels == Pixels::Smooth ? smoothPixels(picture) : tiffs::patternPixels(picture);
        const Delivered expected = deliver(tiffs::write(picture));
        ASSERT_EQ(expected.status, STATUS_OK) << expected.text;

        picture.photometric = c.photometric;
        picture.compression = c.oldStyle ? COMPRESSION_JPEG : c.compression;
        picture.codecTags = c.codecTags;
        picture.wholeStrips = c.compression == COMPRESSION_JBIG;
        std::vector<uint8_t> tiff = tiffs::write(picture);
        if (c.oldStyle) relabel(&tiff, COMPRESSION_OJPEG);
        const Delivered d = deliver(tiff);
        ASSERT_EQ(d.status, STATUS_OK) << d.text;
        EXPECT_EQ(d.bits, expected.bits);
        ASSERT_EQ(d.rows.size(), expected.rows.size());
        int largest = 0;
        for (size_t i = 0; i < d.rows.size(); ++i) {
            largest = std::max(largest, std::abs(d.rows[i] - expected.rows[i]));
        }
        EXPECT_LE(largest, c.tolerance);
    }
}

// JBIG and LERC are built natively only; the other codecs of libtiff's list are in both builds.
TEST(TiffCodecs, ACodecTheBuildLacksIsRefusedAtInitWithItsName) {
    struct Lacking {
        uint16_t compression;
        const char* name;
        bool native, windows;
    };
    const Lacking codecs[] = {
        {COMPRESSION_JBIG, "ISO JBIG", true, false},
        {COMPRESSION_LERC, "LERC", true, false},
    };
    tiffs::Picture picture;
    picture.pixels = tiffs::patternPixels(picture);
    const std::vector<uint8_t> plain = tiffs::write(picture);
    for (const Lacking& c : codecs) {
        if (kWindows ? c.windows : c.native) continue;
        std::vector<uint8_t> tiff = plain;
        relabel(&tiff, c.compression);
        const Delivered d = deliver(tiff);
        EXPECT_EQ(d.status, STATUS_NOT_SUPPORTED) << c.name;
        EXPECT_EQ(d.text, std::string(TEXT_TIF_ERR_CODEC " (compression ") + c.name + ")");
    }
}

}  // namespace
