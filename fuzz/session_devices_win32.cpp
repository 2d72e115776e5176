// The import session's devices on Windows: the print goes to Wine's PostScript printer "PX8EPS
// PostScript" (installed by scripts/wine-session), each job into wine-printer/replay.ps, or
// to a memory device context; the drawing goes to a 32-bit DIB section.
#include "fuzz/session_devices.h"

#include <algorithm>
#include <string>
#include <vector>

#include "fuzz/harness.h"
#include "fuzz/replay_guard.h"
#include "tests/win32/support/process_figures.h"
#include "tests/win32/support/wine_printer.h"

namespace devices {
namespace {
const char kPrinter[] = "PX8EPS PostScript";
constexpr int kCanvasSize = 1100;  // holds the largest drawing the session asks for at scale 1

// What close and endPrint need to know about the pair handed out last. There is one copy for the
// process, so a pair must be closed before the next is opened.
struct Open {
    bool printer = false;
    HBITMAP bitmap = nullptr;
    HGDIOBJ previous = nullptr;
} current;

void mapUnits(HDC dc, int32_t scale) {
    // The mapping mode comes first, because the extents are ignored under the default MM_TEXT. At
    // scale 2 a logical y of 10 lands on device row 3000 - 20 = 2980.
    SetMapMode(dc, MM_ANISOTROPIC);
    SetWindowExtEx(dc, 1, 1, nullptr);
    SetViewportExtEx(dc, scale, -scale, nullptr);
    SetViewportOrgEx(dc, 0, 3000, nullptr);
}

// Export slots set to nothing, with what they held.
struct HiddenSlot {
    // Points into the loaded module's own export table, so it is valid only while that module
    // stays loaded.
    DWORD* slot;
    DWORD rva;
};
HiddenSlot hiddenSlots[32];
size_t hiddenCount = 0;

// The export address table entry of `ordinal` in a loaded module, or null.
DWORD* exportSlot(HMODULE module, uint16_t ordinal) {
    uint8_t* base = reinterpret_cast<uint8_t*>(module);
    const IMAGE_DOS_HEADER* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const IMAGE_NT_HEADERS* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& dir =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    if (dir.VirtualAddress == 0) return nullptr;
    const IMAGE_EXPORT_DIRECTORY* exports =
        reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + dir.VirtualAddress);
    // The lower bound is tested first because the subtraction is unsigned and would wrap below
    // Base. With a Base of 1, ordinal 15 is index 14 of the table.
    if (ordinal < exports->Base || ordinal - exports->Base >= exports->NumberOfFunctions) {
        return nullptr;
    }
    // Table entries are offsets from the module base, not pointers, which is why a hidden slot's
    // old content is kept as an rva.
    return reinterpret_cast<DWORD*>(base + exports->AddressOfFunctions) + (ordinal - exports->Base);
}

// An export address slot (an address relative to the module, 32 bits) or an import address
// slot (an address, pointer-sized).
template <typename Slot>
void writeSlot(Slot* slot, Slot value) {
    DWORD protection;
    VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &protection);
    *slot = value;
    VirtualProtect(slot, sizeof *slot, protection, &protection);
}

// The blocks the watched modules allocated and nobody has freed yet.
std::vector<HGLOBAL> liveList;

HGLOBAL WINAPI countedGlobalAlloc(UINT flags, SIZE_T bytes) {
    const HGLOBAL block = GlobalAlloc(flags, bytes);
    if (block != nullptr) liveList.push_back(block);
    return block;
}

HGLOBAL WINAPI countedGlobalFree(HGLOBAL block) {
    const HGLOBAL result = GlobalFree(block);
    // GlobalFree answers null on success, so a block that could not be freed stays counted. A
    // block missing from the list, such as one the host allocated itself, is freed without
    // changing the count.
    if (result == nullptr) {
        const auto found = std::find(liveList.begin(), liveList.end(), block);
        if (found != liveList.end()) liveList.erase(found);
    }
    return result;
}

BOOL WINAPI markedIsBadWritePtr(LPVOID pointer, UINT_PTR bytes) {
    // The guard reads the probe depth at the moment of a fault, so the two calls must stay paired:
    // a missing leaveProbe would let later faults in system modules pass as allowed.
    guard::enterProbe();
    const BOOL bad = IsBadWritePtr(pointer, bytes);
    guard::leaveProbe();
    return bad;
}

// Points every import address slot of `module` that holds `real` at `replacement`.
void redirectImport(HMODULE module, const void* real, const void* replacement) {
    uint8_t* base = reinterpret_cast<uint8_t*>(module);
    const IMAGE_DOS_HEADER* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const IMAGE_NT_HEADERS* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& dir =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (dir.VirtualAddress == 0) return;
    for (const IMAGE_IMPORT_DESCRIPTOR* d =
             reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress);
         d->Name != 0; ++d) {
        for (ULONG_PTR* slot = reinterpret_cast<ULONG_PTR*>(base + d->FirstThunk); *slot != 0;
             ++slot) {
            if (*slot == reinterpret_cast<ULONG_PTR>(real)) {
                writeSlot(slot, reinterpret_cast<ULONG_PTR>(replacement));
            }
        }
    }
}
}  // namespace

