// The module's attach and detach, record allocation and the companion's missing entries, driven
// through the portable layer's controls; and the parts of that layer the module stands on.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "filter/module.h"
#include "platform/portable/portable_controls.h"
#include "reader/char_reader.h"
#include "record/eps_image.h"
#include "tests/support/documents.h"
#include "tests/support/filter_fixture.h"
#include "tests/support/memory_stream.h"

namespace {

using memstream::Op;

// ---- Attach and detach ------------------------------------------------------------------------

// These run before anything in this program binds the filter for good.
TEST(ModuleAttach, RefusedWhenNoSlotCanBeHadOrSet) {
    // If the module were already loaded, LoadLibraryA would only add a reference and succeed
    // without an attach, so the refusals below could not be provoked.
    ASSERT_EQ(GetModuleHandleA(PX_MODULE_NAME), nullptr) << "the filter must not be loaded yet";
    struct Case {
        const char* label;
        bool refuseAlloc;
        bool failSet;
    };
    // The two rows stop the attach at different depths. In the first no slot is ever obtained; in
    // the second a slot is obtained and then cannot be set, so the slot count only stays level if
    // that slot is given back.
    const Case cases[] = {
        {"no slot", true, false},
        {"the slot cannot be set", false, true},
    };
    for (const Case& c : cases) {
        const size_t slots = portableLiveTlsSlots();
        const unsigned attaches = portableAttachCount(PX_MODULE_NAME);
        const unsigned detaches = portableDetachCount(PX_MODULE_NAME);
        portableRefuseTlsAlloc(c.refuseAlloc);
        portableFailTlsSetValue(c.failSet);
        EXPECT_EQ(LoadLibraryA(PX_MODULE_NAME), nullptr) << c.label;
        portableClearFaults();
        // The attach count shows that the load got as far as the attach step. A null from
        // LoadLibraryA alone could also mean that the module was not found.
        EXPECT_EQ(portableAttachCount(PX_MODULE_NAME), attaches + 1) << c.label;
        EXPECT_EQ(portableDetachCount(PX_MODULE_NAME), detaches + 1)
            << c.label << ": a refused attach is followed by the detach step";
        EXPECT_EQ(portableLiveTlsSlots(), slots) << c.label << ": no slot is kept";
        EXPECT_EQ(GetModuleHandleA(PX_MODULE_NAME), nullptr) << c.label;
    }
}

TEST(ModuleAttach, LoadTakesOneSlotAndUnloadGivesItBack) {
    ASSERT_EQ(GetModuleHandleA(PX_MODULE_NAME), nullptr);
    const size_t slots = portableLiveTlsSlots();
    // The second round proves that unloading left nothing behind: round one ends with the
    // invalid-handle code recorded, yet the text must be empty again after the next load.
    for (int round = 0; round < 2; ++round) {
        FilterEntries e;
        std::string error;
        ASSERT_TRUE(bindFilter(PX_MODULE_NAME, &e, &error)) << error;
        EXPECT_EQ(portableLiveTlsSlots(), slots + 1);
        // A fresh attach starts the thread's code at 0: the text is empty.
        char text[64] = "sentinel";
        EXPECT_EQ(e.PXDLerror_string(text, sizeof text), STATUS_OK);
        EXPECT_STREQ(text, "");
        EXPECT_EQ(e.PXDLimg_name(nullptr, 0), STATUS_INVALID_HANDLE);
        e.PXDLerror_string(text, sizeof text);
        EXPECT_STREQ(text, "Invalid image handle.");
        unbindFilter(&e);
        EXPECT_EQ(portableLiveTlsSlots(), slots) << "detach frees the slot";
    }
}

TEST(ModuleAttach, ThreadAttachStartsTheNewThreadAtZero) {
    FilterEntries e;
    std::string error;
    ASSERT_TRUE(bindFilter(PX_MODULE_NAME, &e, &error)) << error;
    std::string before, after;
    // Both start at the opposite of the value expected below, so a call that never ran cannot pass
    // the checks.
    BOOL answer = FALSE, refused = TRUE;
    std::thread([&] {
        char text[64];
        e.PXDLimg_name(nullptr, 0);  // this thread's code is ERR_HANDLE now
        e.PXDLerror_string(text, sizeof text);
        before = text;
        // The entry point is called by hand after this thread has recorded an error. An empty text
        // afterwards therefore shows that the attach resets the code, not merely that the code was
        // still unset.
        answer = moduleEntryPoint(e.module, DLL_THREAD_ATTACH);
        e.PXDLerror_string(text, sizeof text);
        after = text;
        portableFailTlsSetValue(true);
        refused = moduleEntryPoint(e.module, DLL_THREAD_ATTACH);
        portableFailTlsSetValue(false);
        EXPECT_EQ(moduleEntryPoint(e.module, DLL_THREAD_DETACH), TRUE);
    }).join();
    // The strings and answers are written by the other thread and read here without a lock, which
    // is sound because join() has already returned.
    EXPECT_EQ(before, "Invalid image handle.");
    EXPECT_EQ(answer, TRUE);
    EXPECT_EQ(after, "");
    EXPECT_EQ(refused, FALSE) << "a failed set is reported";
    unbindFilter(&e);
}

// ---- Records ----------------------------------------------------------------------------------

// The filter bound for one test and released after it; a clean stream and no faults.
class ModuleTest : public ::testing::Test {
protected:
    void SetUp() override {
        memstream::reset();
        portableClearFaults();
        std::string error;
        ASSERT_TRUE(bindFilter(PX_MODULE_NAME, &e, &error)) << error;
        // Taken after the bind, and compared in TearDown before the unbind, so that only blocks
        // allocated by the test itself are counted.
        blocks = portableLiveBlocks();
    }
    void TearDown() override {
        portableClearFaults();
        EXPECT_EQ(portableLiveBlocks(), blocks) << "every block allocated was freed";
        unbindFilter(&e);
    }

