// The inner loops of hex row decoding: plain code, SSE2, SSSE3 and AVX2 versions, and the choice
// among them. The vector versions compile through per-function target attributes, so that one
// object serves every processor; they run only after the processor check says they may.
//
// Staging: digits are first copied out of the reader's buffer, with the characters passed over
// left out, into a staging array; then pairs of staged digits become bytes. A block of
// characters without one passed over is copied whole; a block with one run of them (a line end)
// is copied as the characters before the run followed by those after it, read again from just
// past the run; other blocks go through a shuffle table (SSSE3, AVX2) or one character at a time.
#include "reader/hex_digits.h"

#include <atomic>
#include <cstddef>

#if defined(__i386__) || defined(__x86_64__)
#define PX_HEX_X86 1
#include <cpuid.h>
#include <immintrin.h>
#define PX_TARGET_SSE2 __attribute__((target("sse2")))
#define PX_TARGET_SSSE3 __attribute__((target("ssse3")))
#define PX_TARGET_AVX2 __attribute__((target("avx2,popcnt")))
#endif

namespace {

struct DigitTables {
    uint8_t skip[256];      // 1 for a character passed over
    uint8_t highBits[256];  // (v(c) * 16) cut to 8 bits
    uint8_t low8[256];      // v(c) cut to 8 bits
    // For the 8 characters of a group whose passed-over ones are the bits of the index: the
    // places of the others in order, then 0x80 (which makes a shuffle give 0); the second copy
    // is for the upper group of 16 and adds 8.
    uint8_t keepOrder[2][256][8];
    uint8_t keepCount[256];  // how many of the 8 are kept
    // 32 zero bytes, then 32 of 0xFF: the 32 (or 16) bytes from index 32 - n are 0xFF from
    // place n on.
    uint8_t fromPlace[64];
};

constexpr DigitTables makeTables() {
    DigitTables t{};
    for (int c = 0; c < 256; ++c) {
        const int value = (c >= 'a' && c <= 'f') ? c - 87 : c > '9' ? c - 55 : c - 48;
        t.skip[c] = (c == '\r' || c == '\n' || c == ' ' || c == 0x1A) ? 1 : 0;
        t.highBits[c] = static_cast<uint8_t>((value & 0x0F) << 4);
        t.low8[c] = static_cast<uint8_t>(value & 0xFF);
    }
    for (int bits = 0; bits < 256; ++bits) {
        int kept = 0;
        for (int i = 0; i < 8; ++i) {
            if ((bits >> i & 1) == 0) {
                t.keepOrder[0][bits][kept] = static_cast<uint8_t>(i);
                t.keepOrder[1][bits][kept] = static_cast<uint8_t>(i + 8);
                ++kept;
            }
        }
        t.keepCount[bits] = static_cast<uint8_t>(kept);
        for (int i = kept; i < 8; ++i) t.keepOrder[0][bits][i] = t.keepOrder[1][bits][i] = 0x80;
    }
    for (int i = 32; i < 64; ++i) t.fromPlace[i] = 0xFF;
    return t;
}
alignas(64) constexpr DigitTables kTables = makeTables();

// ---- Plain code: also the tail of every vector version --------------------------------------

uint32_t stagePlain(const uint8_t* p, const uint8_t* end, uint8_t* staging, uint32_t staged,
                    uint32_t want, const uint8_t** next) {
    while (p != end) {
        const uint8_t c = *p++;
        if (kTables.skip[c]) continue;
        staging[staged++] = c;
        if (staged == want) break;
    }
    *next = p;
    return staged;
}

uint32_t passOverPlain(const uint8_t* p, const uint8_t* end, uint32_t want, const uint8_t** next) {
    uint32_t counted = 0;
    while (p != end) {
        if (kTables.skip[*p++]) continue;
        if (++counted == want) break;
    }
    *next = p;
    return counted;
}

void decodePairsPlain(const uint8_t* digits, uint32_t pairs, uint8_t* out) {
    for (uint32_t i = 0; i < pairs; ++i) {
        out[i] = kTables.highBits[digits[2 * i]] | kTables.low8[digits[2 * i + 1]];
    }
}

// Copies the digits among the 16 characters at `p` (none of them may be wanted beyond what the
// caller has room and need for) one at a time.
inline uint32_t stageEach(const uint8_t* p, uint32_t n, uint8_t* staging, uint32_t staged) {
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t c = p[i];
        staging[staged] = c;
        staged += 1u - kTables.skip[c];
    }
    return staged;
}

