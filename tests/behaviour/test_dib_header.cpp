// The bitmap header: its bytes and palette in embedded-image mode, the bounding box's size in
// placeholder mode, the companion's header with resolutions from the bounding box in preview
// mode, and what a failing call leaves.
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "tests/support/documents.h"
#include "tests/support/filter_fixture.h"

namespace {

// The bytes at `p` in hex, a space after each group of the given sizes (the rest as one group).
std::string hexGroups(const void* p, size_t size, const std::vector<size_t>& groups = {}) {
    // Works on bytes in memory order, so numbers appear little-endian: a width of 100 reads
    // 64000000.
    const uint8_t* bytes = static_cast<const uint8_t*>(p);
    std::string out;
    size_t group = 0;
    size_t inGroup = 0;
    for (size_t i = 0; i < size; ++i) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", bytes[i]);
        out += two;
        ++inGroup;
        // Groups beyond the given list are four bytes wide. With no list at all, a palette
        // therefore prints one RGBQUAD per group.
        const size_t width = group < groups.size() ? groups[group] : 4;
        // The test on i leaves out a space after the last byte, which the expected texts do not
        // have either.
        if (inGroup == width && i + 1 < size) {
            out += ' ';
            ++group;
            inGroup = 0;
        }
    }
    return out;
}

// A header in the groups of its fields: size, width, height, planes, depth, compression,
// image size, resolutions, colours used and important.
std::string headerHex(const BITMAPINFOHEADER* header) {
    // The widths add up to the 40 bytes of a BITMAPINFOHEADER; the two 2s are planes and depth.
    return hexGroups(header, sizeof *header, {4, 4, 4, 2, 2, 4, 4, 4, 4, 4, 4});
}

// The size of a header block a call handed over (the host owns the block).
size_t blockSize(const void* header) { return GlobalSize(GlobalHandle(header)); }

// Fills every byte with 0xA5, so a field that a call leaves alone still reads 0xA5A5A5A5 and a
// memcmp with an earlier copy reveals any write.
DibInfo sentinelInfo() {
    DibInfo info;
    std::memset(&info, 0xA5, sizeof info);
    return info;
}

std::string embeddedDocument(int width, int height, int bitsPerPixel, int dpi) {
    // Rounds up to whole bytes: 33 pixels of 1 bit give (33 + 7) / 8 = 5, and 3 pixels of 4 bits
    // give 19 / 8 = 2.
    const int bytesPerRow = (width * bitsPerPixel + 7) / 8;
    // A single data byte is enough whatever size is declared, because building the header reads no
    // pixels.
    return docs::embeddedImage(width, height, bitsPerPixel, bytesPerRow, dpi, {"00"});
}

class DibHeaderTest : public FilterTest {};

