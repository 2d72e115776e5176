// The I/O floor of a whole-program extract: reads DOC once, front to back, in 256 KiB blocks,
// and writes BYTES bytes to OUT in 256 KiB blocks (what a BMP of the document's image holds).
// No byte is looked at: what is left is what the system charges for moving the bytes.
//   io_floor DOC OUT BYTES
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: io_floor DOC OUT BYTES\n");
        return 2;
    }
    const unsigned long long bytes = std::strtoull(argv[3], nullptr, 10);
    std::vector<char> block(256 * 1024);
    FILE* in = std::fopen(argv[1], "rb");
    if (in == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    std::setvbuf(in, nullptr, _IONBF, 0);
    unsigned long long read = 0;
    for (size_t got; (got = std::fread(block.data(), 1, block.size(), in)) > 0;) read += got;
    std::fclose(in);
    FILE* out = std::fopen(argv[2], "wb");
    if (out == nullptr) {
        std::perror(argv[2]);
        return 1;
    }
    std::setvbuf(out, nullptr, _IONBF, 0);
    for (unsigned long long left = bytes; left > 0;) {
        const size_t n = left < block.size() ? static_cast<size_t>(left) : block.size();
        if (std::fwrite(block.data(), 1, n, out) != n) {
            std::perror(argv[2]);
            return 1;
        }
        left -= n;
    }
    if (std::fclose(out) != 0) {
        std::perror(argv[2]);
        return 1;
    }
    return read > 0 ? 0 : 1;
}