    std::string text() {
        char buffer[128];
        e.PXDLerror_string(buffer, sizeof buffer);
        return buffer;
    }

    struct Made {
        int32_t status;
        HGLOBAL handle;
        uint32_t source;
        uint32_t stream;
    };
    // Opens a stream on a new document and makes a record for it. A document that fails to parse
    // still yields a handle, so the caller must pass it to PXDLclose_image whatever the status, or
    // the block count in TearDown fails.
    Made make(const std::vector<uint8_t>& bytes) {
        Made m = {};
        m.source = memstream::addDocument(bytes);
        m.stream = memstream::openHandle(m.source);
        m.status = e.PXDLinit_image(m.source, &m.handle, m.stream, 0, 0, memstream::procs());
        return m;
    }
    Made make(const std::string& bytes) { return make(std::vector<uint8_t>(bytes.begin(), bytes.end())); }

    FilterEntries e;
    size_t blocks = 0;
};

// Loads the reader with bytes of a stream of its own, so that emptying it can be seen.
void fillReader() {
    // Only the callbacks and the stream are set; the rest of this stand-alone image stays zero.
    // The bytes land in the shared `reader`, the same object that the filter's entries empty,
    // which is how a test sees their effect.
    EpsImage other;
    std::memset(&other, 0, sizeof other);
    other.streamProcs = memstream::procs();
    other.stream = memstream::openHandle(memstream::addDocument(std::string(100, 'r')));
    // ASSERT returns from this helper only. The calling test is marked as failed but carries on.
    ASSERT_EQ(nextChar(&other), 'r');
    ASSERT_LT(static_cast<uint32_t>(reader.readIndex), reader.readCount);
}

// The cast makes a negative index a very large unsigned number, so it counts as empty too. An
// index equal to the count, including 0 of 0, is also empty.
bool readerIsEmpty() { return static_cast<uint32_t>(reader.readIndex) >= reader.readCount; }

TEST_F(ModuleTest, NoRoomForTheRecord) {
    const std::string doc = docs::textDocument("0 0 10 10", "");
    const uint32_t source = memstream::addDocument(doc);
    const uint32_t stream = memstream::openHandle(source);
    e.PXDLimg_name(nullptr, 0);  // the previous error, which must stay
    fillReader();
    // fillReader has just read through the same callbacks. Without this the log would hold that
    // read, and the check that the stream was left alone would fail.
    memstream::clearLog();
    // Armed last, so that the next GlobalAlloc is the one for the record.
    portableFailAllocation(1, false);
    // A non-null start value shows that the entry itself writes null to the handle when it fails.
    HGLOBAL handle = reinterpret_cast<HGLOBAL>(0x5EED);
    EXPECT_EQ(e.PXDLinit_image(source, &handle, stream, 0, 0, memstream::procs()), STATUS_NO_ROOM);
    EXPECT_EQ(handle, nullptr);
    EXPECT_TRUE(memstream::log().empty()) << "the stream is left as it was";
    EXPECT_EQ(text(), "Invalid image handle.") << "no error code is recorded";
    EXPECT_TRUE(readerIsEmpty());

    // The next allocation works again.
    Made m = make(doc);
    // No call to portableClearFaults is needed first: a fault armed with false is used up by one
    // failure.
    EXPECT_EQ(m.status, STATUS_OK);
    EXPECT_EQ(e.PXDLclose_image(m.handle), STATUS_OK);
}

TEST_F(ModuleTest, NullHandlePointerOrStreamProcsAllocatesNothing) {
    const uint32_t source = memstream::addDocument(docs::textDocument("0 0 10 10", ""));
    const uint32_t stream = memstream::openHandle(source);
    HGLOBAL handle = reinterpret_cast<HGLOBAL>(0x5EED);
    // Attempts are counted, not live blocks, because a block allocated and freed again would leave
    // the live count unchanged.
    const unsigned long attempts = portableAllocationCount();
    EXPECT_EQ(e.PXDLinit_image(source, nullptr, stream, 0, 0, memstream::procs()), STATUS_BAD_POINTER);
    EXPECT_EQ(e.PXDLinit_image(source, &handle, stream, 0, 0, nullptr), STATUS_BAD_POINTER);
    EXPECT_EQ(handle, reinterpret_cast<HGLOBAL>(0x5EED));
    EXPECT_EQ(portableAllocationCount(), attempts) << "no allocation is tried";
    EXPECT_TRUE(memstream::log().empty());
}

TEST_F(ModuleTest, EveryRecordIsFreedByCloseImageWhateverTheParse) {
    Companion companion = loadCompanion();
    docs::BinaryLayout preview;
    preview.postscript = "%!PS\n%%BoundingBox: 0 0 5 5\n";
    preview.tiff = "II*\0tiff";
    docs::BinaryLayout noBox = preview;
    noBox.postscript = "%!PS\n";
    docs::BinaryLayout metafile;
    metafile.postscript = preview.postscript;
    metafile.metafile = "wmf";
    const std::vector<std::vector<uint8_t>> documents = {
        [] { std::string s = docs::textDocument("0 0 10 10", ""); return std::vector<uint8_t>(s.begin(), s.end()); }(),
        docs::binaryDocument(preview),
        docs::binaryDocument(noBox),
        docs::binaryDocument(metafile),
        std::vector<uint8_t>(10, '%'),
        std::vector<uint8_t>(64, 'x'),
    };
    for (const auto& doc : documents) {
        // The status is not compared, since some of these documents parse and others do not. What
        // matters is that each one yields exactly one block, and that PXDLclose_image frees it.
        Made m = make(doc);
        EXPECT_NE(m.handle, nullptr);
        EXPECT_EQ(portableLiveBlocks(), blocks + 1);
        EXPECT_EQ(e.PXDLclose_keep(m.handle), STATUS_OK);
        // Opening again after PXDLclose_keep means that PXDLclose_image meets a record whose
        // stream is open, and has to close the stream as well as free the block.
        EXPECT_EQ(e.PXDLopen(m.handle, 0), STATUS_OK);
        EXPECT_EQ(e.PXDLclose_image(m.handle), STATUS_OK);
        EXPECT_EQ(portableLiveBlocks(), blocks);
        EXPECT_EQ(e.PXDLimg_name(m.handle, 0), STATUS_INVALID_HANDLE) << "the handle names nothing";
    }
    // Asked before the unload, while the companion can still report its count.
    EXPECT_EQ(companion.openStreams(), 0) << "the companion closed every stream it was given";
    unloadCompanion(&companion);
}

TEST_F(ModuleTest, InitAndOpenEmptyTheReaderAndNothingElseDoes) {
    const std::string good = docs::textDocument("0 0 10 10", "");
    // This record is shared by the open, close and name rows below, so their order matters: "close
    // keep" must come before "open, stream reopened", and "close image" ends the record and has to
    // stay last.
    Made m = make(good);
    ASSERT_EQ(m.status, STATUS_OK);
    struct Step {
        const char* label;
        std::function<int32_t()> call;
        int32_t status;
        bool empties;
    };
    const Step steps[] = {
        {"init, parsed", [&] { Made n = make(good); e.PXDLclose_image(n.handle); return n.status; }, STATUS_OK, true},
        {"init, failed parse", [&] { Made n = make(std::string(40, 'x')); e.PXDLclose_image(n.handle); return n.status; },
         STATUS_BAD_FILE, true},
        {"open, stream open", [&] { return e.PXDLopen(m.handle, 0); }, STATUS_OK, true},
        {"close keep", [&] { return e.PXDLclose_keep(m.handle); }, STATUS_OK, false},
        {"open, stream reopened", [&] { return e.PXDLopen(m.handle, 0); }, STATUS_OK, true},
        {"open, invalid handle", [&] { return e.PXDLopen(nullptr, 0); }, STATUS_INVALID_HANDLE, false},
        {"image name", [&] { return e.PXDLimg_name(m.handle, 0); }, STATUS_OK, false},
        {"close image", [&] { return e.PXDLclose_image(m.handle); }, STATUS_OK, false},
    };
    for (const Step& s : steps) {
        // Refilled before every row. Otherwise a call that leaves the reader alone would seem to
        // empty it, just because an earlier row had done so.
        fillReader();
        EXPECT_EQ(s.call(), s.status) << s.label;
        EXPECT_EQ(readerIsEmpty(), s.empties) << s.label;
    }
}

// ---- The companion's missing entries ----------------------------------------------------------

TEST_F(ModuleTest, MissingCompanionEntriesAreNeverCalled) {
    Companion companion = loadCompanion();
    docs::BinaryLayout layout;
    layout.postscript = "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 40 30\n";
    layout.tiff = "II*\0tiff bytes";
    const std::vector<uint8_t> doc = docs::binaryDocument(layout);

    struct Case {
        const char* label;
        uint16_t hidden;
        int32_t initStatus;
        int32_t openStatus;  // PXDLopen after PXDLclose_keep
        // Holds the text expected after whichever call fails: the init in the first row, PXDLopen
        // in the rows where that fails. In rows where both succeed it is not compared.
        std::string openText;
    };
    const Case cases[] = {
        {"init", 3, STATUS_BAD_FILE, STATUS_OK, "Error reading from file."},
        {"open", 5, STATUS_OK, STATUS_OPEN_FAILED, "Cannot open file."},
        {"close keep", 6, STATUS_OK, STATUS_OK, ""},
        {"close image", 4, STATUS_OK, STATUS_OK, ""},
        {"error text", 14, STATUS_OK, 4, "Invalid image handle."},
    };
    for (const Case& c : cases) {
        memstream::reset();
        companion.reset();
        // The companion's error text is only wanted after a companion failure, so its open is made
        // to answer 4. PXDLopen then passes the 4 on, and with ordinal 14 missing the text
        // recorded earlier stays in place.
        if (c.hidden == 14) companion.script()->result[5] = 4;  // the companion's open fails
        portableHideExport(STUB_MODULE_NAME, c.hidden, true);
        e.PXDLimg_name(nullptr, 0);  // a previous error of ours
        Made m = make(doc);
        EXPECT_EQ(m.status, c.initStatus) << c.label;
        if (c.initStatus != STATUS_OK) {
            EXPECT_EQ(text(), c.openText) << c.label;
        }
        EXPECT_EQ(e.PXDLclose_keep(m.handle), STATUS_OK) << c.label;
        if (c.initStatus == STATUS_OK) {
            // Records a known text again just before the open. With ordinal 5 missing it must be
            // replaced by "Cannot open file."; with ordinal 14 missing it must survive.
            e.PXDLimg_name(nullptr, 0);
            EXPECT_EQ(e.PXDLopen(m.handle, 0), c.openStatus) << c.label;
            if (c.openStatus != STATUS_OK) {
                EXPECT_EQ(text(), c.openText) << c.label;
            }
        }
        EXPECT_EQ(e.PXDLclose_image(m.handle), STATUS_OK) << c.label;
        for (const StubCall& call : companion.calls()) {
            EXPECT_NE(call.ordinal, c.hidden) << c.label;
            // A missing open is the filter's own error, so the companion must not be asked for a
            // text that would replace it.
            if (c.hidden == 5) {
                EXPECT_NE(call.ordinal, 14) << c.label << ": our text stays";
            }
        }
        // Undone before the next row, so that each row runs with a single entry missing.
        portableHideExport(STUB_MODULE_NAME, c.hidden, false);
    }
    unloadCompanion(&companion);
}

// ---- The portable layer under the module ------------------------------------------------------

TEST(PortableHeap, HandlesAreValidatedAndNewMemoryIsPatterned) {
    const size_t live = portableLiveBlocks();
    HGLOBAL zeroed = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 16);
    HGLOBAL patterned = GlobalAlloc(GMEM_MOVEABLE, 16);
    ASSERT_NE(zeroed, nullptr);
    ASSERT_NE(patterned, nullptr);
    EXPECT_EQ(portableLiveBlocks(), live + 2);
    const uint8_t* z = static_cast<const uint8_t*>(GlobalLock(zeroed));
    const uint8_t* p = static_cast<const uint8_t*>(GlobalLock(patterned));
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(z[i], 0x00);
        EXPECT_EQ(p[i], 0xA5);
    }
    EXPECT_EQ(GlobalLock(zeroed), z) << "a second lock gives the same block";
    // `zeroed` was locked twice, so the first unlock leaves a count of 1 and answers TRUE, and the
    // second reaches 0 and answers FALSE. Here FALSE means fully unlocked, not failed.
    EXPECT_EQ(GlobalUnlock(zeroed), TRUE) << "still locked once";
    EXPECT_EQ(GlobalUnlock(zeroed), FALSE);
    EXPECT_EQ(GlobalUnlock(patterned), FALSE);
    // GlobalFree answers null on success and hands the handle back on failure, which is why the
    // second free below expects `zeroed`.
    EXPECT_EQ(GlobalFree(zeroed), nullptr);
    EXPECT_EQ(GlobalLock(zeroed), nullptr) << "a freed handle locks to null";
    EXPECT_EQ(GlobalFree(zeroed), zeroed) << "freeing it again fails";
    HGLOBAL reused = GlobalAlloc(GMEM_MOVEABLE, 16);
    EXPECT_NE(reused, zeroed) << "a new block in the same slot has a new handle";
    EXPECT_EQ(GlobalLock(zeroed), nullptr);
    // The last value is the address of a block that is still allocated: a data pointer must not
    // pass for a handle either.
    for (uintptr_t madeUp : {uintptr_t{1}, uintptr_t{0x12}, reinterpret_cast<uintptr_t>(p)}) {
        EXPECT_EQ(GlobalLock(reinterpret_cast<HGLOBAL>(madeUp)), nullptr) << madeUp;
    }
    GlobalFree(reused);
    GlobalFree(patterned);
    EXPECT_EQ(portableLiveBlocks(), live);

    // The number counts allocations from this call on. With false only that one fails; with true,
    // as further down, that one and all after it fail until the faults are cleared.
    portableFailAllocation(2, false);
    HGLOBAL first = GlobalAlloc(GMEM_MOVEABLE, 4);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(GlobalAlloc(GMEM_MOVEABLE, 4), nullptr) << "the second one fails";
    HGLOBAL third = GlobalAlloc(GMEM_MOVEABLE, 4);
    EXPECT_NE(third, nullptr) << "only that one";
    portableFailAllocation(1, true);
    EXPECT_EQ(GlobalAlloc(GMEM_MOVEABLE, 4), nullptr);
    EXPECT_EQ(GlobalAlloc(GMEM_MOVEABLE, 4), nullptr) << "and every later one";
    portableClearFaults();
    GlobalFree(first);
    GlobalFree(third);
    EXPECT_EQ(portableLiveBlocks(), live);
}

