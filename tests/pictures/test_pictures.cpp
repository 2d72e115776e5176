// Our hosts' picture readers over documents of our own making: EPSI previews of every depth in a
// text and a binary document, Photoshop image data of every mode and encoding; gray and RGB set
// beside Ghostscript's drawing of the same document, CMYK and Lab beside libtiff's conversion of
// the same samples; broken data refused, never given as pixels. Then the corpus's documents
// against Ghostscript's drawing.
#include <gtest/gtest.h>

#include <tiffio.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/pictures/picture_checks.h"
#include "tests/support/corpus.h"
#include "tests/support/documents.h"
#include "tests/support/file_list.h"
#include "tests/support/picture_documents.h"

extern "C" {
#include <jpeglib.h>
}

namespace {
using picturechecks::Rgb;
using picturedocs::Encoding;
using picturedocs::Photoshop;

// The RGB pixels of gray levels.
Rgb grays(int width, int height, const std::vector<uint8_t>& levels) {
    Rgb rgb;
    rgb.width = width;
    rgb.height = height;
    for (uint8_t v : levels) rgb.pixels.insert(rgb.pixels.end(), {v, v, v});
    return rgb;
}

// The pixels that Photoshop samples of mode 1 (depth 8 or 1) or 3 stand for.
Rgb expectedPixels(const Photoshop& p) {
    if (p.mode == 3) {
        Rgb rgb;
        rgb.width = p.columns;
        rgb.height = p.rows;
        rgb.pixels = p.samples;
        return rgb;
    }
    std::vector<uint8_t> levels;
    for (uint8_t s : p.samples) levels.push_back(p.depth == 1 ? (s ? 255 : 0) : s);
    return grays(p.columns, p.rows, levels);
}

void expectGhostscriptDraws(const std::string& document, const Rgb& ours, int tolerance) {
    if (!picturechecks::haveGhostscript()) {
        std::printf("Ghostscript is not installed: the drawing is not compared\n");
        return;
    }
    Rgb drawn;
    ASSERT_TRUE(picturechecks::ghostscriptDrawing(document, ours.width, ours.height, &drawn));
    EXPECT_LE(picturechecks::difference(ours, drawn).largest, tolerance);
}

std::vector<uint8_t> epsiSamples(int width, int height, int depth) {
    std::vector<uint8_t> s;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) s.push_back(static_cast<uint8_t>((x * 3 + y * 5 + x * y) % (1 << depth)));
    }
    return s;
}

// EPSI previews: every depth, in a text document, a binary one without other previews, one
// whose only preview is a metafile and a text one without a bounding box; odd widths, so that
// rows end inside a byte.
TEST(EpsiPreview, EveryDepthInEveryFormMatchesItsSamplesAndGhostscript) {
    for (int depth : {1, 2, 4, 8}) {
        for (int form = 0; form < 4; ++form) {
            SCOPED_TRACE("depth " + std::to_string(depth) + ", form " + std::to_string(form));
            const int width = 13, height = 7;
            const std::vector<uint8_t> samples = epsiSamples(width, height, depth);
            const std::string text = picturedocs::epsiDocument(width, height, depth, samples, form != 3);
            const std::string document = form == 1 || form == 2 ? picturedocs::binaryEps(text, form == 2) : text;
            Rgb ours;
            PictureFacts facts;
            std::string error;
            ASSERT_TRUE(picturechecks::readPicture(document, &ours, &facts, &error)) << error;
            EXPECT_EQ(facts.kind, PictureKind::kEpsi);
            EXPECT_EQ(facts.bitCount, depth == 2 ? 4 : depth);
            const int largest = (1 << depth) - 1;
            std::vector<uint8_t> levels;
            for (uint8_t s : samples) levels.push_back(static_cast<uint8_t>(255 - (s * 255 + largest / 2) / largest));
            EXPECT_EQ(picturechecks::difference(ours, grays(width, height, levels)).largest, 0);
            if (form != 3) expectGhostscriptDraws(document, ours, 0);
        }
    }
}

// Characters other than hex digits inside the preview are passed over, lower-case digits read.
TEST(EpsiPreview, PassesOverWhatIsNotAHexDigit) {
    const std::string document =
        "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 4 2\n%%EndComments\n"
        "%%BeginPreview: 4 2 8 2\n% 00 ff\t0F f0\n%1a zz 2B 3c 4D\n%%EndPreview\n%%EOF\n";
    Rgb ours;
    PictureFacts facts;
    std::string error;
    ASSERT_TRUE(picturechecks::readPicture(document, &ours, &facts, &error)) << error;
    EXPECT_EQ(ours.pixels, grays(4, 2, {255, 0, 240, 15, 229, 212, 195, 178}).pixels);
}

