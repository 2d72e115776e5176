// Row delivery against plain reading, measured the same way in the native benchmark and in the
// Windows one: every row of a document read in strips through PXDLset_row and PXDLread_rows over
// the in-memory stream, and the same hex text copied with memcpy into a 512-byte block, block
// after block (what the stream's own `read` does for each refill, and nothing more). And the
// cost of positioning: every row read on its own, positioned bottom row first, against the
// whole image in one call.
#ifndef PX8EPS_BENCH_ROW_FIGURES_H
#define PX8EPS_BENCH_ROW_FIGURES_H

#include <cstddef>
#include <string>
#include <vector>

#include "bench/bench_documents.h"
#include "host/binding/filter_binding.h"

namespace rowfigures {

constexpr int kStripRows = 16;

// A document open in the filter, with a strip buffer for its rows.
struct OpenDocument {
    benchdocs::ImageShape shape;
    std::string bytes;
    size_t hexStart = 0;
    size_t hexLength = 0;
    HGLOBAL image = nullptr;
    unsigned rowSize = 0;
    std::vector<uint8_t> strip;
};

// Builds the document of `shape` and opens it through `f` over the benchmark stream; aborts
// when the filter refuses it.
void open(const FilterEntries& f, const benchdocs::ImageShape& shape, OpenDocument* d);
void close(const FilterEntries& f, OpenDocument* d);

// Seconds for one pass over every row, strip by strip; negative when a read fails.
double rowsPass(const FilterEntries& f, OpenDocument& d);

// Seconds for one memcpy pass over the document's hex text into a 512-byte block.
double copyPass(OpenDocument& d);

// Seconds for the least any decoding has to move: the same memcpy pass, and after each block
// half as many bytes copied from it into the rows of the strip, row after row, as the decoded
// bytes are written. No digit is converted; the rows' figure against this one tells how close
// the decoding comes to moving the bytes alone.
double movePass(OpenDocument& d);

// One way of reading a whole image: its seconds, and the host's bytes and `read` calls.
struct ReadingFigures {
    double seconds = 0;
    uint64_t hostBytes = 0;
    uint64_t hostReads = 0;
};

// The positioning figures of the 8-bit image of `shape`, each way on a record opened for it
// alone (its checkpoints still empty; the parse is not measured): `whole`, every row in one
// PXDLset_row(0) and one PXDLread_rows call; `positioned`, PXDLset_row(row) and PXDLread_rows
// of that one row for every row, bottom row first. False when a call fails or a row differs.
bool positioningFigures(const FilterEntries& f, const std::string& document,
                        const benchdocs::ImageShape& shape, ReadingFigures* whole,
                        ReadingFigures* positioned);

// The image the positioning goal is set for: 2000 x 1500, 8 bits, lines of 78 digits.
benchdocs::ImageShape positioningShape();

}  // namespace rowfigures

#endif
