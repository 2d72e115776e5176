#include "fuzz/harness.h"

#include <cstdio>
#include <cstdlib>

#include "fuzz/session_devices.h"

namespace harness {
namespace {
HMODULE companionModule = nullptr;

template <typename Fn>
Fn companionEntry(const char* name) {
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(companionModule, name)));
}
}  // namespace

const FilterEntries& filter() {
    static FilterEntries entries = [] {
        FilterEntries e;
        std::string error;
        if (!bindFilter(PX_MODULE_NAME, &e, &error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            std::abort();
        }
        // Registered inside the initialiser, so the module is watched before a caller gets its
        // first entry.
        devices::watchModule(e.module);
        return e;
    }();
    return entries;
}

void useCompanion(bool loaded) {
    if (loaded && companionModule == nullptr) {
        companionModule = LoadLibraryA(STUB_MODULE_PATH);
        require(companionModule != nullptr, "the stand-in companion loads");
        devices::watchModule(companionModule);
    } else if (!loaded && companionModule != nullptr) {
        FreeLibrary(companionModule);
        companionModule = nullptr;
    }
    // Runs for a companion that was loaded already too, so what one input scripted does not carry
    // over to the next.
    if (loaded) {
        companionEntry<StubScriptOfFn>(STUB_SCRIPT_NAME)();
        companionEntry<StubResetFn>(STUB_RESET_NAME)();
    }
}

StubScript* companionScript() {
    require(companionModule != nullptr, "the companion is loaded before it is scripted");
    return companionEntry<StubScriptOfFn>(STUB_SCRIPT_NAME)();
}

void hideCompanionExport(uint16_t ordinal, bool hidden) {
    devices::hideCompanionExport(companionModule, ordinal, hidden);
}

void settleCompanion() {
    devices::clearFaults(companionModule);
    if (companionModule == nullptr) return;
    // The companion's close-image entry releases the stream it holds, whatever the image.
    PxCloseImage closeImage = reinterpret_cast<PxCloseImage>(
        reinterpret_cast<void*>(GetProcAddress(companionModule, MAKEINTRESOURCEA(4))));
    if (closeImage != nullptr) closeImage(nullptr);
}

std::string errorText() {
    char buffer[256];
    filter().PXDLerror_string(buffer, sizeof buffer);
    return buffer;
}

void require(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "check failed: %s\n", what);
    std::fflush(stderr);
    std::abort();
}

void require(bool condition, const std::string& what) { require(condition, what.c_str()); }

void releaseHeaderBlock(const void* bitmapInfo) {
    if (bitmapInfo == nullptr) return;
    // The host holds only the locked pointer, so the handle is looked up from it; the block is
    // unlocked before it is freed.
    HGLOBAL block = GlobalHandle(bitmapInfo);
    require(block != nullptr, "the header pointer names a global-heap block");
    GlobalUnlock(block);
    devices::freeBlock(block);
}

uint8_t Tail::byte() { return at < size ? bytes[at++] : 0; }

uint16_t Tail::word() {
    // Read in a statement of its own because the operands of | have no fixed order: bytes 34 12
    // give 0x1234, and a lone 34 gives 0x0034.
    const uint16_t low = byte();
    return static_cast<uint16_t>(low | byte() << 8);
}

void splitInput(const uint8_t* data, size_t size, size_t tailBytes, const uint8_t** document,
                size_t* documentSize, Tail* tail) {
    // With 2 bytes and a tail of 3, both bytes are document and each configuration byte reads as
    // 0.
    if (size < tailBytes) {
        *document = data;
        *documentSize = size;
        *tail = Tail{nullptr, 0, 0};
        return;
    }
    *document = data;
    *documentSize = size - tailBytes;
    *tail = Tail{data + size - tailBytes, tailBytes, 0};
}

}  // namespace harness
