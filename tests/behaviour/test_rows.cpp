// Row positioning and delivery: hex rows decoded bottom-up in embedded-image mode, whatever the
// layout of the digits and the slicing of the stream; runs, row sizes and skipped bytes; the
// end of the data; forwarding to the companion in preview mode; placeholder and bad handles.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/documents.h"
#include "tests/support/filter_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;
// A decoded byte of this value would show as "--" in hex() and pass for one the filter left alone,
// so the row data of these tests hold no EE byte.
constexpr uint8_t kUntouched = 0xEE;
// The odd sizes 1, 3 and 7 make a read end between the two digits of a byte, so a half-read byte
// has to be carried over to the next read. The tests expect the same results for all six values.
const uint32_t kSlices[] = {0, 1, 2, 3, 7, 512};

// An embedded image whose data are `data` exactly as given, nothing after them.
std::string imageDocument(int width, int height, int bitsPerPixel, int bytesPerRow,
                          const std::string& data, const std::string& eol = "\n") {
    // For imageDocument(3, 2, 8, 3, ...) the first line reads %ImageData: 3 2 8 1 0 3 2
    // "beginimage". The height is what the caller states and is not checked against `data`, which
    // lets a test describe more rows than it supplies.
    const std::string body = "%ImageData: " + std::to_string(width) + " " +
                             std::to_string(height) + " " + std::to_string(bitsPerPixel) +
                             " 1 0 " + std::to_string(bytesPerRow) + " 2 \"beginimage\"" + eol +
                             "%ImageStyle: 1 4718592 0 0 1" + eol + "beginimage" + eol + data;
    return docs::textDocument("0 0 " + std::to_string(width) + " " + std::to_string(height),
                              body, eol);
}

// Bytes from hex text ("0a1b" gives 0A 1B); "--" stands for a byte left untouched.
Bytes bytes(const std::string& hex) {
    // The text is taken in pairs, so a last odd digit is dropped: "0a1" gives 0A alone. A pair
    // that does not start with a hex digit, other than "--", makes std::stoi throw.
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        const std::string pair = hex.substr(i, 2);
        const int value = pair == "--" ? kUntouched : std::stoi(pair, nullptr, 16);
        out.push_back(static_cast<uint8_t>(value));
    }
    return out;
}

// The digits come out in lower case, so expected strings compared with the result must be lower
// case too, though the documents spell their data in upper case. 3D followed by EE gives "3d--".
std::string hex(const Bytes& b) {
    std::string out;
    for (uint8_t byte : b) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", byte);
        out += byte == kUntouched ? std::string("--") : std::string(two);
    }
    return out;
}

// The status travels with the buffer because a call that fails may still have filled part of the
// rows, and the tests check both.
struct Rows {
    int32_t status;
    std::string buffer;  // in hex, "--" for bytes left untouched
};

// One PXDLread_rows call into a buffer of `bufferBytes` (rows x rowSize when 0) untouched bytes.
Rows readRows(HGLOBAL handle, uint32_t rows, uint32_t rowSize, uint32_t skipBytes = 0,
              size_t bufferBytes = 0) {
    // Sized by the low 16 bits of both counts, as the filter reads them: rows 0x30002 of size
    // 0x10004 need 2 x 4 bytes, and one more is added. The extra byte also gives data() a real
    // address when the rows come to 0 bytes, so such a call does not turn into a null pointer
    // case.
    Bytes buffer(bufferBytes ? bufferBytes : (rows & 0xFFFF) * (rowSize & 0xFFFF) + 1,
                 kUntouched);
    // The last argument has no bearing on the rows: tests that call the filter directly pass 0
    // here and expect the same kind of result.
    const int32_t status =
        filter().PXDLread_rows(handle, buffer.data(), rows, rowSize, skipBytes, 0xDEAD);
    if (bufferBytes == 0) buffer.pop_back();  // the byte past the rows, left alone
    // With an explicit bufferBytes the whole buffer is returned, which lets a call for 0 rows
    // still show that nothing was written.
    return Rows{status, hex(buffer)};
}

class RowsTest : public FilterTest {};

