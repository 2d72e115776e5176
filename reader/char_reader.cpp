/*
 * Fills one shared buffer from a record's stream and cuts the bytes into lines. readLine draws on
 * nextChar, which calls refillReader once the buffer runs out; resumeReader instead moves the
 * stream and leaves the buffer empty. Both stamp the record's serial and stream, which readerHolds
 * compares. No lock guards this state, so calls must not overlap.
 */
#include "reader/char_reader.h"

#include <atomic>

// Index 512 with count 0 reads as empty, so the first nextChar refills.
ReaderState reader = {{0}, 0, static_cast<int32_t>(kReadBufferBytes), 0, 0, 0};
char lineBuffer[kLineBufferBytes];

namespace {
// The serial the last record got; constant-initialised, so no start-up code runs.
std::atomic<uint32_t> lastSerial{0};
}  // namespace

uint32_t newReaderSerial() {
    // After 0xFFFFFFFF the sum wraps to 0, which means no record, so another is drawn.
    uint32_t serial = lastSerial.fetch_add(1, std::memory_order_relaxed) + 1;
    while (serial == 0) serial = lastSerial.fetch_add(1, std::memory_order_relaxed) + 1;
    return serial;
}

void resumeReader(const EpsImage* record, uint32_t position) {
    record->streamProcs->seek(record->stream, position, 0);
    reader.readBase = position;
    reader.readIndex = 0;
    reader.readCount = 0;
    reader.ownerSerial = record->readerSerial;
    reader.ownerStream = record->stream;
}

uint32_t refillReader(const EpsImage* record) {
    const StreamProcs* procs = record->streamProcs;
    // A move of 0 from the current place only reports the position; it must precede the read,
    // which advances it.
    reader.readBase = procs->seek(record->stream, 0, 1);
    uint32_t delivered = procs->read(record->stream, reader.readBuffer, kReadBufferBytes);
    // Keeps nextChar inside the buffer whatever count the callback reports.
    if (delivered > kReadBufferBytes) delivered = kReadBufferBytes;
    reader.readIndex = 0;
    reader.readCount = delivered;
    reader.ownerSerial = record->readerSerial;
    reader.ownerStream = record->stream;
    return delivered;
}

int readLine(char* text, int max, const EpsImage* record) {
    int stored = 0;
    int result = 1;
    for (;;) {
        const int c = nextChar(record);
        if (c == kEndOfData) {
            result = 0;
            break;
        }
        // Only one character is consumed, so "\r\n" ends a line and then yields an empty one.
        if (c == '\r' || c == '\n') break;
        // With max 5, four characters are stored, the fifth is dropped, and "\n" and NUL land at 4
        // and 5.
        if (stored >= max - 1) break;  // the character after a full line is consumed, unstored
        text[stored++] = static_cast<char>(c);
    }
    text[stored++] = '\n';
    text[stored] = '\0';
    return result;
}
