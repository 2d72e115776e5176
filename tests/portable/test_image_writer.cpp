// The image writers' interface: which format a name or a word says, the whole dots per inch a
// resolution comes from, and what a writer refuses before it writes a byte.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/images/image_writer.h"
#include "platform/winapi.h"

namespace {

// What follows the last dot decides, so "a.b.PnG" is PNG and "out.tif.gz" is unknown. A dot counts
// only in the last path component, after any slash or backslash, yet nothing need stand before it:
// "folder/.tif" is TIFF while "dir.png/out" has no format. A trailing space is not trimmed.
TEST(ImageWriter, TheExtensionSaysTheFormatInAnyCase) {
    struct Case {
        const char* name;
        ImageFormat format;
    };
    const Case cases[] = {
        {"out.bmp", ImageFormat::bmp},       {"OUT.BMP", ImageFormat::bmp},
        {"out.png", ImageFormat::png},       {"a.b.PnG", ImageFormat::png},
        {"out.tif", ImageFormat::tiff},      {"out.TIFF", ImageFormat::tiff},
        {"out.jpg", ImageFormat::jpeg},      {"out.Jpeg", ImageFormat::jpeg},
        {"folder/.tif", ImageFormat::tiff},  {"out.tif.gz", ImageFormat::unknown},
        {"out.gif", ImageFormat::unknown},   {"out.jpe", ImageFormat::unknown},
        {"out", ImageFormat::unknown},       {"out.", ImageFormat::unknown},
        {"-", ImageFormat::unknown},         {"dir.png/out", ImageFormat::unknown},
        {"dir.png\\out", ImageFormat::unknown}, {"/dev/stdout", ImageFormat::unknown},
        {"out.tiff ", ImageFormat::unknown}, {"", ImageFormat::unknown},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(imageFormatOfName(c.name), c.format) << "\"" << c.name << "\"";
    }
}

// The whole word must match apart from case, so a leading dot or a trailing space makes it
// unknown, unlike a file name, where the dot is required.
TEST(ImageWriter, AWordNamesAFormatInAnyCase) {
    struct Case {
        const char* word;
        bool known;
        ImageFormat format;
    };
    const Case cases[] = {
        {"bmp", true, ImageFormat::bmp},   {"PNG", true, ImageFormat::png},
        {"tif", true, ImageFormat::tiff},  {"Tiff", true, ImageFormat::tiff},
        {"jpg", true, ImageFormat::jpeg},  {"JPEG", true, ImageFormat::jpeg},
        {"gif", false, ImageFormat::unknown}, {".png", false, ImageFormat::unknown},
        {"", false, ImageFormat::unknown}, {"png ", false, ImageFormat::unknown},
    };
    for (const Case& c : cases) {
        // Starting from unknown means a call that returns true without setting the format fails
        // the check below. For a refused word only the return value is checked.
        ImageFormat format = ImageFormat::unknown;
        EXPECT_EQ(imageFormatFromWord(c.word, &format), c.known) << "\"" << c.word << "\"";
        if (c.known) {
            EXPECT_EQ(format, c.format) << c.word;
        }
    }
}

// An inch is 0.0254 m, so 72 dots per inch is 2834.65 per metre, held as 2835. The neighbours 2834
// and 2836 must give 0 and not the nearest resolution; so must zero and negative values.
TEST(ImageWriter, WholeDotsPerInchAreFoundAgainFromPixelsPerMetre) {
    struct Case {
        int32_t pelsPerMeter;
        uint32_t dpi;  // 0: no whole value gives it
    };
    const Case cases[] = {
        {2835, 72},  {11811, 300}, {3937, 100}, {23622, 600}, {40, 1},
        {2834, 0},   {2836, 0},    {2830, 0},   {0, 0},       {-2835, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(wholeDotsPerInch(c.pelsPerMeter), c.dpi) << c.pelsPerMeter;
    }
}

// A header block of `bits` per pixel with a gray ramp where the depth has a palette.
std::vector<uint8_t> headerBlock(int32_t bits, int32_t width, int32_t height) {
    BITMAPINFOHEADER header = {};
    header.biSize = sizeof header;
    header.biWidth = width;
    header.biHeight = height;
    header.biPlanes = 1;
    header.biBitCount = static_cast<uint16_t>(bits);
    // Depths without a palette here, 2 and 12 among them, get no entries. The loop below then
    // never runs, which also keeps its division by entries - 1 away from a count of zero.
    const uint32_t entries = bits == 1 ? 2 : bits == 4 ? 16 : bits == 8 ? 256 : 0;
    std::vector<uint8_t> block(sizeof header + 4 * entries, 0);
    std::memcpy(block.data(), &header, sizeof header);
    for (uint32_t i = 0; i < entries; ++i) {
        // The ramp runs from 0 to 255 inclusive: 1 bit gives 0 and 255, 4 bits gives steps of 17.
        // The fourth byte of each entry keeps the zero it was created with.
        const uint8_t gray = static_cast<uint8_t>(i * 255 / (entries - 1));
        for (int c = 0; c < 3; ++c) block[sizeof header + 4 * i + c] = gray;
    }
    return block;
}

TEST(ImageWriter, WhatAWriterRefusesItRefusesBeforeWritingAByte) {
    struct Case {
        const char* label;
        ImageFormat format;
        int32_t bits, width, height;
        // Only the length passed on is shortened; the block itself stays complete. An 8-bit block
        // takes 40 + 4 * 256 = 1064 bytes, so 100 covers the header but cuts the palette, and 20
        // cuts the header itself.
        size_t blockBytes;  // 0: the whole block
        int quality;
        // A fragment that must occur somewhere in the error text, so the wording around it may
        // change freely.
        const char* says;
    };
    const Case cases[] = {
        {"a depth BMP readers do not know", ImageFormat::tiff, 2, 10, 10, 0, 90, "2 bits per pixel"},
        {"a depth of 12 bits", ImageFormat::jpeg, 12, 10, 10, 0, 90, "12 bits per pixel"},
        {"a header without its palette", ImageFormat::tiff, 8, 10, 10, 100, 90, "lacks its palette"},
        {"a header cut short", ImageFormat::jpeg, 24, 10, 10, 20, 90, "no bitmap header"},
        {"a quality of 0", ImageFormat::jpeg, 24, 10, 10, 0, 0, "quality 0 is not 1 to 100"},
        {"a quality of 101", ImageFormat::jpeg, 8, 10, 10, 0, 101, "quality 101 is not 1 to 100"},
        {"wider than JPEG holds", ImageFormat::jpeg, 8, 65501, 10, 0, 90, "at most 65500 pixels a side"},
        {"taller than JPEG holds", ImageFormat::jpeg, 1, 10, 70000, 0, 90, "at most 65500 pixels a side"},
        {"no rows", ImageFormat::tiff, 24, 10, 0, 0, 90, "cannot be written as a TIFF file"},
        {"no format", ImageFormat::unknown, 24, 10, 10, 0, 90, "bmp, png, tif (tiff), jpg (jpeg)"},
    };
    for (const Case& c : cases) {
        // A new temporary file for each case starts at position 0, so the position read after the
        // call shows whether anything was written, buffered output included.
        FILE* file = std::tmpfile();
        ASSERT_NE(file, nullptr);
        const std::vector<uint8_t> block = headerBlock(c.bits, c.width, c.height);
        ImageOptions options;
        options.jpegQuality = c.quality;
        std::string error;
        const std::unique_ptr<ImageWriter> writer =
            startImageWriter(c.format, file, block.data(), c.blockBytes ? c.blockBytes : block.size(),
                             c.width, c.height, options, &error);
        // These checks do not end the test when they fail, so the file is still closed and the
        // remaining cases still run.
        EXPECT_EQ(writer, nullptr) << c.label;
        EXPECT_NE(error.find(c.says), std::string::npos) << c.label << ": " << error;
        EXPECT_EQ(std::ftell(file), 0) << c.label << ": bytes were written";
        std::fclose(file);
    }
}

}  // namespace
