// The import session's devices on the portable layer: one recording device context for the
// print and the drawing, its journal cleared between them.
#include "fuzz/session_devices.h"

#include "platform/portable/gdi_controls.h"
#include "platform/portable/portable_controls.h"
#include "tests/support/companion/px8tif_control.h"

namespace devices {

Devices open(bool passThrough, int32_t scale) {
    PortableRecordingSetup setup;
    setup.passThroughSupported = passThrough ? 1 : 0;
    setup.mapping.viewportExtX = scale;
    setup.mapping.viewportExtY = -scale;
    setup.mapping.viewportOrgY = 3000;
    HDC dc = portableCreateRecordingDc(&setup);
    return Devices{dc, dc};
}

void endPrint(Devices* d) { portableClearJournal(d->print); }

void close(Devices* d) {
    portableDeleteDc(d->print);
    d->print = d->canvas = nullptr;
}

int savedStateDepth(HDC dc) { return portableSavedStateDepth(dc); }

size_t liveGdiObjects() { return portableLiveGdiObjects(); }

void watchModule(HMODULE) {}

size_t liveBlocks() { return portableLiveBlocks(); }

void freeBlock(HGLOBAL block) { GlobalFree(block); }

void hideCompanionExport(HMODULE, uint16_t ordinal, bool hidden) {
    portableHideExport(STUB_MODULE_NAME, ordinal, hidden);
}

void clearFaults(HMODULE) { portableClearFaults(); }

}  // namespace devices
