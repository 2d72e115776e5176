// The character reader, the line reader, the two comment scans and the number conversions,
// each fed through the memory stream in slices of several sizes.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "filter/exports.h"
#include "platform/portable/portable_controls.h"
#include "reader/char_reader.h"
#include "reader/comment_scans.h"
#include "reader/numbers.h"
#include "reader/tokens.h"
#include "record/eps_image.h"
#include "record/errors.h"
#include "tests/support/corpus.h"
#include "tests/support/documents.h"
#include "tests/support/filter_fixture.h"
#include "tests/support/memory_stream.h"

namespace {

using memstream::Call;
using memstream::Op;

// The sizes move the refill boundaries about: at 1 each byte needs its own refill, so CR and LF or
// the halves of a keyword arrive in separate reads, while 512 equals the count the reader asks
// for.
const uint32_t kSlices[] = {1, 2, 3, 7, 512};

// A record over `bytes`, whose stream stands at position 0 and delivers at most `slice` bytes a
// read; the reader starts empty.
struct Reading {
    EpsImage record;
    uint32_t source;
};
// A slice of 0 sets no limit: the log test below passes 0 and gets full 512-byte reads.
Reading readingOf(const std::string& bytes, uint32_t slice) {
    filter();  // the module is attached, so that its error slot exists
    // The memory stream is shared by the tests, so it is reset before the document is added. Tests
    // that compare the whole call log or count reads rely on it starting empty here.
    memstream::reset();
    memstream::setSlice(slice);
    Reading r;
    // The record starts as zeros, so a field that a scan does not touch has a known value unless
    // the caller puts a marker there first.
    std::memset(&r.record, 0, sizeof r.record);
    r.source = memstream::addDocument(bytes);
    r.record.stream = memstream::openHandle(r.source);
    r.record.streamProcs = memstream::procs();
    // The reader's buffer lives outside the record, as readPosition() taking no argument shows.
    // Without this reset, bytes left from an earlier reading would come out before those of the
    // new document.
    resetReader();
    return r;
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    // The search resumes behind the inserted text. Turning "\n" into "\r\n" puts a new "\n" into
    // the result, and searching again from `at` would find it for ever.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// ---- nextChar and readPosition ----------------------------------------------------------------

TEST(Reader, HandsOutEveryByteWithItsPositionAtEverySlice) {
    std::string bytes;
    // The values run from 0 to 250, so bytes above 127 are covered and must come out as positive
    // numbers. 0x1A is swapped for 'z', which leaves the one set at index 700 as the only end
    // marker.
    for (int i = 0; i < 1300; ++i) bytes += static_cast<char>(i % 251 == 0x1A ? 'z' : i % 251);
    bytes[700] = '\x1A';  // reads as the end for one call; the byte after it comes next
    for (uint32_t slice : kSlices) {
        Reading r = readingOf(bytes, slice);
        for (size_t i = 0; i < bytes.size(); ++i) {
            const int c = nextChar(&r.record);
            // The cast to uint8_t matters where char is signed: byte 200 would otherwise be
            // expected as -56.
            const int want = i == 700 ? -1 : static_cast<uint8_t>(bytes[i]);
            ASSERT_EQ(c, want) << "slice " << slice << " byte " << i;
            // The position counts consumed bytes, the 0x1A included: after index 700 it is 701
            // although that call returned -1.
            ASSERT_EQ(readPosition(), i + 1) << "slice " << slice << " byte " << i;
        }
        EXPECT_EQ(nextChar(&r.record), -1) << "slice " << slice;
        EXPECT_EQ(readPosition(), bytes.size()) << "an empty refill leaves the stream's position";
    }
}

// Pins the exact stream traffic of the reader. 1100 bytes take reads of 512, 512 and 76, and each
// of the two calls past the end repeats the pair of seek and read, which gives ten calls.
TEST(Reader, EachRefillIsOneSeekForThePositionThenOneRead) {
    Reading r = readingOf(std::string(1100, 'a'), 0);
    for (int i = 0; i < 1100; ++i) ASSERT_EQ(nextChar(&r.record), 'a');
    EXPECT_EQ(nextChar(&r.record), -1);
    EXPECT_EQ(nextChar(&r.record), -1);  // the end is asked for again, each time
    const uint32_t h = r.record.stream;
    // A seek entry holds the handle, the offset, the origin and the resulting position; origin 1
    // with offset 0 only asks where the stream stands. A read entry ends with the number of bytes
    // delivered.
    const std::vector<Call> expected = {
        {Op::Seek, h, 0, 1, 0},    {Op::Read, h, 512, 0, 512}, {Op::Seek, h, 0, 1, 512},
        {Op::Read, h, 512, 0, 512}, {Op::Seek, h, 0, 1, 1024}, {Op::Read, h, 512, 0, 76},
        {Op::Seek, h, 0, 1, 1100}, {Op::Read, h, 512, 0, 0},   {Op::Seek, h, 0, 1, 1100},
        {Op::Read, h, 512, 0, 0},
    };
    const std::vector<Call> got = memstream::log();
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i], expected[i]) << i << ": " << memstream::describe(got[i]);
    }
}

TEST(Reader, ResetRefillsFromWhereTheStreamStands) {
    Reading r = readingOf("0123456789", 0);
    EXPECT_EQ(nextChar(&r.record), '0');
    // The first nextChar buffered all ten bytes. Without the reset, the next call would return '1'
    // from that buffer and the seek would have no effect.
    resetReader();
    memstream::procs()->seek(r.record.stream, 6, 0);
    EXPECT_EQ(nextChar(&r.record), '6');
    // The refill took its base from the stream, which stood at 6, and one byte has been handed out
    // since, hence 7.
    EXPECT_EQ(readPosition(), 7u);
}

