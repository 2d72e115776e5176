// The soak on Windows: each print is one job on Wine's PostScript printer "PX8EPS PostScript"
// (installed by scripts/wine-session), written to wine-printer/soak.ps beside the program's bin
// folder; the figures are the process's thread-local slots, handles, GDI objects and commit
// charge.
#include "tests/soak/soak_platform.h"

#include "tests/win32/support/process_figures.h"

namespace soak {
namespace {
const char kPrinter[] = "PX8EPS PostScript";

// Handles and GDI objects come back exactly: a job that keeps one would be a leak. The commit
// charge (under Wine the process's anonymous resident memory) moves with the heaps' free lists
// and the spooler's buffers; 512 KiB over thousands of documents still catches a leak of a
// few hundred bytes per round.
const FigureSlack kSlack = {0, 0, 0, 512 * 1024};

std::string jobFile() {
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    std::string file(path, length);
    const size_t slash = file.find_last_of("\\/");
    file.resize(slash == std::string::npos ? 0 : slash);
    return file + "\\..\\wine-printer\\soak.ps";
}
}  // namespace

struct Figures {
    ProcessFigures process;
};

HDC beginPrint(std::string* why) {
    HDC dc = CreateDCA(nullptr, kPrinter, nullptr, nullptr);
    if (dc == nullptr) {
        *why = "no printer \"PX8EPS PostScript\": run scripts/wine-session start";
        return nullptr;
    }
    // The spooler writes over an existing file without shortening it: start from none.
    const std::string output = jobFile();
    DeleteFileA(output.c_str());
    DOCINFOA job = {};
    job.cbSize = sizeof job;
    job.lpszDocName = "PX8EPS soak";
    job.lpszOutput = output.c_str();
    if (StartDocA(dc, &job) <= 0 || StartPage(dc) <= 0) {
        *why = "the print job does not start (error " + std::to_string(GetLastError()) + ")";
        DeleteDC(dc);
        return nullptr;
    }
    return dc;
}

bool endPrint(HDC dc) {
    const bool ended = EndPage(dc) > 0 && EndDoc(dc) > 0;
    DeleteDC(dc);
    return ended;
}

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
