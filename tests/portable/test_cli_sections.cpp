// epsfilter strip and what info shows of a document: the PostScript section alone, byte for
// byte, from each form; each section layout, comment set and picture; a hostile title that
// cannot reach the terminal; the JSON read back by Python's strict parser.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/portable/epsfilter_runner.h"
#include "tests/support/documents.h"

namespace {

// Builds small EPS documents in memory, writes them into the scratch folder and runs epsfilter on
// them as a command, judging it by exit code, standard output, standard error and the files it
// leaves. The builders below yield the text and binary forms, fixture turns their bytes into a
// path, and that path goes on the command line. The tables reuse one file name from case to case,
// so a file has to be used before the next case overwrites it. The info tests read the plain
// report through documentLines, while the JSON tests hand the output to a Python script whose
// failed assertion shows up as a non-zero exit.
std::string fixture(const std::string& name, const std::string& bytes) {
    const std::string path = cli::scratch() + "/" + name;
    cli::writeFile(path, bytes);
    return path;
}

// Building from the iterator range keeps zero bytes, which the binary header and the TIFF data
// contain; going through a C string would cut the document at the first one.
std::string text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// An array rather than a pointer, so that sizeof gives its length in the layout test. Its
// %%EndComments matters too: text appended after it lies past the header.
const char kSection[] =
    "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 10 10\n%%EndComments\n0 setgray\n";

// The sections land in the file in the order PostScript, TIFF, metafile, straight after a 30-byte
// header. The layout test computes its expected offsets from that order.
std::string binary(const std::string& postscript, const std::string& tiff, const std::string& metafile) {
    docs::BinaryLayout layout;
    layout.postscript = postscript;
    layout.tiff = tiff;
    layout.metafile = metafile;
    return text(docs::binaryDocument(layout));
}

// A text document with an EPSI preview between its header and its prolog.
std::string withEpsi(const std::string& eol) {
    // The line ending is a parameter because the preview has to be found and cut out whether lines
    // end in LF, CR LF or a lone CR.
    const std::string before = "%!PS-Adobe-3.0 EPSF-3.0" + eol + "%%BoundingBox: 0 0 8 2" + eol +
                               "%%EndComments" + eol;
    // The four numbers are width, height, bits per pixel and count of preview lines. Eight pixels
    // of one bit make one byte, so each of the two rows is a single pair of hex digits: FF, then
    // 00.
    const std::string preview = "%%BeginPreview: 8 2 1 2" + eol + "%FF" + eol + "%00" + eol +
                                "%%EndPreview" + eol;
    return before + preview + "0 setgray" + eol + "%%EOF" + eol;
}
std::string withoutEpsi(const std::string& eol) {
    // Has to stay equal to withEpsi less its preview lines, since the strip test compares the two
    // byte for byte; a change to one document needs the same change in the other.
    return "%!PS-Adobe-3.0 EPSF-3.0" + eol + "%%BoundingBox: 0 0 8 2" + eol + "%%EndComments" +
           eol + "0 setgray" + eol + "%%EOF" + eol;
}

TEST(CliStrip, GivesThePostScriptSectionByteForByte) {
    const std::string laterPreview =  // a %%BeginPreview past the header is the program's own text
        std::string(kSection) + "(%%BeginPreview: 1 1 1 1) pop\n%%BeginPreview: 1 1 1 1\n%%EndPreview\n";
    // A case holds the whole expected output, not a fragment, so a lost line ending or an added
    // byte fails it.
    struct Case {
        const char* label;
        std::string input, expected;
        bool note;  // copied as it is, with a note on standard error
    };
    // The input that is not PostScript gives its length, 9, because it starts with a zero byte and
    // would otherwise become an empty string. Inputs with nothing to strip, the empty file among
    // them, still succeed: they come out unchanged and differ just in the note.
    const Case cases[] = {
        {"binary, TIFF", binary(kSection, docs::tinyGrayTiff(), ""), kSection, false},
        {"binary, TIFF and metafile", binary(kSection, docs::tinyGrayTiff(), std::string(40, '\x07')),
         kSection, false},
        {"binary, metafile only", binary(kSection, "", std::string(40, '\x07')), kSection, false},
        {"binary whose section holds an EPSI preview: kept", binary(withEpsi("\n"), docs::tinyGrayTiff(), ""),
         withEpsi("\n"), false},
        {"text with EPSI", withEpsi("\n"), withoutEpsi("\n"), false},
        {"text with EPSI, CR LF", withEpsi("\r\n"), withoutEpsi("\r\n"), false},
        {"text with EPSI, CR", withEpsi("\r"), withoutEpsi("\r"), false},
        {"plain text", kSection, kSection, true},
        {"a preview begun past the header stays", laterPreview, laterPreview, true},
        {"a preview without its end stays",
         "%!PS-Adobe-3.0 EPSF-3.0\n%%BeginPreview: 1 1 1 1\n%FF\n", "%!PS-Adobe-3.0 EPSF-3.0\n%%BeginPreview: 1 1 1 1\n%FF\n",
         true},
        {"not PostScript at all", std::string("\x00\x01\x02 bytes", 9), std::string("\x00\x01\x02 bytes", 9), true},
        {"empty", "", "", true},
    };
    for (const Case& c : cases) {
        const std::string in = fixture("strip-in.eps", c.input), out = cli::scratch() + "/strip-out.ps";
        // Without this, a run that wrote nothing could pass on the output left by the case before
        // it.
        std::remove(out.c_str());
        const cli::Run run = cli::epsfilter({"strip", in, out});
        ASSERT_EQ(run.exit, 0) << c.label << ": " << run.err;
        EXPECT_EQ(cli::readFile(out), c.expected) << c.label;
        // Checks both ways: the note has to appear when the input is copied unchanged and has to
        // be absent when a section or preview was really taken out.
        EXPECT_EQ(run.err.find("copied as it is") != std::string::npos, c.note) << c.label << ": " << run.err;
    }
}

TEST(CliStrip, RefusalsWriteNothing) {
    std::string bad = binary(kSection, "", "");
    // Byte 8 is the low byte of the little-endian PostScript length. The section is 73 bytes, so
    // the file has 30 + 73 = 103; with 0x7F the header claims 127 bytes from offset 30, which
    // would end at 157.
    bad[8] = '\x7F';  // a section longer than the file
    const std::string in = fixture("bad-binary.eps", bad), good = fixture("good.eps", kSection);
    const std::string out = cli::scratch() + "/strip-refused.ps";
    struct Case {
        const char* label;
        std::vector<std::string> words;
        int exit;
        const char* message;
    };
    // Exit code 1 goes with a document whose bytes are malformed, 2 with a path that cannot be
    // used. The short header also gives its length, 7, as its last two bytes are zeros. It is
    // written while this table is being built, before the first run.
    const Case cases[] = {
        {"section outside the file", {"strip", in, out}, 1, "does not lie inside the file"},
        {"a missing input", {"strip", cli::scratch() + "/none.eps", out}, 2, "cannot open"},
        {"a folder", {"strip", cli::scratch(), out}, 2, "it is a folder"},
        {"the output is the input", {"strip", good, good}, 2, "names the input"},
        {"a short binary header", {"strip", fixture("short.eps", std::string("\xC5\xD0\xD3\xC6\x1E\0\0", 7)), out}, 1,
         "30 are needed"},
    };
    for (const Case& c : cases) {
        const cli::Run run = cli::epsfilter(c.words);
        EXPECT_EQ(run.exit, c.exit) << c.label << ": " << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << c.label << ": " << run.err;
        // The cases share one output path and none may create it, so a file left by any of them
        // also fails those that follow.
        EXPECT_FALSE(cli::exists(out)) << c.label;
    }
    // The case that names one file as both input and output does not touch the shared output path;
    // this is its real check, that the input was neither truncated nor rewritten.
    EXPECT_EQ(cli::readFile(good), kSection);
}

// info's lines about the document (after the filter's view), as a list.
std::vector<std::string> documentLines(const std::string& path) {
    // The exit code is not looked at here. If the report has no section line the list comes back
    // empty, so callers have to test for that before taking its first or last element.
    const cli::Run run = cli::epsfilter({"info", path});
    std::vector<std::string> out;
    bool past = false;
    for (const std::string& line : cli::lines(run.out)) {
        // A search from the end that is limited to position 0 is a prefix test. The flag is set
        // before the line is stored, so the section line itself becomes the first element, and it
        // is not cleared again.
        if (line.rfind("  binary EPS", 0) == 0 || line.rfind("  text EPS", 0) == 0) past = true;
        if (past) out.push_back(line);
    }
    return out;
}

TEST(CliInfo, ShowsTheSectionsOfEachLayout) {
    const std::string tiff = docs::tinyGrayTiff();
    const std::string both = binary(kSection, tiff, std::string(40, '\x07'));
    struct Case {
        const char* label;
        std::string document;
        std::string sections;  // the first line about the document
        std::string pictures;
    };
    // Leaves out the terminating zero that sizeof counts: 74 - 1 = 73 bytes.
    const size_t ps = sizeof kSection - 1;
    // The report names the metafile before the TIFF although the file holds them the other way
    // round. With a 73-byte section at 30, the TIFF starts at 103 and the metafile at 103 plus the
    // TIFF's size; a section that is not there is shown at 0 with 0 bytes. For EPSI the PostScript
    // size includes the preview, as info measures the section and strips nothing.
    const Case cases[] = {
        {"text", kSection, "  text EPS: PostScript only (" + std::to_string(ps) + " bytes)", "  pictures: none"},
        {"binary, TIFF", binary(kSection, tiff, ""),
         "  binary EPS: PostScript at 30 (" + std::to_string(ps) + " bytes), metafile at 0 (0 bytes), TIFF at " +
             std::to_string(30 + ps) + " (" + std::to_string(tiff.size()) + " bytes), checksum ffff",
         "  pictures: TIFF"},
        {"binary, TIFF and metafile", both,
         "  binary EPS: PostScript at 30 (" + std::to_string(ps) + " bytes), metafile at " +
             std::to_string(30 + ps + tiff.size()) + " (40 bytes), TIFF at " + std::to_string(30 + ps) + " (" +
             std::to_string(tiff.size()) + " bytes), checksum ffff",
         "  pictures: TIFF, metafile"},
        {"binary, metafile", binary(kSection, "", std::string(40, '\x07')),
         "  binary EPS: PostScript at 30 (" + std::to_string(ps) + " bytes), metafile at " +
             std::to_string(30 + ps) + " (40 bytes), TIFF at 0 (0 bytes), checksum ffff",
         "  pictures: metafile"},
        {"EPSI", withEpsi("\n"), "  text EPS: PostScript only (" + std::to_string(withEpsi("\n").size()) + " bytes)",
         "  pictures: EPSI"},
        {"Photoshop image data",
         "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 2 2\n%%EndComments\n%ImageData: 2 2 8 3 0 2 2 \"beginimage\"\n",
         "", "  pictures: Photoshop image data"},
        {"embedded image", docs::embeddedImage(2, 1, 8, 2, 72, {"00FF"}), "", "  pictures: embedded image"},
        {"binary, TIFF, EPSI in the section", binary(withEpsi("\r\n"), tiff, ""), "", "  pictures: TIFF, EPSI"},
    };
    for (const Case& c : cases) {
        const std::vector<std::string> lines = documentLines(fixture("layout.eps", c.document));
        ASSERT_FALSE(lines.empty()) << c.label;
        // Cases that leave the section line empty are about the pictures alone and skip this
        // comparison.
        if (!c.sections.empty()) EXPECT_EQ(lines.front(), c.sections) << c.label;
        EXPECT_EQ(lines.back(), c.pictures) << c.label;
    }
}

TEST(CliInfo, ShowsTheCommentsPeopleLookFor) {
    struct Case {
        const char* label;
        std::string document;
        // Listed in info's own order, not the document's: in the trailer case %%BoundingBox
        // precedes %%Title in the file, yet the title is expected first.
        std::vector<std::string> comments;  // the lines between the sections and the pictures
    };
    // The second %%Title stands after %%EndComments, so it must neither replace the header's title
    // nor appear as another line.
    const std::string all =
        "%!PS-Adobe-3.0 EPSF-3.0\n%%Creator: Drawing Program 7.1\n%%Title: (harbour.eps)\n"
        "%%CreationDate: 2026-05-01 10:00\n%%For: (Ann Example)\n%%BoundingBox: 0 0 100 50\n"
        "%%HiResBoundingBox: 0.25 0 99.75 50\n%%LanguageLevel: 2\n%%DocumentData: Clean7Bit\n"
        "%%EndComments\n%%Title: (not the header's)\n0 setgray\n";
    // Puts over 300,000 bytes between header and trailer, so a reader that looks just at the start
    // of the file would miss the real bounding box. The newline added next makes %%Trailer begin a
    // line of its own.
    std::string longBody(300000, ' ');
    longBody += "\n";
    const Case cases[] = {
        {"every comment", all,
         {"  %%Creator: Drawing Program 7.1", "  %%Title: (harbour.eps)",
          "  %%CreationDate: 2026-05-01 10:00", "  %%For: (Ann Example)", "  %%BoundingBox: 0 0 100 50",
          "  %%HiResBoundingBox: 0.25 0 99.75 50", "  %%LanguageLevel: 2", "  %%DocumentData: Clean7Bit"}},
        {"(atend) from the trailer",
         "%!PS-Adobe-3.0 EPSF-3.0\r\n%%BoundingBox: (atend)\r\n%%Title: (atend)\r\n%%EndComments\r\n0 setgray\r\n"
         "%%Trailer\r\n%%BoundingBox: 1 2 30 40\r\n%%Title: (late)\r\n%%EOF\r\n",
         {"  %%Title: (late)", "  %%BoundingBox: 1 2 30 40"}},
        {"(atend) past a long body: the trailer is read from the end",
         "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: (atend)\n%%EndComments\n" + longBody +
             "%%Trailer\n%%BoundingBox: 5 5 6 6\n",
         {"  %%BoundingBox: 5 5 6 6"}},
        {"(atend) without a trailer stays", "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: (atend)\n%%EndComments\n",
         {"  %%BoundingBox: (atend)"}},
        {"a bounding box past the header, as the filter reads it",
         "%!PS-Adobe-3.0 EPSF-3.0\n%%Creator: x\n%%EndComments\n%%BoundingBox: 0 0 3 3\n",
         {"  %%Creator: x", "  %%BoundingBox: 0 0 3 3"}},
        {"none", "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 3 3\n", {"  %%BoundingBox: 0 0 3 3"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> lines = documentLines(fixture("comments.eps", c.document));
        // The section line and the pictures line are taken off below, which needs two elements;
        // what remains is compared whole, so an extra, missing or reordered comment fails.
        ASSERT_GE(lines.size(), 2u) << c.label;
        lines.erase(lines.begin());
        lines.pop_back();
        EXPECT_EQ(lines, c.comments) << c.label;
    }
}

// The string literals are split after some hex escapes because such an escape takes in all hex
// digits that follow: unsplit, \x9b and the 31 after it would be read as one number.
TEST(CliInfo, AHostileTitleCannotDriveTheTerminal) {
    // Clear the screen, ring the bell, a C1 control as UTF-8 and as a raw byte, DEL, a
    // backslash, and well-formed UTF-8 that stays as it is.
    const std::string title = "(\x1b[2J\x07 hi \xc2\x9b" "31m \x9b" "0m \x7f \\ Gr\xc3\xbc\xc3\x9f" "e)";
    const std::string document = "%!PS-Adobe-3.0 EPSF-3.0\n%%Title: " + title + "\n%%BoundingBox: 0 0 3 3\n";
    const std::string path = fixture("hostile-title.eps", document);
    const cli::Run run = cli::epsfilter({"info", path});
    ASSERT_EQ(run.exit, 0) << run.err;
    // The loop variable is unsigned so that the UTF-8 bytes of the accented letters compare as
    // 0x80 and above; as signed chars they would be negative and fail the test against 0x20.
    for (unsigned char c : run.out) {
        EXPECT_TRUE(c == '\n' || (c >= 0x20 && c != 0x7F)) << "byte " << static_cast<int>(c);
    }
    // The byte loop lets 0x80 and above through, so the UTF-8 form of the C1 control, C2 9B, needs
    // this search of its own.
    EXPECT_EQ(run.out.find("\xc2\x9b"), std::string::npos);
    EXPECT_NE(run.out.find("  %%Title: (\\x1b[2J\\x07 hi \\u009b31m \\x9b0m \\x7f \\\\ Gr\xc3\xbc\xc3\x9f" "e)\n"),
              std::string::npos)
        << run.out;

    // JSON: Python's strict parser reads it back, the title's characters as they stand (the
    // raw 0x9B byte left out here: how bytes that are not UTF-8 come back is the JSON writer's
    // own rule).
    const std::string valid = "(\x1b[2J\x07 hi \xc2\x9b" "31m \x7f \\ Gr\xc3\xbc\xc3\x9f" "e)";
    const std::string json = fixture("hostile-title-json.eps",
                                     "%!PS-Adobe-3.0 EPSF-3.0\n%%Title: " + valid + "\n%%BoundingBox: 0 0 3 3\n");
    const cli::Run info = cli::epsfilter({"info", "--json", json});
    ASSERT_EQ(info.exit, 0) << info.err;
    // Looser than the check on the plain report: DEL passes here, since JSON requires escapes just
    // for characters below 0x20.
    for (unsigned char c : info.out) EXPECT_TRUE(c == '\n' || c >= 0x20) << "byte " << static_cast<int>(c);
    const std::string line = fixture("info.json", info.out);
    const std::string script =
        "import json, sys\n"
        "d = json.loads(open(sys.argv[1], encoding='utf-8', errors='strict').read())['document']\n"
        "assert d['comments']['Title'].encode('utf-8') == open(sys.argv[2], 'rb').read(), d\n"
        "assert d['comments']['BoundingBox'] == '0 0 3 3', d\n"
        "assert d['binary'] is False and d['pictures'] == [], d\n";
    // The expected title travels as a file of raw bytes, so neither the shell nor Python's string
    // syntax has to carry its control characters and backslash.
    const std::string check = fixture("check.py", script), expected = fixture("title.bin", valid);
    const cli::Run python = cli::runShell("/usr/bin/python3 " + cli::quoted(check) + " " + cli::quoted(line) +
                                          " " + cli::quoted(expected));
    EXPECT_EQ(python.exit, 0) << python.err;
}

TEST(CliInfo, JsonOfEachLayoutParses) {
    // The output is one JSON object per line, in the order of the files on the command line, so
    // docs[0] to docs[3] stand for j0 to j3. The metafile's offset is checked against the end of
    // the TIFF rather than a fixed number.
    const std::string script =
        "import json, sys\n"
        "lines = open(sys.argv[1], encoding='utf-8', errors='strict').read().splitlines()\n"
        "docs = [json.loads(l)['document'] for l in lines]\n"
        "s = docs[0]['sections']\n"
        "assert docs[0]['binary'] and s['postscript']['offset'] == 30 and s['tiff']['length'] > 0, docs[0]\n"
        "assert s['metafile'] == {'offset': s['tiff']['offset'] + s['tiff']['length'], 'length': 40}, s\n"
        "assert docs[0]['checksum'] == 'ffff' and docs[0]['pictures'] == ['TIFF', 'metafile'], docs[0]\n"
        "assert docs[1]['binary'] is False and list(docs[1]['sections']) == ['postscript'], docs[1]\n"
        "assert docs[1]['pictures'] == ['EPSI'], docs[1]\n"
        "assert docs[2]['comments'] == {'BoundingBox': '1 2 30 40'}, docs[2]\n"
        "assert 'headerError' in docs[3] and 'comments' not in docs[3], docs[3]\n";
    std::string bad = binary(kSection, "", "");
    bad[8] = '\x7F';
    // The last file has the overlong section length. It still has to give a line of its own, with
    // headerError in place of the comments, and must not cost the files before it their output.
    const std::vector<std::string> files = {
        fixture("j0.eps", binary(kSection, docs::tinyGrayTiff(), std::string(40, '\x07'))),
        fixture("j1.eps", withEpsi("\n")),
        fixture("j2.eps", "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: (atend)\n%%Trailer\n%%BoundingBox: 1 2 30 40\n"),
        fixture("j3.eps", bad),
    };
    std::vector<std::string> words = {"info", "--json"};
    words.insert(words.end(), files.begin(), files.end());
    const cli::Run run = cli::epsfilter(words);
    // Four files have to give four lines before the script indexes them; otherwise the failure
    // would surface as a Python index error instead of this plain count.
    ASSERT_EQ(cli::lines(run.out).size(), files.size()) << run.out;
    const std::string out = fixture("layouts.json", run.out), check = fixture("layouts.py", script);
    const cli::Run python = cli::runShell("/usr/bin/python3 " + cli::quoted(check) + " " + cli::quoted(out));
    EXPECT_EQ(python.exit, 0) << python.err << run.out;
}

}  // namespace
