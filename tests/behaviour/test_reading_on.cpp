// Reading on where the last read stopped: a header read that delivers fewer bytes than asked is
// read on; rows without positioning start at the top after the stream is opened and go on
// after an open that found it open; positioning at any row reads on from where the rows stand or
// from a checkpoint, never from the data start again, and the rows are the same as in one call.
#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/documents.h"
#include "tests/support/filter_fixture.h"
#include "tests/support/hex_images.h"

namespace {

using heximages::Bytes;
using heximages::expectedRows;
using heximages::imageDocument;
using heximages::readRows;
using memstream::Op;

// Bytes the host's reads delivered since the log was cleared.
uint64_t bytesRead() {
    uint64_t total = 0;
    for (const memstream::Call& call : memstream::log()) {
        if (call.op == Op::Read) total += call.result;
    }
    return total;
}

size_t seeksFromTheStart() {
    size_t n = 0;
    for (const memstream::Call& call : memstream::log()) {
        if (call.op == Op::Seek && call.b == 0) ++n;
    }
    return n;
}

class ReadingOnTest : public FilterTest {};

// What a host learns of a document: the parse's status, the header's size and flags, two rows.
struct Seen {
    int32_t status = 0;
    int32_t width = 0, height = 0;
    uint32_t flags = 0;
    Bytes rows;
    bool operator==(const Seen& o) const {
        return status == o.status && width == o.width && height == o.height && flags == o.flags &&
               rows == o.rows;
    }
};

Seen seeDocument(const std::vector<uint8_t>& bytes) {
    Seen seen;
    Opened o = openDocument(bytes, 16);
    seen.status = o.status;
    DibInfo info = {};
    if (o.status == STATUS_OK && filter().PXDLbuildDIBhead(o.handle, &info) == STATUS_OK) {
        seen.width = info.width;
        seen.height = info.height;
        seen.flags = info.flags;
        releaseHeaderBlock(info.bitmapInfo);
        filter().PXDLset_row(o.handle, 1);
        seen.rows = readRows(o.handle, 2, 24).bytes;
    }
    filter().PXDLclose_image(o.handle);
    return seen;
}

TEST_F(ReadingOnTest, AHeaderReadThatFallsShortIsReadOn) {
    const std::string text = imageDocument(3, 24, 6);
    docs::BinaryLayout binary;
    binary.postscript = "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 24 6\n%%EOF\n";
    binary.metafile = "wmf";  // refused only when the offsets were read right
    const struct {
        const char* label;
        std::vector<uint8_t> bytes;
    } documents[] = {
        {"text form, embedded image", std::vector<uint8_t>(text.begin(), text.end())},
        {"binary form with a metafile", docs::binaryDocument(binary)},
    };
    for (const auto& d : documents) {
        memstream::reset();
        const Seen whole = seeDocument(d.bytes);
        ASSERT_NE(whole.status, 0) << d.label;
        for (uint32_t n = 1; n < 32; ++n) {
            for (bool everyRead : {false, true}) {
                SCOPED_TRACE(std::string(d.label) + ", " + (everyRead ? "every read" : "the first read") +
                             " delivers at most " + std::to_string(n) + " bytes");
                memstream::reset();
                if (everyRead) {
                    memstream::setSlice(n);
                } else {
                    memstream::plan({Op::Read, 1, memstream::Fault::Short, n, false});
                }
                EXPECT_TRUE(seeDocument(d.bytes) == whole);
            }
        }
    }
}

TEST_F(ReadingOnTest, RowsWithoutPositioningStartAtTheTopOfAnOpenedStream) {
    struct Case {
        const char* label;
        void (*before)(HGLOBAL);
        int firstRow;
    };
    const Case cases[] = {
        {"right after PXDLinit_image", [](HGLOBAL) {}, 0},
        {"after a PXDLopen that opened the stream",
         [](HGLOBAL h) {
             filter().PXDLset_row(h, 5);
             readRows(h, 2, 24);
             filter().PXDLclose_keep(h);
             ASSERT_EQ(filter().PXDLopen(h, 0), STATUS_OK);
         },
         0},
        {"after a PXDLopen that found the stream open",
         [](HGLOBAL h) {
             filter().PXDLset_row(h, 5);
             readRows(h, 2, 24);
             ASSERT_EQ(filter().PXDLopen(h, 0), STATUS_OK);
         },
         7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        memstream::reset();
        Opened o = openDocument(imageDocument(4, 24, 12));
        ASSERT_EQ(o.status, STATUS_OK);
        c.before(o.handle);
        const heximages::Rows got = readRows(o.handle, 3, 24);
        EXPECT_EQ(got.status, STATUS_OK);
        EXPECT_EQ(got.bytes, expectedRows(4, 24, c.firstRow, 3));
        filter().PXDLclose_image(o.handle);
    }
}

TEST_F(ReadingOnTest, PositioningForwardReadsOnWithoutGoingBack) {
    constexpr int kWidth = 50;
    Opened o = openDocument(imageDocument(5, kWidth, 60));
    ASSERT_EQ(o.status, STATUS_OK);
    ASSERT_EQ(filter().PXDLset_row(o.handle, 0), STATUS_OK);
    readRows(o.handle, 5, kWidth);
    for (int row : {5, 6, 30, 59}) {
        SCOPED_TRACE("PXDLset_row(" + std::to_string(row) + ")");
        memstream::clearLog();
        ASSERT_EQ(filter().PXDLset_row(o.handle, static_cast<uint32_t>(row)), STATUS_OK);
        EXPECT_EQ(readRows(o.handle, 1, kWidth).bytes, expectedRows(5, kWidth, row, 1));
        EXPECT_EQ(seeksFromTheStart(), 0u) << "the stream is not moved";
    }
    filter().PXDLclose_image(o.handle);
}

// Every row read on its own, positioned bottom row first, against the whole image in one call:
// the same rows, and the host's bytes within twice the whole image's and a refill or two a row.
TEST_F(ReadingOnTest, EveryRowPositionedBottomFirstCostsLittleMoreThanOneCall) {
    struct Shape {
        const char* label;
        int width, rows, height;  // height: what the "%ImageData:" line says
    };
    const Shape shapes[] = {
        {"wide rows", 1000, 120, 120},
        {"more rows than checkpoints", 6, 3000, 3000},
        {"more data rows than the image says", 6, 1500, 200},
    };
    for (const Shape& s : shapes) {
        SCOPED_TRACE(s.label);
        memstream::reset();
        const std::string document = imageDocument(6, s.width, s.rows, s.height);
        Opened whole = openDocument(document);
        ASSERT_EQ(whole.status, STATUS_OK);
        memstream::clearLog();
        ASSERT_EQ(filter().PXDLset_row(whole.handle, 0), STATUS_OK);
        const heximages::Rows all = readRows(whole.handle, s.rows, s.width);
        ASSERT_EQ(all.status, STATUS_OK);
        ASSERT_EQ(all.bytes, expectedRows(6, s.width, 0, s.rows));
        const uint64_t oneCall = bytesRead();
        filter().PXDLclose_image(whole.handle);

        Opened each = openDocument(document);
        memstream::clearLog();
        bool same = true;
        for (int row = s.rows - 1; row >= 0 && same; --row) {
            filter().PXDLset_row(each.handle, static_cast<uint32_t>(row));
            same = readRows(each.handle, 1, s.width).bytes == expectedRows(6, s.width, row, 1);
            EXPECT_TRUE(same) << "row " << row;
        }
        const uint64_t perRow = 2 * static_cast<uint64_t>(s.width) + 1024;
        if (s.height >= s.rows) {
            EXPECT_LE(bytesRead(), 2 * oneCall + perRow * s.rows) << "one call read " << oneCall;
        }
        filter().PXDLclose_image(each.handle);
    }
}

// Rows read in an order of their own, after the whole image was read once: each positioning
// reads at most a checkpoint's stride of rows, and the rows are the right ones.
TEST_F(ReadingOnTest, PositioningAnywhereReadsFromTheNearestCheckpoint) {
    constexpr int kWidth = 6;
    constexpr int kRows = 3000;  // three rows a checkpoint
    Opened o = openDocument(imageDocument(7, kWidth, kRows));
    ASSERT_EQ(o.status, STATUS_OK);
    ASSERT_EQ(filter().PXDLset_row(o.handle, 0), STATUS_OK);
    ASSERT_EQ(readRows(o.handle, kRows, kWidth).status, STATUS_OK);
    uint32_t row = 17;
    for (int i = 0; i < 200; ++i) {
        row = (row * 1103 + 2711) % kRows;
        SCOPED_TRACE("row " + std::to_string(row));
        memstream::clearLog();
        ASSERT_EQ(filter().PXDLset_row(o.handle, row), STATUS_OK);
        EXPECT_EQ(readRows(o.handle, 1, kWidth).bytes, expectedRows(7, kWidth, row, 1));
        EXPECT_LE(bytesRead(), 4u * 2 * kWidth + 2 * 512) << "four rows at most and a refill";
    }
    filter().PXDLclose_image(o.handle);
}

}  // namespace
