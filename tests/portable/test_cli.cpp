// The epsfilter program run as a person runs it: exit statuses, the JSON lines of info, the
// BMP files of extract byte for byte, and the PostScript of print.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tests/portable/epsfilter_runner.h"
#include "tests/support/documents.h"
#include "tests/support/tiff_builder.h"

namespace {

// Runs the built program as a child process and checks its exit status, its two output streams and
// the files it leaves. Small helpers write input documents into the scratch folder of this
// process, and the tests pass those paths on the command line. Expected pixel data is built here
// from the rows that went into the document, while the BMP information block comes from the
// program's own JSON output. File names are reused between cases, so each case must write its
// input before it runs the program, and the cases depend on running one after another.
std::string fixture(const std::string& name, const std::string& bytes) {
    const std::string path = cli::scratch() + "/" + name;
    cli::writeFile(path, bytes);
    return path;
}

// 3 x 2 pixels, 8 bits, rows 0A1B2C and 3D4E5F, 72 dpi.
const std::string& image8() {
    // The static makes the first call write the file and later calls return the same path, so a
    // test can use it whichever test ran first. Several tests share the file, so none may rewrite
    // it.
    static const std::string path =
        fixture("image8.eps", docs::embeddedImage(3, 2, 8, 3, 72, {"0A1B2C", "3D4E5F"}));
    return path;
}
// A bounding box and drawing commands but no image data, so there is a size to report (200 x 100)
// and no pixels to extract.
const std::string& placeholder() {
    static const std::string path =
        fixture("box.eps", docs::textDocument("0 0 200 100", "0 0 moveto 200 100 lineto stroke\n"));
    return path;
}
// At 36 bytes this is longer than the 32 that the short-file message speaks of, so it is refused
// for its content and not for its length.
const std::string& notEps() {
    static const std::string path = fixture("not-eps.pdf", "%PDF-1.4\n1 0 obj << >> endobj\n%%EOF\n");
    return path;
}
const std::string& metafileOnly() {
    static const std::string path = [] {
        docs::BinaryLayout layout;
        layout.postscript = docs::textDocument("0 0 10 10", "");
        // The length 6 is needed because the bytes contain zeros: built from the bare literal, the
        // string would end after the first byte.
        layout.metafile = std::string("\x01\x00\x09\x00\x00\x03", 6);
        const std::vector<uint8_t> bytes = docs::binaryDocument(layout);
        return fixture("metafile.eps", std::string(bytes.begin(), bytes.end()));
    }();
    return path;
}
// Nothing here may create a file of this name, since the cannot-open cases depend on its absence.
std::string missing() { return cli::scratch() + "/no-such-file.eps"; }

// Reads four bytes, lowest first, by starting at the highest: 2C 01 00 00 gives 0x12C, or 300. The
// cast stops bytes from 80 up being sign-extended into the higher bits. The caller must make sure
// that at + 3 lies inside the string.
uint32_t le32(const std::string& bytes, size_t at) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<uint8_t>(bytes[at + i]);
    return value;
}

