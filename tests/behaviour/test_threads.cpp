// The last error is kept per thread: many threads recording and fetching different errors at
// once each see only their own, the companion's texts included. Threads reading documents of
// their own at once get the rows they get alone, and a host callback that calls back into the
// module is answered at once.
#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "record/errors.h"
#include "tests/support/documents.h"
#include "tests/support/filter_fixture.h"
#include "tests/support/transcript.h"

#if !defined(_WIN32)
#include "platform/portable/gdi_controls.h"
#endif

namespace {

// A host that serialises the calls that use the character reader, as the filter once required,
// takes this mutex around them; fetching error texts and refusing handles are never serialised.
// The filter serialises its calls itself, so every test also runs without it.
std::mutex readerCalls;
bool hostSerialises = true;

// The host's turn at the reader: the mutex while the host serialises, else nothing.
struct HostTurn {
    HostTurn() : held(hostSerialises) {
        if (held) readerCalls.lock();
    }
    ~HostTurn() {
        if (held) readerCalls.unlock();
    }
    const bool held;
};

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
         const HostTurn turn;
         closeRecord(openDocument(std::string("%PDF-1.4 and more than thirty-two bytes of it")));
     }},
    {"no bounding box", "Error reading from file.",
     [] {
         const HostTurn turn;
         closeRecord(openDocument(docs::textDocument("", "showpage\n")));
     }},
    {"metafile only", "Invalid EPSF image option (Metafile).",
     [] {
         docs::BinaryLayout layout;
         layout.postscript = "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 1 1\n";
         layout.metafile = "\x01\x00\x09\x00metafile";
         const HostTurn turn;
         closeRecord(openDocument(docs::binaryDocument(layout)));
     }},
    {"cannot reopen", "Cannot open file.",
     [] {
         const HostTurn turn;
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

class SerialisedOrNot : public FilterTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        FilterTest::SetUp();
        hostSerialises = GetParam();
    }
    void TearDown() override { hostSerialises = true; }
};
INSTANTIATE_TEST_SUITE_P(Host, SerialisedOrNot, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "Serialising" : "NotSerialising";
                         });

TEST_P(SerialisedOrNot, EachThreadSeesOnlyItsOwnError) {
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

// A preview document on a stream of its own whose companion open fails (the stand-in's
// script must make ordinal 5 fail): the call's status, and the text its thread then sees.
struct PreviewFailure {
    int32_t status;
    std::string text;
};
std::vector<uint8_t> previewDocument() {
    docs::BinaryLayout layout;
    layout.postscript = "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 40 30\n";
    layout.tiff = std::string("II*\0", 4) + "tiff";
    return docs::binaryDocument(layout);
}
PreviewFailure failPreviewOpen(HGLOBAL preview) {
    const int32_t status = filter().PXDLopen(preview, 0);
    return PreviewFailure{status, errorText()};
}

// The companion's text belongs to the thread whose call copied it: no other thread sees it, and
// another thread's error does not take it away. No host-side serialisation.
TEST_F(FilterTest, ACompanionsTextIsSeenOnlyByTheThreadWhoseCallCopiedIt) {
    Companion companion = loadCompanion();
    const Opened preview = openDocument(previewDocument());
    ASSERT_EQ(preview.status, STATUS_OK);

    constexpr size_t kThreads = kFailureCount;
    Barrier step(kThreads + 1);
    std::vector<std::string> seen(kThreads * 2);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            kFailures[t].record();
            step.wait();  // every thread has its own code
            step.wait();  // this thread's preview call has failed
            seen[2 * t] = errorText();
            step.wait();  // every thread has looked
            step.wait();  // another thread has recorded an error since
            seen[2 * t + 1] = errorText();
        });
    }
    step.wait();
    companion.script()->result[5] = 3;
    const PreviewFailure failed = failPreviewOpen(preview.handle);
    EXPECT_EQ(failed.status, 3);
    EXPECT_EQ(failed.text, "Companion TIFF failure.");
    step.wait();
    step.wait();
    std::thread([] { filter().PXDLimg_name(nullptr, 0); }).join();
    step.wait();
    for (std::thread& thread : threads) thread.join();

    for (size_t t = 0; t < kThreads; ++t) {
        EXPECT_EQ(seen[2 * t], kFailures[t].text) << kFailures[t].label;
        EXPECT_EQ(seen[2 * t + 1], kFailures[t].text) << kFailures[t].label;
    }
    EXPECT_EQ(errorText(), "Companion TIFF failure.");  // still this thread's own
    filter().PXDLimg_name(nullptr, 0);
    EXPECT_EQ(errorText(), "Invalid image handle.");  // its own next error replaces it
    filter().PXDLclose_image(preview.handle);
    unloadCompanion(&companion);
}

