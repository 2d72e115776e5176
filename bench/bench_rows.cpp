// Row delivery through the entries and the host's stream callbacks: hex row throughput for
// 8-bit images of 256 x 256 to 8192 x 8192 at several line lengths and line ends, and the cost
// of positioning at a row against the row number.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench/bench_documents.h"
#include "bench/bench_filter.h"
#include "bench/bench_stream.h"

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

constexpr int kStripRows = 16;

// Args: image side, digits a line (0: one line a row), 1 for CR LF line ends.
void RowThroughput(benchmark::State& state) {
    benchdocs::ImageShape shape;
    shape.width = shape.height = static_cast<int>(state.range(0));
    shape.lineDigits = static_cast<int>(state.range(1));
    shape.eol = state.range(2) ? "\r\n" : "\n";
    size_t hexLength = 0;
    const std::string& document = cachedDocument(shape, &hexLength);
    HGLOBAL image = openRecord(document);
    const unsigned rowSize = dibRowBytes(shape.width);
    std::vector<uint8_t> strip(static_cast<size_t>(rowSize) * kStripRows);
    // Every row once, strip by strip; false when a read fails.
    auto readImage = [&] {
        filter().PXDLset_row(image, 0);
        for (int row = 0; row < shape.height; row += kStripRows) {
            const int rows = shape.height - row < kStripRows ? shape.height - row : kStripRows;
            if (filter().PXDLread_rows(image, strip.data(), rows, rowSize, 0, 0) != STATUS_OK) {
                return false;
            }
        }
        return true;
    };
    readImage();  // untimed: the document in the caches, the processor up to speed
    for (auto _ : state) {
        if (!readImage()) {
            state.SkipWithError("PXDLread_rows failed");
            break;
        }
        benchmark::DoNotOptimize(strip.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(hexLength));
    state.counters["hex_MB"] = static_cast<double>(hexLength) / 1e6;
    filter().PXDLclose_image(image);
}

void rowThroughputArgs(benchmark::internal::Benchmark* b) {
    for (int side : {256, 1024, 4096, 8192}) {
        for (int lineDigits : {64, 128, 0}) {
            for (int crlf : {0, 1}) b->Args({side, lineDigits, crlf});
        }
    }
    b->ArgNames({"side", "line", "crlf"});
}
BENCHMARK(RowThroughput)->Apply(rowThroughputArgs)->Unit(benchmark::kMillisecond)->UseRealTime();

// PXDLset_row(row) on a 256-pixel-wide image of 65536 rows in lines of 64 digits: every digit
// before the row is read and dropped.
void SetRowCost(benchmark::State& state) {
    benchdocs::ImageShape shape;
    shape.width = 256;
    shape.height = 65536;
    shape.lineDigits = 64;
    size_t hexLength = 0;
    const std::string& document = cachedDocument(shape, &hexLength);
    HGLOBAL image = openRecord(document);
    const uint32_t row = static_cast<uint32_t>(state.range(0));
    for (auto _ : state) {
        benchmark::DoNotOptimize(filter().PXDLset_row(image, row));
    }
    const double passedOver = static_cast<double>(hexLength) * row / shape.height;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * passedOver));
    filter().PXDLclose_image(image);
}
BENCHMARK(SetRowCost)
    ->ArgName("row")
    ->Arg(0)->Arg(1)->Arg(16)->Arg(256)->Arg(4096)->Arg(16384)->Arg(65535)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