#if defined(PX_HEX_X86)

// ---- SSE2 -----------------------------------------------------------------------------------

// 0xFF in each place of the 16 characters that holds one passed over.
PX_TARGET_SSE2 inline __m128i passedOverSse2(__m128i chars) {
    return _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(chars, _mm_set1_epi8('\r')),
                                     _mm_cmpeq_epi8(chars, _mm_set1_epi8('\n'))),
                        _mm_or_si128(_mm_cmpeq_epi8(chars, _mm_set1_epi8(' ')),
                                     _mm_cmpeq_epi8(chars, _mm_set1_epi8(0x1A))));
}

// The digit values of 16 characters, cut to 8 bits.
PX_TARGET_SSE2 inline __m128i digitValues(__m128i chars) {
    const __m128i atMostNine =
        _mm_cmpeq_epi8(_mm_subs_epu8(chars, _mm_set1_epi8('9')), _mm_setzero_si128());
    const __m128i lowerLetter = _mm_cmpeq_epi8(
        _mm_subs_epu8(_mm_sub_epi8(chars, _mm_set1_epi8('a')), _mm_set1_epi8(5)),
        _mm_setzero_si128());
    const __m128i upper = _mm_sub_epi8(chars, _mm_and_si128(lowerLetter, _mm_set1_epi8(32)));
    return _mm_add_epi8(_mm_sub_epi8(upper, _mm_set1_epi8(55)),
                        _mm_and_si128(atMostNine, _mm_set1_epi8(7)));
}

// Each 16-bit lane of 16 digit values (high digit in the low byte) as its byte, in the lane's
// low byte.
PX_TARGET_SSE2 inline __m128i pairBytes(__m128i values) {
    const __m128i high = _mm_slli_epi16(_mm_and_si128(values, _mm_set1_epi16(0x000F)), 4);
    return _mm_or_si128(high, _mm_srli_epi16(values, 8));
}

// The 16 bytes of the 32 digits at `d`.
PX_TARGET_SSE2 inline __m128i decode32Sse2(const uint8_t* d) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + 16));
    return _mm_packus_epi16(pairBytes(digitValues(a)), pairBytes(digitValues(b)));
}

// Pairs from 16 on: 16 bytes a step; the last step ends at the last pair, rewriting some bytes
// with the values they already hold, so that nothing past `out + pairs` is written.
PX_TARGET_SSE2 void decodePairsSse2(const uint8_t* digits, uint32_t pairs, uint8_t* out) {
    if (pairs < 16) {
        decodePairsPlain(digits, pairs, out);
        return;
    }
    uint32_t i = 0;
    for (; pairs - i >= 16; i += 16) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), decode32Sse2(digits + 2 * i));
    }
    if (i != pairs) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + pairs - 16),
                         decode32Sse2(digits + 2 * (pairs - 16)));
    }
}

// Stages the 16 characters at `p`, whose passed-over places are the bits of `mask` (not 0), for
// SSE2: one run of them by reading again past the run, anything else one at a time.
PX_TARGET_SSE2 inline uint32_t stageBrokenSse2(const uint8_t* p, const uint8_t* end,
                                               __m128i chars, unsigned mask, uint8_t* staging,
                                               uint32_t staged) {
    const unsigned before = static_cast<unsigned>(__builtin_ctz(mask));
    const unsigned rest = mask >> before;
    const unsigned run = static_cast<unsigned>(__builtin_ctz(~rest));
    if ((rest >> run) != 0) return stageEach(p, 16, staging, staged);
    if (before + run == 16) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(staging + staged), chars);
        return staged + before;
    }
    if (end - p < static_cast<ptrdiff_t>(16 + run)) return stageEach(p, 16, staging, staged);
    const __m128i after = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + run));
    const __m128i take =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(kTables.fromPlace + 32 - before));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(staging + staged),
                     _mm_or_si128(_mm_andnot_si128(take, chars), _mm_and_si128(take, after)));
    return staged + 16 - run;
}

PX_TARGET_SSE2 uint32_t stageSse2(const uint8_t* p, const uint8_t* end, uint8_t* staging,
                                  uint32_t staged, uint32_t want, const uint8_t** next) {
    while (end - p >= 16 && want - staged >= 16) {
        const __m128i chars = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(passedOverSse2(chars)));
        if (mask == 0) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(staging + staged), chars);
            staged += 16;
        } else {
            staged = stageBrokenSse2(p, end, chars, mask, staging, staged);
        }
        p += 16;
    }
    if (staged == want) {
        *next = p;
        return staged;
    }
    return stagePlain(p, end, staging, staged, want, next);
}

