// The Windows build of epsfilter, run as a program under Wine: the placeholder drawn into a
// BMP file, the rows extracted byte for byte, printing through Wine's PostScript driver, and
// the exit statuses of what the Windows build cannot do.
#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/documents.h"
#include "tests/support/filter_fixture.h"

namespace {

const char kPrinter[] = "PX8EPS PostScript";

std::string folderOfThisProgram() {
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    std::string text(path, length);
    return text.substr(0, text.find_last_of("\\/") + 1);
}

// A folder of this process's own, emptied and removed when the process ends.
const std::string& scratch() {
    static const std::string& folder = *new std::string([] {
        char base[MAX_PATH];
        GetTempPathA(sizeof base, base);
        std::string made = std::string(base) + "epsfilter-exe-" + std::to_string(GetCurrentProcessId());
        CreateDirectoryA(made.c_str(), nullptr);
        std::atexit([] {
            WIN32_FIND_DATAA found;
            HANDLE search = FindFirstFileA((scratch() + "*").c_str(), &found);
            if (search != INVALID_HANDLE_VALUE) {
                do {
                    DeleteFileA((scratch() + found.cFileName).c_str());
                } while (FindNextFileA(search, &found));
                FindClose(search);
            }
            RemoveDirectoryA(scratch().c_str());
        });
        return made + "\\";
    }());
    return folder;
}

using docs::readFile;

std::string fixture(const std::string& name, const std::string& bytes) {
    const std::string path = scratch() + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

bool exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Runs epsfilter.exe with `arguments` (each quoted) and returns its exit status.
int run(const std::vector<std::string>& arguments) {
    std::string line = "\"" + folderOfThisProgram() + "epsfilter.exe\"";
    for (const std::string& a : arguments) line += " \"" + a + "\"";
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    std::vector<char> text(line.begin(), line.end());
    text.push_back('\0');
    if (!CreateProcessA(nullptr, text.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
        return -1;
    }
    WaitForSingleObject(process.hProcess, 60000);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return static_cast<int>(code);
}

uint32_t le32(const std::string& bytes, size_t at) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<uint8_t>(bytes[at + i]);
    return value;
}

const std::string& placeholder() {
    static const std::string path = fixture("box.eps", docs::textDocument("0 0 200 100", "newpath\n"));
    return path;
}
const std::string& notEps() {
    static const std::string path = fixture("not-eps.pdf", "%PDF-1.4\n%%EOF\n");
    return path;
}

TEST(EpsfilterExe, RenderSavesThePlaceholderAsABmp) {
    const std::string out = scratch() + "render.bmp";
    ASSERT_EQ(run({"render", placeholder(), out, "--size", "120x80"}), 0);
    const std::string bmp = readFile(out);
    const size_t rowBytes = 120 * 3;  // already a multiple of 4
    ASSERT_EQ(bmp.size(), 14 + 40 + rowBytes * 80);
    EXPECT_EQ(bmp.substr(0, 2), "BM");
    EXPECT_EQ(le32(bmp, 2), bmp.size());
    EXPECT_EQ(le32(bmp, 10), 54u);
    EXPECT_EQ(le32(bmp, 18), 120u);
    EXPECT_EQ(le32(bmp, 22), 80u);
    EXPECT_EQ(le32(bmp, 26) >> 16, 24u);
    size_t black = 0, white = 0;
    for (size_t i = 54; i + 2 < bmp.size(); i += 3) {
        const uint8_t b = bmp[i], g = bmp[i + 1], r = bmp[i + 2];
        if (r == 0 && g == 0 && b == 0) ++black;
        if (r == 255 && g == 255 && b == 255) ++white;
    }
    EXPECT_GT(black, 0u) << "the frame and the texts are black";
    EXPECT_GT(white, black) << "on a white box";
    // The frame runs along all four edges of the bitmap.
    const auto blackAt = [&](int x, int y) {  // y counted from the top
        const size_t at = 54 + (79 - y) * rowBytes + 3 * x;
        return bmp[at] == 0 && bmp[at + 1] == 0 && bmp[at + 2] == 0;
    };
    for (int x = 0; x < 120; ++x) {
        EXPECT_TRUE(blackAt(x, 0) && blackAt(x, 79)) << "column " << x;
    }
    for (int y = 0; y < 80; ++y) {
        EXPECT_TRUE(blackAt(0, y) && blackAt(119, y)) << "row " << y;
    }

    // Default size: the size PXDLbuildDIBhead reports.
    ASSERT_EQ(run({"render", placeholder(), out}), 0);
    EXPECT_EQ(le32(readFile(out), 18), 200u);
    EXPECT_EQ(le32(readFile(out), 22), 100u);
}

TEST(EpsfilterExe, ExtractWritesTheRowsBottomUp) {
    const std::string in = fixture("image.eps", docs::embeddedImage(3, 2, 8, 3, 72, {"0A1B2C", "3D4E5F"}));
    const std::string out = scratch() + "image.bmp";
    ASSERT_EQ(run({"extract", in, out}), 0);
    const std::string bmp = readFile(out);
    ASSERT_EQ(bmp.size(), 14u + 40 + 1024 + 8);
    EXPECT_EQ(le32(bmp, 10), 1078u);
    EXPECT_EQ(bmp.substr(1078), std::string("\x3D\x4E\x5F\x00\x0A\x1B\x2C\x00", 8));
}

TEST(EpsfilterExe, StatusesOfWhatCannotBeDone) {
    const std::string out = scratch() + "none.out";
    struct Case {
        const char* label;
        std::vector<std::string> args;
        int exit;
    };
    const Case cases[] = {
        {"render a document the filter refuses", {"render", notEps(), out}, 1},
        {"render with a size of nothing", {"render", placeholder(), out, "--size", "0x10"}, 2},
        {"raw bytes need the host's own printer device", {"print", placeholder(), out, "--raw"}, 2},
        {"a printer that does not exist", {"print", placeholder(), out, "--printer", "No Such Printer"}, 2},
        {"print a document the filter refuses", {"print", notEps(), out, "--printer", kPrinter}, 1},
    };
    for (const Case& c : cases) {
        DeleteFileA(out.c_str());
        EXPECT_EQ(run(c.args), c.exit) << c.label;
        EXPECT_FALSE(exists(out)) << c.label;
    }
}

TEST(EpsfilterExe, PrintsThroughWinesPostScriptDriver) {
    HDC probe = CreateDCA(nullptr, kPrinter, nullptr, nullptr);
    if (probe == nullptr) GTEST_SKIP() << "no printer \"" << kPrinter << "\" (scripts/wine-printer installs it)";
    DeleteDC(probe);
    const std::string in = fixture("drawing.eps", docs::textDocument("0 0 100 200", "0 0 100 200 rectfill\n"));
    const std::string out = scratch() + "printed.ps";
    ASSERT_EQ(run({"print", in, out, "--printer", kPrinter, "--dest", "300,300,700,1100"}), 0);
    const std::string job = readFile(out);
    EXPECT_EQ(job.rfind("%!PS-Adobe", 0), 0u);
    EXPECT_NE(job.find("0 0 100 200 rectfill"), std::string::npos) << "the document's bytes";
    EXPECT_NE(job.find(" 300 300 700 1100 300 300 700 1100 locate\n"), std::string::npos);
}

}  // namespace
