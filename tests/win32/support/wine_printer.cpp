/*
 * Prints one page into a file through a named printer. startPrinterJob opens the device context,
 * then the job, then the page; the caller draws, and endPrinterJob closes page and job and deletes
 * the context. A null return leaves the caller nothing to delete.
 */
#include "tests/win32/support/wine_printer.h"

namespace {
const char kPrinter[] = "PX8EPS PostScript";
}  // namespace

std::string programFolder() {
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    std::string folder(path, length);
    const size_t slash = folder.find_last_of("\\/");
    return slash == std::string::npos ? std::string() : folder.substr(0, slash + 1);
}

HDC startPrinterJob(const char* fileName, std::string* why) {
    HDC dc = CreateDCA(nullptr, kPrinter, nullptr, nullptr);
    if (dc == nullptr) {
        *why = "no printer \"PX8EPS PostScript\": run scripts/wine-session start";
        return nullptr;
    }
    // The spooler writes over an existing file without shortening it: start from none.
    const std::string output = programFolder() + "..\\wine-printer\\" + fileName;
    DeleteFileA(output.c_str());
    DOCINFOA job = {};
    job.cbSize = sizeof job;
    job.lpszDocName = fileName;
    job.lpszOutput = output.c_str();
    if (StartDocA(dc, &job) <= 0 || StartPage(dc) <= 0) {
        *why = "the print job does not start (error " + std::to_string(GetLastError()) + ")";
        // The message above has already read GetLastError, which this call could change.
        DeleteDC(dc);
        return nullptr;
    }
    return dc;
}

bool endPrinterJob(HDC dc) {
    // EndDoc runs only after a successful EndPage; the context is deleted either way.
    const bool ended = EndPage(dc) > 0 && EndDoc(dc) > 0;
    DeleteDC(dc);
    return ended;
}
