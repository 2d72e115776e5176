// Positioning in and decoding of an embedded image's hexadecimal rows.
//
// The image data begin at the record's `dataStart`: two hexadecimal digits a byte, high digit
// first, `bytesPerRow` bytes a data row, rows back to back. Every record keeps where its own
// rows stand (the next row and the stream position it is read from) and checkpoints of the row
// data (the position of every stride-th row, kept as the rows are read), so that positioning
// never reads from the data start again, and so that a record whose bytes were taken from the
// shared reader by another record (or emptied) goes back to its own place: one `seek` there,
// then the reader's usual refills.
//
// Reading a digit: characters come from nextChar one at a time. CR, LF and space are passed
// over, and so is a 0x1A byte (nextChar gives -1 for it while the reader still holds bytes).
// Any other character is a digit with the value c - 87 for 'a' to 'f' (read as 'A' to 'F'),
// c - 55 for any other c above '9', else c - 48; a byte is (high * 16) | low, cut to 8 bits.
// Nothing is validated. The end of the data is the first refill that delivers nothing: from then on the
// call asks the host for nothing more.
//
// Any other implementation of reading on (passOverHexRows and decodeHexRows while the reader
// holds the record's bytes; a faster inner loop, say) must keep, for every document, slicing of
// the stream and argument: the same host `seek` and `read` calls in the same order as reading
// one nextChar call a character, the same bytes stored at the same places of the buffer (no
// other byte written), the same status and error code, and the reader left at the same
// position with the same contents.
#ifndef PX8EPS_READER_HEX_ROWS_H
#define PX8EPS_READER_HEX_ROWS_H

#include <cstdint>

#include "record/eps_image.h"

// Sets up the rows of a record just found in embedded-image mode: the checkpoint stride for its
// height, the checkpoint of row 0 at `dataStart`, row 0 next.
void startHexRows(EpsImage* record);

// Row 0 next again, read from `dataStart` (the stream was opened anew); checkpoints are kept.
void rewindHexRows(EpsImage* record);

// Positions at data row `row`, so that the next decodeHexRows starts with it: from the nearest
// checkpoint at or before the row (one `seek`), or by reading on from where the record's rows
// stand when that is at or before the row and no farther from it. Stops early at the end of
// the data, leaving the reader at the end. Always returns STATUS_OK.
int32_t seekHexRow(EpsImage* record, uint16_t row);

// Passes over `rows` data rows from where the reader stands, which must hold the record's
// bytes, counting them from the record's next row and noting checkpoints. False when the data
// ended first; the next row is then unknown.
bool passOverHexRows(EpsImage* record, uint32_t rows);

// Decodes `rows` data rows from where the record's rows stand into `buffer` (rows x rowSize
// bytes), bottom-up: the first data row into the last row of `buffer`, each next one `rowSize`
// bytes lower. Each data row takes exactly one data row of the stream: its first `skipBytes` bytes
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
