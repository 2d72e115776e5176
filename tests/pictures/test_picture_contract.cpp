// PX8EPS.dll's own entries keep their results for the documents our hosts' picture readers read:
// EPSI previews and Photoshop image data without %ImageStyle: are placeholders (or, a binary
// document whose only preview is a metafile and a text one without a bounding box, refused),
// whatever our readers make of them.
#include <string>
#include <vector>

#include "tests/support/filter_fixture.h"
#include "tests/support/picture_documents.h"

namespace {
using picturedocs::Encoding;
using picturedocs::Photoshop;

class PictureContractTest : public FilterTest {};

std::vector<uint8_t> epsiSamples() { return std::vector<uint8_t>(6 * 5, 1); }

std::string photoshop(int mode, Encoding encoding) {
    Photoshop p;
    p.mode = mode;
    p.encoding = encoding;
    p.samples = picturedocs::patternSamples(p);
    return picturedocs::photoshopDocument(p);
}

TEST_F(PictureContractTest, PictureDocumentsStayPlaceholders) {
    const std::vector<std::pair<const char*, std::string>> documents = {
        {"EPSI, 1 bit", picturedocs::epsiDocument(6, 5, 1, epsiSamples())},
        {"EPSI, 8 bits", picturedocs::epsiDocument(6, 5, 8, epsiSamples())},
        {"EPSI in a binary document",
         picturedocs::binaryEps(picturedocs::epsiDocument(6, 5, 2, epsiSamples()), false)},
        {"Photoshop gray, hex", photoshop(1, Encoding::kHex)},
        {"Photoshop RGB, binary", photoshop(3, Encoding::kBinary)},
        {"Photoshop CMYK, ASCII85", photoshop(4, Encoding::kAscii85)},
        {"Photoshop Lab, hex", photoshop(2, Encoding::kHex)},
        {"Photoshop RGB, JPEG", photoshop(3, Encoding::kJpeg)},
    };
    for (const auto& document : documents) {
        SCOPED_TRACE(document.first);
        Opened o = openDocument(document.second);
        ASSERT_EQ(o.status, STATUS_OK);
        DibInfo info = {};
        ASSERT_EQ(filter().PXDLbuildDIBhead(o.handle, &info), STATUS_OK);
        EXPECT_EQ(info.flags & PXDL_DIB_PLACEHOLDER, PXDL_DIB_PLACEHOLDER);
        EXPECT_EQ(info.bitmapInfo->biBitCount, 0);
        releaseHeaderBlock(info.bitmapInfo);
        filter().PXDLclose_image(o.handle);
    }
}

TEST_F(PictureContractTest, MetafileOnlyAndBoxlessPictureDocumentsStayRefused) {
    const std::string epsi = picturedocs::epsiDocument(6, 5, 4, epsiSamples());
    Opened metafile = openDocument(picturedocs::binaryEps(epsi, true));
    EXPECT_EQ(metafile.status, STATUS_NOT_SUPPORTED);
    EXPECT_EQ(errorText(), TEXT_ERR_METAFILE);
    filter().PXDLclose_image(metafile.handle);
    Opened boxless = openDocument(picturedocs::epsiDocument(6, 5, 4, epsiSamples(), false));
    EXPECT_EQ(boxless.status, STATUS_BAD_FILE);
    EXPECT_EQ(errorText(), TEXT_ERR_READ);
    filter().PXDLclose_image(boxless.handle);
}

}  // namespace
