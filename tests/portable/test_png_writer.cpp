// The PNG writer of extract: bitmap rows of every depth a DIB has, written row by row and read
// back through libpng's own reader, pixel for pixel; the colour type, the resolution, and what
// it refuses; the same bytes from one thread as from several; writes that fail part of the way.
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/images/bmp_writer.h"
#include "host/images/png_writer.h"
#include "platform/winapi.h"
#include "tests/portable/epsfilter_runner.h"

namespace {

// Feeds bitmap rows to the PNG writer and judges the result by means other than the writer:
// libpng's reader, zlib's uncompress and the fixed layout of PNG chunks. headerBlock and dibRow
// build the input, and dibRow also returns the colours a row stands for, which become the expected
// pixels. A good image goes through pngStart, one pngWriteRow for each row from the top down, then
// pngFinish, and the caller closes the FILE itself. encode runs that sequence in memory for the
// tests that look at whole streams. The failure tests break it off at the start, among the rows or
// at the end.
struct Rgb {
    uint8_t r, g, b;
    bool operator==(const Rgb& o) const { return r == o.r && g == o.g && b == o.b; }
};

// A header block: the 40-byte header and `palette` as RGBQUADs.
std::vector<uint8_t> headerBlock(int32_t width, int32_t height, int bits, const std::vector<Rgb>& palette,
                                 int32_t pelsPerMeter) {
    // Fields not set here stay zero. By the DIB rules a zero biCompression means plain BI_RGB, so
    // 16 bits are 5-5-5, and a zero biClrUsed means a full palette, so `palette` needs 2, 16 or
    // 256 entries for 1, 4 or 8 bits.
    BITMAPINFOHEADER h = {};
    h.biSize = 40;
    h.biWidth = width;
    h.biHeight = height;
    h.biPlanes = 1;
    h.biBitCount = static_cast<uint16_t>(bits);
    h.biXPelsPerMeter = pelsPerMeter;
    h.biYPelsPerMeter = pelsPerMeter;
    std::vector<uint8_t> block(sizeof h);
    std::memcpy(block.data(), &h, sizeof h);
    // An RGBQUAD holds blue, green, red and a reserved zero, the reverse of the order in Rgb.
    for (const Rgb& c : palette) block.insert(block.end(), {c.b, c.g, c.r, 0});
    return block;
}

// Evenly spaced grays from 0 to exactly 255: 2 entries give 0 and 255, 16 entries go in steps of
// 17. It needs at least two entries, since it divides by entries - 1.
std::vector<Rgb> grayRamp(int entries) {
    std::vector<Rgb> out;
    for (int i = 0; i < entries; ++i) {
        const uint8_t v = static_cast<uint8_t>(i * 255 / (entries - 1));
        out.push_back({v, v, v});
    }
    return out;
}

// A pixel's value at (x, y) for a test image: any spread of values will do.
uint32_t valueAt(int x, int y) { return static_cast<uint32_t>(x * 37 + y * 101 + x * y * 7) * 2654435761u >> 8; }

// One DIB row of `bits` per pixel and the colours it stands for.
std::vector<uint8_t> dibRow(int bits, int width, int y, const std::vector<Rgb>& palette,
                            std::vector<Rgb>* colours) {
    // Bytes past the last pixel keep the filler: at 24 bits a row 5 pixels wide has 15 bytes of
    // pixels, and what pads it to a multiple of four stays 0xEE.
    std::vector<uint8_t> row(dibRowBytes(bits, width), 0xEE);  // filler that must not show
    for (int x = 0; x < width; ++x) {
        const uint32_t v = valueAt(x, y);
        if (bits <= 8) {
            // The palette must not be empty here, and may have at most 2^bits entries, or the
            // index would spill into the neighbouring pixels.
            const uint32_t index = v % palette.size();
            // The leftmost pixel sits in the highest bits. At 4 bits, x = 0 gives shift 4 and x =
            // 1 gives shift 0; at 1 bit, x = 10 is in byte 1 with shift 5.
            const int shift = 8 - bits - (x * bits) % 8;
            uint8_t& byte = row[x * bits / 8];
            // The first pixel of a byte clears the filler, because the pixels are ORed in. At 1
            // bit and width 13 the last three bits of byte 1 thus stay zero, while the bytes after
            // it keep 0xEE.
            if (x * bits % 8 == 0) byte = 0;
            byte = static_cast<uint8_t>(byte | index << shift);
            colours->push_back(palette[index]);
        } else if (bits == 16) {
            // The channels are drawn from `v` in one order and packed in another: red goes to bits
            // 10 to 14, blue to bits 0 to 4, and the word is stored low byte first.
            const uint32_t r = v & 31, g = v >> 5 & 31, b = v >> 10 & 31;
            const uint32_t word = r << 10 | g << 5 | b;
            row[2 * x] = static_cast<uint8_t>(word);
            row[2 * x + 1] = static_cast<uint8_t>(word >> 8);
            // 5-bit channels widened by repeating their top bits: 0 is 0, 31 is 255.
            auto wide = [](uint32_t c) { return static_cast<uint8_t>(c * 8 + c / 4); };
            colours->push_back({wide(r), wide(g), wide(b)});
        } else {
            const int step = bits / 8;
            // valueAt shifts its product right by 8, so the 24 bits left fill exactly three
            // channels.
            const Rgb c = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16)};
            row[step * x] = c.b;
            row[step * x + 1] = c.g;
            row[step * x + 2] = c.r;
            if (step == 4) row[step * x + 3] = 0x99;  // the unused byte
            colours->push_back(c);
        }
    }
    return row;
}

