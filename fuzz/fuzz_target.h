// What every fuzz target provides: the libFuzzer entry, and a run of one whole document (a
// seed or a real-world file, taken as it stands) through every configuration the target knows.
#ifndef PX8EPS_FUZZ_FUZZ_TARGET_H
#define PX8EPS_FUZZ_FUZZ_TARGET_H

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

// Runs `data` as a complete document, without taking configuration from its last bytes.
// Returns the number of configurations run.
int fuzzRunDocument(const uint8_t* data, size_t size);

#endif
