// What every benchmark program shares: the filter bound by ordinal as a host binds it, and a
// record opened over the benchmark stream.
#ifndef PX8EPS_BENCH_BENCH_FILTER_H
#define PX8EPS_BENCH_BENCH_FILTER_H

#include <string>

#include "host/binding/filter_binding.h"

// The filter's entries, bound once for the program; aborts when the filter does not bind.
const FilterEntries& filter();

// PXDLinit_image over `document` (made the benchmark stream's current document); aborts when
// the status is not STATUS_OK. Close the record with PXDLclose_image.
HGLOBAL openRecord(const std::string& document);

// DIB row length of an 8-bit image `width` pixels wide: rounded up to four bytes.
inline unsigned dibRowBytes(int width) { return (static_cast<unsigned>(width) + 3u) & ~3u; }

#endif