// The PNG file read back through libpng as 8-bit RGB.
bool readPng(const std::string& path, int* width, int* height, std::vector<Rgb>* pixels) {
    // libpng's simplified reader wants the structure zeroed and its version set before the first
    // call.
    png_image image = {};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    // The format has to be set after the begin call, which fills in the file's own, and before
    // PNG_IMAGE_SIZE, which computes from it. Asking for RGB makes libpng expand gray and palette
    // images too, so one comparison serves every depth.
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> bytes(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, bytes.data(), 0, nullptr)) return false;
    *width = static_cast<int>(image.width);
    *height = static_cast<int>(image.height);
    pixels->clear();
    for (size_t i = 0; i + 2 < bytes.size(); i += 3) pixels->push_back({bytes[i], bytes[i + 1], bytes[i + 2]});
    return true;
}

// The 32-bit number at `at` of a PNG file (big-endian).
uint32_t be32(const std::string& bytes, size_t at) {
    // The cast to uint8_t matters: where char is signed, a byte of 0x80 or more would otherwise be
    // sign-extended and overwrite the higher bytes.
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = v << 8 | static_cast<uint8_t>(bytes[at + i]);
    return v;
}

// Writes each case to a file, reads it back and compares size, pixels, colour type and resolution.
TEST(PngWriter, EveryDepthReadsBackPixelForPixel) {
    ASSERT_TRUE(pngSupported());
    std::vector<Rgb> colours = {{255, 0, 0}, {0, 0, 255}, {10, 200, 30}, {1, 2, 3}};
    std::vector<Rgb> filterGray4;  // the filter's 4-bit palette: 0 to 240 in steps of 16
    for (int i = 0; i < 16; ++i) filterGray4.push_back({uint8_t(i * 16), uint8_t(i * 16), uint8_t(i * 16)});
    std::vector<Rgb> colour256;
    for (int i = 0; i < 256; ++i) colour256.push_back({uint8_t(i), uint8_t(255 - i), uint8_t(i * 3)});
    struct Case {
        const char* label;
        int bits;
        int width, height;
        std::vector<Rgb> palette;
        int colourType;  // what the file's header must say
    };
    // The odd widths make rows end inside a byte or before their padding. Two palettes are near
    // misses for a gray ramp: one has green running 0, 255 while red and blue do not, the other is
    // gray but ends at 240, not 255. Writing either as a gray image would change its colours, so
    // both must stay palettes.
    const Case cases[] = {
        {"1 bit, black and white", 1, 13, 5, grayRamp(2), PNG_COLOR_TYPE_GRAY},
        {"1 bit, two colours", 1, 9, 3, {colours[0], colours[1]}, PNG_COLOR_TYPE_PALETTE},
        {"1 bit, only green a ramp", 1, 9, 3, {{10, 0, 20}, {200, 255, 100}}, PNG_COLOR_TYPE_PALETTE},
        {"4 bits, a gray ramp", 4, 5, 4, grayRamp(16), PNG_COLOR_TYPE_GRAY},
        {"4 bits, the filter's gray palette", 4, 7, 3, filterGray4, PNG_COLOR_TYPE_PALETTE},
        {"8 bits, a gray ramp", 8, 7, 6, grayRamp(256), PNG_COLOR_TYPE_GRAY},
        {"8 bits, colours", 8, 3, 3, colour256, PNG_COLOR_TYPE_PALETTE},
        {"16 bits, 5-5-5", 16, 3, 4, {}, PNG_COLOR_TYPE_RGB},
        {"24 bits, rows padded", 24, 5, 3, {}, PNG_COLOR_TYPE_RGB},
        {"32 bits, fourth byte unused", 32, 4, 3, {}, PNG_COLOR_TYPE_RGB},
    };
    const std::string path = cli::scratch() + "/writer.png";
    for (const Case& c : cases) {
        // 11811 pixels per metre is 300 per inch: 11811 x 0.0254 is just under 300.
        const std::vector<uint8_t> block = headerBlock(c.width, c.height, c.bits, c.palette, 11811);
        FILE* file = std::fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::string error;
        PngOutput* png = pngStart(file, block.data(), block.size(), c.width, c.height, &error);
        ASSERT_NE(png, nullptr) << c.label << ": " << error;
        std::vector<Rgb> expected;
        for (int y = 0; y < c.height; ++y) {
            const std::vector<uint8_t> row = dibRow(c.bits, c.width, y, c.palette, &expected);
            ASSERT_TRUE(pngWriteRow(png, row.data())) << c.label;
        }
        ASSERT_TRUE(pngFinish(png, &error)) << c.label << ": " << error;
        // Closing flushes what stdio still holds, so it must come before the file is read by name.
        ASSERT_EQ(std::fclose(file), 0);

        int width = 0, height = 0;
        std::vector<Rgb> pixels;
        ASSERT_TRUE(readPng(path, &width, &height, &pixels)) << c.label;
        EXPECT_EQ(width, c.width) << c.label;
        EXPECT_EQ(height, c.height) << c.label;
        ASSERT_EQ(pixels.size(), expected.size()) << c.label;
        for (size_t i = 0; i < pixels.size(); ++i) {
            // ASSERT stops at the first wrong pixel, so a broken depth gives one message rather
            // than one for each pixel. The rows lie end to end, so i % width is x and i / width is
            // y.
            ASSERT_TRUE(pixels[i] == expected[i])
                << c.label << ": pixel " << i % c.width << "," << i / c.width << " is "
                << int(pixels[i].r) << " " << int(pixels[i].g) << " " << int(pixels[i].b) << ", not "
                << int(expected[i].r) << " " << int(expected[i].g) << " " << int(expected[i].b);
        }
        const std::string bytes = cli::readFile(path);
        // The colour type is at offset 25: 8 bytes of signature, 4 of chunk length, 4 of chunk
        // name, 4 each of width and height, and 1 of bit depth.
        EXPECT_EQ(static_cast<uint8_t>(bytes[25]), c.colourType) << c.label << ": colour type";
        const size_t phys = bytes.find("pHYs");
        ASSERT_NE(phys, std::string::npos) << c.label;
        // `phys` points at the chunk's name, so its data starts 4 bytes on: horizontal resolution,
        // vertical resolution, then the unit, where 1 means metre.
        EXPECT_EQ(be32(bytes, phys + 4), 11811u) << c.label;
        EXPECT_EQ(be32(bytes, phys + 8), 11811u) << c.label;
        EXPECT_EQ(bytes[phys + 12], 1) << c.label << ": per metre";
    }
}

