// Row positioning and delivery: hex rows in embedded-image mode, the companion's rows in
// preview mode, no rows in placeholder mode.
#include "reader/hex_rows.h"

#include <cstddef>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "filter/exports.h"
#include "preview/companion.h"
#include "reader/char_reader.h"
#include "record/errors.h"

namespace {
// The digits are read straight out of the reader's buffer, many at a time, with the results of
// reading them one nextChar call at a time: the same refills when the buffer runs out, the
// reader left just after the last digit used. `skip` marks the characters passed over between
// digits (CR, LF, space, and 0x1A, which nextChar hands out as -1 while the reader holds
// bytes); every other character is a digit of value c - 55 above '9', else c - 48. A byte is
// (high * 16) | low cut to 8 bits, that is highBits[high] | low8[low].
struct DigitTables {
    uint8_t skip[256];
    uint8_t highBits[256];
    uint8_t low8[256];
};

constexpr DigitTables makeDigitTables() {
    DigitTables t{};
    for (int c = 0; c < 256; ++c) {
        const int value = c > '9' ? c - 55 : c - 48;
        t.skip[c] = (c == '\r' || c == '\n' || c == ' ' || c == 0x1A) ? 1 : 0;
        t.highBits[c] = static_cast<uint8_t>((value & 0x0F) << 4);
        t.low8[c] = static_cast<uint8_t>(value & 0xFF);
    }
    return t;
}
constexpr DigitTables kDigits = makeDigitTables();

// Makes the reader hold bytes, refilling it as nextChar would (one `seek`, one `read`) when it
// is empty. Returns false when the refill delivered nothing: the end of the data.
inline bool readerHoldsBytes(const EpsImage* record) {
    if (static_cast<uint32_t>(reader.readIndex) < reader.readCount) return true;
    return refillReader(record) != 0;
}

#if defined(__SSE2__)
// 0xFF in each place of the 16 characters that holds one passed over, 0 elsewhere.
inline __m128i passedOver(__m128i chars) {
    return _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(chars, _mm_set1_epi8('\r')),
                                     _mm_cmpeq_epi8(chars, _mm_set1_epi8('\n'))),
                        _mm_or_si128(_mm_cmpeq_epi8(chars, _mm_set1_epi8(' ')),
                                     _mm_cmpeq_epi8(chars, _mm_set1_epi8(0x1A))));
}

// Bit i set when character i of the 16 is passed over.
inline unsigned skipMask(__m128i chars) {
    return static_cast<unsigned>(_mm_movemask_epi8(passedOver(chars)));
}

// How many of the 32 characters at `p` are passed over.
inline unsigned passedOverIn32(const uint8_t* p) {
    const __m128i first = passedOver(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    const __m128i second = passedOver(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)));
    // 0xFF is -1: subtracting both from 0 leaves 0, 1 or 2 in each place, which sad adds up.
    const __m128i perPlace = _mm_sub_epi8(_mm_sub_epi8(_mm_setzero_si128(), first), second);
    const __m128i sums = _mm_sad_epu8(perPlace, _mm_setzero_si128());
    return static_cast<unsigned>(_mm_cvtsi128_si32(sums) +
                                 _mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
}

// The eight bytes of 16 digit characters, in the low half; the digit rule of the tables.
inline __m128i decodeSixteen(__m128i chars) {
    const __m128i aboveNine = _mm_cmpgt_epi8(_mm_xor_si128(chars, _mm_set1_epi8(-128)),
                                             _mm_set1_epi8(static_cast<char>('9' ^ 0x80)));
    const __m128i values = _mm_sub_epi8(_mm_sub_epi8(chars, _mm_set1_epi8('0')),
                                        _mm_and_si128(aboveNine, _mm_set1_epi8(7)));
    // Each 16-bit lane holds a high digit's value in its low byte and a low digit's above it.
    const __m128i high = _mm_slli_epi16(_mm_and_si128(values, _mm_set1_epi16(0x000F)), 4);
    const __m128i low = _mm_srli_epi16(values, 8);
    return _mm_packus_epi16(_mm_or_si128(high, low), _mm_setzero_si128());
}
#endif

// Passes over `count` digits, and the characters passed over before each of them. Returns
// false when the data ended first.
bool passOverDigits(const EpsImage* record, uint64_t count) {
    while (count != 0) {
        if (!readerHoldsBytes(record)) return false;
        const uint8_t* p = reader.readBuffer + reader.readIndex;
        const uint8_t* const end = reader.readBuffer + reader.readCount;
#if defined(__SSE2__)
        // A block of 32 is taken whole only while more digits are wanted than it can hold, so
        // that the reading never stops inside it.
        while (end - p >= 32 && count > 32) {
            count -= 32u - passedOverIn32(p);
            p += 32;
        }
#endif
        for (; p != end && count != 0; ++p) count -= 1u - kDigits.skip[*p];
        reader.readIndex = static_cast<int32_t>(p - reader.readBuffer);
    }
    return true;
}