TEST_F(RowsTest, DigitLayoutAndStreamSlicingDoNotChangeTheRows) {
    struct Layout {
        const char* label;
        const char* data;
        const char* eol;
    };
    // Each entry spells the same six bytes. Space, CR, LF and 0x1A are passed over wherever they
    // stand, even between the two digits of a byte; a tab is not, as
    // DigitRuleIsArithmeticNotValidation shows. The literals with \x1a are split because the hex
    // escape would otherwise swallow the digits after it.
    const Layout layouts[] = {
        {"one row a line", "0A1B2C\n3D4E5F\n", "\n"},
        {"no line ends, nothing after", "0A1B2C3D4E5F", "\n"},
        {"breaks and spaces inside bytes", "0\nA 1B\r\n2  C3\rD\n\n4E5 F", "\n"},
        {"CR LF document", "0A1B2C\r\n3D4E5F\r\n", "\r\n"},
        {"CR document", "0A1B2C\r3D4E5F\r", "\r"},
        {"0x1A between digits", "0A1\x1a" "B2C\n\x1a" "3D4E5F\n", "\n"},
    };
    for (const Layout& layout : layouts) {
        for (uint32_t slice : kSlices) {
            SCOPED_TRACE(std::string(layout.label) + ", slice " + std::to_string(slice));
            // The reset comes before the document is opened, since a slice left from the round
            // before would cut up the parse as well.
            memstream::reset();
            Opened o = openDocument(imageDocument(3, 2, 8, 3, layout.data, layout.eol));
            memstream::setSlice(slice);  // the rows, not the parse, are read in slices
            ASSERT_EQ(o.status, STATUS_OK);
            ASSERT_EQ(filter().PXDLset_row(o.handle, 0), STATUS_OK);
            // Row r of a call for n rows lands at (n - 1 - r) * rowSize. Here data row 1 starts at
            // byte 0 and data row 0 at byte 4, and each 3-byte data row leaves one byte of its 4
            // unwritten.
            const Rows got = readRows(o.handle, 2, 4);
            EXPECT_EQ(got.status, STATUS_OK);
            EXPECT_EQ(got.buffer, "3d4e5f--0a1b2c--");  // bottom-up, filler bytes left alone
            filter().PXDLclose_image(o.handle);
        }
    }
}

TEST_F(RowsTest, DigitRuleIsArithmeticNotValidation) {
    struct Case {
        const char* label;
        const char* digits;
        uint8_t byte;
    };
    const Case cases[] = {
        {"upper case", "0A", 0x0A},       {"lower case low digit", "0e", 0x0E},
        {"lower case high digit", "a0", 0xA0}, {"FF", "FF", 0xFF},
        {"lower case both digits", "fa", 0xFA}, {"mixed case", "bC", 0xBC},
        {"tab as high digit", "\t0", 0x90}, {"tab as low digit", "0\t", 0xD9},
        {"G", "G1", 0x01},                {"colon above 9", "9:", 0x93},
        {"lower case g is no hex digit", "0g", 0x30}, {"backquote below a", "0`", 0x29},
    };
    std::string data;
    for (const Case& c : cases) data += std::string(c.digits) + "\n";
    Opened o = openDocument(imageDocument(1, 8, 8, 1, data));
    ASSERT_EQ(o.status, STATUS_OK);
    ASSERT_EQ(filter().PXDLset_row(o.handle, 0), STATUS_OK);
    for (const Case& c : cases) {
        const Rows got = readRows(o.handle, 1, 1);
        EXPECT_EQ(got.status, STATUS_OK) << c.label;
        EXPECT_EQ(got.buffer, hex({c.byte})) << c.label;
    }
    filter().PXDLclose_image(o.handle);
}