PX_TARGET_SSE2 uint32_t passOverSse2(const uint8_t* p, const uint8_t* end, uint32_t want,
                                     const uint8_t** next) {
    uint32_t counted = 0;
    while (end - p >= 32 && want - counted >= 32) {
        const __m128i first = passedOverSse2(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
        const __m128i second =
            passedOverSse2(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)));
        // 0xFF is -1: subtracting both from 0 leaves 0, 1 or 2 in each place, which sad adds.
        const __m128i perPlace = _mm_sub_epi8(_mm_sub_epi8(_mm_setzero_si128(), first), second);
        const __m128i sums = _mm_sad_epu8(perPlace, _mm_setzero_si128());
        counted += 32u - static_cast<uint32_t>(_mm_cvtsi128_si32(sums) +
                                                _mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
        p += 32;
    }
    if (counted == want) {
        *next = p;
        return counted;
    }
    return counted + passOverPlain(p, end, want - counted, next);
}

// ---- SSSE3 ----------------------------------------------------------------------------------

// 0xFF in each place of the 16 characters that holds one passed over: the table gives, for each
// low half, the one character with that low half among CR, LF and space (0xFF, which no
// character below 0x80 equals, for the others; characters from 0x80 on shuffle to 0).
PX_TARGET_SSSE3 inline __m128i passedOverSsse3(__m128i chars) {
    const __m128i table = _mm_setr_epi8(' ', -1, -1, -1, -1, -1, -1, -1, -1, -1, '\n', -1, -1,
                                        '\r', -1, -1);
    return _mm_or_si128(_mm_cmpeq_epi8(chars, _mm_shuffle_epi8(table, chars)),
                        _mm_cmpeq_epi8(chars, _mm_set1_epi8(0x1A)));
}

// Stages the digits of the 16 characters `chars`, whose passed-over places are the bits of
// `mask`, through the shuffle table, 8 at a time.
PX_TARGET_SSSE3 inline uint32_t stageShuffled(__m128i chars, unsigned mask, uint8_t* staging,
                                              uint32_t staged) {
    const unsigned low = mask & 0xFF;
    const unsigned high = mask >> 8;
    const __m128i order = _mm_unpacklo_epi64(
        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kTables.keepOrder[0][low])),
        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kTables.keepOrder[1][high])));
    const __m128i kept = _mm_shuffle_epi8(chars, order);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(staging + staged), kept);
    staged += kTables.keepCount[low];
    _mm_storel_epi64(reinterpret_cast<__m128i*>(staging + staged), _mm_srli_si128(kept, 8));
    return staged + kTables.keepCount[high];
}

PX_TARGET_SSSE3 uint32_t stageSsse3(const uint8_t* p, const uint8_t* end, uint8_t* staging,
                                    uint32_t staged, uint32_t want, const uint8_t** next) {
    while (end - p >= 16 && want - staged >= 16) {
        const __m128i chars = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(passedOverSsse3(chars)));
        if (mask == 0) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(staging + staged), chars);
            staged += 16;
        } else {
            staged = stageShuffled(chars, mask, staging, staged);
        }
        p += 16;
    }
    if (staged == want) {
        *next = p;
        return staged;
    }
    return stagePlain(p, end, staging, staged, want, next);
}

// ---- AVX2 -----------------------------------------------------------------------------------

PX_TARGET_AVX2 inline __m256i passedOverAvx2(__m256i chars) {
    const __m256i table = _mm256_setr_epi8(' ', -1, -1, -1, -1, -1, -1, -1, -1, -1, '\n', -1, -1,
                                           '\r', -1, -1, ' ', -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                           '\n', -1, -1, '\r', -1, -1);
    return _mm256_or_si256(_mm256_cmpeq_epi8(chars, _mm256_shuffle_epi8(table, chars)),
                           _mm256_cmpeq_epi8(chars, _mm256_set1_epi8(0x1A)));
}

PX_TARGET_AVX2 inline __m256i digitValuesAvx2(__m256i chars) {
    const __m256i atMostNine =
        _mm256_cmpeq_epi8(_mm256_subs_epu8(chars, _mm256_set1_epi8('9')), _mm256_setzero_si256());
    const __m256i lowerLetter = _mm256_cmpeq_epi8(
        _mm256_subs_epu8(_mm256_sub_epi8(chars, _mm256_set1_epi8('a')), _mm256_set1_epi8(5)),
        _mm256_setzero_si256());
    const __m256i upper =
        _mm256_sub_epi8(chars, _mm256_and_si256(lowerLetter, _mm256_set1_epi8(32)));
    return _mm256_add_epi8(_mm256_sub_epi8(upper, _mm256_set1_epi8(55)),
                           _mm256_and_si256(atMostNine, _mm256_set1_epi8(7)));
}

