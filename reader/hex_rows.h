// Positioning in and decoding of an embedded image's hexadecimal rows.
//
// The image data begin at the record's `dataStart`: two hexadecimal digits a byte, high digit
// first, `bytesPerRow` bytes a data row, rows back to back. The row position is wherever the
// character reader stands; nothing about it is kept in the record.
//
// Reading a digit: characters come from nextChar one at a time. CR, LF and space are passed
// over, and so is a 0x1A byte (nextChar gives -1 for it while the reader still holds bytes).
// Any other character is a digit with the value c - 55 when c is above '9', else c - 48; a
// byte is (high * 16) | low, cut to 8 bits. Lower-case letters are not folded, nothing is
// validated. The end of the data is the first refill that delivers nothing: from then on the
// call asks the host for nothing more.
//
// Any other implementation of these two functions (a faster inner loop, say) must keep, for
// every document, slicing of the stream and argument: the same host `seek` and `read` calls in
// the same order, the same bytes stored at the same places of the buffer (no other byte
// written), the same status and error code, and the reader left at the same position with the
// same contents.
#ifndef PX8EPS_READER_HEX_ROWS_H
#define PX8EPS_READER_HEX_ROWS_H

#include <cstdint>

#include "record/eps_image.h"

// Empties the reader, seeks the record's stream to `dataStart` and passes over the digits of
// data rows 0 to row - 1 (2 x bytesPerRow x row digits, counted in 64 bits), so that the next
// decodeHexRows starts with data row `row`. Stops early at the end of the data, leaving the
// reader at the end. Always returns STATUS_OK.
int32_t seekHexRow(EpsImage* record, uint16_t row);

// Decodes `rows` data rows from where the reader stands into `buffer` (rows x rowSize bytes),
// bottom-up: the first data row into the last row of `buffer`, each next one `rowSize` bytes
// lower. Each data row takes exactly one data row of the stream: its first `skipBytes` bytes
// are passed over, the next min(bytesPerRow - skipBytes, rowSize) bytes (none when skipBytes
// is not below bytesPerRow) are stored from the start of the buffer row, and the rest of the
// data row is passed over. Bytes of a buffer row beyond those stored keep their values.
// `rows` 0 reads nothing and touches nothing.
// Returns STATUS_OK when all rows were read. At the end of the data it returns
// STATUS_BAD_FILE with ERR_EOF recorded: every byte whose two digits were read is stored, the
// byte in progress and everything after it in `buffer` keep their values.
int32_t decodeHexRows(EpsImage* record, uint8_t* buffer, uint16_t rows, uint16_t rowSize,
                      uint16_t skipBytes);

#endif
