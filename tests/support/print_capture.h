// A print through the filter on a device that takes PostScript, as both builds can run it:
// natively a recording device context, under Wine a job on the test prefix's PostScript printer
// (scripts/wine-session installs it).
#ifndef PX8EPS_TESTS_PRINT_CAPTURE_H
#define PX8EPS_TESTS_PRINT_CAPTURE_H

#include <string>

#include "family/pxdl_api.h"

struct PrintedJob {
    bool ran;            // false: no device could be had (`why` says why)
    std::string why;
    int32_t status;      // PXDLprint's
    std::string bytes;   // the pass-through bytes natively; the whole job file under Wine
};

// Prints `handle` with the rectangles given (device units, image pixels); `name` names the
// job's file under Wine.
PrintedJob printJob(HGLOBAL handle, const RECT& destination, const RECT& source,
                    const std::string& name);

// The job's `locate` line with its line feed, empty when it has none.
std::string locateLine(const std::string& bytes);

#endif
