// epsfilter add-preview: the binary EPS it writes (header, the PostScript section byte for byte,
// a TIFF preview libtiff reads and the filter shows), the preview's pixels against Ghostscript's
// own drawing, the same bytes when run on its output, hostile documents stopped with nothing
// written, the sandbox's refusals, and pictures given with --from with no Ghostscript at all.
#include <gtest/gtest.h>
#include <png.h>
#include <tiffio.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/portable/epsfilter_runner.h"
#include "tests/support/corpus.h"
#include "tests/support/documents.h"
#include "tests/support/file_list.h"

namespace {

// Puts `bytes` into the scratch folder and gives back the full path. `name` may hold a subfolder,
// as "hostile/kept.eps" does, but that folder must have been made first. Loops use the same name
// on each pass, so a path returned earlier stands for the latest bytes written there.
std::string fixture(const std::string& name, const std::string& bytes) {
    const std::string path = cli::scratch() + "/" + name;
    cli::writeFile(path, bytes);
    return path;
}

// The iterator-range constructor keeps zero bytes, which a binary EPS is full of; building the
// string from a char pointer would stop at the first one.
std::string text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Reads four bytes, lowest first, by going from the highest address down: C5 D0 D3 C6 gives
// 0xC6D3D0C5. The cast to unsigned char keeps bytes of 0x80 and above from being sign-extended
// over the bits already gathered. at() throws when the four bytes run past the end, so callers
// check the length first.
uint32_t le32(const std::string& bytes, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(bytes.at(at + i));
    return v;
}

// Asks the shell, so `program` can be a name looked up on the PATH or a full path such as
// /usr/bin/convert. It goes into the command unquoted and must be a plain word.
bool have(const char* program) {
    return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

// A macro and not a function because GTEST_SKIP returns from the function it stands in: inside a
// helper it would leave only the helper, and the test body would run on.
#define NEED_GHOSTSCRIPT()                                                         \
    if (!have("gs") || !have("bwrap")) GTEST_SKIP() << "gs or bwrap is not installed"

// A document of 40 x 20 points: white, a red square at its top left, a blue bar along its
// bottom right, so that a drawing upside down or mirrored shows.
std::string drawing(const std::string& eol = "\n") {
    // PostScript's y axis points up, so "0 10 10 10 rectfill" covers x 0 to 10 and y 10 to 20,
    // which is the top left of the 20-point-high box, and "20 0 20 5" covers the right half of the
    // lowest 5 points. The bottom left stays white, which the pixel test relies on. `eol` sets the
    // line ends of the whole document.
    return docs::textDocument("0 0 40 20",
                              "%%Title: (test drawing)\n%%EndComments\n"
                              "1 0 0 setrgbcolor 0 10 10 10 rectfill\n"
                              "0 0 1 setrgbcolor 20 0 20 5 rectfill\n"
                              "0 setgray 12 12 moveto 30 18 lineto stroke\n",
                              eol);
}

// The binary header, the PostScript section and the TIFF section of an output.
struct Output {
    // Becomes true only after the offsets and lengths have been checked. `header` may already be
    // filled while this is still false, so test this first.
    bool valid = false;
    std::string header, postscript, tiff;
};

// Cuts a binary EPS into its parts, or returns an Output that is not valid. The length test comes
// before the signature test because le32 throws on fewer than four bytes, and with 30 bytes there
// every header field can be read.
Output split(const std::string& bytes) {
    Output o;
    if (bytes.size() < 30 || le32(bytes, 0) != 0xC6D3D0C5u) return o;
    o.header = bytes.substr(0, 30);
    const uint32_t psOffset = le32(bytes, 4), psLength = le32(bytes, 8);
    const uint32_t tiffOffset = le32(bytes, 20), tiffLength = le32(bytes, 24);
    // The sums are made in 64 bits, since an offset and a length near 4 GiB would wrap in 32 and
    // pass. The TIFF section must end exactly at the end of the file, so stray bytes after it make
    // the output invalid. Passing both tests also means neither offset lies past the end, where
    // substr would throw.
    if (psOffset + static_cast<uint64_t>(psLength) > bytes.size() ||
        tiffOffset + static_cast<uint64_t>(tiffLength) != bytes.size()) {
        return o;
    }
    o.postscript = bytes.substr(psOffset, psLength);
    o.tiff = bytes.substr(tiffOffset, tiffLength);
    o.valid = true;
    return o;
}

// A TIFF as libtiff reads it: its tags and its pixels as RGB, top row first.
struct Tiff {
    // Set only when the pixels were decoded as well. Tags can be filled in while this is false,
    // and a tag that TIFFGetField does not find keeps the zero given here.
    bool valid = false;
    uint32_t width = 0, height = 0;
    uint16_t bits = 0, samples = 0, photometric = 0, compression = 0, unit = 0;
    uint32_t rowsPerStrip = 0, strips = 0;
    float xResolution = 0, yResolution = 0;
    std::string rgb;
};

// TIFFOpen takes a path, so the bytes go through preview.tif in the scratch folder. The next call
// writes over that file, but the returned Tiff holds its own copy of tags and pixels.
Tiff readTiff(const std::string& bytes) {
    Tiff t;
    const std::string path = fixture("preview.tif", bytes);
    TIFF* tiff = TIFFOpen(path.c_str(), "r");
    if (tiff == nullptr) return t;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &t.width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &t.height);
    // The Defaulted calls answer with the TIFF default when a tag is absent. Size, photometric and
    // resolution are read with the plain call, so leaving one of those out shows as 0 and fails
    // the comparison in the test.
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &t.bits);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &t.samples);
    TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &t.photometric);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &t.compression);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &t.rowsPerStrip);
    TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &t.xResolution);
    TIFFGetField(tiff, TIFFTAG_YRESOLUTION, &t.yResolution);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_RESOLUTIONUNIT, &t.unit);
    t.strips = TIFFNumberOfStrips(tiff);
    // The product is made in size_t so that large sides do not wrap in 32 bits. A side of zero
    // gives an empty raster, and the result then stays not valid.
    std::vector<uint32_t> raster(static_cast<size_t>(t.width) * t.height);
    if (!raster.empty() &&
        TIFFReadRGBAImageOriented(tiff, t.width, t.height, raster.data(), ORIENTATION_TOPLEFT, 0)) {
        // libtiff hands over packed RGBA for every kind of TIFF, with gray and 1-bit pixels spread
        // to three equal samples. That lets all depths be compared with the same RGB strings; the
        // alpha byte is dropped.
        for (uint32_t p : raster) {
            t.rgb += static_cast<char>(TIFFGetR(p));
            t.rgb += static_cast<char>(TIFFGetG(p));
            t.rgb += static_cast<char>(TIFFGetB(p));
        }
        t.valid = true;
    }
    TIFFClose(tiff);
    return t;
}

