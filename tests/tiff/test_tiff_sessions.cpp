// The real companion px8tif.dil with several images open at once, as hosts drive it: calls on
// one image between the runs of another, threads each on an image of its own, a stream closed
// by PXDLclose_keep, hosts whose reads deliver a few bytes at a time, and calls made from
// inside the host's own stream callbacks.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <string>
#include <thread>
#include <vector>

#include "resources/px8tif_texts.h"
#include "resources/texts.h"
#include "tests/support/filter_fixture.h"
#include "tests/support/tiff_builder.h"
#include "tests/tiff/real_companion.h"

namespace {

// Images of unlike layouts, so that each decodes through another path of the companion.
std::vector<uint8_t> layout(int which) {
    tiffs::Picture p;
    switch (which % 4) {
        case 0:  // RGB, LZW strips
            p.width = 23, p.height = 41, p.samplesPerPixel = 3, p.photometric = PHOTOMETRIC_RGB;
            p.compression = COMPRESSION_LZW, p.rowsPerStrip = 6;
            break;
        case 1:  // gray, Deflate tiles
            p.width = 40, p.height = 37, p.compression = COMPRESSION_ADOBE_DEFLATE;
            p.tileWidth = 16, p.tileLength = 16;
            break;
        case 2:  // bilevel, CCITT group 4
            p.width = 97, p.height = 30, p.bitsPerSample = 1;
            p.photometric = PHOTOMETRIC_MINISWHITE;
            p.compression = COMPRESSION_CCITTFAX4, p.rowsPerStrip = 8;
            break;
        default:  // subsampled YCbCr stored bottom-up, through the RGBA interface
            p.width = 16, p.height = 22, p.samplesPerPixel = 3, p.photometric = PHOTOMETRIC_YCBCR;
            p.subsamplingHorizontal = p.subsamplingVertical = 2, p.rowsPerStrip = 4;
            p.orientation = ORIENTATION_BOTLEFT;
            break;
    }
    p.pixels = tiffs::patternPixels(p, static_cast<uint8_t>(which * 7 + 1));
    return tiffs::write(p);
}

// A TIFF section 40 bytes into a stream of its own, opened as the EPS filter opens a preview.
HGLOBAL openTiff(const std::vector<uint8_t>& tiff, int32_t* status,
                 const StreamProcs* procs = memstream::procs()) {
    std::vector<uint8_t> stored(40, 0xEE);
    stored.insert(stored.end(), tiff.begin(), tiff.end());
    const uint32_t source = memstream::addDocument(stored);
    HGLOBAL image = nullptr;
    *status = companion().PXDLinit_image(source, &image, memstream::openHandle(source), 40, 0,
                                         procs);
    return image;
}

uint32_t rowBytesOf(HGLOBAL image, uint32_t* height) {
    DibInfo info = {};
    if (companion().PXDLbuildDIBhead(image, &info) != STATUS_OK) return 0;
    const uint32_t bytes = (info.bitmapInfo->biBitCount * info.width + 31) / 32 * 4;
    *height = static_cast<uint32_t>(info.height);
    releaseHeaderBlock(info.bitmapInfo);
    return bytes;
}

// `count` rows from where the image stands, in runs of `run`, top-down; a failing call's
// status in `status`.
std::vector<uint8_t> readOn(HGLOBAL image, uint32_t count, uint32_t rowBytes, int32_t* status,
                            uint32_t run = 5) {
    std::vector<uint8_t> out;
    *status = STATUS_OK;
    for (uint32_t done = 0; done < count && *status == STATUS_OK; done += run) {
        const uint32_t n = std::min(run, count - done);
        std::vector<uint8_t> buffer(static_cast<size_t>(n) * rowBytes, 0xA5);
        *status = companion().PXDLread_rows(image, buffer.data(), n, rowBytes, 0, 0);
        for (uint32_t r = 0; r < n && *status == STATUS_OK; ++r) {
            const auto row = buffer.begin() + static_cast<ptrdiff_t>(n - 1 - r) * rowBytes;
            out.insert(out.end(), row, row + rowBytes);
        }
    }
    return out;
}

// Every row of a TIFF read alone, in one run.
std::vector<uint8_t> aloneRows(const std::vector<uint8_t>& tiff) {
    int32_t status = 0;
    HGLOBAL image = openTiff(tiff, &status);
    uint32_t height = 0;
    const uint32_t rowBytes = status == STATUS_OK ? rowBytesOf(image, &height) : 0;
    std::vector<uint8_t> rows;
    if (rowBytes != 0 && companion().PXDLset_row(image, 0) == STATUS_OK) {
        rows = readOn(image, height, rowBytes, &status, height);
    }
    EXPECT_EQ(status, STATUS_OK) << companionText();
    companion().PXDLclose_image(image);
    return rows;
}

class CompanionSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        memstream::reset();
        module = LoadLibraryA(TIF_MODULE_NAME);
        ASSERT_NE(module, nullptr);
    }
    void TearDown() override {
        memstream::setSlice(0);
        FreeLibrary(module);
    }
    HMODULE module = nullptr;
};

