// The EPS filter with the real companion px8tif.dil, several documents open at once as a viewer
// drives them: one document's rows read in two strips with another document's call between
// (each in embedded-image, preview and placeholder mode, the call each entry that reads or
// changes a record) give both documents the rows they give alone; and threads each reading
// documents of their own, previews among them, get what they get alone.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/documents.h"
#include "tests/support/filter_fixture.h"
#include "tests/support/hex_images.h"
#include "tests/support/print_capture.h"
#include "tests/support/tiff_builder.h"
#include "tests/support/transcript.h"

#if !defined(_WIN32)
#include "platform/portable/gdi_controls.h"
#endif

namespace {

using heximages::Bytes;

enum class Mode { Embedded, Preview, Placeholder };
const Mode kModes[] = {Mode::Embedded, Mode::Preview, Mode::Placeholder};
const char* nameOf(Mode m) {
    return m == Mode::Embedded ? "embedded image" : m == Mode::Preview ? "preview" : "placeholder";
}

// A TIFF preview behind a PostScript section: gray tiles (`which` 0) or RGB strips (1), each
// decoded by another path of the companion.
std::vector<uint8_t> previewDocument(int which) {
    tiffs::Picture p;
    if (which == 0) {
        p.width = 40, p.height = 37, p.compression = COMPRESSION_ADOBE_DEFLATE;
        p.tileWidth = 16, p.tileLength = 16;
    } else {
        p.width = 23, p.height = 41, p.samplesPerPixel = 3, p.photometric = PHOTOMETRIC_RGB;
        p.compression = COMPRESSION_LZW, p.rowsPerStrip = 6;
    }
    p.pixels = tiffs::patternPixels(p, static_cast<uint8_t>(17 + which));
    return tiffs::epsWithPreview(tiffs::write(p), "0 0 40 37");
}

std::vector<uint8_t> bytesOf(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

// Document A (`second` false) or B of a mode: never the same bytes.
std::vector<uint8_t> documentIn(Mode mode, bool second) {
    switch (mode) {
        case Mode::Embedded:
            return bytesOf(second ? heximages::imageDocument(2, 33, 40)
                                  : heximages::imageDocument(1, 100, 40));
        case Mode::Preview:
            return previewDocument(second ? 1 : 0);
        default:
            return bytesOf(docs::textDocument(second ? "0 0 40 30" : "5 5 45 35", "showpage\n"));
    }
}

// Rows of `rowSize` bytes read in one PXDLread_rows call into a buffer of 0xEE bytes, and the
// call's status in front.
Bytes readStrip(HGLOBAL handle, uint32_t rows, uint32_t rowSize) {
    Bytes out(static_cast<size_t>(rows) * rowSize + 1, 0xEE);
    out[0] = static_cast<uint8_t>(
        filter().PXDLread_rows(handle, out.data() + 1, rows, rowSize, 0, 0));
    return out;
}

// The DIB row length the record describes (0 when it describes none).
uint32_t rowBytesOf(HGLOBAL handle) {
    DibInfo info = {};
    if (filter().PXDLbuildDIBhead(handle, &info) != STATUS_OK || info.bitmapInfo == nullptr) {
        return 0;
    }
    const BITMAPINFOHEADER* h = info.bitmapInfo;
    const uint32_t bytes = static_cast<uint32_t>((h->biWidth * h->biBitCount + 31) / 32 * 4);
    releaseHeaderBlock(info.bitmapInfo);
    return bytes;
}

// B's rows 5 to 7 cut to 32 bytes (every B's rows are longer): what B's read gives.
constexpr uint32_t kRowB = 5, kRowsB = 3, kCutB = 32;
Bytes rowsOfB(HGLOBAL handle) {
    if (filter().PXDLset_row(handle, kRowB) != STATUS_OK) return Bytes();
    return readStrip(handle, kRowsB, kCutB);
}

class BothFiltersTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { module = LoadLibraryA("px8tif.dil"); }
    static void TearDownTestSuite() {
        if (module != nullptr) FreeLibrary(module);
    }
    void SetUp() override {
        ASSERT_NE(module, nullptr) << "the real companion could not be loaded";
        memstream::reset();
    }
    static HMODULE module;
};
HMODULE BothFiltersTest::module = nullptr;

// Document B as one case's calls leave it.
struct Other {
    Mode mode = Mode::Embedded;
    Opened opened = {};
    bool alive = false;
    Bytes rows;  // what B's own read gave, when the case reads
};

void create(Other* b) {
    b->opened = openDocument(documentIn(b->mode, true));
    ASSERT_EQ(b->opened.status, STATUS_OK) << nameOf(b->mode) << ": " << errorText();
    b->alive = true;
}

HDC screen() {
#if defined(_WIN32)
    return CreateCompatibleDC(nullptr);
#else
    return portableCreateRecordingDc(nullptr);
#endif
}

void releaseScreen(HDC dc) {
#if defined(_WIN32)
    DeleteDC(dc);
#else
    portableDeleteDc(dc);
#endif
}

struct Interleaved {
    const char* label;
    std::function<void(Other*)> prepare;  // before A's first strip
    std::function<void(Other*)> call;     // between A's two strips
};

const Interleaved kCalls[] = {
    {"PXDLinit_image", [](Other*) {}, create},
    {"PXDLopen of a closed stream",
     [](Other* b) {
         create(b);
         filter().PXDLclose_keep(b->opened.handle);
     },
     [](Other* b) { EXPECT_EQ(filter().PXDLopen(b->opened.handle, 0), STATUS_OK); }},
    {"PXDLopen of an open stream", create,
     [](Other* b) { EXPECT_EQ(filter().PXDLopen(b->opened.handle, 0), STATUS_OK); }},
    {"PXDLbuildDIBhead", create,
     [](Other* b) {
         DibInfo info = {};
         EXPECT_EQ(filter().PXDLbuildDIBhead(b->opened.handle, &info), STATUS_OK);
         if (info.bitmapInfo != nullptr) releaseHeaderBlock(info.bitmapInfo);
     }},
    {"PXDLrender", create,
     [](Other* b) {
         HDC dc = screen();
         const RECT area = {0, 0, 120, 90};
         EXPECT_EQ(filter().PXDLrender(b->opened.handle, dc, &area, 0), STATUS_OK);
         releaseScreen(dc);
     }},
    {"PXDLprint", create,
     [](Other* b) {
         static int job = 0;
         const PrintedJob printed = printJob(b->opened.handle, RECT{300, 300, 900, 750},
                                             RECT{0, 0, 40, 30},
                                             "both-filters-" + std::to_string(job++));
         ASSERT_TRUE(printed.ran) << printed.why;
         EXPECT_EQ(printed.status, STATUS_OK) << errorText();
     }},
    {"PXDLset_row and PXDLread_rows", create,
     [](Other* b) { b->rows = rowsOfB(b->opened.handle); }},
    {"PXDLclose_keep", create,
     [](Other* b) { EXPECT_EQ(filter().PXDLclose_keep(b->opened.handle), STATUS_OK); }},
    {"PXDLclose_image", create,
     [](Other* b) {
         EXPECT_EQ(filter().PXDLclose_image(b->opened.handle), STATUS_OK);
         b->alive = false;
     }},
};

// A's two strips of ten rows from row 0, with `between` run after the first.
Bytes twoStrips(HGLOBAL a, uint32_t rowBytes, const std::function<void()>& between) {
    EXPECT_EQ(filter().PXDLset_row(a, 0), STATUS_OK);
    Bytes rows = readStrip(a, 10, rowBytes);
    between();
    const Bytes second = readStrip(a, 10, rowBytes);
    rows.insert(rows.end(), second.begin(), second.end());
    return rows;
}

TEST_F(BothFiltersTest, AnotherDocumentsCallBetweenTwoStripsLeavesBothDocumentsRowsAlone) {
    for (Mode modeA : {Mode::Embedded, Mode::Preview}) {
        // What A's strips and B's read give on records of their own.
        const Opened loneA = openDocument(documentIn(modeA, false));
        ASSERT_EQ(loneA.status, STATUS_OK) << errorText();
        const uint32_t rowBytesA = rowBytesOf(loneA.handle);
        const Bytes aloneA = twoStrips(loneA.handle, rowBytesA, [] {});
        ASSERT_EQ(aloneA[0], STATUS_OK);
        filter().PXDLclose_image(loneA.handle);
        for (Mode modeB : kModes) {
            const Opened loneB = openDocument(documentIn(modeB, true));
            const Bytes aloneB = rowsOfB(loneB.handle);
            filter().PXDLclose_image(loneB.handle);
            for (const Interleaved& c : kCalls) {
                SCOPED_TRACE(std::string("A in ") + nameOf(modeA) + " mode; " + c.label +
                             " of B in " + nameOf(modeB) + " mode");
                memstream::reset();
                const Opened a = openDocument(documentIn(modeA, false));
                ASSERT_EQ(a.status, STATUS_OK) << errorText();
                ASSERT_EQ(rowBytesOf(a.handle), rowBytesA);
                Other b;
                b.mode = modeB;
                c.prepare(&b);
                EXPECT_TRUE(twoStrips(a.handle, rowBytesA, [&] { c.call(&b); }) == aloneA);
                if (!b.rows.empty()) {
                    EXPECT_TRUE(b.rows == aloneB) << "B's own rows";
                }
                if (b.alive) filter().PXDLclose_image(b.opened.handle);
                filter().PXDLclose_image(a.handle);
                EXPECT_EQ(memstream::openHandles(), 0u);
            }
        }
    }
}

TEST_F(BothFiltersTest, ThreadsOnDocumentsOfTheirOwnGetWhatTheyGetAlone) {
    const std::vector<std::vector<uint8_t>> bytes = {
        previewDocument(0),
        bytesOf(heximages::imageDocument(3, 61, 45)),
        previewDocument(1),
        bytesOf(docs::textDocument("10 20 110 220", "showpage\n")),
        bytesOf(heximages::imageDocument(4, 17, 70)),
    };
    std::vector<std::string> documents, alone;
    for (const std::vector<uint8_t>& b : bytes) {
        documents.emplace_back(b.begin(), b.end());
        alone.push_back(transcript(documents.back()));
        ASSERT_EQ(alone.back().find("init 1 header 1"), 0u) << alone.back().substr(0, 60);
    }

    constexpr size_t kThreads = 8;
    constexpr int kRounds = 200;
    std::mutex gate;
    std::condition_variable opened;
    bool go = false;
    std::vector<std::string> wrong(kThreads);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            {
                std::unique_lock<std::mutex> lock(gate);
                opened.wait(lock, [&] { return go; });
            }
            for (int round = 0; round < kRounds && wrong[t].empty(); ++round) {
                const size_t d = (t + round) % documents.size();
                const std::string difference = transcriptDifference(transcript(documents[d]),
                                                                    alone[d]);
                if (!difference.empty()) {
                    wrong[t] = "round " + std::to_string(round) + ", document " +
                               std::to_string(d) + " " + difference;
                }
            }
        });
    }
    {
        const std::lock_guard<std::mutex> lock(gate);
        go = true;
    }
    opened.notify_all();
    for (std::thread& thread : threads) thread.join();
    for (size_t t = 0; t < kThreads; ++t) EXPECT_EQ(wrong[t], "") << "thread " << t;
    EXPECT_EQ(memstream::openHandles(), 0u);
}

}  // namespace
