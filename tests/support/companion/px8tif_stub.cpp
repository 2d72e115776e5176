// The stand-in companion: scripted results, every call logged with its arguments. It owns the
// second stream handed to its init entry and closes it through its own close entries.
// On Windows it is a filter module like ours (no C runtime start-up, nothing allocated at
// load): its state is one zero-initialised object, its lock a slim reader/writer lock.
#include <cstring>

#include "tests/support/companion/px8tif_control.h"

#if !defined(_WIN32)
#include <mutex>
#endif

namespace {
// The calls logged since the last reset; later ones are counted but not kept.
constexpr size_t kMaxCalls = 4096;

// Each exported entry takes the lock once, at its top. The helpers state, logCall and closeSecond
// take none: the lock is not recursive, so a helper that locked again would hang the test.
struct StubState {
    bool scriptReady;  // the default script is set at the first call of any entry
    StubScript script;
    StubCall calls[kMaxCalls];
    // Runs on past kMaxCalls, so it must be clamped before it is used as a bound on calls.
    size_t callCount;
    // From the latest init call. Only the pointer is kept, so the table must outlive any stream
    // still to be closed or opened through it.
    const StreamProcs* procs;
    // Kept so that stubOpen can open the document again after a close.
    uint32_t source;
    // The second stream's handle; 0 means none is held.
    uint32_t second;
    // Goes up when a stream is handed in or opened and down when it is closed. StubReset leaves it
    // alone.
    int32_t openStreams;
};

StubState stubState;

void resetScript(StubScript* s);

// The state, its script at its defaults until a test changes it. Called with the lock held.
StubState& state() {
    // Without this a test that sets nothing would get result 0 from the entries instead of 1.
    if (!stubState.scriptReady) {
        resetScript(&stubState.script);
        stubState.scriptReady = true;
    }
    return stubState;
}

#if defined(_WIN32)
SRWLOCK stubLock = SRWLOCK_INIT;
// Holds the lock to the end of the enclosing scope, so an entry's return value is read before
// another thread can change it.
struct Guard {
    Guard() { AcquireSRWLockExclusive(&stubLock); }
    ~Guard() { ReleaseSRWLockExclusive(&stubLock); }
};
#else
std::mutex stubLock;
struct Guard {
    std::lock_guard<std::mutex> held{stubLock};
};
#endif

// Clears everything first, then sets the fields whose default is not zero. The order matters, as
// the clearing would wipe the defaults.
void resetScript(StubScript* s) {
    std::memset(s, 0, sizeof *s);
    // The entries index this array by their own ordinal, so result[7] steers stubReadRows. 1 is
    // success.
    for (int32_t& r : s->result) r = 1;
    s->header.biSize = 40;
    s->header.biWidth = 612;
    s->header.biHeight = 792;
    s->header.biPlanes = 1;
    s->header.biBitCount = 24;
    s->header.biXPelsPerMeter = 1;
    s->header.biYPelsPerMeter = 1;
    s->width = 612;
    s->height = 792;
    s->rowByte = 0x5A;
    // Needs 24 bytes in errorText: 23 characters and the terminator.
    std::strcpy(s->errorText, "Companion TIFF failure.");
    s->imageHandle = 0x7100;
}

// Called with the lock held. Arguments an entry does not have are logged as 0, and pointers only
// as addresses, so what they pointed to may be gone when a test reads the log.
void logCall(int32_t ordinal, uintptr_t a = 0, uintptr_t b = 0, uintptr_t c = 0, uintptr_t d = 0,
             uintptr_t e = 0, uintptr_t f = 0) {
    StubState& s = state();
    if (s.callCount < kMaxCalls) s.calls[s.callCount] = StubCall{ordinal, {a, b, c, d, e, f}};
    // Counted even when the log is full: after 5000 calls this is 5000, while calls holds the
    // first 4096.
    ++s.callCount;
}

uintptr_t word(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// Clearing the handle makes a second close do nothing, so stubCloseKeep followed by stubCloseImage
// closes the stream once. The callback runs with the lock held and must not call back into an
// entry here.
void closeSecond(StubState& s) {
    if (s.second != 0 && s.procs != nullptr) {
        s.procs->close(s.second);
        s.second = 0;
        --s.openStreams;
    }
}

}  // namespace

extern "C" {
// Takes over the stream and writes the handle whatever result is scripted. The handle is just the
// scripted number, with no memory behind it; offset and hostParam are only logged.
int32_t PXAPI stubInitImage(uint32_t source, HGLOBAL* handleOut, uint32_t stream, uint32_t offset,
                            uint32_t hostParam, const StreamProcs* procs) {
    Guard lock;
    StubState& s = state();
    logCall(3, source, word(handleOut), stream, offset, hostParam, word(procs));
    s.procs = procs;
    s.source = source;
    s.second = stream;
    if (stream != 0) ++s.openStreams;
    *handleOut = reinterpret_cast<HGLOBAL>(s.script.imageHandle);
    return s.script.result[3];
}

int32_t PXAPI stubCloseImage(HGLOBAL image) {
    Guard lock;
    StubState& s = state();
    logCall(4, word(image));
    closeSecond(s);
    return s.script.result[4];
}

// Opens a stream only when none is held, with the table and source saved by stubInitImage. The
// scripted result is returned whether or not that open succeeded; openStreams shows the
// difference.
int32_t PXAPI stubOpen(HGLOBAL image, uint32_t stream) {
    Guard lock;
    StubState& s = state();
    logCall(5, word(image), stream);
    if (s.second == 0 && s.procs != nullptr && s.procs->open(s.source, 0, &s.second) == 1) {
        ++s.openStreams;
    }
    return s.script.result[5];
}

// Treats the stream just as stubCloseImage does; only the logged ordinal and the scripted result
// differ. The table and source stay, so stubOpen can follow.
int32_t PXAPI stubCloseKeep(HGLOBAL image) {
    Guard lock;
    StubState& s = state();
    logCall(6, word(image));
    closeSecond(s);
    return s.script.result[6];
}

int32_t PXAPI stubReadRows(HGLOBAL image, void* buffer, uint32_t rows, uint32_t rowSize,
                           uint32_t skipBytes, uint32_t sixth) {
    Guard lock;
    StubState& s = state();
    logCall(7, word(image), word(buffer), rows, rowSize, skipBytes, sixth);
    // Fills the buffer only on a scripted 1, so a failing read leaves it untouched. Only the low
    // 16 bits of each size count: rows 0x10002 with rowSize 100 fills 2 * 100 = 200 bytes.
    if (s.script.result[7] == 1 && buffer != nullptr) {
        std::memset(buffer, s.script.rowByte, static_cast<size_t>(rows & 0xFFFF) * (rowSize & 0xFFFF));
    }
    return s.script.result[7];
}

int32_t PXAPI stubSetRow(HGLOBAL image, uint32_t row) {
    Guard lock;
    StubState& s = state();
    logCall(8, word(image), row);
    return s.script.result[8];
}

int32_t PXAPI stubBuildDibHead(HGLOBAL image, DibInfo* info) {
    Guard lock;
    StubState& s = state();
    logCall(9, word(image), word(info));
    // A scripted failure returns before anything is allocated or info is written.
    if (s.script.result[9] != 1) return s.script.result[9];
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, sizeof(BITMAPINFOHEADER));
    BITMAPINFOHEADER* header = block ? static_cast<BITMAPINFOHEADER*>(GlobalLock(block)) : nullptr;
    if (header == nullptr) return 6;
    *header = s.script.header;
    // The block is handed over still locked. The caller owns it and must find its handle from this
    // pointer, unlock it and free it, as releaseHeaderBlock does.
    info->bitmapInfo = header;
    info->flags = s.script.flags;
    info->width = s.script.width;
    info->height = s.script.height;
    return 1;
}

int32_t PXAPI stubErrorString(char* buffer, int32_t size) {
    Guard lock;
    StubState& s = state();
    logCall(14, word(buffer), static_cast<uintptr_t>(size));
    if (buffer != nullptr && size > 0) {
        // Cuts the text to fit and always ends it: a size of 10 gives "Companion" and the
        // terminator.
        std::strncpy(buffer, s.script.errorText, static_cast<size_t>(size) - 1);
        buffer[size - 1] = '\0';
    }
    return s.script.result[14];
}

// Restores the script and empties the log. The held stream, its table and openStreams carry over,
// so a stream left open still shows after a reset.
void PXAPI StubReset(void) {
    Guard lock;
    StubState& s = state();
    resetScript(&s.script);
    s.callCount = 0;
}

// Points into the static state, so the address stays the same across StubReset. Writes made
// through it are outside the lock and must not overlap a call to an entry.
StubScript* PXAPI StubScriptOf(void) {
    Guard lock;
    return &state().script;
}

int32_t PXAPI StubCallCount(void) {
    Guard lock;
    StubState& s = state();
    return static_cast<int32_t>(s.callCount < kMaxCalls ? s.callCount : kMaxCalls);
}

// Returns 0 and leaves *call alone for an index outside the kept calls. The negative test comes
// first because the cast would turn -1 into a huge index.
int32_t PXAPI StubCallAt(int32_t index, StubCall* call) {
    Guard lock;
    StubState& s = state();
    if (index < 0 || static_cast<size_t>(index) >= s.callCount ||
        static_cast<size_t>(index) >= kMaxCalls) {
        return 0;
    }
    *call = s.calls[static_cast<size_t>(index)];
    return 1;
}

int32_t PXAPI StubOpenStreams(void) {
    Guard lock;
    StubState& s = state();
    return s.openStreams;
}
}