// Image A reads rows 0-9, then image B is made, read, described, closed...; A's rows 10-19
// (read on without positioning) and 20 to the end (positioned) are those it gives alone.
TEST_F(CompanionSessionTest, CallsOnAnotherImageBetweenTwoRunsLeaveTheRunsRowsAlone) {
    const std::vector<uint8_t> tiffA = layout(0), tiffB = layout(3);
    const std::vector<uint8_t> alone = aloneRows(tiffA);
    ASSERT_FALSE(alone.empty());
    struct Between {
        const char* label;
        void (*call)(HGLOBAL b, const std::vector<uint8_t>& tiffB);
    };
    const Between cases[] = {
        {"B made and closed",
         [](HGLOBAL, const std::vector<uint8_t>& t) {
             int32_t s = 0;
             companion().PXDLclose_image(openTiff(t, &s));
         }},
        {"B described",
         [](HGLOBAL b, const std::vector<uint8_t>&) {
             uint32_t h;
             rowBytesOf(b, &h);
         }},
        {"B positioned and read",
         [](HGLOBAL b, const std::vector<uint8_t>&) {
             uint32_t h = 0;
             const uint32_t bytes = rowBytesOf(b, &h);
             int32_t s = companion().PXDLset_row(b, 7);
             readOn(b, 9, bytes, &s);
         }},
        {"B closed and opened",
         [](HGLOBAL b, const std::vector<uint8_t>&) {
             companion().PXDLclose_keep(b);
             companion().PXDLopen(b, 0);
         }},
        {"B refused a print and a drawing",
         [](HGLOBAL b, const std::vector<uint8_t>&) {
             RECT box = {0, 0, 4, 4};
             companion().PXDLprint(b, nullptr, &box, &box);
             companion().PXDLrender(b, nullptr, &box, 0);
         }},
        {"B closed for good",
         [](HGLOBAL b, const std::vector<uint8_t>&) { companion().PXDLclose_image(b); }},
    };
    for (const Between& c : cases) {
        int32_t status = 0;
        HGLOBAL a = openTiff(tiffA, &status);
        HGLOBAL b = openTiff(tiffB, &status);
        uint32_t height = 0;
        const uint32_t rowBytes = rowBytesOf(a, &height);
        ASSERT_EQ(companion().PXDLset_row(a, 0), STATUS_OK);
        std::vector<uint8_t> rows = readOn(a, 10, rowBytes, &status);
        c.call(b, tiffB);
        const std::vector<uint8_t> more = readOn(a, 10, rowBytes, &status);
        rows.insert(rows.end(), more.begin(), more.end());
        ASSERT_EQ(companion().PXDLset_row(a, 20), STATUS_OK) << c.label;
        const std::vector<uint8_t> rest = readOn(a, height - 20, rowBytes, &status);
        rows.insert(rows.end(), rest.begin(), rest.end());
        EXPECT_EQ(status, STATUS_OK) << c.label << ": " << companionText();
        EXPECT_EQ(rows, alone) << c.label;
        companion().PXDLclose_image(a);
        if (std::string(c.label) != "B closed for good") companion().PXDLclose_image(b);
        EXPECT_EQ(memstream::openHandles(), 0u) << c.label;
    }
}