TEST(PortableHeap, AFreedHandleNeverNamesALaterBlock) {
    // Freeing and allocating again reuses the same slot; however often that happens, the freed
    // handle must not come back (with 32-bit handles only a few bits are left for the count).
    const size_t live = portableLiveBlocks();
    HGLOBAL stale = GlobalAlloc(GMEM_MOVEABLE, 8);
    ASSERT_NE(stale, nullptr);
    ASSERT_EQ(GlobalFree(stale), nullptr);
    // The number of rounds decides which wrap-arounds are caught. A 12-bit reuse count would
    // repeat after 4096 rounds and be found within 5000, while a 13-bit one would need 8192.
    for (int cycle = 1; cycle <= 5000; ++cycle) {
        HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 8);
        ASSERT_NE(block, nullptr) << "cycle " << cycle;
        ASSERT_NE(block, stale) << "cycle " << cycle << " gave the freed handle out again";
        ASSERT_EQ(GlobalLock(stale), nullptr) << "cycle " << cycle;
        ASSERT_EQ(GlobalFree(block), nullptr) << "cycle " << cycle;
    }
    EXPECT_EQ(portableLiveBlocks(), live);
}

TEST(PortableTls, EachThreadHasItsOwnValueAndAFreedSlotForgetsIt) {
    const DWORD slot = TlsAlloc();
    ASSERT_NE(slot, TLS_OUT_OF_INDEXES);
    EXPECT_EQ(TlsGetValue(slot), nullptr);
    EXPECT_TRUE(TlsSetValue(slot, reinterpret_cast<LPVOID>(7)));
    // Starts non-null, so the null found after the join must have been read by the other thread.
    LPVOID other = reinterpret_cast<LPVOID>(1);
    std::thread([&] { other = TlsGetValue(slot); }).join();
    EXPECT_EQ(other, nullptr);
    EXPECT_EQ(TlsGetValue(slot), reinterpret_cast<LPVOID>(7));
    EXPECT_TRUE(TlsFree(slot));
    EXPECT_FALSE(TlsFree(slot));
    EXPECT_FALSE(TlsSetValue(slot, reinterpret_cast<LPVOID>(8))) << "a freed slot cannot be set";
    // The new slot may get the index just freed, in which case the 7 stored under it must not show
    // through.
    const DWORD again = TlsAlloc();
    EXPECT_EQ(TlsGetValue(again), nullptr) << "a new slot starts at null";
    TlsFree(again);
}