// Covers both ways pngStart's caller learns of trouble: a null result with a text for input it
// refuses, and a failed status with a text when the output takes no bytes.
TEST(PngWriter, RefusesWhatAPngCannotHoldAndReportsFailedWrites) {
    const std::vector<uint8_t> two = headerBlock(4, 4, 2, {}, 0);
    const std::vector<uint8_t> zero = headerBlock(4, 4, 0, {}, 0);
    const std::vector<uint8_t> noPalette = headerBlock(4, 4, 8, {}, 0);
    const std::vector<uint8_t> fine = headerBlock(4, 4, 24, {}, 0);
    struct Case {
        const char* label;
        const std::vector<uint8_t>* block;
        size_t blockBytes;
        int32_t width, height;
        const char* says;
    };
    // Width and height are passed apart from the block, so the last two cases pair a good header
    // with bad arguments. The short header offers 20 of its 40 bytes, and `says` is a word the
    // error text must contain.
    const Case cases[] = {
        {"2 bits", &two, two.size(), 4, 4, "2 bits per pixel"},
        {"no depth", &zero, zero.size(), 4, 4, "0 bits per pixel"},
        {"8 bits without a palette", &noPalette, noPalette.size(), 4, 4, "palette"},
        {"a short header", &fine, 20, 4, 4, "header"},
        {"no width", &fine, fine.size(), 0, 4, "size"},
        {"a negative height", &fine, fine.size(), 4, -4, "size"},
    };
    FILE* file = std::fopen((cli::scratch() + "/refused.png").c_str(), "wb");
    ASSERT_NE(file, nullptr);
    for (const Case& c : cases) {
        std::string error;
        // A refusal returns null, which leaves nothing to finish or abandon. The FILE remains the
        // caller's, so one serves all the cases and is closed after the loop.
        EXPECT_EQ(pngStart(file, c.block->data(), c.blockBytes, c.width, c.height, &error), nullptr) << c.label;
        EXPECT_NE(error.find(c.says), std::string::npos) << c.label << ": " << error;
    }
    std::fclose(file);

    // A file that takes no bytes: the failure comes back as a status and a text.
    FILE* full = std::fopen("/dev/full", "wb");
    if (full == nullptr) GTEST_SKIP() << "no /dev/full";
    // Without a buffer each write reaches the device and fails there. A 4 x 4 image is small
    // enough to sit in stdio's buffer, where the failure could stay unseen until a flush.
    std::setvbuf(full, nullptr, _IONBF, 0);
    std::string error;
    PngOutput* png = pngStart(full, fine.data(), fine.size(), 4, 4, &error);
    bool ok = png != nullptr;
    const std::vector<uint8_t> row(12, 0x80);
    for (int y = 0; ok && y < 4; ++y) ok = pngWriteRow(png, row.data());
    // pngFinish stands left of && so that it runs even after a failed row, because the text is
    // wanted as well as the status. The test does not fix which of the three calls fails first.
    if (png != nullptr) ok = pngFinish(png, &error) && ok;
    std::fclose(full);
    EXPECT_FALSE(ok);
    EXPECT_NE(error.find("cannot write"), std::string::npos) << error;
}

