#include "reader/char_reader.h"

ReaderState reader = {{0}, 0, static_cast<int32_t>(kReadBufferBytes), 0};
char lineBuffer[kLineBufferBytes];

uint32_t refillReader(const EpsImage* record) {
    const StreamProcs* procs = record->streamProcs;
    reader.readBase = procs->seek(record->stream, 0, 1);
    uint32_t delivered = procs->read(record->stream, reader.readBuffer, kReadBufferBytes);
    if (delivered > kReadBufferBytes) delivered = kReadBufferBytes;
    reader.readIndex = 0;
    reader.readCount = delivered;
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
        if (c == '\r' || c == '\n') break;
        if (stored >= max - 1) break;  // the character after a full line is consumed, unstored
        text[stored++] = static_cast<char>(c);
    }
    text[stored++] = '\n';
    text[stored] = '\0';
    return result;
}
