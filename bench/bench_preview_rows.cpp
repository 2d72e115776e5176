// Reads every row of a document's TIFF preview as a host does, through the EPS filter and the
// real companion, in strips of 256 KiB into one buffer, and prints the rows and a checksum:
//   bench_preview_rows FILE
// What `bench/compare` measures the peak memory of.
#include <cstdio>
#include <string>
#include <vector>

#include "host/binding/filter_binding.h"
#include "host/files/file_stream.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench_preview_rows FILE\n");
        return 2;
    }
    HMODULE companion = LoadLibraryA("px8tif.dil");
    FilterEntries f;
    std::string error;
    if (companion == nullptr || !bindFilter("PX8EPS.dll", &f, &error)) {
        std::fprintf(stderr, "cannot load the modules %s\n", error.c_str());
        return 1;
    }
    const uint32_t source = fileStreamAdd(argv[1]);
    uint32_t stream = 0;
    HGLOBAL image = nullptr;
    DibInfo info = {};
    if (fileStreamProcs()->open(source, 0, &stream) != 1 ||
        f.PXDLinit_image(source, &image, stream, 0, 0, fileStreamProcs()) != STATUS_OK ||
        f.PXDLopen(image, 0) != STATUS_OK || f.PXDLbuildDIBhead(image, &info) != STATUS_OK ||
        f.PXDLset_row(image, 0) != STATUS_OK) {
        char text[128];
        f.PXDLerror_string(text, sizeof text);
        std::fprintf(stderr, "%s: %s\n", argv[1], text);
        return 1;
    }
    const uint32_t rowBytes = (info.bitmapInfo->biBitCount * info.width + 31) / 32 * 4;
    const uint32_t perRun = std::max<uint32_t>(1, 256 * 1024 / rowBytes);
    std::vector<uint8_t> strip(static_cast<size_t>(perRun) * rowBytes);
    uint64_t sum = 0;
    for (int32_t row = 0; row < info.height;) {
        const uint32_t n = std::min<uint32_t>(perRun, static_cast<uint32_t>(info.height - row));
        if (f.PXDLread_rows(image, strip.data(), n, rowBytes, 0, 0) != STATUS_OK) return 1;
        for (size_t i = 0; i < static_cast<size_t>(n) * rowBytes; i += 61) sum += strip[i];
        row += static_cast<int32_t>(n);
    }
    f.PXDLclose_image(image);
    std::printf("%d x %d, %u-bit: %d rows, checksum %llu\n", info.width, info.height,
                info.bitmapInfo->biBitCount, info.height, static_cast<unsigned long long>(sum));
    return 0;
}
