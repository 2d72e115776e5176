// Handle misuse: every entry that takes an image handle, given one that names no live record,
// returns STATUS_INVALID_HANDLE with "Invalid image handle." and touches nothing else: no
// stream callback, no companion entry, no drawing, no byte of the caller's memory, and the
// character reader keeps what it holds.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/documents.h"
#include "tests/support/filter_fixture.h"

#if !defined(_WIN32)
#include "platform/portable/gdi_controls.h"
#endif

namespace {

const std::vector<std::string> kRows = {"00010203", "10111213", "20212223", "30313233"};

struct Sentinels {
    DibInfo info;
    uint8_t rows[64];
    RECT rect;
    RECT source;
    Sentinels() {
        std::memset(&info, 0x5C, sizeof info);
        std::memset(rows, 0x5C, sizeof rows);
        rect = RECT{10, 20, 110, 70};
        source = RECT{0, 0, 4, 4};
    }
    bool untouched() const {
        Sentinels fresh;
        return std::memcmp(&info, &fresh.info, sizeof info) == 0 &&
               std::memcmp(rows, fresh.rows, sizeof rows) == 0 &&
               std::memcmp(&rect, &fresh.rect, sizeof rect) == 0 &&
               std::memcmp(&source, &fresh.source, sizeof source) == 0;
    }
};

// A device context on which nothing may be drawn. Natively it is the portable recording
// device, which takes PostScript and journals every call; under Wine a memory device context,
// which takes no PostScript, so the print is left out there: it refuses such a device before
// it looks at the handle.
struct Device {
    HDC dc = nullptr;
    Device() {
#if defined(_WIN32)
        dc = CreateCompatibleDC(nullptr);
#else
        dc = portableCreateRecordingDc(nullptr);
#endif
    }
    ~Device() {
#if defined(_WIN32)
        DeleteDC(dc);
#else
        portableDeleteDc(dc);
#endif
    }
    // Natively: the calls made since the last look, as journal text; those that only query
    // the device (the support query and the coordinate conversions of the print) are allowed.
    std::string drawn() {
#if defined(_WIN32)
        return "";
#else
        std::string text;
        for (const PortableGdiCall& call : portableJournal(dc)) {
            const bool query = call.name == "LPtoDP" || call.name == "GetClipBox" ||
                               (call.name == "Escape" && call.escape == 8);
            if (!query) text += call.name + "(" + call.arguments + ")\n";
        }
        portableClearJournal(dc);
        return text;
#endif
    }
};

struct Entry {
    const char* name;
    std::function<int32_t(HGLOBAL, Sentinels&, HDC)> call;
};

std::vector<Entry> entries() {
    const FilterEntries& f = filter();
    std::vector<Entry> list = {
        {"PXDLclose_image", [&f](HGLOBAL h, Sentinels&, HDC) { return f.PXDLclose_image(h); }},
        {"PXDLopen", [&f](HGLOBAL h, Sentinels&, HDC) { return f.PXDLopen(h, 0); }},
        {"PXDLclose_keep", [&f](HGLOBAL h, Sentinels&, HDC) { return f.PXDLclose_keep(h); }},
        {"PXDLread_rows",
         [&f](HGLOBAL h, Sentinels& s, HDC) { return f.PXDLread_rows(h, s.rows, 4, 16, 0, 0); }},
        {"PXDLset_row", [&f](HGLOBAL h, Sentinels&, HDC) { return f.PXDLset_row(h, 1); }},
        {"PXDLbuildDIBhead",
         [&f](HGLOBAL h, Sentinels& s, HDC) { return f.PXDLbuildDIBhead(h, &s.info); }},
        {"PXDLrender",
         [&f](HGLOBAL h, Sentinels& s, HDC dc) { return f.PXDLrender(h, dc, &s.rect, 0); }},
        {"PXDLimg_name", [&f](HGLOBAL h, Sentinels&, HDC) { return f.PXDLimg_name(h, 0); }},
    };
#if !defined(_WIN32)
    list.push_back({"PXDLprint", [&f](HGLOBAL h, Sentinels& s, HDC dc) {
                        return f.PXDLprint(h, dc, &s.rect, &s.source);
                    }});
#endif
    return list;
}

HGLOBAL madeUp(uintptr_t value) { return reinterpret_cast<HGLOBAL>(value); }

// Made-up values that name no block. Under Wine the real GlobalLock takes a value without the
// handle bit (0x2) for a fixed block's address and gives it back if it can be read, so only
// values with that bit set are safe to try there.
std::vector<std::pair<std::string, HGLOBAL>> madeUpHandles() {
    std::vector<std::pair<std::string, HGLOBAL>> list = {
        {"made up 0x1234567A", madeUp(0x1234567A)},
        {"made up 0xDEADBEEE", madeUp(0xDEADBEEE)},
        {"made up 0x0000FFF2", madeUp(0x0000FFF2)},
    };
#if !defined(_WIN32)
    list.push_back({"made up 1", madeUp(1)});
    list.push_back({"made up all ones", madeUp(~uintptr_t(0))});
    list.push_back({"made up 0x12345678", madeUp(0x12345678)});
#endif
    return list;
}

class HandleTest : public FilterTest {
protected:
    void SetUp() override {
        FilterTest::SetUp();
        companion = loadCompanion();
    }
    void TearDown() override { unloadCompanion(&companion); }
    Companion companion;
};

// One row of `record`, which must be the data row `expected`.
void expectNextRow(HGLOBAL record, int expected, const std::string& after) {
    uint8_t row[4] = {0, 0, 0, 0};
    ASSERT_EQ(filter().PXDLread_rows(record, row, 1, 4, 0, 0), STATUS_OK) << after;
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(row[i], expected * 16 + i) << "byte " << i << " of the row read " << after;
    }
}

