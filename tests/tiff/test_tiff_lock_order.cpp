// The family's one lock taken from two threads through both modules: a host that drives
// px8tif.dil directly and whose stream callback calls an entry of the EPS filter, while another
// thread reads a preview through the EPS filter (which calls the companion), or reads an
// embedded image whose stream callback calls the companion, sees both threads finish; a call
// from inside any module's host callback gets status 9 at once. A run that does not finish
// within its time limit fails the program at once instead of hanging the suite.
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
// lock for every later test).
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
                         "other's lock\n",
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
// the companion's thread, inside the companion's call) lets the other thread start its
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
// filter's PXDLbuildDIBhead (status 9); thread B in the EPS filter's PXDLread_rows of a
// preview, which calls the companion. Both end, and B gets the rows it gets alone.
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

    // The callback runs inside the companion's call, which holds the family's lock: the EPS
    // filter refuses it at once whichever record it names.
    struct Case {
        const char* label;
        HGLOBAL described;  // the EPS record the callback describes
    };
    const Case cases[] = {
        {"an embedded image described inside the callback", embedded.handle},
        {"the preview being read described inside the callback", preview.handle},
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
        EXPECT_FALSE(callingBack.described) << c.label;
        EXPECT_EQ(callingBack.status, STATUS_NOT_SUPPORTED) << c.label;
        EXPECT_EQ(rows, alone) << c.label << ": the preview's rows as read alone";
        ASSERT_EQ(companion().PXDLclose_keep(direct), STATUS_OK);
    }
    EXPECT_EQ(companion().PXDLclose_image(direct), STATUS_OK);
    EXPECT_EQ(filter().PXDLclose_image(preview.handle), STATUS_OK);
    EXPECT_EQ(filter().PXDLclose_image(embedded.handle), STATUS_OK);
    EXPECT_EQ(memstream::openHandles(), 0u);
}

// Two host read callbacks that call the other module: one for an embedded image the EPS
// filter reads on thread A, which calls the companion; one for an image the host drives
// through the companion on thread B, which calls the EPS filter. Once armed, A's first read
// (inside the EPS filter's call) lets B start its call into the companion and gives it time to
// get there before calling the companion itself.
struct CrossedCalls {
    std::mutex mutex;
    std::condition_variable changed;
    bool filterArmed = false;      // A's next read calls the companion
    bool companionArmed = false;   // B's next read calls the EPS filter
    bool insideFilter = false;     // A's read callback has started
    bool otherStarting = false;    // B is about to call the companion
    HGLOBAL direct = nullptr;      // the companion's image A's callback describes
    HGLOBAL epsOther = nullptr;    // the EPS record B's callback describes
    int32_t companionStatus = -1;  // what the companion gave A's callback
    bool companionDescribed = false;
    int32_t filterStatus = -1;     // what the EPS filter gave B's callback
    bool filterDescribed = false;
};
CrossedCalls crossed;

uint32_t PXCALLBACK readCallingTheCompanion(uint32_t handle, void* buffer, uint32_t count) {
    bool fire = false;
    {
        std::unique_lock<std::mutex> lock(crossed.mutex);
        if (crossed.filterArmed) {
            crossed.filterArmed = false;
            fire = true;
            crossed.insideFilter = true;
            crossed.changed.notify_all();
            crossed.changed.wait(lock, [] { return crossed.otherStarting; });
        }
    }
    if (fire) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        DibInfo info = {};
        crossed.companionStatus = companion().PXDLbuildDIBhead(crossed.direct, &info);
        crossed.companionDescribed = info.bitmapInfo != nullptr;
        if (info.bitmapInfo != nullptr) releaseHeaderBlock(info.bitmapInfo);
    }
    return memstream::procs()->read(handle, buffer, count);
}

uint32_t PXCALLBACK readCallingTheFilterDirectly(uint32_t handle, void* buffer, uint32_t count) {
    bool fire = false;
    {
        const std::lock_guard<std::mutex> lock(crossed.mutex);
        fire = crossed.companionArmed;
        crossed.companionArmed = false;
    }
    if (fire) {
        DibInfo info = {};
        crossed.filterStatus = filter().PXDLbuildDIBhead(crossed.epsOther, &info);
        crossed.filterDescribed = info.bitmapInfo != nullptr;
        if (info.bitmapInfo != nullptr) releaseHeaderBlock(info.bitmapInfo);
    }
    return memstream::procs()->read(handle, buffer, count);
}

