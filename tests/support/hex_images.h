// Embedded 8-bit images whose every byte is known, and their rows read as a host reads them.
#ifndef PX8EPS_TESTS_HEX_IMAGES_H
#define PX8EPS_TESTS_HEX_IMAGES_H

#include <cstdint>
#include <string>
#include <vector>

#include "family/pxdl_api.h"

namespace heximages {

using Bytes = std::vector<uint8_t>;

// The byte at `column` of data row `row` of image `seed`: every image and row differs.
uint8_t pixel(int seed, int row, int column);

// A text-form document with an 8-bit image of `width` x `rows` whose hex text runs in lines of
// 78 digits, so that rows begin anywhere in a line. Its "%ImageData:" line gives `height` rows
// (the rows of data unless given).
std::string imageDocument(int seed, int width, int rows, int height = 0);

// Data rows first to first + count - 1 of image `seed` as PXDLread_rows delivers them:
// bottom-up, `width` bytes a row.
Bytes expectedRows(int seed, int width, int first, int count);

struct Rows {
    int32_t status;
    Bytes bytes;
};

// One PXDLread_rows call for `count` rows of `width` bytes into a buffer of 0xEE bytes.
Rows readRows(HGLOBAL handle, int count, int width);

}  // namespace heximages

#endif
