// Documents that cannot be read twice: standard input ("-") and any input that cannot seek (a
// pipe, a FIFO, a terminal, /dev/stdin or <(...) on one of those). The filter seeks and
// opens a document more than once, so such an input is read whole first: a small one into
// memory, a larger one into an unnamed temporary file (memory stays flat), in binary mode.
#ifndef PX8EPS_HOST_FILES_INPUT_SPOOL_H
#define PX8EPS_HOST_FILES_INPUT_SPOOL_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Inputs up to this many bytes are kept in memory.
constexpr uint64_t kSpoolMemoryBytes = 1024 * 1024;

// The bytes of an input read whole: in `bytes`, or in `file` (an unnamed temporary file,
// binary) when there were more than kSpoolMemoryBytes.
struct SpooledInput {
    std::vector<uint8_t> bytes;
    FILE* file = nullptr;
    uint64_t size = 0;
};

// Whether `path` is read whole before the filter sees it: "-", or a name whose file (links
// followed) cannot seek: a FIFO or pipe, a socket, a character device that refuses to seek.
bool inputIsReadWhole(const std::string& path);

// Reads `path` ("-": standard input) to its end into `out`. Returns false with a reason in
// `error` when it cannot be opened or read, when no temporary file can be made, or when it
// holds `limit` bytes or more (nothing is kept then).
bool spoolInput(const std::string& path, uint64_t limit, SpooledInput* out, std::string* error);

// Closes the temporary file, if any, and empties `input`.
void releaseSpooledInput(SpooledInput* input);

// Reads up to `count` bytes at `position`; returns how many (0 at or past the end).
size_t readSpooled(const SpooledInput& input, uint64_t position, uint8_t* to, size_t count);

#endif
