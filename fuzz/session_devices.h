// What the import session needs of its platform: the devices it prints and draws on, and the
// counts of what the filter may leave behind. Natively these are the portable layer's recording
// device context and counters; on Windows, Wine's PostScript printer writing to a file, a
// memory device context and a DIB section, and the process's own counts.
#ifndef PX8EPS_FUZZ_SESSION_DEVICES_H
#define PX8EPS_FUZZ_SESSION_DEVICES_H

#include <cstddef>
#include <cstdint>

#include "platform/winapi.h"

namespace devices {

// Where a print and then a drawing go. `print` takes PostScript pass-through when asked for
// (a printer, its page started) or not (a device like a screen); `canvas` takes the drawing.
// Both map a logical unit to `scale` device units, y pointing up from device row 3000.
struct Devices {
    HDC print;
    HDC canvas;
};
Devices open(bool passThrough, int32_t scale);

// Ends the print (the page and the job) before the drawing.
void endPrint(Devices* d);

// Releases both devices.
void close(Devices* d);

// How many states SaveDC has stacked on `dc` that RestoreDC has not taken back.
int savedStateDepth(HDC dc);

// Live GDI objects of the process.
size_t liveGdiObjects();

// From now on, counts the global-heap blocks that `module` allocates and frees, and marks its
// calls of IsBadWritePtr for the replay's guard (on Windows by sending its imports of
// GlobalAlloc, GlobalFree and IsBadWritePtr through wrappers; the portable layer counts every
// block already).
void watchModule(HMODULE module);

// Global-heap blocks alive: those allocated by the modules watched and not yet freed.
size_t liveBlocks();

// Frees a block that the host was handed, counting it.
void freeBlock(HGLOBAL block);

// Makes the companion's export `ordinal` bind to nothing, or binds it again.
void hideCompanionExport(HMODULE companion, uint16_t ordinal, bool hidden);

// Undoes every fault planned on the platform and shows every hidden export again.
void clearFaults(HMODULE companion);

}  // namespace devices

#endif