PX_TARGET_AVX2 inline __m256i pairBytesAvx2(__m256i values) {
    const __m256i high =
        _mm256_slli_epi16(_mm256_and_si256(values, _mm256_set1_epi16(0x000F)), 4);
    return _mm256_or_si256(high, _mm256_srli_epi16(values, 8));
}

// The 32 bytes of the 64 digits at `d`.
PX_TARGET_AVX2 inline __m256i decode64Avx2(const uint8_t* d) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + 32));
    const __m256i packed =
        _mm256_packus_epi16(pairBytesAvx2(digitValuesAvx2(a)), pairBytesAvx2(digitValuesAvx2(b)));
    return _mm256_permute4x64_epi64(packed, 0xD8);  // the lanes' halves back in order
}

PX_TARGET_AVX2 void decodePairsAvx2(const uint8_t* digits, uint32_t pairs, uint8_t* out) {
    if (pairs < 32) {
        decodePairsSse2(digits, pairs, out);
        return;
    }
    uint32_t i = 0;
    for (; pairs - i >= 32; i += 32) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), decode64Avx2(digits + 2 * i));
    }
    if (i != pairs) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + pairs - 32),
                            decode64Avx2(digits + 2 * (pairs - 32)));
    }
}

PX_TARGET_AVX2 inline uint32_t stageShuffledAvx2(__m256i chars, unsigned mask, uint8_t* staging,
                                                 uint32_t staged) {
    const unsigned low = mask & 0xFF, second = mask >> 8 & 0xFF;
    const unsigned third = mask >> 16 & 0xFF, high = mask >> 24;
    const __m128i lower = _mm256_castsi256_si128(chars);
    const __m128i upper = _mm256_extracti128_si256(chars, 1);
    const __m128i keptLower = _mm_shuffle_epi8(
        lower, _mm_unpacklo_epi64(
                   _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kTables.keepOrder[0][low])),
                   _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kTables.keepOrder[1][second]))));
    const __m128i keptUpper = _mm_shuffle_epi8(
        upper, _mm_unpacklo_epi64(
                   _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kTables.keepOrder[0][third])),
                   _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kTables.keepOrder[1][high]))));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(staging + staged), keptLower);
    staged += kTables.keepCount[low];
    _mm_storel_epi64(reinterpret_cast<__m128i*>(staging + staged), _mm_srli_si128(keptLower, 8));
    staged += kTables.keepCount[second];
    _mm_storel_epi64(reinterpret_cast<__m128i*>(staging + staged), keptUpper);
    staged += kTables.keepCount[third];
    _mm_storel_epi64(reinterpret_cast<__m128i*>(staging + staged), _mm_srli_si128(keptUpper, 8));
    return staged + kTables.keepCount[high];
}

PX_TARGET_AVX2 uint32_t stageAvx2(const uint8_t* p, const uint8_t* end, uint8_t* staging,
                                  uint32_t staged, uint32_t want, const uint8_t** next) {
    while (end - p >= 32 && want - staged >= 32) {
        const __m256i chars = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        const unsigned mask = static_cast<unsigned>(_mm256_movemask_epi8(passedOverAvx2(chars)));
        if (mask == 0) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(staging + staged), chars);
            staged += 32;
        } else {
            // One run of characters passed over (a line end): the ones before it, then those
            // after it read again from just past the run.
            const unsigned before = static_cast<unsigned>(__builtin_ctz(mask));
            const unsigned rest = mask >> before;
            const unsigned run = rest == 0xFFFFFFFFu >> before
                                     ? 32 - before
                                     : static_cast<unsigned>(__builtin_ctz(~rest));
            if (before + run == 32) {
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(staging + staged), chars);
                staged += before;
            } else if ((rest >> run) == 0 && end - p >= static_cast<ptrdiff_t>(32 + run)) {
                const __m256i after = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + run));
                const __m256i take = _mm256_loadu_si256(
                    reinterpret_cast<const __m256i*>(kTables.fromPlace + 32 - before));
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(staging + staged),
                                    _mm256_blendv_epi8(chars, after, take));
                staged += 32 - run;
            } else {
                staged = stageShuffledAvx2(chars, mask, staging, staged);
            }
        }
        p += 32;
    }
    if (staged == want) {
        *next = p;
        return staged;
    }
    return stageSsse3(p, end, staging, staged, want, next);
}