// An image of `bits` per pixel written through the PNG writer into memory with `options`;
// `expected` receives its colours. Empty with a test failure when the writer refuses.
std::string encode(int bits, int width, int height, const std::vector<Rgb>& palette,
                   const PngOptions& options, std::vector<Rgb>* expected) {
    char* buffer = nullptr;
    size_t size = 0;
    // The memory stream sets `buffer` and `size` reliably only on a flush or close. That is why
    // the string is made after fclose, and the buffer is freed here by hand.
    FILE* file = open_memstream(&buffer, &size);
    const std::vector<uint8_t> block = headerBlock(width, height, bits, palette, 0);
    std::string error;
    PngOutput* png = pngStart(file, block.data(), block.size(), width, height, &error, options);
    // EXPECT and a flag instead of ASSERT, since gtest's fatal checks return without a value and
    // cannot stand in a function that returns a string.
    EXPECT_NE(png, nullptr) << error;
    bool ok = png != nullptr;
    expected->clear();
    for (int y = 0; ok && y < height; ++y) {
        // Rows in bands: some repeat the one above, some are smooth, some noise, so that
        // every filter and the history between jobs matter.
        const int source = y % 7 == 3 ? y - 1 : y;
        std::vector<Rgb> colours;
        // A repeated row is built from the source row's number: for y = 3 the source is 2, so rows
        // 2 and 3 have the same bytes and the same expected colours.
        const std::vector<uint8_t> row = dibRow(bits, width, source, palette, &colours);
        expected->insert(expected->end(), colours.begin(), colours.end());
        ok = pngWriteRow(png, row.data());
    }
    ok = ok && pngFinish(png, &error);
    EXPECT_TRUE(ok) << error;
    std::fclose(file);
    std::string bytes(buffer, size);
    std::free(buffer);
    return ok ? bytes : std::string();
}

// The PNG in `bytes` decoded by libpng as 8-bit RGB.
std::vector<Rgb> decode(const std::string& bytes) {
    // Failure gives an empty vector, which cannot equal the colours of a real image, so callers
    // need no separate status.
    png_image image = {};
    image.version = PNG_IMAGE_VERSION;
    std::vector<Rgb> pixels;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return pixels;
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> raw(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, raw.data(), 0, nullptr)) return pixels;
    for (size_t i = 0; i + 2 < raw.size(); i += 3) pixels.push_back({raw[i], raw[i + 1], raw[i + 2]});
    return pixels;
}

