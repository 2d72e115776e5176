// The real companion px8tif.dil on TIFF images of our own making (libtiff's writer): the DIB
// it describes and the rows it delivers for each depth and photometric, strips and tiles, each
// codec, positioning, and its refusals; driven directly through its entries and through the EPS
// filter in preview mode.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "resources/px8tif_texts.h"
#include "tests/support/documents.h"
#include "tests/support/filter_fixture.h"
#include "tests/support/tiff_builder.h"
#include "tests/tiff/real_companion.h"

namespace {

// DIB rows are padded to whole 32-bit words: 13 pixels of 24 bits are 312 bits, (312 + 31) / 32 =
// 10 words, so 40 bytes where the pixels alone need 39. Buffer sizes, strides and expected rows in
// the tests below rest on this figure.
uint32_t dibRowBytes(uint32_t bits, uint32_t width) { return (bits * width + 31) / 32 * 4; }

// What a host gets from the companion for one TIFF: the header, the palette and every row,
// top-down, each DIB row whole.
struct Decoded {
    // The three statuses are to be read in order: a step that is not reached because an earlier
    // one failed leaves its status at the initial 0, which says nothing about that step.
    int32_t initStatus = 0;
    int32_t headStatus = 0;
    int32_t rowsStatus = 0;
    BITMAPINFOHEADER header = {};
    // Holds 1 << biBitCount entries for depths up to 8 and stays empty for a deeper DIB.
    std::vector<RGBQUAD> palette;
    // In image order, although the companion fills its buffers bottom-up. When a read fails part
    // of the way, the rows of the runs before it stay here.
    std::vector<std::vector<uint8_t>> rows;
    // The companion's error text for the first step that failed; empty when all went well.
    std::string text;
};

// Drives the companion's entries directly, without the EPS filter in between, over TIFFs held in
// the memory stream. Most tests go through decode(); those about positioning, cut rows or refused
// calls take a handle from open() and must close it themselves.
class RealCompanionTest : public ::testing::Test {
protected:
    // The tests expect an open-handle count of 0 once their image is closed, so each one begins
    // with the memory stream reset.
    void SetUp() override { memstream::reset(); }

    // Opens `tiff` as the TIFF section of a stream, `padding` bytes in.
    HGLOBAL open(const std::vector<uint8_t>& tiff, int32_t* status, uint32_t padding = 40) {
        // The TIFF does not start at byte 0 of the stream, so the companion has to add the
        // section's offset to every offset inside the TIFF. The filler is not zero and is no TIFF
        // signature, so reading from the wrong place shows up as a failure.
        std::vector<uint8_t> stored(padding, 0xEE);
        stored.insert(stored.end(), tiff.begin(), tiff.end());
        // The truncation test counts on these 16 bytes: with an offset moved to 20 bytes before
        // the TIFF's end, 20 + 16 = 36 bytes can still be read.
        stored.insert(stored.end(), 16, 0xDD);  // what follows the section in the document
        const uint32_t source = memstream::addDocument(stored);
        HGLOBAL image = nullptr;
        *status = companion().PXDLinit_image(source, &image, memstream::openHandle(source),
                                             padding, 0, memstream::procs());
        // Returned whatever the status says. decode() passes it to PXDLclose_image even after a
        // failed init, and for a null handle that call answers STATUS_INVALID_HANDLE.
        return image;
    }

    // Goes through init, header, positioning and reading, then closes the image on both ways out.
    // `rowsPerCall` must be at least 1, because the read loop advances by it; the default exceeds
    // the height of every image read here, which gives one call for all rows.
    Decoded decode(const std::vector<uint8_t>& tiff, uint32_t rowsPerCall = 0xFFFF) {
        Decoded d;
        HGLOBAL image = open(tiff, &d.initStatus);
        if (d.initStatus != STATUS_OK) {
            // Fetched before the close, so that the text is still the one init left and not
            // something the closing call may have set.
            d.text = companionText();
            companion().PXDLclose_image(image);
            return d;
        }
        DibInfo info = {};
        d.headStatus = companion().PXDLbuildDIBhead(image, &info);
        if (d.headStatus == STATUS_OK) {
            // Header and palette are copied out here because the block that holds them is released
            // a few lines further on.
            d.header = *info.bitmapInfo;
            // The colour table follows the 40-byte header directly in the same block.
            const RGBQUAD* colours = reinterpret_cast<const RGBQUAD*>(info.bitmapInfo + 1);
            // A full table is assumed for the depth, 2, 16 or 256 entries, without a look at the
            // header's own colour count. A 24-bit DIB has none, so n is 0 and the palette stays
            // empty.
            const uint32_t n = d.header.biBitCount <= 8 ? 1u << d.header.biBitCount : 0;
            d.palette.assign(colours, colours + n);
            releaseHeaderBlock(info.bitmapInfo);
            const uint32_t rowBytes = dibRowBytes(d.header.biBitCount, d.header.biWidth);
            const uint32_t height = static_cast<uint32_t>(d.header.biHeight);
            // One positioning for the whole image: the calls in the loop below rely on each read
            // going on at the row after the last one delivered.
            d.rowsStatus = companion().PXDLset_row(image, 0);
            for (uint32_t first = 0; first < height && d.rowsStatus == STATUS_OK; first += rowsPerCall) {
                // The last run is shortened to what is left, since a run past the last row is
                // refused as a whole. With 41 rows and 4 a call there are ten runs of 4 and one of
                // 1.
                const uint32_t n = std::min(rowsPerCall, height - first);
                // Filled with a value other than 0 so that pad bytes the companion forgets to
                // write differ from the zeros that expectedRows() puts there.
                std::vector<uint8_t> buffer(static_cast<size_t>(n) * rowBytes, 0xA5);
                d.rowsStatus = companion().PXDLread_rows(image, buffer.data(), n, rowBytes, 0, 0);
                for (uint32_t r = 0; r < n && d.rowsStatus == STATUS_OK; ++r) {
                    // Each run is bottom-up within its own buffer, so its first image row lies
                    // last: for n = 4, r = 0 is taken from buffer row 3 and r = 3 from buffer row
                    // 0. The runs themselves still follow each other top-down.
                    const uint8_t* row = buffer.data() + static_cast<size_t>(n - 1 - r) * rowBytes;
                    d.rows.emplace_back(row, row + rowBytes);
                }
            }
        }
        if (d.headStatus != STATUS_OK || d.rowsStatus != STATUS_OK) d.text = companionText();
        companion().PXDLclose_image(image);
        EXPECT_EQ(memstream::openHandles(), 0u) << "every stream the companion had is closed";
        return d;
    }