struct Form {
    int mode, depth, pad;
    bool lines;
    Encoding encoding;
    const char* eol;
};

// Gray, bitmap and RGB in every encoding and layout: the samples, and Ghostscript's drawing.
TEST(PhotoshopImage, GrayBitmapAndRgbInEveryEncodingMatchSamplesAndGhostscript) {
    const Form forms[] = {
        {1, 8, 0, false, Encoding::kBinary, "\n"},  {1, 8, 0, false, Encoding::kHex, "\r\n"},
        {1, 8, 0, false, Encoding::kAscii85, "\r"}, {1, 1, 0, false, Encoding::kBinary, "\r"},
        {1, 1, 0, false, Encoding::kHex, "\n"},     {1, 1, 0, false, Encoding::kAscii85, "\n"},
        {3, 8, 0, false, Encoding::kBinary, "\n"},  {3, 8, 0, false, Encoding::kHex, "\n"},
        {3, 8, 0, false, Encoding::kAscii85, "\n"}, {3, 8, 1, true, Encoding::kBinary, "\r"},
        {3, 8, 1, true, Encoding::kHex, "\r\n"},    {3, 8, 1, true, Encoding::kAscii85, "\r"},
        {1, 8, 1, true, Encoding::kHex, "\n"},      {3, 8, 0, true, Encoding::kBinary, "\n"},
    };
    for (const Form& form : forms) {
        for (uint8_t seed : {11, 10, 13}) {  // seed 10 puts an LF first in the binary data
            Photoshop p;
            p.columns = 21;
            p.rows = 9;
            p.mode = form.mode;
            p.depth = form.depth;
            p.pad = form.pad;
            p.lineInterleaved = form.lines;
            p.encoding = form.encoding;
            p.eol = form.eol;
            p.samples = picturedocs::patternSamples(p, seed);
            SCOPED_TRACE("mode " + std::to_string(p.mode) + " depth " + std::to_string(p.depth) +
                         " pad " + std::to_string(p.pad) + " encoding " +
                         std::to_string(static_cast<int>(p.encoding)) + " seed " + std::to_string(seed));
            const std::string document = picturedocs::photoshopDocument(p);
            Rgb ours;
            PictureFacts facts;
            std::string error;
            ASSERT_TRUE(picturechecks::readPicture(document, &ours, &facts, &error)) << error;
            EXPECT_EQ(facts.kind, PictureKind::kPhotoshop);
            EXPECT_EQ(facts.bitCount, p.mode == 3 ? 24 : p.depth);
            EXPECT_EQ(picturechecks::difference(ours, expectedPixels(p)).largest, 0);
            if (seed == 11) expectGhostscriptDraws(document, ours, 0);
        }
    }
}

// Hex digits in lower case are read as in upper case.
TEST(PhotoshopImage, LowerCaseHexDigitsAreRead) {
    Photoshop p;
    p.samples = picturedocs::patternSamples(p);
    std::string document = picturedocs::photoshopDocument(p);
    const size_t data = document.find("beginimage\n") + 11;
    for (size_t i = data; i < document.size() && document[i] != 'g'; ++i) {
        if (document[i] >= 'A' && document[i] <= 'F') document[i] = static_cast<char>(document[i] + 32);
    }
    Rgb ours;
    PictureFacts facts;
    std::string error;
    ASSERT_TRUE(picturechecks::readPicture(document, &ours, &facts, &error)) << error;
    EXPECT_EQ(picturechecks::difference(ours, expectedPixels(p)).largest, 0);
}

// The procedure's filters decide the encoding, not the flag: hex data under flag 1.
TEST(PhotoshopImage, TheProcedureDecidesOverTheFlag) {
    Photoshop p;
    p.encoding = Encoding::kHex;
    p.flag = 1;
    p.samples = picturedocs::patternSamples(p);
    Rgb ours;
    PictureFacts facts;
    std::string error;
    ASSERT_TRUE(picturechecks::readPicture(picturedocs::photoshopDocument(p), &ours, &facts, &error)) << error;
    EXPECT_EQ(picturechecks::difference(ours, expectedPixels(p)).largest, 0);
}

// The samples libjpeg-turbo decodes from `jpeg`, pixel-interleaved.
std::vector<uint8_t> libjpegSamples(const std::vector<uint8_t>& jpeg) {
    jpeg_decompress_struct info;
    jpeg_error_mgr errors;
    info.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&info, TRUE);
    jpeg_start_decompress(&info);
    std::vector<uint8_t> samples(static_cast<size_t>(info.output_width) * info.output_height * info.output_components);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = samples.data() + static_cast<size_t>(info.output_scanline) * info.output_width * info.output_components;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return samples;
}

