// The last error is kept per thread: many threads recording and fetching different errors at
// once each see only their own. The message buffer with the companion's text is one for the
// whole process: every thread sees it until any thread records an error.
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/documents.h"
#include "tests/support/filter_fixture.h"

#if !defined(_WIN32)
#include "platform/portable/gdi_controls.h"
#endif

namespace {

// Calls that use the character reader must not overlap; the host serialises them, as a host
// must. Fetching error texts and refusing handles are not serialised.
std::mutex readerCalls;

// Every thread waits here until all have come.
class Barrier {
public:
    explicit Barrier(size_t count) : count_(count) {}
    void wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        const size_t round = round_;
        if (++waiting_ == count_) {
            waiting_ = 0;
            ++round_;
            woken_.notify_all();
        } else {
            woken_.wait(lock, [&] { return round_ != round; });
        }
    }

private:
    std::mutex mutex_;
    std::condition_variable woken_;
    size_t count_;
    size_t waiting_ = 0;
    size_t round_ = 0;
};

// A device context that takes no PostScript.
HDC screenLikeDc() {
#if defined(_WIN32)
    return CreateCompatibleDC(nullptr);
#else
    PortableRecordingSetup setup;
    setup.passThroughSupported = 0;
    return portableCreateRecordingDc(&setup);
#endif
}

void deleteDc(HDC dc) {
#if defined(_WIN32)
    DeleteDC(dc);
#else
    portableDeleteDc(dc);
#endif
}

// One way of failing, and the text it leaves for the thread that failed.
struct Failure {
    const char* label;
    const char* text;
    void (*record)();
};

void closeRecord(const Opened& o) { filter().PXDLclose_image(o.handle); }

const Failure kFailures[] = {
    {"nothing recorded", "", [] {}},
    {"invalid handle", "Invalid image handle.",
     [] { filter().PXDLimg_name(nullptr, 0); }},
    {"not EPS", "Invalid EPSF header information.",
     [] {
         std::lock_guard<std::mutex> lock(readerCalls);
         closeRecord(openDocument(std::string("%PDF-1.4 and more than thirty-two bytes of it")));
     }},
    {"no bounding box", "Error reading from file.",
     [] {
         std::lock_guard<std::mutex> lock(readerCalls);
         closeRecord(openDocument(docs::textDocument("", "showpage\n")));
     }},
    {"metafile only", "Invalid EPSF image option (Metafile).",
     [] {
         docs::BinaryLayout layout;
         layout.postscript = "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 1 1\n";
         layout.metafile = "\x01\x00\x09\x00metafile";
         std::lock_guard<std::mutex> lock(readerCalls);
         closeRecord(openDocument(docs::binaryDocument(layout)));
     }},
    {"cannot reopen", "Cannot open file.",
     [] {
         std::lock_guard<std::mutex> lock(readerCalls);
         // A record whose source the host cannot open again.
         const uint32_t source = memstream::addDocument(docs::textDocument("0 0 1 1", ""));
         HGLOBAL handle = nullptr;
         filter().PXDLinit_image(0xBAD0, &handle, memstream::openHandle(source), 0, 0,
                                 memstream::procs());
         filter().PXDLclose_keep(handle);
         filter().PXDLopen(handle, 0);
         filter().PXDLclose_image(handle);
     }},
    {"no PostScript", "This image requires a PostScript compatible printer.",
     [] {
         HDC dc = screenLikeDc();
         const RECT r = {0, 0, 10, 10};
         filter().PXDLprint(nullptr, dc, &r, &r);
         deleteDc(dc);
     }},
};
constexpr size_t kFailureCount = sizeof kFailures / sizeof kFailures[0];

TEST_F(FilterTest, EachThreadSeesOnlyItsOwnError) {
    filter();
    constexpr size_t kThreads = 3 * kFailureCount;
    constexpr int kRounds = 60;
    Barrier start(kThreads);
    std::vector<std::string> wrong(kThreads);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const Failure& mine = kFailures[t % kFailureCount];
            start.wait();
            for (int round = 0; round < kRounds && wrong[t].empty(); ++round) {
                mine.record();
                for (int look = 0; look < 5; ++look) {
                    const std::string text = errorText();
                    if (text != mine.text) {
                        wrong[t] = std::string(mine.label) + ": got \"" + text + "\"";
                        break;
                    }
                    std::this_thread::yield();
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (size_t t = 0; t < kThreads; ++t) EXPECT_EQ(wrong[t], "") << "thread " << t;
}

TEST_F(FilterTest, TheCompanionsTextIsSeenByEveryThreadUntilAnErrorIsRecorded) {
    Companion companion = loadCompanion();
    docs::BinaryLayout layout;
    layout.postscript = "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 40 30\n";
    layout.tiff = std::string("II*\0", 4) + "tiff";
    Opened preview = openDocument(docs::binaryDocument(layout));
    ASSERT_EQ(preview.status, STATUS_OK);
    kFailures[5].record();  // this thread's own code: "Cannot open file."

    constexpr size_t kThreads = kFailureCount;
    Barrier step(kThreads + 1);
    std::vector<std::string> seen(kThreads * 2);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            kFailures[t].record();
            step.wait();  // every thread has its own code
            step.wait();  // the companion's text is in the message buffer
            seen[2 * t] = errorText();
            step.wait();  // every thread has looked
            step.wait();  // another thread has recorded an error since
            seen[2 * t + 1] = errorText();
        });
    }
    step.wait();
    companion.script()->result[5] = 3;
    {
        std::lock_guard<std::mutex> lock(readerCalls);
        EXPECT_EQ(filter().PXDLopen(preview.handle, 0), 3);
    }
    step.wait();
    step.wait();  // every thread has seen the companion's text
    std::thread([] { filter().PXDLimg_name(nullptr, 0); }).join();
    step.wait();
    for (std::thread& thread : threads) thread.join();

    for (size_t t = 0; t < kThreads; ++t) {
        EXPECT_EQ(seen[2 * t], "Companion TIFF failure.") << kFailures[t].label;
        EXPECT_EQ(seen[2 * t + 1], kFailures[t].text) << kFailures[t].label;
    }
    EXPECT_EQ(errorText(), "Cannot open file.");  // this thread's own code again
    filter().PXDLclose_image(preview.handle);
    unloadCompanion(&companion);
}

}  // namespace
