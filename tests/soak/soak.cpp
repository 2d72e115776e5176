// The soak: one process, one host session after another over the same documents, as a host
// that stays up for days runs them. Each document is opened from its file, described, every row
// of it read, printed and closed; round after round, until the number of documents asked for is
// done. Every round must give each document the same statuses and texts as the first round,
// and the process's figures at the end must equal those after the first round.
//
//   soak [--documents N] [--list] [--progress ROUNDS] PATH...
//
// PATH: a document or a folder of them (every file below it, *.md files aside).
// Without --documents, two rounds. --list prints each document's outcome of the first round;
// --progress the figures after every ROUNDS rounds. Exit status: 0 when everything held, 1 when
// something did not, 2 for a usage or file error.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/binding/filter_binding.h"
#include "host/files/file_stream.h"
#include "resources/texts.h"
#include "tests/soak/soak_platform.h"
#include "tests/support/file_list.h"

namespace {

struct Document {
    std::string path;
    uint32_t source;
    std::string firstOutcome;
};

std::string errorText(const FilterEntries& f) {
    char buffer[256];
    buffer[0] = '\0';
    f.PXDLerror_string(buffer, sizeof buffer);
    return buffer;
}

// What an entry answered, for the outcome: its name and status, and its text on failure. An
// empty text on failure is itself a fault.
void note(const FilterEntries& f, const char* entry, int32_t status, std::string* outcome,
          std::string* fault) {
    *outcome += std::string(entry) + " " + std::to_string(status);
    if (status != STATUS_OK) {
        const std::string text = errorText(f);
        if (text.empty()) *fault += std::string(entry) + " failed without a text; ";
        *outcome += " \"" + text + "\"";
    }
    *outcome += "; ";
}

// Reads every row of the open image in strips; returns the last status.
int32_t readEveryRow(const FilterEntries& f, HGLOBAL image, const DibInfo& info,
                     uint16_t bitCount) {
    const uint64_t rowBytes = ((static_cast<uint64_t>(info.width > 0 ? info.width : 0) *
                                    bitCount + 31) / 32) * 4;
    if (rowBytes == 0 || rowBytes > 0xFFFF || info.height <= 0) return STATUS_OK;
    static std::vector<uint8_t> strip(256 * 1024);
    const uint32_t perStrip = static_cast<uint32_t>(std::max<uint64_t>(1, strip.size() / rowBytes));
    int32_t status = f.PXDLset_row(image, 0);
    for (int32_t row = 0; status == STATUS_OK && row < info.height;) {
        const uint32_t count =
            std::min<uint32_t>(perStrip, static_cast<uint32_t>(info.height - row));
        status = f.PXDLread_rows(image, strip.data(), count, static_cast<uint32_t>(rowBytes), 0, 0);
        row += static_cast<int32_t>(count);
    }
    return status;
}

// One host session over `d`. Returns its outcome; anything that must never happen is added to
// `fault`.
std::string runDocument(const FilterEntries& f, const Document& d, std::string* fault) {
    const StreamProcs* procs = fileStreamProcs();
    uint32_t stream = 0;
    if (procs->open(d.source, 0, &stream) != 1) {
        *fault += "the host cannot open " + d.path + "; ";
        return std::string();
    }
    std::string outcome;
    HGLOBAL image = nullptr;
    int32_t status = f.PXDLinit_image(d.source, &image, stream, 0, 0, procs);
    note(f, "init", status, &outcome, fault);
    if (status == STATUS_OK) {
        DibInfo info = {};
        status = f.PXDLbuildDIBhead(image, &info);
        note(f, "describe", status, &outcome, fault);
        if (status == STATUS_OK && info.bitmapInfo != nullptr) {
            // A placeholder has no depth: its rows are asked for as 24-bit ones.
            const uint16_t depth = info.bitmapInfo->biBitCount;
            const uint16_t bitCount = depth ? depth : 24;
            outcome += std::to_string(info.width) + "x" + std::to_string(info.height) + "x" +
                       std::to_string(depth) + "; ";
            const HGLOBAL header = GlobalHandle(info.bitmapInfo);
            GlobalUnlock(header);
            GlobalFree(header);
            status = f.PXDLopen(image, 0);
            note(f, "open", status, &outcome, fault);
            if (status == STATUS_OK) {
                note(f, "rows", readEveryRow(f, image, info, bitCount), &outcome, fault);
            }
            std::string why;
            HDC dc = soak::beginPrint(&why);
            if (dc == nullptr) {
                *fault += why + "; ";
            } else {
                const int32_t w = std::min(info.width, 2000), h = std::min(info.height, 3000);
                const RECT destination = {100, 100, 100 + std::max(w, 1), 100 + std::max(h, 1)};
                const RECT source = {0, 0, info.width, info.height};
                status = f.PXDLprint(image, dc, &destination, &source);
                note(f, "print", status, &outcome, fault);
                if (!soak::endPrint(dc)) *fault += "the print job of " + d.path + " failed; ";
            }
        }
    }
    status = f.PXDLclose_image(image);
    if (status != STATUS_OK) *fault += "PXDLclose_image of " + d.path + " failed; ";
    if (fileStreamOpenHandles() != 0) *fault += d.path + " left a stream open; ";
    return outcome;
}

}  // namespace

