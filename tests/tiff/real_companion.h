// The real companion px8tif.dil as its suites see it: bound by ordinal once per test program.
#ifndef PX8EPS_TESTS_TIFF_REAL_COMPANION_H
#define PX8EPS_TESTS_TIFF_REAL_COMPANION_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "host/binding/filter_binding.h"
#include "resources/px8tif_texts.h"

// The companion's entries; the program stops when it cannot be bound.
inline const FilterEntries& companion() {
    static FilterEntries entries = [] {
        FilterEntries e;
        std::string error;
        if (!bindFilter(TIF_MODULE_NAME, &e, &error)) {
            ADD_FAILURE() << error;
            std::abort();
        }
        return e;
    }();
    return entries;
}

// The text the companion's PXDLerror_string gives the calling thread now.
inline std::string companionText() {
    char buffer[512];
    companion().PXDLerror_string(buffer, sizeof buffer);
    return buffer;
}

#endif
