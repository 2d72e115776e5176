// The placeholder on the recording device context: its journal is the golden data.
#include <string>

#include "platform/portable/gdi_controls.h"
#include "record/eps_image.h"
#include "tests/support/documents.h"
#include "tests/support/filter_fixture.h"

namespace {

const std::string kBoundingBox = "0 0 100 50";

// Every call of the placeholder drawn over (10, 20, 110, 70) on a one-to-one device context
// with the default metrics (line height 16, average width 7).
const char kGoldenJournal[] =
    "LPtoDP((10, 20) (110, 70), 2) = TRUE (10, 20) (110, 70)\n"
    "SaveDC() = 1\n"
    "GetStockObject(WHITE_BRUSH) = WHITE_BRUSH\n"
    "FillRect(10, 20, 110, 70, WHITE_BRUSH) = 1\n"
    "CreateRectRgn(10, 20, 111, 71) = region(10, 20, 111, 71)\n"
    "SelectObject(region(10, 20, 111, 71)) = SIMPLEREGION\n"
    "SetROP2(R2_BLACK) = R2_COPYPEN\n"
    "MoveToEx(10, 20, NULL) = TRUE\n"
    "LineTo(110, 20) = TRUE\n"
    "LineTo(110, 70) = TRUE\n"
    "LineTo(10, 70) = TRUE\n"
    "LineTo(10, 20) = TRUE\n"
    "CreateFontIndirectA(height 0, width 0, escapement 0, orientation 0, weight 400, italic 0, "
    "underline 0, strike-out 0, charset 0, out precision 0, clip precision 0, quality 0, pitch "
    "and family 0, face \"system\") = font(\"system\", 400)\n"
    "SelectObject(font(\"system\", 400)) = SYSTEM_FONT\n"
    "GetTextMetricsA() = TRUE (height 16, average width 7)\n"
    "TextOutA(17, 36, \"EPSF\", 4) = TRUE\n"
    "TextOutA(17, 52, \"File: EPS Image\", 15) = TRUE\n"
    "SelectObject(SYSTEM_FONT) = font(\"system\", 400)\n"
    "DeleteObject(font(\"system\", 400)) = TRUE\n"
    "RestoreDC(1) = TRUE\n"
    "DeleteObject(region(10, 20, 111, 71)) = TRUE\n";

class Render : public FilterTest {
protected:
    void TearDown() override {
        for (HDC dc : dcs_) portableDeleteDc(dc);
    }
    HDC recordingDc(const PortableRecordingSetup& setup = PortableRecordingSetup{}) {
        dcs_.push_back(portableCreateRecordingDc(&setup));
        return dcs_.back();
    }
    std::vector<HDC> dcs_;
};

TEST_F(Render, JournalOfThePlaceholderIsGolden) {
    const Opened doc = openDocument(docs::textDocument(kBoundingBox, "0 0 moveto\n"));
    ASSERT_EQ(doc.status, STATUS_OK);
    const HDC dc = recordingDc();
    const size_t objectsBefore = portableLiveGdiObjects();
    const RECT rect = {10, 20, 110, 70};
    RECT copy = rect;

    EXPECT_EQ(filter().PXDLrender(doc.handle, dc, &copy, 0), STATUS_OK);
    EXPECT_EQ(portableJournalText(dc), kGoldenJournal);
    EXPECT_EQ(copy.left, rect.left);
    EXPECT_EQ(copy.bottom, rect.bottom);
    // The device context is left as it was found: no saved state, no clipping region, no
    // object made by the drawing left alive.
    EXPECT_EQ(portableSavedStateDepth(dc), 0);
    EXPECT_EQ(portableLiveGdiObjects(), objectsBefore);
    portableClearJournal(dc);
    RECT clip;
    EXPECT_EQ(GetClipBox(dc, &clip), 2);
    EXPECT_EQ(clip.right, 2480);
    EXPECT_EQ(clip.bottom, 3508);
    EXPECT_EQ(filter().PXDLclose_image(doc.handle), STATUS_OK);
}

// Only the clipping region is in device units; fill, frame and texts follow the logical
// rectangle and the metrics the device context reports.
TEST_F(Render, ScaledMappingMovesOnlyTheRegion) {
    const Opened doc = openDocument(docs::textDocument(kBoundingBox, ""));
    PortableRecordingSetup setup;
    setup.mapping.viewportExtX = 3;   // x: device = 3 * logical + 5
    setup.mapping.viewportOrgX = 5;
    setup.mapping.viewportExtY = -2;  // y: device = -2 * logical + 1000
    setup.mapping.viewportOrgY = 1000;
    setup.metrics.tmHeight = 20;
    setup.metrics.tmAveCharWidth = 9;
    const HDC dc = recordingDc(setup);
    const RECT rect = {10, 20, 110, 70};

    EXPECT_EQ(filter().PXDLrender(doc.handle, dc, &rect, 0xFFFFFFFFu), STATUS_OK);
    const std::string journal = portableJournalText(dc);
    for (const char* line : {
             "LPtoDP((10, 20) (110, 70), 2) = TRUE (35, 960) (335, 860)\n",
             "FillRect(10, 20, 110, 70, WHITE_BRUSH) = 1\n",
             "CreateRectRgn(35, 960, 336, 861) = region(35, 861, 336, 960)\n",
             "MoveToEx(10, 20, NULL) = TRUE\nLineTo(110, 20) = TRUE\nLineTo(110, 70) = TRUE\n",
             "TextOutA(19, 40, \"EPSF\", 4) = TRUE\n",
             "TextOutA(19, 60, \"File: EPS Image\", 15) = TRUE\n",
         }) {
        EXPECT_NE(journal.find(line), std::string::npos) << "missing: " << line << journal;
    }
    filter().PXDLclose_image(doc.handle);
}

// The drawing is the same in every mode and whatever the fourth argument holds; a handle that
// names no record draws nothing.
TEST_F(Render, SamePlaceholderInEveryModeAndNothingForABadHandle) {
    Companion companion = loadCompanion();
    const std::string withPreview = "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: " + kBoundingBox + "\n";
    docs::BinaryLayout layout;
    layout.postscript = withPreview;
    layout.tiff = "II*\0tiff bytes";
    struct Case {
        const char* label;
        Opened doc;
        uint32_t fourth;
    };
    const Case cases[] = {
        {"placeholder mode", openDocument(docs::textDocument(kBoundingBox, "")), 0},
        {"embedded-image mode", openDocument(docs::embeddedImage(2, 2, 8, 2, 72, {"0011", "2233"})),
         7},
        {"preview mode", openDocument(docs::binaryDocument(layout)), 0x80000000u},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(c.doc.status, STATUS_OK) << c.label;
        const HDC dc = recordingDc();
        const RECT rect = {10, 20, 110, 70};
        EXPECT_EQ(filter().PXDLrender(c.doc.handle, dc, &rect, c.fourth), STATUS_OK) << c.label;
        EXPECT_EQ(portableJournalText(dc), kGoldenJournal) << c.label;
    }
    EpsImage* preview = lockImage(cases[2].doc.handle);
    ASSERT_NE(preview, nullptr);
    EXPECT_TRUE(inPreviewMode(preview));
    unlockImage(cases[2].doc.handle);
    EpsImage* embedded = lockImage(cases[1].doc.handle);
    ASSERT_NE(embedded, nullptr);
    EXPECT_TRUE(inEmbeddedImageMode(embedded));
    unlockImage(cases[1].doc.handle);
    for (const Case& c : cases) filter().PXDLclose_image(c.doc.handle);
    unloadCompanion(&companion);

    const HDC dc = recordingDc();
    const RECT rect = {10, 20, 110, 70};
    EXPECT_EQ(filter().PXDLrender(nullptr, dc, &rect, 0), STATUS_INVALID_HANDLE);
    EXPECT_EQ(errorText(), "Invalid image handle.");
    EXPECT_EQ(portableJournalText(dc), "");
}

TEST_F(Render, MissingRectangleDrawsNothing) {
    const Opened doc = openDocument(docs::textDocument(kBoundingBox, ""));
    ASSERT_EQ(doc.status, STATUS_OK);
    const HDC dc = recordingDc();
    EXPECT_EQ(filter().PXDLrender(doc.handle, dc, nullptr, 0), STATUS_BAD_POINTER);
    EXPECT_EQ(portableJournalText(dc), "");
    // The record is unlocked again: it can still be closed.
    EXPECT_EQ(filter().PXDLclose_image(doc.handle), STATUS_OK);
}

// Rectangles at the ends of the 32-bit range: the region's "+ 1" and the text positions wrap
// as on the machine, without undefined behaviour.
TEST_F(Render, RectangleAtTheEndOfTheRangeWraps) {
    const Opened doc = openDocument(docs::textDocument(kBoundingBox, ""));
    const HDC dc = recordingDc();
    const RECT rect = {INT32_MAX - 3, INT32_MAX - 10, INT32_MAX, INT32_MAX};
    EXPECT_EQ(filter().PXDLrender(doc.handle, dc, &rect, 0), STATUS_OK);
    const std::string journal = portableJournalText(dc);
    EXPECT_NE(journal.find("CreateRectRgn(2147483644, 2147483637, -2147483648, -2147483648)"),
              std::string::npos)
        << journal;
    EXPECT_NE(journal.find("TextOutA(-2147483645, -2147483643, \"EPSF\", 4)"), std::string::npos)
        << journal;
    filter().PXDLclose_image(doc.handle);
}

}  // namespace