TEST(Reader, AReadThatClaimsMoreThanAskedCountsAs512) {
    Reading r = readingOf(std::string(600, 'q'), 0);
    // The first read claims 100000 bytes. The reader must cap the count at the 512 it asked for,
    // or it would go on handing out bytes that no read delivered.
    memstream::plan({Op::Read, 1, memstream::Fault::Garbage, 100000, false});
    for (int i = 0; i < 512; ++i) ASSERT_EQ(nextChar(&r.record), 'q') << i;
    EXPECT_EQ(readPosition(), 512u);
    // Byte 513 has to come from a second read, which the count below confirms; 600 bytes are
    // enough for that read to find data.
    EXPECT_EQ(nextChar(&r.record), 'q');
    EXPECT_EQ(memstream::count(Op::Read), 2u);
}

// ---- readLine ---------------------------------------------------------------------------------

struct Line {
    // 1 when a line end or a full buffer ended the line, 0 when the end of the data or a 0x1A did.
    // The text of a line with result 0 still counts, as "last" in "x\nlast" shows.
    int result;
    std::string text;
    bool operator==(const Line& o) const { return result == o.result && text == o.text; }
};
// gtest uses this operator to print lines in a failed comparison; without it the message would
// show raw bytes of the struct.
std::ostream& operator<<(std::ostream& out, const Line& l) {
    return out << "{" << l.result << ", \"" << l.text << "\"}";
}

// Every line of `bytes` as readLine gives it with the scans' limit, up to the first result 0.
std::vector<Line> linesOf(const std::string& bytes, uint32_t slice, int limit = 100) {
    Reading r = readingOf(bytes, slice);
    std::vector<Line> lines;
    for (int i = 0; i < limit; ++i) {
        char text[kLineBufferBytes];
        // The filler holds no newline, so the search below can only find one that readLine wrote.
        // If there is none, the text becomes empty, which matches no expected line.
        std::memset(text, '#', sizeof text);
        const int result = readLine(text, 256, &r.record);
        // The stored text may hold a NUL; the appended "\n" ends it.
        const char* end = static_cast<const char*>(std::memchr(text, '\n', sizeof text));
        // The string is built with an explicit length because a stored NUL would otherwise cut it:
        // "a\0b\n" has to stay four characters long.
        lines.push_back({result, std::string(text, end ? static_cast<size_t>(end - text) + 1 : 0)});
        if (result == 0) break;
    }
    return lines;
}

// CR and LF each end a line on their own, so CR LF yields an extra empty line. With a limit of
// 256, readLine stores 255 characters, then consumes one more character: a line end there closes
// the line, anything else is dropped and the rest comes back as the next line.
TEST(ReadLine, LineEndsLongLinesAndTheEndOfData) {
    const std::string a255(255, 'a');
    std::string s300;
    // Neighbouring characters differ, so a shift by one shows. Index 255, a 'W', is the dropped
    // one, and the second line starts with the 'X' at index 256.
    for (int i = 1; i <= 300; ++i) s300 += static_cast<char>('A' + i % 26);
    struct Case {
        const char* label;
        std::string bytes;
        std::vector<Line> lines;
    };
    const Case cases[] = {
        {"LF", "one\ntwo\n", {{1, "one\n"}, {1, "two\n"}, {0, "\n"}}},
        {"CR", "one\rtwo\r", {{1, "one\n"}, {1, "two\n"}, {0, "\n"}}},
        {"CR LF gives an empty line for the LF", "one\r\ntwo",
         {{1, "one\n"}, {1, "\n"}, {0, "two\n"}}},
        {"LF CR", "a\n\rb", {{1, "a\n"}, {1, "\n"}, {0, "b\n"}}},
        {"last line without an end", "x\nlast", {{1, "x\n"}, {0, "last\n"}}},
        {"empty document", "", {{0, "\n"}}},
        {"0x1A ends a line like the end", "ab\x1A" "cd\n", {{0, "ab\n"}}},
        {"NUL is stored", std::string("a\0b\n", 4), {{1, std::string("a\0b\n", 4)}, {0, "\n"}}},
        {"255 characters and LF", a255 + "\nz", {{1, a255 + "\n"}, {0, "z\n"}}},
        {"256 characters: the 256th is lost", a255 + "b\nz",
         {{1, a255 + "\n"}, {1, "\n"}, {0, "z\n"}}},
        {"255 characters at the end", a255, {{0, a255 + "\n"}}},
        {"300 characters", s300 + "\n",
         {{1, s300.substr(0, 255) + "\n"}, {1, s300.substr(256) + "\n"}, {0, "\n"}}},
    };
    for (const Case& c : cases) {
        for (uint32_t slice : kSlices) {
            EXPECT_EQ(linesOf(c.bytes, slice), c.lines) << c.label << ", slice " << slice;
        }
    }
}

TEST(ReadLine, AfterA0x1ALineTheNextLineGoesOn) {
    for (uint32_t slice : kSlices) {
        // The literal is split because a hex escape takes in every hex digit that follows:
        // "\x1Acd" would be read as one escape, since c and d are hex digits.
        Reading r = readingOf("ab\x1A" "cd\nef", slice);
        char text[kLineBufferBytes];
        EXPECT_EQ(readLine(text, 256, &r.record), 0);
        EXPECT_STREQ(text, "ab\n");
        EXPECT_EQ(readLine(text, 256, &r.record), 1);
        EXPECT_STREQ(text, "cd\n");
        // A result of 0 is not final. After the 0x1A the reader went on with "cd", and only this
        // call reaches the real end of the data.
        EXPECT_EQ(readLine(text, 256, &r.record), 0);
        EXPECT_STREQ(text, "ef\n");
    }
}