// The entry table, listed once for the module definition file and the portable registry.
#define STUB_EXPORTS(X)                  \
    X(3, PXDLinit_image, stubInitImage)   \
    X(4, PXDLclose_image, stubCloseImage) \
    X(5, PXDLopen, stubOpen)              \
    X(6, PXDLclose_keep, stubCloseKeep)   \
    X(7, PXDLread_rows, stubReadRows)     \
    X(8, PXDLset_row, stubSetRow)         \
    X(9, PXDLbuildDIBhead, stubBuildDibHead) \
    X(14, PXDLerror_string, stubErrorString)

#if defined(_WIN32)
// The module's entry point: nothing to prepare or release.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
#else
#include "platform/portable/portable_controls.h"
namespace {
const PortableExport stubExports[] = {
#define STUB_ROW(Ordinal, Name, Function) {Ordinal, #Name, reinterpret_cast<void*>(&Function)},
    STUB_EXPORTS(STUB_ROW)
    {100, STUB_RESET_NAME, reinterpret_cast<void*>(&StubReset)},
    {101, STUB_SCRIPT_NAME, reinterpret_cast<void*>(&StubScriptOf)},
    {102, STUB_CALL_COUNT_NAME, reinterpret_cast<void*>(&StubCallCount)},
    {103, STUB_CALL_AT_NAME, reinterpret_cast<void*>(&StubCallAt)},
    {104, STUB_OPEN_STREAMS_NAME, reinterpret_cast<void*>(&StubOpenStreams)},
};
const PortableModuleInfo stubModule = {STUB_MODULE_NAME, nullptr, stubExports,
                                       sizeof stubExports / sizeof stubExports[0], nullptr, 0};
const PortableModuleRegistrar registrar(&stubModule);
}  // namespace
#endif
