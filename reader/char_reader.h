// The buffered character reader: one process-wide 512-byte buffer refilled through the
// host's stream callbacks of whichever record is passed at the moment of the refill. The
// reader knows whose bytes it holds, so that a record can tell whether another one has used it
// since (and go back to its own place, reader/hex_rows).
#ifndef PX8EPS_READER_CHAR_READER_H
#define PX8EPS_READER_CHAR_READER_H

#include <cstdint>

#include "record/eps_image.h"

constexpr uint32_t kReadBufferBytes = 512;

// The reader's state, shared by all records and threads.
struct ReaderState {
    uint8_t readBuffer[kReadBufferBytes];
    uint32_t readCount;  // bytes the last refill delivered, 0 to 512
    int32_t readIndex;   // index of the next byte to hand out
    uint32_t readBase;   // stream position of readBuffer[0]
    // The record (its readerSerial) and stream the bytes and the position come from; 0 for no
    // record: the reader is empty and its position means nothing.
    uint32_t ownerSerial;
    uint32_t ownerStream;
};
extern ReaderState reader;

// Room for a line of 255 characters, the appended "\n" and a NUL.
constexpr int kLineBufferBytes = 257;
extern char lineBuffer[kLineBufferBytes];

// The character that nextChar returns for the end of data and for a 0x1A byte.
constexpr int kEndOfData = -1;

// Refills the empty reader from the record's stream: one `seek` for the position, one `read`
// of 512 bytes. Returns the number of bytes now held (0 at the end of the data). The reader
// then belongs to the record, also when nothing came.
uint32_t refillReader(const EpsImage* record);

// The next byte of the record's stream (0 to 255), or -1 at the end of the data or for a
// 0x1A byte; the byte after a 0x1A is handed out by the next call.
inline int nextChar(const EpsImage* record) {
    if (static_cast<uint32_t>(reader.readIndex) >= reader.readCount || reader.readIndex < 0) {
        if (refillReader(record) == 0) return kEndOfData;
    }
    const uint8_t byte = reader.readBuffer[reader.readIndex++];
    return byte == 0x1A ? kEndOfData : byte;
}

// The stream position of the byte the next nextChar hands out.
inline uint32_t readPosition() {
    return reader.readBase + static_cast<uint32_t>(reader.readIndex);
}

// Empties the reader, so that the next nextChar refills from the stream's current position;
// it belongs to no record.
inline void resetReader() {
    reader.readIndex = static_cast<int32_t>(kReadBufferBytes);
    reader.ownerSerial = 0;
}

// A serial for a new record: one no other record of the process has had, never 0.
uint32_t newReaderSerial();

// Whether the reader's bytes and position are those of the record's stream: no other record
// has used the reader since the record did, and nothing emptied it.
inline bool readerHolds(const EpsImage* record) {
    return reader.ownerSerial != 0 && reader.ownerSerial == record->readerSerial &&
           reader.ownerStream == record->stream;
}

// Seeks the record's stream to `position` and makes the reader the record's, empty and
// standing there: the next nextChar refills from `position`.
void resumeReader(const EpsImage* record, uint32_t position);

// Empties the reader when it holds the record's bytes (the record's stream is being closed or
// the record freed); another record's bytes are left alone.
inline void releaseReader(const EpsImage* record) {
    if (readerHolds(record)) resetReader();
}

// Reads one line into `text` (room for max + 1 bytes): at most max - 1 characters, then "\n"
// and a NUL. Returns 0 when the line ended at the end of data or a 0x1A byte, else 1.
int readLine(char* text, int max, const EpsImage* record);

#endif