Devices open(bool passThrough, int32_t scale) {
    Devices d = {};
    // Cleared first, so that a memory device context is not taken for a printer job left from an
    // earlier session.
    current = Open{};
    if (passThrough) {
        std::string why;
        d.print = startPrinterJob("replay.ps", &why);
        harness::require(d.print != nullptr, why);
        current.printer = true;
    } else {
        d.print = CreateCompatibleDC(nullptr);
        harness::require(d.print != nullptr, "a memory device context is made");
    }
    mapUnits(d.print, scale);

    d.canvas = CreateCompatibleDC(nullptr);
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = kCanvasSize;
    // A negative height makes the bitmap top-down: its first row in memory is device row 0.
    info.bmiHeader.biHeight = -kCanvasSize;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    current.bitmap = CreateDIBSection(d.canvas, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    harness::require(d.canvas != nullptr && current.bitmap != nullptr, "the canvas is made");
    // The bitmap selected before is kept because close has to put it back.
    current.previous = SelectObject(d.canvas, current.bitmap);
    mapUnits(d.canvas, scale);
    return d;
}

void endPrint(Devices* d) {
    // A memory device context has no page or job to end; it stays in place until close deletes it.
    if (!current.printer) return;
    harness::require(endPrinterJob(d->print), "the page and the print job end");
    // Null tells close that the print side is already finished and must not be deleted again.
    d->print = nullptr;
}

void close(Devices* d) {
    if (d->print != nullptr) DeleteDC(d->print);
    // Our bitmap must be out of the device context before DeleteObject, which fails on a bitmap
    // still selected; the leftover would show up in liveGdiObjects.
    SelectObject(d->canvas, current.previous);
    DeleteObject(current.bitmap);
    DeleteDC(d->canvas);
    *d = Devices{};
    current = Open{};
}

int savedStateDepth(HDC dc) {
    // SaveDC returns the level it has just stacked, counted from 1, and RestoreDC takes that one
    // back. With two states left behind it returns 3, so the depth is 2.
    const int level = SaveDC(dc);
    RestoreDC(dc, -1);
    return level - 1;
}

size_t liveGdiObjects() {
    // Wine's PostScript driver keeps some twenty GDI objects of its own from the first printer
    // device context made in the process on: make one before the first count.
    static bool warmedUp = false;
    if (!warmedUp) {
        // Set before the attempt, so a printer that cannot be opened is not tried again at each
        // count.
        warmedUp = true;
        HDC dc = CreateDCA(nullptr, kPrinter, nullptr, nullptr);
        if (dc != nullptr) DeleteDC(dc);
    }
    const uint32_t count = countGdiObjects();
    harness::require(count != UINT32_MAX, "the process's GDI objects can be counted");
    return count;
}

void watchModule(HMODULE module) {
    const HMODULE kernel = GetModuleHandleA("kernel32.dll");
    // Only the given module's import slots change. The wrappers above still reach the real
    // functions through this program's own imports, which is why this program must not be watched
    // itself.
    redirectImport(module, reinterpret_cast<const void*>(GetProcAddress(kernel, "GlobalAlloc")),
                   reinterpret_cast<const void*>(&countedGlobalAlloc));
    redirectImport(module, reinterpret_cast<const void*>(GetProcAddress(kernel, "GlobalFree")),
                   reinterpret_cast<const void*>(&countedGlobalFree));
    redirectImport(module, reinterpret_cast<const void*>(GetProcAddress(kernel, "IsBadWritePtr")),
                   reinterpret_cast<const void*>(&markedIsBadWritePtr));
}

size_t liveBlocks() { return liveList.size(); }

// This program's own calls are not redirected, so the counting wrapper is called directly; a plain
// GlobalFree would leave the block listed as alive.
void freeBlock(HGLOBAL block) { countedGlobalFree(block); }

void hideCompanionExport(HMODULE companion, uint16_t ordinal, bool hidden) {
    DWORD* slot = companion ? exportSlot(companion, ordinal) : nullptr;
    harness::require(slot != nullptr, "the companion has the export to hide");
    if (hidden) {
        if (*slot == 0) return;
        harness::require(hiddenCount < sizeof hiddenSlots / sizeof hiddenSlots[0],
                         "room to hide another export");
        hiddenSlots[hiddenCount++] = HiddenSlot{slot, *slot};
        writeSlot(slot, DWORD{0});
        return;
    }
    for (size_t i = 0; i < hiddenCount; ++i) {
        if (hiddenSlots[i].slot != slot) continue;
        writeSlot(slot, hiddenSlots[i].rva);
        hiddenSlots[i] = hiddenSlots[--hiddenCount];
        return;
    }
}

// Must run while the companion is still loaded, since the saved slots are written directly; the
// module argument is not needed for that.
void clearFaults(HMODULE) {
    while (hiddenCount > 0) {
        --hiddenCount;
        writeSlot(hiddenSlots[hiddenCount].slot, hiddenSlots[hiddenCount].rva);
    }
}

}  // namespace devices