TEST_F(HandleTest, EveryEntryRefusesAHandleThatNamesNoRecord) {
    // The live record first: a handle freed before a record is made may name that record next
    // (the real GlobalAlloc gives freed handles out again). Then a record made and freed, and
    // another one made and freed after it.
    Opened live = openDocument(docs::embeddedImage(4, 4, 8, 4, 72, kRows));
    ASSERT_EQ(live.status, STATUS_OK);
    Opened freed = openDocument(docs::textDocument("0 0 10 10", "showpage\n"));
    ASSERT_EQ(filter().PXDLclose_image(freed.handle), STATUS_OK);
    Opened other = openDocument(docs::textDocument("0 0 20 20", "showpage\n"));
    ASSERT_EQ(filter().PXDLclose_image(other.handle), STATUS_OK);

    // The live record in the middle of a run of rows: the reader holds its data.
    ASSERT_EQ(filter().PXDLset_row(live.handle, 0), STATUS_OK);
    expectNextRow(live.handle, 0, "first");

    std::vector<std::pair<std::string, HGLOBAL>> handles = {
        {"null", nullptr},
        {"freed record", freed.handle},
        {"another freed record", other.handle},
    };
    for (const auto& h : madeUpHandles()) handles.push_back(h);

    Device device;
    int row = 1;
    for (const auto& [kind, handle] : handles) {
        for (const Entry& entry : entries()) {
            const std::string label = std::string(entry.name) + " with a " + kind + " handle";
            memstream::clearLog();
            companion.reset();
            device.drawn();
            Sentinels sentinels;
            EXPECT_EQ(entry.call(handle, sentinels, device.dc), STATUS_INVALID_HANDLE) << label;
            EXPECT_EQ(errorText(), "Invalid image handle.") << label;
            EXPECT_TRUE(memstream::log().empty()) << label << ": a stream callback was called";
            EXPECT_TRUE(companion.calls().empty()) << label << ": the companion was called";
            EXPECT_TRUE(sentinels.untouched()) << label << ": the caller's memory changed";
            EXPECT_EQ(device.drawn(), "") << label << ": something was drawn";
        }
        // The reader still holds the live record's data: its run goes on where it stood.
        if (row < 4) expectNextRow(live.handle, row++, "after the " + kind + " handles");
    }
    EXPECT_EQ(memstream::badCloses(), 0u);
    EXPECT_EQ(filter().PXDLclose_image(live.handle), STATUS_OK);
    EXPECT_EQ(memstream::openHandles(), 0u);
}

TEST_F(HandleTest, RefusalEmptiesTheCompanionsTextAndLeavesTheLiveRecordAlone) {
    // A preview record whose companion fails to open fills the message buffer with its text.
    docs::BinaryLayout layout;
    layout.postscript = "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 40 30\n";
    layout.tiff = std::string("II*\0", 4) + "tiff";
    Opened preview = openDocument(docs::binaryDocument(layout));
    ASSERT_EQ(preview.status, STATUS_OK);
    companion.script()->result[5] = 3;
    ASSERT_EQ(filter().PXDLopen(preview.handle, 0), 3);
    ASSERT_EQ(errorText(), "Companion TIFF failure.");

    Opened freed = openDocument(docs::textDocument("0 0 10 10", "showpage\n"));
    ASSERT_EQ(filter().PXDLclose_image(freed.handle), STATUS_OK);
    EXPECT_EQ(filter().PXDLset_row(freed.handle, 0), STATUS_INVALID_HANDLE);
    EXPECT_EQ(errorText(), "Invalid image handle.");

    // The preview record is untouched and still works.
    companion.script()->result[5] = 1;
    EXPECT_EQ(filter().PXDLopen(preview.handle, 0), STATUS_OK);
    EXPECT_EQ(filter().PXDLclose_image(preview.handle), STATUS_OK);
    EXPECT_EQ(filter().PXDLclose_image(preview.handle), STATUS_INVALID_HANDLE);
    EXPECT_EQ(memstream::badCloses(), 0u);
    EXPECT_EQ(memstream::openHandles(), 0u);
}

}  // namespace
