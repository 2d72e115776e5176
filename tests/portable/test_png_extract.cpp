// extract to PNG as a whole program: every depth and palette a document can have (embedded
// images and TIFF previews) decodes through libpng to the pixels of the BMP that extract writes
// of it, every level too; the bytes do not depend on how many processors the program may use;
// a job that fails half way leaves what stood at the output as it was and nothing beside it.
// The documents and both outputs are kept in <build>/png-outputs/, where
// scripts/check-png-outputs decodes them with Pillow (and, for the Windows build, compares
// what epsfilter.exe writes of the same documents).
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "tests/portable/epsfilter_runner.h"
#include "tests/support/documents.h"
#include "tests/support/tiff_builder.h"

namespace {

uint32_t le32(const std::string& bytes, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(bytes[at + i]);
    return v;
}

// A BMP file's pixels as 8-bit RGB, top row first (1, 4 and 8 bits through the palette).
bool bmpPixels(const std::string& bmp, uint32_t* width, uint32_t* height, std::string* rgb) {
    if (bmp.size() < 54 || bmp.compare(0, 2, "BM") != 0) return false;
    const uint32_t offset = le32(bmp, 10), bits = static_cast<uint8_t>(bmp[28]);
    *width = le32(bmp, 18);
    *height = le32(bmp, 22);
    const size_t rowBytes = (bits * *width + 31) / 32 * 4, palette = 14 + le32(bmp, 14);
    if (offset + rowBytes * *height > bmp.size()) return false;
    rgb->clear();
    for (uint32_t y = 0; y < *height; ++y) {
        const size_t row = offset + (*height - 1 - y) * rowBytes;  // bottom-up
        for (uint32_t x = 0; x < *width; ++x) {
            size_t at = row + 3 * x;  // blue, green, red
            if (bits <= 8) {
                const uint8_t byte = static_cast<uint8_t>(bmp[row + x * bits / 8]);
                const unsigned index = byte >> (8 - bits - x * bits % 8) & ((1u << bits) - 1);
                at = palette + 4 * index;
            }
            *rgb += bmp[at + 2];
            *rgb += bmp[at + 1];
            *rgb += bmp[at];
        }
    }
    return true;
}

// A sample of a picture with smooth parts and noise, so that every row filter gets chosen.
uint8_t sample(uint32_t x, uint32_t y, uint32_t channel) {
    uint32_t h = (x * 2654435761u) ^ (y * 40503u) ^ (channel * 977u);
    h ^= h >> 13;
    h *= 2246822519u;
    const uint32_t smooth = x * (channel + 1) + y * 2 + (x * y >> 6);
    return static_cast<uint8_t>(y % 64 < 32 ? smooth + (h >> 29) : h >> 24);
}

// A TIFF preview document of `width` x `height` pixels whose samples come from sample().
std::string previewDocument(uint32_t width, uint32_t height, uint16_t bits, uint16_t samples,
                            uint16_t photometric, bool colormap = false) {
    tiffs::Picture p;
    p.width = width;
    p.height = height;
    p.bitsPerSample = bits;
    p.samplesPerPixel = samples;
    p.photometric = photometric;
    p.rowsPerStrip = 16;
    if (colormap) {
        for (int c = 0; c < 3; ++c) {
            for (int i = 0; i < 1 << bits; ++i) {
                p.colormap.push_back(static_cast<uint16_t>((i * (c + 3) * 37 % 256) * 257));
            }
        }
    }
    const uint32_t line = tiffs::scanlineBytes(p);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t i = 0; i < line; ++i) p.pixels.push_back(sample(i, y, 0));
    }
    const std::vector<uint8_t> eps = tiffs::epsWithPreview(tiffs::write(p));
    return std::string(eps.begin(), eps.end());
}

