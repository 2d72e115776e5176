// epsfilter thumbnail as a desktop runs it: the size it picks, the pixels of its area filter
// against block means of the extracted image, gray or RGB output, and the documents it refuses
// without writing anything.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/portable/epsfilter_runner.h"
#include "tests/support/documents.h"
#include "tests/support/tiff_builder.h"

namespace {

// Returns the path to hand to the program. The folder is shared and the tests reuse names such as
// fit.eps across their cases, so a path holds the latest case's document.
std::string fixture(const std::string& name, const std::string& bytes) {
    const std::string path = cli::scratch() + "/" + name;
    cli::writeFile(path, bytes);
    return path;
}

std::string text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// An embedded 8-bit gray image whose pixel (x, y) is pixel(x, y).
template <typename Pixel>
std::string grayImage(int width, int height, Pixel pixel) {
    std::vector<std::string> rows;
    for (int y = 0; y < height; ++y) {
        std::string line;
        for (int x = 0; x < width; ++x) {
            // The mask wraps values above 255, and the high digit goes first: 290 becomes 34,
            // written as 22.
            const unsigned v = pixel(x, y) & 0xFF;
            line += "0123456789ABCDEF"[v >> 4];
            line += "0123456789ABCDEF"[v & 15];
        }
        rows.push_back(line);
    }
    // At 8 bits a row takes as many bytes as it has pixels, so width is passed again as the fourth
    // argument; the 1-bit image below passes 2 for its 16 pixels.
    return docs::embeddedImage(width, height, 8, width, 72, rows);
}

// Neighbouring pixels differ strongly, so a misplaced block shows in the means. Pixel (3, 2) is 87
// + 142 + 6 = 235.
std::string pattern(int width, int height) {
    return grayImage(width, height, [](int x, int y) { return x * 29 + y * 71 + (x * y) % 13; });
}

struct Png {
    uint32_t width = 0, height = 0;
    bool color = false;  // the file's own colour type: RGB rather than gray
    std::string rgb;     // 8-bit RGB, top row first
};

// Uses libpng's simplified reader, which turns gray and palette files into RGB as well, so callers
// compare three channels whatever the file holds. After a false return *png may be partly filled.
bool readPng(const std::string& path, Png* png) {
    png_image image = {};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    // Must come before the next assignment: until then format describes the file itself,
    // afterwards the layout asked for.
    png->color = (image.format & PNG_FORMAT_FLAG_COLOR) != 0;
    image.format = PNG_FORMAT_RGB;
    // PNG_IMAGE_SIZE depends on the format just set: a 12 x 8 image needs 12 * 8 * 3 = 288 bytes.
    png->rgb.assign(PNG_IMAGE_SIZE(image), '\0');
    if (!png_image_finish_read(&image, nullptr, &png->rgb[0], 0, nullptr)) return false;
    png->width = image.width;
    png->height = image.height;
    return true;
}

TEST(CliThumbnail, FitsInSizeWithItsAspectKept) {
    struct Case {
        const char* label;
        int width, height;
        const char* size;  // nullptr: the default
        uint32_t expectWidth, expectHeight;
    };
    // The longer side becomes the size and the other follows: 40 x 20 at 10 gives 20 * 10 / 40 =
    // 5. For 30 x 7 at 4 the short side is 0.93, hence 1; for 300 x 1 at 16 it is 0.05, which must
    // still give 1.
    const Case cases[] = {
        {"wide", 40, 20, "10", 10, 5},
        {"tall", 20, 40, "10", 5, 10},
        {"rounded", 30, 7, "4", 4, 1},
        {"a side never below 1", 300, 1, "16", 16, 1},
        {"exactly the size", 16, 16, "16", 16, 16},
        {"smaller: not enlarged, default size", 6, 4, nullptr, 6, 4},
        {"long option", 50, 25, "--size=20", 20, 10},
    };
    for (const Case& c : cases) {
        const std::string in = fixture("fit.eps", pattern(c.width, c.height));
        const std::string out = cli::scratch() + "/fit.png";
        std::vector<std::string> args = {"thumbnail"};
        // A leading dash marks a complete option, passed as it stands; a bare number needs -s
        // before it, and nullptr adds no option at all.
        if (c.size != nullptr && c.size[0] == '-') {
            args.push_back(c.size);
        } else if (c.size != nullptr) {
            args.insert(args.end(), {"-s", c.size});
        }
        args.insert(args.end(), {in, out});
        const cli::Run run = cli::epsfilter(args);
        // Stops the test on failure, since fit.png could still be the previous case's picture.
        ASSERT_EQ(run.exit, 0) << c.label << ": " << run.err;
        Png png;
        ASSERT_TRUE(readPng(out, &png)) << c.label;
        EXPECT_EQ(png.width, c.expectWidth) << c.label;
        EXPECT_EQ(png.height, c.expectHeight) << c.label;
        EXPECT_FALSE(png.color) << c.label << ": a gray image gives a gray PNG";
    }
}

// With a whole ratio each thumbnail pixel is the mean of one block of the extracted image.
TEST(CliThumbnail, PixelsAreTheMeansOfTheirBlocks) {
    tiffs::Picture rgb;
    rgb.width = 12;
    rgb.height = 8;
    rgb.samplesPerPixel = 3;
    rgb.photometric = 2;  // RGB
    rgb.pixels = tiffs::patternPixels(rgb);
    tiffs::Picture palette;
    palette.width = 9;
    palette.height = 6;
    palette.photometric = 3;  // a palette of colours
    // The map holds 256 entries for one channel, then the next channel's. The factors 123, 164 and
    // 205 make the channels differ, so the palette is coloured. Multiplying by 257 widens 8 bits
    // to 16: entry 3 of the first channel is 369 & 0xFF = 113, stored as 29041.
    for (int channel = 0; channel < 3; ++channel) {
        for (int i = 0; i < 256; ++i) {
            palette.colormap.push_back(static_cast<uint16_t>(((i * (channel + 3) * 41) & 0xFF) * 257));
        }
    }
    palette.pixels = tiffs::patternPixels(palette);
    std::vector<std::string> bits;
    // Rows alternate 0F3C and F0A5, so each 4 x 4 block has 8 of its 16 bits set and a mean of
    // 127.5, half-way between two gray levels.
    for (int y = 0; y < 4; ++y) bits.push_back(y % 2 ? "F0A5" : "0F3C");
    struct Case {
        const char* label;
        std::string document;
        const char* size;
        uint32_t blockWidth, blockHeight;
        bool color;
    };
    // The block side is the image's width over the size, as in 800 / 100 = 8, and it divides the
    // height too, so no block is cut at an edge.
    const Case cases[] = {
        {"8-bit gray, 2 x 2 blocks", pattern(64, 32), "32", 2, 2, false},
        {"8-bit gray, 8 x 8 blocks, many strips", pattern(800, 400), "100", 8, 8, false},
        {"1 bit, 4 x 4 blocks", docs::embeddedImage(16, 4, 1, 2, 72, bits), "4", 4, 4, false},
        {"RGB preview, 4 x 4 blocks", text(tiffs::epsWithPreview(tiffs::write(rgb), "0 0 12 8")),
         "3", 4, 4, true},
        {"palette preview, 3 x 3 blocks",
         text(tiffs::epsWithPreview(tiffs::write(palette), "0 0 9 6")), "3", 3, 3, true},
    };
    for (const Case& c : cases) {
        const std::string in = fixture("blocks.eps", c.document);
        const std::string whole = cli::scratch() + "/blocks-whole.png";
        const std::string thumb = cli::scratch() + "/blocks-thumb.png";
        // The full-size picture from extract is the reference, so the test checks thumbnail
        // against extract rather than against the document's own samples.
        ASSERT_EQ(cli::epsfilter({"extract", in, whole}).exit, 0) << c.label;
        const cli::Run run = cli::epsfilter({"thumbnail", "-s", c.size, in, thumb});
        ASSERT_EQ(run.exit, 0) << c.label << ": " << run.err;
        Png source, png;
        ASSERT_TRUE(readPng(whole, &source) && readPng(thumb, &png)) << c.label;
        // These two checks also keep the index below inside source.rgb, so they must stop the
        // test.
        ASSERT_EQ(png.width * c.blockWidth, source.width) << c.label;
        ASSERT_EQ(png.height * c.blockHeight, source.height) << c.label;
        EXPECT_EQ(png.color, c.color) << c.label;
        int worst = 0;
        for (uint32_t y = 0; y < png.height; ++y) {
            for (uint32_t x = 0; x < png.width; ++x) {
                for (int channel = 0; channel < 3; ++channel) {
                    unsigned sum = 0;
                    for (uint32_t j = 0; j < c.blockHeight; ++j) {
                        for (uint32_t i = 0; i < c.blockWidth; ++i) {
                            // For 2 x 2 blocks in a 64-pixel row, thumbnail pixel (1, 0) with j =
                            // 1, i = 0, channel 0 reads byte (64 + 2) * 3 = 198.
                            const size_t at = (static_cast<size_t>(y * c.blockHeight + j) * source.width +
                                               x * c.blockWidth + i) * 3 + channel;
                            // char may be signed; without the cast a sample of 200 could be added
                            // as -56.
                            sum += static_cast<uint8_t>(source.rgb[at]);
                        }
                    }
                    const double mean = static_cast<double>(sum) / (c.blockWidth * c.blockHeight);
                    const int got = static_cast<uint8_t>(png.rgb[(y * png.width + x) * 3 + channel]);
                    // Rounds the distance to the nearest whole level: 128 against a mean of 127.5
                    // counts as 1, and a distance of 1.5 counts as 2 and fails.
                    worst = std::max(worst, static_cast<int>(std::abs(got - mean) + 0.5));
                }
            }
        }
        EXPECT_LE(worst, 1) << c.label << ": the largest distance from a block's mean";
    }
}

TEST(CliThumbnail, RefusesWithoutWritingAnything) {
    // Has line drawing but no embedded image.
    const std::string placeholder =
        fixture("box.eps", docs::textDocument("0 0 200 100", "0 0 moveto 200 100 lineto stroke\n"));
    const std::string notEps = fixture("not-eps.pdf", "%PDF-1.4\n%%EOF\n");
    // A valid document, so the size cases can fail on their option alone.
    const std::string image = fixture("image.eps", pattern(8, 8));
    const std::string out = cli::scratch() + "/refused.png";
    struct Case {
        const char* label;
        std::vector<std::string> args;
        int exit;
        const char* inErr;
    };
    // Exit 1 goes with a document that was read but gives no thumbnail, exit 2 with a bad command
    // line or an unusable path.
    const Case cases[] = {
        {"placeholder", {"thumbnail", placeholder, out}, 1, "no pixels"},
        {"not an EPS document", {"thumbnail", notEps, out}, 1, "status 3"},
        {"missing input", {"thumbnail", cli::scratch() + "/none.eps", out}, 2, "cannot open"},
        {"size 0", {"thumbnail", "-s", "0", image, out}, 2, "--size 0"},
        {"size too large", {"thumbnail", "-s", "4097", image, out}, 2, "1 to 4096"},
        {"size not a number", {"thumbnail", "-s", "12x", image, out}, 2, "--size 12x"},
        {"output names the input", {"thumbnail", image, image}, 2, "names the input"},
        {"no output", {"thumbnail", image}, 2, "OUTPUT"},
    };
    for (const Case& c : cases) {
        // Written afresh for each case, so that a case which damages the file cannot affect the
        // next.
        cli::writeFile(out, "kept");
        const cli::Run run = cli::epsfilter(c.args);
        EXPECT_EQ(run.exit, c.exit) << c.label << ": " << run.err;
        EXPECT_NE(run.err.find(c.inErr), std::string::npos) << c.label << ": " << run.err;
        EXPECT_EQ(cli::readFile(out), "kept") << c.label << ": the file at OUTPUT stays as it was";
        EXPECT_TRUE(run.out.empty()) << c.label;
    }
    // One case names this document as its output, which the check on refused.png cannot cover.
    EXPECT_EQ(cli::readFile(image).substr(0, 4), "%!PS");
}

}  // namespace
