// extract writes the format its output's name or --format says: TIFF files read back through
// libtiff and PNG files through libpng give the pixels of the BMP file extract writes of the
// same document, JPEG files through libjpeg-turbo within a stated tolerance, every depth and
// palette a document can have; a format on standard output; the refusals, which write nothing;
// thumbnail's PNG whatever the name; memory that stays flat whatever the image's size.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/portable/epsfilter_runner.h"
#include "tests/support/documents.h"
#include "tests/support/picture_files.h"
#include "tests/support/tiff_builder.h"

using namespace pictures;

namespace {

const std::string& outputFolder() {
    static const std::string folder = [] {
        const std::string made = cli::scratch() + "/formats";
        mkdir(made.c_str(), 0755);
        return made;
    }();
    return folder;
}

// The document of `k` in the output folder, and the BMP extract writes of it.
std::string documentAndBmp(const Kind& k, Pixels* bmp, int32_t* xPels) {
    const std::string base = outputFolder() + "/" + k.name;
    cli::writeFile(base + ".eps", k.document);
    const cli::Run run = cli::epsfilter({"extract", base + ".eps", base + ".bmp"});
    EXPECT_EQ(run.exit, 0) << k.name << ": " << run.err;
    EXPECT_TRUE(bmpPixels(cli::readFile(base + ".bmp"), bmp, xPels)) << k.name;
    return base;
}

TEST(ExtractFormats, TiffFilesReadBackThroughLibtiffToTheBmpPixels) {
    for (const Kind& k : kinds()) {
        Pixels expected, decoded;
        int32_t xPels = 0;
        const std::string base = documentAndBmp(k, &expected, &xPels);
        for (const char* extension : {".tif", ".TIFF"}) {
            const cli::Run run = cli::epsfilter({"extract", base + ".eps", base + extension});
            ASSERT_EQ(run.exit, 0) << k.name << extension << ": " << run.err;
            TiffFacts facts;
            ASSERT_TRUE(readTiff(base + extension, &decoded, &facts)) << k.name << extension;
            EXPECT_EQ(decoded.width, expected.width) << k.name;
            EXPECT_EQ(decoded.height, expected.height) << k.name;
            EXPECT_TRUE(decoded.rgb == expected.rgb) << k.name << extension << ": the pixels differ";
            EXPECT_EQ(facts.photometric, k.photometric) << k.name;
            EXPECT_EQ(facts.compression, COMPRESSION_LZW) << k.name;
            EXPECT_FALSE(facts.tiled) << k.name;
            EXPECT_EQ(facts.samples, k.photometric == PHOTOMETRIC_RGB ? 3 : 1) << k.name;
            // Strips of about 64 KiB: the larger images have several.
            const uint64_t rowBytes = (static_cast<uint64_t>(expected.width) * facts.bits * facts.samples + 7) / 8;
            EXPECT_EQ(facts.rowsPerStrip, std::min<uint64_t>(expected.height, std::max<uint64_t>(1, 65536 / rowBytes))) << k.name;
            // The document's resolution: whole dots per inch where it is one, else per cm.
            if (facts.unit == RESUNIT_INCH) {
                EXPECT_EQ(static_cast<int32_t>(std::ceil(facts.xResolution * 39.37f)), xPels) << k.name;
            } else {
                EXPECT_EQ(facts.unit, RESUNIT_CENTIMETER) << k.name;
                EXPECT_EQ(std::lround(facts.xResolution * 100), xPels) << k.name;
            }
        }
    }
}

TEST(ExtractFormats, JpegFilesReadBackThroughLibjpegNearTheBmpPixels) {
    for (const Kind& k : kinds()) {
        Pixels expected, decoded;
        int32_t xPels = 0;
        const std::string base = documentAndBmp(k, &expected, &xPels);
        struct Quality {
            std::vector<std::string> options;
            const char* extension;
            double mean;   // 256: not checked
            int largest;   // 256: not checked
            int lumaSampling;
        };
        // Below 90 colour is halved both ways: a smaller file, whose error says little.
        const Quality qualities[] = {
            {{}, ".jpg", k.meanAt90, 256, 1},
            {{"--quality", "100"}, ".JPEG", k.meanAt100, k.largestAt100, 1},
            {{"--quality", "75"}, ".jpeg", 256, 256, 2},
        };
        for (const Quality& q : qualities) {
            std::vector<std::string> words = {"extract"};
            words.insert(words.end(), q.options.begin(), q.options.end());
            words.push_back(base + ".eps");
            words.push_back(base + q.extension);
            const cli::Run run = cli::epsfilter(words);
            ASSERT_EQ(run.exit, 0) << k.name << q.extension << ": " << run.err;
            JpegFacts facts;
            ASSERT_TRUE(readJpeg(cli::readFile(base + q.extension), &decoded, &facts)) << k.name;
            EXPECT_EQ(decoded.width, expected.width) << k.name;
            EXPECT_EQ(decoded.height, expected.height) << k.name;
            const Difference d = difference(decoded.rgb, expected.rgb);
            EXPECT_LE(d.mean, q.mean) << k.name << q.extension;
            if (q.largest < 256) {
                EXPECT_LE(d.largest, q.largest) << k.name << q.extension;
            }
            EXPECT_EQ(facts.components, k.jpegComponents) << k.name;
            // Colour keeps its full resolution from quality 90 up; gray has one component.
            if (k.jpegComponents == 3) {
                EXPECT_EQ(facts.lumaSampling, q.lumaSampling) << k.name << q.extension;
            }
            if (q.mean == 256) {
                EXPECT_LT(cli::readFile(base + q.extension).size(), cli::readFile(base + ".jpg").size())
                    << k.name << ": quality 75 is smaller than 90";
            }
            if (facts.densityUnit == 1) {
                EXPECT_EQ(static_cast<int32_t>(std::ceil(facts.xDensity * 39.37)), xPels) << k.name;
            } else {
                EXPECT_EQ(facts.densityUnit, 2) << k.name;
                EXPECT_EQ(facts.xDensity, std::lround(xPels / 100.0)) << k.name;
            }
        }
    }
}

// Another reader than the one that wrote them: Pillow (the system's Python) decodes each TIFF
// file to the BMP's pixels and each JPEG file to its size.
TEST(ExtractFormats, PillowReadsTheTiffAndJpegFiles) {
    if (cli::runShell("/usr/bin/python3 -c 'import PIL'").exit != 0) {
        GTEST_SKIP() << "no Pillow for /usr/bin/python3 (python3-pil)";
    }
    const char* script =
        "import sys\n"
        "from PIL import Image\n"
        "bmp = Image.open(sys.argv[1]).convert('RGB')\n"
        "tif = Image.open(sys.argv[2])\n"
        "jpg = Image.open(sys.argv[3])\n"
        "jpg.load()\n"
        "same = tif.convert('RGB').tobytes() == bmp.tobytes()\n"
        "print(tif.mode, tif.info.get('compression'), jpg.format, jpg.size == bmp.size, same)\n";
    const std::string scriptPath = outputFolder() + "/pillow-check.py";
    cli::writeFile(scriptPath, script);
    for (const Kind& k : kinds()) {
        Pixels expected;
        int32_t xPels = 0;
        const std::string base = documentAndBmp(k, &expected, &xPels);
        ASSERT_EQ(cli::epsfilter({"extract", base + ".eps", base + ".pillow.tif"}).exit, 0) << k.name;
        ASSERT_EQ(cli::epsfilter({"extract", base + ".eps", base + ".pillow.jpg"}).exit, 0) << k.name;
        const cli::Run run = cli::runShell("/usr/bin/python3 " + cli::quoted(scriptPath) + " " +
                                           cli::quoted(base + ".bmp") + " " +
                                           cli::quoted(base + ".pillow.tif") + " " +
                                           cli::quoted(base + ".pillow.jpg"));
        EXPECT_EQ(run.exit, 0) << k.name << ": " << run.err;
        EXPECT_NE(run.out.find(" tiff_lzw JPEG True True"), std::string::npos) << k.name << ": " << run.out;
    }
}

TEST(ExtractFormats, PngFilesByAnyCaseOfTheirNameReadBackToTheBmpPixels) {
    for (const Kind& k : kinds()) {
        Pixels expected, decoded;
        int32_t xPels = 0;
        const std::string base = documentAndBmp(k, &expected, &xPels);
        const cli::Run run = cli::epsfilter({"extract", base + ".eps", base + ".PnG"});
        ASSERT_EQ(run.exit, 0) << k.name << ": " << run.err;
        ASSERT_TRUE(readPng(cli::readFile(base + ".PnG"), &decoded)) << k.name;
        EXPECT_TRUE(decoded.rgb == expected.rgb) << k.name << ": the pixels differ";
    }
}

TEST(ExtractFormats, FormatNamesTheFormatOnStandardOutputAndDescriptors) {
    const Kind& k = kinds()[2];
    const std::string in = outputFolder() + "/stdout.eps";
    cli::writeFile(in, k.document);
    struct Case {
        const char* format;     // "" for none
        const char* extension;  // the regular file of the same format
    };
    const Case cases[] = {
        {"", ".bmp"},     {"bmp", ".bmp"},   {"BMP", ".bmp"}, {"png", ".png"}, {"Png", ".png"},
        {"tif", ".tif"},  {"TIFF", ".tif"},  {"jpg", ".jpg"}, {"jpeg", ".jpg"}, {"JPG", ".jpg"},
    };
    for (const Case& c : cases) {
        const std::string regular = outputFolder() + "/stdout" + c.extension;
        ASSERT_EQ(cli::epsfilter({"extract", in, regular}).exit, 0) << c.extension;
        const std::string expected = cli::readFile(regular);
        const std::string format = *c.format ? std::string(" --format ") + c.format : std::string();
        const std::string program = cli::quoted(cli::epsfilterPath()) + " extract" + format + " " +
                                    cli::quoted(in);
        const std::string fifo = cli::quoted(outputFolder() + "/fifo");
        for (const std::string& line :
             {program + " - | cat", program + " /dev/stdout | cat",
              program + " /dev/fd/3 3>&1 >/dev/null | cat",
              "(rm -f " + fifo + "; mkfifo " + fifo + "; cat " + fifo + " & " + program + " " +
                  fifo + " >/dev/null; status=$?; wait; exit $status)"}) {
            const cli::Run run = cli::runShell(line);
            EXPECT_EQ(run.exit, 0) << line << ": " << run.err;
            EXPECT_TRUE(run.out == expected) << line << ": not the " << c.extension << " file's bytes";
        }
    }
}

TEST(ExtractFormats, AFormatTheNameDoesNotSayIsRefusedAndNothingIsWritten) {
    const std::string folder = outputFolder() + "/refused";
    mkdir(folder.c_str(), 0755);
    const std::string in = outputFolder() + "/refused.eps";
    cli::writeFile(in, kinds()[2].document);
    struct Case {
        const char* label;
        std::vector<std::string> options;
        const char* name;
        const char* says;  // a part of the message
    };
    const Case cases[] = {
        {"another extension", {}, "out.gif", "extension is none of the formats"},
        {"no extension", {}, "out", "extension is none of the formats"},
        {"a dot in the folder only", {}, "sub.png/out", "extension is none of the formats"},
        {"--format for another extension", {"--format", "png"}, "out.data", "extension is none of the formats"},
        {"--format for no extension", {"--format", "tif"}, "out", "extension is none of the formats"},
        {"--format against .jpg", {"--format", "png"}, "out.jpg", "the name says JPEG and --format png says PNG"},
        {"--format against .TIF", {"--format", "bmp"}, "out.TIF", "the name says TIFF and --format bmp says BMP"},
        {"--format against .bmp", {"--format", "jpeg"}, "out.bmp", "the name says BMP and --format jpeg says JPEG"},
        {"--format of no format", {"--format", "gif"}, "out.png", "--format gif is no format"},
        {"--format of no format to -", {"--format", "webp"}, "-", "--format webp is no format"},
        {"--format that is empty", {"--format", ""}, "out.bmp", "--format  is no format"},
    };
    mkdir((folder + "/sub.png").c_str(), 0755);
    for (const Case& c : cases) {
        for (bool existing : {false, true}) {
            const std::string out = c.name == std::string("-") ? "-" : folder + "/" + c.name;
            if (out != "-") std::remove(out.c_str());
            const std::string old = "what stood here\n";
            if (existing && out != "-") cli::writeFile(out, old);
            const std::vector<std::string> before = cli::listing(folder), inSub = cli::listing(folder + "/sub.png");
            std::vector<std::string> words = {"extract"};
            words.insert(words.end(), c.options.begin(), c.options.end());
            words.push_back(in);
            words.push_back(out);
            const cli::Run run = cli::epsfilter(words);
            EXPECT_EQ(run.exit, 2) << c.label;
            EXPECT_NE(run.err.find(c.says), std::string::npos) << c.label << ": " << run.err;
            EXPECT_NE(run.err.find("bmp, png, tif (tiff), jpg (jpeg)"), std::string::npos)
                << c.label << ": the list of formats: " << run.err;
            EXPECT_EQ(run.out, "") << c.label;
            EXPECT_EQ(cli::listing(folder), before) << c.label;
            EXPECT_EQ(cli::listing(folder + "/sub.png"), inSub) << c.label;
            if (out == "-") continue;
            if (existing) {
                EXPECT_EQ(cli::readFile(out), old) << c.label;
            } else {
                EXPECT_FALSE(cli::exists(out)) << c.label;
            }
        }
    }
    for (const char* quality : {"0", "101", "high"}) {
        const cli::Run run = cli::epsfilter({"extract", "--quality", quality, in, folder + "/q.jpg"});
        EXPECT_EQ(run.exit, 2) << quality;
        EXPECT_NE(run.err.find("quality"), std::string::npos) << quality << ": " << run.err;
        EXPECT_FALSE(cli::exists(folder + "/q.jpg")) << quality;
    }
}

// A job that fails part of the way leaves what stood at the output as it was, and nothing
// beside it, in each format.
TEST(ExtractFormats, AJobThatFailsHalfWayLeavesTheOldFileOrNothing) {
    const std::string folder = outputFolder() + "/failing";
    mkdir(folder.c_str(), 0755);
    // Noise compresses badly: each file is about as large as the pixels, 490 KB.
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
    const std::string input = folder + "/in.eps";
    struct Case {
        const char* label;
        std::string document;
        std::string prefix;  // shell commands before the program
        int exit;
        const char* says;
    };
    const Case cases[] = {
        {"rows that run out half-way", noise.substr(0, noise.size() / 2), "", 1, ""},
        {"writes refused past 100 KiB", noise, "trap '' XFSZ; ulimit -f 200; ", 2, "cannot write the file"},
    };
    for (const char* extension : {".tif", ".jpg", ".bmp"}) {
        const std::string output = folder + "/out" + extension;
        for (const Case& c : cases) {
            for (bool existing : {true, false}) {
                cli::writeFile(input, c.document);
                std::remove(output.c_str());
                const std::string old = "the file that stood here before\n";
                if (existing) cli::writeFile(output, old);
                const std::vector<std::string> before = cli::listing(folder);
                const cli::Run run = cli::runShell(
                    "sh -c " + cli::quoted(c.prefix + "exec " + cli::quoted(cli::epsfilterPath()) +
                                           " extract --quality 100 " + cli::quoted(input) + " " +
                                           cli::quoted(output)));
                EXPECT_EQ(run.exit, c.exit) << c.label << extension << ": " << run.err;
                EXPECT_NE(run.err.find(c.says), std::string::npos) << c.label << extension << ": " << run.err;
                if (existing) {
                    EXPECT_EQ(cli::readFile(output), old) << c.label << extension;
                } else {
                    EXPECT_FALSE(cli::exists(output)) << c.label << extension;
                }
                EXPECT_EQ(cli::listing(folder), before) << c.label << extension << ": nothing left beside it";
            }
        }
    }
}

TEST(ExtractFormats, ThumbnailWritesPngWhateverTheName) {
    if (cli::epsfilter({"--help"}).out.find("\n  thumbnail") == std::string::npos) {
        GTEST_SKIP() << "built without the thumbnail command";
    }
    const std::string in = outputFolder() + "/thumb.eps";
    cli::writeFile(in, kinds().back().document);
    for (const char* name : {"t.jpg", "t.bmp", "t.TIF", "t", "t.thumbnail-tmp"}) {
        const std::string out = outputFolder() + "/" + name;
        const cli::Run run = cli::epsfilter({"thumbnail", "-s", "64", in, out});
        ASSERT_EQ(run.exit, 0) << name << ": " << run.err;
        EXPECT_EQ(cli::readFile(out).substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8)) << name;
    }
}

