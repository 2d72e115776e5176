// Print throughput: the PostScript section sent through the portable printer device's
// pass-through escape to a sink that takes every byte and keeps none.
#include <benchmark/benchmark.h>

#include "bench/bench_documents.h"
#include "bench/bench_filter.h"
#include "bench/bench_stream.h"
#include "platform/portable/gdi_controls.h"

namespace {

// Running total of bytes delivered to the sink; it is zeroed just before the timed loop, so setup
// does not count.
uint64_t sunk = 0;

int countingSink(void*, const uint8_t*, int count) {
    sunk += static_cast<uint64_t>(count);
    return count;
}

// The record and device context are opened once, outside the timed loop, and each iteration prints
// again through the same pair. A failed print leaves the loop but still reaches the cleanup below.
void PrintThroughput(benchmark::State& state) {
    const std::string document = benchdocs::documentOfSize(static_cast<size_t>(state.range(0)));
    HGLOBAL image = openRecord(document);
    PortablePrinterSetup setup;
    setup.sink = countingSink;
    HDC dc = portableCreatePrinterDc(&setup);
    const RECT destination = {100, 100, 2380, 3408};
    const RECT source = {0, 0, 256, 256};
    sunk = 0;
    for (auto _ : state) {
        if (filter().PXDLprint(image, dc, &destination, &source) != STATUS_OK) {
            state.SkipWithError("PXDLprint failed");
            break;
        }
    }
    // The sum covers all iterations, so the reported rate is for bytes that reached the sink, not
    // for the document's size.
    state.SetBytesProcessed(static_cast<int64_t>(sunk));
    state.counters["doc_bytes"] = static_cast<double>(document.size());
    portableDeleteDc(dc);
    filter().PXDLclose_image(image);
}
BENCHMARK(PrintThroughput)
    ->ArgName("bytes")
    ->Arg(64 << 10)->Arg(1 << 20)->Arg(16 << 20)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
