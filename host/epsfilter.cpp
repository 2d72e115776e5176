// epsfilter: a command-line host that loads the filter as every host does and shows what a
// host sees.
#include <cstdio>
#include <cstring>
#include <string>

#include "host/file_stream.h"
#include "host/filter_binding.h"

namespace {
int usage(FILE* to) {
    std::fprintf(to,
                 "usage: epsfilter info FILE...\n"
                 "  info   for each file: recognised or not, the status of opening it and the\n"
                 "         filter's error text, one line a file\n");
    return to == stdout ? 0 : 2;
}

int info(const FilterEntries& f, int count, char** files) {
    int failures = 0;
    for (int i = 0; i < count; ++i) {
        const char* path = files[i];
        uint8_t first[4] = {0, 0, 0, 0};
        const uint32_t source = fileStreamAdd(path);
        uint32_t stream = 0;
        if (source == 0 || fileStreamProcs()->open(source, 0, &stream) != 1) {
            std::fprintf(stderr, "epsfilter: %s: cannot open file\n", path);
            failures |= 2;
            continue;
        }
        fileStreamProcs()->read(stream, first, sizeof first);
        fileStreamProcs()->seek(stream, 0, 0);
        const int recognised = f.PXDLverify_img(first, 0, 0);
        HGLOBAL image = nullptr;
        const int32_t status = f.PXDLinit_image(source, &image, stream, 0, 0, fileStreamProcs());
        char text[256] = "";
        if (status != STATUS_OK) f.PXDLerror_string(text, sizeof text);
        std::printf("%s: %s, status %d%s%s\n", path, recognised ? "recognised" : "not recognised",
                    static_cast<int>(status), text[0] ? ", " : "", text);
        if (image != nullptr) {
            f.PXDLclose_image(image);
        } else {
            fileStreamProcs()->close(stream);
        }
        if (status != STATUS_OK) failures |= 1;
    }
    return (failures & 2) ? 2 : failures;
}
}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage(stderr);
    const std::string command = argv[1];
    if (command == "--help" || command == "-h" || command == "help") return usage(stdout);
    FilterEntries f;
    std::string error;
    if (!bindFilter(PX_MODULE_NAME, &f, &error)) {
        std::fprintf(stderr, "epsfilter: %s\n", error.c_str());
        return 2;
    }
    int result = 2;
    if (command == "info" && argc >= 3) {
        result = info(f, argc - 2, argv + 2);
    } else {
        usage(stderr);
    }
    unbindFilter(&f);
    return result;
}