// Ghostscript's own drawing of `path` (run directly, as a person would) as RGB, top row first.
// `page` (points, "W H"), when given, is the page before -dEPSCrop sets the bounding box's:
// what stays when Ghostscript does not find one.
bool ghostscriptDrawing(const std::string& path, int dpi, const char* device, uint32_t* width,
                        uint32_t* height, std::string* rgb, const std::string& page = "") {
    // Each call draws into the same reference.pnm and reads it back before returning. When
    // Ghostscript fails the function returns false and the three results are left as they were.
    const std::string out = cli::scratch() + "/reference.pnm";
    std::string size;
    // "40 20" becomes -dDEVICEWIDTHPOINTS=40 -dDEVICEHEIGHTPOINTS=20; the split is at the first
    // space, so exactly one space must stand between the numbers.
    if (!page.empty()) {
        size = " -dDEVICEWIDTHPOINTS=" + page.substr(0, page.find(' ')) +
               " -dDEVICEHEIGHTPOINTS=" + page.substr(page.find(' ') + 1);
    }
    const cli::Run run = cli::runShell("gs -q -dSAFER -dBATCH -dNOPAUSE -dEPSCrop" + size + " -sDEVICE=" +
                                       std::string(device) + " -r" + std::to_string(dpi) +
                                       " -sOutputFile=" + cli::quoted(out) + " " + cli::quoted(path));
    if (run.exit != 0) return false;
    const std::string pnm = cli::readFile(out);
    // P6/P5/P4, width, height, (maxval), one white-space byte; Ghostscript writes a comment line.
    size_t at = 2;
    // Reads the header numbers one by one, starting after the two-byte magic: "P6", a comment
    // line, "40 20" and "255" give 40, 20, 255. A P4 bitmap has no maxval, so only two numbers are
    // read there; asking for a third would take digits out of the pixel data.
    std::vector<uint32_t> values;
    const size_t fields = pnm[1] == '4' ? 2 : 3;
    while (values.size() < fields && at < pnm.size()) {
        if (pnm[at] == '#') {
            at = pnm.find('\n', at);
            continue;
        }
        if (pnm[at] >= '0' && pnm[at] <= '9') {
            uint32_t v = 0;
            while (pnm[at] >= '0' && pnm[at] <= '9') v = v * 10 + (pnm[at++] - '0');
            values.push_back(v);
        } else {
            ++at;
        }
    }
    // The loop stops right behind the last digit, and exactly one white-space byte separates it
    // from the pixels. Skipping white space in a loop here would eat pixel bytes that happen to
    // have the value of a space or line end.
    ++at;
    *width = values[0];
    *height = values[1];
    rgb->clear();
    // Brings the three formats to RGB. P6 has three bytes a pixel, and P5 has one that is
    // repeated.
    for (uint32_t y = 0; y < *height; ++y) {
        for (uint32_t x = 0; x < *width; ++x) {
            unsigned r, g, b;
            if (pnm[1] == '6') {
                const size_t i = at + (static_cast<size_t>(y) * *width + x) * 3;
                r = static_cast<unsigned char>(pnm[i]);
                g = static_cast<unsigned char>(pnm[i + 1]);
                b = static_cast<unsigned char>(pnm[i + 2]);
            } else if (pnm[1] == '5') {
                r = g = b = static_cast<unsigned char>(pnm[at + static_cast<size_t>(y) * *width + x]);
            } else {
                // P4 rows are padded to whole bytes, the leftmost pixel is the highest bit, and a
                // set bit is black. With a width of 10 a row takes (10 + 7) / 8 = 2 bytes, and x =
                // 9 is in byte 1, shifted down by 7 - 1 = 6.
                const size_t rowBytes = (*width + 7) / 8;
                const unsigned char byte = static_cast<unsigned char>(pnm[at + y * rowBytes + x / 8]);
                r = g = b = (byte >> (7 - x % 8)) & 1 ? 0 : 255;
            }
            *rgb += static_cast<char>(r);
            *rgb += static_cast<char>(g);
            *rgb += static_cast<char>(b);
        }
    }
    return true;
}

// The largest difference of one sample between two RGB images of the same size.
int largestDifference(const std::string& a, const std::string& b) {
    // 256 is more than two samples can ever differ by (255), so images of unequal size fail any
    // tolerance a test allows. Two empty strings count as equal, so that an image was read at all
    // has to be checked separately.
    if (a.size() != b.size()) return 256;
    int largest = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const int d = std::abs(static_cast<unsigned char>(a[i]) - static_cast<unsigned char>(b[i]));
        if (d > largest) largest = d;
    }
    return largest;
}

// The three bytes of one pixel: at width 40, x = 1 and y = 1 is pixel 41, so bytes 123 to 125.
// `width` must be the width `rgb` was made with, or the row comes out wrong.
std::string pixel(const std::string& rgb, uint32_t width, uint32_t x, uint32_t y) {
    return rgb.substr((static_cast<size_t>(y) * width + x) * 3, 3);
}

