#include "host/images/png_rows.h"

#include <cstring>

size_t pngRowBytes(int32_t bitCount, int32_t width) {
    if (width <= 0) return 0;
    const size_t pixels = static_cast<size_t>(width);
    switch (bitCount) {
    case 1: return (pixels + 7) / 8;
    case 4: return (pixels + 1) / 2;
    case 8: return pixels;
    case 16:
    case 24:
    case 32: return 3 * pixels;
    default: return 0;
    }
}

void pngRowFromDib(int32_t bitCount, int32_t width, const uint8_t* dib, uint8_t* png) {
    const size_t pixels = width > 0 ? static_cast<size_t>(width) : 0;
    if (bitCount == 16) {  // little-endian words, 5-5-5
        for (size_t x = 0; x < pixels; ++x) {
            const uint32_t word = dib[2 * x] | static_cast<uint32_t>(dib[2 * x + 1]) << 8;
            const uint32_t r = word >> 10 & 31, g = word >> 5 & 31, b = word & 31;
            png[3 * x] = static_cast<uint8_t>(r << 3 | r >> 2);
            png[3 * x + 1] = static_cast<uint8_t>(g << 3 | g >> 2);
            png[3 * x + 2] = static_cast<uint8_t>(b << 3 | b >> 2);
        }
    } else if (bitCount == 24 || bitCount == 32) {
        const size_t step = static_cast<size_t>(bitCount) / 8;
        for (size_t x = 0; x < pixels; ++x) {
            png[3 * x] = dib[step * x + 2];
            png[3 * x + 1] = dib[step * x + 1];
            png[3 * x + 2] = dib[step * x];
        }
    } else {
        const size_t bytes = pngRowBytes(bitCount, width);
        std::memcpy(png, dib, bytes);
        const unsigned spare = static_cast<unsigned>(bytes * 8 - pixels * bitCount);
        if (bytes > 0) png[bytes - 1] &= static_cast<uint8_t>(0xFF << spare);  // bits past the width: 0
    }
}

namespace {
enum : uint8_t { FILTER_NONE = 0, FILTER_SUB = 1, FILTER_UP = 2, FILTER_AVERAGE = 3, FILTER_PAETH = 4 };

// |v| of a filtered byte read as signed.
inline uint32_t magnitude(uint8_t v) { return v < 128 ? v : 256u - v; }

// The Paeth predictor of the PNG format: of left, above and upper left, the one nearest to
// left + above - upper left (left first, then above, on a tie).
inline uint8_t paeth(int a, int b, int c) {
    const int pa = b > c ? b - c : c - b;
    const int pb = a > c ? a - c : c - a;
    const int sum = a + b - 2 * c;
    const int pc = sum < 0 ? -sum : sum;
    return static_cast<uint8_t>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// The byte of filter `type` at position x of `row`: `left`, `up` and `corner` are the raw bytes
// left of it, above it and above left (0 outside the image).
inline uint8_t filtered(uint8_t type, uint8_t raw, uint8_t left, uint8_t up, uint8_t corner) {
    switch (type) {
    case FILTER_SUB: return static_cast<uint8_t>(raw - left);
    case FILTER_UP: return static_cast<uint8_t>(raw - up);
    case FILTER_AVERAGE: return static_cast<uint8_t>(raw - ((left + up) >> 1));
    case FILTER_PAETH: return static_cast<uint8_t>(raw - paeth(left, up, corner));
    default: return raw;
    }
}

// The sums of |filtered byte| for the five filters, in type order. Separate loops over one
// row, each simple enough for the compiler to run on vector registers.
void filterSums(size_t n, const uint8_t* row, const uint8_t* previous, size_t bytes,
                uint32_t sums[5]) {
    uint32_t none = 0, sub = 0, up = 0, average = 0, best = 0;
    for (size_t x = 0; x < bytes; ++x) none += magnitude(row[x]);
    for (size_t x = 0; x < n && x < bytes; ++x) {
        const uint8_t b = previous[x];
        sub += magnitude(row[x]);
        up += magnitude(static_cast<uint8_t>(row[x] - b));
        average += magnitude(static_cast<uint8_t>(row[x] - (b >> 1)));
        best += magnitude(static_cast<uint8_t>(row[x] - b));  // Paeth of (0, b, 0) is b
    }
    for (size_t x = n; x < bytes; ++x) {
        const uint8_t a = row[x - n], b = previous[x], c = previous[x - n];
        sub += magnitude(static_cast<uint8_t>(row[x] - a));
        up += magnitude(static_cast<uint8_t>(row[x] - b));
        average += magnitude(static_cast<uint8_t>(row[x] - ((a + b) >> 1)));
        best += magnitude(static_cast<uint8_t>(row[x] - paeth(a, b, c)));
    }
    sums[0] = none;
    sums[1] = sub;
    sums[2] = up;
    sums[3] = average;
    sums[4] = best;
}
}  // namespace

void filterPngRow(uint8_t candidates, size_t pixelBytes, const uint8_t* row,
                  const uint8_t* previous, size_t bytes, uint8_t* out) {
    uint8_t type = FILTER_NONE;
    if (candidates != PNG_FILTERS_NONE) {
        uint32_t sums[5];
        if (previous != nullptr) {
            filterSums(pixelBytes, row, previous, bytes, sums);
        } else {
            // The first row: above is all 0, so up is none and Paeth is sub.
            uint32_t none = 0, sub = 0, average = 0;
            for (size_t x = 0; x < bytes; ++x) {
                const uint8_t a = x >= pixelBytes ? row[x - pixelBytes] : 0;
                none += magnitude(row[x]);
                sub += magnitude(static_cast<uint8_t>(row[x] - a));
                average += magnitude(static_cast<uint8_t>(row[x] - (a >> 1)));
            }
            const uint32_t first[5] = {none, sub, none, average, sub};
            std::memcpy(sums, first, sizeof sums);
        }
        for (uint8_t t = 1; t < 5; ++t) {
            if ((candidates >> t & 1) != 0 && sums[t] < sums[type]) type = t;
        }
    }
    out[0] = type;
    uint8_t* to = out + 1;
    if (type == FILTER_NONE) {
        std::memcpy(to, row, bytes);
        return;
    }
    const size_t n = pixelBytes < bytes ? pixelBytes : bytes;
    for (size_t x = 0; x < n; ++x) {  // no pixel to the left
        to[x] = filtered(type, row[x], 0, previous != nullptr ? previous[x] : 0, 0);
    }
    // One loop for each filter, so that each runs on vector registers.
    if (type == FILTER_SUB) {
        for (size_t x = n; x < bytes; ++x) to[x] = static_cast<uint8_t>(row[x] - row[x - n]);
    } else if (previous == nullptr) {  // average of the left byte and 0; Paeth is sub
        for (size_t x = n; x < bytes; ++x) {
            to[x] = static_cast<uint8_t>(row[x] - (type == FILTER_AVERAGE ? row[x - n] >> 1 : row[x - n]));
        }
    } else if (type == FILTER_UP) {
        for (size_t x = n; x < bytes; ++x) to[x] = static_cast<uint8_t>(row[x] - previous[x]);
    } else if (type == FILTER_AVERAGE) {
        for (size_t x = n; x < bytes; ++x) {
            to[x] = static_cast<uint8_t>(row[x] - ((row[x - n] + previous[x]) >> 1));
        }
    } else {
        for (size_t x = n; x < bytes; ++x) {
            to[x] = static_cast<uint8_t>(row[x] - paeth(row[x - n], previous[x], previous[x - n]));
        }
    }
}