// Threads, each on an image of its own layout, round after round (make, describe, read every
// row in runs, position in the middle, close and open, read again, close): every thread's
// rows and statuses are those the image gives alone.
TEST_F(CompanionSessionTest, ThreadsOnImagesOfTheirOwnGetTheRowsEachGivesAlone) {
    constexpr int kThreads = 6;
    constexpr int kRounds = 200;
    std::vector<std::vector<uint8_t>> tiffs, alone;
    for (int i = 0; i < kThreads; ++i) {
        tiffs.push_back(layout(i));
        alone.push_back(aloneRows(tiffs.back()));
    }
    std::vector<int> wrongRows(kThreads, 0), failedCalls(kThreads, 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            for (int round = 0; round < kRounds; ++round) {
                int32_t status = 0;
                HGLOBAL image = openTiff(tiffs[i], &status);
                uint32_t height = 0;
                const uint32_t rowBytes = status == STATUS_OK ? rowBytesOf(image, &height) : 0;
                if (rowBytes == 0 || companion().PXDLset_row(image, 0) != STATUS_OK) {
                    ++failedCalls[i];
                    companion().PXDLclose_image(image);
                    continue;
                }
                const std::vector<uint8_t> rows = readOn(image, height, rowBytes, &status, 3 + i);
                if (status != STATUS_OK) ++failedCalls[i];
                if (rows != alone[i]) ++wrongRows[i];
                const uint32_t middle = height / 2;
                std::vector<uint8_t> one;
                if (companion().PXDLclose_keep(image) != STATUS_OK ||
                    companion().PXDLopen(image, 0) != STATUS_OK ||
                    companion().PXDLset_row(image, middle) != STATUS_OK) {
                    ++failedCalls[i];
                } else {
                    one = readOn(image, 1, rowBytes, &status);
                    if (status != STATUS_OK) ++failedCalls[i];
                    const auto want = alone[i].begin() + static_cast<ptrdiff_t>(middle) * rowBytes;
                    if (one != std::vector<uint8_t>(want, want + rowBytes)) ++wrongRows[i];
                }
                if (companion().PXDLclose_image(image) != STATUS_OK) ++failedCalls[i];
            }
        });
    }
    for (std::thread& t : threads) t.join();
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_EQ(wrongRows[i], 0) << "thread " << i;
        EXPECT_EQ(failedCalls[i], 0) << "thread " << i;
    }
    EXPECT_EQ(memstream::openHandles(), 0u);
}

// A PXDLopen on an open stream keeps the position. After PXDLclose_keep, positioning and
// reading refuse with the open error (status 4 and the EPS filter's own words for it) and call
// nothing of the host's; the header still comes from the image's description; PXDLopen opens
// again and rows start at the top. A PXDLopen the host refused leaves the stream closed the
// same way.
TEST_F(CompanionSessionTest, AClosedStreamIsNeverReadNorOpenedBehindTheHostsBack) {
    const std::vector<uint8_t> tiff = layout(0);
    const std::vector<uint8_t> alone = aloneRows(tiff);
    int32_t status = 0;
    HGLOBAL image = openTiff(tiff, &status);
    ASSERT_EQ(status, STATUS_OK);
    uint32_t height = 0;
    const uint32_t rowBytes = rowBytesOf(image, &height);
    ASSERT_EQ(companion().PXDLset_row(image, 3), STATUS_OK);
    readOn(image, 2, rowBytes, &status);
    ASSERT_EQ(companion().PXDLopen(image, 0), STATUS_OK);
    EXPECT_EQ(memstream::openHandles(), 1u) << "no second stream for an open one";
    EXPECT_EQ(readOn(image, 1, rowBytes, &status),
              std::vector<uint8_t>(alone.begin() + 5 * rowBytes, alone.begin() + 6 * rowBytes))
        << "row 5 after rows 3 and 4";
    for (bool hostRefusesTheOpen : {false, true}) {
        if (hostRefusesTheOpen) {
            memstream::plan({memstream::Op::Open, 1, memstream::Fault::Refuse, 0, false});
            EXPECT_EQ(companion().PXDLopen(image, 0), STATUS_OPEN_FAILED);
        } else {
            ASSERT_EQ(companion().PXDLclose_keep(image), STATUS_OK);
        }
        EXPECT_EQ(memstream::openHandles(), 0u);
        memstream::clearLog();
        std::vector<uint8_t> buffer(rowBytes, 0x5A);
        EXPECT_EQ(companion().PXDLset_row(image, 0), STATUS_OPEN_FAILED);
        EXPECT_EQ(companionText(), TEXT_ERR_OPEN);
        EXPECT_EQ(companion().PXDLread_rows(image, buffer.data(), 1, rowBytes, 0, 0),
                  STATUS_OPEN_FAILED);
        EXPECT_EQ(companionText(), TEXT_ERR_OPEN);
        EXPECT_EQ(buffer, std::vector<uint8_t>(rowBytes, 0x5A));
        uint32_t described = 0;
        EXPECT_EQ(rowBytesOf(image, &described), rowBytes);
        EXPECT_EQ(described, height);
        EXPECT_TRUE(memstream::log().empty()) << memstream::describe(memstream::log()[0]);
    }
    ASSERT_EQ(companion().PXDLopen(image, 0), STATUS_OK);
    const std::vector<uint8_t> rows = readOn(image, height, rowBytes, &status);
    EXPECT_EQ(status, STATUS_OK) << companionText();
    EXPECT_EQ(rows, alone) << "after PXDLopen the rows start at the top";
    companion().PXDLclose_image(image);
    EXPECT_EQ(memstream::openHandles(), 0u);
}