// The peak memory (resident kilobytes) of one run of the program with `arguments`, as GNU
// time measures it (its own child's, not this process's, which the kernel would count for a
// program started straight from here); -1 when the run failed.
long peakKilobytes(const std::vector<std::string>& arguments) {
    const std::string report = cli::scratch() + "/peak";
    std::string line = "/usr/bin/time -f %M -o " + cli::quoted(report) + " " + cli::quoted(cli::epsfilterPath());
    for (const std::string& a : arguments) line += " " + cli::quoted(a);
    if (cli::runShell(line).exit != 0) return -1;
    return std::atol(cli::readFile(report).c_str());
}

TEST(ExtractFormats, MemoryStaysFlatWhateverTheImagesSize) {
    if (access("/usr/bin/time", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/time (Debian's time)";
    // 6000 x 4000 8-bit pixels (24 MB) against 600 x 400: the larger may take a few strips
    // more, never its image.
    const std::string small = outputFolder() + "/small.eps", large = outputFolder() + "/large.eps";
    cli::writeFile(small, embeddedDocument(600, 400, 8));
    {
        std::vector<std::string> rows(4000);
        for (int y = 0; y < 4000; ++y) {
            std::string& hex = rows[y];
            hex.reserve(12000);
            for (int x = 0; x < 6000; ++x) {
                const uint8_t v = static_cast<uint8_t>((x / 7 + y / 5) * 3);
                hex += "0123456789ABCDEF"[v >> 4];
                hex += "0123456789ABCDEF"[v & 15];
            }
        }
        cli::writeFile(large, docs::embeddedImage(6000, 4000, 8, 6000, 72, rows));
    }
    for (const char* extension : {".tif", ".jpg"}) {
        const std::string out = outputFolder() + "/flat" + extension;
        const long a = peakKilobytes({"extract", small, out});
        const long b = peakKilobytes({"extract", large, out});
        ASSERT_GT(a, 0) << extension;
        ASSERT_GT(b, 0) << extension;
        EXPECT_LT(b - a, 8 * 1024) << extension << ": " << a << " KiB for the small image, " << b
                                   << " KiB for the large one";
    }
    std::remove(large.c_str());
}

}  // namespace