TEST(PortableMemory, IsBadWritePtrTestsTheWholeRange) {
    static const char readOnly[64] = "read-only";
    static char writable[64];
    char onStack[32];
    // With 4096-byte pages, 100000 bytes cross at least 24 page boundaries, so a range spread over
    // many pages is tested.
    std::vector<char> onHeap(100000);
    struct Case {
        const char* label;
        const void* pointer;
        UINT_PTR bytes;
        BOOL bad;
    };
    // A range of no bytes is never bad, even at null. The wrapping row adds the largest possible
    // length to a stack address, so its end overflows. The last row does not wrap: it starts 15
    // below the highest address and its 8 bytes end 8 below it, so it must be refused for not
    // being writable.
    const Case cases[] = {
        {"stack", onStack, sizeof onStack, FALSE},
        {"heap, many pages", onHeap.data(), onHeap.size(), FALSE},
        {"static data", writable, sizeof writable, FALSE},
        {"constant", readOnly, 1, TRUE},
        {"null", nullptr, 1, TRUE},
        {"null, no bytes", nullptr, 0, FALSE},
        {"constant, no bytes", readOnly, 0, FALSE},
        {"wraps around", onStack, ~UINT_PTR{0}, TRUE},
        {"code", reinterpret_cast<const void*>(&IsBadWritePtr), 4, TRUE},
        {"the top of the address space", reinterpret_cast<const void*>(~UINT_PTR{0} - 15), 8, TRUE},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsBadWritePtr(const_cast<void*>(c.pointer), c.bytes), c.bad) << c.label;
    }
}