TEST(ReadLine, NeverWritesPastItsRoom) {
    // Room for max + 1 bytes: max - 1 characters, "\n" and the NUL.
    Reading r = readingOf("abcdefghij\n", 0);
    char text[8];
    std::memset(text, '#', sizeof text);
    EXPECT_EQ(readLine(text, 5, &r.record), 1);
    EXPECT_STREQ(text, "abcd\n");
    // With a limit of 5 the call fills indexes 0 to 5: four characters, the newline and the NUL.
    // Index 6 is the first byte it must leave alone.
    EXPECT_EQ(text[6], '#');
    EXPECT_EQ(readLine(text, 5, &r.record), 1);
    EXPECT_STREQ(text, "fghi\n");  // 'e' was consumed unstored
}

// ---- Token splitting --------------------------------------------------------------------------

TEST(Tokens, OnlyTheSpaceSeparates) {
    struct Case {
        const char* label;
        const char* text;
        // Must not exceed 8, the size of the pointer array handed to splitTokens.
        int most;
        std::vector<std::string> tokens;
    };
    const Case cases[] = {
        {"runs of spaces", "  1   2 3\n", 8, {"1", "2", "3\n"}},
        {"final space makes the newline a token", "1 2 \n", 8, {"1", "2", "\n"}},
        {"tab belongs to its token", "\t10\t20\n", 8, {"\t10\t20\n"}},
        {"nothing", "", 8, {}},
        {"spaces only", "    ", 8, {}},
        {"at most", "1 2 3 4 5 6\n", 4, {"1", "2", "3", "4"}},
    };
    for (const Case& c : cases) {
        std::string text = c.text;
        // The tokens come back as char pointers and are compared as C strings, so the split gets a
        // writable, NUL-terminated copy and not the literal itself.
        std::vector<char> buffer(text.begin(), text.end());
        buffer.push_back('\0');
        char* tokens[8];
        const int found = splitTokens(buffer.data(), tokens, c.most);
        // ASSERT stops the test on a wrong count, because the loop below would otherwise index
        // past the expected tokens.
        ASSERT_EQ(found, static_cast<int>(c.tokens.size())) << c.label;
        for (int i = 0; i < found; ++i) EXPECT_EQ(tokens[i], c.tokens[i]) << c.label << " " << i;
    }
}

// ---- Number conversions -----------------------------------------------------------------------

TEST(Numbers, IntegersReadLikeAtoiAndSaturateLikeStrtol) {
    struct Case {
        const char* text;
        int32_t value;
    };
    const Case cases[] = {
        {"0", 0},
        {"72", 72},
        {" \t\n+12abc", 12},
        {"-7x", -7},
        {"abc", 0},
        {"", 0},
        {"-", 0},
        {"+-3", 0},
        {"0x1F", 0},
        {"1e5", 1},
        {"3.9", 3},
        {"2147483647", INT32_MAX},
        {"2147483648", INT32_MAX},
        {"-2147483648", INT32_MIN},
        {"-2147483649", INT32_MIN},
        {"99999999999999999999999999", INT32_MAX},
        {"-99999999999999999999999999", INT32_MIN},
        {"000000000000000000000000042", 42},
    };
    for (const Case& c : cases) EXPECT_EQ(decimalInteger(c.text), c.value) << '"' << c.text << '"';
}

// Only decimal notation counts, so "inf", "nan" and "0x1p3" give 0, and an exponent without digits
// is ignored. Digits and exponent must be weighed together: 1e-30 times 1e330 is 1e300, although
// 1e330 alone is beyond a double.
TEST(Numbers, RealsReadLikeAtofWithoutOverflow) {
    const double inf = HUGE_VAL;
    struct Case {
        const char* text;
        double value;
    };
    const Case cases[] = {
        {"612", 612.0},
        {"-1.5", -1.5},
        {"2e1", 20.0},
        {"2E+1", 20.0},
        {"25e-1", 2.5},
        {".5", 0.5},
        {"5.", 5.0},
        {"-.25x", -0.25},
        {"  \t3.25xyz", 3.25},
        {"1e", 1.0},
        {"1e+", 1.0},
        {"1e-x", 1.0},
        {"(atend)\n", 0.0},
        {".", 0.0},
        {"-", 0.0},
        {"", 0.0},
        {"inf", 0.0},
        {"nan", 0.0},
        {"0x1p3", 0.0},
        {"12\n", 12.0},
        {"1e400", inf},
        {"-1e400", -inf},
        {"1e-400", 0.0},
        {"1e999999999999999999999", inf},
        {"1e-999999999999999999999", 0.0},
        {"0.000000000000000000000000000001e330", 1e300},
        {"00000000000000000000000000000000000000000001e300", 1e300},
    };
    for (const Case& c : cases) {
        const double got = decimalReal(c.text);
        EXPECT_EQ(got, c.value) << '"' << c.text << '"';
        EXPECT_FALSE(std::isnan(got)) << '"' << c.text << '"';
    }
    // -0.0 compares equal to 0.0, so the table cannot tell them apart; the sign of an underflowed
    // negative number needs this check of its own.
    EXPECT_TRUE(std::signbit(decimalReal("-1e-400")));
}

TEST(Numbers, FloatRoundingAndIntegerTruncation) {
    EXPECT_EQ(toFloat32(1e300), INFINITY);
    EXPECT_EQ(toFloat32(-1e39), -INFINITY);
    EXPECT_EQ(toFloat32(HUGE_VAL), INFINITY);
    EXPECT_EQ(toFloat32(FLT_MAX), FLT_MAX);
    // Just below half a unit above FLT_MAX rounds down; half a unit rounds to infinity.
    const double halfUnit = std::ldexp(1.0, 103);
    EXPECT_EQ(toFloat32(static_cast<double>(FLT_MAX) + halfUnit * 0.75), FLT_MAX);
    EXPECT_EQ(toFloat32(static_cast<double>(FLT_MAX) + halfUnit), INFINITY);
    EXPECT_EQ(toFloat32(0.1), 0.1f);
    // 1e-50 is far below the smallest subnormal float, about 1.4e-45, so it becomes zero.
    EXPECT_EQ(toFloat32(1e-50), 0.0f);

    struct Case {
        double value;
        int32_t result;
    };
    const Case cases[] = {
        {2.9, 2},           {-2.9, -2},          {2147483647.5, INT32_MAX},
        {3e9, INT32_MAX},   {-2147483648.9, INT32_MIN}, {-3e9, INT32_MIN},
        {HUGE_VAL, INT32_MAX}, {-HUGE_VAL, INT32_MIN}, {NAN, 0},
    };
    // C++ leaves the conversion of an out-of-range double to an integer undefined, so the function
    // has to clamp before it casts. 2147483647.5 is still in range once truncated, 3e9 is clamped,
    // and NaN gives 0.
    for (const Case& c : cases) EXPECT_EQ(truncToInt32(c.value), c.result) << c.value;
}

