// Row delivery against plain reading, measured the same way in the native benchmark and in the
// Windows one: every row of a document read in strips through PXDLset_row and PXDLread_rows over
// the in-memory stream, and the same hex text copied with memcpy into a 512-byte block, block
// after block (what the stream's own `read` does for each refill, and nothing more).
#ifndef PX8EPS_BENCH_ROW_FIGURES_H
#define PX8EPS_BENCH_ROW_FIGURES_H

#include <cstddef>
#include <string>
#include <vector>

#include "bench/bench_documents.h"
#include "host/filter_binding.h"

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

}  // namespace rowfigures

#endif
