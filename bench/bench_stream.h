// A document held in memory behind the host's stream callbacks, with nothing in the way: no log,
// no lock, no faults. One document at a time; each `open` gives a new handle on it, all handles
// share one position (the filter keeps at most one open while it reads).
#ifndef PX8EPS_BENCH_BENCH_STREAM_H
#define PX8EPS_BENCH_BENCH_STREAM_H

#include <cstdint>
#include <string>

#include "family/pxdl_api.h"

namespace benchstream {

// The callback table over the current document.
const StreamProcs* procs();

// Makes `bytes` the current document (kept by reference: it must outlive its use), rewinds,
// and returns its source value.
uint32_t useDocument(const std::string& bytes);

// A handle open on the current document at position 0, as the host opens one for
// PXDLinit_image.
uint32_t openHandle();

// Bytes delivered by `read` since the last call, and the number of `read` calls.
uint64_t takeBytesRead();
uint64_t takeReads();

}  // namespace benchstream

#endif
