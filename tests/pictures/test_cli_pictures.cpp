// epsfilter where the filter shows no pixels but a picture reader of ours does: info names the
// picture beside the filter's own mode, extract writes the picture's pixels, thumbnail shrinks
// them; documents the filter reads keep its rows; a broken picture is refused and nothing is
// written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/pictures/picture_checks.h"
#include "tests/portable/epsfilter_runner.h"
#include "tests/support/documents.h"
#include "tests/support/picture_documents.h"

namespace {
using picturedocs::Encoding;
using picturedocs::Photoshop;

// Puts a document on disk for epsfilter and returns its path. Tests share names such as
// "epsi.eps", and the broken cases reuse one name, so a path is good only until the next call with
// the same name.
std::string fixture(const std::string& name, const std::string& bytes) {
    const std::string path = cli::scratch() + "/" + name;
    cli::writeFile(path, bytes);
    return path;
}

// Looks up one value in epsfilter's JSON as text, so numbers are compared as strings too. The two
// bracketed results stand in for failures: "(not JSON)" when the output does not parse, "(none)"
// when the key is absent. Keeping them apart lets a test expect "(none)" without being satisfied
// by garbled output.
std::string field(std::string json, const std::string& key) {
    while (!json.empty() && json.back() == '\n') json.pop_back();
    std::vector<cli::JsonField> fields;
    if (!cli::parseFlatJson(json, &fields)) return "(not JSON)";
    for (const cli::JsonField& f : fields) {
        if (f.key == key) return f.value;
    }
    return "(none)";
}

// Whether this build has the thumbnail command (the trees built without libswscale have not).
bool haveThumbnail() {
    // The line break and the two-space indent tie the match to an entry in the command list, so
    // the word elsewhere in the help text does not count.
    return cli::epsfilter({"--help"}).out.find("\n  thumbnail") != std::string::npos;
}

// Values 0 to 3 in turn. With 9 columns the rows start at 0, 1, 2, 3, 0, 1, 2, so a picture
// written upside down does not match.
std::vector<uint8_t> epsiSamples(int width, int height) {
    std::vector<uint8_t> s;
    for (int i = 0; i < width * height; ++i) s.push_back(static_cast<uint8_t>(i % 4));
    return s;
}

// A 30 x 20 picture in the default mode, which the table below expects at 24 bits per pixel. The
// samples are made last because patternSamples works from the fields already set; a caller that
// changes mode or size must make them again.
Photoshop rgb(Encoding encoding) {
    Photoshop p;
    p.columns = 30;
    p.rows = 20;
    p.encoding = encoding;
    p.samples = picturedocs::patternSamples(p);
    return p;
}

// One input and what info should say of it. The status is text because it is compared with a JSON
// field, and "1" also decides the expected exit code. The bit count is that of the rows the reader
// gives, not of the stored samples.
struct Document {
    const char* name;
    std::string bytes;
    const char* status;  // the filter's
    const char* source;
    int width, height, bitCount;
};

// The document without its %%BoundingBox: line.
std::string noBox(std::string document) {
    // The line must be there: with no match, erase throws std::out_of_range. The count takes in
    // the line feed, so a line from 10 with its line feed at 35 loses 35 + 1 - 10 = 26 characters.
    const size_t at = document.find("%%BoundingBox:");
    document.erase(at, document.find('\n', at) + 1 - at);
    return document;
}

std::vector<Document> documents() {
    const std::string epsi = picturedocs::epsiDocument(9, 7, 2, epsiSamples(9, 7));
    Photoshop gray = rgb(Encoding::kAscii85);
    // Gray has one sample per pixel where RGB has three, so the samples copied from rgb() no
    // longer fit once the mode changes.
    gray.mode = 1;
    gray.samples = picturedocs::patternSamples(gray);
    // The status is "1" where the filter opens the document, "9" where its only preview is a
    // metafile and "3" where the bounding box is missing. EPSI samples of 2 bits are expected as
    // 4-bit rows, while 1-bit ones stay at 1.
    return {
        {"epsi.eps", epsi, "1", "epsi", 9, 7, 4},
        {"epsi-binary.eps", picturedocs::binaryEps(epsi, false), "1", "epsi", 9, 7, 4},
        {"epsi-metafile.eps", picturedocs::binaryEps(epsi, true), "9", "epsi", 9, 7, 4},
        {"epsi-no-box.eps", picturedocs::epsiDocument(9, 7, 1, epsiSamples(9, 7), false), "3",
         "epsi", 9, 7, 1},
        {"photoshop-hex.eps", picturedocs::photoshopDocument(rgb(Encoding::kHex)), "1",
         "photoshop", 30, 20, 24},
        {"photoshop-jpeg.eps", picturedocs::photoshopDocument(rgb(Encoding::kJpeg)), "1",
         "photoshop", 30, 20, 24},
        {"photoshop-gray.eps", picturedocs::photoshopDocument(gray), "1", "photoshop", 30, 20, 8},
        {"photoshop-metafile.eps",
         picturedocs::binaryEps(picturedocs::photoshopDocument(rgb(Encoding::kBinary)), true), "9",
         "photoshop", 30, 20, 24},
        {"photoshop-no-box.eps", noBox(picturedocs::photoshopDocument(gray)), "3", "photoshop", 30,
         20, 8},
    };
}

TEST(CliPictures, InfoNamesThePictureBesideTheFiltersMode) {
    for (const Document& d : documents()) {
        SCOPED_TRACE(d.name);
        const std::string path = fixture(d.name, d.bytes);
        const cli::Run json = cli::epsfilter({"info", "--json", path});
        // The exit code follows the filter's status, not the picture: a refused document still
        // gives 1 although its picture fields are filled in.
        EXPECT_EQ(json.exit, std::string(d.status) == "1" ? 0 : 1);
        EXPECT_EQ(field(json.out, "status"), d.status);
        EXPECT_EQ(field(json.out, "pictureSource"), d.source);
        EXPECT_EQ(field(json.out, "pictureWidth"), std::to_string(d.width));
        EXPECT_EQ(field(json.out, "pictureHeight"), std::to_string(d.height));
        EXPECT_EQ(field(json.out, "pictureBitCount"), std::to_string(d.bitCount));
        const cli::Run words = cli::epsfilter({"info", path});
        // The indent and the line feed are part of the match, so the whole tail of the line is
        // checked, as in "  picture: epsi, 9 x 7 pixels, 4 bits per pixel".
        const std::string line = std::string("  picture: ") + d.source + ", " +
                                 std::to_string(d.width) + " x " + std::to_string(d.height) +
                                 " pixels, " + std::to_string(d.bitCount) + " bits per pixel\n";
        EXPECT_NE(words.out.find(line), std::string::npos) << words.out;
        // A mode is expected only of documents the filter opens; those with status 3 or 9 are
        // refused before they have one.
        if (std::string(d.status) == "1") {
            EXPECT_NE(words.out.find("mode: placeholder"), std::string::npos) << words.out;
        }
    }
}

TEST(CliPictures, ExtractWritesThePicturesPixels) {
    for (const Document& d : documents()) {
        SCOPED_TRACE(d.name);
        const std::string path = fixture(d.name, d.bytes);
        picturechecks::Rgb expected;
        PictureFacts facts;
        std::string error;
        // The expected pixels come from the reader run in this process, so this test checks what
        // the program does with the rows; whether the reader itself is right is left to the
        // reader's own tests.
        ASSERT_TRUE(picturechecks::readPicture(d.bytes, &expected, &facts, &error)) << error;
        // The output name's extension is the only thing in the command that differs between the
        // two formats.
        for (const char* kind : {".png", ".bmp"}) {
            const std::string out = cli::scratch() + "/out" + kind;
            const cli::Run run = cli::epsfilter({"extract", path, out});
            // Success is wanted for each document, including those for which info exits with 1.
            ASSERT_EQ(run.exit, 0) << run.err;
            if (std::string(kind) == ".bmp") {
                // The BMP through the PNG route's reader: convert it with the same program.
                const std::string png = cli::scratch() + "/from-bmp.png";
                // Needs a `convert` command on the machine; without it the test fails rather than
                // skips.
                ASSERT_EQ(cli::runShell("convert " + cli::quoted(out) + " " + cli::quoted(png)).exit, 0);
                uint32_t w = 0, h = 0;
                std::string pixels;
                ASSERT_TRUE(cli::readPng(png, &w, &h, &pixels));
                EXPECT_EQ(std::vector<uint8_t>(pixels.begin(), pixels.end()), expected.pixels);
                continue;
            }
            uint32_t w = 0, h = 0;
            std::string pixels;
            ASSERT_TRUE(cli::readPng(out, &w, &h, &pixels));
            EXPECT_EQ(static_cast<int>(w), d.width);
            EXPECT_EQ(static_cast<int>(h), d.height);
            EXPECT_EQ(std::vector<uint8_t>(pixels.begin(), pixels.end()), expected.pixels);
        }
    }
}

// A picture smaller than the thumbnail keeps its size and its pixels, right way up.
TEST(CliPictures, ThumbnailOfASmallPictureIsThePicture) {
    if (!haveThumbnail()) GTEST_SKIP() << "built without the thumbnail command";
    for (const Document& d : documents()) {
        SCOPED_TRACE(d.name);
        const std::string path = fixture(d.name, d.bytes);
        picturechecks::Rgb expected;
        PictureFacts facts;
        std::string error;
        ASSERT_TRUE(picturechecks::readPicture(d.bytes, &expected, &facts, &error)) << error;
        // No size is given, so the program's default limit applies, and it has to be at least 30
        // for the largest of these documents to come through unscaled.
        const std::string out = cli::scratch() + "/small-thumb.png";
        const cli::Run run = cli::epsfilter({"thumbnail", path, out});
        ASSERT_EQ(run.exit, 0) << run.err;
        uint32_t w = 0, h = 0;
        std::string pixels;
        ASSERT_TRUE(cli::readPng(out, &w, &h, &pixels));
        EXPECT_EQ(static_cast<int>(w), d.width);
        EXPECT_EQ(static_cast<int>(h), d.height);
        EXPECT_EQ(std::vector<uint8_t>(pixels.begin(), pixels.end()), expected.pixels);
    }
}

TEST(CliPictures, ThumbnailShrinksThePicture) {
    if (!haveThumbnail()) GTEST_SKIP() << "built without the thumbnail command";
    Photoshop big = rgb(Encoding::kBinary);
    big.columns = 400;
    big.rows = 100;
    // Made again because rgb() filled in samples for 30 x 20.
    big.samples = picturedocs::patternSamples(big);
    const std::string path = fixture("big.eps", picturedocs::photoshopDocument(big));
    const std::string out = cli::scratch() + "/thumb.png";
    const cli::Run run = cli::epsfilter({"thumbnail", "-s", "64", path, out});
    ASSERT_EQ(run.exit, 0) << run.err;
    uint32_t w = 0, h = 0;
    std::string pixels;
    ASSERT_TRUE(cli::readPng(out, &w, &h, &pixels));
    // The longer side becomes 64 and the other keeps the proportion: 100 * 64 / 400 = 16.
    EXPECT_EQ(w, 64u);
    EXPECT_EQ(h, 16u);
}

// The filter's own rows win: an embedded image with %ImageStyle: shows no picture fields.
TEST(CliPictures, DocumentsTheFilterReadsKeepItsRows) {
    const std::string path = fixture("embedded.eps", docs::embeddedImage(2, 1, 8, 2, 72, {"00FF"}));
    const cli::Run json = cli::epsfilter({"info", "--json", path});
    EXPECT_EQ(json.exit, 0);
    // "(none)" also shows that the JSON parsed, since field() answers otherwise when it does not.
    EXPECT_EQ(field(json.out, "pictureSource"), "(none)");
    // The other side of the rule: a document with neither rows for the filter nor a picture for a
    // reader is still refused by extract, with the filter's mode as the reason.
    const std::string placeholder = fixture("plain.eps", docs::textDocument("0 0 10 10", "%%EOF\n"));
    const cli::Run refused = cli::epsfilter({"extract", placeholder, cli::scratch() + "/none.bmp"});
    EXPECT_EQ(refused.exit, 1);
    EXPECT_NE(refused.err.find("placeholder mode"), std::string::npos) << refused.err;
}

// A broken picture: exit 1 with the reason, and the file that stood at the output untouched.
TEST(CliPictures, BrokenPicturesAreRefusedAndNothingIsWritten) {
    Photoshop p = rgb(Encoding::kHex);
    Photoshop jpeg = rgb(Encoding::kJpeg);
    // Each document is paired with a piece of the message expected on the error stream.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {picturedocs::photoshopDocumentCut(p, 900), "end in row"},
        {picturedocs::photoshopDocumentCut(jpeg, 300), "JPEG"},
    };
    for (const auto& c : cases) {
        const std::string path = fixture("broken.eps", c.first);
        for (const char* command : {"extract", "thumbnail"}) {
            // Passes over this command alone; GTEST_SKIP would leave the test and drop the
            // remaining extract checks.
            if (std::string(command) == "thumbnail" && !haveThumbnail()) continue;
            SCOPED_TRACE(std::string(command) + " " + c.second);
            const std::string out = cli::scratch() + "/kept.png";
            // Written afresh before each run, so that one command's result cannot affect the check
            // of the next.
            cli::writeFile(out, "kept");
            const cli::Run run = cli::epsfilter({command, path, out});
            EXPECT_EQ(run.exit, 1);
            EXPECT_NE(run.err.find(c.second), std::string::npos) << run.err;
            // The hex picture is found broken only while its rows are read, so the output must not
            // be opened for writing before the rows have all been read.
            EXPECT_EQ(cli::readFile(out), "kept");
        }
    }
}

}  // namespace
