// Runs a fuzz target without libFuzzer: every file named, and every file inside every folder
// named, once as a fuzz input; with --documents, each as a whole document through every
// configuration the target knows. A failed check aborts, as it does under libFuzzer.
// --time-limit SECONDS bounds each input where the platform's guard keeps time (Windows).
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/fuzz_target.h"
#include "fuzz/replay_guard.h"

namespace {
bool isFolder(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The regular files under `path`, sorted; `path` itself when it is a file. Names that begin
// with a dot (README files are welcome) are skipped, and so are *.md files.
void collect(const std::string& path, std::vector<std::string>* files) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0) {
        std::printf("skipped: %s is absent\n", path.c_str());
        return;
    }
    if (!isFolder(path)) {
        files->push_back(path);
        return;
    }
    DIR* dir = opendir(path.c_str());
    if (dir == nullptr) return;
    std::vector<std::string> names;
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.empty() || name[0] == '.') continue;
        if (name.size() > 3 && name.compare(name.size() - 3, 3, ".md") == 0) continue;
        if (name == "sources.json") continue;
        names.push_back(name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) collect(path + "/" + name, files);
}
}  // namespace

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
        collect(guard::filePath(argv[i]), &found);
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