// Thread A in the EPS filter's reading of an embedded image, its read callback calling the
// companion; thread B in the companion's PXDLopen, driven directly, its read callback calling
// the EPS filter. Each callback's call is refused with status 9 at once, both threads end, and
// each read gives what it gives alone.
TEST_F(LockOrderTest, EachModuleCalledFromTheOthersCallbackOnTwoThreadsEnds) {
    const std::string document = heximages::imageDocument(7, 24, 15);
    const Opened other = openDocument(heximages::imageDocument(8, 16, 6));
    ASSERT_EQ(other.status, STATUS_OK) << errorText();
    StreamProcs filterProcs = *memstream::procs();
    filterProcs.read = readCallingTheCompanion;
    const uint32_t embeddedSource = memstream::addDocument(document);
    HGLOBAL embedded = nullptr;
    ASSERT_EQ(filter().PXDLinit_image(embeddedSource, &embedded,
                                      memstream::openHandle(embeddedSource), 0, 0, &filterProcs),
              STATUS_OK)
        << errorText();
    uint32_t height = 0;
    const uint32_t rowBytes = rowBytesOf(embedded, &height);
    ASSERT_NE(rowBytes, 0u) << errorText();
    const Bytes alone = readAll(embedded, rowBytes, height);
    ASSERT_EQ(alone[0], STATUS_OK) << errorText();
    ASSERT_EQ(filter().PXDLclose_keep(embedded), STATUS_OK);

    StreamProcs companionProcs = *memstream::procs();
    companionProcs.read = readCallingTheFilterDirectly;
    const uint32_t tiffSource = memstream::addDocument(tiffPicture());
    HGLOBAL direct = nullptr;
    ASSERT_EQ(companion().PXDLinit_image(tiffSource, &direct, memstream::openHandle(tiffSource), 0,
                                         0, &companionProcs),
              STATUS_OK)
        << companionText();
    ASSERT_EQ(companion().PXDLclose_keep(direct), STATUS_OK);

    ASSERT_EQ(filter().PXDLopen(embedded, 0), STATUS_OK) << errorText();
    {
        const std::lock_guard<std::mutex> lock(crossed.mutex);
        crossed.filterArmed = crossed.companionArmed = true;
        crossed.insideFilter = crossed.otherStarting = false;
        crossed.direct = direct;
        crossed.epsOther = other.handle;
    }
    Bytes rows;
    int32_t openStatus = -1;
    TwoThreads threads;
    threads.run(
        "the EPS filter's read calling the companion, the companion's calling the EPS filter",
        [&] { rows = readAll(embedded, rowBytes, height); },
        [&] {
            {
                std::unique_lock<std::mutex> lock(crossed.mutex);
                crossed.changed.wait(lock, [] { return crossed.insideFilter; });
                crossed.otherStarting = true;
                crossed.changed.notify_all();
            }
            openStatus = companion().PXDLopen(direct, 0);
        });
    EXPECT_FALSE(crossed.filterArmed) << "the EPS filter read the embedded image's stream";
    EXPECT_FALSE(crossed.companionArmed) << "the companion read its image's stream";
    EXPECT_EQ(crossed.companionStatus, STATUS_NOT_SUPPORTED);
    EXPECT_FALSE(crossed.companionDescribed);
    EXPECT_EQ(crossed.filterStatus, STATUS_NOT_SUPPORTED);
    EXPECT_FALSE(crossed.filterDescribed);
    EXPECT_EQ(rows, alone) << "the embedded image's rows as read alone";
    EXPECT_EQ(openStatus, STATUS_OK) << companionText();

    EXPECT_EQ(companion().PXDLclose_image(direct), STATUS_OK);
    EXPECT_EQ(filter().PXDLclose_image(embedded), STATUS_OK);
    EXPECT_EQ(filter().PXDLclose_image(other.handle), STATUS_OK);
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