// Runs add-preview on four kinds of input and takes the output apart: header fields, PostScript
// section, then the TIFF's tags. No --dpi is given, so 40 x 20 points must come out as 40 x 20
// pixels at 72 dpi.
TEST(CliAddPreview, WritesABinaryEpsWithTheSectionByteForByte) {
    NEED_GHOSTSCRIPT();
    const std::string section = drawing();
    // The hexadecimal preview here sits in PostScript comments, inside the section. It must come
    // through unchanged although the output also gets a TIFF. The box is the same as drawing()'s,
    // so the size checks below hold for it too.
    const std::string epsi = docs::textDocument(
        "0 0 40 20",
        "%%EndComments\n%%BeginPreview: 8 4 1 4\n%FF00FF00\n%00FF00FF\n%FF00FF00\n%00FF00FF\n"
        "%%EndPreview\n0 0 1 setrgbcolor 0 0 40 20 rectfill\n");
    // An input that already has everything the output must replace: another TIFF, a metafile and a
    // checksum other than FFFF. If any header field were copied over from the input, the checks on
    // bytes 12, 16 and 28 or on the TIFF's size would show it.
    docs::BinaryLayout withBoth;
    withBoth.postscript = section;
    withBoth.tiff = docs::tinyGrayTiff();
    withBoth.metafile = std::string(64, '\x01');
    withBoth.checksum = 0x1234;
    struct Case {
        const char* label;
        std::string input;
        std::string section;  // what the output's PostScript section must be
    };
    const Case cases[] = {
        {"text EPS", section, section},
        {"CR LF line ends", drawing("\r\n"), drawing("\r\n")},
        {"an EPSI preview stays in the section", epsi, epsi},
        {"binary EPS: its TIFF and metafile are replaced", text(docs::binaryDocument(withBoth)),
         section},
    };
    for (const Case& c : cases) {
        const std::string in = fixture("in.eps", c.input), out = cli::scratch() + "/out.eps";
        // Removes the output of the case before, so that a run that writes nothing cannot pass on
        // old bytes.
        std::remove(out.c_str());
        const cli::Run run = cli::epsfilter({"add-preview", in, out});
        ASSERT_EQ(run.exit, 0) << c.label << ": " << run.err;
        const Output o = split(cli::readFile(out));
        ASSERT_TRUE(o.valid) << c.label;
        EXPECT_EQ(o.postscript, c.section) << c.label;
        // The section starts directly behind the 30-byte header.
        EXPECT_EQ(le32(o.header, 4), 30u) << c.label;
        EXPECT_EQ(le32(o.header, 12), 0u) << c.label << ": no metafile";
        EXPECT_EQ(le32(o.header, 16), 0u) << c.label;
        // FFFF in this field marks the checksum as not used, so readers do not compare it.
        EXPECT_EQ(o.header.substr(28), "\xFF\xFF") << c.label << ": checksum";
        const Tiff t = readTiff(o.tiff);
        ASSERT_TRUE(t.valid) << c.label;
        EXPECT_EQ(t.width, 40u) << c.label;
        EXPECT_EQ(t.height, 20u) << c.label;
        EXPECT_EQ(t.compression, COMPRESSION_PACKBITS) << c.label;
        EXPECT_EQ(t.photometric, PHOTOMETRIC_RGB) << c.label;
        EXPECT_EQ(t.bits, 8) << c.label;
        EXPECT_EQ(t.samples, 3) << c.label;
        EXPECT_FLOAT_EQ(t.xResolution, 72) << c.label;
        EXPECT_FLOAT_EQ(t.yResolution, 72) << c.label;
        EXPECT_EQ(t.unit, RESUNIT_INCH) << c.label;
        // The filter takes it as a document with a preview, which the companion reads.
        const cli::Run info = cli::epsfilter({"info", out});
        EXPECT_NE(info.out.find("mode: preview"), std::string::npos) << c.label << ": " << info.out;
    }
}

// Draws the same document through add-preview and directly with Ghostscript, once for each depth
// and several resolutions, and compares every sample.
TEST(CliAddPreview, PixelsAreGhostscriptsDrawingTheRightWayUp) {
    NEED_GHOSTSCRIPT();
    // Tolerance: none. The sandbox runs the same Ghostscript on the same bytes at the same
    // resolution, so any difference is ours (a flipped row order, a lost strip, a wrong depth).
    struct Case {
        const char* label;
        std::vector<std::string> options;
        // The Ghostscript device for the reference. It has to draw at the same depth as the option
        // asks for, because a gray or 1-bit picture reduced from RGB afterwards need not have the
        // same pixels.
        const char* device;
        int dpi;
        uint16_t photometric, bits, samples;
    };
    // The resolution is given both as two words ("--dpi", "150") and as one ("--dpi=100"), so both
    // spellings are covered as well.
    const Case cases[] = {
        {"RGB at 72 dpi", {}, "ppmraw", 72, PHOTOMETRIC_RGB, 8, 3},
        {"RGB at 150 dpi", {"--dpi", "150"}, "ppmraw", 150, PHOTOMETRIC_RGB, 8, 3},
        {"RGB at 600 dpi, many strips", {"--dpi", "600"}, "ppmraw", 600, PHOTOMETRIC_RGB, 8, 3},
        {"8-bit gray", {"--gray", "--dpi=100"}, "pgmraw", 100, PHOTOMETRIC_MINISBLACK, 8, 1},
        {"1-bit", {"--bilevel", "--dpi", "96"}, "pbmraw", 96, PHOTOMETRIC_MINISWHITE, 1, 1},
    };
    const std::string in = fixture("drawing.eps", drawing());
    for (const Case& c : cases) {
        const std::string out = cli::scratch() + "/drawn.eps";
        std::vector<std::string> words = {"add-preview"};
        words.insert(words.end(), c.options.begin(), c.options.end());
        words.insert(words.end(), {in, out});
        const cli::Run run = cli::epsfilter(words);
        ASSERT_EQ(run.exit, 0) << c.label << ": " << run.err;
        const Tiff t = readTiff(split(cli::readFile(out)).tiff);
        ASSERT_TRUE(t.valid) << c.label;
        EXPECT_EQ(t.photometric, c.photometric) << c.label;
        EXPECT_EQ(t.bits, c.bits) << c.label;
        EXPECT_EQ(t.samples, c.samples) << c.label;
        EXPECT_FLOAT_EQ(t.xResolution, static_cast<float>(c.dpi)) << c.label;
        // In strips of at most 8 KiB, as old hosts read them.
        const uint32_t rowBytes = (t.width * c.bits * c.samples + 7) / 8;
        // `rowBytes` is rounded up to whole bytes, which matters for 1-bit rows: 53 pixels take 7
        // bytes.
        EXPECT_LE(t.rowsPerStrip * rowBytes, 8192u) << c.label;
        // When there is more than one strip, each full strip must hold as many rows as fit. With
        // rows of 1000 bytes, 8 rows make 8000, above 8192 - 1000 = 7192, and pass; 7 rows make
        // 7000 and fail. A picture that fits into one strip has only its own rows, so the test
        // does not apply to it.
        if (t.strips > 1) EXPECT_GT(t.rowsPerStrip * rowBytes, 8192u - rowBytes) << c.label;
        // Division rounded up, since the last strip may be shorter: 167 rows at 8 a strip are (167
        // + 7) / 8 = 21 strips.
        EXPECT_EQ(t.strips, (t.height + t.rowsPerStrip - 1) / t.rowsPerStrip) << c.label;
        uint32_t width = 0, height = 0;
        std::string reference;
        ASSERT_TRUE(ghostscriptDrawing(in, c.dpi, c.device, &width, &height, &reference)) << c.label;
        // The sizes are asserted, not just expected, because the pixel checks below use `width` to
        // find their place in t.rgb.
        ASSERT_EQ(t.width, width) << c.label;
        ASSERT_EQ(t.height, height) << c.label;
        EXPECT_EQ(largestDifference(t.rgb, reference), 0) << c.label;
        // Right way up: the red square at the top left, white at the bottom left.
        if (c.samples == 3) {
            // The length is given because the text holds zero bytes; without it the string would
            // end after FF. Red is checked only for RGB, as the other depths have no colour to
            // compare.
            EXPECT_EQ(pixel(t.rgb, width, 1, 1), std::string("\xFF\0\0", 3)) << c.label;
        }
        EXPECT_EQ(pixel(t.rgb, width, 1, height - 2), "\xFF\xFF\xFF") << c.label;
        // The blue bar reaches the bottom right corner and is darker than white in gray and 1-bit
        // too, so this holds for each depth. Together with the white bottom left it catches a
        // mirrored picture.
        EXPECT_NE(pixel(t.rgb, width, width - 2, height - 2), "\xFF\xFF\xFF") << c.label;
    }
}