// ---- scanBoundingBox --------------------------------------------------------------------------

struct BoxResult {
    int32_t status;
    float bbox[4];
    uint32_t error;
    std::string after;  // the next line after the scan stopped
};

// Runs one scan from `position` and gathers what it leaves behind: status, box, error and the
// place where the reader stopped.
BoxResult scanBoxOf(const std::string& bytes, uint32_t slice, uint32_t position = 0) {
    Reading r = readingOf(bytes, slice);
    for (float& v : r.record.bbox) v = 7.0f;  // shows which values the scan leaves alone
    // Cleared so that an error recorded by an earlier failing case is not taken for one of this
    // scan.
    setError(0);
    BoxResult out;
    out.status = scanBoundingBox(&r.record, position, r.record.bbox);
    std::memcpy(out.bbox, r.record.bbox, sizeof out.bbox);
    // Read before readLine runs, so that the value belongs to the scan alone.
    out.error = lastError();
    char text[kLineBufferBytes];
    // Continues with the reader as the scan left it, without a reset, so the text shows exactly
    // where the scan stopped.
    readLine(text, 256, &r.record);
    out.after = text;
    return out;
}

// The keyword has to stand at the start of what readLine returns. After 260 x's it sits in the
// middle of the second piece and is missed; after 255 x's and a space, the space is the dropped
// 256th character and the keyword opens the next piece. Values missing from a matched line leave
// their box entries alone, so those keep the 7.
TEST(ScanBoundingBox, TableOfLinesAtEveryLineEndAndSlice) {
    struct Case {
        const char* label;
        std::string bytes;  // lines end in LF; CR LF and CR variants are made from them
        int32_t status;
        float bbox[4];
    };
    const Case cases[] = {
        {"plain", "%!PS\n%%BoundingBox: 0 0 612 792\nnext\n", STATUS_OK, {0, 0, 612, 792}},
        {"no space after the colon", "%%BoundingBox:-1.5 2e1 3 4\nnext\n", STATUS_OK,
         {-1.5f, 20, 3, 4}},
        // The appended "\n" is the one token, and converts to 0.
        {"nothing after the keyword", "%%BoundingBox:\nnext\n", STATUS_OK, {0, 7, 7, 7}},
        {"(atend)", "%%BoundingBox: (atend)\nnext\n", STATUS_OK, {0, 7, 7, 7}},
        {"six numbers", "%%BoundingBox: 1 2 3 4 5 6\nnext\n", STATUS_OK, {1, 2, 3, 4}},
        {"trailing space", "%%BoundingBox: 1 2 3 4 \nnext\n", STATUS_OK, {1, 2, 3, 4}},
        {"three numbers", "%%BoundingBox: 10 20 30\nnext\n", STATUS_OK, {10, 20, 30, 7}},
        {"runs of spaces", "%%BoundingBox:   5    6  7 8\nnext\n", STATUS_OK, {5, 6, 7, 8}},
        {"tabs", "%%BoundingBox:\t10\t20\nnext\n", STATUS_OK, {10, 7, 7, 7}},
        {"huge values", "%%BoundingBox: 1e39 -1e400 1e-50 3\nnext\n", STATUS_OK,
         {INFINITY, -INFINITY, 0, 3}},
        {"lower case is not the keyword", "%%boundingbox: 1 2 3 4\n", STATUS_BAD_FILE,
         {7, 7, 7, 7}},
        {"first of two wins", "%%BoundingBox: 1 1 2 2\n%%BoundingBox: 3 3 4 4\nnext\n", STATUS_OK,
         {1, 1, 2, 2}},
        {"0x1A before the line", "%!PS\n\x1A\n%%BoundingBox: 1 2 3 4\nnext\n", STATUS_BAD_FILE,
         {7, 7, 7, 7}},
        {"last line without an end", "%!PS\n%%BoundingBox: 1 2 3 4", STATUS_OK, {1, 2, 3, 4}},
        {"no line at all", "%!PS\n%%EOF\n", STATUS_BAD_FILE, {7, 7, 7, 7}},
        {"keyword past 255 characters of a line", std::string(260, 'x') + "%%BoundingBox: 1 2 3 4",
         STATUS_BAD_FILE, {7, 7, 7, 7}},
        {"keyword starts the rest of a long line",
         std::string(255, 'x') + " %%BoundingBox: 9 8 7 6\nnext\n", STATUS_OK, {9, 8, 7, 6}},
    };
    for (const Case& c : cases) {
        // Each document is written with LF and run again with the other two line ends; the
        // expected status and box are the same for all three.
        for (const char* eol : {"\n", "\r\n", "\r"}) {
            const std::string bytes = replaceAll(c.bytes, "\n", eol);
            for (uint32_t slice : kSlices) {
                const BoxResult got = scanBoxOf(bytes, slice);
                // eol[1] is non-zero only for "\r\n"; in the one-character strings it is the
                // terminating NUL.
                const std::string where = std::string(c.label) + ", eol " +
                                          (eol[1] ? "CRLF" : eol[0] == '\r' ? "CR" : "LF") +
                                          ", slice " + std::to_string(slice);
                EXPECT_EQ(got.status, c.status) << where;
                for (int i = 0; i < 4; ++i) EXPECT_EQ(got.bbox[i], c.bbox[i]) << where << " [" << i << "]";
                EXPECT_EQ(got.error, c.status == STATUS_OK ? 0u : uint32_t{ERR_READ}) << where;
                // The reader stands just after the matched line (with CR LF, on its LF).
                const size_t line = c.bytes.find("%%BoundingBox:");
                // Only a successful scan has a matched line to stand behind; after a failure the
                // next line is not compared.
                if (c.status == STATUS_OK && line != std::string::npos) {
                    const size_t next = c.bytes.find('\n', line);
                    // The line after the matched one, with the newline readLine appends: "next\n"
                    // in most cases. When the matched line ends the document, readLine finds no
                    // data and gives just "\n".
                    const std::string following =
                        next == std::string::npos
                            ? "\n"
                            : c.bytes.substr(next + 1, c.bytes.find('\n', next + 1) - next - 1) + "\n";
                    // With CR LF the scan stopped behind the CR, so the LF left over reads as an
                    // empty line.
                    EXPECT_EQ(got.after, eol[1] ? "\n" : following) << where;
                }
            }
        }
    }
}

