/*
 * Makes image bytes from a formula, so that expected rows can be computed instead of stored.
 * imageDocument writes them as hex text, readRows fetches them through the filter, and
 * expectedRows gives the same bytes in delivery order for comparison.
 */
#include "tests/support/hex_images.h"

#include "tests/support/documents.h"
#include "tests/support/filter_fixture.h"

namespace heximages {

uint8_t pixel(int seed, int row, int column) {
    // The cast keeps the sum modulo 256: seed 1, row 2, column 3 gives 97 + 62 + 21 + 0 = 180.
    return static_cast<uint8_t>(seed * 97 + row * 31 + column * 7 + ((row * column) >> 3));
}

std::string imageDocument(int seed, int width, int rows, int height) {
    static const char digits[] = "0123456789ABCDEF";
    std::string hex;
    int inLine = 0;
    for (int r = 0; r < rows; ++r) {
        for (int x = 0; x < width; ++x) {
            const uint8_t b = pixel(seed, r, x);
            for (char digit : {digits[b >> 4], digits[b & 15]}) {
                hex += digit;
                // 78 digits are 39 bytes, so with a width of 50 the first row ends inside the
                // second line.
                if (++inLine == 78) {
                    hex += '\n';
                    inLine = 0;
                }
            }
        }
    }
    return docs::embeddedImage(width, height != 0 ? height : rows, 8, width, 72, {hex});
}

Bytes expectedRows(int seed, int width, int first, int count) {
    Bytes out;
    // Runs from the last row down: first 2 and count 3 give rows 4, 3, 2.
    for (int r = first + count - 1; r >= first; --r) {
        for (int x = 0; x < width; ++x) out.push_back(pixel(seed, r, x));
    }
    return out;
}

Rows readRows(HGLOBAL handle, int count, int width) {
    // The fill value shows which bytes a short or failed read left alone.
    Rows got{0, Bytes(static_cast<size_t>(count) * width, 0xEE)};
    got.status = filter().PXDLread_rows(handle, got.bytes.data(), count, width, 0, 0);
    return got;
}

}  // namespace heximages
