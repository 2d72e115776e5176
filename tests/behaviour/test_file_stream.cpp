// The host's file callbacks (host/files/file_stream): positions answered from their own
// bookkeeping, moves inside and outside the block they read, and a document that stands past 2 GiB
// in a sparse file (positions the 32-bit stream interface can still name) read right through the
// filter, and printed whole. Runs natively and, cross-built, under Wine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>

#include <thread>
#endif

#include "host/files/file_stream.h"
#include "tests/support/documents.h"
#include "tests/support/filter_fixture.h"
#include "tests/support/print_capture.h"

namespace {

std::string scratchPath(const std::string& name) {
#if defined(_WIN32)
    char base[MAX_PATH];
    GetTempPathA(sizeof base, base);
    return std::string(base) + name + "-" + std::to_string(GetCurrentProcessId());
#else
    const char* base = std::getenv("TMPDIR");
    return std::string(base && *base ? base : "/tmp") + "/" + name + "-" + std::to_string(getpid());
#endif
}

bool seekFile(FILE* file, uint64_t position) {
#if defined(_WIN32)
    return _fseeki64(file, static_cast<__int64>(position), SEEK_SET) == 0;
#else
    return fseeko(file, static_cast<off_t>(position), SEEK_SET) == 0;
#endif
}

// Writes `bytes` at `position` of a new file (the bytes before it a hole). Returns 0, or the
// errno of the step that failed.
int writeAt(const std::string& path, uint64_t position, const std::string& bytes) {
    errno = 0;
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return errno != 0 ? errno : EIO;
    int failed = 0;
    if (!seekFile(file, position) ||
        std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) {
        failed = errno != 0 ? errno : EIO;
    }
    if (std::fclose(file) != 0 && failed == 0) failed = errno != 0 ? errno : EIO;
    return failed;
}

// Whether `error` says that the file system cannot hold a file that large.
bool fileSystemCannotHold(int error) {
#if defined(EDQUOT)
    if (error == EDQUOT) return true;
#endif
    return error == EFBIG || error == ENOSPC;
}

uint32_t openStream(uint32_t source) {
    uint32_t handle = 0;
    EXPECT_EQ(fileStreamProcs()->open(source, 0, &handle), 1);
    return handle;
}

std::string readBytes(uint32_t handle, uint32_t count) {
    std::string bytes(count, '\0');
    bytes.resize(fileStreamProcs()->read(handle, &bytes[0], count));
    return bytes;
}

TEST(FileStream, PositionsAndMovesInsideAndOutsideTheBlock) {
    std::string content;
    for (int i = 0; i < 700 * 1024; ++i) content += static_cast<char>('a' + (i * 7 + i / 1000) % 26);
    const std::string path = scratchPath("px-file-stream");
    ASSERT_EQ(writeAt(path, 0, content), 0);
    const uint32_t handle = openStream(fileStreamAdd(path.c_str()));
    const StreamProcs* procs = fileStreamProcs();
    const uint32_t size = static_cast<uint32_t>(content.size());

    EXPECT_EQ(readBytes(handle, 512), content.substr(0, 512));
    EXPECT_EQ(procs->seek(handle, 0, 1), 512u);
    struct Move {
        const char* label;
        uint32_t offset;
        int32_t origin;
        uint32_t expected;  // the position afterwards
    } moves[] = {
        {"back inside the block", 10, 0, 10},
        {"forward past the block", 300 * 1024 + 5, 0, 300 * 1024 + 5},
        {"back from there by 100", static_cast<uint32_t>(-100), 1, 300 * 1024 - 95},
        {"before the start is refused", static_cast<uint32_t>(-400000), 1, 300 * 1024 - 95},
        {"10 before the end", static_cast<uint32_t>(-10), 2, size - 10},
        {"the very end", 0, 2, size},
        {"into the middle again", 123457, 0, 123457},
    };
    for (const Move& m : moves) {
        EXPECT_EQ(procs->seek(handle, m.offset, m.origin), m.expected) << m.label;
        EXPECT_EQ(procs->seek(handle, 0, 1), m.expected) << m.label;
        const std::string got = readBytes(handle, 1000);
        EXPECT_EQ(got, content.substr(m.expected, 1000)) << m.label;
        procs->seek(handle, m.expected, 0);
    }
    // A read across the end of a 256 KiB block and one past the end of the file.
    procs->seek(handle, 256 * 1024 - 3, 0);
    EXPECT_EQ(readBytes(handle, 9), content.substr(256 * 1024 - 3, 9));
    procs->seek(handle, size - 4, 0);
    EXPECT_EQ(readBytes(handle, 512), content.substr(size - 4));
    EXPECT_EQ(readBytes(handle, 512), "");
    EXPECT_EQ(procs->seek(handle, 0, 1), size);
    procs->close(handle);
    std::remove(path.c_str());
}

// A handle read front to back over several blocks, as the filter reads a large document: what
// it reads, and where it stands, stay those of the file whatever moves come between (inside the
// block, on into the next, from the end, back to the start, before the start), on two handles
// of one file read by turns, and one closed part of the way through.
TEST(FileStream, BlocksKeepTheBytesAndPositionsThroughMoves) {
    std::string content;
    const size_t block = 256 * 1024;
    for (size_t i = 0; i < 5 * block + 1234; ++i) {
        content += static_cast<char>('A' + (i * 13 + i / 997) % 26);
    }
    const std::string path = scratchPath("px-blocks");
    ASSERT_EQ(writeAt(path, 0, content), 0);
    const uint32_t source = fileStreamAdd(path.c_str());
    const StreamProcs* procs = fileStreamProcs();
    const uint32_t size = static_cast<uint32_t>(content.size());
    // Reads `count` bytes in pieces of 512, as the filter does, and says whether they are the
    // file's bytes from where the handle stood.
    auto readsOn = [&](uint32_t handle, uint32_t count) {
        const uint32_t from = procs->seek(handle, 0, 1);
        std::string got;
        while (got.size() < count) {
            const std::string piece = readBytes(handle, std::min<uint32_t>(512, count - got.size()));
            if (piece.empty()) break;
            got += piece;
        }
        return got == content.substr(from, count) &&
               procs->seek(handle, 0, 1) == std::min<uint32_t>(size, from + count);
    };
    const uint32_t handle = openStream(source);
    ASSERT_TRUE(readsOn(handle, static_cast<uint32_t>(3 * block + 100))) << "front to back";
    struct Move {
        const char* label;
        uint32_t offset;
        int32_t origin;
        uint32_t expected;  // the position afterwards
        uint32_t then;      // bytes read from there
    } moves[] = {
        {"back inside the block", static_cast<uint32_t>(-50), 1, 3 * block + 50, 700},
        {"on into the next block", static_cast<uint32_t>(block), 1,
         4 * block + 750, 2000},
        {"10 before the end", static_cast<uint32_t>(-10), 2, size - 10, 10},
        {"back to the start", 100, 0, 100, static_cast<uint32_t>(3 * block)},
        {"to the last block, read to the end", static_cast<uint32_t>(5 * block - 7), 0,
         static_cast<uint32_t>(5 * block - 7), 5000},
        {"before the start is refused", static_cast<uint32_t>(-(6 * block)), 1, size, 512},
    };
    for (const Move& m : moves) {
        EXPECT_EQ(procs->seek(handle, m.offset, m.origin), m.expected) << m.label;
        EXPECT_TRUE(readsOn(handle, m.then)) << m.label;
    }
    EXPECT_EQ(readBytes(handle, 512), "");

    // Two handles of the file read by turns, each with its own block.
    const uint32_t first = openStream(source), second = openStream(source);
    procs->seek(second, static_cast<uint32_t>(block / 2), 0);
    for (int turn = 0; turn < 8; ++turn) {
        EXPECT_TRUE(readsOn(first, static_cast<uint32_t>(block / 2 + 3))) << "turn " << turn;
        EXPECT_TRUE(readsOn(second, static_cast<uint32_t>(block / 3))) << "turn " << turn;
    }
    procs->close(second);
    procs->close(first);

    // Closed part of the way through: nothing is left open.
    const uint32_t closing = openStream(source);
    ASSERT_TRUE(readsOn(closing, static_cast<uint32_t>(2 * block + 1)));
    EXPECT_EQ(procs->close(closing), 1);
    EXPECT_EQ(procs->close(handle), 1);
    EXPECT_EQ(fileStreamOpenHandles(), 0u);
    fileStreamForget(source);
    std::remove(path.c_str());
}

#if !defined(_WIN32)
// An input that cannot seek or tell its size (a pipe): an embedded image whose hex text runs
// over several blocks is read in full, its rows equal to those of the same bytes in a regular
// file; a move inside the block last read is answered, a move past it or from the end is
// refused and leaves the position where it was.
TEST(FileStream, DocumentThroughAPipeReadsAsFromAFile) {
    const int width = 600, height = 500;  // 600 KB of hex: rows cross three block ends
    std::vector<std::string> rows;
    for (int r = 0; r < height; ++r) {
        std::string hex;
        for (int i = 0; i < width; ++i) {
            char pair[3];
            std::snprintf(pair, sizeof pair, "%02X", (r * 7 + i * 13 + (r * i) / 5) & 0xFF);
            hex += pair;
        }
        rows.push_back(hex);
    }
    const std::string document = docs::embeddedImage(width, height, 8, width, 72, rows);
    ASSERT_GT(document.size(), 2u * 256 * 1024);
    const std::string filePath = scratchPath("px-pipe-file");
    const std::string pipePath = scratchPath("px-pipe");
    ASSERT_EQ(writeAt(filePath, 0, document), 0);
    ASSERT_EQ(mkfifo(pipePath.c_str(), 0600), 0) << std::strerror(errno);
    // Fills the pipe with `document` from another thread (opening a pipe waits for its reader,
    // and every use below reads it to its end).
    auto feed = [&] {
        FILE* out = std::fopen(pipePath.c_str(), "wb");
        if (out == nullptr) return;
        std::fwrite(document.data(), 1, document.size(), out);
        std::fclose(out);
    };

    const StreamProcs* procs = fileStreamProcs();
    const FilterEntries& f = filter();
    auto readRows = [&](const std::string& path) {
        std::vector<uint8_t> pixels(static_cast<size_t>(width) * height, 0);
        const uint32_t source = fileStreamAdd(path.c_str());
        const uint32_t handle = openStream(source);
        HGLOBAL image = nullptr;
        EXPECT_EQ(f.PXDLinit_image(source, &image, handle, 0, 0, procs), STATUS_OK);
        if (image == nullptr) return pixels;
        EXPECT_EQ(f.PXDLopen(image, 0), STATUS_OK);
        EXPECT_EQ(f.PXDLset_row(image, 0), STATUS_OK);
        EXPECT_EQ(f.PXDLread_rows(image, pixels.data(), height, width, 0, 0), STATUS_OK);
        EXPECT_EQ(f.PXDLclose_image(image), STATUS_OK);
        return pixels;
    };
    const std::vector<uint8_t> fromFile = readRows(filePath);
    std::thread writer(feed);
    const std::vector<uint8_t> fromPipe = readRows(pipePath);
    writer.join();
    EXPECT_EQ(fileStreamOpenHandles(), 0u);
    EXPECT_TRUE(fromPipe == fromFile) << "the pipe's rows differ from the file's";
    // Rows come bottom-up: the last buffer row is the first data row.
    EXPECT_EQ(fromFile[static_cast<size_t>(height - 1) * width + 1], 13u);
    EXPECT_EQ(fromFile[0], static_cast<uint8_t>(((height - 1) * 7) & 0xFF));

    // The moves a pipe allows, straight through the callbacks.
    std::thread again(feed);
    const uint32_t handle = openStream(fileStreamAdd(pipePath.c_str()));
    EXPECT_EQ(readBytes(handle, 512), document.substr(0, 512));
    EXPECT_EQ(procs->seek(handle, 10, 0), 10u);
    EXPECT_EQ(readBytes(handle, 100), document.substr(10, 100));
    EXPECT_EQ(procs->seek(handle, 400 * 1024, 0), 110u) << "a move past the block read";
    EXPECT_EQ(procs->seek(handle, static_cast<uint32_t>(-10), 2), 110u) << "a move from the end";
    std::string rest;
    for (std::string got; !(got = readBytes(handle, 4096)).empty();) rest += got;
    EXPECT_TRUE(rest == document.substr(110)) << "read " << rest.size() << " bytes after 110";
    EXPECT_EQ(procs->seek(handle, 0, 1), static_cast<uint32_t>(document.size()));
    procs->close(handle);
    again.join();
    std::remove(pipePath.c_str());
    std::remove(filePath.c_str());
}
#endif

// A document at 2.25 GiB (and 3 bytes, so that nothing is aligned) of a sparse file: the
// callbacks name its positions and the filter reads its rows through them.
TEST(FileStream, DocumentPastTwoGiBInASparseFile) {
    const std::vector<std::string> rows = {"00112233445566FF", "0A1B2C3D4E5F6A7B", "F0E1D2C3B4A59687",
                                           "8899AABBCCDDEEFF"};
    const std::string document = docs::embeddedImage(8, 4, 8, 8, 72, rows);
    const uint32_t base = 0x90000003u;
    const std::string path = scratchPath("px-sparse");
    const int failed = writeAt(path, base, document);
    if (failed != 0) std::remove(path.c_str());
    if (fileSystemCannotHold(failed)) {
        GTEST_SKIP() << "this file system cannot hold a sparse file of 2.25 GiB at " << path;
    }
    ASSERT_EQ(failed, 0) << "writing at 2.25 GiB of " << path << ": " << std::strerror(failed);
    const uint32_t source = fileStreamAdd(path.c_str());
    const StreamProcs* procs = fileStreamProcs();
    const uint32_t handle = openStream(source);
    EXPECT_EQ(procs->seek(handle, base, 0), base);
    EXPECT_EQ(readBytes(handle, 20), document.substr(0, 20));
    EXPECT_EQ(procs->seek(handle, 0, 1), base + 20);
    EXPECT_EQ(procs->seek(handle, 0, 2), base + static_cast<uint32_t>(document.size()));
    procs->seek(handle, base, 0);

    const FilterEntries& f = filter();
    HGLOBAL image = nullptr;
    ASSERT_EQ(f.PXDLinit_image(source, &image, handle, base, 0, procs), STATUS_OK);
    ASSERT_EQ(f.PXDLopen(image, 0), STATUS_OK);
    ASSERT_EQ(f.PXDLset_row(image, 0), STATUS_OK);
    uint8_t buffer[4 * 8] = {0};
    ASSERT_EQ(f.PXDLread_rows(image, buffer, 4, 8, 0, 0), STATUS_OK);
    for (int r = 0; r < 4; ++r) {
        for (int i = 0; i < 8; ++i) {
            const unsigned expected = std::stoul(rows[r].substr(2 * i, 2), nullptr, 16);
            EXPECT_EQ(buffer[(3 - r) * 8 + i], expected) << "row " << r << " byte " << i;
        }
    }
    EXPECT_EQ(f.PXDLclose_image(image), STATUS_OK);
    EXPECT_EQ(fileStreamOpenHandles(), 0u);
    std::remove(path.c_str());
}

// A text-form document whose first byte stands past 2 GiB (and past 3 GiB) of a sparse file:
// its section, which runs to the stream's end, is sent whole.
TEST(FileStream, TextDocumentPastTwoGiBPrintsWhole) {
    const std::string body = "0 0 moveto 100 200 lineto stroke\n% the last line of the section\n";
    const std::string document = docs::textDocument("0 0 100 200", body);
    const uint32_t bases[] = {0x80000000u, 0xC0000007u};
    for (const uint32_t base : bases) {
        const std::string path = scratchPath("px-print-sparse");
        const int failed = writeAt(path, base, document);
        if (failed != 0) std::remove(path.c_str());
        if (fileSystemCannotHold(failed)) {
            GTEST_SKIP() << "this file system cannot hold a sparse file of " << base
                         << " bytes at " << path;
        }
        ASSERT_EQ(failed, 0) << "writing at " << base << " of " << path << ": "
                             << std::strerror(failed);
        const uint32_t source = fileStreamAdd(path.c_str());
        const StreamProcs* procs = fileStreamProcs();
        uint32_t stream = 0;
        ASSERT_EQ(procs->open(source, 0, &stream), 1);
        HGLOBAL image = nullptr;
        ASSERT_EQ(filter().PXDLinit_image(source, &image, stream, base, 0, procs), STATUS_OK)
            << errorText();
        const PrintedJob job = printJob(image, RECT{300, 300, 900, 1500}, RECT{0, 0, 100, 200},
                                        "past-2-gib-" + std::to_string(base));
        ASSERT_TRUE(job.ran) << job.why;
        EXPECT_EQ(job.status, STATUS_OK) << base;
        EXPECT_NE(job.bytes.find(document + "\nsv restore\r"), std::string::npos) << base;
        EXPECT_EQ(filter().PXDLclose_image(image), STATUS_OK);
        EXPECT_EQ(fileStreamOpenHandles(), 0u);
        std::remove(path.c_str());
    }
}

}  // namespace