// Each thread holding a companion's text holds one buffer of a fixed table until it records an
// error or ends. With every buffer held, one more thread gets its own code's text; once the
// holders have ended, their buffers serve new threads again.
TEST_F(FilterTest, CompanionTextsComeFromAFixedTableGivenBackWhenThreadsEnd) {
    Companion companion = loadCompanion();
    companion.script()->result[5] = 3;
    filter().PXDLimg_name(nullptr, 0);  // this thread holds no text
    constexpr size_t kHolders = kThreadTexts + 1;
    Barrier allFailed(kHolders);
    std::vector<std::string> seen(kHolders);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < kHolders; ++t) {
        threads.emplace_back([&, t] {
            const Opened preview = openDocument(previewDocument());
            filter().PXDLimg_name(nullptr, 0);  // its own code: "Invalid image handle."
            seen[t] = failPreviewOpen(preview.handle).text;
            allFailed.wait();
            filter().PXDLclose_image(preview.handle);
        });
    }
    for (std::thread& thread : threads) thread.join();
    size_t companionTexts = 0;
    size_t ownTexts = 0;
    for (const std::string& text : seen) {
        companionTexts += text == "Companion TIFF failure.";
        ownTexts += text == "Invalid image handle.";
    }
    EXPECT_EQ(companionTexts, kThreadTexts);
    EXPECT_EQ(ownTexts, 1u);

    for (size_t round = 0; round < 2 * kThreadTexts; ++round) {
        std::string text;
        std::thread([&] {
            const Opened preview = openDocument(previewDocument());
            text = failPreviewOpen(preview.handle).text;
            filter().PXDLclose_image(preview.handle);
        }).join();
        ASSERT_EQ(text, "Companion TIFF failure.") << "thread " << round << " after the holders";
    }
    unloadCompanion(&companion);
}

// ---- Several documents on several threads, no host-side serialisation ----------------------

// Hex rows of `bytes` bytes each, different in every row and document.
std::vector<std::string> hexRows(int rows, int bytes, int seed) {
    std::vector<std::string> out;
    static const char kHex[] = "0123456789ABCDEF";
    for (int r = 0; r < rows; ++r) {
        std::string line;
        for (int i = 0; i < 2 * bytes; ++i) line += kHex[(seed * 7 + r * 13 + i * 5 + r * i) % 16];
        out.push_back(line);
    }
    return out;
}

TEST_F(FilterTest, ThreadsOnDocumentsOfTheirOwnGetTheRowsTheyGetAlone) {
    docs::BinaryLayout binary;
    binary.postscript = docs::embeddedImage(24, 17, 8, 24, 96, hexRows(17, 24, 4));
    const std::vector<uint8_t> binaryBytes = docs::binaryDocument(binary);
    const std::vector<std::string> documents = {
        docs::embeddedImage(40, 30, 8, 40, 72, hexRows(30, 40, 1)),
        docs::embeddedImage(33, 21, 4, 17, 150, hexRows(21, 17, 2), "\r\n"),
        docs::embeddedImage(70, 12, 1, 9, 300, hexRows(12, 9, 3), "\r"),
        std::string(binaryBytes.begin(), binaryBytes.end()),
        docs::textDocument("10 20 110 220", "showpage\n"),
    };
    std::vector<std::string> alone;
    for (const std::string& d : documents) alone.push_back(transcript(d));

    constexpr size_t kThreads = 6;
    constexpr int kRounds = 200;
    Barrier start(kThreads);
    std::vector<std::string> wrong(kThreads);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            start.wait();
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
    for (std::thread& thread : threads) thread.join();
    for (size_t t = 0; t < kThreads; ++t) EXPECT_EQ(wrong[t], "") << "thread " << t;
}

// ---- A host callback that calls back into the module ----------------------------------------

// Stream callbacks over the memory stream whose `read` makes, once armed, one more call into
// the module after it has read: the call a host would make from inside its callback.
std::function<void()> reentry;
uint32_t PXCALLBACK reenteringRead(uint32_t handle, void* buffer, uint32_t count) {
    const uint32_t delivered = memstream::procs()->read(handle, buffer, count);
    if (reentry) {
        const std::function<void()> call = reentry;
        reentry = nullptr;
        call();
    }
    return delivered;
}
StreamProcs reenteringProcs() {
    StreamProcs procs = *memstream::procs();
    procs.read = reenteringRead;
    return procs;
}

// Every row of an embedded 8-bit image with rows of `width` bytes, read in one call.
std::vector<uint8_t> readAll(HGLOBAL handle, uint32_t width, uint32_t height) {
    std::vector<uint8_t> rows(width * height, 0xEE);
    EXPECT_EQ(filter().PXDLset_row(handle, 0), STATUS_OK);
    EXPECT_EQ(filter().PXDLread_rows(handle, rows.data(), height, width, 0, 0), STATUS_OK);
    return rows;
}