TEST(PortableModules, BindByOrdinalAndByNameAlike) {
    FilterEntries e;
    std::string error;
    ASSERT_TRUE(bindFilter(PX_MODULE_NAME, &e, &error)) << error;
    // This load adds a second reference to the same module, which the FreeLibrary below gives back
    // before the final unbind.
    HMODULE again = LoadLibraryA("some\\folder/px8eps.DLL");
    EXPECT_EQ(again, e.module) << "found by its file name, whatever the case and folder";
// Including the entry list expands this macro once for each entry listed, giving one check per
// entry that the name and the ordinal lead to the same address. Type and Bytes are not used here.
#define PXDL_ENTRY(Ordinal, Name, Type, Bytes)                                          \
    EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(e.module, #Name)),                \
              reinterpret_cast<void*>(GetProcAddress(e.module, MAKEINTRESOURCEA(Ordinal)))) \
        << #Name;
#include "family/entry_list.h"
#undef PXDL_ENTRY
    // Ordinals with no entry, among them 0 and one far beyond the others, must answer null and not
    // a neighbouring entry.
    for (int empty : {0, 1, 10, 12, 17, 19, 20, 21, 25, 100}) {
        EXPECT_EQ(GetProcAddress(e.module, MAKEINTRESOURCEA(empty)), nullptr) << empty;
    }
    EXPECT_EQ(GetProcAddress(e.module, "PXDLnothing"), nullptr);
    FreeLibrary(again);
    EXPECT_NE(GetModuleHandleA(PX_MODULE_NAME), nullptr) << "still loaded once";
    unbindFilter(&e);
    EXPECT_EQ(GetModuleHandleA(PX_MODULE_NAME), nullptr);
    EXPECT_EQ(GetProcAddress(e.module, MAKEINTRESOURCEA(3)), nullptr);
}

}  // namespace