// At 1200 dpi the two boxes lead to clearly different sizes: 41 points are about 683 pixels, while
// the fractional width of 40.6 - 0.4 = 40.2 points is 670. A preview sized from %%HiResBoundingBox
// would therefore fail the width check.
TEST(CliAddPreview, ABoxOfFractionsAtAHighResolutionIsGhostscriptsSize) {
    NEED_GHOSTSCRIPT();
    // Ghostscript crops to the whole-point box, a little larger than the fractional one.
    const std::string in = fixture("fractions.eps",
                                   docs::textDocument("0 0 41 21",
                                                      "%%HiResBoundingBox: 0.4 0.3 40.6 20.7\n"
                                                      "0 0 1 setrgbcolor 0 0 41 21 rectfill\n"));
    const std::string out = cli::scratch() + "/fractions-out.eps";
    const cli::Run run = cli::epsfilter({"add-preview", "--dpi", "1200", in, out});
    ASSERT_EQ(run.exit, 0) << run.err;
    const Tiff t = readTiff(split(cli::readFile(out)).tiff);
    uint32_t width = 0, height = 0;
    std::string reference;
    ASSERT_TRUE(ghostscriptDrawing(in, 1200, "ppmraw", &width, &height, &reference));
    EXPECT_EQ(t.width, width);
    EXPECT_EQ(t.height, height);
    EXPECT_EQ(largestDifference(t.rgb, reference), 0);
}

// Checks the filter's own reading of a preview against libtiff's: `extract` turns the output into
// a PNG, and its pixels must equal those readTiff gets from the same TIFF section.
TEST(CliAddPreview, RowsTheFilterDeliversAreLibtiffsReadingOfThePreview) {
    NEED_GHOSTSCRIPT();
    const std::string in = fixture("rows.eps", drawing()), out = cli::scratch() + "/rows-out.eps";
    // "--dpi=72" stands for the RGB case: the loop needs one option in that place, and this one
    // leaves the colours alone.
    for (const char* kind : {"--dpi=72", "--gray", "--bilevel"}) {
        ASSERT_EQ(cli::epsfilter({"add-preview", kind, in, out}).exit, 0) << kind;
        const Tiff t = readTiff(split(cli::readFile(out)).tiff);
        ASSERT_TRUE(t.valid) << kind;
        const std::string png = cli::scratch() + "/rows.png";
        const cli::Run run = cli::epsfilter({"extract", out, png});
        ASSERT_EQ(run.exit, 0) << kind << ": " << run.err;
        uint32_t width = 0, height = 0;
        std::string rgb;
        ASSERT_TRUE(cli::readPng(png, &width, &height, &rgb)) << kind;
        EXPECT_EQ(width, t.width) << kind;
        EXPECT_EQ(height, t.height) << kind;
        EXPECT_EQ(largestDifference(rgb, t.rgb), 0) << kind;
    }
}

// The first output is the input of the second run. Whole files are compared, so this holds only if
// the old preview is dropped, the section is taken out exactly, and nothing that changes from run
// to run, such as a time, gets into the TIFF.
TEST(CliAddPreview, ItsOwnOutputGivesTheSameBytesAgain) {
    NEED_GHOSTSCRIPT();
    const std::string in = fixture("again.eps", drawing());
    for (const char* kind : {"--dpi=72", "--gray", "--bilevel"}) {
        const std::string first = cli::scratch() + "/first.eps", second = cli::scratch() + "/second.eps";
        ASSERT_EQ(cli::epsfilter({"add-preview", kind, in, first}).exit, 0) << kind;
        ASSERT_EQ(cli::epsfilter({"add-preview", kind, first, second}).exit, 0) << kind;
        EXPECT_EQ(cli::readFile(first), cli::readFile(second)) << kind;
    }
}