// JPEG data in ASCII85, baseline and progressive: exactly libjpeg-turbo's samples; gray and RGB
// as Ghostscript draws them (its own JPEG decoder may round differently), CMYK as libtiff
// converts the decoded samples.
TEST(PhotoshopImage, JpegDataGiveLibjpegsSamples) {
    for (int mode : {1, 3, 4}) {
        for (bool progressive : {false, true}) {
            Photoshop p;
            p.columns = 45;
            p.rows = 30;
            p.mode = mode;
            p.encoding = Encoding::kJpeg;
            p.progressive = progressive;
            p.samples = picturedocs::patternSamples(p);
            SCOPED_TRACE("mode " + std::to_string(mode) + (progressive ? " progressive" : ""));
            const std::string document = picturedocs::photoshopDocument(p);
            Rgb ours;
            PictureFacts facts;
            std::string error;
            ASSERT_TRUE(picturechecks::readPicture(document, &ours, &facts, &error)) << error;
            Photoshop decoded = p;
            decoded.samples = libjpegSamples(picturedocs::photoshopData(p));
            Rgb expected;
            if (mode == 4) {
                ASSERT_TRUE(picturechecks::libtiffRgb(p.columns, p.rows, PHOTOMETRIC_SEPARATED, decoded.samples, &expected));
            } else {
                expected = expectedPixels(decoded);
            }
            EXPECT_EQ(picturechecks::difference(ours, expected).largest, 0);
            if (mode != 4) expectGhostscriptDraws(document, ours, 8);
        }
    }
}

