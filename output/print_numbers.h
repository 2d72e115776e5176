// The twelve numbers of the `locate` line and their text, shared by the print and its tests.
#ifndef PX8EPS_OUTPUT_PRINT_NUMBERS_H
#define PX8EPS_OUTPUT_PRINT_NUMBERS_H

#include <algorithm>
#include <cstdint>

#include "filter/eps_image.h"
#include "reader/numbers.h"

struct LocateNumbers {
    int32_t srcl, srct, srcr, srcb;  // points of the document
    int32_t dstl, dstt, dstr, dstb;  // device units
    int32_t clipl, clipt, clipr, clipb;
};

// A 64-bit integer clamped to the signed 32-bit range.
inline int32_t saturateToInt32(int64_t value) {
    return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

// The source numbers from the record's bounding box and bitmap size (both must be positive)
// and `source` (image pixels, origin top left); the destination and clip numbers are copied
// from the rectangles given (device units). Every conversion to 32 bits saturates.
LocateNumbers locateNumbers(const EpsImage* record, const RECT& source, const RECT& destination,
                            const RECT& clip);

// Writes the `locate` line with its line feed and a NUL into `text` (room for 152 bytes) and
// returns its length.
int formatLocateLine(char* text, const LocateNumbers& numbers);

#endif
