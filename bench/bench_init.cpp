// PXDLinit_image latency on embedded-image documents of 1 KB to 100 MB whose comments stand at
// the start: the parse reads the comments and stops at the "beginimage" line, so the latency
// should not depend on the size.
#include <benchmark/benchmark.h>

#include "bench/bench_documents.h"
#include "bench/bench_filter.h"
#include "bench/bench_stream.h"

namespace {

void InitImageLatency(benchmark::State& state) {
    const std::string document = benchdocs::documentOfSize(static_cast<size_t>(state.range(0)));
    const uint32_t source = benchstream::useDocument(document);
    benchstream::takeBytesRead();
    for (auto _ : state) {
        const uint32_t stream = benchstream::openHandle();
        HGLOBAL image = nullptr;
        const int32_t status =
            filter().PXDLinit_image(source, &image, stream, 0, 0, benchstream::procs());
        if (status != STATUS_OK) {
            state.SkipWithError("PXDLinit_image failed");
            break;
        }
        filter().PXDLclose_image(image);
    }
    state.counters["doc_bytes"] = static_cast<double>(document.size());
    state.counters["read_per_init"] = benchmark::Counter(
        static_cast<double>(benchstream::takeBytesRead()), benchmark::Counter::kAvgIterations);
}
BENCHMARK(InitImageLatency)
    ->ArgName("bytes")
    ->Arg(1 << 10)->Arg(10 << 10)->Arg(100 << 10)->Arg(1 << 20)->Arg(10 << 20)->Arg(100 << 20)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
