// The codecs of each build, through the real companion px8tif.dil: one TIFF of each codec the
// build's libtiff has decodes to the pixels of the same picture stored uncompressed (lossy
// codecs within a tolerance); the build's libtiff has exactly the codecs of the table (the
// README's lists); a codec the build lacks is refused at init with its name.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "resources/px8tif_texts.h"
#include "tests/support/documents.h"
#include "tests/support/filter_fixture.h"
#include "tests/support/tiff_builder.h"
#include "tests/tiff/real_companion.h"

namespace {

#if defined(_WIN32)
const bool kWindows = true;
#else
const bool kWindows = false;
#endif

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
    if (d.status != STATUS_OK) d.text = companionText();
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

// The gray of pixel i of a picture of gray RGB pixels: every value from 0 to 255.
uint8_t grayOf(size_t i) { return static_cast<uint8_t>(i * 7 % 256); }

// A codec's strip of 2-bit samples as NeXT's encoder would give it: rows in turn as a literal
// row, as one literal span of the whole row and as runs of one pixel each.
std::vector<uint8_t> nextStrip(const tiffs::Picture& p) {
    const uint32_t line = tiffs::scanlineBytes(p);
    std::vector<uint8_t> strip;
    for (uint32_t y = 0; y < p.height; ++y) {
        const uint8_t* row = p.pixels.data() + static_cast<size_t>(y) * line;
        if (y % 3 == 0) {
            strip.push_back(0x00);
            strip.insert(strip.end(), row, row + line);
        } else if (y % 3 == 1) {
            strip.insert(strip.end(), {0x40, 0, 0, static_cast<uint8_t>(line >> 8),
                                       static_cast<uint8_t>(line)});
            strip.insert(strip.end(), row, row + line);
        } else {
            for (uint32_t x = 0; x < p.width; ++x) {
                const uint32_t gray = (row[x / 4] >> (6 - 2 * (x % 4))) & 3;
                strip.push_back(static_cast<uint8_t>(gray << 6 | 1));
            }
        }
    }
    return strip;
}

// A strip of 4-bit samples in ThunderScan's raw codes, one a pixel.
std::vector<uint8_t> thunderStrip(const tiffs::Picture& p) {
    const uint32_t line = tiffs::scanlineBytes(p);
    std::vector<uint8_t> strip;
    for (uint32_t y = 0; y < p.height; ++y) {
        const uint8_t* row = p.pixels.data() + static_cast<size_t>(y) * line;
        for (uint32_t x = 0; x < p.width; ++x) {
            strip.push_back(static_cast<uint8_t>(0xC0 | ((row[x / 2] >> (x % 2 ? 0 : 4)) & 0xF)));
        }
    }
    return strip;
}

// How the coded TIFF of a case is made.
enum class Coding {
    Libtiff,   // libtiff's own encoder
    OldStyle,  // JPEG in one self-contained stream, then labelled 6: libtiff writes no old style
    NeXT,      // no encoder in libtiff: the one strip encoded here
    Thunder,
    Rlew,      // modified Huffman in strips of one row, labelled 32771: libtiff's encoder of the
               // word-aligned form does not align its rows
    LogLuv,    // the luminance (and colour) of gray pixels as floats: gray to 8 bits is
               // 256 x sqrt(Y) in libtiff's conversion
};

enum class Pixels { Pattern, Smooth, Gray };

struct CodecCase {
    const char* label;
    uint16_t compression;
    bool native, windows;  // which builds have the codec
    uint16_t bits, samples, photometric;
    uint32_t rowsPerStrip, tileSide;
    Pixels pixels;
    std::vector<std::pair<uint32_t, int>> codecTags;
    int tolerance;  // the largest difference of a sample from the uncompressed picture
    Coding coding = Coding::Libtiff;
};

const int kRgb = JPEGCOLORMODE_RGB;
const int kLossy = 16;  // JPEG at quality 90 and lossy WebP stay within 10 of these gradients

// Every codec of libtiff's list, each in the builds that have it.
const std::vector<CodecCase>& codecCases() {
    static const std::vector<CodecCase> cases = {
        {"none, RGB", COMPRESSION_NONE, true, true, 8, 3, PHOTOMETRIC_RGB, 7, 0, Pixels::Pattern,
         {}, 0},
        {"LZW, gray 8-bit, strips of 6", COMPRESSION_LZW, true, true, 8, 1,
         PHOTOMETRIC_MINISBLACK, 6, 0, Pixels::Pattern, {}, 0},
        {"PackBits, gray 4-bit", COMPRESSION_PACKBITS, true, true, 4, 1, PHOTOMETRIC_MINISBLACK,
         0, 0, Pixels::Pattern, {}, 0},
        {"ThunderScan, gray 4-bit", COMPRESSION_THUNDERSCAN, true, true, 4, 1,
         PHOTOMETRIC_MINISBLACK, 0, 0, Pixels::Pattern, {}, 0, Coding::Thunder},
        {"NeXT, gray 2-bit", COMPRESSION_NEXT, true, true, 2, 1, PHOTOMETRIC_MINISBLACK, 0, 0,
         Pixels::Pattern, {}, 0, Coding::NeXT},
        {"JPEG, YCbCr 2 x 2, strips of 16", COMPRESSION_JPEG, true, true, 8, 3, PHOTOMETRIC_YCBCR,
         16, 0, Pixels::Smooth, {{TIFFTAG_JPEGCOLORMODE, kRgb}, {TIFFTAG_JPEGQUALITY, 90}}, kLossy},
        {"JPEG, RGB, tiles 16 x 16", COMPRESSION_JPEG, true, true, 8, 3, PHOTOMETRIC_RGB, 0, 16,
         Pixels::Smooth, {{TIFFTAG_JPEGQUALITY, 90}}, kLossy},
        {"JPEG, gray 8-bit", COMPRESSION_JPEG, true, true, 8, 1, PHOTOMETRIC_MINISBLACK, 8, 0,
         Pixels::Smooth, {{TIFFTAG_JPEGQUALITY, 90}}, kLossy},
        {"old-style JPEG, one stream in one strip", COMPRESSION_OJPEG, true, true, 8, 3,
         PHOTOMETRIC_YCBCR, 0, 0, Pixels::Smooth,
         {{TIFFTAG_JPEGCOLORMODE, kRgb}, {TIFFTAG_JPEGQUALITY, 90}, {TIFFTAG_JPEGTABLESMODE, 0}},
         kLossy, Coding::OldStyle},
        {"CCITT modified Huffman, bilevel", COMPRESSION_CCITTRLE, true, true, 1, 1,
         PHOTOMETRIC_MINISWHITE, 0, 0, Pixels::Pattern, {}, 0},
        {"CCITT modified Huffman in words, bilevel", COMPRESSION_CCITTRLEW, true, true, 1, 1,
         PHOTOMETRIC_MINISWHITE, 0, 0, Pixels::Pattern, {}, 0, Coding::Rlew},
        {"CCITT group 3, bilevel, strips of 9", COMPRESSION_CCITTFAX3, true, true, 1, 1,
         PHOTOMETRIC_MINISWHITE, 9, 0, Pixels::Pattern, {}, 0},
        {"CCITT group 4, bilevel", COMPRESSION_CCITTFAX4, true, true, 1, 1,
         PHOTOMETRIC_MINISWHITE, 0, 0, Pixels::Pattern, {}, 0},
        {"JBIG, bilevel", COMPRESSION_JBIG, true, false, 1, 1, PHOTOMETRIC_MINISBLACK, 0, 0,
         Pixels::Pattern, {}, 0},
        {"Deflate (32946), gray 8-bit", COMPRESSION_DEFLATE, true, true, 8, 1,
         PHOTOMETRIC_MINISBLACK, 5, 0, Pixels::Pattern, {}, 0},
        {"Adobe Deflate, RGB, tiles 16 x 16", COMPRESSION_ADOBE_DEFLATE, true, true, 8, 3,
         PHOTOMETRIC_RGB, 0, 16, Pixels::Pattern, {}, 0},
        {"PixarLog, RGB", COMPRESSION_PIXARLOG, true, true, 8, 3, PHOTOMETRIC_RGB, 10, 0,
         Pixels::Smooth, {}, 2},
        {"SGILog, luminance", COMPRESSION_SGILOG, true, true, 32, 1, PHOTOMETRIC_LOGL, 0, 0,
         Pixels::Gray, {{TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP}}, 1, Coding::LogLuv},
        {"SGILog24, luminance and colour", COMPRESSION_SGILOG24, true, true, 32, 3,
         PHOTOMETRIC_LOGLUV, 0, 0, Pixels::Gray, {{TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP}}, 8,
         Coding::LogLuv},
        {"LZMA, RGB, strips of 3", COMPRESSION_LZMA, true, true, 8, 3, PHOTOMETRIC_RGB, 3, 0,
         Pixels::Pattern, {}, 0},
        {"ZSTD, gray 8-bit, strips of 5", COMPRESSION_ZSTD, true, true, 8, 1,
         PHOTOMETRIC_MINISBLACK, 5, 0, Pixels::Pattern, {}, 0},
        {"WebP lossless, RGB, tiles 16 x 16", COMPRESSION_WEBP, true, true, 8, 3, PHOTOMETRIC_RGB,
         0, 16, Pixels::Pattern, {{TIFFTAG_WEBP_LOSSLESS, 1}}, 0},
        {"WebP lossy, RGB", COMPRESSION_WEBP, true, true, 8, 3, PHOTOMETRIC_RGB, 0, 0,
         Pixels::Smooth, {{TIFFTAG_WEBP_LEVEL, 90}}, kLossy},
        {"LERC, gray 8-bit", COMPRESSION_LERC, true, false, 8, 1, PHOTOMETRIC_MINISBLACK, 0, 0,
         Pixels::Pattern, {}, 0},
    };
    return cases;
}

bool inThisBuild(const CodecCase& c) { return kWindows ? c.windows : c.native; }

// `tiff` (one uncompressed strip, as libtiff wrote it) with `strip` in place of its strip and
// its compression tag saying `compression`.
std::vector<uint8_t> restrip(std::vector<uint8_t> tiff, const std::vector<uint8_t>& strip,
                             uint16_t compression) {
    const uint32_t offset = static_cast<uint32_t>(tiff.size());
    tiff.insert(tiff.end(), strip.begin(), strip.end());
    tiffs::patchTag(&tiff, TIFFTAG_STRIPOFFSETS, offset);
    tiffs::patchTag(&tiff, TIFFTAG_STRIPBYTECOUNTS, static_cast<uint32_t>(strip.size()));
    tiffs::patchTag(&tiff, TIFFTAG_COMPRESSION, compression);
    return tiff;
}

// The coded TIFF of `c` for `picture`, the picture its rows are compared with.
std::vector<uint8_t> codedTiff(const CodecCase& c, tiffs::Picture picture) {
    switch (c.coding) {
        case Coding::NeXT:
            return restrip(tiffs::write(picture), nextStrip(picture), c.compression);
        case Coding::Thunder:
            return restrip(tiffs::write(picture), thunderStrip(picture), c.compression);
        case Coding::LogLuv: {
            // Gray as X = Y = Z (the conversion's white), Y = ((gray + 0.5) / 256)^2.
            const std::vector<uint8_t> rgb = picture.pixels;
            picture.pixels.clear();
            for (size_t i = 0; i < rgb.size(); i += 3) {
                const float y = static_cast<float>(std::pow((rgb[i] + 0.5) / 256.0, 2.0));
                for (uint16_t s = 0; s < c.samples; ++s) {
                    uint8_t bytes[sizeof y];
                    std::memcpy(bytes, &y, sizeof y);
                    picture.pixels.insert(picture.pixels.end(), bytes, bytes + sizeof y);
                }
            }
            break;
        }
        default:
            break;
    }
    picture.photometric = c.photometric;
    picture.bitsPerSample = c.bits;
    picture.samplesPerPixel = c.samples;
    picture.compression = c.coding == Coding::OldStyle ? COMPRESSION_JPEG
                        : c.coding == Coding::Rlew   ? COMPRESSION_CCITTRLE
                                                     : c.compression;
    if (c.coding == Coding::Rlew) picture.rowsPerStrip = 1;
    picture.codecTags = c.codecTags;
    picture.wholeStrips = c.compression == COMPRESSION_JBIG;
    std::vector<uint8_t> tiff = tiffs::write(picture);
    if (picture.compression != c.compression) tiffs::patchTag(&tiff, TIFFTAG_COMPRESSION, c.compression);
    return tiff;
}

TEST(TiffCodecs, EachCodecOfTheBuildDecodesToTheUncompressedPicturesPixels) {
    for (const CodecCase& c : codecCases()) {
        SCOPED_TRACE(c.label);
        if (!inThisBuild(c)) continue;
        tiffs::Picture picture;
        // Bilevel rows of whole bytes: what lies past the width is no codec's matter.
        picture.width = c.bits == 1 ? 40 : 37, picture.height = 40;
        // The reference: gray pixels of LogLuv as 8-bit RGB, the rest as they are coded.
        const bool gray = c.pixels == Pixels::Gray;
        picture.bitsPerSample = gray ? 8 : c.bits;
        picture.samplesPerPixel = gray ? 3 : c.samples;
        picture.photometric = picture.samplesPerPixel == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
        picture.rowsPerStrip = c.rowsPerStrip;
        picture.tileWidth = c.tileSide, picture.tileLength = c.tileSide;
        if (c.pixels == Pixels::Smooth) picture.pixels = smoothPixels(picture);
        else picture.pixels = tiffs::patternPixels(picture);
        for (size_t i = 0; gray && i < picture.pixels.size(); ++i) picture.pixels[i] = grayOf(i / 3);
        const Delivered expected = deliver(tiffs::write(picture));
        ASSERT_EQ(expected.status, STATUS_OK) << expected.text;

        const Delivered d = deliver(codedTiff(c, picture));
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

// The README lists each build's codecs: the table's, which are libtiff's in that build.
TEST(TiffCodecs, TheBuildsLibtiffHasExactlyTheCodecsOfTheTable) {
    std::set<uint16_t> listed, configured;
    for (const CodecCase& c : codecCases()) {
        if (inThisBuild(c)) listed.insert(c.compression);
    }
    TIFFCodec* codecs = TIFFGetConfiguredCODECs();
    ASSERT_NE(codecs, nullptr);
    for (const TIFFCodec* codec = codecs; codec->name != nullptr; ++codec) {
        if (TIFFIsCODECConfigured(codec->scheme)) configured.insert(codec->scheme);
    }
    _TIFFfree(codecs);
    EXPECT_EQ(configured, listed);
}

// A codec of the table the build lacks (JBIG and LERC on Windows) is refused at init, named.
TEST(TiffCodecs, ACodecTheBuildLacksIsRefusedAtInitWithItsName) {
    const std::pair<uint16_t, const char*> names[] = {{COMPRESSION_JBIG, "ISO JBIG"},
                                                      {COMPRESSION_LERC, "LERC"}};
    tiffs::Picture picture;
    picture.pixels = tiffs::patternPixels(picture);
    const std::vector<uint8_t> plain = tiffs::write(picture);
    for (const CodecCase& c : codecCases()) {
        if (inThisBuild(c)) continue;
        const auto name = std::find_if(std::begin(names), std::end(names),
                                       [&c](const auto& n) { return n.first == c.compression; });
        ASSERT_NE(name, std::end(names)) << c.label << ": a codec of neither build?";
        std::vector<uint8_t> tiff = plain;
        tiffs::patchTag(&tiff, TIFFTAG_COMPRESSION, c.compression);
        const Delivered d = deliver(tiff);
        EXPECT_EQ(d.status, STATUS_NOT_SUPPORTED) << c.label;
        EXPECT_EQ(d.text, std::string(TEXT_TIF_ERR_CODEC " (compression ") + name->second + ")");
    }
}

}  // namespace
