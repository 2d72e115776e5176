// Our hosts' picture readers (EPSI previews, Photoshop image data) over arbitrary documents. The
// input is the document followed by one byte: the rows of each strip. A picture found must
// describe itself in the family's bitmap terms; every row is then read, twice (reading again
// from the start gives the same bytes), until the rows end or the reader refuses.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_target.h"
#include "fuzz/harness.h"
#include "host/images/bmp_writer.h"
#include "pictures/pictures.h"

namespace {
using harness::require;

// Rows longer than this are not read here (the readers take longer ones; the fuzzer need not).
constexpr uint64_t kLongestRow = 1 << 20;

// Reads every row; returns a digest of the bytes read and whether the reader went to the end.
uint64_t readAll(PictureReader* reader, uint32_t stripRows, bool* whole) {
    const PictureFacts& f = reader->facts();
    const uint32_t rowBytes = static_cast<uint32_t>(dibRowBytes(f.bitCount, f.width));
    std::vector<uint8_t> strip(static_cast<size_t>(rowBytes) * stripRows);
    uint64_t digest = 1469598103934665603ull;
    std::string error;
    *whole = false;
    if (!reader->start(&error)) {
        require(!error.empty(), "a failed start gives a reason");
        return digest;
    }
    for (int32_t row = 0; row < f.height;) {
        const uint32_t count = std::min<uint32_t>(stripRows, static_cast<uint32_t>(f.height - row));
        std::memset(strip.data(), 0, strip.size());
        if (!reader->readRows(strip.data(), count, rowBytes, &error)) {
            require(!error.empty(), "a failed read gives a reason");
            return digest;
        }
        for (size_t i = 0; i < static_cast<size_t>(count) * rowBytes; ++i) {
            digest = (digest ^ strip[i]) * 1099511628211ull;
        }
        row += static_cast<int32_t>(count);
    }
    *whole = true;
    return digest;
}

void run(const uint8_t* document, size_t size, uint32_t stripRows) {
    MemoryPictureInput input(document, size);
    std::string error;
    std::unique_ptr<PictureReader> reader = findPicture(&input, &error);
    if (reader == nullptr) return;
    require(error.empty(), "a reader is given without a reason to refuse");
    const PictureFacts& f = reader->facts();
    require(f.width > 0 && f.height > 0, "a picture has a size");
    require(f.bitCount == 1 || f.bitCount == 4 || f.bitCount == 8 || f.bitCount == 24,
            "a picture has one of the family's depths");
    require(f.paletteEntries == (f.bitCount == 24 ? 0u : 1u << f.bitCount),
            "a picture's palette fits its depth");
    if (dibRowBytes(f.bitCount, f.width) > kLongestRow) return;
    bool whole = false, again = false;
    const uint64_t first = readAll(reader.get(), stripRows, &whole);
    const uint64_t second = readAll(reader.get(), stripRows, &again);
    require(whole == again, "reading again from the start ends the same way");
    if (whole) require(first == second, "reading again from the start gives the same rows");
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const uint8_t* document;
    size_t documentSize;
    harness::Tail tail;
    harness::splitInput(data, size, 1, &document, &documentSize, &tail);
    run(document, documentSize, 1 + tail.byte() % 17);
    return 0;
}

int fuzzRunDocument(const uint8_t* data, size_t size) {
    for (uint32_t rows : {1u, 7u, 64u}) run(data, size, rows);
    return 0;
}