// Every byte value written in lower case, in rows long enough for the decoder's wide inner
// loops, gives the bytes the same rows give in upper case.
TEST_F(RowsTest, LowerCaseDigitsGiveTheBytesOfUpperCaseOnes) {
    constexpr int kRowBytes = 64, kRows = 8;  // 512 bytes: every value twice
    std::string lower, upper;
    for (int i = 0; i < kRowBytes * kRows; ++i) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", i % 256);
        lower += two;
        std::snprintf(two, sizeof two, "%02X", i % 256);
        upper += two;
        if (i % kRowBytes == kRowBytes - 1) lower += "\n", upper += "\n";
    }
    for (uint32_t slice : kSlices) {
        Bytes expected;
        for (int r = kRows - 1; r >= 0; --r) {  // bottom-up
            for (int b = 0; b < kRowBytes; ++b) {
                expected.push_back(static_cast<uint8_t>((r * kRowBytes + b) % 256));
            }
        }
        for (const std::string* data : {&lower, &upper}) {
            memstream::reset();
            Opened o = openDocument(imageDocument(kRowBytes, kRows, 8, kRowBytes, *data));
            memstream::setSlice(slice);
            ASSERT_EQ(o.status, STATUS_OK);
            ASSERT_EQ(filter().PXDLset_row(o.handle, 0), STATUS_OK);
            const Rows got = readRows(o.handle, kRows, kRowBytes);
            EXPECT_EQ(got.status, STATUS_OK) << "slice " << slice;
            EXPECT_EQ(got.buffer, hex(expected))
                << (data == &lower ? "lower" : "upper") << " case, slice " << slice;
            filter().PXDLclose_image(o.handle);
        }
    }
}

// Four data rows of four bytes: row r holds r0 r1 r2 r3.
const std::string kFourRows = "00010203\n10111213\n20212223\n30313233\n";

