/*
 * Binds the filter's entries on first use and keeps them in a function-local static, so later
 * calls skip the binding. Opening a record makes the document current first, then opens a stream
 * handle and passes both to the filter.
 */
#include "bench/bench_filter.h"

#include <cstdio>
#include <cstdlib>

#include "bench/bench_stream.h"
#include "resources/texts.h"

const FilterEntries& filter() {
    static FilterEntries entries = [] {
        FilterEntries e;
        std::string error;
        if (!bindFilter(PX_MODULE_NAME, &e, &error)) {
            std::fprintf(stderr, "bench: %s\n", error.c_str());
            std::abort();
        }
        return e;
    }();
    return entries;
}

HGLOBAL openRecord(const std::string& document) {
    const uint32_t source = benchstream::useDocument(document);
    const uint32_t stream = benchstream::openHandle();
    HGLOBAL image = nullptr;
    const int32_t status =
        filter().PXDLinit_image(source, &image, stream, 0, 0, benchstream::procs());
    // A null handle ends the run even when the status is STATUS_OK.
    if (status != STATUS_OK || image == nullptr) {
        char text[256] = "";
        filter().PXDLerror_string(text, sizeof text);
        std::fprintf(stderr, "bench: PXDLinit_image gave %d: %s\n", static_cast<int>(status), text);
        std::abort();
    }
    return image;
}