// A host whose reads deliver at most 1, 2, 3, ... bytes a call: libtiff gets every byte it
// asks for, and the rows are those of a host that delivers whole reads.
TEST_F(CompanionSessionTest, ReadsThatDeliverAFewBytesAtATimeGiveTheSameRows) {
    for (int which = 0; which < 4; ++which) {
        const std::vector<uint8_t> tiff = layout(which);
        const std::vector<uint8_t> whole = aloneRows(tiff);
        ASSERT_FALSE(whole.empty());
        for (uint32_t slice : {1u, 2u, 3u, 5u, 7u, 13u, 31u, 100u, 511u}) {
            memstream::setSlice(slice);
            EXPECT_EQ(aloneRows(tiff), whole) << "layout " << which << ", reads of " << slice;
            memstream::setSlice(0);
        }
    }
    EXPECT_EQ(memstream::openHandles(), 0u);
}

// ---- Calls from inside the host's callbacks ------------------------------------------------

// A call into the companion that the host's read callback makes on its next read, once on
// another open image and once on the image being read; what each returned.
int32_t (*nestedCall)(HGLOBAL image) = nullptr;
HGLOBAL otherImage = nullptr;
HGLOBAL sameImage = nullptr;
std::vector<int32_t> nestedStatuses;
std::vector<std::string> nestedTexts;

uint32_t PXCALLBACK readCallingBack(uint32_t handle, void* buffer, uint32_t count) {
    if (nestedCall != nullptr) {
        int32_t (*call)(HGLOBAL) = nestedCall;
        nestedCall = nullptr;
        for (HGLOBAL image : {otherImage, sameImage}) {
            nestedStatuses.push_back(call(image));
            nestedTexts.push_back(companionText());
        }
    }
    return memstream::procs()->read(handle, buffer, count);
}

