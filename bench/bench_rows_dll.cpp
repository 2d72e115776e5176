// Row delivery of the shipped PX8EPS.dll, bound by ordinal as a host binds it, over documents in
// memory: the figures of bench_rows (rows through the entries beside a memcpy of the same hex
// text into a 512-byte block, in the same run, and their ratio; the least a decoding moves and
// the rows against it), for the Windows build under
// Wine; and positioning: every row of a 2000 x 1500 image read positioned, bottom row first,
// against the whole image in one call. `bench_rows_dll [--rounds N] [--side N]...`: N rounds of
// each pair of passes (default 15), medians reported; sides 4096 unless given.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_stream.h"
#include "bench/row_figures.h"
#include "host/binding/filter_binding.h"
#include "reader/hex_digits.h"

namespace {
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}
}  // namespace

int main(int argc, char** argv) {
    int rounds = 15;
    std::vector<int> sides;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
            rounds = std::max(1, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--side") == 0 && i + 1 < argc) {
            sides.push_back(std::max(16, std::atoi(argv[++i])));
        } else {
            std::fprintf(stderr, "usage: bench_rows_dll [--rounds N] [--side N]...\n");
            return 2;
        }
    }
    if (sides.empty()) sides.push_back(4096);
    FilterEntries f;
    std::string error;
    if (!bindFilter("PX8EPS.dll", &f, &error)) {
        std::fprintf(stderr, "bench_rows_dll: %s\n", error.c_str());
        return 1;
    }
    // The same processor check the DLL makes, compiled by the same compiler.
    std::printf("PX8EPS.dll, inner loops this processor gets: %s; %d rounds, medians\n",
                hexPathName(bestHexPath()), rounds);
    std::printf("%-34s %10s %12s %12s %8s %12s %8s\n", "document", "hex MB", "rows GB/s",
                "memcpy GB/s", "ratio", "moves GB/s", "of move");
    int failures = 0;
    for (int side : sides) {
        for (int lineDigits : {64, 128, 0}) {
            for (int crlf : {0, 1}) {
                benchdocs::ImageShape shape;
                shape.width = shape.height = side;
                shape.lineDigits = lineDigits;
                shape.eol = crlf ? "\r\n" : "\n";
                rowfigures::OpenDocument d;
                rowfigures::open(f, shape, &d);
                rowfigures::rowsPass(f, d);
                rowfigures::copyPass(d);
                rowfigures::movePass(d);
                std::vector<double> rowsTimes, copyTimes, moveTimes;
                for (int r = 0; r < rounds; ++r) {
                    const double rows = rowfigures::rowsPass(f, d);
                    if (rows < 0) {
                        std::fprintf(stderr, "bench_rows_dll: PXDLread_rows failed\n");
                        return 1;
                    }
                    rowsTimes.push_back(rows);
                    copyTimes.push_back(rowfigures::copyPass(d));
                    moveTimes.push_back(rowfigures::movePass(d));
                }
                const double bytes = static_cast<double>(d.hexLength);
                const double rowsRate = bytes / median(rowsTimes) / 1e9;
                const double copyRate = bytes / median(copyTimes) / 1e9;
                const double moveRate = bytes / median(moveTimes) / 1e9;
                char label[64];
                std::snprintf(label, sizeof label, "%d x %d, %s, %s", side, side,
                              lineDigits ? (lineDigits == 64 ? "64-digit lines" : "128-digit lines")
                                         : "a line a row",
                              crlf ? "CR LF" : "LF");
                std::printf("%-34s %10.1f %12.2f %12.2f %8.2f %12.2f %8.2f\n", label, bytes / 1e6,
                            rowsRate, copyRate, rowsRate / copyRate, moveRate,
                            rowsRate / moveRate);
                rowfigures::close(f, &d);
                if (rowsRate / copyRate < 0.5) ++failures;
            }
        }
    }
    std::printf("goal: ratio >= 0.50 for every document: %s\n", failures ? "NOT met" : "met");

    const benchdocs::ImageShape shape = rowfigures::positioningShape();
    const std::string document = benchdocs::embeddedImageDocument(shape);
    std::vector<double> wholeTimes, positionedTimes, ratios;
    rowfigures::ReadingFigures whole, positioned;
    for (int r = 0; r < rounds; ++r) {
        if (!rowfigures::positioningFigures(f, document, shape, &whole, &positioned)) {
            std::fprintf(stderr, "bench_rows_dll: a positioned row failed or differed\n");
            return 1;
        }
        wholeTimes.push_back(whole.seconds);
        positionedTimes.push_back(positioned.seconds);
        ratios.push_back(positioned.seconds / whole.seconds);
    }
    std::printf("\n%d x %d, lines of 78 digits: every row positioned bottom first against one "
                "call (medians)\n", shape.width, shape.height);
    std::printf("%-22s %10s %14s %12s\n", "way", "ms", "host MB read", "host reads");
    std::printf("%-22s %10.2f %14.2f %12llu\n", "one call", median(wholeTimes) * 1e3,
                whole.hostBytes / 1e6, static_cast<unsigned long long>(whole.hostReads));
    std::printf("%-22s %10.2f %14.2f %12llu\n", "positioned, bottom up",
                median(positionedTimes) * 1e3, positioned.hostBytes / 1e6,
                static_cast<unsigned long long>(positioned.hostReads));
    const double ratio = median(ratios);
    std::printf("ratio %.2f; goal: ratio <= 4: %s\n", ratio, ratio <= 4 ? "met" : "NOT met");
    unbindFilter(&f);
    return 0;
}
