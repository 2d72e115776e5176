// bench_document SIDE OUT.eps [OUT.hex]: writes a SIDE x SIDE 8-bit embedded-image document in
// lines of 64 digits and, when asked, the same hex text alone.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/bench_documents.h"

namespace {
bool writeFile(const char* path, const char* bytes, size_t size) {
    FILE* file = std::fopen(path, "wb");
    if (file == nullptr) return false;
    const bool written = std::fwrite(bytes, 1, size, file) == size;
    return std::fclose(file) == 0 && written;
}
}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr, "usage: bench_document SIDE OUT.eps [OUT.hex]\n");
        return 2;
    }
    benchdocs::ImageShape shape;
    shape.width = shape.height = std::atoi(argv[1]);
    if (shape.width < 1 || shape.width > 65535) {
        std::fprintf(stderr, "bench_document: SIDE must be 1 to 65535\n");
        return 2;
    }
    size_t hexStart = 0;
    size_t hexLength = 0;
    const std::string document = benchdocs::embeddedImageDocument(shape, &hexStart, &hexLength);
    if (!writeFile(argv[2], document.data(), document.size()) ||
        (argc == 4 && !writeFile(argv[3], document.data() + hexStart, hexLength))) {
        std::fprintf(stderr, "bench_document: cannot write the output\n");
        return 1;
    }
    return 0;
}
