// Where the print puts the page, whatever was asked before it: a print before the bitmap is
// described places the page as one after it, in every mode; a bounding box without extent is
// refused in every mode. Runs natively and, cross-built, under Wine on the test prefix's
// PostScript printer.
#include <string>
#include <vector>
#if !defined(_WIN32)
#include "platform/portable/portable_controls.h"
#endif

#include "tests/support/documents.h"
#include "tests/support/filter_fixture.h"
#include "tests/support/print_capture.h"

namespace {

const std::vector<std::string> kRows = {"00112233445566FF", "0A1B2C3D4E5F6A7B",
                                        "F0E1D2C3B4A59687", "8899AABBCCDDEEFF"};
const RECT kDestination = {300, 300, 900, 1500};

// A binary document with a TIFF preview behind `postscript`.
std::vector<uint8_t> withPreview(const std::string& postscript) {
    docs::BinaryLayout layout;
    layout.postscript = postscript;
    layout.tiff = docs::tinyGrayTiff();
    return docs::binaryDocument(layout);
}

// Describes the record as a host does and gives the header block back.
void describe(HGLOBAL handle) {
    DibInfo info = {};
    ASSERT_EQ(filter().PXDLbuildDIBhead(handle, &info), STATUS_OK) << errorText();
    releaseHeaderBlock(info.bitmapInfo);
}

size_t liveBlocks() {
#if defined(_WIN32)
    return 0;
#else
    return portableLiveBlocks();
#endif
}

struct ModeCase {
    const char* label;
    std::vector<uint8_t> bytes;
    RECT source;
};

std::vector<uint8_t> bytesOf(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

TEST_F(CompanionTest, PrintBeforeDescribingPlacesThePageAsAfter) {
    const ModeCase cases[] = {
        {"embedded image", bytesOf(docs::embeddedImage(8, 4, 8, 8, 72, kRows)), {0, 0, 8, 4}},
        {"placeholder", bytesOf(docs::textDocument("10 20 110 220", "showpage\n")),
         {0, 0, 100, 200}},
        {"preview", withPreview("%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 10 20 110 220\n"),
         {0, 0, 612, 792}},
    };
    int index = 0;
    for (const ModeCase& c : cases) {
        const Opened doc = openDocument(c.bytes);
        ASSERT_EQ(doc.status, STATUS_OK) << c.label << ": " << errorText();
        const std::string name = "before-describe-" + std::to_string(index++);
        const size_t blocks = liveBlocks();
        const PrintedJob before = printJob(doc.handle, kDestination, c.source, name + "a");
        ASSERT_TRUE(before.ran) << before.why;
        EXPECT_EQ(before.status, STATUS_OK) << c.label << ": " << errorText();
        EXPECT_EQ(liveBlocks(), blocks) << c.label << ": a header block left behind";
        describe(doc.handle);
        ASSERT_EQ(filter().PXDLopen(doc.handle, 0), STATUS_OK) << c.label;
        const PrintedJob after = printJob(doc.handle, kDestination, c.source, name + "b");
        ASSERT_TRUE(after.ran) << after.why;
        EXPECT_EQ(after.status, STATUS_OK) << c.label;
        EXPECT_NE(locateLine(after.bytes), "") << c.label;
        EXPECT_EQ(locateLine(before.bytes), locateLine(after.bytes)) << c.label;
        filter().PXDLclose_image(doc.handle);
    }
}

// A describe the companion refuses (a TIFF that no longer decodes) leaves the record's size as
// it was, whatever the host's DibInfo held: a print after it places the page as the print
// before it did, both before the first describe and after one that succeeded.
TEST_F(CompanionTest, ARefusedDescribeLeavesThePagesPlaceAsItWas) {
    const Opened doc = openDocument(
        withPreview("%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 10 20 110 220\n"));
    ASSERT_EQ(doc.status, STATUS_OK) << errorText();
    const RECT source = {0, 0, 612, 792};
    auto refusedDescribe = [&] {
        companion.script()->result[9] = STATUS_BAD_FILE;
        DibInfo info = {};
        info.width = 7, info.height = 3;  // the host's, left from another document
        EXPECT_EQ(filter().PXDLbuildDIBhead(doc.handle, &info), STATUS_BAD_FILE);
        EXPECT_EQ(info.width, 7) << "the host's record is not the filter's to change";
        EXPECT_EQ(info.height, 3);
        companion.script()->result[9] = 1;
        ASSERT_EQ(filter().PXDLopen(doc.handle, 0), STATUS_OK);
    };
    struct Step {
        const char* label;
        bool describedFirst;
    };
    const Step steps[] = {{"never described", false}, {"described before", true}};
    int index = 0;
    for (const Step& step : steps) {
        if (step.describedFirst) {
            describe(doc.handle);
            ASSERT_EQ(filter().PXDLopen(doc.handle, 0), STATUS_OK);
        }
        const std::string name = "refused-describe-" + std::to_string(index++);
        const PrintedJob before = printJob(doc.handle, kDestination, source, name + "a");
        ASSERT_TRUE(before.ran) << before.why;
        EXPECT_EQ(before.status, STATUS_OK) << step.label << ": " << errorText();
        ASSERT_EQ(filter().PXDLopen(doc.handle, 0), STATUS_OK);
        refusedDescribe();
        const PrintedJob after = printJob(doc.handle, kDestination, source, name + "b");
        ASSERT_TRUE(after.ran) << after.why;
        EXPECT_EQ(after.status, STATUS_OK) << step.label << ": " << errorText();
        EXPECT_NE(locateLine(after.bytes), "") << step.label;
        EXPECT_EQ(locateLine(after.bytes), locateLine(before.bytes)) << step.label;
        ASSERT_EQ(filter().PXDLopen(doc.handle, 0), STATUS_OK);
    }
    filter().PXDLclose_image(doc.handle);
}

// A bounding box that spans nothing across or down gives no page to place: refused before
// anything is sent, with a text, described or not.
TEST_F(CompanionTest, BoundingBoxWithoutExtentIsRefusedInEveryMode) {
    std::string flatImage = docs::embeddedImage(8, 4, 8, 8, 72, kRows);
    flatImage.replace(flatImage.find("0 0 8 4"), 7, "0 0 8 0");
    const ModeCase cases[] = {
        // "(atend)" with no box at the end: the preview gives a bitmap, the box has no extent.
        {"preview, box at the end that never comes",
         withPreview("%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: (atend)\nshowpage\n"),
         {0, 0, 612, 792}},
        {"preview, box of no height",
         withPreview("%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 50 100 50\n"), {0, 0, 612, 792}},
        {"embedded image, box of no height", bytesOf(flatImage), {0, 0, 8, 4}},
        {"placeholder, box reversed", bytesOf(docs::textDocument("110 20 10 220", "")),
         {0, 0, 100, 200}},
    };
    int index = 0;
    for (const ModeCase& c : cases) {
        const Opened doc = openDocument(c.bytes);
        ASSERT_EQ(doc.status, STATUS_OK) << c.label << ": " << errorText();
        for (const bool described : {false, true}) {
            if (described) {
                DibInfo info = {};
                filter().PXDLbuildDIBhead(doc.handle, &info);
                if (info.bitmapInfo != nullptr) releaseHeaderBlock(info.bitmapInfo);
                filter().PXDLopen(doc.handle, 0);
            }
            const std::string name = "no-extent-" + std::to_string(index++);
            const PrintedJob job = printJob(doc.handle, kDestination, c.source, name);
            ASSERT_TRUE(job.ran) << job.why;
            EXPECT_EQ(job.status, STATUS_PRINT_FAILED) << c.label << (described ? ", described" : "");
            EXPECT_EQ(errorText(), "Invalid EPSF header information.") << c.label;
            EXPECT_EQ(job.bytes.find("/sv save def"), std::string::npos) << c.label;
        }
        filter().PXDLclose_image(doc.handle);
    }
}

}  // namespace