// An embedded image of `bits` per pixel whose bytes come from sample().
std::string embeddedDocument(int width, int height, int bits) {
    const int rowBytes = (width * bits + 7) / 8;
    std::vector<std::string> rows;
    for (int y = 0; y < height; ++y) {
        std::string hex;
        for (int i = 0; i < rowBytes; ++i) {
            const uint8_t v = sample(static_cast<uint32_t>(i), static_cast<uint32_t>(y), 0);
            hex += "0123456789ABCDEF"[v >> 4];
            hex += "0123456789ABCDEF"[v & 15];
        }
        rows.push_back(hex);
    }
    return docs::embeddedImage(width, height, bits, rowBytes, 72, rows);
}

struct Kind {
    const char* name;
    std::string document;
};

// Every depth and palette extract writes, each large enough for several deflate jobs where
// its rows are long enough.
const std::vector<Kind>& kinds() {
    static const std::vector<Kind> all = {
        {"embedded-1bit", embeddedDocument(1203, 300, 1)},
        {"embedded-4bit", embeddedDocument(601, 301, 4)},
        {"embedded-8bit", embeddedDocument(613, 500, 8)},
        {"preview-bilevel", previewDocument(1001, 200, 1, 1, 0)},
        {"preview-gray4", previewDocument(333, 100, 4, 1, 1)},
        {"preview-gray8", previewDocument(517, 400, 8, 1, 1)},
        {"preview-palette1", previewDocument(77, 50, 1, 1, 3, true)},
        {"preview-palette4", previewDocument(301, 90, 4, 1, 3, true)},
        {"preview-palette8", previewDocument(409, 333, 8, 1, 3, true)},
        {"preview-rgb", previewDocument(331, 300, 8, 3, 2)},
    };
    return all;
}

const std::string& outputFolder() {
    static const std::string folder = [] {
        const std::string made = std::string(PX_BUILD_DIR) + "/png-outputs";
        std::system(("rm -rf " + cli::quoted(made)).c_str());
        mkdir(made.c_str(), 0755);
        return made;
    }();
    return folder;
}

TEST(PngExtract, EveryDepthAndPaletteDecodesToTheBmpPixels) {
    for (const Kind& k : kinds()) {
        const std::string base = outputFolder() + "/" + k.name;
        cli::writeFile(base + ".eps", k.document);
        cli::Run run = cli::epsfilter({"extract", base + ".eps", base + ".bmp"});
        ASSERT_EQ(run.exit, 0) << k.name << ": " << run.err;
        run = cli::epsfilter({"extract", base + ".eps", base + ".png"});
        ASSERT_EQ(run.exit, 0) << k.name << ": " << run.err;
        uint32_t bw = 0, bh = 0, pw = 0, ph = 0;
        std::string expected, decoded;
        ASSERT_TRUE(bmpPixels(cli::readFile(base + ".bmp"), &bw, &bh, &expected)) << k.name;
        ASSERT_TRUE(cli::readPng(base + ".png", &pw, &ph, &decoded)) << k.name;
        EXPECT_EQ(pw, bw) << k.name;
        EXPECT_EQ(ph, bh) << k.name;
        EXPECT_TRUE(decoded == expected) << k.name << ": the pixels differ";
    }
}

TEST(PngExtract, EveryLevelDecodesToTheSamePixels) {
    const Kind& rgb = kinds().back();
    const std::string in = cli::scratch() + "/levels.eps", out = cli::scratch() + "/levels.png";
    cli::writeFile(in, rgb.document);
    ASSERT_EQ(cli::epsfilter({"extract", in, out}).exit, 0);
    uint32_t w = 0, h = 0;
    std::string reference, decoded;
    ASSERT_TRUE(cli::readPng(out, &w, &h, &reference));
    size_t stored = 0;
    for (int level = 0; level <= 9; ++level) {
        const cli::Run run = cli::epsfilter({"extract", "--png-level", std::to_string(level), in, out});
        ASSERT_EQ(run.exit, 0) << level << ": " << run.err;
        ASSERT_TRUE(cli::readPng(out, &w, &h, &decoded)) << level;
        EXPECT_TRUE(decoded == reference) << "level " << level;
        const size_t bytes = cli::readFile(out).size();
        if (level == 0) stored = bytes;
        if (level > 0) {
            EXPECT_LT(bytes, stored) << "level " << level << " deflates";
        }
    }
    for (const char* wrong : {"10", "-1", "fast"}) {
        const cli::Run run = cli::epsfilter({"extract", "--png-level", wrong, in, out});
        EXPECT_EQ(run.exit, 2) << wrong;
        EXPECT_NE(run.err.find("png-level"), std::string::npos) << wrong << ": " << run.err;
    }
}

