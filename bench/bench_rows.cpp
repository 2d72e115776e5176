// Row delivery through the entries and the host's stream callbacks: hex row throughput for
// 8-bit images of 256 x 256 to 8192 x 8192 at several line lengths and line ends, beside a
// memcpy of the same bytes measured in the same run; the same with each version of the inner
// loops forced; the cost of positioning at a row against the row number; and every row of an
// image read positioned, bottom row first, against the whole image in one call.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench/bench_documents.h"
#include "bench/bench_filter.h"
#include "bench/bench_stream.h"
#include "bench/row_figures.h"
#include "reader/hex_digits.h"

namespace {

// The last document built, kept while the next benchmark asks for the same one.
const std::string& cachedDocument(const benchdocs::ImageShape& shape, size_t* hexLength) {
    static std::string document;
    static size_t length = 0;
    static benchdocs::ImageShape last = {0, 0, 0, ""};
    if (shape.width != last.width || shape.height != last.height ||
        shape.lineDigits != last.lineDigits || std::string(shape.eol) != last.eol) {
        document.clear();
        document.shrink_to_fit();
        document = benchdocs::embeddedImageDocument(shape, nullptr, &length);
        last = shape;
    }
    *hexLength = length;
    return document;
}

// The document of the last row benchmark, kept open while the next one asks for the same shape.
rowfigures::OpenDocument& openDocument(const benchdocs::ImageShape& shape) {
    static rowfigures::OpenDocument document;
    const benchdocs::ImageShape& last = document.shape;
    if (document.image == nullptr || shape.width != last.width || shape.height != last.height ||
        shape.lineDigits != last.lineDigits || std::string(shape.eol) != last.eol) {
        if (document.image != nullptr) rowfigures::close(filter(), &document);
        document.bytes.clear();
        document.bytes.shrink_to_fit();
        rowfigures::open(filter(), shape, &document);
    }
    return document;
}

// Every row in strips of 16 (the time reported), and after each pass a memcpy of the same hex
// text into a 512-byte block (the reference) and the least a decoding moves (rowfigures::
// movePass): bytes_per_second are hex bytes through the rows, copy_GBps the reference's, ratio
// the rows' bandwidth over the reference's; move_GBps and of_move the same for the moving alone.
void measureRows(benchmark::State& state, const benchdocs::ImageShape& shape) {
    rowfigures::OpenDocument& d = openDocument(shape);
    benchstream::useDocument(d.bytes);  // the stream's document again, whatever ran before
    rowfigures::rowsPass(filter(), d);  // untimed: the document in the caches, the processor up to speed
    rowfigures::copyPass(d);
    rowfigures::movePass(d);
    double rowsTotal = 0, copyTotal = 0, moveTotal = 0;
    for (auto _ : state) {
        const double rows = rowfigures::rowsPass(filter(), d);
        if (rows < 0) {
            state.SkipWithError("PXDLread_rows failed");
            break;
        }
        const double copy = rowfigures::copyPass(d);
        const double move = rowfigures::movePass(d);
        state.SetIterationTime(rows);
        rowsTotal += rows;
        copyTotal += copy;
        moveTotal += move;
    }
    const double bytes = static_cast<double>(d.hexLength) * static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.counters["hex_MB"] = static_cast<double>(d.hexLength) / 1e6;
    if (rowsTotal > 0 && copyTotal > 0) {
        state.counters["copy_GBps"] = bytes / copyTotal / 1e9;
        state.counters["ratio"] = copyTotal / rowsTotal;
    }
    if (rowsTotal > 0 && moveTotal > 0) {
        state.counters["move_GBps"] = bytes / moveTotal / 1e9;
        state.counters["of_move"] = moveTotal / rowsTotal;
    }
}

benchdocs::ImageShape shapeOf(int side, int lineDigits, int crlf) {
    benchdocs::ImageShape shape;
    shape.width = shape.height = side;
    shape.lineDigits = lineDigits;
    shape.eol = crlf ? "\r\n" : "\n";
    return shape;
}

// Args: image side, digits a line (0: one line a row), 1 for CR LF line ends. The inner loops
// are the ones the filter chooses for this processor.
void RowThroughput(benchmark::State& state) {
    measureRows(state, shapeOf(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)),
                               static_cast<int>(state.range(2))));
}