// Decodes `count` bytes into `row`. Returns false when the data ended first; the bytes whose
// two digits were read are stored, the one in progress is not.
bool decodeBytes(const EpsImage* record, uint8_t* row, uint32_t count) {
    uint32_t done = 0;
    int high = -1;  // the high digit of the byte in progress, -1 when none is read yet
    while (done != count) {
        if (!readerHoldsBytes(record)) return false;
        const uint8_t* p = reader.readBuffer + reader.readIndex;
        const uint8_t* const end = reader.readBuffer + reader.readCount;
        while (p != end && done != count) {
            if (high < 0) {
#if defined(__SSE2__)
                if (end - p >= 16 && count - done >= 8) {
                    const __m128i chars = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
                    const unsigned mask = skipMask(chars);
                    if (mask == 0) {
                        if (end - p >= 32 && count - done >= 16) {
                            const __m128i next =
                                _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
                            if (skipMask(next) == 0) {
                                _mm_storeu_si128(reinterpret_cast<__m128i*>(row + done),
                                                 _mm_unpacklo_epi64(decodeSixteen(chars),
                                                                    decodeSixteen(next)));
                                done += 16;
                                p += 32;
                                continue;
                            }
                        }
                        _mm_storel_epi64(reinterpret_cast<__m128i*>(row + done),
                                         decodeSixteen(chars));
                        done += 8;
                        p += 16;
                        continue;
                    }
                    // The whole pairs before the first character passed over.
                    for (unsigned pairs = static_cast<unsigned>(__builtin_ctz(mask)) / 2;
                         pairs != 0; --pairs, p += 2) {
                        row[done++] = kDigits.highBits[p[0]] | kDigits.low8[p[1]];
                    }
                }
#endif
                if (end - p >= 2 && !(kDigits.skip[p[0]] | kDigits.skip[p[1]])) {
                    row[done++] = kDigits.highBits[p[0]] | kDigits.low8[p[1]];
                    p += 2;
                    continue;
                }
            }
            const uint8_t c = *p++;
            if (kDigits.skip[c]) continue;
            if (high < 0) {
                high = c;
            } else {
                row[done++] = kDigits.highBits[high] | kDigits.low8[c];
                high = -1;
            }
        }
        reader.readIndex = static_cast<int32_t>(p - reader.readBuffer);
    }
    return true;
}
}  // namespace

int32_t seekHexRow(EpsImage* record, uint16_t row) {
    resetReader();
    record->streamProcs->seek(record->stream, record->dataStart, 0);
    passOverDigits(record, 2ull * record->bytesPerRow * row);
    return STATUS_OK;
}

int32_t decodeHexRows(EpsImage* record, uint8_t* buffer, uint16_t rows, uint16_t rowSize,
                      uint16_t skipBytes) {
    if (rows == 0) return STATUS_OK;
    const uint32_t bytesPerRow = record->bytesPerRow;
    const uint32_t skipped = skipBytes < bytesPerRow ? skipBytes : bytesPerRow;
    const uint32_t available = bytesPerRow - skipped;
    const uint32_t count = available < rowSize ? available : rowSize;
    const uint64_t restDigits = 2ull * (available - count);
    uint8_t* destination = buffer + static_cast<size_t>(rows - 1) * rowSize;
    for (uint32_t r = 0; r < rows; ++r, destination -= rowSize) {
        if (!passOverDigits(record, 2ull * skipped) || !decodeBytes(record, destination, count) ||
            !passOverDigits(record, restDigits)) {
            setError(ERR_EOF);
            return STATUS_BAD_FILE;
        }
    }
    return STATUS_OK;
}

extern "C" int32_t PXAPI PXDLset_row(HGLOBAL image, uint32_t row) {
    EpsImage* record = lockImage(image);
    if (record == nullptr) return STATUS_INVALID_HANDLE;
    int32_t status = STATUS_OK;
    if (inEmbeddedImageMode(record)) {
        status = seekHexRow(record, static_cast<uint16_t>(row));
    } else if (inPreviewMode(record)) {
        status = companionSetRow(record, row);
        companionFetchError(record, status);
    }
    unlockImage(image);
    return status;
}

extern "C" int32_t PXAPI PXDLread_rows(HGLOBAL image, void* buffer, uint32_t rows,
                                       uint32_t rowSize, uint32_t skipBytes, uint32_t) {
    EpsImage* record = lockImage(image);
    if (record == nullptr) return STATUS_INVALID_HANDLE;
    int32_t status = STATUS_OK;
    if (inEmbeddedImageMode(record)) {
        const uint16_t rowCount = static_cast<uint16_t>(rows);
        const uint16_t rowBytes = static_cast<uint16_t>(rowSize);
        if (buffer == nullptr && rowCount != 0 && rowBytes != 0) {
            status = STATUS_BAD_POINTER;  // rows would be written through a null pointer
        } else {
            status = decodeHexRows(record, static_cast<uint8_t*>(buffer), rowCount, rowBytes,
                                   static_cast<uint16_t>(skipBytes));
        }
    } else if (inPreviewMode(record)) {
        status = companionReadRows(record, buffer, rows, rowSize, skipBytes);
        companionFetchError(record, status);
    }
    unlockImage(image);
    return status;
}