TEST(ScanBoundingBox, StartsAtTheGivenPositionAndEmptiesTheReaderFirst) {
    // The first line takes 23 bytes with its LF and the "xx" two more, so the second keyword
    // starts at 25. From position 23 that line would not match, and only 2 2 2 2 proves that the
    // scan began at 25.
    const std::string bytes = "%%BoundingBox: 1 1 1 1\nxx%%BoundingBox: 2 2 2 2\n%%BoundingBox: 3 3 3 3\n";
    Reading r = readingOf(bytes, 0);
    EXPECT_EQ(nextChar(&r.record), '%');  // the reader holds the whole document now
    // Drops the calls made by the nextChar above, so that the first logged call is the scan's own.
    memstream::clearLog();
    EXPECT_EQ(scanBoundingBox(&r.record, 25, r.record.bbox), STATUS_OK);
    EXPECT_EQ(r.record.bbox[0], 2.0f);
    const std::vector<Call> got = memstream::log();
    ASSERT_GE(got.size(), 2u);
    // Origin 0 makes this an absolute seek to 25. The next entry is the refill asking for its
    // position, which proves that the scan threw away the buffered document and did not read on
    // from it.
    EXPECT_EQ(got[0], (Call{Op::Seek, r.record.stream, 25, 0, 25}));
    EXPECT_EQ(got[1], (Call{Op::Seek, r.record.stream, 0, 1, 25}));
}

TEST(ScanBoundingBox, AtTheEndTheReaderStandsAfterTheData) {
    for (uint32_t slice : kSlices) {
        Reading r = readingOf("%!PS\nab\x1A" "cd\n", slice);
        EXPECT_EQ(scanBoundingBox(&r.record, 0, r.record.bbox), STATUS_BAD_FILE);
        // "%!PS\n" is 5 bytes, "ab" 2 and the 0x1A 1, which makes 8; "cd" stays unread.
        EXPECT_EQ(readPosition(), 8u) << "just after the 0x1A byte, slice " << slice;
    }
}

// ---- scanImageData ----------------------------------------------------------------------------

struct ImageResult {
    // 1 when an accepted data line, an accepted style line and a later "beginimage" line were all
    // found; dataStart is set only then.
    int result;
    int32_t width, height;
    uint16_t bitsPerPixel, bytesPerRow, resolution;
    uint32_t dataStart;
};

// Scans `bytes` from its start (as if the bounding-box line had just been read).
ImageResult scanImageOf(const std::string& bytes, uint32_t slice) {
    Reading r = readingOf(bytes, slice);
    EpsImage& rec = r.record;
    // The markers differ from what the table expects of a stored field, so a field still holding
    // one was not written.
    rec.width = -5;  // shows which fields the scan leaves alone
    rec.height = -5;
    rec.bitsPerPixel = 55;
    rec.bytesPerRow = 55;
    rec.resolution = 55;
    rec.dataStart = 5555;
    setError(0);
    ImageResult out;
    out.result = scanImageData(&rec);
    EXPECT_EQ(lastError(), 0u) << "the scan records no error";
    out.width = rec.width;
    out.height = rec.height;
    out.bitsPerPixel = rec.bitsPerPixel;
    out.bytesPerRow = rec.bytesPerRow;
    out.resolution = rec.resolution;
    out.dataStart = rec.dataStart;
    return out;
}

// The position just after the character that ends the last "beginimage" line, or the end of
// the data when that line has no end.
uint32_t afterBeginImage(const std::string& bytes) {
    // Searches backwards because the data line in kData quotes the word too. With CR LF the result
    // is the position of the LF, since the CR already ends the line.
    const size_t end = bytes.find_first_of("\r\n", bytes.rfind("beginimage"));
    return static_cast<uint32_t>(end == std::string::npos ? bytes.size() : end + 1);
}

// Values 1, 2, 3 and 6 become width, height, bits per pixel and bytes per row. The quoted word is
// the eighth token, without which the line is not accepted.
const std::string kData = "%ImageData: 8 4 8 1 0 8 2 \"beginimage\"\n";
// The second value is a fixed-point number with 16 fraction bits: 4718592 / 65536 = 72.
const std::string kStyle = "%ImageStyle: 1 4718592 0 0 1\n";  // 72 dpi