void rowThroughputArgs(benchmark::internal::Benchmark* b) {
    for (int side : {256, 1024, 4096, 8192}) {
        for (int lineDigits : {64, 128, 0}) {
            for (int crlf : {0, 1}) b->Args({side, lineDigits, crlf});
        }
    }
    b->ArgNames({"side", "line", "crlf"});
}
BENCHMARK(RowThroughput)->Apply(rowThroughputArgs)->Unit(benchmark::kMillisecond)->UseManualTime();

// The 4096 x 4096 documents with each version of the inner loops forced (0 plain, 1 SSE2,
// 2 SSSE3, 3 AVX2); a version this processor cannot run is reported as skipped.
void RowPaths(benchmark::State& state) {
    const HexPath path = static_cast<HexPath>(state.range(0));
    if (!useHexPath(path)) {
        state.SkipWithError((std::string(hexPathName(path)) + " cannot run here").c_str());
        return;
    }
    state.SetLabel(hexPathName(path));
    measureRows(state, shapeOf(4096, static_cast<int>(state.range(1)), static_cast<int>(state.range(2))));
    useHexPath(bestHexPath());
}

void rowPathsArgs(benchmark::internal::Benchmark* b) {
    for (int path = 0; path < kHexPathCount; ++path) {
        for (int lineDigits : {64, 128, 0}) {
            for (int crlf : {0, 1}) b->Args({path, lineDigits, crlf});
        }
    }
    b->ArgNames({"path", "line", "crlf"});
}
BENCHMARK(RowPaths)->Apply(rowPathsArgs)->Unit(benchmark::kMillisecond)->UseManualTime();

// PXDLset_row(0), then PXDLset_row(row), on a 256-pixel-wide image of 65536 rows in lines of 64
// digits (both timed): the second reads from the checkpoint at or before the row (one every 64
// rows here), whatever the row number. The first pass of each row fills the checkpoints and is
// not timed.
void SetRowCost(benchmark::State& state) {
    benchdocs::ImageShape shape;
    shape.width = 256;
    shape.height = 65536;
    shape.lineDigits = 64;
    size_t hexLength = 0;
    const std::string& document = cachedDocument(shape, &hexLength);
    HGLOBAL image = openRecord(document);
    const uint32_t row = static_cast<uint32_t>(state.range(0));
    filter().PXDLset_row(image, row);
    for (auto _ : state) {
        benchmark::DoNotOptimize(filter().PXDLset_row(image, 0));
        benchmark::DoNotOptimize(filter().PXDLset_row(image, row));
    }
    filter().PXDLclose_image(image);
}
BENCHMARK(SetRowCost)
    ->ArgName("row")
    ->Arg(0)->Arg(1)->Arg(16)->Arg(256)->Arg(4096)->Arg(16384)->Arg(65535)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

// Every row of the 2000 x 1500 8-bit image in lines of 78 digits read on its own, positioned
// bottom row first (the time reported), against the whole image in one call, each on a record
// of its own: ratio is the positioned time over the one call's (goal <= 4), and the host's bytes
// and reads of both ways are shown beside.
void PositionedRows(benchmark::State& state) {
    const benchdocs::ImageShape shape = rowfigures::positioningShape();
    size_t hexLength = 0;
    const std::string& document = cachedDocument(shape, &hexLength);
    double wholeTotal = 0, positionedTotal = 0;
    rowfigures::ReadingFigures whole, positioned;
    for (auto _ : state) {
        if (!rowfigures::positioningFigures(filter(), document, shape, &whole, &positioned)) {
            state.SkipWithError("a row call failed or delivered other rows");
            break;
        }
        state.SetIterationTime(positioned.seconds);
        wholeTotal += whole.seconds;
        positionedTotal += positioned.seconds;
    }
    if (wholeTotal > 0) {
        state.counters["whole_ms"] = wholeTotal / static_cast<double>(state.iterations()) * 1e3;
        state.counters["ratio"] = positionedTotal / wholeTotal;
    }
    state.counters["hex_MB"] = static_cast<double>(hexLength) / 1e6;
    state.counters["whole_host_MB"] = static_cast<double>(whole.hostBytes) / 1e6;
    state.counters["whole_reads"] = static_cast<double>(whole.hostReads);
    state.counters["positioned_host_MB"] = static_cast<double>(positioned.hostBytes) / 1e6;
    state.counters["positioned_reads"] = static_cast<double>(positioned.hostReads);
}
BENCHMARK(PositionedRows)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
