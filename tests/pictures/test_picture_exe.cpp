// epsfilter.exe reads the pictures of documents the filter shows as placeholders: its BMP of
// each form holds the rows our picture readers give in this process, and a broken picture is
// refused with exit status 1.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "host/images/bmp_writer.h"
#include "pictures/pictures.h"
#include "tests/support/documents.h"
#include "tests/support/picture_documents.h"

namespace {
using picturedocs::Encoding;
using picturedocs::Photoshop;

std::string folderOfThisProgram() {
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    std::string text(path, length);
    return text.substr(0, text.find_last_of("\\/") + 1);
}

// The process id keeps test programs running at the same time off each other's files.
// GetTempPathA's result ends in a backslash, so none is added.
std::string scratchFile(const std::string& name) {
    char base[MAX_PATH];
    GetTempPathA(sizeof base, base);
    return std::string(base) + "picture-exe-" + std::to_string(GetCurrentProcessId()) + "-" + name;
}

// Runs epsfilter.exe with `arguments`; its exit status.
int run(const std::vector<std::string>& arguments) {
    // Arguments are only wrapped in quotes, not escaped: they must not contain a quote or end in a
    // backslash.
    std::string line = "\"" + folderOfThisProgram() + "epsfilter.exe\"";
    for (const std::string& a : arguments) line += " \"" + a + "\"";
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    // CreateProcessA wants a writable, null-terminated command line, hence the copy.
    std::vector<char> text(line.begin(), line.end());
    text.push_back('\0');
    if (!CreateProcessA(nullptr, text.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
        // Distinct from the 0 and 1 the tests expect, so a program that cannot be started fails
        // them.
        return -1;
    }
    // After a minute the wait gives up; the code read next is then STILL_ACTIVE (259), which fails
    // the tests too.
    WaitForSingleObject(process.hProcess, 60000);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return static_cast<int>(code);
}

// The pixel bytes of a BMP file our readers would write for `document`, bottom row first.
std::string readerPixels(const std::string& document) {
    MemoryPictureInput input(reinterpret_cast<const uint8_t*>(document.data()), document.size());
    std::string error;
    std::unique_ptr<PictureReader> reader = findPicture(&input, &error);
    // Failures come back as text in place of pixels, so the comparison fails and prints the
    // reason.
    if (reader == nullptr) return "no picture: " + error;
    const PictureFacts& f = reader->facts();
    // BMP rows fill up to a multiple of four bytes: 19 pixels of 24 bits take 57 bytes, stored as
    // 60. The padding is compared as well.
    const size_t rowBytes = dibRowBytes(f.bitCount, f.width);
    std::string rows(rowBytes * f.height, '\0');
    if (!reader->start(&error) ||
        !reader->readRows(reinterpret_cast<uint8_t*>(&rows[0]), static_cast<uint32_t>(f.height),
                          static_cast<uint32_t>(rowBytes), &error)) {
        return "unread: " + error;
    }
    return rows;
}

TEST(PictureExe, ExtractWritesTheReadersRows) {
    std::vector<std::string> documents;
    // Values 0 to 15 use all 4 bits, and 11 columns make each row end inside a byte.
    std::vector<uint8_t> samples(11 * 5);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<uint8_t>(i % 16);
    documents.push_back(picturedocs::epsiDocument(11, 5, 4, samples));
    documents.push_back(picturedocs::binaryEps(picturedocs::epsiDocument(11, 5, 4, samples), true));
    for (int mode : {1, 2, 3, 4}) {
        for (Encoding encoding : {Encoding::kBinary, Encoding::kHex, Encoding::kAscii85, Encoding::kJpeg}) {
            Photoshop p;
            p.columns = 19;
            p.rows = 6;
            p.mode = mode;
            p.encoding = encoding;
            p.eol = mode == 3 ? "\r" : "\n";
            p.samples = picturedocs::patternSamples(p);
            // Lab is not tried as JPEG, which leaves 15 Photoshop documents. In the trace, 0 and 1
            // are EPSI, 2 to 5 mode 1, 6 to 8 mode 2, 9 to 12 mode 3 and 13 to 16 mode 4.
            if (mode != 2 || encoding != Encoding::kJpeg) {
                documents.push_back(picturedocs::photoshopDocument(p));
            }
        }
    }
    for (size_t i = 0; i < documents.size(); ++i) {
        SCOPED_TRACE("document " + std::to_string(i));
        const std::string in = scratchFile("in.eps"), out = scratchFile("out.bmp");
        // The temporary stream closes at the end of the statement, so the file is complete before
        // the program starts. Binary mode keeps line feeds from becoming CR LF, which would damage
        // binary data.
        std::ofstream(in, std::ios::binary) << documents[i];
        ASSERT_EQ(run({"extract", in, out}), 0);
        const std::string bmp = docs::readFile(out);
        ASSERT_GE(bmp.size(), 14u);
        uint32_t offset = 0;
        // Bytes 10 to 13 of the 14-byte file header give the start of the pixels, which skips a
        // color table of whatever size.
        std::memcpy(&offset, bmp.data() + 10, 4);
        // Taken to the end of the file, so bytes after the last row would fail as well.
        EXPECT_EQ(bmp.substr(offset), readerPixels(documents[i]));
        DeleteFileA(in.c_str());
        DeleteFileA(out.c_str());
    }
}

TEST(PictureExe, BrokenPicturesAreRefused) {
    Photoshop p;
    p.samples = picturedocs::patternSamples(p);
    const std::string in = scratchFile("broken.eps"), out = scratchFile("broken.bmp");
    std::ofstream(in, std::ios::binary) << picturedocs::photoshopDocumentCut(p, 30);
    EXPECT_EQ(run({"extract", in, out}), 1);
    // Nothing was put at this path beforehand, so the refused run must not leave even an empty
    // file.
    EXPECT_EQ(GetFileAttributesA(out.c_str()), INVALID_FILE_ATTRIBUTES);
    DeleteFileA(in.c_str());
}

}  // namespace
