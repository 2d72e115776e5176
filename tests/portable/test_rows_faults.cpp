// Faults only the portable layer can stage for the bitmap header and the rows: a header block
// that cannot be allocated, companion entries that are missing, and what the record keeps.
#include <cstring>
#include <string>

#include "platform/portable/portable_controls.h"
#include "record/eps_image.h"
#include "tests/support/documents.h"
#include "tests/support/filter_fixture.h"

namespace {

// The record's width and height as the filter keeps them.
struct Size {
    int32_t width, height;
};
// The lock is held just long enough to copy the two fields, so the caller gets plain values and
// every lock is paired with an unlock. The handle must name a live record, because the pointer is
// used without a check.
Size recordSize(HGLOBAL handle) {
    const EpsImage* record = static_cast<const EpsImage*>(GlobalLock(handle));
    const Size size = {record->width, record->height};
    GlobalUnlock(handle);
    return size;
}


// Fills the whole structure, padding included, with 0xA5, so that a comparison with a copy shows a
// write to any field.
DibInfo sentinelInfo() {
    DibInfo info;
    std::memset(&info, 0xA5, sizeof info);
    return info;
}

class RowsFaultsTest : public FilterTest {
protected:
    // Runs even when an ASSERT leaves a test early, so a fault staged there does not reach the
    // next test.
    void TearDown() override { portableClearFaults(); }
};

TEST_F(RowsFaultsTest, HeaderBlockThatCannotBeHadIsNoRoom) {
    struct Case {
        const char* label;
        std::string document;
        Size size;  // what the record holds after a successful call
    };
    // The placeholder's size comes from its bounding box with the fraction dropped: 612.7 becomes
    // 612, where rounding would give 613.
    const Case cases[] = {
        {"embedded image", docs::embeddedImage(8, 4, 8, 8, 72, {"00"}), {8, 4}},
        {"placeholder", docs::textDocument("0 0 612.7 792", "%%EOF\n"), {612, 792}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Opened o = openDocument(c.document);
        ASSERT_EQ(o.status, STATUS_OK);
        const Size before = recordSize(o.handle);
        // Counted with the document already open, so an equal count after the failed call means
        // that call left no block behind.
        const size_t blocks = portableLiveBlocks();
        DibInfo info = sentinelInfo();
        const DibInfo untouched = info;
        // Staged after the open and the baselines, so the failure falls inside PXDLbuildDIBhead.
        // It is used up by that one failure: nothing clears it before the second call, which must
        // succeed.
        portableFailAllocation(1, false);
        EXPECT_EQ(filter().PXDLbuildDIBhead(o.handle, &info), STATUS_NO_ROOM);
        EXPECT_EQ(std::memcmp(&info, &untouched, sizeof info), 0) << "DibInfo was written";
        EXPECT_EQ(errorText(), "Unable to allocate memory for image.");
        EXPECT_EQ(recordSize(o.handle).width, before.width);
        EXPECT_EQ(recordSize(o.handle).height, before.height);
        EXPECT_EQ(portableLiveBlocks(), blocks);

        // The next call, with memory, succeeds and the record learns the size.
        ASSERT_EQ(filter().PXDLbuildDIBhead(o.handle, &info), STATUS_OK);
        EXPECT_EQ(recordSize(o.handle).width, c.size.width);
        EXPECT_EQ(recordSize(o.handle).height, c.size.height);
        // After a successful call the header block is the caller's to release; closing the image
        // is a separate step.
        releaseHeaderBlock(info.bitmapInfo);
        filter().PXDLclose_image(o.handle);
    }
}

TEST_F(RowsFaultsTest, PreviewRecordTakesTheCompanionsSize) {
    Companion companion = loadCompanion();
    ASSERT_NE(companion.module, nullptr);
    docs::BinaryLayout layout;
    layout.postscript = "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 10 10\n%%EOF\n";
    // The explicit length keeps the zero bytes: without it the string would end after "II*", 3
    // characters instead of 8.
    layout.tiff = std::string("II*\0\x08\0\0\0", 8);
    Opened o = openDocument(docs::binaryDocument(layout));
    ASSERT_EQ(o.status, STATUS_OK);

    // 300 by 200 differs from the 10 by 10 bounding box, so the record can only have taken this
    // size from the companion.
    companion.script()->width = 300;
    companion.script()->height = 200;
    DibInfo info = sentinelInfo();
    ASSERT_EQ(filter().PXDLbuildDIBhead(o.handle, &info), STATUS_OK);
    EXPECT_EQ(recordSize(o.handle).width, 300);
    EXPECT_EQ(recordSize(o.handle).height, 200);
    releaseHeaderBlock(info.bitmapInfo);

    // A failing companion leaves the host's width and height, and the record keeps its own.
    companion.script()->result[9] = 3;
    // 17 and 19 match neither the companion's size nor the box, so any write to these fields would
    // show.
    info.width = 17;
    info.height = 19;
    // The companion's own status, 3, comes back to the host unchanged.
    EXPECT_EQ(filter().PXDLbuildDIBhead(o.handle, &info), 3);
    EXPECT_EQ(info.width, 17);
    EXPECT_EQ(info.height, 19);
    EXPECT_EQ(recordSize(o.handle).width, 300);
    EXPECT_EQ(recordSize(o.handle).height, 200);

    filter().PXDLclose_image(o.handle);
    unloadCompanion(&companion);
}

TEST_F(RowsFaultsTest, MissingCompanionEntriesAreNeverCalled) {
    Companion companion = loadCompanion();
    ASSERT_NE(companion.module, nullptr);
    docs::BinaryLayout layout;
    layout.postscript = "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 10 10\n%%EOF\n";
    layout.tiff = std::string("II*\0\x08\0\0\0", 8);
    Opened o = openDocument(docs::binaryDocument(layout));
    ASSERT_EQ(o.status, STATUS_OK);

    struct Case {
        const char* label;
        uint16_t hidden;
    };
    // The number picks both the entry to hide and the filter call that needs it. One open record
    // serves all three cases.
    for (const Case c : {Case{"set_row", 8}, Case{"read_rows", 7}, Case{"buildDIBhead", 9}}) {
        SCOPED_TRACE(c.label);
        // Forgets earlier calls, so the zero count expected below speaks for this case alone.
        companion.reset();
        portableHideExport(STUB_MODULE_NAME, c.hidden, true);
        uint8_t buffer[8];
        std::memset(buffer, 0xEE, sizeof buffer);
        DibInfo info = sentinelInfo();
        const DibInfo untouched = info;
        int32_t status = 0;
        if (c.hidden == 8) status = filter().PXDLset_row(o.handle, 1);
        if (c.hidden == 7) status = filter().PXDLread_rows(o.handle, buffer, 2, 4, 0, 0);
        if (c.hidden == 9) status = filter().PXDLbuildDIBhead(o.handle, &info);
        EXPECT_EQ(status, STATUS_BAD_FILE);
        EXPECT_EQ(errorText(), "Error reading from file.");
        EXPECT_EQ(companion.callCount(), 0) << "neither the entry nor the error text is called";
        EXPECT_EQ(buffer[0], 0xEE);
        EXPECT_EQ(info.bitmapInfo, untouched.bitmapInfo);
        // Unlike the no-room failure, which leaves DibInfo untouched, this one still sets flag
        // bits: a low byte of 0xA5 becomes 0xA7.
        if (c.hidden == 9) {
            EXPECT_EQ(info.flags, untouched.flags | 6u);
        }
        // Put back before the next case, which must miss only its own entry.
        portableHideExport(STUB_MODULE_NAME, c.hidden, false);
    }

    filter().PXDLclose_image(o.handle);
    unloadCompanion(&companion);
}

}  // namespace
