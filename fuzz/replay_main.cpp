// Runs a fuzz target without libFuzzer: every file named, and every file inside every folder
// named, once as a fuzz input; with --documents, each as a whole document through every
// configuration the target knows. A failed check aborts, as it does under libFuzzer.
// --time-limit SECONDS bounds each input where the platform's guard keeps time (Windows).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/fuzz_target.h"
#include "fuzz/replay_guard.h"
#include "tests/support/file_list.h"


int main(int argc, char** argv) {
    bool documents = false;
    double timeLimit = 60.0;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--time-limit") == 0 && i + 1 < argc) {
            timeLimit = std::atof(argv[++i]);
            continue;
        }
        if (std::strcmp(argv[i], "--documents") == 0) {
            documents = true;
            continue;
        }
        if (std::strcmp(argv[i], "--inputs") == 0) {
            documents = false;
            continue;
        }
        std::vector<std::string> found;
        listFiles(guard::filePath(argv[i]), &found);
        for (const std::string& f : found) files.push_back((documents ? "D" : "I") + f);
    }
    guard::start(timeLimit);
    size_t inputs = 0, wholeDocuments = 0, runs = 0;
    const auto started = std::chrono::steady_clock::now();
    for (const std::string& tagged : files) {
        const std::string path = tagged.substr(1);
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "cannot read %s\n", path.c_str());
            return 2;
        }
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
        static const uint8_t kEmpty[1] = {0};
        const uint8_t* data = bytes.empty() ? kEmpty : bytes.data();
        guard::begin(path);
        if (tagged[0] == 'D') {
            runs += static_cast<size_t>(fuzzRunDocument(data, bytes.size()));
            ++wholeDocuments;
        } else {
            LLVMFuzzerTestOneInput(data, bytes.size());
            ++runs;
            ++inputs;
        }
        guard::finish();
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("replayed %zu inputs and %zu whole documents (%zu runs) in %.2f s\n", inputs,
                wholeDocuments, runs, seconds);
    const std::string guarded = guard::summary();
    if (!guarded.empty()) std::printf("%s\n", guarded.c_str());
    return 0;
}
