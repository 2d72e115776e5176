// Row positioning and delivery: hex rows in embedded-image mode, the companion's rows in
// preview mode, no rows in placeholder mode.
#include "reader/hex_rows.h"

#include <cstddef>

#include "filter/errors.h"
#include "filter/exports.h"
#include "preview/companion.h"
#include "reader/char_reader.h"

namespace {
// What readDigit returns once a refill has delivered nothing.
constexpr int kNoDigit = -1;

// The next digit character, passing over CR, LF, space and 0x1A; kNoDigit at the end of the
// data. A -1 from nextChar is the end only when the refill delivered nothing (readCount 0);
// otherwise it stood for a 0x1A byte of the buffer.
int readDigit(const EpsImage* record) {
    for (;;) {
        const int c = nextChar(record);
        if (c == kEndOfData) {
            if (reader.readCount == 0) return kNoDigit;
            continue;
        }
        if (c == '\r' || c == '\n' || c == ' ') continue;
        return c;
    }
}

// The value of one digit character: c - 55 above '9', else c - 48 (negative for most
// characters that are not digits; the byte is cut to 8 bits later).
int digitValue(int c) { return c > '9' ? c - 55 : c - 48; }

// Passes over `count` digits. Returns false when the data ended first.
bool passOverDigits(const EpsImage* record, uint64_t count) {
    for (; count != 0; --count) {
        if (readDigit(record) == kNoDigit) return false;
    }
    return true;
}

// Decodes `count` bytes into `row`. Returns false when the data ended first; the bytes whose
// two digits were read are stored, the one in progress is not.
bool decodeBytes(const EpsImage* record, uint8_t* row, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        const int high = readDigit(record);
        if (high == kNoDigit) return false;
        const int low = readDigit(record);
        if (low == kNoDigit) return false;
        row[i] = static_cast<uint8_t>((digitValue(high) * 16) | digitValue(low));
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
