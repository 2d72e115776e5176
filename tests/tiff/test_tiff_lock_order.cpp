// The two modules' locks taken from two threads in opposite orders: a host that drives
// px8tif.dil directly and whose stream callback calls an entry of the EPS filter, while another
// thread reads a preview through the EPS filter (which calls the companion), sees both threads
// finish; and a host callback the companion makes for the EPS filter still cannot call back into
// the EPS filter. A run that does not finish within its time limit fails the program at once
// instead of hanging the suite.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/filter_fixture.h"
#include "tests/support/hex_images.h"
#include "tests/support/tiff_builder.h"
#include "tests/tiff/real_companion.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Far more than the two threads' work takes (well under a second, also under Wine, a few
// seconds under valgrind): a run still going then has deadlocked.
constexpr auto kTimeLimit = std::chrono::seconds(60);

std::vector<uint8_t> tiffPicture() {
    tiffs::Picture p;
    p.width = 40, p.height = 37, p.compression = COMPRESSION_ADOBE_DEFLATE;
    p.rowsPerStrip = 8;
    p.pixels = tiffs::patternPixels(p, 29);
    return tiffs::write(p);
}

// The DIB row length and height the EPS filter describes for `handle` (0 when it fails).
uint32_t rowBytesOf(HGLOBAL handle, uint32_t* height) {
    DibInfo info = {};
    if (filter().PXDLbuildDIBhead(handle, &info) != STATUS_OK || info.bitmapInfo == nullptr) {
        return 0;
    }
    const BITMAPINFOHEADER* h = info.bitmapInfo;
    const uint32_t bytes = static_cast<uint32_t>((h->biWidth * h->biBitCount + 31) / 32 * 4);
    *height = static_cast<uint32_t>(h->biHeight);
    releaseHeaderBlock(info.bitmapInfo);
    return bytes;
}

// Every row of an EPS record from row 0 in one call; the status in front.
Bytes readAll(HGLOBAL handle, uint32_t rowBytes, uint32_t height) {
    Bytes rows(static_cast<size_t>(rowBytes) * height + 1, 0xEE);
    rows[0] = static_cast<uint8_t>(filter().PXDLset_row(handle, 0));
    if (rows[0] == STATUS_OK) {
        rows[0] = static_cast<uint8_t>(
            filter().PXDLread_rows(handle, rows.data() + 1, height, rowBytes, 0, 0));
    }
    return rows;
}