// CMYK and Lab in every encoding and layout: libtiff's conversion of the same samples.
TEST(PhotoshopImage, CmykAndLabAsLibtiffConvertsThem) {
    for (int mode : {4, 2}) {
        for (Encoding encoding : {Encoding::kBinary, Encoding::kHex, Encoding::kAscii85}) {
            for (bool lines : {false, true}) {
                Photoshop p;
                p.columns = 17;
                p.rows = 6;
                p.mode = mode;
                p.encoding = encoding;
                p.lineInterleaved = lines;
                p.pad = lines ? 1 : 0;
                p.samples = picturedocs::patternSamples(p, 5);
                SCOPED_TRACE("mode " + std::to_string(mode) + " encoding " + std::to_string(static_cast<int>(encoding)) + (lines ? " lines" : ""));
                Rgb ours, expected;
                PictureFacts facts;
                std::string error;
                ASSERT_TRUE(picturechecks::readPicture(picturedocs::photoshopDocument(p), &ours, &facts, &error)) << error;
                EXPECT_EQ(facts.bitCount, 24);
                ASSERT_TRUE(picturechecks::libtiffRgb(p.columns, p.rows, mode == 4 ? PHOTOMETRIC_SEPARATED : PHOTOMETRIC_CIELAB, p.samples, &expected));
                EXPECT_EQ(picturechecks::difference(ours, expected).largest, 0);
            }
        }
    }
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// Broken pictures: refused with a reason, never rows given as if they were whole.
TEST(BrokenPictures, AreRefusedWithAReason) {
    Photoshop hex;
    hex.columns = 20;
    hex.rows = 10;
    hex.samples = picturedocs::patternSamples(hex);
    Photoshop binary = hex;
    binary.encoding = Encoding::kBinary;
    Photoshop a85 = hex;
    a85.encoding = Encoding::kAscii85;
    Photoshop jpeg = hex;
    jpeg.encoding = Encoding::kJpeg;
    const std::string jpegDocument = picturedocs::photoshopDocument(jpeg);
    struct Case {
        const char* name;
        std::string document;
        const char* reason;  // a piece of the reason given
    };
    const std::vector<Case> cases = {
        {"hex data cut short", picturedocs::photoshopDocumentCut(hex, 700), "end in row"},
        {"binary data cut short", picturedocs::photoshopDocumentCut(binary, 300), "end in row"},
        {"ASCII85 data cut short", picturedocs::photoshopDocumentCut(a85, 500), "end in row"},
        {"a character that is no hex digit", [&] {
             std::string d = picturedocs::photoshopDocument(hex);
             d[d.find("beginimage\n") + 11 + 300] = 'G';
             return d;
         }(), "end in row"},
        {"more rows than data", replaced(picturedocs::photoshopDocument(hex), "%ImageData: 20 10", "%ImageData: 20 12"), "end in row 11"},
        {"a bad flag", replaced(picturedocs::photoshopDocument(hex), " 1 2 \"beginimage\"", " 1 9 \"beginimage\""), "flag 9"},
        {"an unknown mode", replaced(picturedocs::photoshopDocument(hex), "%ImageData: 20 10 8 3", "%ImageData: 20 10 8 5"), "mode 5"},
        {"16 bits a sample", replaced(picturedocs::photoshopDocument(hex), "%ImageData: 20 10 8", "%ImageData: 20 10 16"), "16 bits"},
        {"no start line", replaced(picturedocs::photoshopDocument(hex), "\nbeginimage\n", "\nbegin_image\n"), "start line"},
        {"JPEG data ending early", picturedocs::photoshopDocumentCut(jpeg, 400), "JPEG"},
        {"JPEG of another size", replaced(jpegDocument, "%ImageData: 20 10", "%ImageData: 20 11"), "20 x 10 pixels"},
        {"JPEG data damaged", replaced(jpegDocument, jpegDocument.substr(jpegDocument.find("beginimage\n") + 200, 40), std::string(40, 'z')), "JPEG"},
        {"EPSI preview cut short", replaced(picturedocs::epsiDocument(10, 10, 8, epsiSamples(10, 10, 8)), "%%BeginPreview: 10 10", "%%BeginPreview: 10 14"), "ends before its last row"},
        {"EPSI of depth 3", replaced(picturedocs::epsiDocument(10, 10, 8, epsiSamples(10, 10, 8)), "%%BeginPreview: 10 10 8", "%%BeginPreview: 10 10 3"), "3 bits"},
        {"EPSI preview a whole row short",
         "%!PS-Adobe-3.0 EPSF-3.0\n%%BeginPreview: 4 4 1 1\n%7A9FC4\n%%EndPreview\n%%EOF\n",
         "ends before its last row"},
        {"EPSI without a size", "%!PS-Adobe-3.0 EPSF-3.0\n%%BeginPreview: x\n%%EndPreview\n", "no size"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rgb ours;
        PictureFacts facts;
        std::string error;
        EXPECT_FALSE(picturechecks::readPicture(c.document, &ours, &facts, &error));
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
}

// A document without either picture has none.
TEST(BrokenPictures, NoPictureIsNoneWithoutAReason) {
    MemoryPictureInput input(reinterpret_cast<const uint8_t*>("%!PS\n%%BoundingBox: 0 0 1 1\n"), 27);
    std::string error = "x";
    EXPECT_EQ(findPicture(&input, &error), nullptr);
    EXPECT_EQ(error, "");
}

// Every corpus document with an EPSI preview or Photoshop image data: our pixels beside
// Ghostscript's drawing of the document at the picture's size, right way up. Gray and RGB
// images (ASCII, binary, ASCII85 and JPEG data) within 2 levels at every pixel; CMYK within a
// mean of 12 levels (Ghostscript's CMYK to RGB is not libtiff's); an EPSI preview, a
// low-resolution picture of the drawing, in structure: after thresholding at half gray at most
// 10% of pixels differ.
TEST(PictureCorpus, MatchesGhostscriptsDrawing) {
    if (!picturechecks::haveGhostscript()) GTEST_SKIP() << "Ghostscript is not installed";
    std::vector<std::string> files;
    listFiles(corpus::folder(), &files);
    int compared = 0;
    for (const std::string& file : files) {
        const std::string document = docs::readFile(file);
        if (document.find("%%BeginPreview:") == std::string::npos &&
            document.find("%ImageData:") == std::string::npos) {
            continue;
        }
        SCOPED_TRACE(file);
        Rgb ours, drawn;
        PictureFacts facts;
        std::string error;
        ASSERT_TRUE(picturechecks::readPicture(document, &ours, &facts, &error, 64)) << error;
        ASSERT_TRUE(picturechecks::ghostscriptDrawing(document, ours.width, ours.height, &drawn));
        const picturechecks::Difference d = picturechecks::difference(ours, drawn);
        const bool cmyk = document.find("%ImageData:") != std::string::npos &&
                          [&] {
                              const size_t at = document.find("%ImageData:");
                              std::istringstream in(document.substr(at + 11, 40));
                              int c, r, depth, mode;
                              in >> c >> r >> depth >> mode;
                              return mode == 4;
                          }();
        if (facts.kind == PictureKind::kEpsi) {
            EXPECT_LE(picturechecks::thresholdedDifference(ours, drawn), 0.10);
        } else if (cmyk) {
            EXPECT_LE(d.mean, 12.0);
        } else {
            EXPECT_LE(d.largest, 2);
        }
        std::printf("%s: %s %d x %d, largest difference %d, mean %.2f\n", file.c_str(),
                    pictureKindName(facts.kind), ours.width, ours.height, d.largest, d.mean);
        ++compared;
    }
    if (compared == 0) GTEST_SKIP() << "no corpus document carries an EPSI preview or Photoshop image";
}

}  // namespace
