// What a long-running Windows host can watch of its own process: the thread-local slots in use,
// the kernel handles, the GDI objects and the commit charge. Under Wine some of the system's
// own counters answer nothing; each figure then comes from a direct count of the same thing.
#ifndef PX8EPS_TESTS_WIN32_PROCESS_FIGURES_H
#define PX8EPS_TESTS_WIN32_PROCESS_FIGURES_H

#include <cstdint>
#include <string>

struct ProcessFigures {
    uint32_t nextTlsSlot;   // the index TlsAlloc hands out next (probed, then freed again)
    uint32_t handles;       // open kernel handles of the process
    uint32_t gdiObjects;    // live GDI objects of the process (UINT32_MAX: cannot be counted)
    uint64_t commitBytes;   // commit charge (PagefileUsage of GetProcessMemoryInfo)
};

ProcessFigures measureProcess();

// Live GDI objects of the process alone (UINT32_MAX: cannot be counted); quicker than the whole.
uint32_t countGdiObjects();

// "TLS slot 3, 21 handles, 24 GDI objects, commit 2328 KiB".
std::string describeFigures(const ProcessFigures& figures);

// How far `now` may lie from `reference` and still count as the same.
struct FigureSlack {
    uint32_t tlsSlots;
    uint32_t handles;
    uint32_t gdiObjects;
    uint64_t commitBytes;
};

// Empty when every figure of `now` is within `slack` above or below `reference`; otherwise
// one line per figure that is not.
std::string compareFigures(const ProcessFigures& reference, const ProcessFigures& now,
                           const FigureSlack& slack);

#endif
