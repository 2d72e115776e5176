#include "tests/win32/support/process_figures.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <psapi.h>

#include <cstdio>

namespace {
uint32_t nextTlsSlot() {
    const DWORD slot = TlsAlloc();
    if (slot != TLS_OUT_OF_INDEXES) TlsFree(slot);
    return slot;
}

// GetProcessHandleCount, or, where it answers no handle at all (Wine's answers 0), the handle
// values that name an object: kernel handles are multiples of 4 handed out from the lowest
// free one, so the count stops after 4096 invalid values in a row.
uint32_t handleCount() {
    DWORD count = 0;
    if (GetProcessHandleCount(GetCurrentProcess(), &count) && count != 0) return count;
    uint32_t found = 0;
    uintptr_t lastValid = 0;
    for (uintptr_t value = 4; value < lastValid + 4 * 4096 || value < 4 * 4096; value += 4) {
        DWORD flags;
        if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) {
            ++found;
            lastValid = value;
        }
    }
    return found;
}

// Wine keeps the process's GDI objects in a table that the process environment block points
// to (GdiSharedHandleTable, offset 0x94 on i686, 0xF8 on x86-64): 65536 entries of 24 bytes
// on both, the object type at byte 14, 0 for a free entry.
constexpr size_t kGdiEntries = 0x10000;
constexpr size_t kGdiEntrySize = 24;
constexpr size_t kGdiTypeAt = 14;

uint32_t countWineGdiTable() {
    const uint8_t* peb = nullptr;
#if defined(__x86_64__)
    __asm__("movq %%gs:0x60, %0" : "=r"(peb));  // the thread block's pointer to the PEB
    const uint8_t* table = *reinterpret_cast<const uint8_t* const*>(peb + 0xF8);
#else
    __asm__("movl %%fs:0x30, %0" : "=r"(peb));  // the thread block's pointer to the PEB
    const uint8_t* table = *reinterpret_cast<const uint8_t* const*>(peb + 0x94);
#endif
    if (table == nullptr) return UINT32_MAX;
    uint32_t live = 0;
    for (size_t i = 0; i < kGdiEntries; ++i) live += table[i * kGdiEntrySize + kGdiTypeAt] != 0;
    return live;
}

// GetGuiResources, or, where it is not implemented (Wine), Wine's table, trusted only once a
// pen made and deleted moves its count by exactly one.
uint32_t gdiObjectCount() {
    SetLastError(0);
    const DWORD counted = GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS);
    if (counted != 0 || GetLastError() != ERROR_CALL_NOT_IMPLEMENTED) return counted;
    static int tableTrusted = -1;
    if (tableTrusted < 0) {
        const uint32_t before = countWineGdiTable();
        HPEN pen = CreatePen(PS_SOLID, 1, RGB(1, 2, 3));
        const uint32_t with = countWineGdiTable();
        DeleteObject(pen);
        const uint32_t after = countWineGdiTable();
        tableTrusted = before != UINT32_MAX && with == before + 1 && after == before;
    }
    return tableTrusted ? countWineGdiTable() : UINT32_MAX;
}

uint64_t commitCharge() {
    PROCESS_MEMORY_COUNTERS counters = {};
    counters.cb = sizeof counters;
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return 0;
    return counters.PagefileUsage;
}

template <typename T>
bool within(T reference, T now, T slack) {
    return now <= reference ? reference - now <= slack : now - reference <= slack;
}
}  // namespace

uint32_t countGdiObjects() { return gdiObjectCount(); }

ProcessFigures measureProcess() {
    ProcessFigures f;
    f.nextTlsSlot = nextTlsSlot();
    f.handles = handleCount();
    f.gdiObjects = gdiObjectCount();
    f.commitBytes = commitCharge();
    return f;
}

std::string describeFigures(const ProcessFigures& f) {
    char text[160];
    std::snprintf(text, sizeof text, "TLS slot %lu, %lu handles, %ld GDI objects, commit %llu KiB",
                  static_cast<unsigned long>(f.nextTlsSlot), static_cast<unsigned long>(f.handles),
                  f.gdiObjects == UINT32_MAX ? -1L : static_cast<long>(f.gdiObjects),
                  static_cast<unsigned long long>(f.commitBytes / 1024));
    return text;
}

std::string compareFigures(const ProcessFigures& reference, const ProcessFigures& now,
                           const FigureSlack& slack) {
    std::string out;
    const auto differs = [&out](const char* what, uint64_t was, uint64_t is) {
        char line[160];
        std::snprintf(line, sizeof line, "%s: %llu, was %llu\n", what,
                      static_cast<unsigned long long>(is), static_cast<unsigned long long>(was));
        out += line;
    };
    if (!within(reference.nextTlsSlot, now.nextTlsSlot, slack.tlsSlots)) {
        differs("next TLS slot", reference.nextTlsSlot, now.nextTlsSlot);
    }
    if (!within(reference.handles, now.handles, slack.handles)) {
        differs("handles", reference.handles, now.handles);
    }
    if (reference.gdiObjects == UINT32_MAX || now.gdiObjects == UINT32_MAX) {
        out += "GDI objects cannot be counted in this process\n";
    } else if (!within(reference.gdiObjects, now.gdiObjects, slack.gdiObjects)) {
        differs("GDI objects", reference.gdiObjects, now.gdiObjects);
    }
    if (!within(reference.commitBytes, now.commitBytes, slack.commitBytes)) {
        differs("commit charge in bytes", reference.commitBytes, now.commitBytes);
    }
    return out;
}