TEST_F(DibHeaderTest, EmbeddedImageHeadersAreGolden) {
    struct Case {
        const char* label;
        int width, height, bitsPerPixel, dpi;
        // The 40-byte header plus four bytes for each palette entry: 40 + 4 * 256 = 1064 at 8
        // bits, 48 at 1 bit and 104 at 4 bits. The 2-bit and 24-bit cases have no palette.
        size_t blockBytes;
        const char* header;
    };
    // The image size counts rows padded to four bytes: 33 pixels of 1 bit take 5 bytes, padded to
    // 8, and two rows make 16 (10000000). Resolutions are pixels per metre at 39.37 inches to the
    // metre, with a fraction going up: 72 dpi is 2834.64, stored as 2835 (130b0000), and 1 dpi
    // becomes 40 (28000000).
    const Case cases[] = {
        {"8-bit 100 x 50 at 72 dpi", 100, 50, 8, 72, 1064,
         "28000000 64000000 32000000 0100 0800 00000000 88130000 130b0000 130b0000 00000000 "
         "00000000"},
        {"1-bit 33 x 2 at 72 dpi", 33, 2, 1, 72, 48,
         "28000000 21000000 02000000 0100 0100 00000000 10000000 130b0000 130b0000 00000000 "
         "00000000"},
        {"4-bit 3 x 3 at 300 dpi", 3, 3, 4, 300, 104,
         "28000000 03000000 03000000 0100 0400 00000000 0c000000 232e0000 232e0000 00000000 "
         "00000000"},
        {"24-bit 10 x 10 at 0 dpi", 10, 10, 24, 0, 40,
         "28000000 0a000000 0a000000 0100 1800 00000000 40010000 00000000 00000000 00000000 "
         "00000000"},
        {"2-bit 5 x 1 at 1 dpi", 5, 1, 2, 1, 40,
         "28000000 05000000 01000000 0100 0200 00000000 04000000 28000000 28000000 00000000 "
         "00000000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Opened o = openDocument(embeddedDocument(c.width, c.height, c.bitsPerPixel, c.dpi));
        ASSERT_EQ(o.status, STATUS_OK);
        DibInfo info = sentinelInfo();
        ASSERT_EQ(filter().PXDLbuildDIBhead(o.handle, &info), STATUS_OK);
        // This field belongs to the host and must come back as it was.
        EXPECT_EQ(info.hostWord, 0xA5A5A5A5u);
        // An embedded image reports 6 where a placeholder reports 15, so the value also shows
        // which mode the document opened in.
        EXPECT_EQ(info.flags, 6u);
        EXPECT_EQ(info.width, c.width);
        EXPECT_EQ(info.height, c.height);
        EXPECT_EQ(headerHex(info.bitmapInfo), c.header);
        EXPECT_EQ(blockSize(info.bitmapInfo), c.blockBytes);
        releaseHeaderBlock(info.bitmapInfo);
        filter().PXDLclose_image(o.handle);
    }
}

TEST_F(DibHeaderTest, PalettesAreGrayRampsOfEachDepth) {
    const std::string oneBit = "00000000 ffffff00";
    // Each entry is 16 times its index, so the ramp ends at f0 and not at ff, unlike the 1-bit and
    // 8-bit palettes, which reach full white.
    const std::string fourBit =
        "00000000 10101000 20202000 30303000 40404000 50505000 60606000 70707000 "
        "80808000 90909000 a0a0a000 b0b0b000 c0c0c000 d0d0d000 e0e0e000 f0f0f000";
    struct Case {
        int bitsPerPixel;
        size_t entries;
    };
    for (const Case c : {Case{1, 2}, Case{4, 16}, Case{8, 256}}) {
        SCOPED_TRACE(c.bitsPerPixel);
        Opened o = openDocument(embeddedDocument(8, 1, c.bitsPerPixel, 72));
        DibInfo info = sentinelInfo();
        ASSERT_EQ(filter().PXDLbuildDIBhead(o.handle, &info), STATUS_OK);
        // The palette follows the header directly, so one header past the pointer is its first
        // entry.
        const RGBQUAD* palette = reinterpret_cast<const RGBQUAD*>(info.bitmapInfo + 1);
        // An assertion, because the reads below would run past the end of a shorter block.
        ASSERT_EQ(blockSize(info.bitmapInfo), 40 + 4 * c.entries);
        if (c.bitsPerPixel == 1) {
            EXPECT_EQ(hexGroups(palette, 8), oneBit);
        }
        if (c.bitsPerPixel == 4) {
            EXPECT_EQ(hexGroups(palette, 64), fourBit);
        }
        if (c.bitsPerPixel == 8) {
            for (size_t i = 0; i < 256; ++i) {
                const RGBQUAD& e = palette[i];
                ASSERT_TRUE(e.rgbBlue == i && e.rgbGreen == i && e.rgbRed == i &&
                            e.rgbReserved == 0)
                    << "entry " << i << ": " << hexGroups(&e, 4);
            }
        }
        releaseHeaderBlock(info.bitmapInfo);
        filter().PXDLclose_image(o.handle);
    }
}

TEST_F(DibHeaderTest, EveryCallMakesANewBlockAndReadsNoStream) {
    Opened o = openDocument(embeddedDocument(4, 4, 8, 72));
    filter().PXDLclose_keep(o.handle);  // closed: the header needs no stream
    // Drops what opening and closing logged, so the empty log checked below speaks for the two
    // header calls alone.
    memstream::clearLog();
    DibInfo first = sentinelInfo();
    DibInfo second = sentinelInfo();
    ASSERT_EQ(filter().PXDLbuildDIBhead(o.handle, &first), STATUS_OK);
    ASSERT_EQ(filter().PXDLbuildDIBhead(o.handle, &second), STATUS_OK);
    EXPECT_NE(first.bitmapInfo, second.bitmapInfo);
    EXPECT_EQ(headerHex(first.bitmapInfo), headerHex(second.bitmapInfo));
    EXPECT_TRUE(memstream::log().empty());
    releaseHeaderBlock(first.bitmapInfo);
    releaseHeaderBlock(second.bitmapInfo);
    filter().PXDLclose_image(o.handle);
}

TEST_F(DibHeaderTest, ImageSizeBeyondThirtyTwoBitsIsRefused) {
    struct Case {
        const char* label;
        int width, height, bitsPerPixel;
        int32_t status;
        uint32_t sizeImage;
    };
    // The limit is the largest signed 32-bit number, 2147483647. Four bytes by 536870911 rows is
    // 2147483644 and fits; one more row makes 2147483648 and does not. 50000 x 50000 is
    // 2500000000, which an unsigned field could hold but which is refused as well. The last case
    // gives a product too large even for 64 bits, so a computation that wraps around could slip
    // under the limit.
    const Case cases[] = {
        {"largest that fits", 4, 536870911, 8, STATUS_OK, 2147483644u},
        {"one row more", 4, 536870912, 8, STATUS_NO_ROOM, 0},
        {"50000 x 50000", 50000, 50000, 8, STATUS_NO_ROOM, 0},
        {"widest 32-bit row", INT_MAX, 1, 32, STATUS_NO_ROOM, 0},
        {"deepest pixels", INT_MAX, INT_MAX, 65535, STATUS_NO_ROOM, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Written out here because embeddedDocument works out its row length in int, which would
        // overflow for the larger cases.
        const std::string body = "%ImageData: " + std::to_string(c.width) + " " +
                                 std::to_string(c.height) + " " + std::to_string(c.bitsPerPixel) +
                                 " 1 0 4 2 x\n%ImageStyle: 1 4718592 0 0 1\nbeginimage\n00\n";
        Opened o = openDocument(docs::textDocument("0 0 10 10", body));
        // These sizes do not stop the document from opening; the refusal comes only when the
        // header is built.
        ASSERT_EQ(o.status, STATUS_OK);
        DibInfo info = sentinelInfo();
        const DibInfo before = info;
        ASSERT_EQ(filter().PXDLbuildDIBhead(o.handle, &info), c.status);
        if (c.status == STATUS_OK) {
            EXPECT_EQ(info.bitmapInfo->biSizeImage, c.sizeImage);
            releaseHeaderBlock(info.bitmapInfo);
        } else {
            // A refused call leaves the whole structure alone, so there is no block to release on
            // this path.
            EXPECT_EQ(std::memcmp(&info, &before, sizeof info), 0) << "DibInfo was written";
            EXPECT_EQ(errorText(), "Unable to allocate memory for image.");
        }
        filter().PXDLclose_image(o.handle);
    }
}

TEST_F(DibHeaderTest, PlaceholderCarriesTheBoundingBoxSize) {
    struct Case {
        const char* label;
        const char* box;
        int32_t width, height;
    };
    // Boxes read left, bottom, right, top. The reversed one gives 0 - 10.5 = -10.5 and 9.25 - 20 =
    // -10.75, and both become -10. 1e999 is beyond a double and acts as infinity, so a difference
    // is either infinite and saturates, or has no value and becomes 0.
    const Case cases[] = {
        {"fractional width", "0 0 612.7 792", 612, 792},
        {"reversed box truncates toward zero", "10.5 20 0 9.25", -10, -10},
        {"huge extents saturate", "0 0 1e30 -1e30", INT32_MAX, INT32_MIN},
        {"infinite extents saturate", "-1e999 1e999 1e999 -1e999", INT32_MAX, INT32_MIN},
        {"no number: infinity less infinity", "1e999 1e999 1e999 1e999", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Opened o = openDocument(docs::textDocument(c.box, "%%EOF\n"));
        ASSERT_EQ(o.status, STATUS_OK);
        DibInfo info = sentinelInfo();
        ASSERT_EQ(filter().PXDLbuildDIBhead(o.handle, &info), STATUS_OK);
        EXPECT_EQ(info.hostWord, 0xA5A5A5A5u);
        EXPECT_EQ(info.flags, 15u);
        EXPECT_EQ(info.width, c.width);
        EXPECT_EQ(info.height, c.height);
        EXPECT_EQ(info.bitmapInfo->biWidth, c.width);
        EXPECT_EQ(info.bitmapInfo->biHeight, c.height);
        // The header alone: a placeholder carries no palette.
        EXPECT_EQ(blockSize(info.bitmapInfo), 40u);
        releaseHeaderBlock(info.bitmapInfo);
        filter().PXDLclose_image(o.handle);
    }
    Opened o = openDocument(docs::textDocument("0 0 612.7 792", "%%EOF\n"));
    DibInfo info = sentinelInfo();
    ASSERT_EQ(filter().PXDLbuildDIBhead(o.handle, &info), STATUS_OK);
    // Apart from the box, 612 (64020000) by 792 (18030000), only the horizontal resolution is set,
    // to 2835. The header's own size, its planes and its depth stay zero, so code that receives
    // this block cannot rely on biSize.
    EXPECT_EQ(headerHex(info.bitmapInfo),
              "00000000 64020000 18030000 0000 0000 00000000 00000000 130b0000 00000000 00000000 "
              "00000000");
    releaseHeaderBlock(info.bitmapInfo);
    filter().PXDLclose_image(o.handle);
}

TEST_F(DibHeaderTest, ImageDescriptionWithoutPixelsMakesAPlaceholder) {
    // The last pair has a positive product, so each side has to be checked by itself; testing only
    // width times height would let it through.
    for (const char* size : {"0 4", "8 -1", "-3 -3"}) {
        SCOPED_TRACE(size);
        const std::string body = std::string("%ImageData: ") + size +
                                 " 8 1 0 8 2 x\n%ImageStyle: 1 4718592 0 0 1\nbeginimage\n00\n";
        Opened o = openDocument(docs::textDocument("0 0 30 20", body));
        ASSERT_EQ(o.status, STATUS_OK);
        DibInfo info = sentinelInfo();
        ASSERT_EQ(filter().PXDLbuildDIBhead(o.handle, &info), STATUS_OK);
        // The flags and the 30 x 20 box size show that the document fell back to a placeholder
        // instead of being refused.
        EXPECT_EQ(info.flags, 15u);
        EXPECT_EQ(info.width, 30);
        EXPECT_EQ(info.height, 20);
        releaseHeaderBlock(info.bitmapInfo);
        filter().PXDLclose_image(o.handle);
    }
}

TEST_F(DibHeaderTest, BadHandlesAndPointersTouchNothing) {
    Opened o = openDocument(embeddedDocument(4, 4, 8, 72));
    filter().PXDLclose_image(o.handle);
    // Covers a null handle and one that was valid until its image was closed. The cast is needed
    // because a braced list mixing nullptr with an HGLOBAL has no single element type.
    for (HGLOBAL handle : {static_cast<HGLOBAL>(nullptr), o.handle}) {
        DibInfo info = sentinelInfo();
        const DibInfo before = info;
        EXPECT_EQ(filter().PXDLbuildDIBhead(handle, &info), STATUS_INVALID_HANDLE);
        EXPECT_EQ(std::memcmp(&info, &before, sizeof info), 0);
        EXPECT_EQ(errorText(), "Invalid image handle.");
    }
    // Needs a live handle, so that the status can only come from the null pointer.
    Opened live = openDocument(embeddedDocument(4, 4, 8, 72));
    EXPECT_EQ(filter().PXDLbuildDIBhead(live.handle, nullptr), STATUS_BAD_POINTER);
    filter().PXDLclose_image(live.handle);
}

// Preview mode: a binary document whose TIFF section goes to the stand-in companion.
class PreviewHeaderTest : public CompanionTest {
protected:
    Opened openPreview(const std::string& box) {
        docs::BinaryLayout layout;
        layout.postscript = "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: " + box + "\n%%EOF\n";
        // The length is given because the text contains NUL bytes; without it the string would end
        // after the asterisk. These eight bytes hold no image: the dimensions come from the
        // companion's script.
        layout.tiff = std::string("II*\0\x08\0\0\0", 8);
        Opened o = openDocument(docs::binaryDocument(layout));
        // An expectation and not an assertion, since the fatal macros cannot be used in a function
        // that returns a value.
        EXPECT_EQ(o.status, STATUS_OK);
        return o;
    }
};

TEST_F(PreviewHeaderTest, ResolutionsComeFromTheBoundingBox) {
    struct Case {
        const char* label;
        const char* box;
        int32_t pixelsAcross, pixelsDown;
        int32_t xPerMetre, yPerMetre;
    };
    // The resolution is pixels over points, times 72 points to the inch, turned into pixels per
    // metre. 1000 pixels over 7.5 points is 9600 per inch, about 377952.8 per metre, stored as
    // 377953. The reversed box gives about -2834.6, stored as -2834. Where the extent is zero,
    // infinite or not a number, the companion's own value, 1 here, stays.
    const Case cases[] = {
        {"one pixel a point", "0 0 612 792", 612, 792, 2835, 2835},
        {"1000 pixels over 7.5 points", "0 0 7.5 7.5", 1000, 1000, 377953, 377953},
        {"offset box", "100 200 712 992", 612, 792, 2835, 2835},
        {"no width keeps the companion's across", "5 0 5 792", 612, 792, 1, 2835},
        {"no height keeps the companion's down", "0 9 612 9", 612, 792, 2835, 1},
        {"infinite width keeps the companion's", "-1e999 0 1e999 792", 612, 792, 1, 2835},
        {"no number keeps the companion's", "1e999 1e999 1e999 1e999", 612, 792, 1, 1},
        {"reversed box", "612 0 0 792", 612, 792, -2834, 2835},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        StubScript* script = companion.script();
        companion.reset();
        script->header.biWidth = c.pixelsAcross;
        script->header.biHeight = c.pixelsDown;
        // Chosen to differ from both the pixel counts and the box, so the checks below show that
        // DibInfo's size is taken from the companion.
        script->width = 41;
        script->height = 42;
        script->flags = 0x10;
        Opened o = openPreview(c.box);
        DibInfo info = sentinelInfo();
        ASSERT_EQ(filter().PXDLbuildDIBhead(o.handle, &info), STATUS_OK);
        EXPECT_EQ(info.bitmapInfo->biXPelsPerMeter, c.xPerMetre);
        EXPECT_EQ(info.bitmapInfo->biYPelsPerMeter, c.yPerMetre);
        EXPECT_EQ(info.bitmapInfo->biWidth, c.pixelsAcross);  // the rest stays the companion's
        EXPECT_EQ(info.bitmapInfo->biBitCount, 24);
        // The companion's 0x10 with 6 added. The sentinel's bits are gone, so the companion's
        // value replaces the host's before the 6 goes in.
        EXPECT_EQ(info.flags, 0x16u);
        EXPECT_EQ(info.width, 41);
        EXPECT_EQ(info.height, 42);
        EXPECT_EQ(info.hostWord, 0xA5A5A5A5u);
        const std::vector<StubCall> calls = companion.calls();
        ASSERT_GE(calls.size(), 2u);
        EXPECT_EQ(calls.back().ordinal, 9);  // no error text fetched after success
        EXPECT_EQ(calls.back().args[0], static_cast<uintptr_t>(0x7100));
        // The companion is given the host's own DibInfo, not a copy, and fills it in directly.
        EXPECT_EQ(calls.back().args[1], reinterpret_cast<uintptr_t>(&info));
        releaseHeaderBlock(info.bitmapInfo);
        filter().PXDLclose_image(o.handle);
    }
}

TEST_F(PreviewHeaderTest, FailingCompanionStatusAndTextComeBack) {
    StubScript* script = companion.script();
    // The index is the ordinal of the entry that is to fail; its status has to reach the host
    // unchanged.
    script->result[9] = 3;
    std::strcpy(script->errorText, "TIFF strip table is damaged.");
    Opened o = openPreview("0 0 612 792");
    DibInfo info = sentinelInfo();
    // A known starting value makes the added bits visible: 0x100 becomes 0x106 even though the
    // call fails, while the other fields checked below keep their contents.
    info.flags = 0x100;
    const DibInfo before = info;
    EXPECT_EQ(filter().PXDLbuildDIBhead(o.handle, &info), 3);
    EXPECT_EQ(info.flags, 0x106u);
    EXPECT_EQ(info.bitmapInfo, before.bitmapInfo);
    EXPECT_EQ(info.width, before.width);
    EXPECT_EQ(errorText(), "TIFF strip table is damaged.");
    const std::vector<StubCall> calls = companion.calls();
    ASSERT_GE(calls.size(), 2u);
    // The failing call comes first, and 14 follows it to fetch the error text that errorText()
    // returned above.
    EXPECT_EQ(calls[calls.size() - 2].ordinal, 9);
    EXPECT_EQ(calls.back().ordinal, 14);
    EXPECT_EQ(calls.back().args[1], 99u);
    filter().PXDLclose_image(o.handle);
}

}  // namespace
