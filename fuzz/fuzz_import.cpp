// The whole import over arbitrary bytes. The input is a document followed by fourteen bytes
// that choose the base offset, the slicing of the stream, the companion and its faults, the
// rows asked for, the print's source rectangle and device scale, the companion's bitmap size,
// and one host callback that misbehaves.
#include <cstdint>

#include "fuzz/fuzz_target.h"
#include "fuzz/harness.h"
#include "fuzz/import_session.h"

namespace {
const uint32_t kSlices[8] = {0, 1, 2, 3, 7, 64, 300, 511};
const uint16_t kOrdinals[8] = {3, 4, 5, 6, 7, 8, 9, 14};
const int32_t kSizes[8] = {612, 0, -5, 1, 0x7FFFFFFF, INT32_MIN, 1000, 3};
const int32_t kScales[4] = {1, 3, -2, 1000};

ImportConfig configFrom(harness::Tail& tail) {
    ImportConfig c;
    c.padding = tail.byte();
    const uint8_t flow = tail.byte();
    c.slice = kSlices[flow & 7];
    c.openFirst = flow & 0x08;
    c.reopen = flow & 0x10;
    c.rowsWithoutSetRow = flow & 0x20;
    c.sliceHeader = flow & 0x40;
    const uint8_t companion = tail.byte();
    c.companion = companion & 1;
    const unsigned fail = (companion >> 1) & 7;
    c.failOrdinal = fail ? kOrdinals[fail] : 0;  // ordinal 3 fails through the hidden list
    const unsigned hide = companion >> 4;
    c.hideOrdinal = hide < 8 ? kOrdinals[hide] : 0;
    c.row = tail.word();
    c.rowsPerCall = tail.byte() & 15;
    const uint8_t size = tail.byte();
    c.rowSizeDelta = size < 128 ? (size & 15) - 8 : static_cast<int32_t>(size) * 16 - 2048;
    const uint8_t calls = tail.byte();
    c.skipBytes = calls & 3 ? (calls & 3) - 1 : 0;
    c.calls = static_cast<uint16_t>(1 + ((calls >> 2) & 3));
    const uint8_t print = tail.byte();
    c.wholeSource = (print & 3) == 0;
    c.scale = kScales[(print >> 2) & 3];
    const int32_t a = static_cast<int8_t>(tail.byte());
    const int32_t b = static_cast<int8_t>(tail.byte());
    // Small values, or the same scaled towards the ends of the 32-bit range.
    const int shift = (print & 3) == 1 ? 0 : (print & 3) == 2 ? 12 : 24;
    c.source[0] = a * (1 << shift);
    c.source[1] = b * (1 << shift);
    c.source[2] = (a ^ 0x55) * (1 << shift);
    c.source[3] = (b ^ 0x2A) * (1 << shift);
    const uint8_t preview = tail.byte();
    c.previewWidth = kSizes[preview & 7];
    c.previewHeight = kSizes[(preview >> 3) & 7];
    c.fault = tail.byte() & 7;
    c.faultCall = tail.byte();
    return c;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const uint8_t* document;
    size_t documentSize;
    harness::Tail tail;
    harness::splitInput(data, size, 14, &document, &documentSize, &tail);
    const ImportConfig config = configFrom(tail);
    runImport(document, documentSize, config);
    return 0;
}

int fuzzRunDocument(const uint8_t* data, size_t size) {
    ImportConfig plain;
    plain.rowsPerCall = 2;
    ImportConfig sliced;
    sliced.padding = 100;
    sliced.slice = 7;
    sliced.companion = true;
    sliced.openFirst = true;
    sliced.reopen = true;
    sliced.rowsPerCall = 3;
    sliced.calls = 2;
    sliced.wholeSource = false;
    sliced.source[2] = 7;
    sliced.source[3] = 5;
    sliced.scale = 3;
    ImportConfig failing = sliced;
    failing.slice = 300;
    failing.failOrdinal = 7;
    failing.row = 2;
    failing.rowSizeDelta = 5;
    ImportConfig missing = sliced;
    missing.slice = 0;
    missing.hideOrdinal = 9;
    missing.rowsWithoutSetRow = true;
    missing.rowSizeDelta = -3;
    missing.skipBytes = 1;
    const ImportConfig configs[] = {plain, sliced, failing, missing};
    for (const ImportConfig& c : configs) runImport(data, size, c);
    return 4;
}