// The size fields are stored only from an accepted data line, but the resolution is stored even
// from a style line that is not accepted. Once both kinds have been accepted, later ones change
// nothing and only "beginimage" is looked for. A resolution of -131073 is just beyond -2.0 and
// truncates to -2, stored as 0xFFFE; a saturated one gives 2147483647 / 65536 = 32767.
TEST(ScanImageData, TableOfDescriptionsAtEveryLineEndAndSlice) {
    const uint32_t kAfter = 0xFFFFFFFF;  // dataStart after the last "beginimage" line
    struct Case {
        const char* label;
        std::string bytes;
        ImageResult want;
    };
    const ImageResult unchanged = {0, -5, -5, 55, 55, 55, 5555};
    const Case cases[] = {
        {"data then style", kData + kStyle + "gsave\nbeginimage\nff\n",
         {1, 8, 4, 8, 8, 72, kAfter}},
        {"style then data", kStyle + "junk\n" + kData + "beginimage extra words\nff\n",
         {1, 8, 4, 8, 8, 72, kAfter}},
        {"beginimage as the last line", kData + kStyle + "beginimage", {1, 8, 4, 8, 8, 72, kAfter}},
        {"no eighth token", "%ImageData: 8 4 8 1 0 8 2\n" + kStyle + "beginimage\n",
         {0, -5, -5, 55, 55, 72, 5555}},
        {"final space makes the eighth token", "%ImageData: 8 4 8 1 0 8 2 \n" + kStyle + "beginimage\n",
         {1, 8, 4, 8, 8, 72, kAfter}},
        {"field 4 is 3", "%ImageData: 8 4 8 3 0 8 2 x\n" + kStyle + "beginimage\n",
         {0, -5, -5, 55, 55, 72, 5555}},
        {"field 7 is 1", "%ImageData: 8 4 8 1 0 8 1 x\n" + kStyle + "beginimage\n",
         {0, -5, -5, 55, 55, 72, 5555}},
        {"only data and beginimage", kData + "beginimage\n", {0, 8, 4, 8, 8, 55, 5555}},
        {"resolution 72 is 0 dpi", kData + "%ImageStyle: 1 72 0 0 1\nbeginimage\n",
         {1, 8, 4, 8, 8, 0, kAfter}},
        {"beginimage only before the pair", "beginimage\n" + kData + kStyle + "%%EOF\n",
         {0, 8, 4, 8, 8, 72, 5555}},
        {"ends right after the pair", kData + kStyle, {0, 8, 4, 8, 8, 72, 5555}},
        {"nothing", "%%EOF\n", unchanged},
        {"style not accepted: field 5 is 0", kData + "%ImageStyle: 1 4718592 0 0 0\nbeginimage\n",
         {0, 8, 4, 8, 8, 72, 5555}},
        {"later accepted data replaces the size until the pair is complete",
         kData + "%ImageData: 16 2 4 1 0 8 2 x\n" + kStyle + "%ImageData: 32 32 8 1 0 32 2 x\nbeginimage\n",
         {1, 16, 2, 4, 8, 72, kAfter}},
        {"later style replaces the resolution until the pair is complete",
         "%ImageStyle: 1 6553600 0 0 0\n%ImageStyle: 1 9830400\n" + kData + kStyle + "beginimage\n",
         {1, 8, 4, 8, 8, 72, kAfter}},
        {"16-bit fields keep the low bits", "%ImageData: 70000 3 65544 1 0 65537 2 x\n" + kStyle + "beginimage\n",
         {1, 70000, 3, 8, 1, 72, kAfter}},
        {"negative resolution truncates toward zero",
         kData + "%ImageStyle: 1 -131073 0 0 1\nbeginimage\n", {1, 8, 4, 8, 8, 0xFFFE, kAfter}},
        {"saturated resolution", kData + "%ImageStyle: 1 99999999999 0 0 1\nbeginimage\n",
         {1, 8, 4, 8, 8, 32767, kAfter}},
        {"keywords are case-sensitive", "%imagedata: 8 4 8 1 0 8 2 x\n" + kStyle + "BeginImage\n",
         {0, -5, -5, 55, 55, 72, 5555}},
        {"width 0 is not accepted", "%ImageData: 0 4 8 1 0 8 2 x\n" + kStyle + "beginimage\n",
         {0, -5, -5, 55, 55, 72, 5555}},
        {"negative height is not accepted", "%ImageData: 8 -4 8 1 0 8 2 x\n" + kStyle + "beginimage\n",
         {0, -5, -5, 55, 55, 72, 5555}},
    };
    for (const Case& c : cases) {
        for (const char* eol : {"\n", "\r\n", "\r"}) {
            const std::string bytes = replaceAll(c.bytes, "\n", eol);
            ImageResult want = c.want;
            // Worked out for each line end because CR LF makes every earlier line one byte longer
            // and so moves the offset.
            if (want.dataStart == kAfter) want.dataStart = afterBeginImage(bytes);
            for (uint32_t slice : kSlices) {
                const ImageResult got = scanImageOf(bytes, slice);
                const std::string where = std::string(c.label) + ", eol " +
                                          (eol[1] ? "CRLF" : eol[0] == '\r' ? "CR" : "LF") +
                                          ", slice " + std::to_string(slice);
                EXPECT_EQ(got.result, want.result) << where;
                EXPECT_EQ(got.width, want.width) << where;
                EXPECT_EQ(got.height, want.height) << where;
                EXPECT_EQ(got.bitsPerPixel, want.bitsPerPixel) << where;
                EXPECT_EQ(got.bytesPerRow, want.bytesPerRow) << where;
                EXPECT_EQ(got.resolution, want.resolution) << where;
                EXPECT_EQ(got.dataStart, want.dataStart) << where;
            }
        }
    }
}

