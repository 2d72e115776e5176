/*
 * Builds the 14-byte file header byte by byte, low byte first, and writes it with the caller's
 * header block behind it; the rows are left to the caller.
 */
#include "host/images/bmp_writer.h"

bool bmpDepthSupported(int32_t bitCount) {
    switch (bitCount) {
        case 1: case 4: case 8: case 16: case 24: case 32: return true;
        default: return false;
    }
}

namespace {
void put16(uint8_t* at, uint32_t value) {
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}
void put32(uint8_t* at, uint32_t value) {
    put16(at, value & 0xFFFF);
    put16(at + 2, value >> 16);
}
}  // namespace

bool writeBmpHeaders(FILE* file, const void* block, uint32_t blockBytes, uint64_t pixelBytes) {
    // The rows are added in 64 bits, so that the check below sees a total the header's 32-bit size
    // field cannot hold.
    const uint64_t total = static_cast<uint64_t>(bmpPixelOffset(blockBytes)) + pixelBytes;
    if (total > 0xFFFFFFFFull) return false;
    uint8_t header[14] = {'B', 'M'};
    put32(header + 2, static_cast<uint32_t>(total));
    put32(header + 10, bmpPixelOffset(blockBytes));  // bytes 6 to 9 are reserved, 0
    return std::fwrite(header, 1, sizeof header, file) == sizeof header &&
           std::fwrite(block, 1, blockBytes, file) == blockBytes;
}
