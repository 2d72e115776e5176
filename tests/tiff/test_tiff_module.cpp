// px8tif.dil as a module: its string table through LoadStringA and PXDLerror_string, each
// thread's own error text, load and unload cycles that leave nothing behind, and on Windows its
// version block read back through the system's own calls.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "resources/px8tif_texts.h"
#include "tests/support/filter_fixture.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include "platform/portable/portable_controls.h"
#endif

namespace {

// Binds the filter for the length of one test and unbinds it on every way out, including the early
// return of a failed ASSERT. A failed bind is reported without stopping the test. Don't copy it:
// both copies would unbind the same entries.
struct Loaded {
    FilterEntries entries = {};
    Loaded() {
        std::string error;
        EXPECT_TRUE(bindFilter(TIF_MODULE_NAME, &entries, &error)) << error;
    }
    ~Loaded() { unbindFilter(&entries); }
};

// Reads the error text that belongs to the calling thread, so the thread it runs on decides the
// result.
std::string textOf(const FilterEntries& f) {
    char buffer[300];
    f.PXDLerror_string(buffer, sizeof buffer);
    return buffer;
}

TEST(TiffModule, StringTableHoldsEveryTextUnderItsCode) {
    Loaded m;
    struct Case {
        UINT id;
        const char* text;
    };
    // Ids 0 and 12 stand for ids without a string and must give an empty text.
    const Case cases[] = {
        {TIF_ERR_OPEN, TEXT_TIF_ERR_OPEN},       {TIF_ERR_READ, TEXT_TIF_ERR_READ},
        {TIF_ERR_MEMORY, TEXT_TIF_ERR_MEMORY},   {TIF_ERR_HANDLE, TEXT_TIF_ERR_HANDLE},
        {TIF_ERR_FORMAT, TEXT_TIF_ERR_FORMAT},   {TIF_ERR_LAYOUT, TEXT_TIF_ERR_LAYOUT},
        {TIF_ERR_CODEC, TEXT_TIF_ERR_CODEC},     {TIF_ERR_ROWS, TEXT_TIF_ERR_ROWS},
        {TIF_ERR_PRINT, TEXT_TIF_ERR_PRINT},     {TIF_ERR_TOO_LARGE, TEXT_TIF_ERR_TOO_LARGE},
        {TIF_ERR_NESTED, TEXT_TIF_ERR_NESTED},
        {TIF_ID_FORMAT_DESCRIPTION, TEXT_TIF_FORMAT_DESCRIPTION},
        {0, ""}, {12, ""},
    };
    for (const Case& c : cases) {
        // The "#" shows that a lookup without a result really writes an empty string instead of
        // leaving the buffer as it was.
        char buffer[128] = "#";
        LoadStringA(m.entries.module, c.id, buffer, sizeof buffer);
        EXPECT_STREQ(buffer, c.text) << c.id;
    }
    // A text cut to the caller's size, with its NUL; a size below 1 writes nothing.
    m.entries.PXDLimg_name(nullptr, 0);
    // Room for seven characters and the NUL: "Invalid image handle." comes back as "Invalid".
    char small[8];
    m.entries.PXDLerror_string(small, sizeof small);
    EXPECT_STREQ(small, std::string(TEXT_TIF_ERR_HANDLE).substr(0, 7).c_str());
    char untouched[2] = {'x', 'y'};
    m.entries.PXDLerror_string(untouched, 0);
    EXPECT_EQ(untouched[0], 'x');
}

TEST(TiffModule, EachThreadKeepsItsOwnErrorText) {
    Loaded m;
    const FilterEntries& f = m.entries;
    memstream::reset();
    // Little-endian header whose offset 8 points at the last two bytes, an entry count of 0.
    const uint8_t tiff[] = {'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0};  // a directory of no entries
    const uint32_t source = memstream::addDocument(std::vector<uint8_t>(tiff, tiff + sizeof tiff));
    HGLOBAL image = nullptr;
    f.PXDLinit_image(source, &image, memstream::openHandle(source), 0, 0, memstream::procs());
    // The status of the creation is not checked; the threads below need only a handle to pass to
    // PXDLprint.
    ASSERT_NE(image, nullptr);
    // Gives the main thread a text before the others start, so a new thread that saw it, or one
    // that overwrote it, would be noticed.
    f.PXDLimg_name(nullptr, 0);
    std::vector<std::string> seen(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i) {
        // Each thread writes only its own element of a vector that keeps its size, so no lock is
        // needed.
        threads.emplace_back([&f, &seen, i, image] {
            // A failure is passed on through seen[i], which then matches neither expected text
            // after the join.
            if (textOf(f) != "") {
                seen[i] = "a new thread starts with a text";
                return;
            }
            RECT box = {0, 0, 1, 1};
            for (int round = 0; round < 200; ++round) {
                if (i % 2 == 0) {
                    f.PXDLset_row(nullptr, 0);  // "Invalid image handle."
                } else {
                    f.PXDLprint(image, nullptr, &box, &box);  // "... neither printed nor drawn ..."
                }
            }
            seen[i] = textOf(f);
        });
    }
    // The joins must come before seen is read and before m unbinds the module the threads call
    // into.
    for (std::thread& t : threads) t.join();
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i], i % 2 == 0 ? TEXT_TIF_ERR_HANDLE : TEXT_TIF_ERR_PRINT) << i;
    }
    EXPECT_EQ(textOf(f), TEXT_TIF_ERR_HANDLE) << "the main thread's own text";
    f.PXDLclose_image(image);
}