TEST(CliAddPreview, TheOutputOpensInPillowAndImageMagick) {
    NEED_GHOSTSCRIPT();
    const std::string in = fixture("readers.eps", drawing()), out = cli::scratch() + "/readers-out.eps";
    ASSERT_EQ(cli::epsfilter({"add-preview", in, out}).exit, 0);
    // A missing Pillow counts as a failure here, unlike in the --from tests, which skip. It does
    // not end the test, so the ImageMagick part still runs.
    if (std::system("/usr/bin/python3 -c 'import PIL' 2>/dev/null") != 0) {
        ADD_FAILURE() << "Pillow (python3-pil) is not installed";
    } else {
        // Image.open reads only the start of a file; load() makes Pillow really draw it, so a
        // damaged section makes the command fail even after the size was printed.
        const cli::Run pillow = cli::runShell(
            "/usr/bin/python3 -c 'import sys; from PIL import Image; im = Image.open(sys.argv[1]); "
            "print(im.format, im.size[0], im.size[1]); im.load()' " + cli::quoted(out));
        EXPECT_EQ(pillow.exit, 0) << pillow.err;
        EXPECT_EQ(pillow.out, "EPS 40 20\n");
    }
    // Debian's ImageMagick policy refuses every PostScript coder: the test's own (empty) policy
    // takes its place in a mount namespace of the test's own.
    if (!have("/usr/bin/convert")) {
        ADD_FAILURE() << "ImageMagick (convert) is not installed";
        return;
    }
    // bwrap shows this file in place of the system's policy.xml to the one command it starts. The
    // real file under /etc is not touched, and no root rights are needed to write there.
    const std::string policy = fixture("policy.xml", "<policymap>\n</policymap>\n");
    const cli::Run magick = cli::runShell(
        "bwrap --dev-bind / / --ro-bind " + cli::quoted(policy) +
        " /etc/ImageMagick-6/policy.xml /usr/bin/convert " + cli::quoted(out) +
        " -format '%m\\n' info:");
    EXPECT_EQ(magick.exit, 0) << magick.err;
    EXPECT_EQ(magick.out, "EPT\n") << magick.err;  // ImageMagick's name for a binary EPS
}

// Hostile PostScript: each stopped within its limit, nothing written, no file made or changed.
TEST(CliAddPreview, HostileDocumentsWriteNothing) {
    NEED_GHOSTSCRIPT();
    // The folder has to exist before fixture() can put kept.eps in it. Outputs and the marker go
    // here, and its listing is compared before and after each document.
    const std::string folder = cli::scratch() + "/hostile";
    std::system(("mkdir -p " + cli::quoted(folder)).c_str());
    const std::string marker = folder + "/made-by-the-document";
    const std::string secret = fixture("secret.txt", "the secret\n");
    struct Case {
        const char* label;
        std::string body;
        const char* reason;  // in the message
        // A case that leaves this out gets 2 seconds. The allocation case needs longer: with a
        // short limit the message could be about time and not about VMerror.
        const char* timeout = "2";
    };
    // Each reason is a part of the message that tells this stop from the others, so a document
    // halted for the wrong cause fails too. "quit" ends Ghostscript without an error and without a
    // page, which must still count as a failure.
    const Case cases[] = {
        {"an endless loop", "{} loop", "did not finish within 2 s"},
        // Stopped by the memory limit (1 GiB) long before the time limit.
        {"endless allocation", "/a [] def {/a [a 10000000 string] def} loop", "VMerror", "30"},
        {"reading a file", "(" + secret + ") (r) file 100 string readstring pop print",
         "Ghostscript failed"},
        {"reading /etc/passwd", "(/etc/passwd) (r) file 100 string readstring pop print",
         "Ghostscript failed"},
        {"writing a file", "(" + marker + ") (w) file (x) writestring", "Ghostscript failed"},
        {"a pipe", "(%pipe%touch " + marker + ") (w) file pop", "Ghostscript failed"},
        {"megabytes to standard output",
         "{(xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx) print} loop",
         "printed more than 1 MiB"},
        {"an error", "1 0 div", "undefinedresult"},
        {"no page at all", "quit", "drew nothing"},
    };
    const std::string kept = fixture("hostile/kept.eps", "the bytes that stood here\n");
    for (const Case& c : cases) {
        // Written before the two listings are taken, so the input itself is in both and does not
        // count as a new file.
        const std::string in = fixture("hostile.in", docs::textDocument("0 0 20 10", c.body));
        const std::vector<std::string> before = cli::listing(folder);
        // The scratch folder is compared as well, so temporary files left behind by a stopped run
        // are noticed there.
        const std::vector<std::string> beforeScratch = cli::listing(cli::scratch());
        // Each document runs against a path that does not exist and against a file that does: the
        // first must not appear, the second must keep its bytes.
        for (const std::string& out : {folder + "/new.eps", kept}) {
            const cli::Run run = cli::epsfilter({"add-preview", "--timeout", c.timeout, in, out});
            // Exit 1 means the document was at fault; a wrong command line or a missing program
            // gives 2, as the tests below show.
            EXPECT_EQ(run.exit, 1) << c.label << ": " << run.err;
            EXPECT_NE(run.err.find(c.reason), std::string::npos) << c.label << ": " << run.err;
            EXPECT_NE(run.err.find("nothing was written"), std::string::npos) << c.label;
        }
        EXPECT_EQ(cli::listing(folder), before) << c.label;
        EXPECT_EQ(cli::listing(cli::scratch()), beforeScratch) << c.label;
        EXPECT_EQ(cli::readFile(kept), "the bytes that stood here\n") << c.label;
        EXPECT_FALSE(cli::exists(marker)) << c.label;
    }
    EXPECT_EQ(cli::readFile(secret), "the secret\n");
}

