// The character reader, the line reader and the comment scans over arbitrary bytes, each
// compared with what the bytes say. The input is a document followed by three bytes: the base
// offset, the slicing of the stream and the line length given to readLine.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_target.h"
#include "fuzz/harness.h"
#include "reader/char_reader.h"
#include "reader/comment_scans.h"
#include "record/eps_image.h"
#include "tests/support/memory_stream.h"

namespace {
using harness::require;

const uint32_t kSlices[8] = {0, 1, 2, 3, 7, 64, 300, 511};

struct Stretch {
    EpsImage record;
    uint32_t padding;
};

// A record over the document stored behind `padding` bytes, its stream at the document's start
// and the reader empty.
Stretch begin(const uint8_t* document, size_t size, uint32_t padding, uint32_t slice) {
    memstream::reset();
    std::vector<uint8_t> stored(padding, 'x');
    stored.insert(stored.end(), document, document + size);
    Stretch s;
    std::memset(&s.record, 0, sizeof s.record);
    s.record.source = memstream::addDocument(stored);
    s.record.stream = memstream::openHandle(s.record.source);
    s.record.streamProcs = memstream::procs();
    s.record.baseOffset = padding;
    s.padding = padding;
    memstream::setSlice(slice);
    memstream::procs()->seek(s.record.stream, padding, 0);
    resetReader();
    return s;
}

// What nextChar gives for the byte at `at`: the byte, -1 for 0x1A and past the end.
int expectedChar(const uint8_t* document, size_t size, size_t at) {
    if (at >= size) return -1;
    return document[at] == 0x1A ? -1 : document[at];
}

void checkCharacters(const uint8_t* document, size_t size, uint32_t padding, uint32_t slice) {
    Stretch s = begin(document, size, padding, slice);
    for (size_t at = 0; at <= size; ++at) {
        const int c = nextChar(&s.record);
        require(c == expectedChar(document, size, at), "nextChar hands out the document's bytes");
        if (at == size) break;
        require(readPosition() == padding + at + 1, "readPosition follows the bytes handed out");
        if ((at & 0x3FFF) == 0) memstream::clearLog();
    }
    require(nextChar(&s.record) == -1, "the end of the data stays the end");
}

void checkLines(const uint8_t* document, size_t size, uint32_t padding, uint32_t slice, int max) {
    Stretch s = begin(document, size, padding, slice);
    std::vector<char> text(static_cast<size_t>(max) + 1 + 16);
    size_t at = 0;
    for (;;) {
        std::memset(text.data(), '#', text.size());
        const int more = readLine(text.data(), max, &s.record);
        // The same line, taken straight from the bytes.
        std::string line;
        int expected = 1;
        for (;;) {
            const int c = expectedChar(document, size, at);
            if (at < size) ++at;
            if (c == -1) {
                expected = 0;
                break;
            }
            if (c == '\r' || c == '\n') break;
            if (static_cast<int>(line.size()) >= max - 1) break;
            line += static_cast<char>(c);
        }
        require(more == expected, "readLine reports the end of the data");
        require(std::memcmp(text.data(), line.data(), line.size()) == 0, "readLine stores the line");
        require(text[line.size()] == '\n' && text[line.size() + 1] == '\0',
                "readLine ends the line with a line feed and a NUL");
        for (size_t k = line.size() + 2; k < text.size(); ++k) {
            require(text[k] == '#', "readLine writes nothing past its line");
        }
        memstream::clearLog();
        if (!more && at >= size) break;
    }
}

void checkScans(const uint8_t* document, size_t size, uint32_t padding, uint32_t slice) {
    Stretch s = begin(document, size, padding, slice);
    const int32_t status = scanBoundingBox(&s.record, padding, s.record.bbox);
    if (status != STATUS_OK) {
        require(status == STATUS_BAD_FILE && harness::errorText() == TEXT_ERR_READ,
                "a scan that finds no bounding box reports a read error");
        return;
    }
    if (scanImageData(&s.record)) {
        require(s.record.dataStart >= padding && s.record.dataStart <= padding + size,
                "the image data start inside the document");
    }
    memstream::clearLog();
}

void runAll(const uint8_t* document, size_t size, uint32_t padding, uint32_t slice, int max) {
    harness::filter();  // the module is attached, so errors can be recorded
    checkCharacters(document, size, padding, slice);
    checkLines(document, size, padding, slice, max);
    checkScans(document, size, padding, slice);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const uint8_t* document;
    size_t documentSize;
    harness::Tail tail;
    harness::splitInput(data, size, 3, &document, &documentSize, &tail);
    const uint32_t padding = tail.byte();
    const uint32_t slice = kSlices[tail.byte() & 7];
    const int max = 1 + tail.byte();  // 1 to 256
    runAll(document, documentSize, padding, slice, max);
    return 0;
}

int fuzzRunDocument(const uint8_t* data, size_t size) {
    runAll(data, size, 0, 0, 256);
    runAll(data, size, 32, 7, 256);
    runAll(data, size, 3, 511, 17);
    return 3;
}
