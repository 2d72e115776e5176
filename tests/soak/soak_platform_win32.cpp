// The soak on Windows: each print is one job on Wine's PostScript printer "PX8EPS PostScript"
// (installed by scripts/wine-session), written to wine-printer/soak.ps beside the program's bin
// folder; the figures are the process's thread-local slots, handles, GDI objects and commit
// charge.
#include "tests/soak/soak_platform.h"

#include "tests/win32/support/process_figures.h"
#include "tests/win32/support/wine_printer.h"

namespace soak {
namespace {
// Handles and GDI objects come back exactly: a job that keeps one would be a leak. The commit
// charge (under Wine the process's anonymous resident memory) grows by about 100 KiB over the
// first rounds (the heaps' free lists, the spooler's buffers) and then stays flat; 512 KiB over
// the 20,000 documents of `make soak` catches a leak of 27 bytes a document, over the 1,000 of
// the short run one of 540 bytes.
const FigureSlack kSlack = {0, 0, 0, 512 * 1024};
}  // namespace

struct Figures {
    ProcessFigures process;
};

HDC beginPrint(std::string* why) { return startPrinterJob("soak.ps", why); }

bool endPrint(HDC dc) { return endPrinterJob(dc); }

Figures* measure() { return new Figures{measureProcess()}; }

void release(Figures* f) { delete f; }

std::string describe(const Figures* f) { return describeFigures(f->process); }

std::string compare(const Figures* reference, const Figures* now) {
    return compareFigures(reference->process, now->process, kSlack);
}

std::string finalCheck() { return std::string(); }

std::string slackText() {
    return "TLS slots, handles and GDI objects exact, commit charge " +
           std::to_string(kSlack.commitBytes / 1024) + " KiB";
}

std::string filePath(const std::string& path) {
    return !path.empty() && path[0] == '/' ? "Z:" + path : path;
}

}  // namespace soak