// The IDAT chunks' bytes joined: the zlib stream.
std::string imageData(const std::string& png) {
    std::string data;
    // The walk starts after the 8-byte signature. A chunk takes 12 bytes besides its data: length,
    // name and checksum. IHDR has 13 bytes of data, so the second chunk starts at 8 + 12 + 13 =
    // 33.
    for (size_t at = 8; at + 12 <= png.size();) {
        const uint32_t length = be32(png, at);
        if (png.compare(at + 4, 4, "IDAT") == 0) data += png.substr(at + 8, length);
        at += 12 + length;
    }
    return data;
}

// The single-threaded result is checked in full, its pixels and its zlib stream; the others then
// only have to match it byte for byte.
TEST(PngWriter, OneThreadAndSeveralWriteTheSameBytes) {
    std::vector<Rgb> colour16;
    for (int i = 0; i < 16; ++i) colour16.push_back({uint8_t(i * 16), uint8_t(200 - i), uint8_t(i * 7)});
    std::vector<Rgb> colour256;
    for (int i = 0; i < 256; ++i) colour256.push_back({uint8_t(i), uint8_t(255 - i), uint8_t(i * 3)});
    struct Case {
        const char* label;
        int bits, width, height;
        std::vector<Rgb> palette;
        int level;
    };
    // Each several deflate jobs long (pngJobBytes of filtered rows each).
    const Case cases[] = {
        {"8-bit gray, run-length deflate", 8, 700, 600, grayRamp(256), -1},
        {"24 bits, run-length deflate", 24, 500, 300, {}, -1},
        {"24 bits, level 9", 24, 500, 300, {}, 9},
        {"32 bits, level 1", 32, 257, 400, {}, 1},
        {"4-bit palette, the default level", 4, 1500, 400, colour16, -1},
        {"8-bit palette, rows so long that a job holds 16 of them", 8, 9000, 50, colour256, -1},
        {"1 bit, stored", 1, 4000, 300, grayRamp(2), 0},
        {"a row longer than a job", 24, 50000, 5, {}, -1},
    };
    for (const Case& c : cases) {
        std::vector<Rgb> expected;
        PngOptions options;
        options.level = c.level;
        // Only `threads` changes between the runs of a case, so a difference in the bytes can come
        // from nothing else.
        options.threads = 1;
        const std::string alone = encode(c.bits, c.width, c.height, c.palette, options, &expected);
        // encode returns an empty string on failure; without this stop, two failed runs would
        // compare as equal.
        ASSERT_FALSE(alone.empty()) << c.label;
        EXPECT_TRUE(decode(alone) == expected) << c.label << ": the pixels differ";
        // The zlib stream is whole: zlib's own inflate checks its Adler-32 at the end.
        const std::string stream = imageData(alone);
        // Room for the widest form, three bytes a pixel and a filter byte for each row. Shallower
        // images fill less: 8-bit gray 700 wide needs 701 bytes a row, not 2101. Too small a
        // buffer would make uncompress fail.
        std::vector<uint8_t> inflated(static_cast<size_t>(c.height) * (3 * c.width + 1));
        uLongf inflatedBytes = static_cast<uLongf>(inflated.size());
        EXPECT_EQ(uncompress(inflated.data(), &inflatedBytes,
                             reinterpret_cast<const Bytef*>(stream.data()), static_cast<uLong>(stream.size())),
                  Z_OK) << c.label;
        for (unsigned threads : {2u, 3u, 8u}) {
            options.threads = threads;
            EXPECT_TRUE(encode(c.bits, c.width, c.height, c.palette, options, &expected) == alone)
                << c.label << ", " << threads << " threads";
        }
    }
}

