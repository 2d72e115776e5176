// PNG rows from bitmap rows: a DIB row in the bytes a PNG row holds, and the row filters that
// go in front of deflate.
#ifndef PX8EPS_HOST_IMAGES_PNG_ROWS_H
#define PX8EPS_HOST_IMAGES_PNG_ROWS_H

#include <cstddef>
#include <cstdint>

// Bytes of one PNG row (without its filter byte) for a DIB row of `bitCount` bits per pixel
// and `width` pixels: the same bits for 1, 4 and 8 bits, three bytes a pixel (8-bit RGB) for
// 16, 24 and 32 bits. 0 for another depth.
size_t pngRowBytes(int32_t bitCount, int32_t width);

// Writes the PNG form of the DIB row `dib` (pngRowBytes bytes) to `png`: BGR and BGRx become
// RGB, 5-5-5 words become 8-bit RGB (each channel's top bits repeated below it), 1, 4 and 8
// bits are copied, with the bits past the last pixel set to 0 (so that they cost nothing).
void pngRowFromDib(int32_t bitCount, int32_t width, const uint8_t* dib, uint8_t* png);

// Which row filters a row may get: bit t stands for PNG filter type t (0 none, 1 sub, 2 up,
// 3 average, 4 Paeth).
enum : uint8_t {
    PNG_FILTERS_NONE = 0x01,
    PNG_FILTERS_ALL = 0x1F,
};

// Writes the filtered row to `out`: the filter type byte, then `bytes` bytes. `row` and
// `previous` (null for the first row of the image) are PNG rows; `pixelBytes` is the distance
// to the byte of the pixel to the left (1 for fewer than 8 bits a pixel). Of the filters in
// `candidates` (none always among them), the row gets the one whose bytes, read as signed, sum
// to the least absolute value; the lower type on a tie.
void filterPngRow(uint8_t candidates, size_t pixelBytes, const uint8_t* row,
                  const uint8_t* previous, size_t bytes, uint8_t* out);

#endif