    // Loaded once for the suite and freed after its last test. When loading fails the handle stays
    // null, which the teardown checks for; the tests themselves do not use it, as they call the
    // entries through companion().
    static void SetUpTestSuite() { module = LoadLibraryA("px8tif.dil"); }
    static void TearDownTestSuite() {
        if (module != nullptr) FreeLibrary(module);
    }
    static HMODULE module;
};
HMODULE RealCompanionTest::module = nullptr;

// The DIB rows a picture's pixels give, top-down, for the forms the companion keeps as they are:
// bits past the width and the pad bytes 0.
std::vector<std::vector<uint8_t>> expectedRows(const tiffs::Picture& picture, uint32_t bits) {
    // `bits` has to be the picture's own bits per pixel. The copy below takes a whole scanline
    // into a DIB row, which is long enough because the two differ just by the padding.
    const uint32_t line = tiffs::scanlineBytes(picture);
    const uint32_t rowBytes = dibRowBytes(bits, picture.width);
    std::vector<std::vector<uint8_t>> rows;
    for (uint32_t y = 0; y < picture.height; ++y) {
        const uint8_t* in = picture.pixels.data() + static_cast<size_t>(y) * line;
        std::vector<uint8_t> row(rowBytes, 0);
        // RGB is the one form that needs its bytes reordered: libtiff's samples are red, green,
        // blue, and a DIB pixel is stored blue, green, red.
        if (bits == 24 && picture.samplesPerPixel == 3 && picture.bitsPerSample == 8) {
            for (uint32_t x = 0; x < picture.width; ++x) {
                row[3 * x] = in[3 * x + 2];
                row[3 * x + 1] = in[3 * x + 1];
                row[3 * x + 2] = in[3 * x];
            }
        } else {
            std::memcpy(row.data(), in, line);
            const uint32_t used = bits * picture.width;
            // The pattern also fills the unused low bits of a scanline's last byte, and the
            // companion is expected to clear them. For 37 bilevel pixels 37 % 8 = 5, so byte 4 is
            // masked with 0xF8 and keeps its top 5 bits. When the row ends on a byte boundary the
            // test skips the access, which could lie past the row: 64 pixels fill all 8 bytes.
            if (used % 8 != 0) row[used / 8] &= static_cast<uint8_t>(0xFF << (8 - used % 8));
        }
        rows.push_back(row);
    }
    return rows;
}

// Three different ramps, so that swapped channels cannot pass: red steps by 7 modulo `entries`,
// green rises and blue falls. With 16 entries, entry 1 is 7 x 4369 = 30583, 4369 and 14 x 4369 =
// 61166, whose high bytes are 119, 17 and 238. `entries` must be at least 2, because of the
// division by entries - 1.
std::vector<uint16_t> rampColormap(uint32_t entries) {
    std::vector<uint16_t> map(3 * entries);
    for (uint32_t i = 0; i < entries; ++i) {
        map[i] = static_cast<uint16_t>((i * 7 % entries) * 65535 / (entries - 1));
        map[entries + i] = static_cast<uint16_t>(i * 65535 / (entries - 1));
        map[2 * entries + i] = static_cast<uint16_t>((entries - 1 - i) * 65535 / (entries - 1));
    }
    return map;
}

struct PixelCase {
    const char* label;
    uint16_t bits, samples, photometric, compression;
    // A 0 in rowsPerStrip means one strip for the whole image, and a 0 in tileWidth means strips
    // instead of tiles.
    uint32_t width, height, rowsPerStrip, tileWidth, tileLength;
    // The depth the DIB should have, which for these forms is bits x samples.
    uint16_t dibBits;
};

// The forms that reach the host at their own depth. Widths such as 13, 37 and 97 end a row inside
// a byte or short of a 32-bit word, and many strip heights do not divide the image height, so the
// last strip is a short one: 13 rows in strips of 4 leave 1.
TEST_F(RealCompanionTest, EachDepthPhotometricLayoutAndCodecDeliversTheImagesPixels) {
    const PixelCase cases[] = {
        {"bilevel min-is-white, none", 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_NONE, 37, 9, 0, 0, 0, 1},
        {"bilevel min-is-black, PackBits", 1, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_PACKBITS, 70, 13, 4, 0, 0, 1},
        {"bilevel, CCITT group 3", 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX3, 64, 20, 0, 0, 0, 1},
        {"bilevel, CCITT group 4", 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX4, 50, 17, 0, 0, 0, 1},
        {"bilevel, CCITT modified Huffman", 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTRLE, 33, 5, 0, 0, 0, 1},
        {"bilevel 97 wide, CCITT group 3", 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX3, 97, 20, 0, 0, 0, 1},
        {"bilevel 97 wide, CCITT group 4", 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX4, 97, 20, 7, 0, 0, 1},
        {"gray 4-bit 13 wide, PackBits", 4, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_PACKBITS, 13, 4, 0, 0, 0, 4},
        {"gray 4-bit, LZW", 4, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_LZW, 21, 10, 3, 0, 0, 4},
        {"gray 8-bit, Deflate", 8, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_ADOBE_DEFLATE, 30, 12, 5, 0, 0, 8},
        {"gray 8-bit min-is-white, strips of 1 row", 8, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_NONE, 9, 7, 1, 0, 0, 8},
        {"palette 4-bit, none", 4, 1, PHOTOMETRIC_PALETTE, COMPRESSION_NONE, 15, 6, 0, 0, 0, 4},
        {"palette 8-bit, LZW", 8, 1, PHOTOMETRIC_PALETTE, COMPRESSION_LZW, 40, 9, 4, 0, 0, 8},
        {"RGB 8-bit, none", 8, 3, PHOTOMETRIC_RGB, COMPRESSION_NONE, 13, 11, 0, 0, 0, 24},
        {"RGB 8-bit, Deflate, strips of 2", 8, 3, PHOTOMETRIC_RGB, COMPRESSION_ADOBE_DEFLATE, 20, 9, 2, 0, 0, 24},
        {"gray 8-bit, tiles 16 x 16", 8, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE, 40, 37, 0, 16, 16, 8},
        {"RGB 8-bit, tiles 16 x 32, LZW", 8, 3, PHOTOMETRIC_RGB, COMPRESSION_LZW, 35, 40, 0, 16, 32, 24},
        {"bilevel, tiles 32 x 16", 1, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_PACKBITS, 70, 20, 0, 32, 16, 1},
    };
    for (const PixelCase& c : cases) {
        tiffs::Picture picture;
        picture.width = c.width;
        picture.height = c.height;
        picture.bitsPerSample = c.bits;
        picture.samplesPerPixel = c.samples;
        picture.photometric = c.photometric;
        picture.compression = c.compression;
        picture.rowsPerStrip = c.rowsPerStrip;
        picture.tileWidth = c.tileWidth;
        picture.tileLength = c.tileLength;
        if (c.photometric == PHOTOMETRIC_PALETTE) picture.colormap = rampColormap(1u << c.bits);
        // Comes after the layout fields are set, since the number of bytes depends on size, depth
        // and samples.
        picture.pixels = tiffs::patternPixels(picture);
        const Decoded d = decode(tiffs::write(picture));
        // Asserted in the order the steps run, because a later status means nothing once an
        // earlier step has failed.
        ASSERT_EQ(d.initStatus, STATUS_OK) << c.label << ": " << d.text;
        ASSERT_EQ(d.headStatus, STATUS_OK) << c.label << ": " << d.text;
        ASSERT_EQ(d.rowsStatus, STATUS_OK) << c.label << ": " << d.text;
        EXPECT_EQ(d.header.biSize, 40u) << c.label;
        EXPECT_EQ(d.header.biWidth, static_cast<LONG>(c.width)) << c.label;
        EXPECT_EQ(d.header.biHeight, static_cast<LONG>(c.height)) << c.label;
        EXPECT_EQ(d.header.biPlanes, 1) << c.label;
        EXPECT_EQ(d.header.biBitCount, c.dibBits) << c.label;
        // Whole padded rows count: RGB of 13 x 11 gives 40 x 11 = 440 bytes, not 39 x 11.
        EXPECT_EQ(d.header.biSizeImage, dibRowBytes(c.dibBits, c.width) * c.height) << c.label;
        // Min-is-white images are expected with their sample bits unchanged too; the palette
        // checked below carries the inversion.
        EXPECT_EQ(d.rows, expectedRows(picture, c.dibBits)) << c.label;
        if (c.dibBits <= 8) {
            ASSERT_EQ(d.palette.size(), 1u << c.dibBits) << c.label;
            const uint32_t last = d.palette.size() - 1;
            if (c.photometric == PHOTOMETRIC_PALETTE) {
                const uint32_t n = 1u << c.bits;
                // The TIFF colour map has 16 bits a channel and the DIB palette 8, so the high
                // byte is what counts. Green starts n entries into the map and blue 2n.
                EXPECT_EQ(d.palette[1].rgbRed, picture.colormap[1] >> 8) << c.label;
                EXPECT_EQ(d.palette[1].rgbGreen, picture.colormap[n + 1] >> 8) << c.label;
                EXPECT_EQ(d.palette[1].rgbBlue, picture.colormap[2 * n + 1] >> 8) << c.label;
            } else {
                const bool whiteIsZero = c.photometric == PHOTOMETRIC_MINISWHITE;
                // Checking both ends of the gray ramp tells its direction: min-is-white starts at
                // 255 and ends at 0, min-is-black the other way round.
                EXPECT_EQ(d.palette[0].rgbRed, whiteIsZero ? 255 : 0) << c.label;
                EXPECT_EQ(d.palette[last].rgbBlue, whiteIsZero ? 0 : 255) << c.label;
                if (c.dibBits == 4) {
                    // Sixteen grays spread evenly are 255 / 15 = 17 apart, so entry 1 is 17, or
                    // 255 - 17 = 238 when the ramp starts at white.
                    EXPECT_EQ(d.palette[1].rgbGreen, whiteIsZero ? 238 : 17) << c.label;
                }
            }
        }
    }
}

// 16-bit samples of value v x 257 come out as v; CMYK as libtiff's conversion gives it;
// bottom-left orientation upside down; RGB, gray and palette with alpha composited over white,
// whatever the alpha (the patterns hold every value from 0 to 255); planes stored apart as
// interleaved BGR.
TEST_F(RealCompanionTest, OtherLayoutsComeOutAs24BitBgrThroughLibtiffsRgbaInterface) {
    // `expected` is a plain function pointer, so the lambdas given for it cannot capture anything;
    // each works out its pixel from the picture it is handed. It gives the three colour bytes of
    // one pixel in DIB order.
    struct Case {
        const char* label;
        tiffs::Picture picture;
        // BGR of pixel x of row y.
        std::vector<uint8_t> (*expected)(const tiffs::Picture&, uint32_t x, uint32_t y);
    };
    auto gray16 = [] {
        tiffs::Picture s;
        s.width = 10, s.height = 6, s.bitsPerSample = 16, s.rowsPerStrip = 4;
        for (uint32_t i = 0; i < s.width * s.height; ++i) {
            // Multiplying by 257 puts the same value in both bytes: for i = 1, 29 x 257 = 7453 =
            // 0x1D1D. Scaling down by 257 and taking the high byte then agree on 29, so the test
            // does not depend on how the conversion rounds.
            const uint16_t v = static_cast<uint16_t>((i * 29 % 256) * 257);
            s.pixels.push_back(static_cast<uint8_t>(v));  // the host's byte order: little-endian
            s.pixels.push_back(static_cast<uint8_t>(v >> 8));
        }
        return s;
    };
    auto cmyk = [] {
        tiffs::Picture s;
        s.width = 9, s.height = 5, s.samplesPerPixel = 4, s.photometric = PHOTOMETRIC_SEPARATED;
        s.compression = COMPRESSION_LZW;
        s.pixels = tiffs::patternPixels(s, 3);
        return s;
    };
    auto bottomLeft = [] {
        tiffs::Picture s;
        s.width = 7, s.height = 8, s.samplesPerPixel = 3, s.photometric = PHOTOMETRIC_RGB;
        s.orientation = ORIENTATION_BOTLEFT, s.rowsPerStrip = 3;
        s.pixels = tiffs::patternPixels(s, 5);
        return s;
    };
    auto rgbAlpha = [] {
        tiffs::Picture s;
        s.width = 6, s.height = 4, s.samplesPerPixel = 4, s.photometric = PHOTOMETRIC_RGB;
        s.extraSample = EXTRASAMPLE_ASSOCALPHA;
        s.pixels = tiffs::patternPixels(s, 7);
        for (size_t i = 0; i < s.pixels.size(); i += 4) {  // associated: colour at most alpha
            // With no colour above its alpha, colour + (255 - alpha) stays within 255 and the sums
            // in the expected values cannot wrap. The first pixel, 7, 44, 81 with alpha 118, comes
            // out as 144, 181, 218.
            for (int k = 0; k < 3; ++k) s.pixels[i + k] = std::min(s.pixels[i + k], s.pixels[i + 3]);
        }
        return s;
    };
    auto paletteAlpha = [] {
        tiffs::Picture s;
        s.width = 12, s.height = 3, s.samplesPerPixel = 2, s.photometric = PHOTOMETRIC_PALETTE;
        s.extraSample = EXTRASAMPLE_UNASSALPHA, s.compression = COMPRESSION_LZW;
        s.colormap = rampColormap(256);
        s.pixels = tiffs::patternPixels(s, 9);
        return s;
    };
    // One maker for the gray and RGB cases with either kind of alpha. The kind is tested in the
    // loop's condition, so unassociated samples stay as the pattern gives them, while associated
    // ones are held to at most their alpha, the last sample of the pixel.
    auto withAlpha = [](uint16_t samples, uint16_t photometric, uint16_t kind, uint8_t seed) {
        tiffs::Picture s;
        s.width = 11, s.height = 7, s.samplesPerPixel = samples, s.photometric = photometric;
        s.extraSample = kind;
        s.pixels = tiffs::patternPixels(s, seed);
        for (size_t i = 0; kind == EXTRASAMPLE_ASSOCALPHA && i < s.pixels.size(); i += samples) {
            for (int k = 0; k + 1 < samples; ++k) {
                s.pixels[i + k] = std::min(s.pixels[i + k], s.pixels[i + samples - 1]);
            }
        }
        return s;
    };
    // BGR of a pixel whose colour samples come first and its alpha last, over white.
    auto straightOverWhite = [](const tiffs::Picture& s, uint32_t x, uint32_t y) {
        const uint8_t* p = &s.pixels[s.samplesPerPixel * (y * s.width + x)];
        const uint32_t a = p[s.samplesPerPixel - 1];
        // Blends with white and rounds to the nearest value; the 127 is half the divisor. For
        // colour 17 and alpha 128: (17 x 128 + 255 x 127 + 127) / 255 = 34688 / 255 = 136, where
        // plain truncation would give 135. Alpha 0 gives 255 and alpha 255 gives the colour
        // itself.
        auto over = [a](uint32_t c) { return static_cast<uint8_t>((c * a + 255 * (255 - a) + 127) / 255); };
        const bool gray = s.samplesPerPixel == 2;
        return std::vector<uint8_t>{over(p[gray ? 0 : 2]), over(p[gray ? 0 : 1]), over(p[0])};
    };
    auto premultipliedOverWhite = [](const tiffs::Picture& s, uint32_t x, uint32_t y) {
        const uint8_t* p = &s.pixels[s.samplesPerPixel * (y * s.width + x)];
        // Associated samples already hold colour x alpha, so just white's share, 255 - alpha, is
        // added. Multiplying by alpha again would darken them.
        const uint8_t clear = 255 - p[s.samplesPerPixel - 1];
        const bool gray = s.samplesPerPixel == 2;
        return std::vector<uint8_t>{static_cast<uint8_t>(p[gray ? 0 : 2] + clear),
                                    static_cast<uint8_t>(p[gray ? 0 : 1] + clear),
                                    static_cast<uint8_t>(p[0] + clear)};
    };
    auto planes = [] {
        tiffs::Picture s;
        s.width = 5, s.height = 4, s.samplesPerPixel = 3, s.photometric = PHOTOMETRIC_RGB;
        s.planar = PLANARCONFIG_SEPARATE;
        s.pixels = tiffs::patternPixels(s, 13);
        return s;
    };
    const Case cases[] = {
        {"gray 16-bit", gray16(),
         [](const tiffs::Picture& s, uint32_t x, uint32_t y) {
             // The high byte of the little-endian sample; the low byte is equal to it in this
             // picture.
             const uint8_t v = s.pixels[2 * (y * s.width + x) + 1];
             return std::vector<uint8_t>{v, v, v};
         }},
        {"CMYK 8-bit, LZW", cmyk(),
         [](const tiffs::Picture& s, uint32_t x, uint32_t y) {
             const uint8_t* p = &s.pixels[4 * (y * s.width + x)];
             // Each ink is turned into light and scaled by what black lets through, with the
             // division truncating. The first pixel is 3, 40, 77, 114: k = 141, red = 141 x 252 /
             // 255 = 139, green = 141 x 215 / 255 = 118, blue = 141 x 178 / 255 = 98.
             const uint32_t k = 255 - p[3];
             return std::vector<uint8_t>{static_cast<uint8_t>(k * (255 - p[2]) / 255),
                                         static_cast<uint8_t>(k * (255 - p[1]) / 255),
                                         static_cast<uint8_t>(k * (255 - p[0]) / 255)};
         }},
        {"RGB bottom-left", bottomLeft(),
         [](const tiffs::Picture& s, uint32_t x, uint32_t y) {
             // Stored row 0 is the bottom of the picture, so the top row of the image, y = 0,
             // comes from stored row 7 of the 8.
             const uint8_t* p = &s.pixels[3 * ((s.height - 1 - y) * s.width + x)];
             return std::vector<uint8_t>{p[2], p[1], p[0]};
         }},
        {"RGB with associated alpha", rgbAlpha(),
         [](const tiffs::Picture& s, uint32_t x, uint32_t y) {
             const uint8_t* p = &s.pixels[4 * (y * s.width + x)];
             const uint8_t clear = 255 - p[3];
             return std::vector<uint8_t>{static_cast<uint8_t>(p[2] + clear),
                                         static_cast<uint8_t>(p[1] + clear),
                                         static_cast<uint8_t>(p[0] + clear)};
         }},
        {"palette with alpha", paletteAlpha(),
         [](const tiffs::Picture& s, uint32_t x, uint32_t y) {
             // The alpha belongs to the colour the index selects, not to the index, so the lookup
             // comes first and the blend with white after it.
             const uint8_t index = s.pixels[2 * (y * s.width + x)];
             const uint32_t a = s.pixels[2 * (y * s.width + x) + 1];
             auto over = [a](uint32_t c) {
                 return static_cast<uint8_t>((c * a + 255 * (255 - a) + 127) / 255);
             };
             return std::vector<uint8_t>{over(s.colormap[512 + index] >> 8),
                                         over(s.colormap[256 + index] >> 8),
                                         over(s.colormap[index] >> 8)};
         }},
        {"RGB with unassociated alpha", withAlpha(4, PHOTOMETRIC_RGB, EXTRASAMPLE_UNASSALPHA, 17),
         straightOverWhite},
        {"gray with unassociated alpha", withAlpha(2, PHOTOMETRIC_MINISBLACK, EXTRASAMPLE_UNASSALPHA, 19),
         straightOverWhite},
        {"gray with associated alpha", withAlpha(2, PHOTOMETRIC_MINISBLACK, EXTRASAMPLE_ASSOCALPHA, 23),
         premultipliedOverWhite},
        {"RGB in separate planes", planes(),
         [](const tiffs::Picture& s, uint32_t x, uint32_t y) {
             // Whole planes follow one another: with 5 x 4 pixels red starts at byte 0, green at
             // 20 and blue at 40. One byte a sample means that no scanline has padding to account
             // for.
             const size_t plane = static_cast<size_t>(s.width) * s.height;
             const size_t at = static_cast<size_t>(y) * s.width + x;
             return std::vector<uint8_t>{s.pixels[2 * plane + at], s.pixels[plane + at], s.pixels[at]};
         }},
    };
    for (const Case& c : cases) {
        const Decoded d = decode(tiffs::write(c.picture));
        ASSERT_EQ(d.initStatus, STATUS_OK) << c.label << ": " << d.text;
        ASSERT_EQ(d.rowsStatus, STATUS_OK) << c.label << ": " << d.text;
        EXPECT_EQ(d.header.biBitCount, 24) << c.label;
        EXPECT_TRUE(d.palette.empty()) << c.label;
        // Has to stop the test on a mismatch, since the loops below index the rows by the
        // picture's height.
        ASSERT_EQ(d.rows.size(), c.picture.height) << c.label;
        for (uint32_t y = 0; y < c.picture.height; ++y) {
            for (uint32_t x = 0; x < c.picture.width; ++x) {
                const std::vector<uint8_t> want = c.expected(c.picture, x, y);
                // Compares the three bytes of each pixel; the padding at a row's end is not looked
                // at here.
                const std::vector<uint8_t> got(d.rows[y].begin() + 3 * x, d.rows[y].begin() + 3 * x + 3);
                ASSERT_EQ(got, want) << c.label << ": pixel " << x << ", " << y;
            }
        }
    }
}

// YCbCr with 2 x 2 and 4 x 4 subsampling whose height is no multiple of a block, stored with
// each bottom-up orientation: the rows are those of the same image stored top-down, upside
// down (and mirrored where the orientation says so), read in runs of one row or all at once.
TEST_F(RealCompanionTest, SubsampledYCbCrStoredBottomUpGivesTheTopDownImageTurned) {
    struct Case {
        const char* label;
        uint32_t width, height;
        uint16_t block;
        uint32_t rowsPerStrip;
    };
    // Each height leaves a part of a block at the bottom: 5 rows are 2 + 2 + 1, 10 rows are 4 + 4
    // + 2, and 7 rows leave 1. Stored bottom-up, that short block supplies the first rows
    // delivered, which is where a miscounted block would show. The strip heights given are whole
    // blocks.
    const Case cases[] = {
        {"16 x 5, 2 x 2 blocks, strips of 2", 16, 5, 2, 2},
        {"16 x 10, 4 x 4 blocks, strips of 4", 16, 10, 4, 4},
        {"12 x 7, 2 x 2 blocks, one strip", 12, 7, 2, 0},
    };
    const uint16_t orientations[] = {ORIENTATION_BOTRIGHT, ORIENTATION_BOTLEFT,
                                     ORIENTATION_RIGHTBOT, ORIENTATION_LEFTBOT};
    for (const Case& c : cases) {
        tiffs::Picture top;
        top.width = c.width, top.height = c.height, top.samplesPerPixel = 3;
        top.photometric = PHOTOMETRIC_YCBCR, top.rowsPerStrip = c.rowsPerStrip;
        top.subsamplingHorizontal = top.subsamplingVertical = c.block;
        top.pixels = tiffs::patternPixels(top);
        // The reference is the companion's own reading of the top-down image, so this test checks
        // how rows and pixels are placed, not whether the YCbCr colours are right.
        const Decoded reference = decode(tiffs::write(top));
        ASSERT_EQ(reference.rowsStatus, STATUS_OK) << c.label << ": " << reference.text;
        ASSERT_EQ(reference.rows.size(), c.height) << c.label;
        for (const uint16_t orientation : orientations) {
            // The two orientations that also exchange rows and columns are expected just like the
            // plain bottom-up ones: upside down, mirrored for the right-hand variants, with width
            // and height unchanged.
            const bool mirrored =
                orientation == ORIENTATION_BOTRIGHT || orientation == ORIENTATION_RIGHTBOT;
            std::vector<std::vector<uint8_t>> expected(reference.rows.rbegin(), reference.rows.rend());
            for (std::vector<uint8_t>& row : expected) {
                // Swaps whole 3-byte pixels up to the middle: for a width of 12, pixel 0 with 11
                // and so on to 5 with 6. Going across the full width would swap each pair back.
                for (uint32_t x = 0; mirrored && x < c.width / 2; ++x) {
                    std::swap_ranges(row.begin() + 3 * x, row.begin() + 3 * x + 3,
                                     row.begin() + 3 * (c.width - 1 - x));
                }
            }
            tiffs::Picture turned = top;
            turned.orientation = orientation;
            const std::vector<uint8_t> tiff = tiffs::write(turned);
            // Single-row runs make the companion stop and resume inside a block of rows; the one
            // large run takes the whole image at once.
            for (uint32_t perCall : {1u, 0xFFFFu}) {
                const Decoded d = decode(tiff, perCall);
                ASSERT_EQ(d.rowsStatus, STATUS_OK) << c.label << ": " << d.text;
                EXPECT_EQ(d.rows, expected) << c.label << ", orientation " << orientation
                                            << ", runs of " << perCall;
            }
        }
    }
}

// Tiles of 1- and 4-bit samples whose width is no whole number of bytes (libtiff reads them,
// with a warning): each tile's pixels land at their bit of the row.
TEST_F(RealCompanionTest, NarrowTilesOfBitsAndNibblesPlaceEachPixelAtItsBit) {
    struct Case {
        const char* label;
        uint16_t bits;
        uint32_t width, height, writtenTileWidth, tileWidth;
    };
    // Both widths give the same number of tiles across, so the narrower width can stand in the tag
    // for the tiles as written: 24 / 16 and 24 / 12 both come to 2. The second tile then starts
    // inside a byte: at bit 12, at bit 20, and for the 4-bit case at pixel 11, the low half of
    // byte 5.
    const Case cases[] = {
        {"bilevel 24 x 4, 12-pixel tiles", 1, 24, 4, 16, 12},
        {"bilevel 37 x 3, 20-pixel tiles", 1, 37, 3, 32, 20},
        {"gray 4-bit 22 x 5, 11-pixel tiles", 4, 22, 5, 16, 11},
    };
    for (const Case& c : cases) {
        tiffs::Picture picture;
        picture.width = c.width, picture.height = c.height, picture.bitsPerSample = c.bits;
        picture.tileWidth = c.writtenTileWidth, picture.tileLength = 16;
        picture.storedTileWidth = c.tileWidth;
        picture.pixels = tiffs::patternPixels(picture);
        const Decoded d = decode(tiffs::write(picture));
        ASSERT_EQ(d.rowsStatus, STATUS_OK) << c.label << ": " << d.text;
        EXPECT_EQ(d.rows, expectedRows(picture, c.bits)) << c.label;
    }
}

// 16-bit CMYK gives the rows of the same image in 8 bits: each sample rounded to the nearest
// 8-bit value (v x 257 + d for d within 100 is v), then libtiff's conversion of 8-bit CMYK.
TEST_F(RealCompanionTest, SixteenBitCmykComesOutAsTheSameImageInEightBits) {
    for (const uint16_t compression : {COMPRESSION_NONE, COMPRESSION_LZW}) {
        tiffs::Picture eight;
        eight.width = 9, eight.height = 5, eight.samplesPerPixel = 4;
        eight.photometric = PHOTOMETRIC_SEPARATED, eight.rowsPerStrip = 2;
        eight.compression = compression;
        eight.pixels = tiffs::patternPixels(eight, 3);
        tiffs::Picture sixteen = eight;
        sixteen.bitsPerSample = 16;
        sixteen.pixels.clear();
        for (size_t i = 0; i < eight.pixels.size(); ++i) {
            // Runs from -100 to 100, less than half of the 257 between neighbouring 8-bit values,
            // so rounding still finds the original. The first sample, 3, becomes 771 - 100 = 671:
            // 671 / 257 rounds to 3, whereas its high byte is 2, so a conversion that drops the
            // low byte is told apart.
            const int32_t nudge = static_cast<int32_t>(i * 13 % 201) - 100;
            // The ends need the clamp: 0 with a negative nudge would fall below 0, and 255 x 257 =
            // 65535 has no room for a positive one.
            const int32_t value = std::clamp(eight.pixels[i] * 257 + nudge, 0, 65535);
            sixteen.pixels.push_back(static_cast<uint8_t>(value));
            sixteen.pixels.push_back(static_cast<uint8_t>(value >> 8));
        }
        const Decoded want = decode(tiffs::write(eight));
        const Decoded got = decode(tiffs::write(sixteen));
        ASSERT_EQ(got.initStatus, STATUS_OK) << got.text;
        ASSERT_EQ(got.rowsStatus, STATUS_OK) << got.text;
        EXPECT_EQ(got.header.biBitCount, 24);
        // Both sides come from the companion, so this holds the two depths to each other; the CMYK
        // formula itself is checked in the test of the other layouts.
        EXPECT_EQ(got.rows, want.rows) << "compression " << compression;
    }
}

TEST_F(RealCompanionTest, RowsComeTheSameWhateverTheRunsAndTheOrderOfPositioning) {
    tiffs::Picture picture;
    picture.width = 23, picture.height = 41, picture.samplesPerPixel = 3, picture.photometric = PHOTOMETRIC_RGB;
    picture.compression = COMPRESSION_LZW;
    picture.pixels = tiffs::patternPixels(picture);
    const auto expected = expectedRows(picture, 24);
    const uint32_t rowBytes = dibRowBytes(24, picture.width);
    // One row a strip, strips of 6 with a last one of 5 rows, and the whole image in one strip.
    // The picture is LZW-coded, so a row inside a strip can be had just by decoding the strip from
    // its start.
    for (uint32_t strip : {1u, 6u, 41u}) {
        picture.rowsPerStrip = strip;
        const std::vector<uint8_t> tiff = tiffs::write(picture);
        for (uint32_t perCall : {1u, 4u, 41u}) {
            EXPECT_EQ(decode(tiff, perCall).rows, expected) << "strips of " << strip << ", " << perCall;
        }
        // Forwards and backwards, across strips and within one.
        int32_t status = 0;
        HGLOBAL image = open(tiff, &status);
        ASSERT_EQ(status, STATUS_OK);
        // In strips of 6 this goes from the last strip to the first, back from 17 to 16 within
        // strip 2, and to the same row twice. The pairs read at 17 and at 5 also run over a strip
        // boundary, to rows 18 and 6.
        for (uint32_t row : {40u, 0u, 17u, 16u, 3u, 39u, 5u, 5u}) {
            ASSERT_EQ(companion().PXDLset_row(image, row), STATUS_OK);
            std::vector<uint8_t> two(2 * rowBytes);
            // Row 40 is the last one, and asking for two rows there would be refused, so a single
            // row is read.
            const uint32_t n = row + 1 < picture.height ? 2 : 1;
            ASSERT_EQ(companion().PXDLread_rows(image, two.data(), n, rowBytes, 0, 0), STATUS_OK);
            const uint8_t* first = two.data() + (n - 1) * rowBytes;  // bottom-up
            EXPECT_EQ(std::vector<uint8_t>(first, first + rowBytes), expected[row]) << row;
            // The second row of the pair lies at the start of the buffer, because the run is
            // stored bottom-up.
            if (n == 2) EXPECT_EQ(std::vector<uint8_t>(two.begin(), two.begin() + rowBytes), expected[row + 1]);
        }
        // A run goes on where the last one stopped, also after the stream was closed and opened.
        ASSERT_EQ(companion().PXDLset_row(image, 10), STATUS_OK);
        std::vector<uint8_t> one(rowBytes);
        ASSERT_EQ(companion().PXDLread_rows(image, one.data(), 1, rowBytes, 0, 0), STATUS_OK);
        // Gives up the stream but keeps the image: the count of open handles falls to 0, while the
        // same image handle is still good for PXDLopen and further reads.
        ASSERT_EQ(companion().PXDLclose_keep(image), STATUS_OK);
        EXPECT_EQ(memstream::openHandles(), 0u);
        ASSERT_EQ(companion().PXDLopen(image, 0), STATUS_OK);
        ASSERT_EQ(companion().PXDLset_row(image, 11), STATUS_OK);
        ASSERT_EQ(companion().PXDLread_rows(image, one.data(), 1, rowBytes, 0, 0), STATUS_OK);
        EXPECT_EQ(one, expected[11]);
        companion().PXDLclose_image(image);
        EXPECT_EQ(memstream::openHandles(), 0u);
    }
}

// A row size below the DIB row takes the row's first bytes; skipBytes passes over the first
// ones; the bytes of a row beyond what is delivered keep what they held.
TEST_F(RealCompanionTest, RowSizeAndSkipBytesCutEachRowAsTheFilterDoes) {
    tiffs::Picture picture;
    picture.width = 8, picture.height = 3;
    picture.pixels = tiffs::patternPixels(picture);
    int32_t status = 0;
    HGLOBAL image = open(tiffs::write(picture), &status);
    ASSERT_EQ(status, STATUS_OK);
    struct Cut {
        uint32_t rowSize, skip;
    };
    // The DIB row is 8 bytes long. {5, 0} cuts it short and {12, 0} leaves 4 bytes untouched; {8,
    // 3} delivers bytes 3 to 7 and leaves 3 untouched; {4, 6} delivers bytes 6 and 7; {3, 9} skips
    // past the whole row, so nothing is written and the call still succeeds.
    for (const Cut cut : {Cut{5, 0}, Cut{12, 0}, Cut{8, 3}, Cut{4, 6}, Cut{3, 9}}) {
        std::vector<uint8_t> buffer(3 * cut.rowSize, 0xA5);
        // The same handle serves every cut, and the previous read left it after the last row, so
        // it is positioned anew each time.
        ASSERT_EQ(companion().PXDLset_row(image, 0), STATUS_OK);
        ASSERT_EQ(companion().PXDLread_rows(image, buffer.data(), 3, cut.rowSize, cut.skip, 0), STATUS_OK);
        for (uint32_t r = 0; r < 3; ++r) {
            // The rows lie `rowSize` bytes apart in the buffer, not a DIB row's length, and
            // bottom-up as always.
            const uint8_t* row = buffer.data() + (2 - r) * cut.rowSize;
            for (uint32_t i = 0; i < cut.rowSize; ++i) {
                const uint32_t at = cut.skip + i;
                const uint8_t want = at < 8 ? picture.pixels[r * 8 + at] : 0xA5;
                EXPECT_EQ(row[i], want) << "row size " << cut.rowSize << " skip " << cut.skip;
            }
        }
    }
    companion().PXDLclose_image(image);
}

TEST_F(RealCompanionTest, ResolutionComesFromTheTagsWhereTheyGiveIt) {
    struct Case {
        float x, y;
        uint16_t unit;
        LONG xPels, yPels;
    };
    // Pixels per metre, rounded to the nearest: 150 per inch is 150 / 0.0254 = 5905.5, so 5906,
    // and 28.3705 per centimetre is 2837.05, so 2837. Without a unit the tags give just a ratio
    // and the header holds 0, as it does when there are no resolution tags.
    for (const Case c : {Case{300, 150, RESUNIT_INCH, 11811, 5906}, Case{28.3705f, 10, RESUNIT_CENTIMETER, 2837, 1000},
                         Case{72, 72, RESUNIT_NONE, 0, 0}, Case{0, 0, RESUNIT_INCH, 0, 0}}) {
        tiffs::Picture picture;
        picture.xResolution = c.x, picture.yResolution = c.y, picture.resolutionUnit = c.unit;
        picture.pixels = tiffs::patternPixels(picture);
        const Decoded d = decode(tiffs::write(picture));
        EXPECT_EQ(d.header.biXPelsPerMeter, c.xPels) << c.x;
        EXPECT_EQ(d.header.biYPelsPerMeter, c.yPels) << c.y;
    }
}

using tiffs::patchTag;

TEST_F(RealCompanionTest, BadTiffsAreRefusedWithAStatusAndATextThatSaysWhy) {
    tiffs::Picture picture;
    picture.width = 64, picture.height = 64, picture.compression = COMPRESSION_LZW, picture.rowsPerStrip = 8;
    picture.pixels = tiffs::patternPixels(picture);
    const std::vector<uint8_t> good = tiffs::write(picture);

    std::vector<uint8_t> corrupt = good;  // LZW codes no table holds, in the first strips
    // The first 8 bytes, the TIFF header with the directory's offset, stay as they are, and the
    // directory has to lie beyond byte 2000. The file then opens normally and the damage is met
    // when rows are decoded.
    std::fill(corrupt.begin() + 8, corrupt.begin() + 2000, 0xFF);
    std::vector<uint8_t> unknownCodec = good;
    patchTag(&unknownCodec, TIFFTAG_COMPRESSION, 34712);  // JPEG 2000: in no build
    std::vector<uint8_t> hugeStrip = good;
    // Just the tags change, so the file stays small while it claims a single strip of 20000 x
    // 60000 = 1.2 billion bytes. The refusal is expected at init, from the tags, before any row is
    // asked for.
    patchTag(&hugeStrip, TIFFTAG_IMAGEWIDTH, 20000);
    patchTag(&hugeStrip, TIFFTAG_IMAGELENGTH, 60000);
    patchTag(&hugeStrip, TIFFTAG_ROWSPERSTRIP, 60000);
    tiffs::Picture wide;  // 22,000 RGB pixels: 66,000 bytes a row, more than a 16-bit row size
    wide.width = 22000, wide.height = 1, wide.samplesPerPixel = 3, wide.photometric = PHOTOMETRIC_RGB;
    wide.pixels = tiffs::patternPixels(wide);
    const std::vector<uint8_t> tooWide = tiffs::write(wide);
    // CMYK that libtiff's RGBA interface cannot convert: refused when the image opens.
    tiffs::Picture cmyk;
    cmyk.width = 6, cmyk.height = 3, cmyk.samplesPerPixel = 4, cmyk.photometric = PHOTOMETRIC_SEPARATED;
    cmyk.bitsPerSample = 4;
    cmyk.pixels = tiffs::patternPixels(cmyk);
    const std::vector<uint8_t> cmyk4 = tiffs::write(cmyk);
    cmyk.bitsPerSample = 16, cmyk.planar = PLANARCONFIG_SEPARATE;
    // Made again after the depth and the planar layout changed, since 16-bit planes need a
    // different number of bytes than the 4-bit picture before.
    cmyk.pixels = tiffs::patternPixels(cmyk);
    const std::vector<uint8_t> cmyk16Planes = tiffs::write(cmyk);
    // A proper little-endian signature whose directory offset, 0x7FFFFFFF, is far beyond these 11
    // bytes, so the failure comes from the directory and not from the signature.
    const std::vector<uint8_t> notTiff = {'I', 'I', 42, 0, 0xFF, 0xFF, 0xFF, 0x7F, 1, 2, 3};
    const std::string garbage = "this is not a TIFF at all, just text";

    struct Case {
        const char* label;
        std::vector<uint8_t> bytes;
        int32_t initStatus;  // STATUS_OK: the failure comes with the rows
        const char* words;   // the start of the text
    };
    // The empty section is no empty stream: open() still puts filler around it, so the companion
    // finds filler bytes where the TIFF header should be. The last case is the one that passes
    // init.
    const Case cases[] = {
        {"not a TIFF", std::vector<uint8_t>(garbage.begin(), garbage.end()), STATUS_BAD_FILE, TEXT_TIF_ERR_FORMAT},
        {"directory past the end", notTiff, STATUS_BAD_FILE, TEXT_TIF_ERR_FORMAT},
        {"empty section", {}, STATUS_BAD_FILE, TEXT_TIF_ERR_FORMAT},
        {"compression of no build", unknownCodec, STATUS_NOT_SUPPORTED, TEXT_TIF_ERR_CODEC},
        {"a strip that claims 1.2 GB", hugeStrip, STATUS_NOT_SUPPORTED, TEXT_TIF_ERR_TOO_LARGE},
        {"rows wider than a host's row size", tooWide, STATUS_NOT_SUPPORTED, TEXT_TIF_ERR_TOO_LARGE},
        {"CMYK 4-bit", cmyk4, STATUS_NOT_SUPPORTED, TEXT_TIF_ERR_LAYOUT},
        {"CMYK 16-bit in separate planes", cmyk16Planes, STATUS_NOT_SUPPORTED, TEXT_TIF_ERR_LAYOUT},
        {"strips of corrupt LZW codes", corrupt, STATUS_OK, TEXT_TIF_ERR_READ},
    };
    for (const Case& c : cases) {
        const Decoded d = decode(c.bytes);
        EXPECT_EQ(d.initStatus, c.initStatus) << c.label << ": " << d.text;
        if (c.initStatus == STATUS_OK) EXPECT_NE(d.rowsStatus, STATUS_OK) << c.label;
        // rfind with position 0 tests whether the text begins with the words, and d.text also
        // holds the failure of a read, so the one check serves both kinds of case.
        EXPECT_EQ(d.text.rfind(c.words, 0), 0u) << c.label << ": " << d.text;
        // For a format or a read failure the companion's sentence is followed by libtiff's reason
        // in brackets; the other refusals are not held to that.
        if (std::strcmp(c.words, TEXT_TIF_ERR_FORMAT) == 0 || c.initStatus == STATUS_OK) {
            EXPECT_NE(d.text.find('('), std::string::npos) << c.label << ": libtiff's words follow: " << d.text;
        }
    }
}

// A strip or tile whose bytes run past the end of the stream: the text names the strip or tile
// and the first row it holds, around libtiff's reason, never the scanline counter libtiff has
// not started (4294967295) when a whole strip is read.
TEST_F(RealCompanionTest, ATruncatedStripOrTileIsNamedWithItsFirstRow) {
    struct Case {
        const char* label;
        uint32_t rowsPerStrip, tile;  // tile: tile width and length, 0 for strips
        uint16_t orientation;         // bottom-up goes through libtiff's RGBA interface
        uint32_t cut;                 // the strip or tile whose offset is moved to the end
        const char* named;            // what the text says in front of libtiff's reason
        const char* reason;           // part of libtiff's reason
    };
    // The image is 32 x 24 in 8-bit gray. Strips of 8 rows and tiles of 16 x 16 both hold 256
    // bytes, the count the reasons mention. Strip 2 starts at row 2 x 8 = 16. There are two tiles
    // across, so tile 3 is the second of the second row and starts at row 16, column 16.
    const Case cases[] = {
        {"strips", 8, 0, ORIENTATION_TOPLEFT, 2, " (strip 2, first row 16: ",
         "Read error; got 36 bytes, expected 256)"},
        {"tiles", 0, 16, ORIENTATION_TOPLEFT, 3, " (tile 3, first row 16, first column 16: ",
         "Read error; got 36 bytes, expected 256)"},
        {"strips, RGBA interface", 8, 0, ORIENTATION_BOTLEFT, 2, " (strip 2, first row 16: ",
         "Read error; got 36 bytes, expected 256)"},
        // libtiff's RGBA reading of tiles reports the tile byte count it checks first.
        {"tiles, RGBA interface", 0, 16, ORIENTATION_BOTLEFT, 3, " (the tiles from row 16: ",
         "byte count"},
    };
    for (const Case& c : cases) {
        tiffs::Picture picture;
        picture.width = 32, picture.height = 24, picture.orientation = c.orientation;
        picture.rowsPerStrip = c.rowsPerStrip, picture.tileWidth = c.tile, picture.tileLength = c.tile;
        picture.pixels = tiffs::patternPixels(picture);
        std::vector<uint8_t> tiff = tiffs::write(picture);
        // Guards the subtraction below: with an empty result, size() - 20 would wrap around to a
        // huge offset.
        ASSERT_FALSE(tiff.empty()) << c.label;
        // 20 bytes of the file and the 16 that follow the section, then the stream's end.
        tiffs::patchTagElement(&tiff, c.tile ? TIFFTAG_TILEOFFSETS : TIFFTAG_STRIPOFFSETS, c.cut,
                               static_cast<uint32_t>(tiff.size() - 20));
        const Decoded d = decode(tiff);
        // Just one offset was changed, so the directory reads normally and init has no reason to
        // refuse; the missing bytes are noticed when that strip or tile is read.
        ASSERT_EQ(d.initStatus, STATUS_OK) << c.label << ": " << d.text;
        EXPECT_EQ(d.rowsStatus, STATUS_BAD_FILE) << c.label;
        EXPECT_EQ(d.text.rfind(std::string(TEXT_TIF_ERR_READ) + c.named, 0), 0u)
            << c.label << ": " << d.text;
        EXPECT_EQ(d.text.find("4294967295"), std::string::npos) << c.label << ": " << d.text;
        EXPECT_NE(d.text.find(c.reason), std::string::npos)
            << c.label << ": libtiff's reason follows: " << d.text;
        // The closing bracket shows that libtiff's reason was carried through to its end.
        EXPECT_EQ(d.text.back(), ')') << c.label << ": " << d.text;
    }
}

// Strips labelled JPEG that hold no JPEG stream: both builds have the codec, and libtiff's
// JPEG decoder's words (through libjpeg's error handler) come with the companion's, after the
// strip they were read from.
TEST_F(RealCompanionTest, BytesThatAreNoJpegStreamFailWithTheDecodersWords) {
    tiffs::Picture picture;
    picture.width = 16, picture.height = 8, picture.samplesPerPixel = 3, picture.photometric = PHOTOMETRIC_RGB;
    picture.pixels = tiffs::patternPixels(picture);
    std::vector<uint8_t> jpeg = tiffs::write(picture);
    // The strip keeps its raw RGB bytes and merely gets a new label. The first byte of the pattern
    // is 11, whereas a JPEG stream starts with 0xFF 0xD8, so the decoder gives up at once.
    patchTag(&jpeg, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
    const Decoded d = decode(jpeg);
    EXPECT_EQ(d.initStatus, STATUS_OK) << d.text;
    EXPECT_EQ(d.rowsStatus, STATUS_BAD_FILE);
    EXPECT_EQ(d.text.rfind(TEXT_TIF_ERR_READ " (strip 0, first row 0: JPEGLib: Not a JPEG file", 0), 0u) << d.text;
}

TEST_F(RealCompanionTest, RowsPastTheEndAndBadHandlesAreRefused) {
    tiffs::Picture picture;
    picture.pixels = tiffs::patternPixels(picture);
    int32_t status = 0;
    HGLOBAL image = open(tiffs::write(picture), &status);
    ASSERT_EQ(status, STATUS_OK);
    std::vector<uint8_t> buffer(8 * 8, 0x5A);
    // The default picture has 4 rows, 0 to 3, so 4 is the first position past the end.
    EXPECT_EQ(companion().PXDLset_row(image, 4), STATUS_BAD_FILE);
    EXPECT_EQ(companionText(), TEXT_TIF_ERR_ROWS);
    ASSERT_EQ(companion().PXDLset_row(image, 2), STATUS_OK);
    // Rows 2 and 3 exist, but the run of three would need row 4 as well. The whole run is refused
    // without delivering the two good rows, as the untouched buffer shows.
    EXPECT_EQ(companion().PXDLread_rows(image, buffer.data(), 3, 8, 0, 0), STATUS_BAD_FILE);
    EXPECT_EQ(companionText(), TEXT_TIF_ERR_ROWS);
    EXPECT_EQ(buffer, std::vector<uint8_t>(64, 0x5A)) << "nothing written for a refused run";
    // No rows asked for is a success, not an error, and it comes before the null buffer, which is
    // refused once a row is wanted.
    EXPECT_EQ(companion().PXDLread_rows(image, buffer.data(), 0, 8, 0, 0), STATUS_OK);
    EXPECT_EQ(companion().PXDLread_rows(image, nullptr, 1, 8, 0, 0), STATUS_BAD_POINTER);

    RECT box = {0, 0, 10, 10};
    EXPECT_EQ(companion().PXDLprint(image, nullptr, &box, &box), STATUS_NOT_SUPPORTED);
    EXPECT_EQ(companionText(), TEXT_TIF_ERR_PRINT);
    EXPECT_EQ(companion().PXDLrender(image, nullptr, &box, 0), STATUS_NOT_SUPPORTED);
    EXPECT_EQ(companion().PXDLimg_name(image, 0), STATUS_OK);
    EXPECT_EQ(companion().PXDLclose_image(image), STATUS_OK);

    DibInfo info = {};
    // The first handle was good until the close just above, so the companion must recognise a
    // handle it has given up and not merely a null one. Closing it a second time is among the
    // calls that have to be refused.
    for (HGLOBAL bad : {image, static_cast<HGLOBAL>(nullptr)}) {
        EXPECT_EQ(companion().PXDLopen(bad, 0), STATUS_INVALID_HANDLE);
        EXPECT_EQ(companion().PXDLbuildDIBhead(bad, &info), STATUS_INVALID_HANDLE);
        EXPECT_EQ(companion().PXDLread_rows(bad, buffer.data(), 1, 8, 0, 0), STATUS_INVALID_HANDLE);
        EXPECT_EQ(companion().PXDLset_row(bad, 0), STATUS_INVALID_HANDLE);
        EXPECT_EQ(companion().PXDLclose_keep(bad), STATUS_INVALID_HANDLE);
        EXPECT_EQ(companion().PXDLclose_image(bad), STATUS_INVALID_HANDLE);
        EXPECT_EQ(companion().PXDLprint(bad, nullptr, &box, &box), STATUS_INVALID_HANDLE);
        EXPECT_EQ(companionText(), TEXT_TIF_ERR_HANDLE);
    }
    // The refused PXDLbuildDIBhead calls must leave the caller's structure alone: there is no
    // header block to release after a failure.
    EXPECT_EQ(info.bitmapInfo, nullptr);
    EXPECT_EQ(memstream::openHandles(), 0u);
}

TEST_F(RealCompanionTest, TheEntriesThatDoNoImageWorkAnswerAsATiffFiltersWould) {
    EXPECT_STREQ(companion().PXDLget_ver(), TIF_VERSION_STRING);
    EXPECT_EQ(companion().PXDLescape(1, 2, 3, 4), STATUS_NOT_SUPPORTED);
    EXPECT_EQ(companion().PXDLset_ext(1, 2), STATUS_OK);
    // Little-endian, big-endian and BigTIFF signatures are all accepted. `wrong` mixes the two
    // byte-order letters and is turned down, as is a null pointer.
    const uint8_t intel[] = {'I', 'I', 42, 0}, motorola[] = {'M', 'M', 0, 42}, big[] = {'I', 'I', 43, 0};
    const uint8_t eps[] = {0xC5, 0xD0, 0xD3, 0xC6}, text[] = {'%', '!', 'P', 'S'}, wrong[] = {'I', 'M', 42, 0};
    EXPECT_EQ(companion().PXDLverify_img(intel, 0, 0), 1);
    EXPECT_EQ(companion().PXDLverify_img(motorola, 0, 0), 1);
    EXPECT_EQ(companion().PXDLverify_img(big, 0, 0), 1);
    EXPECT_EQ(companion().PXDLverify_img(eps, 0, 0), 0);
    EXPECT_EQ(companion().PXDLverify_img(text, 0, 0), 0);
    EXPECT_EQ(companion().PXDLverify_img(wrong, 0, 0), 0);
    EXPECT_EQ(companion().PXDLverify_img(nullptr, 0, 0), 0);
    char names[16] = {};
    uint32_t size = sizeof names;
    EXPECT_EQ(companion().PXDLOptionNames(0, names, &size), STATUS_OK);
    EXPECT_STREQ(names, "EXTENSION");
    char value[4] = {};
    uint32_t type = 0;
    // Two bytes are too few for "TIF" with its terminator. The refused call writes the size
    // needed, 4, back into `size`, and the next call succeeds with that value.
    size = 2;
    EXPECT_EQ(companion().PXDLOptionValue(0, "EXTENSION", value, &type, &size), STATUS_NO_ROOM);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(companion().PXDLOptionValue(0, "EXTENSION", value, &type, &size), STATUS_OK);
    EXPECT_STREQ(value, "TIF");
    EXPECT_EQ(type, 256u);
    // Option names are matched with their case, so the lower-case spelling is unknown.
    EXPECT_EQ(companion().PXDLOptionValue(0, "extension", value, &type, &size), STATUS_UNKNOWN_OPTION);
}

// The EPS filter in preview mode with the real companion: the header it passes on, the rows,
// and a broken preview's text through the filter's own error text.
TEST_F(RealCompanionTest, TheEpsFilterHandsItsTiffPreviewToTheRealCompanion) {
    tiffs::Picture picture;
    picture.width = 30, picture.height = 20, picture.bitsPerSample = 8, picture.photometric = PHOTOMETRIC_PALETTE;
    picture.colormap = rampColormap(256);
    picture.compression = COMPRESSION_PACKBITS, picture.rowsPerStrip = 7;
    picture.pixels = tiffs::patternPixels(picture);
    const std::vector<uint8_t> tiff = tiffs::write(picture);
    // The bounding box is 30 x 20 points for a picture of 30 x 20 pixels, one pixel a point. That
    // is the 72 dpi expected below: 72 / 0.0254 = 2834.6, rounded to 2835 pixels per metre. The
    // picture has no resolution tags of its own.
    const Opened o = openDocument(tiffs::epsWithPreview(tiff, "0 0 30 20"), 12);
    ASSERT_EQ(o.status, STATUS_OK) << errorText();
    ASSERT_EQ(filter().PXDLopen(o.handle, 0), STATUS_OK) << errorText();
    DibInfo info = {};
    ASSERT_EQ(filter().PXDLbuildDIBhead(o.handle, &info), STATUS_OK) << errorText();
    EXPECT_EQ(info.width, 30);
    EXPECT_EQ(info.height, 20);
    EXPECT_EQ(info.flags, PXDL_DIB_FROM_TIFF | 6u) << "the companion's bit, and the filter's 0x2 and 0x4";
    EXPECT_EQ(info.bitmapInfo->biBitCount, 8);
    EXPECT_EQ(info.bitmapInfo->biXPelsPerMeter, 2835) << "from the bounding box: 72 dpi";
    releaseHeaderBlock(info.bitmapInfo);
    const uint32_t rowBytes = dibRowBytes(8, 30);
    std::vector<uint8_t> rows(20 * rowBytes);
    ASSERT_EQ(filter().PXDLset_row(o.handle, 0), STATUS_OK);
    ASSERT_EQ(filter().PXDLread_rows(o.handle, rows.data(), 20, rowBytes, 0, 0), STATUS_OK);
    const auto expected = expectedRows(picture, 8);
    for (uint32_t y = 0; y < 20; ++y) {
        // The filter hands the rows on bottom-up as well: image row 0 is the last of the 20 in the
        // buffer.
        EXPECT_EQ(std::vector<uint8_t>(rows.begin() + (19 - y) * rowBytes, rows.begin() + (20 - y) * rowBytes),
                  expected[y]) << y;
    }
    EXPECT_EQ(filter().PXDLset_row(o.handle, 20), STATUS_BAD_FILE);
    EXPECT_EQ(errorText(), TEXT_TIF_ERR_ROWS) << "the companion's text, through the filter";
    filter().PXDLclose_image(o.handle);
    EXPECT_EQ(memstream::openHandles(), 0u);

    // Six bytes end inside the 8-byte TIFF header, so the signature is there but the directory's
    // offset is incomplete.
    const std::vector<uint8_t> broken(tiff.begin(), tiff.begin() + 6);
    const Opened b = openDocument(tiffs::epsWithPreview(broken, "0 0 30 20"));
    EXPECT_EQ(b.status, STATUS_BAD_FILE);
    EXPECT_EQ(errorText(), TEXT_ERR_READ) << "the hand-over failed: the filter's own words";
    // The handle of the failed document is still there to be opened. Opening it brings out the
    // companion's own reason, where the first failure had given the filter's general read error,
    // so the two texts have to be fetched in this order.
    EXPECT_EQ(filter().PXDLopen(b.handle, 0), STATUS_BAD_FILE);
    EXPECT_EQ(errorText().rfind(TEXT_TIF_ERR_FORMAT, 0), 0u) << errorText();
    filter().PXDLclose_image(b.handle);
    EXPECT_EQ(memstream::openHandles(), 0u);
}

}  // namespace