// Data and style lines are split into one set of numeric fields that is not cleared in between, so
// a short style line is judged with what the line before left. "%ImageStyle: 1 4718592" fails
// after a data line whose fifth value is 0 and passes after one whose fifth value is 1.
TEST(ScanImageData, ShortStyleLinesAreJudgedOnTheSharedFields) {
    struct Case {
        const char* label;
        std::string bytes;
        int result;
    };
    const Case cases[] = {
        // Field 5 is left at 0 by a data line whose fifth value is 0.
        {"data line leaves field 5 at 0", kData + "%ImageStyle: 1 4718592\nbeginimage\n", 0},
        // Field 5 is 1 from the data line (its fifth value), field 1 from the style line.
        {"data line's fifth value completes the style",
         "%ImageData: 8 4 8 1 1 8 2 x\n%ImageStyle: 1 4718592\nbeginimage\n", 1},
        {"no earlier line: missing fields are 0", "%ImageStyle: 1\n" + kData + "beginimage\n", 0},
        {"an earlier style line supplies field 5",
         "%ImageStyle: 0 0 0 0 1\n%ImageStyle: 1 4718592\n" + kData + "beginimage\n", 1},
    };
    for (const Case& c : cases) {
        for (uint32_t slice : kSlices) {
            EXPECT_EQ(scanImageOf(c.bytes, slice).result, c.result) << c.label << ", slice " << slice;
        }
    }
}

TEST(ScanImageData, A0x1AEndsTheDescriptionsButNotTheSearchForBeginimage) {
    // The LF of the style line is replaced by 0x1A. readLine then returns 0 for that line, yet its
    // text is still judged and completes the pair, so the search for "beginimage" begins.
    const std::string bytes = kData + kStyle.substr(0, kStyle.size() - 1) + "\x1A" + "beginimage\nff";
    for (uint32_t slice : kSlices) {
        const ImageResult got = scanImageOf(bytes, slice);
        EXPECT_EQ(got.result, 1) << slice;
        EXPECT_EQ(got.dataStart, afterBeginImage(bytes)) << slice;
    }
    // A 0x1A before the pair is complete ends the scan.
    EXPECT_EQ(scanImageOf(kData + "\x1A" + kStyle + "beginimage\n", 7).result, 0);
}

// ---- Parsing through the entry, observed on the record ---------------------------------------

// Reads after the 32-byte header read deliver at most `slice` bytes; the header read itself
// must deliver all 32.
void sliceAfterTheHeader(uint32_t slice) {
    // Read 1 is the header read, so the limit begins with read 2, and the last argument keeps it
    // on for the reads after that. The tests call this after reset() and before openDocument().
    memstream::plan({Op::Read, 2, memstream::Fault::Short, slice, true});
}

// The record PXDLinit_image made, read back through the portable heap.
EpsImage recordOf(HGLOBAL handle) {
    EpsImage copy;
    // If the handle cannot be locked, the caller gets a zeroed record, so its checks fail without
    // a null pointer being followed.
    std::memset(&copy, 0, sizeof copy);
    const EpsImage* record = static_cast<const EpsImage*>(GlobalLock(handle));
    if (record != nullptr) {
        // The copy outlives the lock and the later PXDLclose_image, but the handles and pointers
        // in it are plain values and own nothing.
        copy = *record;
        GlobalUnlock(handle);
    }
    return copy;
}

TEST(Parse, EmbeddedImageDocumentsGiveTheSameRecordAtEverySliceAndLineEnd) {
    for (const char* eol : {"\n", "\r\n", "\r"}) {
        const std::string doc = docs::embeddedImage(8, 4, 8, 8, 72, {"00112233445566778899aabbccddeeff"}, eol);
        for (uint32_t slice : kSlices) {
            memstream::reset();
            sliceAfterTheHeader(slice);
            // The document starts at stream position 100, so stream positions in the record such
            // as dataStart must include that offset.
            Opened o = openDocument(doc, 100);
            ASSERT_EQ(o.status, STATUS_OK) << slice;
            const EpsImage r = recordOf(o.handle);
            EXPECT_EQ(r.hasImageData, 1u);
            EXPECT_EQ(r.tiffModule, nullptr);
            EXPECT_EQ(r.bbox[2], 8.0f);
            EXPECT_EQ(r.bbox[3], 4.0f);
            EXPECT_EQ(r.width, 8);
            EXPECT_EQ(r.height, 4);
            EXPECT_EQ(r.resolution, 72);
            EXPECT_EQ(r.bitsPerPixel, 8);
            EXPECT_EQ(r.bytesPerRow, 8);
            EXPECT_EQ(r.dataStart, 100 + afterBeginImage(doc));
            EXPECT_EQ(r.header.psOffset, 0u);
            EXPECT_EQ(r.header.psLength, 100 + doc.size()) << "the stream's end position";
            EXPECT_EQ(r.baseOffset, 100u);
            EXPECT_EQ(r.hostParam, 0x77u);
            EXPECT_EQ(filter().PXDLclose_image(o.handle), STATUS_OK);
        }
    }
}

// The image comments count only in a plain text document and only behind the bounding box, because
// the image scan goes on from where the box scan stopped. A binary document gets no image data
// even with the same comments, and its TIFF is used only when the companion module is loaded.
TEST(Parse, TheModeEachDocumentGets) {
    const std::string comments =
        "%ImageData: 8 4 8 1 0 8 2 x\n%ImageStyle: 1 4718592 0 0 1\nbeginimage\nff\n";
    docs::BinaryLayout binaryImage;
    binaryImage.postscript = "%!PS\n%%BoundingBox: 0 0 8 4\n" + comments;
    docs::BinaryLayout preview = binaryImage;
    preview.tiff = "II*\0tiff";
    docs::BinaryLayout both = preview;
    both.metafile = "wmf";
    struct Case {
        const char* label;
        std::vector<uint8_t> bytes;
        bool companion;
        uint32_t hasImageData;
        bool tiffModule;
    };
    auto text = [](const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); };
    const Case cases[] = {
        {"text with the comments", text(docs::textDocument("0 0 8 4", comments)), false, 1, false},
        {"text, comments before the box",
         text("%!PS-Adobe-3.0\n" + comments + "%%BoundingBox: 0 0 8 4\n"), false, 0, false},
        {"binary with the comments", docs::binaryDocument(binaryImage), false, 0, false},
        {"TIFF, no companion", docs::binaryDocument(preview), false, 0, false},
        {"TIFF and metafile, companion", docs::binaryDocument(both), true, 0, true},
    };
    for (const Case& c : cases) {
        memstream::reset();
        Companion companion = {};
        // Loaded before the document is opened, because the open decides whether tiffModule is
        // set.
        if (c.companion) companion = loadCompanion();
        Opened o = openDocument(c.bytes, 3);
        EXPECT_EQ(o.status, STATUS_OK) << c.label;
        // Copied while the document is still open; the handle must not be used after the close
        // below.
        const EpsImage r = recordOf(o.handle);
        EXPECT_EQ(r.hasImageData, c.hasImageData) << c.label;
        EXPECT_EQ(r.tiffModule != nullptr, c.tiffModule) << c.label;
        EXPECT_EQ(r.tiffImage, c.tiffModule ? reinterpret_cast<HGLOBAL>(0x7100) : nullptr) << c.label;
        EXPECT_EQ(r.bbox[2], 8.0f) << c.label;
        EXPECT_EQ(filter().PXDLclose_image(o.handle), STATUS_OK);
        // Unloaded only after the close, since the open record refers to the companion through
        // tiffModule.
        if (c.companion) unloadCompanion(&companion);
    }
}

