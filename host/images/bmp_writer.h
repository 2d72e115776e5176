// Windows BMP files: a 14-byte file header, the bitmap header block, then the rows bottom-up.
#ifndef PX8EPS_HOST_IMAGES_BMP_WRITER_H
#define PX8EPS_HOST_IMAGES_BMP_WRITER_H

#include <cstdint>
#include <cstdio>

// Bytes from the start of one bitmap row to the next: the row rounded up to whole 32-bit words,
// ((bitCount x width + 31) / 32) x 4. 0 for a width or depth of 0 or less. (Inline: modules that
// link no writer, such as the thumbnail provider, use it too.)
inline uint64_t dibRowBytes(int32_t bitCount, int32_t width) {
    if (bitCount <= 0 || width <= 0) return 0;
    return (static_cast<uint64_t>(bitCount) * static_cast<uint64_t>(width) + 31) / 32 * 4;
}

// Palette entries behind the header for a depth: 2, 16 or 256 for 1, 4 or 8 bits, else 0.
inline uint32_t dibPaletteEntries(int32_t bitCount) {
    return bitCount == 1 ? 2 : bitCount == 4 ? 16 : bitCount == 8 ? 256 : 0;
}

// Whether BMP readers know the depth: 1, 4, 8, 16, 24 or 32 bits per pixel.
bool bmpDepthSupported(int32_t bitCount);

// Writes the file header and the header block (`blockBytes` bytes at `block`: the 40-byte
// header and its palette) for `pixelBytes` bytes of rows that follow. The rows start at
// bmpPixelOffset(blockBytes). Returns false when the file refuses a write or the file would be
// larger than a BMP can say (4 GiB).
bool writeBmpHeaders(FILE* file, const void* block, uint32_t blockBytes, uint64_t pixelBytes);

// Offset of the first row in the file.
inline uint32_t bmpPixelOffset(uint32_t blockBytes) { return 14 + blockBytes; }

#endif