// Takes two digits at a time, so "0A1B" gives the bytes 0A and 1B. An odd digit at the end is
// dropped, and a pair that holds no number makes std::stoi throw.
std::string unhex(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return out;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The table fixes the meaning of the exit statuses: 0 for success, 1 for a document that is
// refused or has no pixels to give, 2 for a wrong command line or a file that cannot be read or
// created. With several files the run goes on after a failure, and 2 outranks 1, as the case of a
// missing file followed by a refused one shows.
TEST(Cli, ExitStatusesAndMessages) {
    const std::string out = cli::scratch() + "/out.bin";
    struct Case {
        const char* label;
        std::vector<std::string> args;
        int exit;
        std::string inOut;  // text that stdout must hold ("" for none)
        std::string inErr;  // text that stderr must hold
    };
    // The output path is the same in nearly all cases that name one, so that one check after the
    // run can tell whether a failed command left a file.
    const Case cases[] = {
        {"no arguments", {}, 2, "", "usage"},
        {"help", {"--help"}, 0, "usage: epsfilter", ""},
        {"help of one command", {"print", "--help"}, 0, "--dpi", ""},
        {"unknown command", {"frobnicate"}, 2, "", "unknown command"},
        {"info without files", {"info"}, 2, "", "usage"},
        {"info opened", {"info", image8()}, 0, "image8.eps: recognised, ok\n", ""},
        {"info refused", {"info", notEps()}, 1,
         "not-eps.pdf: not an EPS document (it is a PDF document); the filter: recognised, status 3, "
         "Invalid EPSF header information.", ""},
        {"info missing file", {"info", missing()}, 2, "", "no-such-file.eps: cannot open file"},
        {"info on a folder", {"info", cli::scratch()}, 2, "", "folder"},
        {"refusal does not stop the next file", {"info", notEps(), image8()}, 1,
         "image8.eps: recognised, ok", ""},
        {"file error does not stop the next file", {"info", missing(), notEps()}, 2,
         "the filter: recognised, status 3", "no-such-file.eps"},
        {"extract refused", {"extract", notEps(), out}, 1, "",
         "not-eps.pdf: not an EPS document (it is a PDF document); the filter says: Invalid EPSF "
         "header information. (status 3)"},
        {"extract placeholder", {"extract", placeholder(), out}, 1, "", "placeholder mode"},
        {"extract missing file", {"extract", missing(), out}, 2, "", "cannot open file"},
        {"extract without output", {"extract", image8()}, 2, "", "usage"},
        {"extract into a missing folder", {"extract", image8(), cli::scratch() + "/no/x.bmp"}, 2,
         "", "cannot create"},
        {"print metafile only", {"print", metafileOnly(), out}, 1, "",
         "metafile.eps: Invalid EPSF image option (Metafile). (status 9)"},
        {"print dpi 0", {"print", image8(), out, "--dpi", "0"}, 2, "", "--dpi"},
        {"print dest of three numbers", {"print", image8(), out, "--dest", "1,2,3"}, 2, "", "--dest"},
        {"print src with a trailing comma", {"print", image8(), out, "--src", "0,0,3,2,"}, 2, "",
         "--src"},
        {"print unknown page", {"print", image8(), out, "--page", "a5"}, 2, "", "a5"},
        {"print unknown option", {"print", image8(), out, "--colour"}, 2, "", "--colour"},
        {"render needs the Windows build", {"render", image8(), out}, 2, "", "Windows"},
        {"help as a word", {"help"}, 0, "usage: epsfilter", ""},
        {"version of the host and of each module", {"--version"}, 0, "PX8EPS.dll: EPSF File Reader", ""},
        {"version without the companion", {"--version", "--no-preview"}, 0,
         "px8tif.dil: not loaded (--no-preview)", ""},
        {"no preview before the command", {"--no-preview", "info", image8()}, 0, "recognised, ok", ""},
        {"no preview after the command", {"info", "--no-preview", image8()}, 0, "recognised, ok", ""},
        {"extract with a third file", {"extract", image8(), out, out}, 2, "", "usage"},
        {"print with a value missing", {"print", image8(), out, "--dpi"}, 2, "", "--dpi"},
        {"print dpi given with =", {"print", image8(), out, "--dpi=0"}, 2, "", "--dpi"},
    };
    for (const Case& c : cases) {
        // Clears the output of the case before, which would otherwise look like a file left by
        // this one. When there is no such file the call fails, and that is ignored.
        std::remove(out.c_str());
        const cli::Run run = cli::epsfilter(c.args);
        EXPECT_EQ(run.exit, c.exit) << c.label << "\nstdout: " << run.out << "\nstderr: " << run.err;
        // An empty expectation leaves the stream unchecked; it does not demand that the stream be
        // empty.
        if (!c.inOut.empty()) {
            EXPECT_TRUE(contains(run.out, c.inOut)) << c.label << ": " << run.out;
        }
        if (!c.inErr.empty()) {
            EXPECT_TRUE(contains(run.err, c.inErr)) << c.label << ": " << run.err;
        }
        // A command that fails must leave no output behind, not even a partial file. Successful
        // cases are not checked here, because commands such as info write no file.
        if (c.exit != 0) {
            EXPECT_FALSE(cli::exists(out)) << c.label << " left an output file";
        }
    }
}

TEST(Cli, InfoJsonHasExactlyTheKeys) {
    // A quote and a backslash in the name both need escaping in JSON. The content is a copy of the
    // good image, so the document itself is described in full.
    const std::string odd = fixture("we\"ird\\name.eps", cli::readFile(image8()));
    const cli::Run run = cli::epsfilter({"info", "--json", image8(), placeholder(), notEps(), missing(), odd});
    // The missing file sets the status for the whole run, although the file after it is still read
    // and described.
    EXPECT_EQ(run.exit, 2);
    const std::vector<std::string> lines = cli::lines(run.out);
    // One line for each file, in the order of the arguments. The loop below pairs line i with
    // expectation i, so the count must be right before it starts.
    ASSERT_EQ(lines.size(), 5u) << run.out;

    // The lists are compared as whole vectors, which fixes the order of the keys as well as their
    // presence. A refused document has no keys from width onwards, and a file that could not be
    // opened has no document key either.
    const std::vector<std::string> described = {
        "file", "recognised", "status", "error", "document", "width", "height", "bitCount",
        "sizeImage", "xPelsPerMeter", "yPelsPerMeter", "flags", "mode", "header"};
    const std::vector<std::string> refused = {"file", "recognised", "status", "error", "document"};
    const std::vector<std::string> unread = {"file", "recognised", "status", "error"};
    struct Expect {
        const char* label;
        std::string file;
        const std::vector<std::string>* keys;
        // Only the values worth pinning down for the case; keys not named here are checked for
        // presence and order alone.
        std::vector<std::pair<std::string, std::string>> values;
    };
    // The numbers follow from the documents. A row of 3 bytes is padded to 4, so two rows make a
    // sizeImage of 8, and 72 dots an inch is 72 / 0.0254 = 2835 a metre, rounded. The
    // placeholder's header is 40 bytes as 80 hex digits, zero but for three little-endian fields:
    // c8000000 at byte 4 is the width 200, 64000000 at byte 8 is the height 100, and 130b0000 at
    // byte 24 is 0x0b13, or 2835.
    const Expect expects[] = {
        {"embedded image", image8(), &described,
         {{"recognised", "true"}, {"status", "1"}, {"error", ""}, {"width", "3"}, {"height", "2"},
          {"bitCount", "8"}, {"sizeImage", "8"}, {"xPelsPerMeter", "2835"},
          {"yPelsPerMeter", "2835"}, {"flags", "6"}, {"mode", "embedded-image"}}},
        {"placeholder", placeholder(), &described,
         {{"status", "1"}, {"width", "200"}, {"height", "100"}, {"bitCount", "0"},
          {"sizeImage", "0"}, {"xPelsPerMeter", "2835"}, {"yPelsPerMeter", "0"}, {"flags", "15"},
          {"mode", "placeholder"},
          {"header", std::string(80, '0').replace(8, 8, "c8000000").replace(16, 8, "64000000")
                         .replace(48, 8, "130b0000")}}},
        {"refused", notEps(), &refused,
         {{"recognised", "true"}, {"status", "3"}, {"error", "Invalid EPSF header information."}}},
        {"missing file", missing(), &unread, {{"recognised", "false"}, {"status", "0"}}},
        {"name that needs escapes", odd, &described, {{"status", "1"}}},
    };
    for (size_t i = 0; i < lines.size(); ++i) {
        const Expect& e = expects[i];
        std::vector<cli::JsonField> fields;
        ASSERT_TRUE(cli::parseFlatJson(lines[i], &fields)) << e.label << ": " << lines[i];
        std::vector<std::string> keys;
        for (const cli::JsonField& f : fields) keys.push_back(f.key);
        EXPECT_EQ(keys, *e.keys) << e.label;
        EXPECT_EQ(fields[0].value, e.file) << e.label;
        // The kind tells a bare true or false from the same word in quotes, which the value alone
        // would not show.
        EXPECT_EQ(fields[1].kind, 'b') << e.label;
        for (const auto& [key, value] : e.values) {
            // Without this flag a key missing from the line would pass unnoticed, as the inner
            // loop would compare nothing.
            bool found = false;
            for (const cli::JsonField& f : fields) {
                if (f.key == key) {
                    EXPECT_EQ(f.value, value) << e.label << ", key " << key;
                    found = true;
                }
            }
            EXPECT_TRUE(found) << e.label << " has no " << key;
        }
    }

    // The header of the 8-bit image: 40 bytes, then 256 gray entries.
    std::vector<cli::JsonField> fields;
    ASSERT_TRUE(cli::parseFlatJson(lines[0], &fields));
    const std::string header = unhex(fields.back().value);
    ASSERT_EQ(header.size(), 40u + 1024u);
    EXPECT_EQ(le32(header, 0), 40u);
    EXPECT_EQ(le32(header, 4), 3u);
    EXPECT_EQ(le32(header, 8), 2u);
    // Two 16-bit fields read at once: the planes at byte 12 are the low half and the bit count at
    // byte 14 the high half.
    EXPECT_EQ(le32(header, 12), 0x00080001u);  // planes 1, 8 bits
    for (int i = 0; i < 256; ++i) {
        // Blue, green and red are equal and the fourth byte is zero, so entry 1 is 0x010101 and
        // entry 255 is 0xFFFFFF.
        ASSERT_EQ(le32(header, 40 + 4 * i), static_cast<uint32_t>(i * 0x010101)) << "entry " << i;
    }
}

// The BMP that extract must write: file header, the filter's block, the rows bottom-up with
// zero filler.
std::string expectedBmp(const std::string& block, const std::vector<std::string>& rows,
                        size_t rowBytes) {
    std::string pixels;
    // The decrement sits in the condition so that the unsigned index can reach row 0 and stop
    // there without wrapping. With no rows the body does not run.
    for (size_t i = rows.size(); i-- > 0;) {
        std::string row = rows[i];
        // Fills the row with zeros up to its stored length. A longer row would be cut, so rowBytes
        // must be at least the length of the row's data.
        row.resize(rowBytes, '\0');
        pixels += row;
    }
    // The file header is 14 bytes: the two letters and three 32-bit values. For the 3 x 2 image of
    // 8 bits the block is 1064 bytes, so the pixels start at 1078 and the file is 1086 bytes long.
    const uint32_t offset = 14 + static_cast<uint32_t>(block.size());
    const uint32_t size = offset + static_cast<uint32_t>(pixels.size());
    std::string file = "BM";
    // The zero in the middle fills the reserved field between file size and pixel offset. Each
    // value goes out lowest byte first.
    for (uint32_t v : {size, 0u, offset}) {
        for (int i = 0; i < 4; ++i) file += static_cast<char>(v >> (8 * i));
    }
    return file + block + pixels;
}

// Asks the program itself for the block, so comparing it with an extracted file checks that info
// and extract agree. Gives an empty string when the last key is not the header, as for a refused
// document, and .at(0) throws if the program printed no line at all.
std::string headerOf(const std::string& path) {
    const cli::Run run = cli::epsfilter({"info", "--json", path});
    std::vector<cli::JsonField> fields;
    if (!cli::parseFlatJson(cli::lines(run.out).at(0), &fields) || fields.back().key != "header") return "";
    return unhex(fields.back().value);
}

TEST(Cli, ExtractWritesTheRowsByteForByte) {
    struct Case {
        const char* label;
        std::string document;
        std::vector<std::string> rows;  // the image's rows, top first
        size_t rowBytes;
    };
    // The second case spreads spaces and a line break through the hex digits, even between the two
    // digits of a byte; they must be skipped and still give FF 00 FF 00 80. Its 33 pixels need 5
    // bytes, stored as 8. Five pixels of 4 bits need 3 bytes, stored as 4. The row that holds zero
    // bytes is built with its length, since a bare literal would end at the first of them.
    const Case cases[] = {
        {"8 bits, rows padded to 4 bytes", docs::embeddedImage(3, 2, 8, 3, 72, {"0A1B2C", "3D4E5F"}),
         {"\x0A\x1B\x2C", "\x3D\x4E\x5F"}, 4},
        {"1 bit, 33 pixels, breaks inside the bytes",
         docs::embeddedImage(33, 3, 1, 5, 300, {"F F00 FF0\r\n080", "0102030405", "A0B0C0D0E0"}),
         {std::string("\xFF\x00\xFF\x00\x80", 5), "\x01\x02\x03\x04\x05", "\xA0\xB0\xC0\xD0\xE0"}, 8},
        {"4 bits", docs::embeddedImage(5, 2, 4, 3, 72, {"012345", "6789AB"}),
         {"\x01\x23\x45", "\x67\x89\xAB"}, 4},
    };
    for (const Case& c : cases) {
        const std::string in = fixture("extract.eps", c.document);
        const std::string out = cli::scratch() + "/extract.bmp";
        const cli::Run run = cli::epsfilter({"extract", in, out});
        ASSERT_EQ(run.exit, 0) << c.label << ": " << run.err;
        const std::string block = headerOf(in);
        // An empty block would make the expected file wrong from the start, so the case stops here
        // with a clear message.
        ASSERT_FALSE(block.empty()) << c.label;
        EXPECT_EQ(cli::readFile(out), expectedBmp(block, c.rows, c.rowBytes)) << c.label;
    }
}

// A binary EPS document with a TIFF preview goes to the companion that epsfilter loads: info
// names preview mode, extract writes the TIFF's pixels; without the companion it is a
// placeholder with no pixels.
TEST(Cli, PreviewsComeFromTheCompanion) {
    tiffs::Picture picture;
    picture.width = 5;
    picture.height = 3;
    // The pattern is made for the picture it is given, so width and height have to be set first.
    picture.pixels = tiffs::patternPixels(picture);
    const std::vector<uint8_t> eps = tiffs::epsWithPreview(tiffs::write(picture), "0 0 5 3");
    const std::string in = fixture("preview.eps", std::string(eps.begin(), eps.end()));

    const cli::Run info = cli::epsfilter({"info", in});
    EXPECT_EQ(info.exit, 0) << info.err;
    EXPECT_NE(info.out.find("mode: preview"), std::string::npos) << info.out;
    // Leaving the companion out is no error: the same document is still described with status 0,
    // only in another mode.
    const cli::Run without = cli::epsfilter({"--no-preview", "info", in});
    EXPECT_EQ(without.exit, 0) << without.err;
    EXPECT_NE(without.out.find("mode: placeholder"), std::string::npos) << without.out;
    const cli::Run json = cli::epsfilter({"info", "--json", in});
    // The commas on both sides show that the key stands between others in the object.
    EXPECT_TRUE(contains(json.out, ",\"mode\":\"preview\",")) << json.out;

    const std::string out = cli::scratch() + "/preview.bmp";
    const cli::Run extract = cli::epsfilter({"extract", in, out});
    ASSERT_EQ(extract.exit, 0) << extract.err;
    const std::string bmp = cli::readFile(out);
    // 54 bytes are the file header of 14 and the fixed part of the block, 40, which covers all the
    // fixed offsets read below.
    ASSERT_GE(bmp.size(), 54u);
    // The block starts at byte 14, so its width at 4, height at 8 and planes with bit count at 12
    // are at 18, 22 and 26 in the file.
    EXPECT_EQ(le32(bmp, 18), 5u);
    EXPECT_EQ(le32(bmp, 22), 3u);
    EXPECT_EQ(le32(bmp, 26), 0x00080001u) << "8-bit gray, as the TIFF";
    const uint32_t pixels = le32(bmp, 10);
    // Rows of 5 bytes are padded to 8, and there are 3 of them.
    ASSERT_EQ(bmp.size(), pixels + 3u * 8u);
    for (uint32_t row = 0; row < 3; ++row) {  // the BMP's rows bottom-up, 8 bytes apart
        // The source pixels are packed without filler, 5 to a row, while the file steps by 8.
        // Image row 0 is therefore found 16 bytes into the pixel data, as the last row. The filler
        // bytes are not compared.
        const auto first = picture.pixels.begin() + 5 * row;
        const std::string expected(first, first + 5);
        EXPECT_EQ(bmp.substr(pixels + (2 - row) * 8, 5), expected) << "row " << row;
    }
    EXPECT_EQ(cli::epsfilter({"--no-preview", "extract", in, out}).exit, 1)
        << "a placeholder has no pixels";
}

// The image's rows as raw bytes (top first) and as hex lines: 8 bits a pixel a value of its
// place, 1 bit a pattern of its place, `bytes` bytes a row.
void patternImage(int bytes, int height, std::vector<std::string>* hex,
                  std::vector<std::string>* rows) {
    static const char digits[] = "0123456789ABCDEF";
    for (int y = 0; y < height; ++y) {
        std::string line, row;
        for (int x = 0; x < bytes; ++x) {
            // Each value depends on column and row, so a shifted or swapped row shows up. At x =
            // 100, y = 10 the sum is 700 + 130 + 31 = 861, which is kept as 0x5D. Without the
            // product term, rows 256 apart would be identical and could change places unnoticed.
            const uint8_t v = static_cast<uint8_t>(x * 7 + y * 13 + (x * y >> 5));
            line += digits[v >> 4];
            line += digits[v & 15];
            row += static_cast<char>(v);
        }
        // Rows are appended, so the caller has to pass empty vectors.
        hex->push_back(line);
        rows->push_back(row);
    }
}

TEST(Cli, ExtractStreamsAnImageOfManyStrips) {
    // A strip holds as many rows as fit in 256 KiB: 262 rows of 1000 bytes. The documents run
    // over several of the file stream's blocks; the bytes are the same whatever the strips.
    struct Case {
        const char* label;
        int width, height, bits;
    };
    // The heights sit on and between multiples of 262 rows, so that the last strip is full in some
    // cases and partly filled in others. The last two cases add filler: 1001 bytes are stored as
    // 1004, and 2000 pixels of 1 bit take 250 bytes, stored as 252.
    const Case cases[] = {
        {"one strip exactly", 1000, 262, 8},
        {"two whole strips", 1000, 524, 8},
        {"strips and a part of one", 1000, 700, 8},
        {"rows with filler, many strips", 1001, 1300, 8},
        {"1 bit, rows with filler, several strips", 2000, 2400, 1},
    };
    for (const Case& c : cases) {
        // Two roundings: up to whole bytes for the data in the document, then up to a multiple of
        // 4 for the stored row. The division must come before the multiplication by 4, because it
        // does the rounding: for 1001 pixels of 8 bits, 8039 / 32 is 251, times 4 is 1004.
        const int bytes = (c.width * c.bits + 7) / 8;
        const size_t rowBytes = static_cast<size_t>((c.width * c.bits + 31) / 32 * 4);
        std::vector<std::string> hex, rows;
        patternImage(bytes, c.height, &hex, &rows);
        const std::string in =
            fixture("big.eps", docs::embeddedImage(c.width, c.height, c.bits, bytes, 72, hex));
        const std::string out = cli::scratch() + "/big.bmp";
        const cli::Run run = cli::epsfilter({"extract", in, out});
        ASSERT_EQ(run.exit, 0) << c.label << ": " << run.err;
        EXPECT_EQ(run.err, "") << c.label;
        const std::string bmp = cli::readFile(out);
        const std::string expected = expectedBmp(headerOf(in), rows, rowBytes);
        // Equal sizes are required first, so that the comparisons by row below stay inside both
        // strings.
        ASSERT_EQ(bmp.size(), expected.size()) << c.label;
        const size_t offset = le32(expected, 10);
        EXPECT_EQ(bmp.compare(0, offset, expected, 0, offset), 0) << c.label << ": headers";
        // Comparing row by row lets a failure name the first wrong row, where comparing the whole
        // strings would print the entire image.
        for (int fileRow = 0; fileRow < c.height; ++fileRow) {
            ASSERT_EQ(bmp.compare(offset + fileRow * rowBytes, rowBytes, expected,
                                  offset + fileRow * rowBytes, rowBytes),
                      0)
                << c.label << ": file row " << fileRow << " (image row " << c.height - 1 - fileRow
                << ")";
        }
    }
}

TEST(Cli, ExtractWritesPngWhenTheNameSaysSo) {
    // The pixels of the PNG are the BMP's rows seen through the filter's palette.
    struct Case {
        const char* label;
        std::string document;
        uint32_t width, height;
        int bits;
        // The file name alone selects the format, and one case uses capitals to show that the
        // ending is matched regardless of case.
        std::string out;
    };
    std::vector<std::string> manyRows;
    // Each pixel is two hex digits: the high one moves with column and row, the low one changes
    // with the row. At x = 1, y = 1 the byte is 27.
    for (int y = 0; y < 700; ++y) {
        std::string line;
        for (int x = 0; x < 300; ++x) {
            line += "0123456789ABCDEF"[(x + y) % 16];
            line += "F73"[y % 3];
        }
        manyRows.push_back(line);
    }
    const Case cases[] = {
        {"8 bits", docs::embeddedImage(3, 2, 8, 3, 72, {"0A1B2C", "3D4E5F"}), 3, 2, 8, "x.png"},
        {"1 bit", docs::embeddedImage(33, 3, 1, 5, 300, {"FF00FF0080", "0102030405", "A0B0C0D0E0"}),
         33, 3, 1, "x.png"},
        {"4 bits, upper-case name", docs::embeddedImage(5, 2, 4, 3, 72, {"012345", "6789AB"}), 5, 2, 4,
         "x.PNG"},
        {"many strips", docs::embeddedImage(300, 700, 8, 300, 72, manyRows), 300, 700, 8, "x.png"},
    };
    for (const Case& c : cases) {
        const std::string in = fixture("png.eps", c.document);
        const std::string bmpPath = cli::scratch() + "/png-reference.bmp";
        const std::string pngPath = cli::scratch() + "/" + c.out;
        // The BMP of the same document is the reference. This test shows only that the two formats
        // agree; the tests above check the BMP's own bytes.
        ASSERT_EQ(cli::epsfilter({"extract", in, bmpPath}).exit, 0) << c.label;
        const cli::Run run = cli::epsfilter({"extract", in, pngPath});
        ASSERT_EQ(run.exit, 0) << c.label << ": " << run.err;
        const std::string bmp = cli::readFile(bmpPath);
        ASSERT_EQ(bmp.compare(0, 2, "BM"), 0);
        // The three letters stand after the first byte of the signature, hence the comparison from
        // 1.
        EXPECT_EQ(cli::readFile(pngPath).compare(1, 3, "PNG"), 0) << c.label << ": a PNG signature";
        uint32_t width = 0, height = 0;
        std::string rgb;
        ASSERT_TRUE(cli::readPng(pngPath, &width, &height, &rgb)) << c.label;
        ASSERT_EQ(width, c.width) << c.label;
        ASSERT_EQ(height, c.height) << c.label;
        // The palette follows the 14-byte file header and the 40-byte information header, four
        // bytes an entry.
        const size_t offset = le32(bmp, 10), palette = 14 + 40;
        const size_t rowBytes = (c.bits * c.width + 31) / 32 * 4;
        for (uint32_t y = 0; y < c.height; ++y) {
            const size_t bmpRow = offset + (c.height - 1 - y) * rowBytes;  // bottom-up
            for (uint32_t x = 0; x < c.width; ++x) {
                const uint8_t byte = static_cast<uint8_t>(bmp[bmpRow + x * c.bits / 8]);
                // Picks the pixel out of its byte, leftmost pixel in the highest bits. With 4
                // bits, x = 1 gives a shift of 8 - 4 - 4 = 0 and the mask 15, the low half. With 1
                // bit, x = 10 is in byte 1 with a shift of 8 - 1 - 2 = 5. With 8 bits the shift is
                // 0 and the whole byte is the index.
                const unsigned index = byte >> (8 - c.bits - x * c.bits % 8) & ((1u << c.bits) - 1);
                const size_t quad = palette + 4 * index;
                const size_t at = 3 * (static_cast<size_t>(y) * c.width + x);
                // Palette entries are stored blue, green, red, while the PNG is read as red,
                // green, blue, so the first and third are crossed.
                ASSERT_TRUE(rgb[at] == bmp[quad + 2] && rgb[at + 1] == bmp[quad + 1] && rgb[at + 2] == bmp[quad])
                    << c.label << ": pixel " << x << "," << y;
            }
        }
    }
}

// The `locate` line of a raw print: its twelve numbers.
std::string locateLine(const std::string& raw) {
    // Works backwards from the operator to the carriage return before it, since the line starts
    // there. If there is none, rfind gives npos, and adding 1 wraps to 0, so the text is taken
    // from the beginning. Without the operator the result is empty.
    const size_t end = raw.find(" locate\n");
    if (end == std::string::npos) return "";
    const size_t start = raw.rfind('\r', end);
    return raw.substr(start + 1, end - start - 1);
}

TEST(Cli, PrintPlacesTheImageWhereTheOptionsSay) {
    // At 300 dpi each pixel covers one printer dot at the default resolution, so 30 x 20 pixels
    // placed at 300,300 end at 330,320.
    const std::string image300 = fixture("image300.eps", docs::embeddedImage(30, 20, 8, 30, 300,
                                                                             std::vector<std::string>(20, std::string(60, '8'))));
    const std::string out = cli::scratch() + "/print.raw";
    struct Case {
        const char* label;
        std::string file;
        std::vector<std::string> options;
        std::string destAndClip;  // the last eight numbers of the locate line
    };
    // Without a destination the image is placed one inch in from both edges, at its physical size.
    // Three pixels at 72 dpi are 12.5 dots at 300 dpi and two are 8.3, which gives 312 and 308; at
    // 600 dpi they are 25 and 16.7, giving 625 and 617. The clip is the destination cut to the
    // page: 3508 dots high for the default page, 2550 x 3300 for letter (8.5 x 11 inches at 300).
    // A destination wholly off the page leaves four zeros.
    const Case cases[] = {
        {"physical size at 300 dpi", image8(), {}, "300 300 312 308 300 300 312 308"},
        {"physical size at 600 dpi", image8(), {"--dpi", "600"}, "600 600 625 617 600 600 625 617"},
        {"--dpi=600", image8(), {"--dpi=600"}, "600 600 625 617 600 600 625 617"},
        {"--dest=...", image8(), {"--dest=100,200,500,600"}, "100 200 500 600 100 200 500 600"},
        {"image of 300 dpi", image300, {}, "300 300 330 320 300 300 330 320"},
        {"given destination", image8(), {"--dest", "100,200,500,600"}, "100 200 500 600 100 200 500 600"},
        {"clipped by the page", image8(), {"--dest", "-100,-50,200,3600"}, "-100 -50 200 3600 0 0 200 3508"},
        {"clipped by a letter page", image8(), {"--page", "letter", "--dest", "2000,3000,2700,3400"},
         "2000 3000 2700 3400 2000 3000 2550 3300"},
        {"off the page", image8(), {"--dest", "-400,-400,-100,-100"}, "-400 -400 -100 -100 0 0 0 0"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"print", c.file, out, "--raw"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const cli::Run run = cli::epsfilter(args);
        ASSERT_EQ(run.exit, 0) << c.label << ": " << run.err;
        const std::string line = locateLine(cli::readFile(out));
        // Guards the subtraction on the next line, which would wrap for a shorter line. It is also
        // where a missing locate line fails.
        ASSERT_GT(line.size(), c.destAndClip.size()) << c.label;
        EXPECT_EQ(line.substr(line.size() - c.destAndClip.size()), c.destAndClip) << c.label << ": " << line;
    }

    // The source rectangle goes to the filter as given: the whole 3 x 2 image over its
    // 3 x 2 point bounding box, and its right half.
    const struct {
        std::vector<std::string> src;
        // The first four of the twelve numbers. The space at the end makes the last one match
        // whole, so that -2 does not accept -20. Moving the left edge of the source from 0 to 1
        // changes only the first number.
        const char* sourceNumbers;
    } sources[] = {{{}, "0 2 4 -2 "}, {{"--src", "1,0,3,2"}, "1 2 4 -2 "}};
    for (const auto& s : sources) {
        std::vector<std::string> args = {"print", image8(), out, "--raw"};
        args.insert(args.end(), s.src.begin(), s.src.end());
        ASSERT_EQ(cli::epsfilter(args).exit, 0);
        // A search with rfind limited to position 0 succeeds only if the line starts with the
        // text.
        EXPECT_EQ(locateLine(cli::readFile(out)).rfind(s.sourceNumbers, 0), 0u)
            << locateLine(cli::readFile(out));
    }
}

TEST(Cli, PrintWrapsThePassThroughBytesInAPage) {
    const std::string raw = cli::scratch() + "/page.raw";
    const std::string job = cli::scratch() + "/page.ps";
    // Both runs get the same page, because the page takes part in the clip numbers and the raw
    // bytes must match those inside the job exactly.
    for (const char* page : {"a4", "letter"}) {
        ASSERT_EQ(cli::epsfilter({"print", image8(), raw, "--raw", "--page", page}).exit, 0);
        ASSERT_EQ(cli::epsfilter({"print", image8(), job, "--page", page}).exit, 0);
        const std::string r = cli::readFile(raw), j = cli::readFile(job);
        EXPECT_EQ(r.rfind("/sv save def\r", 0), 0u) << page;
        EXPECT_TRUE(contains(r, cli::readFile(image8()))) << page << ": the document's bytes";
        EXPECT_EQ(r.substr(r.size() - 12), "\nsv restore\r") << page;

        EXPECT_EQ(j.rfind("%!PS-Adobe-3.0\n", 0), 0u) << page;
        // Page sizes in points, 72 to the inch: letter is 8.5 x 72 = 612 by 11 x 72 = 792.
        const std::string box = std::string(page) == "a4" ? "0 0 595 842" : "0 0 612 792";
        EXPECT_TRUE(contains(j, "%%BoundingBox: " + box + "\n")) << page;
        const size_t at = j.find(r);
        ASSERT_NE(at, std::string::npos) << page << ": the raw bytes, whole, in the job";
        // Searching on from one byte further would find a second copy, which would draw the image
        // twice.
        EXPECT_EQ(j.find(r, at + 1), std::string::npos) << page << ": once";
        // The search starts after the raw bytes because showpage ends the page: before them, it
        // would put out the page without the image.
        EXPECT_TRUE(contains(j.substr(at + r.size()), "showpage\n")) << page;
        EXPECT_EQ(j.substr(j.size() - 6), "%%EOF\n") << page;
    }
}

// What a person reads when a file is no EPS document at all: why not, then the filter's own
// text; a document that starts as EPS keeps the filter's text alone. The JSON line's error is
// the filter's text either way.
TEST(Cli, MessagesSayWhenAFileIsNoEpsDocument) {
    // Twenty lines take the text well past 32 bytes, so it is its start that is refused and not
    // its length.
    std::string text;
    for (int i = 0; i < 20; ++i) text += "a line of plain text, not PostScript\n";
    std::string cut = docs::embeddedImage(3, 2, 8, 3, 72, {"0A1B2C", "3D4E5F"});
    // Relies on the marker being in the built document. If it were not found, substr would keep
    // the whole document and nothing would be cut.
    cut = cut.substr(0, cut.find("%ImageData"));  // EPS, with its bounding box, but no more
    struct Case {
        const char* label;
        std::string bytes;
        std::string info;     // the line of info
        std::string refusal;  // what extract writes to stderr
        std::string jsonError;
    };
    // The reason in front and the filter's own verdict are separate: the empty file is not
    // recognised, while the four bytes %!PS are recognised and still fail to read. The PNG bytes
    // are followed by 40 zeros to get past the short-file message.
    const Case cases[] = {
        {"an empty file", "",
         "not an EPS document (the file is empty); the filter: not recognised, status 3, Error "
         "reading from file.",
         "not an EPS document (the file is empty); the filter says: Error reading from file. "
         "(status 3)",
         "Error reading from file."},
        {"a short file", "%!PS",
         "not an EPS document (it holds 4 bytes, fewer than the 32 an EPS document starts with); "
         "the filter: recognised, status 3, Error reading from file.",
         "(it holds 4 bytes, fewer than the 32", "Error reading from file."},
        {"a text file", text,
         "not an EPS document (it starts with neither %! nor the binary EPS header); the filter: "
         "not recognised, status 3, Invalid EPSF header information.",
         "not an EPS document (it starts with neither %! nor the binary EPS header); the filter "
         "says: Invalid EPSF header information. (status 3)",
         "Invalid EPSF header information."},
        {"a PNG picture", std::string("\x89PNG\r\n\x1A\n", 8) + std::string(40, '\0'),
         "not an EPS document (it is a PNG picture)", "(it is a PNG picture)",
         "Invalid EPSF header information."},
    };
    for (const Case& c : cases) {
        const std::string in = fixture("message.eps", c.bytes);
        const cli::Run info = cli::epsfilter({"info", in});
        EXPECT_EQ(info.exit, 1) << c.label;
        // The path comes first in the line, so the expected text has to follow it directly.
        EXPECT_TRUE(contains(info.out, in + ": " + c.info)) << c.label << ": " << info.out;
        const cli::Run extract = cli::epsfilter({"extract", in, cli::scratch() + "/message.bmp"});
        EXPECT_EQ(extract.exit, 1) << c.label;
        EXPECT_TRUE(contains(extract.err, c.refusal)) << c.label << ": " << extract.err;
        const cli::Run json = cli::epsfilter({"info", "--json", in});
        std::vector<cli::JsonField> fields;
        ASSERT_TRUE(cli::parseFlatJson(cli::lines(json.out).at(0), &fields)) << json.out;
        // The error is the fourth key in every form of the JSON line, so its index holds for
        // refused and unread files alike.
        EXPECT_EQ(fields.at(3).value, c.jsonError) << c.label;
    }
    // A document that starts as EPS: the filter's text alone.
    const std::string in = fixture("cut.eps", cut);
    // Only the wording matters here; the exit status of the cut document is not checked.
    const cli::Run info = cli::epsfilter({"info", in});
    EXPECT_FALSE(contains(info.out, "not an EPS document")) << info.out;
    EXPECT_TRUE(contains(info.out, in + ": recognised, ")) << info.out;
}

}  // namespace