// Without bubblewrap the command must stop with exit 2 and write nothing, and only --no-sandbox
// lets it go on. The PATH of each run is narrowed to one folder to decide which programs are
// found.
TEST(CliAddPreview, WithoutAWorkingSandboxItRefusesUnlessTold) {
    NEED_GHOSTSCRIPT();
    // A folder with Ghostscript and no bubblewrap; another whose bubblewrap cannot start.
    const std::string bare = cli::scratch() + "/bare", broken = cli::scratch() + "/broken";
    std::system(("mkdir -p " + cli::quoted(bare) + " " + cli::quoted(broken)).c_str());
    // `command -v` prints the path with a line end, which the substr calls below cut off before
    // the links are made. The path cannot be empty, since NEED_GHOSTSCRIPT has found gs.
    const std::string gs = cli::runShell("command -v gs").out;
    std::system(("ln -sf " + cli::quoted(gs.substr(0, gs.size() - 1)) + " " + cli::quoted(bare + "/gs") +
                 " && ln -sf " + cli::quoted(gs.substr(0, gs.size() - 1)) + " " +
                 cli::quoted(broken + "/gs")).c_str());
    // Stands in for a bwrap that is installed but not allowed to make a namespace. Its text on
    // standard error must reach the user, as the second case checks. The script has to be made
    // executable, or the PATH search would pass over it.
    cli::writeFile(broken + "/bwrap", "#!/bin/sh\necho 'bwrap: No permissions to create new namespace' >&2\nexit 1\n");
    std::system(("chmod +x " + cli::quoted(broken + "/bwrap")).c_str());
    const std::string in = fixture("sandbox.eps", drawing()), out = cli::scratch() + "/sandbox-out.eps";
    struct Case {
        const char* label;
        std::string path;
        bool noSandbox;
        int exit;
        const char* message;
    };
    const Case cases[] = {
        {"no bwrap", bare, false, 2, "bubblewrap (bwrap) is not on the PATH"},
        {"a bwrap that cannot start", broken, false, 2, "No permissions to create new namespace"},
        {"no bwrap, --no-sandbox", bare, true, 0, ""},
        {"no gs", cli::scratch() + "/nothing-here", false, 2, "Ghostscript (gs) is not on the PATH"},
    };
    const std::string unsandboxed = cli::scratch() + "/unsandboxed.eps";
    for (const Case& c : cases) {
        std::remove(out.c_str());
        // The assignment in front of the command changes the PATH for that run only. epsfilter is
        // started by its path, because the narrowed PATH does not lead to it.
        std::string line = "PATH=" + cli::quoted(c.path) + " " + cli::quoted(cli::epsfilterPath()) +
                           " add-preview " + (c.noSandbox ? "--no-sandbox " : "") + cli::quoted(in) +
                           " " + cli::quoted(out);
        const cli::Run run = cli::runShell(line);
        EXPECT_EQ(run.exit, c.exit) << c.label << ": " << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << c.label << ": " << run.err;
        EXPECT_EQ(cli::exists(out), c.exit == 0) << c.label;
        // Moved aside because the next case begins by removing `out`, and the bytes are needed
        // after the loop.
        if (c.noSandbox) std::rename(out.c_str(), unsandboxed.c_str());
    }
    // Without the sandbox the drawing is the same.
    const std::string sandboxed = cli::scratch() + "/sandboxed.eps";
    // Run with the normal PATH, so through the real sandbox, to get the file the unsandboxed one
    // is compared with.
    ASSERT_EQ(cli::epsfilter({"add-preview", in, sandboxed}).exit, 0);
    EXPECT_EQ(cli::readFile(unsandboxed), cli::readFile(sandboxed));
}

// Pictures of each format, made by Pillow (the system's python3 with python3-pil).
bool makePicture(const std::string& path, const char* format, int width, int height,
                 const char* mode) {
    // Neighbouring pixels differ in each channel, so swapped channels, shifted rows or a wrong row
    // length show up: pixel (30, 20) is (1110 % 256, 1060 % 256, 550 % 256) = (86, 36, 38). The
    // red block covers a quarter of each side at the top left, 20 x 10 pixels of 80 x 40, and
    // shows the picture's orientation. The mode is converted last, after everything is drawn.
    const std::string script =
        "import sys; from PIL import Image\n"
        "w, h = int(sys.argv[2]), int(sys.argv[3])\n"
        "im = Image.new('RGB', (w, h), (255, 255, 255))\n"
        "for y in range(h):\n"
        "    for x in range(w):\n"
        "        im.putpixel((x, y), ((x * 37) % 256, (y * 53) % 256, ((x + y) * 11) % 256))\n"
        "for y in range(h // 4):\n"
        "    for x in range(w // 4):\n"
        "        im.putpixel((x, y), (255, 0, 0))\n"
        "im = im.convert(sys.argv[5])\n"
        "im.save(sys.argv[1], sys.argv[4], **({'quality': 95} if sys.argv[4] == 'JPEG' else {}))\n";
    const std::string file = cli::scratch() + "/make_picture.py";
    // Run from a file, since the script has single quotes of its own that would need escaping in a
    // `python3 -c '...'` line. The order of the arguments below must match the sys.argv numbers in
    // the script.
    cli::writeFile(file, script);
    return cli::runShell("/usr/bin/python3 " + cli::quoted(file) + " " + cli::quoted(path) + " " +
                         std::to_string(width) + " " + std::to_string(height) + " " + format +
                         " " + mode)
               .exit == 0;
}

// The picture as Pillow decodes it, as RGB, top row first.
std::string pillowRgb(const std::string& path) {
    // Writes through sys.stdout.buffer, as the pixels are raw bytes and not text. If Pillow fails
    // before writing, the result is empty, and largestDifference answers 256 for the unequal
    // sizes.
    return cli::runShell("/usr/bin/python3 -c 'import sys; from PIL import Image; "
                         "sys.stdout.buffer.write(Image.open(sys.argv[1]).convert(\"RGB\").tobytes())' " +
                         cli::quoted(path))
        .out;
}

TEST(CliAddPreview, FromEachPictureFormatWithNoGhostscript) {
    if (std::system("/usr/bin/python3 -c 'import PIL' 2>/dev/null") != 0) {
        GTEST_SKIP() << "Pillow (python3-pil) is not installed";
    }
    struct Case {
        const char* label;
        const char* file;
        const char* format;
        const char* mode;
        int tolerance;  // JPEG: Pillow and we may take different libjpeg paths
    };
    // The RGBA pictures are converted from RGB and so are fully opaque; blending over a background
    // and dropping the alpha give the same pixels, and a tolerance of 0 can hold for them.
    const Case cases[] = {
        {"PNG, RGB", "p.png", "PNG", "RGB", 0},
        {"PNG, gray", "g.png", "PNG", "L", 0},
        {"PNG, palette", "i.png", "PNG", "P", 0},
        {"PNG, with alpha", "a.png", "PNG", "RGBA", 0},
        {"TIFF", "p.tif", "TIFF", "RGB", 0},
        {"BMP, 24 bits", "p.bmp", "BMP", "RGB", 0},
        {"BMP, 32 bits", "q.bmp", "BMP", "RGBA", 0},
        {"BMP, 8 bits", "i.bmp", "BMP", "P", 0},
        {"BMP, 1 bit", "b.bmp", "BMP", "1", 0},
        {"JPEG", "p.jpg", "JPEG", "RGB", 2},
    };
    // The box does not start at 0, so its size has to come from the differences: 90 - 10 = 80 and
    // 50 - 10 = 40 points. That equals the picture's 80 x 40 pixels and gives 72 dpi.
    const std::string in = fixture("from.eps", docs::textDocument("10 10 90 50", "0 setgray\n"));
    // This folder is not made. As the only entry of the PATH it hides gs and bwrap, so a
    // successful run shows that --from needs neither.
    const std::string nowhere = cli::scratch() + "/no-programs-here";
    for (const Case& c : cases) {
        const std::string picture = cli::scratch() + "/" + c.file, out = cli::scratch() + "/from-out.eps";
        ASSERT_TRUE(makePicture(picture, c.format, 80, 40, c.mode)) << c.label;
        const cli::Run run = cli::runShell("PATH=" + cli::quoted(nowhere) + " " +
                                           cli::quoted(cli::epsfilterPath()) + " add-preview --from " +
                                           cli::quoted(picture) + " " + cli::quoted(in) + " " +
                                           cli::quoted(out));
        ASSERT_EQ(run.exit, 0) << c.label << ": " << run.err;
        const Output o = split(cli::readFile(out));
        ASSERT_TRUE(o.valid) << c.label;
        EXPECT_EQ(o.postscript, cli::readFile(in)) << c.label;
        const Tiff t = readTiff(o.tiff);
        ASSERT_TRUE(t.valid) << c.label;
        EXPECT_EQ(t.width, 80u) << c.label;
        EXPECT_EQ(t.height, 40u) << c.label;
        EXPECT_FLOAT_EQ(t.xResolution, 72) << c.label << ": 80 pixels over 80 points";
        EXPECT_LE(largestDifference(t.rgb, pillowRgb(picture)), c.tolerance) << c.label;
        // Run again on its output with the same picture: the same bytes.
        const std::string again = cli::scratch() + "/from-again.eps";
        ASSERT_EQ(cli::epsfilter({"add-preview", "--from", picture, out, again}).exit, 0) << c.label;
        EXPECT_EQ(cli::readFile(again), cli::readFile(out)) << c.label;
    }
}