PX_TARGET_AVX2 uint32_t passOverAvx2(const uint8_t* p, const uint8_t* end, uint32_t want,
                                     const uint8_t** next) {
    uint32_t counted = 0;
    while (end - p >= 32 && want - counted >= 32) {
        const __m256i chars = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        const unsigned mask = static_cast<unsigned>(_mm256_movemask_epi8(passedOverAvx2(chars)));
        counted += 32u - static_cast<uint32_t>(__builtin_popcount(mask));
        p += 32;
    }
    if (counted == want) {
        *next = p;
        return counted;
    }
    return counted + passOverSse2(p, end, want - counted, next);
}

// ---- What the processor offers --------------------------------------------------------------

struct Features {
    bool sse2, ssse3, avx2;
};

// CPUID, and XGETBV for whether the operating system saves the AVX registers.
Features processorFeatures() {
    Features f = {false, false, false};
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return f;
    f.sse2 = (d >> 26 & 1) != 0;
    f.ssse3 = f.sse2 && (c >> 9 & 1) != 0;
    const bool osSavesAvx = [&] {
        if ((c >> 27 & 1) == 0 || (c >> 28 & 1) == 0) return false;  // OSXSAVE, AVX
        unsigned low, high;
        __asm__ volatile(".byte 0x0f, 0x01, 0xd0" : "=a"(low), "=d"(high) : "c"(0));  // xgetbv
        return (low & 0x6) == 0x6;  // the SSE and AVX states
    }();
    const bool popcnt = (c >> 23 & 1) != 0;
    unsigned a7, b7, c7, d7;
    const bool leaf7 = __get_cpuid_count(7, 0, &a7, &b7, &c7, &d7) != 0;
    f.avx2 = f.ssse3 && osSavesAvx && popcnt && leaf7 && (b7 >> 5 & 1) != 0;
    return f;
}
#endif  // PX_HEX_X86

constexpr HexKernels kKernels[kHexPathCount] = {
    {HexPath::kPlain, stagePlain, passOverPlain, decodePairsPlain},
#if defined(PX_HEX_X86)
    {HexPath::kSse2, stageSse2, passOverSse2, decodePairsSse2},
    {HexPath::kSsse3, stageSsse3, passOverSse2, decodePairsSse2},
    {HexPath::kAvx2, stageAvx2, passOverAvx2, decodePairsAvx2},
#else
    {HexPath::kPlain, stagePlain, passOverPlain, decodePairsPlain},
    {HexPath::kPlain, stagePlain, passOverPlain, decodePairsPlain},
    {HexPath::kPlain, stagePlain, passOverPlain, decodePairsPlain},
#endif
};

// Set once, on first use (or by useHexPath); constant-initialised, so no start-up code runs.
std::atomic<const HexKernels*> kernelsInUse{nullptr};

}  // namespace

HexPath bestHexPath() {
    for (int path = kHexPathCount - 1; path > 0; --path) {
        if (hexPathAvailable(static_cast<HexPath>(path))) return static_cast<HexPath>(path);
    }
    return HexPath::kPlain;
}

bool hexPathAvailable(HexPath path) {
    if (path == HexPath::kPlain) return true;
#if defined(PX_HEX_X86)
    const Features f = processorFeatures();
    switch (path) {
        case HexPath::kSse2: return f.sse2;
        case HexPath::kSsse3: return f.ssse3;
        case HexPath::kAvx2: return f.avx2;
        default: return false;
    }
#else
    return false;
#endif
}

const HexKernels& hexKernels() {
    const HexKernels* kernels = kernelsInUse.load(std::memory_order_acquire);
    if (kernels == nullptr) {
        kernels = &kKernels[static_cast<int>(bestHexPath())];
        kernelsInUse.store(kernels, std::memory_order_release);
    }
    return *kernels;
}

bool useHexPath(HexPath path) {
    if (!hexPathAvailable(path)) return false;
    kernelsInUse.store(&kKernels[static_cast<int>(path)], std::memory_order_release);
    return true;
}

const char* hexPathName(HexPath path) {
    switch (path) {
        case HexPath::kSse2: return "SSE2";
        case HexPath::kSsse3: return "SSSE3";
        case HexPath::kAvx2: return "AVX2";
        default: return "plain";
    }
}