// The same for a 40 x 30 document on a record of its own over `procs`.
std::vector<uint8_t> wholeImage(const std::string& document, const StreamProcs* procs) {
    const FilterEntries& f = filter();
    const uint32_t source = memstream::addDocument(document);
    HGLOBAL handle = nullptr;
    EXPECT_EQ(f.PXDLinit_image(source, &handle, memstream::openHandle(source), 0, 0, procs),
              STATUS_OK);
    const std::vector<uint8_t> rows = readAll(handle, 40, 30);
    EXPECT_EQ(f.PXDLclose_image(handle), STATUS_OK);
    return rows;
}

TEST_F(FilterTest, ACallFromInsideACallbackReturnsAtOnce) {
    const FilterEntries& f = filter();
    const std::string document = docs::embeddedImage(40, 30, 8, 40, 72, hexRows(30, 40, 5));
    const std::vector<uint8_t> alone = wholeImage(document, memstream::procs());
    const std::string otherDocument = docs::embeddedImage(8, 4, 8, 8, 72, hexRows(4, 8, 6));
    const Opened other = openDocument(otherDocument);
    ASSERT_EQ(other.status, STATUS_OK);
    const std::vector<uint8_t> otherAlone = readAll(other.handle, 8, 4);
    HDC dc = screenLikeDc();
    const RECT r = {0, 0, 40, 30};
    uint8_t rows[64];
    DibInfo info = {};
    HGLOBAL made = nullptr;
    const uint32_t source = memstream::addDocument(document);

    struct Reentry {
        const char* label;
        std::function<int32_t()> call;
        int32_t status;  // what it returns inside the callback
    };
    const Reentry cases[] = {
        {"PXDLinit_image",
         [&] {
             return f.PXDLinit_image(source, &made, memstream::openHandle(source), 0, 0,
                                     memstream::procs());
         },
         STATUS_NOT_SUPPORTED},
        {"PXDLopen", [&] { return f.PXDLopen(other.handle, 0); }, STATUS_NOT_SUPPORTED},
        {"PXDLset_row", [&] { return f.PXDLset_row(other.handle, 1); }, STATUS_NOT_SUPPORTED},
        {"PXDLread_rows", [&] { return f.PXDLread_rows(other.handle, rows, 2, 8, 0, 0); },
         STATUS_NOT_SUPPORTED},
        {"PXDLbuildDIBhead", [&] { return f.PXDLbuildDIBhead(other.handle, &info); },
         STATUS_NOT_SUPPORTED},
        {"PXDLrender", [&] { return f.PXDLrender(other.handle, dc, &r, 0); },
         STATUS_NOT_SUPPORTED},
        {"PXDLprint", [&] { return f.PXDLprint(other.handle, dc, &r, &r); },
         STATUS_NOT_SUPPORTED},
        {"PXDLclose_keep", [&] { return f.PXDLclose_keep(other.handle); }, STATUS_NOT_SUPPORTED},
        {"PXDLclose_image", [&] { return f.PXDLclose_image(other.handle); },
         STATUS_NOT_SUPPORTED},
        // The entries that take no lock answer as ever.
        {"PXDLverify_img",
         [&] { return f.PXDLverify_img(reinterpret_cast<const uint8_t*>("%!PS"), 0, 0); }, 1},
        {"PXDLerror_string", [&] { char text[8]; return f.PXDLerror_string(text, sizeof text); },
         STATUS_OK},
        {"PXDLescape", [&] { return f.PXDLescape(0, 0, 0, 0); }, STATUS_NOT_SUPPORTED},
    };
    const StreamProcs procs = reenteringProcs();
    for (const Reentry& c : cases) {
        int32_t inside = 0;
        size_t streamCalls = 0;
        bool called = false;
        filter().PXDLimg_name(nullptr, 0);
        reentry = [&] {
            const size_t before = memstream::log().size();
            inside = c.call();
            streamCalls = memstream::log().size() - before;
            called = true;
        };
        // The outer call goes on as if nothing had happened: its rows as read alone.
        EXPECT_TRUE(wholeImage(document, &procs) == alone) << c.label;
        reentry = nullptr;
        ASSERT_TRUE(called) << c.label << ": the read callback never ran";
        EXPECT_EQ(inside, c.status) << c.label;
        EXPECT_EQ(streamCalls, 0u) << c.label << ": the call from inside used a stream";
        // No error is recorded for the refused call: the thread's text is the one before.
        EXPECT_EQ(errorText(), "Invalid image handle.") << c.label;
    }
    // The record the calls from inside named was not touched: it still reads as before.
    EXPECT_TRUE(readAll(other.handle, 8, 4) == otherAlone);
    EXPECT_EQ(f.PXDLclose_image(other.handle), STATUS_OK);
    deleteDc(dc);
}

}  // namespace