// A run of two threads that must both end within the time limit; when they do not, the
// program stops with the reason (a deadlocked thread cannot be joined, and it would hold a
// module's lock for every later test).
class TwoThreads {
public:
    template <typename First, typename Second>
    void run(const std::string& label, First first, Second second) {
        finished_ = 0;
        std::thread a([&] { first(); done(); });
        std::thread b([&] { second(); done(); });
        std::unique_lock<std::mutex> lock(mutex_);
        if (!ended_.wait_for(lock, kTimeLimit, [&] { return finished_ == 2; })) {
            std::fprintf(stderr,
                         "%s: the two threads did not end within %lld s: they wait for each "
                         "other's module lock\n",
                         label.c_str(), static_cast<long long>(kTimeLimit.count()));
            std::fflush(stderr);
            std::_Exit(1);
        }
        lock.unlock();
        a.join();
        b.join();
    }

private:
    void done() {
        const std::lock_guard<std::mutex> lock(mutex_);
        ++finished_;
        ended_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable ended_;
    int finished_ = 0;
};

// The host's read callback for the image it drives directly: once armed, the first read (on
// the companion's thread, inside the companion's lock) lets the other thread start its
// preview read, gives it time to enter the EPS filter, and then calls the EPS filter.
struct CallingBack {
    std::mutex mutex;
    std::condition_variable changed;
    bool armed = false;
    bool insideCompanion = false;  // the read callback has started
    bool otherStarting = false;    // the other thread is about to call PXDLread_rows
    HGLOBAL epsImage = nullptr;    // what the callback describes
    int32_t status = -1;           // what PXDLbuildDIBhead returned inside the callback
    bool described = false;        // and whether it gave a header
};
CallingBack callingBack;

uint32_t PXCALLBACK readCallingBack(uint32_t handle, void* buffer, uint32_t count) {
    bool fire = false;
    {
        std::unique_lock<std::mutex> lock(callingBack.mutex);
        if (callingBack.armed) {
            callingBack.armed = false;
            fire = true;
            callingBack.insideCompanion = true;
            callingBack.changed.notify_all();
            callingBack.changed.wait(lock, [] { return callingBack.otherStarting; });
        }
    }
    if (fire) {
        // The other thread is now inside the EPS filter's PXDLread_rows, on its way into the
        // companion, whose lock this thread holds.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        DibInfo info = {};
        callingBack.status = filter().PXDLbuildDIBhead(callingBack.epsImage, &info);
        callingBack.described = info.bitmapInfo != nullptr;
        if (info.bitmapInfo != nullptr) releaseHeaderBlock(info.bitmapInfo);
    }
    return memstream::procs()->read(handle, buffer, count);
}

class LockOrderTest : public ::testing::Test {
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
HMODULE LockOrderTest::module = nullptr;

// Thread A in the companion's PXDLopen, driven directly, its read callback calling the EPS
// filter's PXDLbuildDIBhead; thread B in the EPS filter's PXDLread_rows of a preview, which
// calls the companion. Both end, and each gets what it gets alone.
TEST_F(LockOrderTest, ACompanionCallbackCallingTheFilterWhileAPreviewIsReadEnds) {
    const std::vector<uint8_t> tiff = tiffPicture();
    const Opened preview = openDocument(tiffs::epsWithPreview(tiff, "0 0 40 37"));
    ASSERT_EQ(preview.status, STATUS_OK) << errorText();
    const Opened embedded = openDocument(heximages::imageDocument(5, 30, 12));
    ASSERT_EQ(embedded.status, STATUS_OK) << errorText();
    uint32_t height = 0;
    const uint32_t rowBytes = rowBytesOf(preview.handle, &height);
    ASSERT_NE(rowBytes, 0u) << errorText();
    const Bytes alone = readAll(preview.handle, rowBytes, height);
    ASSERT_EQ(alone[0], STATUS_OK) << errorText();

    // The image the host drives directly, over a stream of its own with the calling-back read.
    StreamProcs procs = *memstream::procs();
    procs.read = readCallingBack;
    const uint32_t source = memstream::addDocument(tiff);
    HGLOBAL direct = nullptr;
    ASSERT_EQ(companion().PXDLinit_image(source, &direct, memstream::openHandle(source), 0, 0,
                                         &procs),
              STATUS_OK)
        << companionText();
    ASSERT_EQ(companion().PXDLclose_keep(direct), STATUS_OK);

    struct Case {
        const char* label;
        HGLOBAL described;  // the EPS record the callback describes
        bool describes;     // whether that call gives a header
    };
    const Case cases[] = {
        {"an embedded image described inside the callback", embedded.handle, true},
        // The companion refuses a call from inside its own call to the host, but answers.
        {"the preview being read described inside the callback", preview.handle, false},
    };
    for (const Case& c : cases) {
        {
            const std::lock_guard<std::mutex> lock(callingBack.mutex);
            callingBack.armed = true;
            callingBack.insideCompanion = callingBack.otherStarting = false;
            callingBack.epsImage = c.described;
            callingBack.status = -1;
            callingBack.described = false;
        }
        // Positioned first: once thread A is inside the companion, B's only call is the read.
        ASSERT_EQ(filter().PXDLset_row(preview.handle, 0), STATUS_OK) << c.label;
        int32_t openStatus = -1;
        Bytes rows;
        TwoThreads threads;
        threads.run(
            c.label,
            [&] { openStatus = companion().PXDLopen(direct, 0); },
            [&] {
                {
                    std::unique_lock<std::mutex> lock(callingBack.mutex);
                    callingBack.changed.wait(lock, [] { return callingBack.insideCompanion; });
                    callingBack.otherStarting = true;
                    callingBack.changed.notify_all();
                }
                Bytes got(static_cast<size_t>(rowBytes) * height + 1, 0xEE);
                got[0] = static_cast<uint8_t>(
                    filter().PXDLread_rows(preview.handle, got.data() + 1, height, rowBytes, 0, 0));
                rows = got;
            });
        EXPECT_EQ(openStatus, STATUS_OK) << c.label << ": " << companionText();
        EXPECT_EQ(callingBack.described, c.describes) << c.label;
        if (c.describes) {
            EXPECT_EQ(callingBack.status, STATUS_OK) << c.label;
        } else {
            EXPECT_NE(callingBack.status, STATUS_OK) << c.label;
        }
        EXPECT_EQ(rows, alone) << c.label << ": the preview's rows as read alone";
        ASSERT_EQ(companion().PXDLclose_keep(direct), STATUS_OK);
    }
    EXPECT_EQ(companion().PXDLclose_image(direct), STATUS_OK);
    EXPECT_EQ(filter().PXDLclose_image(preview.handle), STATUS_OK);
    EXPECT_EQ(filter().PXDLclose_image(embedded.handle), STATUS_OK);
    EXPECT_EQ(memstream::openHandles(), 0u);
}

// The host's read callback for a preview the EPS filter reads: while armed, every read (made
// by the companion for the EPS filter) calls an EPS filter entry on another document.
struct NestedCall {
    bool armed = false;
    HGLOBAL other = nullptr;
    std::vector<int32_t> statuses;
};
NestedCall nested;

uint32_t PXCALLBACK readCallingTheFilter(uint32_t handle, void* buffer, uint32_t count) {
    if (nested.armed) {
        nested.armed = false;  // one call is enough; the read goes on
        nested.statuses.push_back(filter().PXDLset_row(nested.other, 0));
        DibInfo info = {};
        nested.statuses.push_back(filter().PXDLbuildDIBhead(nested.other, &info));
        if (info.bitmapInfo != nullptr) releaseHeaderBlock(info.bitmapInfo);
    }
    return memstream::procs()->read(handle, buffer, count);
}

// While the EPS filter waits for the companion it holds no lock of its own, but its thread is
// still inside its call: a host callback the companion makes for it that calls the EPS filter
// gets status 9 at once, with nothing done and nothing recorded, and the read goes on.
TEST_F(LockOrderTest, ACallbackTheCompanionMakesForTheFilterStillCannotCallTheFilter) {
    const std::vector<uint8_t> document = tiffs::epsWithPreview(tiffPicture(), "0 0 40 37");
    const Opened other = openDocument(heximages::imageDocument(6, 20, 9));
    ASSERT_EQ(other.status, STATUS_OK);
    StreamProcs procs = *memstream::procs();
    procs.read = readCallingTheFilter;
    const uint32_t source = memstream::addDocument(document);
    HGLOBAL preview = nullptr;
    ASSERT_EQ(filter().PXDLinit_image(source, &preview, memstream::openHandle(source), 0, 0,
                                      &procs),
              STATUS_OK)
        << errorText();
    uint32_t height = 0;
    const uint32_t rowBytes = rowBytesOf(preview, &height);
    ASSERT_NE(rowBytes, 0u);
    const Bytes alone = readAll(preview, rowBytes, height);
    ASSERT_EQ(alone[0], STATUS_OK) << errorText();

    ASSERT_EQ(filter().PXDLclose_keep(preview), STATUS_OK);
    ASSERT_EQ(filter().PXDLopen(preview, 0), STATUS_OK);
    nested = {};
    nested.other = other.handle;
    nested.armed = true;
    memstream::clearLog();
    const Bytes rows = readAll(preview, rowBytes, height);
    EXPECT_FALSE(nested.armed) << "the companion read the preview's stream";
    EXPECT_EQ(nested.statuses, (std::vector<int32_t>{STATUS_NOT_SUPPORTED, STATUS_NOT_SUPPORTED}));
    EXPECT_EQ(rows, alone);
    for (const memstream::Call& call : memstream::log()) {
        EXPECT_NE(call.handle, other.stream) << "the other document's stream was not used";
    }
    EXPECT_EQ(filter().PXDLclose_image(preview), STATUS_OK);
    EXPECT_EQ(filter().PXDLclose_image(other.handle), STATUS_OK);
    EXPECT_EQ(memstream::openHandles(), 0u);
}

}  // namespace