// Each entry that reads or changes an image, called from inside a read of image A's, on A
// itself and on another open image B, is refused at once with its own text and touches
// neither (a call that did its work answers STATUS_OK here); A's call goes on and gives its
// rows, B reads as before. The entries that take no lock answer inside the callback, and a
// creation whose own read calls back is made.
TEST_F(CompanionSessionTest, ACallFromInsideTheHostsCallbackIsRefusedAtOnce) {
    struct Nested {
        const char* label;
        int32_t (*call)(HGLOBAL image);
    };
    const Nested cases[] = {
        {"init", [](HGLOBAL) {
             int32_t status = 0;
             return openTiff(layout(2), &status) == nullptr ? status : STATUS_OK;
         }},
        {"open", [](HGLOBAL image) { return companion().PXDLopen(image, 0); }},
        {"set_row", [](HGLOBAL image) { return companion().PXDLset_row(image, 1); }},
        {"read_rows", [](HGLOBAL image) {
             std::vector<uint8_t> row(64, 0x5A);
             const int32_t status = companion().PXDLread_rows(image, row.data(), 1, 64, 0, 0);
             return row == std::vector<uint8_t>(64, 0x5A) ? status : STATUS_OK;
         }},
        {"build header", [](HGLOBAL image) {
             DibInfo info = {};
             const int32_t status = companion().PXDLbuildDIBhead(image, &info);
             return info.bitmapInfo == nullptr ? status : STATUS_OK;
         }},
        {"print", [](HGLOBAL image) {
             RECT box = {0, 0, 4, 4};
             return companion().PXDLprint(image, nullptr, &box, &box);
         }},
        {"render", [](HGLOBAL image) {
             RECT box = {0, 0, 4, 4};
             return companion().PXDLrender(image, nullptr, &box, 0);
         }},
        {"close_keep", [](HGLOBAL image) { return companion().PXDLclose_keep(image); }},
        {"close_image", [](HGLOBAL image) { return companion().PXDLclose_image(image); }},
        {"lock-free entries, then set_row", [](HGLOBAL image) {
             char text[64];
             const uint8_t mark[] = {'I', 'I', 42, 0};
             const bool answered = companion().PXDLerror_string(text, sizeof text) == STATUS_OK &&
                                   std::string(companion().PXDLget_ver()) == TIF_VERSION_STRING &&
                                   companion().PXDLverify_img(mark, 0, 0) == 1;
             const int32_t status = companion().PXDLset_row(image, 1);
             return answered ? status : STATUS_OK;
         }},
    };
    const std::vector<uint8_t> tiffA = layout(0), tiffB = layout(1);
    const std::vector<uint8_t> aloneA = aloneRows(tiffA), aloneB = aloneRows(tiffB);
    StreamProcs procs = *memstream::procs();
    procs.read = readCallingBack;
    for (bool duringCreation : {false, true}) {
        for (const Nested& c : cases) {
            if (duringCreation && std::string(c.label) != "set_row") continue;
            const std::string label = std::string(c.label) + (duringCreation ? ", creating A" : "");
            nestedStatuses.clear(), nestedTexts.clear();
            int32_t status = 0;
            otherImage = openTiff(tiffB, &status);
            sameImage = nullptr;  // while A is made, its calls name no image yet
            nestedCall = duringCreation ? c.call : nullptr;
            sameImage = openTiff(tiffA, &status, &procs);
            ASSERT_EQ(status, STATUS_OK) << label << ": " << companionText();
            uint32_t height = 0;
            const uint32_t rowBytes = rowBytesOf(sameImage, &height);
            ASSERT_EQ(companion().PXDLset_row(sameImage, 0), STATUS_OK);
            nestedCall = duringCreation ? nullptr : c.call;
            const std::vector<uint8_t> rows = readOn(sameImage, height, rowBytes, &status);
            EXPECT_EQ(nestedCall, nullptr) << label << ": the read callback ran";
            EXPECT_EQ(status, STATUS_OK) << label << ": " << companionText();
            EXPECT_EQ(rows, aloneA) << label;
            ASSERT_EQ(nestedStatuses.size(), 2u) << label;
            for (size_t i = 0; i < nestedStatuses.size(); ++i) {
                const char* which = i == 0 ? "B" : "A";
                EXPECT_EQ(nestedStatuses[i], STATUS_NOT_SUPPORTED) << label << " on " << which;
                EXPECT_EQ(nestedTexts[i], TEXT_TIF_ERR_NESTED) << label << " on " << which;
            }
            uint32_t heightB = 0;
            const uint32_t rowBytesB = rowBytesOf(otherImage, &heightB);
            ASSERT_EQ(companion().PXDLset_row(otherImage, 0), STATUS_OK) << label;
            EXPECT_EQ(readOn(otherImage, heightB, rowBytesB, &status), aloneB) << label;
            companion().PXDLclose_image(sameImage);
            companion().PXDLclose_image(otherImage);
            EXPECT_EQ(memstream::openHandles(), 0u) << label;
        }
    }
}

}  // namespace
