// Jobs on the PostScript printer that scripts/wine-session installs in the test prefix, and the
// program's own folder, which the build's other folders are found from.
#ifndef PX8EPS_TESTS_WIN32_WINE_PRINTER_H
#define PX8EPS_TESTS_WIN32_WINE_PRINTER_H

#include <string>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

// The running program's folder, with a trailing backslash.
std::string programFolder();

// A printer device context of "PX8EPS PostScript" with a job started whose output is
// `fileName` in the build's wine-printer folder, and its page started; null, with the reason in
// `why`, when the printer is missing or the job does not start.
HDC startPrinterJob(const char* fileName, std::string* why);

// Ends the page and the job and deletes the device context; false when either end failed.
bool endPrinterJob(HDC dc);

#endif
