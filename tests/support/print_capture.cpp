/*
 * Runs one PXDLprint call and gathers its output as plain bytes. Under Windows the output is a job
 * file, read back after the job has ended; elsewhere the pass-through escapes in a recording
 * context's journal are joined in call order. locateLine then cuts one line out of such bytes.
 */
#include "tests/support/print_capture.h"

#include <fstream>
#include <sstream>

#include "tests/support/filter_fixture.h"

#if defined(_WIN32)
#include "tests/win32/support/wine_printer.h"
#else
#include "platform/portable/gdi_controls.h"
#endif

PrintedJob printJob(HGLOBAL handle, const RECT& destination, const RECT& source,
                    const std::string& name) {
    PrintedJob job = {false, "", 0, ""};
#if defined(_WIN32)
    HDC dc = startPrinterJob((name + ".ps").c_str(), &job.why);
    if (dc == nullptr) return job;
    job.status = filter().PXDLprint(handle, dc, &destination, &source);
    if (!endPrinterJob(dc)) {
        job.why = "the print job did not end";
        return job;
    }
    std::ifstream in(programFolder() + "..\\wine-printer\\" + name + ".ps", std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    job.bytes = bytes.str();
#else
    (void)name;
    HDC dc = portableCreateRecordingDc(nullptr);
    job.status = filter().PXDLprint(handle, dc, &destination, &source);
    for (const PortableGdiCall& call : portableJournal(dc)) {
        if (call.name == "Escape" && call.escape == POSTSCRIPT_PASSTHROUGH) {
            job.bytes.append(call.bytes.begin(), call.bytes.end());
        }
    }
    portableDeleteDc(dc);
#endif
    // Set even when PXDLprint fails: its outcome is in `status` alone.
    job.ran = true;
    return job;
}

std::string locateLine(const std::string& bytes) {
    const size_t end = bytes.find(" locate\n");
    if (end == std::string::npos) return "";
    // Walks back over the operands: in "\n10 -20 locate\n" it stops behind the first line feed, so
    // the result is "10 -20 locate\n".
    size_t start = end;
    while (start > 0 && (bytes[start - 1] == ' ' || bytes[start - 1] == '-' ||
                         (bytes[start - 1] >= '0' && bytes[start - 1] <= '9'))) {
        --start;
    }
    return bytes.substr(start, end + 8 - start);
}
