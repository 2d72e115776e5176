/*
 * Times the filter's row entries and bare memory copies over the same document. open builds a
 * document, makes it the stream's current one and fills an OpenDocument, which the three pass
 * functions reuse until close. positioningFigures needs no such record: it opens its document
 * twice, once for each way of reading, and compares the pixels. The stream holds one current
 * document, so opening another changes what an image opened earlier reads from.
 */
#include "bench/row_figures.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench/bench_stream.h"

namespace rowfigures {
namespace {
double seconds(std::chrono::steady_clock::time_point from) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

// The block the copy reads into; what the compiler cannot see through, so it cannot drop it.
uint8_t copyBlock[512];
volatile uint8_t copySink;
}  // namespace

void open(const FilterEntries& f, const benchdocs::ImageShape& shape, OpenDocument* d) {
    d->shape = shape;
    d->bytes = benchdocs::embeddedImageDocument(shape, &d->hexStart, &d->hexLength);
    // The stream points into d->bytes from here on, so the string must stay in place and unchanged
    // while the image is read.
    const uint32_t source = benchstream::useDocument(d->bytes);
    const uint32_t stream = benchstream::openHandle();
    d->image = nullptr;
    const int32_t status = f.PXDLinit_image(source, &d->image, stream, 0, 0, benchstream::procs());
    if (status != STATUS_OK || d->image == nullptr) {
        std::fprintf(stderr, "bench: PXDLinit_image gave %d\n", static_cast<int>(status));
        std::abort();
    }
    // One byte a pixel, rounded up to a multiple of 4: a width of 2001 gives 2004.
    d->rowSize = (static_cast<unsigned>(shape.width) + 3u) & ~3u;
    d->strip.assign(static_cast<size_t>(d->rowSize) * kStripRows, 0);
}

void close(const FilterEntries& f, OpenDocument* d) {
    f.PXDLclose_image(d->image);
    d->image = nullptr;
}

double rowsPass(const FilterEntries& f, OpenDocument& d) {
    const auto start = std::chrono::steady_clock::now();
    // Set once only: each read in the loop relies on the filter going on from the row where the
    // previous one stopped.
    f.PXDLset_row(d.image, 0);
    for (int row = 0; row < d.shape.height; row += kStripRows) {
        // The last strip may be short: 1500 rows make 93 strips of 16 and one of 12.
        const int rows = d.shape.height - row < kStripRows ? d.shape.height - row : kStripRows;
        if (f.PXDLread_rows(d.image, d.strip.data(), rows, d.rowSize, 0, 0) != STATUS_OK) return -1;
    }
    const double taken = seconds(start);
    copySink = d.strip[d.strip.size() / 2];
    return taken;
}

namespace {
// The hex text copied into the 512-byte block, block after block; with `kIntoRows`, half of
// each block then copied on into the rows of the strip, row after row.
template <bool kIntoRows>
double blockPass(OpenDocument& d) {
    const char* const text = d.bytes.data() + d.hexStart;
    const size_t length = d.hexLength;
    uint8_t* const strip = d.strip.data();
    const size_t stripBytes = d.strip.size();
    size_t to = 0;
    const auto start = std::chrono::steady_clock::now();
    for (size_t at = 0; at < length; at += sizeof copyBlock) {
        const size_t n = length - at < sizeof copyBlock ? length - at : sizeof copyBlock;
        std::memcpy(copyBlock, text + at, n);
        // The empty assembly takes the block's address and claims to touch memory, so the compiler
        // must carry out each copy even though the next one overwrites it.
        __asm__ __volatile__("" : : "r"(copyBlock) : "memory");
        if (kIntoRows) {
            // Clipped at the strip's end, where writing starts over. With a strip of 1600 bytes,
            // six full blocks put down 1536, the seventh adds only 64, and `to` returns to 0. `to`
            // therefore stays below stripBytes, which keeps the final strip[to / 2] in range.
            const size_t half = n / 2 < stripBytes - to ? n / 2 : stripBytes - to;
            std::memcpy(strip + to, copyBlock, half);
            to = to + half == stripBytes ? 0 : to + half;
            __asm__ __volatile__("" : : "r"(strip) : "memory");
        }
    }
    const double taken = seconds(start);
    copySink = kIntoRows ? strip[to / 2] : copyBlock[7];
    return taken;
}
}  // namespace

double copyPass(OpenDocument& d) { return blockPass<false>(d); }

double movePass(OpenDocument& d) { return blockPass<true>(d); }

namespace {
// Opens `document` as a new record; null when the filter refuses it.
HGLOBAL openAlone(const FilterEntries& f, const std::string& document) {
    const uint32_t source = benchstream::useDocument(document);
    HGLOBAL image = nullptr;
    if (f.PXDLinit_image(source, &image, benchstream::openHandle(), 0, 0, benchstream::procs()) !=
        STATUS_OK) {
        // A failed call may still have stored a handle, which has to be closed here because the
        // caller only gets null.
        if (image != nullptr) f.PXDLclose_image(image);
        return nullptr;
    }
    // Discards what the opening itself read, so that the figures taken later cover the row reading
    // alone.
    benchstream::takeBytesRead();
    benchstream::takeReads();
    return image;
}

// Taking the totals also zeroes them, so this runs once after each timed part, before the image is
// closed.
void takeHostFigures(ReadingFigures* figures) {
    figures->hostBytes = benchstream::takeBytesRead();
    figures->hostReads = benchstream::takeReads();
}
}  // namespace

benchdocs::ImageShape positioningShape() {
    benchdocs::ImageShape shape;
    shape.width = 2000;
    shape.height = 1500;
    shape.lineDigits = 78;
    return shape;
}

bool positioningFigures(const FilterEntries& f, const std::string& document,
                        const benchdocs::ImageShape& shape, ReadingFigures* whole,
                        ReadingFigures* positioned) {
    const unsigned rowSize = (static_cast<unsigned>(shape.width) + 3u) & ~3u;
    std::vector<uint8_t> image(static_cast<size_t>(rowSize) * shape.height);
    HGLOBAL record = openAlone(f, document);
    if (record == nullptr) return false;
    auto start = std::chrono::steady_clock::now();
    bool ok = f.PXDLset_row(record, 0) == STATUS_OK &&
              f.PXDLread_rows(record, image.data(), shape.height, rowSize, 0, 0) == STATUS_OK;
    whole->seconds = seconds(start);
    takeHostFigures(whole);
    f.PXDLclose_image(record);

    std::vector<uint8_t> rows(image.size());
    record = openAlone(f, document);
    if (record == nullptr) return false;
    start = std::chrono::steady_clock::now();
    // With 1500 rows, r = 1499 fills the first row of the buffer and r = 0 the last. r is signed
    // so that the loop can end below 0, and a failure in the first reading skips the loop
    // altogether.
    for (int r = shape.height - 1; r >= 0 && ok; --r) {
        // Data row r is row height - 1 - r of the bottom-up image.
        uint8_t* place = &rows[static_cast<size_t>(shape.height - 1 - r) * rowSize];
        ok = f.PXDLset_row(record, static_cast<uint32_t>(r)) == STATUS_OK &&
             f.PXDLread_rows(record, place, 1, rowSize, 0, 0) == STATUS_OK;
    }
    positioned->seconds = seconds(start);
    takeHostFigures(positioned);
    f.PXDLclose_image(record);
    // Compares whole buffers, padding bytes included; both start zeroed, so padding that the
    // filter leaves alone compares equal.
    return ok && rows == image;
}

}  // namespace rowfigures
