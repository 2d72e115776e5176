// The TIFF section of a binary EPS document over arbitrary bytes, through the EPS filter and the
// real companion px8tif.dil: the input is the TIFF followed by four bytes that choose the
// slicing of the stream, the rows a call asks for and two rows to position at. The session
// opens, describes, reads rows in runs, positions forwards and backwards, closes the stream,
// opens again and closes; every stream must be closed at the end and every failure must come
// with a text.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_target.h"
#include "fuzz/harness.h"
#include "tests/support/memory_stream.h"

namespace {
const uint32_t kSlices[4] = {0, 1, 7, 300};
constexpr uint32_t kMostRows = 512;  // rows read a session: enough to cross strips and tiles

struct TiffConfig {
    uint32_t slice = 0;
    uint32_t rowsPerCall = 16;
    uint16_t firstRow = 0;
    uint16_t secondRow = 0;
};

void putWord(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// A binary EPS document: the header, a PostScript section with a bounding box, the TIFF.
std::vector<uint8_t> documentAround(const uint8_t* tiff, size_t size) {
    static const char kPostScript[] = "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 64 48\n%%EOF\n";
    const uint32_t psLength = sizeof kPostScript - 1;
    std::vector<uint8_t> bytes(30, 0);
    const uint8_t magic[4] = {0xC5, 0xD0, 0xD3, 0xC6};
    std::memcpy(bytes.data(), magic, 4);
    putWord(bytes, 4, 30);
    putWord(bytes, 8, psLength);
    putWord(bytes, 20, 30 + psLength);
    putWord(bytes, 24, static_cast<uint32_t>(size));
    bytes.insert(bytes.end(), kPostScript, kPostScript + psLength);
    bytes.insert(bytes.end(), tiff, tiff + size);
    return bytes;
}

HMODULE realCompanion() {
    static HMODULE module = LoadLibraryA("px8tif.dil");
    harness::require(module != nullptr, "the real companion loads");
    return module;
}

void check(int32_t status, const char* entry) {
    if (status == STATUS_OK) return;
    harness::require(!harness::errorText().empty(), std::string(entry) + " failed without a text");
}

void runSession(const std::vector<uint8_t>& document, const TiffConfig& c) {
    realCompanion();
    memstream::reset();
    memstream::setSlice(c.slice);
    const FilterEntries& f = harness::filter();
    const uint32_t source = memstream::addDocument(document);
    HGLOBAL h = nullptr;
    int32_t status = f.PXDLinit_image(source, &h, memstream::openHandle(source), 0, 0, memstream::procs());
    check(status, "PXDLinit_image");
    if (status == STATUS_OK && (status = f.PXDLopen(h, 0)) == STATUS_OK) {
        DibInfo info = {};
        status = f.PXDLbuildDIBhead(h, &info);
        check(status, "PXDLbuildDIBhead");
        if (status == STATUS_OK) {
            const uint32_t bits = info.bitmapInfo->biBitCount;
            harness::require(bits == 1 || bits == 4 || bits == 8 || bits == 24, "a DIB depth");
            harness::require(info.width > 0 && info.height > 0 && info.height <= 0xFFFF, "a DIB size");
            harness::releaseHeaderBlock(info.bitmapInfo);
            const uint32_t rowBytes = (bits * static_cast<uint32_t>(info.width) + 31) / 32 * 4;
            harness::require(rowBytes <= 0xFFFF, "a row a host can ask for");
            const uint32_t height = static_cast<uint32_t>(info.height);
            std::vector<uint8_t> buffer(static_cast<size_t>(c.rowsPerCall) * rowBytes);
            status = f.PXDLset_row(h, 0);
            for (uint32_t row = 0; status == STATUS_OK && row < height && row < kMostRows; row += c.rowsPerCall) {
                const uint32_t n = std::min(c.rowsPerCall, height - row);
                status = f.PXDLread_rows(h, buffer.data(), n, rowBytes, 0, 0);
            }
            check(status, "PXDLread_rows");
            for (uint16_t row : {c.firstRow, c.secondRow}) {
                status = f.PXDLset_row(h, row % (height + 1));  // sometimes one past the end
                if (status == STATUS_OK) status = f.PXDLread_rows(h, buffer.data(), 1, rowBytes, 0, 0);
                check(status, "PXDLset_row and PXDLread_rows");
            }
        }
        f.PXDLclose_keep(h);
        check(f.PXDLopen(h, 0), "PXDLopen again");
    } else {
        check(status, "PXDLopen");
    }
    if (h != nullptr) f.PXDLclose_image(h);
    harness::require(memstream::openHandles() <= 1, "only the host's own stream may be left");
    if (h != nullptr) harness::require(memstream::openHandles() == 0, "every stream closed");
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const uint8_t* tiff;
    size_t tiffSize;
    harness::Tail tail;
    harness::splitInput(data, size, 4, &tiff, &tiffSize, &tail);
    TiffConfig c;
    const uint8_t flow = tail.byte();
    c.slice = kSlices[flow & 3];
    c.rowsPerCall = 1 + ((flow >> 2) & 31);
    c.firstRow = tail.byte();
    c.secondRow = static_cast<uint16_t>(tail.byte() | (tail.byte() << 8));
    runSession(documentAround(tiff, tiffSize), c);
    return 0;
}

// A whole document: a binary EPS with a TIFF preview gives its section, anything else is taken
// as a TIFF as it stands.
int fuzzRunDocument(const uint8_t* data, size_t size) {
    const uint8_t* tiff = data;
    size_t tiffSize = size;
    if (size >= 30 && data[0] == 0xC5 && data[1] == 0xD0 && data[2] == 0xD3 && data[3] == 0xC6) {
        auto word = [data](size_t at) {
            return static_cast<uint32_t>(data[at] | data[at + 1] << 8 | data[at + 2] << 16 |
                                         static_cast<uint32_t>(data[at + 3]) << 24);
        };
        const uint32_t offset = word(20), length = word(24);
        if (offset == 0 || offset > size || length > size - offset) return 0;
        tiff = data + offset;
        tiffSize = length;
    }
    int runs = 0;
    for (uint32_t slice : kSlices) {
        TiffConfig c;
        c.slice = slice;
        c.firstRow = 3;
        c.secondRow = 1;
        runSession(documentAround(tiff, tiffSize), c);
        ++runs;
    }
    return runs;
}
