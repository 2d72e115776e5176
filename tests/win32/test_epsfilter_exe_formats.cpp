// epsfilter.exe writes the format its output's name or --format says, under Wine: TIFF, JPEG
// and PNG files read back through the Windows builds of libtiff, libjpeg-turbo and libpng give
// the pixels of the BMP file it writes of the same document (JPEG within the tolerances of the
// native tests), --format on standard output, and the refusals, which write nothing.
#include <windows.h>

#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/documents.h"
#include "tests/support/picture_files.h"
#include "tests/win32/support/exe_programs.h"

using namespace pictures;

namespace {

using exe::scratch;

using docs::readFile;

// Binary mode keeps Windows from turning each LF into CR LF, which would alter the document's
// bytes. The temporary stream closes at the end of the statement, so the bytes are on disk before
// a program is started on them.
void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// True for a folder as well as for a file, since both have attributes.
bool exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// The names in the scratch folder, sorted.
std::vector<std::string> listing() { return exe::listing(scratch()); }

// Runs epsfilter.exe with `arguments`, its standard output into the file `output` when one is
// named, and returns its exit status.
int run(const std::vector<std::string>& arguments, const std::string& output = "") {
    return exe::runProgram(exe::folderOfThisProgram() + "epsfilter.exe", arguments, "", output);
}

// The BMP is decoded first and serves as the reference for the other three formats. A failed
// ASSERT ends the whole test, the remaining kinds included, while a failed EXPECT lets the other
// checks go on.
TEST(EpsfilterExeFormats, EachFormatReadsBackThroughItsLibraryToTheBmpPixels) {
    for (const Kind& k : kinds()) {
        const std::string base = scratch() + k.name;
        writeFile(base + ".eps", k.document);
        ASSERT_EQ(run({"extract", base + ".eps", base + ".bmp"}), 0) << k.name;
        Pixels expected, decoded;
        ASSERT_TRUE(bmpPixels(readFile(base + ".bmp"), &expected)) << k.name;

        // The upper-case extension, given without --format, also checks that the case of the
        // name's ending does not matter.
        ASSERT_EQ(run({"extract", base + ".eps", base + ".TIF"}), 0) << k.name;
        TiffFacts tiff;
        ASSERT_TRUE(readTiff(base + ".TIF", &decoded, &tiff)) << k.name;
        // Comparing inside EXPECT_TRUE makes a failure print the message alone and not the pixel
        // data.
        EXPECT_TRUE(decoded.rgb == expected.rgb) << k.name << ": the TIFF's pixels differ";
        EXPECT_EQ(tiff.photometric, k.photometric) << k.name;
        EXPECT_EQ(tiff.compression, COMPRESSION_LZW) << k.name;

        // Both rounds write the same .jpeg file, so the second also has to replace the first one's
        // output.
        for (const char* quality : {"90", "100"}) {
            ASSERT_EQ(run({"extract", "--quality", quality, base + ".eps", base + ".jpeg"}), 0) << k.name;
            JpegFacts jpeg;
            ASSERT_TRUE(readJpeg(readFile(base + ".jpeg"), &decoded, &jpeg)) << k.name;
            // Pixels at the same offset correspond only when the rows are equally long, so the
            // width has to match before the difference means anything.
            ASSERT_EQ(decoded.width, expected.width) << k.name;
            const Difference d = difference(decoded.rgb, expected.rgb);
            // Making one side a std::string compares the characters; two plain char pointers would
            // be compared by address.
            const bool best = quality == std::string("100");
            EXPECT_LE(d.mean, best ? k.meanAt100 : k.meanAt90) << k.name << " at " << quality;
            // The largest single error is bounded at quality 100 alone. At 90 only the mean is,
            // because stronger quantisation can throw single pixels near sharp edges far off.
            if (best) {
                EXPECT_LE(d.largest, k.largestAt100) << k.name;
            }
            EXPECT_EQ(jpeg.components, k.jpegComponents) << k.name;
        }

        ASSERT_EQ(run({"extract", base + ".eps", base + ".png"}), 0) << k.name;
        ASSERT_TRUE(readPng(readFile(base + ".png"), &decoded)) << k.name;
        EXPECT_TRUE(decoded.rgb == expected.rgb) << k.name << ": the PNG's pixels differ";
    }
}

TEST(EpsfilterExeFormats, FormatNamesTheFormatOnStandardOutput) {
    const std::string in = scratch() + "stdout.eps";
    writeFile(in, embeddedDocument(61, 40, 8));
    struct Case {
        const char* format;     // "" for none
        const char* extension;  // the regular file of the same format
    };
    // The first case gives no --format and expects a BMP on standard output. The others mix upper
    // and lower case: "Tiff" runs extract --format Tiff on the document with "-" as output, and
    // the result must equal regular.tif.
    const Case cases[] = {{"", ".bmp"}, {"Tiff", ".tif"}, {"jpg", ".jpg"}, {"PNG", ".png"}, {"bmp", ".bmp"}};
    for (const Case& c : cases) {
        const std::string regular = scratch() + "regular" + c.extension;
        const std::string piped = scratch() + "piped.out";
        ASSERT_EQ(run({"extract", in, regular}), 0) << c.extension;
        std::vector<std::string> words = {"extract"};
        // An empty string leaves the option out altogether, so the program sees just extract, the
        // input and "-".
        if (*c.format) {
            words.push_back("--format");
            words.push_back(c.format);
        }
        words.push_back(in);
        words.push_back("-");
        ASSERT_EQ(run(words, piped), 0) << c.format;
        // The files must agree byte for byte, so standard output has to be binary: in text mode
        // each 0x0A of the picture would come out as 0x0D 0x0A.
        EXPECT_TRUE(readFile(piped) == readFile(regular)) << "--format " << c.format << " to -";
    }
}

TEST(EpsfilterExeFormats, AFormatTheNameDoesNotSayIsRefusedAndNothingIsWritten) {
    const std::string in = scratch() + "refused.eps";
    writeFile(in, embeddedDocument(61, 40, 8));
    struct Case {
        std::vector<std::string> options;
        const char* name;
    };
    // In order: an ending that names no supported format, no ending at all, a valid --format with
    // an ending that names none, a --format that contradicts the ending, and an unsupported
    // --format with a supported ending.
    const Case cases[] = {
        {{}, "out.gif"},
        {{}, "out"},
        {{"--format", "jpg"}, "out.data"},
        {{"--format", "png"}, "out.jpg"},
        {{"--format", "gif"}, "out.png"},
    };
    for (const Case& c : cases) {
        for (bool existing : {false, true}) {
            const std::string out = scratch() + c.name;
            // Clears whatever an earlier round or run left under this name, so that the first
            // round starts without the file. The result is ignored because a missing file is fine.
            DeleteFileA(out.c_str());
            if (existing) writeFile(out, "what stood here\n");
            // Taken after the optional write, so the existing file belongs to the expected names.
            // Comparing the whole folder also catches a temporary file left behind under another
            // name.
            const std::vector<std::string> before = listing();
            std::vector<std::string> words = {"extract"};
            words.insert(words.end(), c.options.begin(), c.options.end());
            words.push_back(in);
            words.push_back(out);
            EXPECT_EQ(run(words), 2) << c.name;
            EXPECT_EQ(listing(), before) << c.name;
            if (existing) {
                // The listing holds names only, so a file emptied or overwritten in place shows up
                // here and nowhere else.
                EXPECT_EQ(readFile(out), "what stood here\n") << c.name;
            } else {
                EXPECT_FALSE(exists(out)) << c.name;
            }
        }
    }
}

}  // namespace
