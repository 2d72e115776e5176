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

// The record's next row has been reached, its previous row read to its end: its position
// becomes a checkpoint when it is the next one the table lacks.
inline void noteRowStart(EpsImage* record) {
    const uint32_t row = record->nextRow;
    const uint32_t stride = record->checkpointStride;
    if (stride == 0 || row % stride != 0) return;
    const uint32_t index = row / stride;
    if (index == record->checkpointCount && index < kRowCheckpoints) {
        record->checkpoints[index] = readPosition();
        record->checkpointCount = index + 1;
    }
}

// A data row read to its end: the next one follows (unknown stays unknown).
inline void finishRow(EpsImage* record) {
    if (record->nextRow == kNoRow) return;
    ++record->nextRow;
    noteRowStart(record);
}

// Makes the reader hold the record's bytes from where its rows stand: when another record has
// used it since, or it was emptied, the stream goes back to the record's own position.
void claimReader(EpsImage* record) {
    if (!readerHolds(record)) resumeReader(record, record->rowPosition);
}
}  // namespace

void startHexRows(EpsImage* record) {
    const uint32_t height = record->height > 0 ? static_cast<uint32_t>(record->height) : 1;
    record->checkpointStride = (height - 1) / kRowCheckpoints + 1;
    record->checkpoints[0] = record->dataStart;
    record->checkpointCount = 1;
    rewindHexRows(record);
}

void rewindHexRows(EpsImage* record) {
    record->nextRow = 0;
    record->rowPosition = record->dataStart;
}

int32_t seekHexRow(EpsImage* record, uint16_t row) {
    const uint32_t stride = record->checkpointStride != 0 ? record->checkpointStride : 1;
    uint32_t index = row / stride;
    if (index >= record->checkpointCount) index = record->checkpointCount - 1;
    const uint32_t checkpointRow = record->checkpointCount != 0 ? index * stride : 0;
    const uint32_t next = record->nextRow;
    if (next == kNoRow || next > row || next < checkpointRow) {
        const uint32_t position =
            record->checkpointCount != 0 ? record->checkpoints[index] : record->dataStart;
        resumeReader(record, position);
        record->nextRow = checkpointRow;
    } else {
        claimReader(record);
    }
    passOverHexRows(record, row - record->nextRow);
    record->rowPosition = readPosition();
    return STATUS_OK;
}

bool passOverHexRows(EpsImage* record, uint32_t rows) {
    const uint64_t digits = 2ull * record->bytesPerRow;
    for (uint32_t r = 0; r < rows; ++r) {
        if (!passOverDigits(record, digits)) {
            record->nextRow = kNoRow;
            return false;
        }
        finishRow(record);
    }
    return true;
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
    claimReader(record);
    for (uint32_t r = 0; r < rows; ++r, destination -= rowSize) {
        if (!passOverDigits(record, 2ull * skipped) || !decodeBytes(record, destination, count) ||
            !passOverDigits(record, restDigits)) {
            record->nextRow = kNoRow;
            record->rowPosition = readPosition();
            setError(ERR_EOF);
            return STATUS_BAD_FILE;
        }
        finishRow(record);
    }
    record->rowPosition = readPosition();
    return STATUS_OK;
}