TEST_F(RowsTest, RowSizeAndSkippedBytesTakeOneDataRowPerRow) {
    struct Case {
        const char* label;
        uint32_t rowSize, skipBytes;
        const char* twoRows;  // rows 0 and 1, bottom-up
    };
    // A row receives the data row from byte skipBytes on, as far as both the data row and rowSize
    // reach; the rest stays untouched. With 3 of 4 bytes skipped, one byte arrives ("13") and
    // three stay "--". However little is delivered, each row asked for uses up one whole data row,
    // which the read at data row 2 confirms.
    const Case cases[] = {
        {"row size as the data row", 4, 0, "1011121300010203"},
        {"filler after each row", 6, 0, "10111213----00010203----"},
        {"short rows get the row's start", 2, 0, "10110001"},
        {"row size 0 writes nothing", 0, 0, ""},
        {"one byte skipped", 4, 1, "111213--010203--"},
        {"one skipped, short rows", 2, 1, "11120102"},
        {"three skipped", 4, 3, "13------03------"},
        {"whole row skipped", 4, 4, "----------------"},
        {"more than the row skipped", 4, 9, "----------------"},
        {"only the low 16 bits count", 0x10004, 0x20001, "111213--010203--"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        memstream::reset();
        Opened o = openDocument(imageDocument(4, 4, 8, 4, kFourRows));
        ASSERT_EQ(filter().PXDLset_row(o.handle, 0), STATUS_OK);
        // 0x30002 asks for two rows, as the bits above the low 16 are dropped.
        const Rows got = readRows(o.handle, 0x30002, c.rowSize, c.skipBytes);
        EXPECT_EQ(got.status, STATUS_OK);
        EXPECT_EQ(got.buffer, c.twoRows);
        const Rows next = readRows(o.handle, 1, 4);
        EXPECT_EQ(next.buffer, "20212223") << "the next call starts at data row 2";
        filter().PXDLclose_image(o.handle);
    }
}

TEST_F(RowsTest, RunsStartAtTheRowSetAndGoOn) {
    Opened o = openDocument(imageDocument(4, 4, 8, 4, kFourRows));
    ASSERT_EQ(o.status, STATUS_OK);
    ASSERT_EQ(filter().PXDLset_row(o.handle, 2), STATUS_OK);
    EXPECT_EQ(readRows(o.handle, 1, 4).buffer, "20212223");
    EXPECT_EQ(readRows(o.handle, 1, 4).buffer, "30313233");

    ASSERT_EQ(filter().PXDLset_row(o.handle, 0), STATUS_OK);  // a row already read, again
    // Rows are bottom-up within a call, but successive calls go down the image: this one holds
    // rows 0 and 1, the next rows 2 and 3.
    EXPECT_EQ(readRows(o.handle, 2, 4).buffer, "1011121300010203");
    EXPECT_EQ(readRows(o.handle, 2, 4).buffer, "3031323320212223");

    ASSERT_EQ(filter().PXDLset_row(o.handle, 0x10001), STATUS_OK);  // low 16 bits: row 1
    // Cleared after PXDLset_row, which may read from the stream itself, so that the log shows what
    // the empty call alone does.
    memstream::clearLog();
    const Rows none = readRows(o.handle, 0, 4, 0, 8);
    EXPECT_EQ(none.status, STATUS_OK);
    EXPECT_EQ(none.buffer, "----------------");
    EXPECT_TRUE(memstream::log().empty()) << "no rows asked, nothing read";
    // The call for no rows used up nothing: row 1 is still the next one.
    EXPECT_EQ(readRows(o.handle, 1, 4).buffer, "10111213");

    // Opening again moves the stream; set_row starts the run anew.
    filter().PXDLclose_keep(o.handle);
    ASSERT_EQ(filter().PXDLopen(o.handle, 0), STATUS_OK);
    // Row 3 tells the outcomes apart: a run carried over from before the close would give row 2,
    // and a start at the top row 0.
    ASSERT_EQ(filter().PXDLset_row(o.handle, 3), STATUS_OK);
    EXPECT_EQ(readRows(o.handle, 1, 4).buffer, "30313233");
    filter().PXDLclose_image(o.handle);
}

// The calls made after the first read that delivered nothing.
size_t callsAfterTheEnd(const std::vector<memstream::Call>& calls) {
    // When no read came back empty, the whole count is returned, so an expectation of 0 fails
    // unless the log is empty. A log of a seek, a read of 14 bytes and a read of 0 gives 3 - 2 - 1
    // = 0.
    for (size_t i = 0; i < calls.size(); ++i) {
        if (calls[i].op == memstream::Op::Read && calls[i].result == 0) return calls.size() - i - 1;
    }
    return calls.size();
}

TEST_F(RowsTest, EndOfDataIsReportedAndAsksTheHostNoMore) {
    struct Case {
        const char* label;
        const char* data;
        const char* threeRows;  // rows 0 to 2 bottom-up into rows of 4 bytes
    };
    // Row 2 stands first in the 12 bytes, then row 1, then row 0. Whole bytes decoded before the
    // end are kept, while a lone digit yields none: "3D4E5" leaves 3d4e and two untouched bytes.
    // 0x1A is passed over here too and adds nothing to row 1.
    const Case cases[] = {
        {"cut inside a byte", "0A1B2C\n3D4E5", "--------3d4e----0a1b2c--"},
        {"cut between rows", "0A1B2C\n3D4E5F\n", "--------3d4e5f--0a1b2c--"},
        {"cut before the data", "", "------------------------"},
        {"0x1A and then the end", "0A1B2C\x1a", "----------------0a1b2c--"},
    };
    for (const Case& c : cases) {
        for (uint32_t slice : kSlices) {
            SCOPED_TRACE(std::string(c.label) + ", slice " + std::to_string(slice));
            memstream::reset();
            Opened o = openDocument(imageDocument(3, 3, 8, 3, c.data));
            memstream::setSlice(slice);  // the rows, not the parse, are read in slices
            ASSERT_EQ(o.status, STATUS_OK);
            ASSERT_EQ(filter().PXDLset_row(o.handle, 0), STATUS_OK);
            // From here the log holds the calls of the row read alone, without those of the parse
            // and the positioning.
            memstream::clearLog();
            const Rows got = readRows(o.handle, 3, 4, 0, 12);
            EXPECT_EQ(got.status, STATUS_BAD_FILE);
            EXPECT_EQ(got.buffer, c.threeRows);
            EXPECT_EQ(errorText(), "Unexpected End of EPSF File reached.");
            // A read that delivers less than asked is not taken for the end, or the small slices
            // would lose rows; the first read that delivers 0 bytes is, and no call may follow it.
            EXPECT_EQ(callsAfterTheEnd(memstream::log()), 0u);

            // Asking again costs one seek and one read, and fails the same way.
            memstream::clearLog();
            EXPECT_EQ(readRows(o.handle, 1, 4).status, STATUS_BAD_FILE);
            EXPECT_EQ(memstream::count(memstream::Op::Seek), 1u);
            EXPECT_EQ(memstream::count(memstream::Op::Read), 1u);
            filter().PXDLclose_image(o.handle);
        }
    }
}

TEST_F(RowsTest, PositioningBeyondTheDataStopsAtTheEnd) {
    const std::string data = "0A1B2C\n3D4E5F\n";
    for (uint32_t slice : kSlices) {
        SCOPED_TRACE("slice " + std::to_string(slice));
        memstream::reset();
        Opened o = openDocument(imageDocument(3, 2, 8, 3, data));
        memstream::setSlice(slice);  // the rows, not the parse, are read in slices
        memstream::clearLog();
        // Positioning past the data is no error in itself. The end is reported by the next row
        // read.
        EXPECT_EQ(filter().PXDLset_row(o.handle, 65535), STATUS_OK);
        EXPECT_EQ(callsAfterTheEnd(memstream::log()), 0u);
        // The data are 14 characters, so with slice 1 the search takes 14 reads of one byte and
        // one that delivers nothing; the bound of 16 leaves one to spare. Going on for each of the
        // 65535 rows would break it.
        EXPECT_LE(memstream::count(memstream::Op::Read), data.size() + 2);

        memstream::clearLog();
        const Rows got = readRows(o.handle, 1, 4);
        EXPECT_EQ(got.status, STATUS_BAD_FILE);
        EXPECT_EQ(got.buffer, "--------");
        EXPECT_EQ(errorText(), "Unexpected End of EPSF File reached.");
        EXPECT_EQ(memstream::count(memstream::Op::Read), 1u);

        // Having met the end does not stick to the handle: going back to row 1 clears the way for
        // reading again.
        EXPECT_EQ(filter().PXDLset_row(o.handle, 1), STATUS_OK);  // a new run still works
        EXPECT_EQ(readRows(o.handle, 1, 4).buffer, "3d4e5f--");
        filter().PXDLclose_image(o.handle);
    }
}

TEST_F(RowsTest, RowOffsetsDoNotWrapAtThirtyTwoBits) {
    // 2 x 65535 x 32769 digits lie past the end of two data rows; counted in 32 bits they
    // would wrap to 65534 and land inside row 0.
    const std::string row(2 * 65535, '0');
    // Both rows consist of zeros, so an offset wrapped into row 0 would deliver "00000000" with
    // STATUS_OK, which differs plainly from the untouched buffer expected below.
    Opened o = openDocument(imageDocument(65535, 2, 8, 65535, row + "\n" + row + "\n"));
    ASSERT_EQ(o.status, STATUS_OK);
    EXPECT_EQ(filter().PXDLset_row(o.handle, 32769), STATUS_OK);
    const Rows got = readRows(o.handle, 1, 4);
    EXPECT_EQ(got.status, STATUS_BAD_FILE);
    EXPECT_EQ(got.buffer, "--------");
    filter().PXDLclose_image(o.handle);
}

// What a host does: the header first, then all rows into a bottom-up bitmap of the header's
// image size, in one call or in strips of a few rows each placed where they belong.
TEST_F(RowsTest, HostGetsTheBitmapTheHexDataDescribe) {
    struct Case {
        const char* label;
        int width, bitsPerPixel;
        std::vector<std::string> rows;  // hex rows, top first
    };
    // Each row is given with its padding bits: 7 pixels of 4 bits fill 28 of the 32 bits in
    // "0123456F", and the last F is padding. The filter passes such bits on as they are, since
    // whole bytes are compared.
    const Case cases[] = {
        {"8-bit 5 x 3", 5, 8, {"00FF807F01", "102030405A", "FEDCBA9876"}},
        {"4-bit 7 x 4", 7, 4, {"0123456F", "FEDCBA90", "11223340", "A5A5A5A0"}},
        {"1-bit 13 x 5", 13, 1, {"FFF8", "8008", "AAA8", "5550", "0000"}},
        {"24-bit 2 x 2", 2, 24, {"0000FF00FF00", "FF0000FFFFFF"}},
    };
    for (const Case& c : cases) {
        const int height = static_cast<int>(c.rows.size());
        const int bytesPerRow = static_cast<int>(c.rows[0].size() / 2);
        for (uint32_t slice : {0u, 1u, 7u}) {
            // With 5 rows, strips of 2 come as 2, 2 and 1, so a shorter last strip is covered as
            // well.
            for (int strip : {height, 2, 1}) {
                SCOPED_TRACE(std::string(c.label) + ", slice " + std::to_string(slice) +
                             ", strips of " + std::to_string(strip));
                memstream::reset();
                Opened o = openDocument(
                    docs::embeddedImage(c.width, height, c.bitsPerPixel, bytesPerRow, 72, c.rows));
                memstream::setSlice(slice);  // the rows, not the parse, are read in slices
                ASSERT_EQ(o.status, STATUS_OK);
                DibInfo info = {};
                ASSERT_EQ(filter().PXDLbuildDIBhead(o.handle, &info), STATUS_OK);
                const uint32_t imageBytes = info.bitmapInfo->biSizeImage;
                // The stride is taken from the header, as DIB rows are padded to a multiple of
                // four bytes: a data row of 5 bytes takes 8. Passing it as the row size makes the
                // filter step over the padding.
                const uint32_t stride = imageBytes / static_cast<uint32_t>(info.height);
                // Both buffers start as zeros, so padding bytes that the filter leaves alone
                // compare equal.
                Bytes bitmap(imageBytes, 0);
                Bytes expected(imageBytes, 0);
                for (int r = 0; r < height; ++r) {
                    const Bytes row = bytes(c.rows[static_cast<size_t>(r)]);
                    std::memcpy(&expected[(height - 1 - r) * stride], row.data(), row.size());
                }
                // Positioned once for the image; each strip goes on where the one before it
                // stopped.
                ASSERT_EQ(filter().PXDLset_row(o.handle, 0), STATUS_OK);
                for (int first = 0; first < height; first += strip) {
                    const int count = std::min(strip, height - first);
                    // The strip's last row is its lowest in memory, with height - first - count
                    // rows of the image below it. For 5 rows in strips of 2 the strips start at
                    // bitmap rows 3, 1 and 0.
                    uint8_t* place = &bitmap[(height - first - count) * stride];
                    ASSERT_EQ(filter().PXDLread_rows(o.handle, place, count, stride, 0, 0),
                              STATUS_OK);
                }
                EXPECT_EQ(hex(bitmap), hex(expected));
                // The header block belongs to the host once PXDLbuildDIBhead has returned it. Its
                // handle is found from the pointer, and the lock is undone before the block is
                // freed.
                HGLOBAL block = GlobalHandle(info.bitmapInfo);
                GlobalUnlock(block);
                GlobalFree(block);
                filter().PXDLclose_image(o.handle);
            }
        }
    }
}

// With neither image data nor a preview, both calls succeed without reading the stream or writing
// to the buffer, so the status alone does not tell a host that it got no rows.
TEST_F(RowsTest, PlaceholderHasNoRows) {
    Opened o = openDocument(docs::textDocument("0 0 10 10", "%%EOF\n"));
    ASSERT_EQ(o.status, STATUS_OK);
    memstream::clearLog();
    EXPECT_EQ(filter().PXDLset_row(o.handle, 3), STATUS_OK);
    const Rows got = readRows(o.handle, 2, 4);
    EXPECT_EQ(got.status, STATUS_OK);
    EXPECT_EQ(got.buffer, "----------------");
    EXPECT_TRUE(memstream::log().empty());
    filter().PXDLclose_image(o.handle);
}

TEST_F(RowsTest, BadHandlesAndPointersTouchNothing) {
    Opened o = openDocument(imageDocument(3, 2, 8, 3, "0A1B2C\n3D4E5F\n"));
    filter().PXDLclose_image(o.handle);
    // One handle that is null and one that was good until PXDLclose_image: both must be refused by
    // either call, with the buffer left as it was.
    for (HGLOBAL handle : {static_cast<HGLOBAL>(nullptr), o.handle}) {
        EXPECT_EQ(filter().PXDLset_row(handle, 0), STATUS_INVALID_HANDLE);
        EXPECT_EQ(errorText(), "Invalid image handle.");
        const Rows got = readRows(handle, 2, 4);
        EXPECT_EQ(got.status, STATUS_INVALID_HANDLE);
        EXPECT_EQ(got.buffer, "----------------");
        EXPECT_EQ(errorText(), "Invalid image handle.");
    }
    Opened live = openDocument(imageDocument(3, 2, 8, 3, "0A1B2C\n3D4E5F\n"));
    ASSERT_EQ(filter().PXDLset_row(live.handle, 0), STATUS_OK);
    EXPECT_EQ(filter().PXDLread_rows(live.handle, nullptr, 1, 4, 0, 0), STATUS_BAD_POINTER);
    // Rows of 0 bytes write nothing, so no buffer is needed.
    EXPECT_EQ(filter().PXDLread_rows(live.handle, nullptr, 1, 0, 0, 0), STATUS_OK);
    // This is row 1 because of the two calls before it: the one refused for its null pointer used
    // up no row, while the one with rows of 0 bytes used up row 0.
    EXPECT_EQ(readRows(live.handle, 1, 4).buffer, "3d4e5f--");
    filter().PXDLclose_image(live.handle);
}

// Preview mode: both calls go to the stand-in companion with the host's words unchanged.
class PreviewRowsTest : public CompanionTest {
protected:
    void SetUp() override {
        // The base fixture is set up before the document is opened, and TearDown closes the
        // document before taking the base down, so the companion is there for the whole life of
        // the handle.
        CompanionTest::SetUp();
        docs::BinaryLayout layout;
        layout.postscript = "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 10 10\n%%EOF\n";
        // The length is given because the literal contains NUL bytes; without it the string would
        // end after "II*".
        layout.tiff = std::string("II*\0\x08\0\0\0", 8);
        opened = openDocument(docs::binaryDocument(layout));
        ASSERT_EQ(opened.status, STATUS_OK);
    }
    // GoogleTest runs this even when an assertion in SetUp failed, so the close may also meet a
    // document that did not open.
    void TearDown() override {
        filter().PXDLclose_image(opened.handle);
        CompanionTest::TearDown();
    }
    Opened opened;
};

TEST_F(PreviewRowsTest, CallsAreForwardedUnchanged) {
    // Drops the calls recorded while SetUp opened the document, so that calls()[0] below is the
    // positioning.
    companion.reset();
    memstream::clearLog();
    // The bits above the low 16 must arrive as well: cutting a row number down, as embedded-image
    // mode does, is left to the companion here.
    EXPECT_EQ(filter().PXDLset_row(opened.handle, 0x12345), STATUS_OK);
    Bytes buffer(3 * 5, 0);
    EXPECT_EQ(filter().PXDLread_rows(opened.handle, buffer.data(), 0x10003, 0x20005, 0x30007,
                                     0xDEAD),
              STATUS_OK);
    EXPECT_EQ(hex(buffer), "5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a");
    const std::vector<StubCall> calls = companion.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].ordinal, 8);
    EXPECT_EQ(calls[0].args[0], static_cast<uintptr_t>(0x7100));
    EXPECT_EQ(calls[0].args[1], 0x12345u);
    EXPECT_EQ(calls[1].ordinal, 7);
    // Two words do differ from the host's: 0x7100 stands where the host passed its handle, and the
    // last argument arrives as 0 although 0xDEAD was given. The buffer address is the host's own,
    // so the companion writes there directly.
    const uintptr_t expected[6] = {0x7100, reinterpret_cast<uintptr_t>(buffer.data()),
                                   0x10003, 0x20005, 0x30007, 0};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(calls[1].args[i], expected[i]) << "argument " << i;
    EXPECT_TRUE(memstream::log().empty()) << "the companion reads its own stream";
}