// ---- The corpus, scanned ----------------------------------------------------------------------

using docs::readFile;

TEST(Parse, CorpusBoundingBoxesAsTheirFirstCommentGivesThem) {
    // Each document's first "%%BoundingBox:" line, read by hand; none is an embedded image.
    struct Case {
        const char* file;
        float bbox[4];
    };
    // For the "(atend)" document the one token converts to 0 and sets the first value; the other
    // three are the zeros the record started with.
    const Case cases[] = {
        {"ImageMagick__ImageMagick/input.eps", {0, 0, 497, 317}},
        {"Exiv2__exiv2/eps-flat_coreldraw-x3-lev2.eps", {175, 325, 455, 579}},
        {"Exiv2__exiv2/eps-flat_inkscape-epsi.eps", {0, 0, 100, 100}},
        {"Exiv2__exiv2/eps-flat_photoshop-cs5-ascii.eps", {0, 0, 11, 14}},
        {"Exiv2__exiv2/eps-flat_photoshop-cs5-ascii85.eps", {0, 0, 11, 14}},
        {"Exiv2__exiv2/eps-flat_photoshop-cs5-binary.eps", {0, 0, 11, 14}},
        {"Exiv2__exiv2/eps-flat_photoshop-e9-win-doseps.eps", {0, 0, 454, 340}},
        {"Exiv2__exiv2/eps-nested_noxmp_indesign-cs5-lev2.eps", {0, 0, 596, 842}},
        {"Exiv2__exiv2/issue_3511_poc.eps", {0, 0, 100, 100}},
        {"apache__xmlgraphics-fop/barcode.eps", {0, 0, 136, 43}},
        {"apache__xmlgraphics-fop/img-with-tiff-preview.eps", {289, 412, 306, 429}},
        {"drewnoakes__metadata-extractor-images/GitHub-Mark.eps", {0, 0, 531, 500}},
        {"drewnoakes__metadata-extractor-images/TRU256.EPS", {126, 351, 486, 441}},
        {"drewnoakes__metadata-extractor-images/football_logo.eps", {0, 0, 350, 350}},
        {"drewnoakes__metadata-extractor-images/mathematica.eps", {0, 0, 288, 177}},
        {"python-pillow__Pillow/1.eps", {0, 0, 72, 48}},
        {"python-pillow__Pillow/illu10_no_preview.eps", {0, 0, 403, 2448}},
        {"python-pillow__Pillow/illuCS6_preview.eps", {0, 0, 403, 2448}},
        {"python-pillow__Pillow/pil_sample_cmyk.eps", {0, 0, 100, 100}},
        {"python-pillow__Pillow/zero_bb.eps", {0, 0, 460, 352}},
        {"python-pillow__Pillow/zero_bb_trailer.eps", {0, 0, 0, 0}},  // (atend)
        {"aspose-imaging__Aspose.Imaging-for-.NET/sample.eps", {234, 278, 512, 452}},
        {"KDE__kimageformats/Format_Grayscale8.eps", {0, 0, 96, 96}},
        {"KDE__kimageformats/rgb-gimp-2.8.10.eps", {14, 14, 47, 47}},
        {"aspose-imaging__Aspose.Imaging-for-Java/bmpPhotoshop1bit.eps", {0, 0, 256, 256}},
    };
    // Files that are not there are collected and passed over, so the ones present are still
    // checked.
    std::string missing;
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes;
        if (!readFile(corpus::path(c.file), &bytes)) {
            missing += std::string(" ") + c.file;
            continue;
        }
        // 7 splits the comment lines over many refills and 512 serves each request in full; both
        // must give the same box.
        for (uint32_t slice : {7u, 512u}) {
            memstream::reset();
            sliceAfterTheHeader(slice);
            Opened o = openDocument(bytes);
            EXPECT_EQ(o.status, STATUS_OK) << c.file;
            const EpsImage r = recordOf(o.handle);
            for (int i = 0; i < 4; ++i) EXPECT_EQ(r.bbox[i], c.bbox[i]) << c.file << " [" << i << "]";
            EXPECT_EQ(r.hasImageData, 0u) << c.file;
            // The width is written only from an accepted data line, so 0 shows that none was
            // taken.
            EXPECT_EQ(r.width, 0) << c.file << ": no one-channel hex image";
            filter().PXDLclose_image(o.handle);
        }
    }
    if (!missing.empty()) {
        // Comes after the loop so that every present file has been checked; gtest still reports
        // the test as failed if one of those checks failed.
        GTEST_SKIP() << "the corpus at " << corpus::folder() << " lacks:" << missing;
    }
}

}  // namespace
