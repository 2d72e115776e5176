// The soak on the portable layer: the host's own printer device, whose writes are dropped; the
// figures are the layer's live global-heap blocks and GDI objects.
#include "tests/soak/soak_platform.h"

#include "platform/portable/gdi_controls.h"
#include "platform/portable/portable_controls.h"

namespace soak {

struct Figures {
    size_t blocks;
    size_t gdiObjects;
};

HDC beginPrint(std::string*) { return portableCreatePrinterDc(nullptr); }

bool endPrint(HDC dc) {
    portableDeleteDc(dc);
    return true;
}

Figures* measure() { return new Figures{portableLiveBlocks(), portableLiveGdiObjects()}; }

void release(Figures* f) { delete f; }

std::string describe(const Figures* f) {
    return std::to_string(f->blocks) + " live global-heap blocks, " +
           std::to_string(f->gdiObjects) + " GDI objects";
}

std::string compare(const Figures* reference, const Figures* now) {
    std::string out;
    if (now->blocks != reference->blocks) out += "live global-heap blocks differ; ";
    if (now->gdiObjects != reference->gdiObjects) out += "GDI objects differ; ";
    return out;
}

std::string finalCheck() {
    std::string out;
    if (portableLiveBlocks() != 0) {
        out += std::to_string(portableLiveBlocks()) + " global-heap blocks are still live; ";
    }
    if (portableLiveGdiObjects() != 0) {
        out += std::to_string(portableLiveGdiObjects()) + " GDI objects are still live; ";
    }
    return out;
}

std::string slackText() { return "none"; }

std::string filePath(const std::string& path) { return path; }

}  // namespace soak
