// The hex rows of an embedded image over arbitrary data, compared with a decoding made
// straight from the bytes. The input is the image data followed by eight bytes: bytes per row,
// rows per call, row size, bytes skipped, the first row, the slicing and the line ends of the
// document's head.
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_target.h"
#include "fuzz/harness.h"
#include "tests/support/memory_stream.h"

namespace {
using harness::filter;
using harness::require;

const uint32_t kSlices[8] = {0, 1, 2, 3, 7, 64, 300, 511};

struct Geometry {
    uint16_t bytesPerRow;
    uint16_t rowsPerCall;
    uint16_t rowSize;
    uint16_t skipBytes;
    uint16_t row;
    uint32_t slice;
    bool crlf;
};

// The digits of the data as the decoder sees them: CR, LF, space and 0x1A passed over.
std::vector<int> digitsOf(const uint8_t* data, size_t size) {
    std::vector<int> digits;
    for (size_t i = 0; i < size; ++i) {
        const int c = data[i];
        if (c == '\r' || c == '\n' || c == ' ' || c == 0x1A) continue;
        digits.push_back(c);
    }
    return digits;
}

int digitValue(int c) {
    if (c >= 'a' && c <= 'f') return c - 87;  // lower case reads as upper case
    return c > '9' ? c - 55 : c - 48;
}

// Decodes one call the way the decoder promises, from digit `*next` on. Returns false at the
// end of the data; bytes decoded before it are stored.
bool decodeCall(const std::vector<int>& digits, size_t* next, const Geometry& g,
                std::vector<uint8_t>* buffer) {
    const uint32_t skipped = g.skipBytes < g.bytesPerRow ? g.skipBytes : g.bytesPerRow;
    const uint32_t available = g.bytesPerRow - skipped;
    const uint32_t count = available < g.rowSize ? available : g.rowSize;
    for (uint32_t r = 0; r < g.rowsPerCall; ++r) {
        uint8_t* row = buffer->data() + static_cast<size_t>(g.rowsPerCall - 1 - r) * g.rowSize;
        if (*next + 2ull * skipped > digits.size()) return false;
        *next += 2ull * skipped;
        for (uint32_t i = 0; i < count; ++i) {
            if (*next + 2 > digits.size()) return false;
            row[i] = static_cast<uint8_t>((digitValue(digits[*next]) * 16) |
                                          digitValue(digits[*next + 1]));
            *next += 2;
        }
        const uint64_t rest = 2ull * (available - count);
        if (*next + rest > digits.size()) return false;
        *next += rest;
    }
    return true;
}

std::string headOf(const Geometry& g) {
    const std::string eol = g.crlf ? "\r\n" : "\n";
    const std::string bpr = std::to_string(g.bytesPerRow);
    return "%!PS-Adobe-3.0 EPSF-3.0" + eol + "%%BoundingBox: 0 0 10 10" + eol +
           "%ImageData: 10 10 8 1 0 " + bpr + " 2 \"beginimage\"" + eol +
           "%ImageStyle: 1 4718592 0 0 1" + eol + "beginimage" + eol;
}

void runRows(const uint8_t* data, size_t size, const Geometry& g) {
    memstream::reset();
    harness::useCompanion(false);
    const std::string head = headOf(g);
    std::vector<uint8_t> bytes(head.begin(), head.end());
    bytes.insert(bytes.end(), data, data + size);
    const uint32_t source = memstream::addDocument(bytes);
    const uint32_t stream = memstream::openHandle(source);
    memstream::setSlice(g.slice, 1);  // the header read whole, the rest sliced
    HGLOBAL handle = nullptr;
    const int32_t status =
        filter().PXDLinit_image(source, &handle, stream, 0, 0, memstream::procs());
    require(status == STATUS_OK, "the image's head is accepted: status " + std::to_string(status) + " " + harness::errorText());

    const std::vector<int> digits = digitsOf(data, size);
    size_t next = 2ull * g.bytesPerRow * g.row;
    require(filter().PXDLset_row(handle, g.row) == STATUS_OK, "PXDLset_row succeeds");
    if (next > digits.size()) next = digits.size();  // positioning stops at the end
    for (int call = 0; call < 3; ++call) {
        const size_t length = static_cast<size_t>(g.rowsPerCall) * g.rowSize;
        std::vector<uint8_t> actual(length ? length : 1, 0xEE);
        std::vector<uint8_t> expected = actual;
        const bool whole = decodeCall(digits, &next, g, &expected);
        const int32_t got =
            filter().PXDLread_rows(handle, actual.data(), g.rowsPerCall, g.rowSize, g.skipBytes, 0);
        if (whole) {
            require(got == STATUS_OK, "rows inside the data are read");
        } else {
            require(got == STATUS_BAD_FILE && harness::errorText() == TEXT_ERR_EOF,
                    "rows past the end of the data report the end");
        }
        require(actual == expected, "the rows hold the bytes the digits give, bottom-up");
        memstream::clearLog();
        if (!whole) break;
        if (g.rowsPerCall == 0) break;
    }
    require(filter().PXDLclose_image(handle) == STATUS_OK, "PXDLclose_image succeeds");
    require(memstream::openHandles() == 0, "the stream is closed");
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const uint8_t* image;
    size_t imageSize;
    harness::Tail tail;
    harness::splitInput(data, size, 8, &image, &imageSize, &tail);
    Geometry g;
    g.bytesPerRow = tail.byte();
    g.rowsPerCall = tail.byte() & 15;
    const uint8_t rowSize = tail.byte();
    g.rowSize = rowSize < 200 ? rowSize : static_cast<uint16_t>(g.bytesPerRow + (rowSize & 7));
    g.skipBytes = tail.byte() & 7;
    g.row = tail.word() & 0x3FF;
    const uint8_t flags = tail.byte();
    g.slice = kSlices[flags & 7];
    g.crlf = flags & 8;
    runRows(image, imageSize, g);
    return 0;
}

int fuzzRunDocument(const uint8_t* data, size_t size) {
    const Geometry geometries[] = {
        {8, 2, 8, 0, 0, 0, false},
        {3, 4, 4, 0, 1, 7, true},
        {16, 1, 10, 2, 3, 1, false},
    };
    for (const Geometry& g : geometries) runRows(data, size, g);
    return 3;
}