TEST(PngWriter, PhotographsGetEveryFilterAndPackedPixelsNone) {
    // What the rows' filter bytes are, read back from the zlib stream.
    struct Case {
        const char* label;
        int bits, width, height;
        std::vector<Rgb> palette;
        int level;
        std::vector<int> types;  // the filter types that must occur, and no other
    };
    // Running from 255 down to 0, these grays are not the ramp a gray image implies, so the case
    // tests indexed pixels rather than gray samples.
    std::vector<Rgb> reversed = grayRamp(256);
    std::reverse(reversed.begin(), reversed.end());
    const Case cases[] = {
        {"24 bits", 24, 300, 200, {}, -1, {0, 1, 2, 3, 4}},
        {"8-bit gray at level 0: stored, unfiltered", 8, 300, 200, grayRamp(256), 0, {0}},
        {"1 bit", 1, 300, 200, grayRamp(2), -1, {0}},
        {"8-bit palette", 8, 300, 200, reversed, -1, {0}},
    };
    for (const Case& c : cases) {
        std::vector<Rgb> expected;
        PngOptions options;
        options.level = c.level;
        const std::string png = encode(c.bits, c.width, c.height, c.palette, options, &expected);
        const std::string stream = imageData(png);
        // The size of a row in the PNG, not in the DIB: one filter byte, then three bytes a pixel
        // from 16 bits up, or packed pixels without padding to four bytes. Width 300 gives 901 at
        // 24 bits and 1 + 38 = 39 at 1 bit.
        const size_t rowBytes = 1 + (c.bits >= 16 ? 3 * c.width : (c.width * c.bits + 7) / 8);
        std::vector<uint8_t> rows(rowBytes * c.height);
        uLongf bytes = static_cast<uLongf>(rows.size());
        ASSERT_EQ(uncompress(rows.data(), &bytes, reinterpret_cast<const Bytef*>(stream.data()),
                             static_cast<uLong>(stream.size())), Z_OK) << c.label;
        std::vector<int> seen;
        for (int y = 0; y < c.height; ++y) {
            const int type = rows[y * rowBytes];
            if (std::find(seen.begin(), seen.end(), type) == seen.end()) seen.push_back(type);
        }
        // Filter types turn up in any order, while the expected lists are ascending.
        std::sort(seen.begin(), seen.end());
        EXPECT_EQ(seen, c.types) << c.label;
    }
}

TEST(PngWriter, AWriteThatFailsPartOfTheWayStopsTheImage) {
    // Noise, so that the file is as large as its pixels: 400 x 300 RGB is about 360 KB. The
    // file size limit refuses the writes past `room` bytes (its signal ignored), as a full
    // disk does.
    const int width = 400, height = 300;
    const std::vector<uint8_t> block = headerBlock(width, height, 24, {}, 0);
    const std::string path = cli::scratch() + "/limited.png";
    rlimit before;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    // The default action of SIGXFSZ ends the process; ignored, it lets the write fail with EFBIG
    // instead. Signal handling and the limit belong to the whole process, so both are put back.
    void (*signalBefore)(int) = std::signal(SIGXFSZ, SIG_IGN);
    // 20 bytes end inside the first chunk, since signature and IHDR take 33; the other two let
    // part of the image data through before writes fail.
    for (rlim_t room : {rlim_t(20), rlim_t(70000), rlim_t(300000)}) {
        for (unsigned threads : {1u, 4u}) {
            FILE* file = std::fopen(path.c_str(), "wb");
            ASSERT_NE(file, nullptr);
            std::setvbuf(file, nullptr, _IONBF, 0);
            rlimit limit = before;
            // Only the soft limit is lowered, because a process without privileges could not raise
            // a lowered hard limit again.
            limit.rlim_cur = room;
            ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
            PngOptions options;
            options.threads = threads;
            std::string error, stage = "start";
            PngOutput* png = pngStart(file, block.data(), block.size(), width, height, &error, options);
            bool ok = png != nullptr;
            int rowErrno = 0;
            for (int y = 0; ok && y < height; ++y) {
                std::vector<uint8_t> row(dibRowBytes(24, width));
                for (size_t i = 0; i < row.size(); ++i) row[i] = static_cast<uint8_t>(valueAt(int(i), y));
                // Cleared before each row so that an error left by an earlier call cannot pass for
                // this one.
                errno = 0;
                ok = pngWriteRow(png, row.data());
                stage = "rows";
                // Kept at once, because the calls that follow may change errno.
                if (!ok) rowErrno = errno;
            }
            if (ok) {
                stage = "finish";
                ok = pngFinish(png, &error);
            } else if (png != nullptr) {
                // After a failed row the image is given up rather than finished. That path yields
                // no error text, so the check below relies on errno for it.
                pngAbandon(png);
            }
            // The limit is lifted before the checks, since it would also hold for a test report
            // that goes to a file.
            ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &before), 0);
            std::fclose(file);
            const std::string label = std::to_string(room) + " bytes, " + std::to_string(threads) + " threads";
            EXPECT_FALSE(ok) << label;
            // Where the failure shows up may vary with the room and the number of threads, so the
            // check follows the stage reached: errno for a row, the text for start and finish.
            if (stage == "rows") {
                EXPECT_EQ(rowErrno, EFBIG) << label << ": errno says why";
            } else {
                EXPECT_NE(error.find("cannot write"), std::string::npos) << label << ": " << error;
            }
        }
    }
    std::signal(SIGXFSZ, signalBefore);
    std::remove(path.c_str());
}

}  // namespace