int main(int argc, char** argv) {
    long wanted = 0;
    bool list = false;
    long progress = 0;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--documents") == 0 && i + 1 < argc) {
            wanted = std::atol(argv[++i]);
            continue;
        }
        if (std::strcmp(argv[i], "--progress") == 0 && i + 1 < argc) {
            progress = std::atol(argv[++i]);
            continue;
        }
        if (std::strcmp(argv[i], "--list") == 0) {
            list = true;
            continue;
        }
        if (argv[i][0] == '-') {
            std::fprintf(stderr,
                         "usage: soak [--documents N] [--list] [--progress ROUNDS] PATH...\n");
            return 2;
        }
        listFiles(soak::filePath(argv[i]), &files);
    }
    if (files.empty()) {
        std::fprintf(stderr, "soak: no documents\n");
        return 2;
    }
    std::vector<Document> documents;
    for (const std::string& path : files) {
        documents.push_back(Document{path, fileStreamAdd(path.c_str()), std::string()});
    }
    const long rounds = std::max<long>(2, (wanted + static_cast<long>(documents.size()) - 1) /
                                              static_cast<long>(documents.size()));

    // The companion is loaded first, as a host does, when it is there.
    HMODULE companion = LoadLibraryA("px8tif.dil");
    FilterEntries f;
    std::string error;
    if (!bindFilter(PX_MODULE_NAME, &f, &error)) {
        std::fprintf(stderr, "soak: %s\n", error.c_str());
        return 2;
    }

    const auto started = std::chrono::steady_clock::now();
    std::string fault;
    soak::Figures* first = nullptr;
    long done = 0;
    for (long round = 1; round <= rounds && fault.empty(); ++round) {
        for (Document& d : documents) {
            const std::string outcome = runDocument(f, d, &fault);
            if (round == 1) {
                d.firstOutcome = outcome;
                if (list) std::printf("%s: %s\n", d.path.c_str(), outcome.c_str());
            } else if (outcome != d.firstOutcome) {
                fault += d.path + " in round " + std::to_string(round) + ": " + outcome +
                         " instead of " + d.firstOutcome + "; ";
            }
            ++done;
            if (!fault.empty()) break;
        }
        if (round == 1) first = soak::measure();
        if (progress > 0 && round % progress == 0) {
            soak::Figures* now = soak::measure();
            std::printf("soak: after round %ld: %s\n", round, soak::describe(now).c_str());
            std::fflush(stdout);
            soak::release(now);
        }
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (first == nullptr) first = soak::measure();
    soak::Figures* last = soak::measure();
    if (fault.empty()) fault = soak::compare(first, last);

    unbindFilter(&f);
    if (companion != nullptr) FreeLibrary(companion);
    if (fault.empty()) fault = soak::finalCheck();

    std::printf("soak: %ld documents (%zu a round, %ld rounds) in %.1f s\n", done,
                documents.size(), rounds, seconds);
    std::printf("soak: after round 1: %s\n", soak::describe(first).c_str());
    std::printf("soak: at the end:    %s\n", soak::describe(last).c_str());
    std::printf("soak: slack allowed: %s\n", soak::slackText().c_str());
    soak::release(first);
    soak::release(last);
    if (!fault.empty()) {
        std::printf("soak: FAILED: %s\n", fault.c_str());
        return 1;
    }
    std::printf("soak: passed\n");
    return 0;
}