TEST(CliAddPreview, FromAPictureInGrayAndOneBit) {
    if (std::system("/usr/bin/python3 -c 'import PIL' 2>/dev/null") != 0) {
        GTEST_SKIP() << "Pillow (python3-pil) is not installed";
    }
    // Box and picture are both 8 x 4, so each pixel of the picture is one pixel of the preview and
    // the loop below can compare them by index.
    const std::string in = fixture("depth.eps", docs::textDocument("0 0 8 4", ""));
    const std::string picture = cli::scratch() + "/depth.png", out = cli::scratch() + "/depth-out.eps";
    ASSERT_TRUE(makePicture(picture, "PNG", 8, 4, "RGB"));
    const std::string rgb = pillowRgb(picture);
    struct Case {
        const char* option;
        uint16_t photometric, bits;
    };
    for (const Case& c : {Case{"--gray", PHOTOMETRIC_MINISBLACK, 8}, Case{"--bilevel", PHOTOMETRIC_MINISWHITE, 1}}) {
        ASSERT_EQ(cli::epsfilter({"add-preview", c.option, "--from", picture, in, out}).exit, 0) << c.option;
        const Tiff t = readTiff(split(cli::readFile(out)).tiff);
        ASSERT_TRUE(t.valid) << c.option;
        EXPECT_EQ(t.photometric, c.photometric) << c.option;
        EXPECT_EQ(t.bits, c.bits) << c.option;
        for (size_t i = 0; i < rgb.size() / 3; ++i) {
            const unsigned r = static_cast<unsigned char>(rgb[3 * i]), g = static_cast<unsigned char>(rgb[3 * i + 1]),
                           b = static_cast<unsigned char>(rgb[3 * i + 2]);
            // The weights add up to 1000, and the 500 rounds to the nearest whole number. Pure red
            // gives (76245 + 500) / 1000 = 76, which is below 128 and so becomes black in the
            // 1-bit preview. The filter must use the same sum, as no tolerance is allowed.
            const unsigned gray = (299 * r + 587 * g + 114 * b + 500) / 1000;
            const unsigned expected = c.bits == 8 ? gray : gray < 128 ? 0 : 255;
            EXPECT_EQ(static_cast<unsigned char>(t.rgb[3 * i]), expected) << c.option << ", pixel " << i;
        }
    }
}

TEST(CliAddPreview, AspectIsCheckedUnlessStretched) {
    if (std::system("/usr/bin/python3 -c 'import PIL' 2>/dev/null") != 0) {
        GTEST_SKIP() << "Pillow (python3-pil) is not installed";
    }
    struct Case {
        const char* label;
        const char* box;
        int width, height;
        bool stretch;
        int exit;
        uint32_t outWidth, outHeight;
    };
    // The two near misses put the limit between 0.8% and 2%. When stretched, the picture keeps its
    // width and the height follows the box: 100 x 80 on a 200 x 100 box becomes 100 x 50, and 100
    // x 20 on a square box becomes 100 x 100. The refused cases never reach the size checks, hence
    // their zeros.
    const Case cases[] = {
        {"the box's aspect", "0 0 200 100", 100, 50, false, 0, 100, 50},
        {"0.8% off: taken", "0 0 200 100.8", 100, 50, false, 0, 100, 50},
        {"2% off: refused", "0 0 200 102", 100, 50, false, 1, 0, 0},
        {"taller: refused", "0 0 200 100", 100, 80, false, 1, 0, 0},
        {"taller, stretched", "0 0 200 100", 100, 80, true, 0, 100, 50},
        {"wider, stretched", "0 0 100 100", 100, 20, true, 0, 100, 100},
    };
    for (const Case& c : cases) {
        const std::string in = fixture("aspect.eps", docs::textDocument(c.box, ""));
        const std::string picture = cli::scratch() + "/aspect.png", out = cli::scratch() + "/aspect-out.eps";
        std::remove(out.c_str());
        ASSERT_TRUE(makePicture(picture, "PNG", c.width, c.height, "RGB")) << c.label;
        std::vector<std::string> words = {"add-preview", "--from", picture};
        if (c.stretch) words.push_back("--stretch");
        words.insert(words.end(), {in, out});
        const cli::Run run = cli::epsfilter(words);
        // A build may lack the scaler and then says so with exit 2. Only this case is passed over;
        // GTEST_SKIP would end the whole test and lose the cases after it.
        if (c.stretch && run.exit == 2 && run.err.find("no scaler") != std::string::npos) {
            std::printf("[  SKIPPED ] %s: this build has no scaler\n", c.label);
            continue;
        }
        ASSERT_EQ(run.exit, c.exit) << c.label << ": " << run.err;
        if (c.exit != 0) {
            // The refusal has to name the option that gets round it, so that the user knows what
            // to do next.
            EXPECT_NE(run.err.find("--stretch scales it"), std::string::npos) << c.label << ": " << run.err;
            EXPECT_FALSE(cli::exists(out)) << c.label;
            continue;
        }
        const Tiff t = readTiff(split(cli::readFile(out)).tiff);
        ASSERT_TRUE(t.valid) << c.label;
        EXPECT_EQ(t.width, c.outWidth) << c.label;
        EXPECT_EQ(t.height, c.outHeight) << c.label;
    }
}

