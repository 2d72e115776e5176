// The inner loops of hex row decoding, over bytes already in memory, in one version per
// instruction set. The version used is chosen once, on first use, from what the processor
// offers (and, for AVX2, what the operating system saves): AVX2, else SSSE3, else SSE2, else
// plain code. Every version gives exactly the same results.
//
// A character is passed over when it is CR, LF, space or 0x1A; every other character is a
// digit. A byte is made of two digits by the digit rule: value v(c) = c - 87 for 'a' to 'f'
// (lower-case digits read as upper-case ones), c - 55 for any other c above '9', else c - 48;
// byte = (v(high) * 16) | v(low), cut to 8 bits.
#ifndef PX8EPS_READER_HEX_DIGITS_H
#define PX8EPS_READER_HEX_DIGITS_H

#include <cstdint>

enum class HexPath : uint8_t { kPlain, kSse2, kSsse3, kAvx2 };
constexpr int kHexPathCount = 4;

// Room that stageDigits may write beyond the digits it reports, and the most digits that one
// call of it adds (one reader buffer's worth).
constexpr uint32_t kStagingSlack = 64;
constexpr uint32_t kStagingDigits = 512 + 2;

struct HexKernels {
    HexPath path;
    // Appends the digits of [p, end) to `staging` from index `staged` on, stopping once
    // `staged` reaches `want` (want > staged) or at `end`. Returns the new count and sets
    // `*next` just after the last digit taken, or to `end` when the characters ran out first.
    // May write up to kStagingSlack bytes beyond the returned count.
    uint32_t (*stageDigits)(const uint8_t* p, const uint8_t* end, uint8_t* staging,
                            uint32_t staged, uint32_t want, const uint8_t** next);
    // Passes over up to `want` (> 0) digits of [p, end). Returns how many it passed over and
    // sets `*next` just after the last of them, or to `end` when fewer were there.
    uint32_t (*passOver)(const uint8_t* p, const uint8_t* end, uint32_t want,
                         const uint8_t** next);
    // Writes `pairs` bytes to `out`, each from two consecutive digits of `digits`.
    void (*decodePairs)(const uint8_t* digits, uint32_t pairs, uint8_t* out);
};

// The kernels in use, chosen on the first call.
const HexKernels& hexKernels();

// The path chosen on first use: the most capable one available.
HexPath bestHexPath();

// Whether this processor and build can run `path`.
bool hexPathAvailable(HexPath path);

// Makes `path` the one in use (for tests and benchmarks). Returns false, changing nothing,
// when the path is not available.
bool useHexPath(HexPath path);

// "plain", "SSE2", "SSSE3" or "AVX2".
const char* hexPathName(HexPath path);

#endif
