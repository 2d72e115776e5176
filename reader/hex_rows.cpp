// Positioning in and decoding of an embedded image's hexadecimal rows.
#include "reader/hex_rows.h"

#include <cstddef>

#include "reader/char_reader.h"
#include "reader/hex_digits.h"
#include "record/errors.h"

namespace {
// The digits are taken straight out of the reader's buffer, many at a time (reader/hex_digits),
// with the results of reading them one nextChar call at a time: the same refills when the
// buffer runs out, the reader left just after the last digit used. The characters passed over
// between digits are CR, LF, space, and 0x1A (which nextChar hands out as -1 while the reader
// holds bytes).

// Makes the reader hold bytes, refilling it as nextChar would (one `seek`, one `read`) when it
// is empty. Returns false when the refill delivered nothing: the end of the data.
inline bool readerHoldsBytes(const EpsImage* record) {
    if (static_cast<uint32_t>(reader.readIndex) < reader.readCount) return true;
    return refillReader(record) != 0;
}

// Passes over `count` digits, and the characters passed over before each of them. Returns
// false when the data ended first.
bool passOverDigits(const EpsImage* record, uint64_t count) {
    const HexKernels& kernels = hexKernels();
    while (count != 0) {
        if (!readerHoldsBytes(record)) return false;
        const uint8_t* p = reader.readBuffer + reader.readIndex;
        const uint8_t* const end = reader.readBuffer + reader.readCount;
        const uint32_t want = count < kReadBufferBytes ? static_cast<uint32_t>(count) : kReadBufferBytes;
        const uint8_t* next = end;
        count -= kernels.passOver(p, end, want, &next);
        reader.readIndex = static_cast<int32_t>(next - reader.readBuffer);
    }
    return true;
}

// Decodes `count` bytes into `row`. Returns false when the data ended first; the bytes whose
// two digits were read are stored, the one in progress is not.
bool decodeBytes(const EpsImage* record, uint8_t* row, uint32_t count) {
    const HexKernels& kernels = hexKernels();
    uint8_t staging[kStagingDigits + kStagingSlack];
    uint32_t staged = 0;  // 1 while the high digit of a byte waits for its low digit
    uint32_t done = 0;
    while (done != count) {
        if (!readerHoldsBytes(record)) return false;
        const uint8_t* p = reader.readBuffer + reader.readIndex;
        const uint8_t* const end = reader.readBuffer + reader.readCount;
        const uint32_t wanted = 2 * (count - done);
        const uint32_t room = staged + static_cast<uint32_t>(end - p);
        const uint8_t* next = end;
        staged = kernels.stageDigits(p, end, staging, staged, wanted < room ? wanted : room, &next);
        reader.readIndex = static_cast<int32_t>(next - reader.readBuffer);
        const uint32_t pairs = staged / 2;
        kernels.decodePairs(staging, pairs, row + done);
        done += pairs;
        if (staged & 1) staging[0] = staging[staged - 1];
        staged &= 1;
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