TEST_F(PreviewRowsTest, FailuresBringTheCompanionsStatusAndText) {
    struct Case {
        const char* label;
        int ordinal;
        int32_t status;
    };
    // The ordinal picks the companion's entry that fails, 8 for positioning and 7 for reading. Two
    // different statuses for reading show that the value is handed through and not mapped to one
    // fixed failure.
    const Case cases[] = {{"set_row", 8, 3}, {"read_rows", 7, 3}, {"read_rows", 7, 42}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.label) + " status " + std::to_string(c.status));
        companion.reset();
        StubScript* script = companion.script();
        script->result[c.ordinal] = c.status;
        std::strcpy(script->errorText, "Strip 4 of the TIFF preview is short.");
        uint8_t buffer[8] = {0};
        const int32_t status = c.ordinal == 8
                                   ? filter().PXDLset_row(opened.handle, 1)
                                   : filter().PXDLread_rows(opened.handle, buffer, 2, 4, 0, 0);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(errorText(), "Strip 4 of the TIFF preview is short.");
        const std::vector<StubCall> calls = companion.calls();
        // A failure costs a second call, to ordinal 14, before the host gets its answer. The
        // forwarding test, where both calls succeed, records no such call.
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(calls[0].ordinal, c.ordinal);
        EXPECT_EQ(calls[1].ordinal, 14);
        EXPECT_EQ(calls[1].args[1], 99u);
    }
}

}  // namespace
