// What the fuzz targets share: the filter bound once, the stand-in companion loaded or not on
// demand, and the checks that every input must pass (a failed check aborts, so that libFuzzer
// and the replay driver report it like a crash).
#ifndef PX8EPS_FUZZ_HARNESS_H
#define PX8EPS_FUZZ_HARNESS_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "host/binding/filter_binding.h"
#include "resources/texts.h"
#include "tests/support/companion/px8tif_control.h"

namespace harness {

// The filter's entries, bound by ordinal on first use.
const FilterEntries& filter();

// Loads or unloads the stand-in companion so that the filter finds it or not. The script is
// reset to its defaults and the call log emptied whenever it is loaded.
void useCompanion(bool loaded);
StubScript* companionScript();

// Hides (or shows) one export of the companion.
void hideCompanionExport(uint16_t ordinal, bool hidden);

// Closes whatever second stream the companion still holds and shows every export again.
void settleCompanion();

// The text PXDLerror_string gives the calling thread.
std::string errorText();

// Aborts with `what` when `condition` is false.
void require(bool condition, const char* what);
void require(bool condition, const std::string& what);

// Frees a bitmap header block handed to the host through DibInfo (the host owns it).
void releaseHeaderBlock(const void* bitmapInfo);

// A little-endian reader over the configuration bytes at the end of an input.
struct Tail {
    const uint8_t* bytes;
    size_t size;
    size_t at;
    uint8_t byte();  // 0 once the bytes are used up
    uint16_t word();
};

// Splits an input into its document and the `tailBytes` configuration bytes after it; an
// input shorter than that is all document with an empty tail.
void splitInput(const uint8_t* data, size_t size, size_t tailBytes, const uint8_t** document,
                size_t* documentSize, Tail* tail);

}  // namespace harness

#endif