TEST(TiffModule, LoadAndUnloadCyclesLeaveNothingBehind) {
#if !defined(_WIN32)
    const size_t slots = portableLiveTlsSlots();
#endif
    // Windows gives a process at most 1088 TLS slots, so leaking one per cycle would use them up
    // before the loop ends.
    for (int cycle = 0; cycle < 1500; ++cycle) {
        HMODULE module = LoadLibraryA(TIF_MODULE_NAME);
        ASSERT_NE(module, nullptr) << "cycle " << cycle;
        // An error text on this thread, then the module goes.
        auto imgName = reinterpret_cast<PxImgName>(
            reinterpret_cast<void*>(GetProcAddress(module, MAKEINTRESOURCEA(PXDL_ORDINAL_IMG_NAME))));
        ASSERT_NE(imgName, nullptr);
        // The refused call leaves a text for this thread, so the unload that follows happens with
        // per-thread state in place.
        EXPECT_EQ(imgName(nullptr, 0), STATUS_INVALID_HANDLE);
        ASSERT_TRUE(FreeLibrary(module));
    }
#if !defined(_WIN32)
    EXPECT_EQ(portableLiveTlsSlots(), slots);
#endif
}

#if defined(_WIN32)
TEST(TiffModule, VersionBlockNamesTheCompanion) {
    Loaded m;
    char path[MAX_PATH];
    ASSERT_GT(GetModuleFileNameA(m.entries.module, path, sizeof path), 0u);
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeA(path, &ignored);
    ASSERT_GT(size, 0u) << path;
    std::vector<char> block(size);
    ASSERT_TRUE(GetFileVersionInfoA(path, 0, size, block.data()));
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    // The root block; fixed points into block's own memory, so it is not freed and is valid only
    // while block lives.
    ASSERT_TRUE(VerQueryValueA(block.data(), "\\", reinterpret_cast<LPVOID*>(&fixed), &length));
    // Major version in the high word, minor in the low: 8.60 is 0x0008003C.
    EXPECT_EQ(fixed->dwFileVersionMS, (8u << 16) | 60u);
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));
    const char* fields[][2] = {{"FileDescription", TIF_FILE_DESCRIPTION},
                               {"OriginalFilename", TIF_ORIGINAL_FILENAME},
                               {"InternalName", TIF_INTERNAL_NAME},
                               {"FileVersion", TIF_VERSION_TEXT}};
    for (const auto& field : fields) {
        // 0409 is US English and 04e4 is code page 1252 in hex; a string table under another pair
        // would not be found.
        const std::string query = std::string("\\StringFileInfo\\040904e4\\") + field[0];
        char* value = nullptr;
        ASSERT_TRUE(VerQueryValueA(block.data(), query.c_str(), reinterpret_cast<LPVOID*>(&value), &length))
            << field[0];
        EXPECT_STREQ(value, field[1]) << field[0];
    }
}
#endif

}  // namespace