// There is no NEED_GHOSTSCRIPT here, so on a machine without gs each of these errors must be
// reported before the missing program is. Exit 2 is for a wrong command line or a file that cannot
// be opened, 1 for a file that opens but cannot be used.
TEST(CliAddPreview, UsageAndInputErrors) {
    const std::string in = fixture("usage.eps", drawing());
    const std::string nobox = fixture("nobox.eps", docs::textDocument("", "0 setgray\n"));
    const std::string notPicture = fixture("not-a-picture.png", "hello");
    const std::string out = cli::scratch() + "/usage-out.eps";
    struct Case {
        const char* label;
        std::vector<std::string> words;
        int exit;
        const char* message;
    };
    const Case cases[] = {
        {"--gray and --bilevel", {"add-preview", "--gray", "--bilevel", in, out}, 2, "not both"},
        {"--stretch alone", {"add-preview", "--stretch", in, out}, 2, "--stretch"},
        {"--dpi 0", {"add-preview", "--dpi", "0", in, out}, 2, "--dpi"},
        {"--dpi not a number", {"add-preview", "--dpi", "7x", in, out}, 2, "--dpi"},
        {"--timeout 0", {"add-preview", "--timeout", "0", in, out}, 2, "--timeout"},
        {"the output is the input", {"add-preview", in, in}, 2, "names the input"},
        {"no bounding box", {"add-preview", nobox, out}, 1, "no %%BoundingBox"},
        {"a missing input", {"add-preview", cli::scratch() + "/missing.eps", out}, 2, "cannot open"},
        {"a missing picture", {"add-preview", "--from", cli::scratch() + "/missing.png", in, out}, 2,
         "cannot open"},
        {"not a picture", {"add-preview", "--from", notPicture, in, out}, 1, "not a PNG, TIFF"},
    };
    for (const Case& c : cases) {
        const cli::Run run = cli::epsfilter(c.words);
        EXPECT_EQ(run.exit, c.exit) << c.label << ": " << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << c.label << ": " << run.err;
        // None of the cases may make `out`, and nothing removes it between them, so a file written
        // by one case also fails those that follow.
        EXPECT_FALSE(cli::exists(out)) << c.label;
    }
    // Matters most for the case that names the input as the output: the refusal must come before
    // the file is opened for writing.
    EXPECT_EQ(cli::readFile(in), drawing());
}

// The corpus's plain PostScript documents (text, "%!" first, without an embedded image): each is given
// a preview, or refused with nothing written. A preview's section is the document byte for
// byte and its pixels are Ghostscript's own drawing, run directly; fonts outside the sandbox's
// view may differ, so at most 1% of the samples may differ by more than 8.
TEST(CliAddPreview, CorpusPlainPostScriptDocumentsGetTheirDrawing) {
    NEED_GHOSTSCRIPT();
    std::vector<std::string> files;
    listFiles(corpus::folder(), &files);
    if (files.empty()) GTEST_SKIP() << "no corpus at " << corpus::folder();
    int drawn = 0, refused = 0;
    for (const std::string& path : files) {
        const std::string bytes = cli::readFile(path);
        const std::string firstLine = bytes.substr(0, bytes.find_first_of("\r\n"));
        // rfind with position 0 looks only at the very start, so a binary EPS, which begins with
        // its own signature, is passed over even though it has "%!" further in.
        if (firstLine.rfind("%!", 0) != 0 ||
            bytes.find("%ImageData:") != std::string::npos) {
            continue;
        }
        const std::string out = cli::scratch() + "/corpus-out.eps";
        std::remove(out.c_str());
        const cli::Run run = cli::epsfilter({"add-preview", "--timeout", "60", path, out});
        // Exit 1 is allowed, as real documents may have no usable box or may fail to draw. It is
        // counted and printed, and no file may be left. Any other exit code but 0 ends the test at
        // the assertion below.
        if (run.exit == 1) {
            ++refused;
            std::printf("refused: %s: %s", path.c_str(), run.err.c_str());
            EXPECT_FALSE(cli::exists(out)) << path;
            continue;
        }
        ASSERT_EQ(run.exit, 0) << path << ": " << run.err;
        ++drawn;
        const Output o = split(cli::readFile(out));
        ASSERT_TRUE(o.valid) << path;
        EXPECT_EQ(o.postscript, bytes) << path;
        const Tiff t = readTiff(o.tiff);
        ASSERT_TRUE(t.valid) << path;
        uint32_t width = 0, height = 0;
        std::string reference;
        // A box given only in the trailer ((atend)) is not one Ghostscript finds: the drawing
        // is then the page of the box's size that add-preview starts Ghostscript with.
        ASSERT_TRUE(ghostscriptDrawing(path, 72, "ppmraw", &width, &height, &reference,
                                       std::to_string(t.width) + " " + std::to_string(t.height)))
            << path;
        // Equal sizes are needed before the loop below, which walks t.rgb with the length of
        // `reference`.
        ASSERT_EQ(t.width, width) << path;
        ASSERT_EQ(t.height, height) << path;
        size_t differing = 0;
        for (size_t i = 0; i < reference.size(); ++i) {
            if (std::abs(static_cast<unsigned char>(reference[i]) - static_cast<unsigned char>(t.rgb[i])) > 8) ++differing;
        }
        // The 1% limit without a division: a 40 x 20 page has 2400 samples, so 24 may differ (2400
        // <= 2400) and 25 may not.
        EXPECT_LE(differing * 100, reference.size()) << path << ": " << differing << " samples differ";
        EXPECT_NE(cli::epsfilter({"info", out}).out.find("mode: preview"), std::string::npos) << path;
    }
    std::printf("%d plain PostScript documents drawn, %d refused\n", drawn, refused);
    // Without this, a filter that refused every document would pass the test.
    EXPECT_GT(drawn, 0);
}

}  // namespace