TEST(PngExtract, TheBytesDoNotDependOnTheProcessors) {
    if (std::system("command -v taskset >/dev/null 2>&1") != 0) GTEST_SKIP() << "no taskset";
    if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "one processor";
    for (const Kind& k : kinds()) {
        const std::string in = cli::scratch() + "/cores.eps";
        cli::writeFile(in, k.document);
        const std::string one = cli::scratch() + "/one.png", all = cli::scratch() + "/all.png";
        const cli::Run alone = cli::runShell("taskset -c 0 " + cli::quoted(cli::epsfilterPath()) +
                                             " extract " + cli::quoted(in) + " " + cli::quoted(one));
        ASSERT_EQ(alone.exit, 0) << k.name << ": " << alone.err;
        ASSERT_EQ(cli::epsfilter({"extract", in, all}).exit, 0) << k.name;
        EXPECT_TRUE(cli::readFile(one) == cli::readFile(all)) << k.name;
    }
}

TEST(PngExtract, AJobThatFailsHalfWayLeavesTheOldFileOrNothing) {
    const std::string folder = cli::scratch() + "/png-failing";
    mkdir(folder.c_str(), 0755);
    // Noise does not deflate: the PNG is about as large as the pixels, 490 KB.
    std::vector<std::string> rows;
    for (int y = 0; y < 700; ++y) {
        std::string hex;
        for (int x = 0; x < 700; ++x) {
            uint32_t h = static_cast<uint32_t>(x) * 2654435761u ^ static_cast<uint32_t>(y) * 40503u;
            h = (h ^ h >> 15) * 2246822519u;
            hex += "0123456789ABCDEF"[h >> 28];
            hex += "0123456789ABCDEF"[h >> 24 & 15];
        }
        rows.push_back(hex);
    }
    const std::string noise = docs::embeddedImage(700, 700, 8, 700, 72, rows);
    const std::string input = folder + "/in.eps", output = folder + "/out.png";
    const std::string old = "the file that stood here before\n";
    struct Case {
        const char* label;
        std::string document;
        std::string prefix;  // shell commands before the program
        bool killed;
        int exit;
    };
    const Case cases[] = {
        {"rows that run out half-way", noise.substr(0, noise.size() / 2), "", false, 1},
        {"writes refused past 100 KiB", noise, "trap '' XFSZ; ulimit -f 200; ", false, 2},
        {"killed at 100 KiB", noise, "ulimit -f 200; ", true, 0},
    };
    for (const Case& c : cases) {
        for (bool existing : {true, false}) {
            cli::writeFile(input, c.document);
            std::remove(output.c_str());
            if (existing) cli::writeFile(output, old);
            const std::vector<std::string> before = cli::listing(folder);
            const cli::Run run = cli::runShell(
                "sh -c " + cli::quoted(c.prefix + "exec " + cli::quoted(cli::epsfilterPath()) +
                                       " extract " + cli::quoted(input) + " " + cli::quoted(output)));
            if (c.killed) {
                EXPECT_NE(run.exit, 0) << c.label;
            } else {
                EXPECT_EQ(run.exit, c.exit) << c.label << ": " << run.err;
            }
            if (c.exit == 2) {
                EXPECT_NE(run.err.find("cannot write"), std::string::npos) << run.err;
            }
            if (existing) {
                EXPECT_EQ(cli::readFile(output), old) << c.label;
            } else {
                EXPECT_FALSE(cli::exists(output)) << c.label;
            }
            EXPECT_EQ(cli::listing(folder), before) << c.label << ": nothing left beside it";
        }
    }
}

}  // namespace
