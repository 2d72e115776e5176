// The windowing and drawing libraries stay unloaded until a call needs them: a program that
// imports neither (its own calls to them bound on first use too, see tests/CMakeLists.txt) loads
// the filters by ordinal, describes and reads a document, and finds USER32 and GDI32 not loaded;
// then it asks for an error text and draws, and gets what every host gets.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/binding/filter_binding.h"
#include "platform/win32/lazy_imports.h"
#include "tests/support/documents.h"
#include "tests/support/memory_stream.h"

namespace {

std::string folderOfThisProgram() {
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    std::string text(path, length);
    return text.substr(0, text.find_last_of("\\/") + 1);
}

bool loaded(const char* library) { return GetModuleHandleA(library) != nullptr; }

// The DLL names of this program's own import table, read from its image in memory.
std::vector<std::string> importedByThisProgram() {
    const auto* base = reinterpret_cast<const uint8_t*>(GetModuleHandleA(nullptr));
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    std::vector<std::string> names;
    if (imports.VirtualAddress == 0) return names;
    const auto* d =
        reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
    for (; d->Name != 0; ++d) {
        names.emplace_back(reinterpret_cast<const char*>(base + d->Name));
    }
    return names;
}

// The rows of `document` as a host reads them: recognised, described, opened, every row read
// bottom-up storage order as delivered, top row first. The record stays open in `*image`.
std::vector<std::vector<uint8_t>> readDocument(const FilterEntries& f,
                                               const std::vector<uint8_t>& document,
                                               HGLOBAL* image, DibInfo* info) {
    std::vector<std::vector<uint8_t>> rows;
    memstream::reset();
    EXPECT_EQ(f.PXDLverify_img(document.data(), 0, 0), 1);
    const uint32_t source = memstream::addDocument(document);
    const uint32_t stream = memstream::openHandle(source);
    EXPECT_EQ(f.PXDLinit_image(source, image, stream, 0, 0, memstream::procs()), STATUS_OK);
    EXPECT_EQ(f.PXDLbuildDIBhead(*image, info), STATUS_OK);
    if (info->bitmapInfo == nullptr) return rows;
    const uint32_t rowSize =
        ((static_cast<uint32_t>(info->width) * info->bitmapInfo->biBitCount + 31) / 32) * 4;
    const HGLOBAL header = GlobalHandle(info->bitmapInfo);
    GlobalUnlock(header);
    GlobalFree(header);
    EXPECT_EQ(f.PXDLopen(*image, 0), STATUS_OK);
    EXPECT_EQ(f.PXDLset_row(*image, 0), STATUS_OK);
    for (int32_t r = 0; r < info->height; ++r) {
        std::vector<uint8_t> row(rowSize);
        EXPECT_EQ(f.PXDLread_rows(*image, row.data(), 1, rowSize, 0, 0), STATUS_OK) << "row " << r;
        rows.push_back(row);
    }
    return rows;
}

class LazyLibraries : public ::testing::Test {
protected:
    void TearDown() override {
        if (filter_.module != nullptr) unbindFilter(&filter_);
        if (companion_ != nullptr) FreeLibrary(companion_);
    }
    // The real companion (for previews), then the EPS filter bound by ordinal, as epsfilter does.
    void bind() {
        companion_ = LoadLibraryA((folderOfThisProgram() + "px8tif.dil").c_str());
        ASSERT_NE(companion_, nullptr) << "px8tif.dil beside the program";
        std::string error;
        ASSERT_TRUE(bindFilter((folderOfThisProgram() + "PX8EPS.dll").c_str(), &filter_, &error))
            << error;
    }
    FilterEntries filter_ = {};
    HMODULE companion_ = nullptr;
};

// Run first (gtest runs the tests of a file in order): nothing in this process has drawn yet.
TEST_F(LazyLibraries, ReadingDocumentsLoadsNeitherLibraryThenTextsAndDrawingWork) {
    for (const std::string& name : importedByThisProgram()) {
        ASSERT_NE(lstrcmpiA(name.c_str(), "user32.dll"), 0) << "this program imports USER32";
        ASSERT_NE(lstrcmpiA(name.c_str(), "gdi32.dll"), 0) << "this program imports GDI32";
    }
    ASSERT_FALSE(loaded("user32.dll")) << "USER32 was loaded before the filters";
    ASSERT_FALSE(loaded("gdi32.dll")) << "GDI32 was loaded before the filters";
    bind();
    ASSERT_FALSE(loaded("user32.dll")) << "loading the filters loaded USER32";
    ASSERT_FALSE(loaded("gdi32.dll")) << "loading the filters loaded GDI32";

    // An embedded image, every row; then a TIFF preview through the real companion.
    const std::string embedded = docs::embeddedImage(
        8, 2, 8, 8, 72, {"00112233445566FF", "FF00FF00FF00FF00"});
    HGLOBAL image = nullptr;
    DibInfo info = {};
    const auto rows = readDocument(
        filter_, std::vector<uint8_t>(embedded.begin(), embedded.end()), &image, &info);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0][0], 0x00);
    EXPECT_EQ(rows[0][7], 0xFF);
    EXPECT_EQ(rows[1][0], 0xFF);
    EXPECT_EQ(rows[1][1], 0x00);

    docs::BinaryLayout layout;
    layout.postscript = "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 2 2\n0 0 2 2 rectfill\n";
    layout.tiff = docs::tinyGrayTiff();
    HGLOBAL preview = nullptr;
    DibInfo previewInfo = {};
    const auto previewRows =
        readDocument(filter_, docs::binaryDocument(layout), &preview, &previewInfo);
    ASSERT_EQ(previewRows.size(), 2u);
    EXPECT_EQ(previewRows[0][0], 0x00);
    EXPECT_EQ(previewRows[1][1], 0xFF);
    EXPECT_EQ(filter_.PXDLclose_image(preview), STATUS_OK);
    EXPECT_FALSE(loaded("user32.dll")) << "reading documents loaded USER32";
    EXPECT_FALSE(loaded("gdi32.dll")) << "reading documents loaded GDI32";

    // The text of a refused call comes from the string table through USER32, loaded now.
    const RECT r = {10, 10, 150, 70};
    EXPECT_EQ(filter_.PXDLrender(nullptr, nullptr, &r, 0), STATUS_INVALID_HANDLE);
    char text[128] = "";
    EXPECT_EQ(filter_.PXDLerror_string(text, sizeof text), STATUS_OK);
    EXPECT_STREQ(text, "Invalid image handle.");
    EXPECT_TRUE(loaded("user32.dll"));

    // The placeholder on a memory device context with a DIB section: white inside a black frame.
    HDC dc = CreateCompatibleDC(nullptr);
    ASSERT_NE(dc, nullptr);
    BITMAPINFO canvas = {};
    canvas.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    canvas.bmiHeader.biWidth = 180;
    canvas.bmiHeader.biHeight = -100;
    canvas.bmiHeader.biPlanes = 1;
    canvas.bmiHeader.biBitCount = 32;
    canvas.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(dc, &canvas, DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_NE(bitmap, nullptr);
    HGDIOBJ previous = SelectObject(dc, bitmap);
    auto* pixels = static_cast<uint32_t*>(bits);
    for (int i = 0; i < 180 * 100; ++i) pixels[i] = 0x808080;
    EXPECT_EQ(filter_.PXDLrender(image, dc, &r, 0), STATUS_OK);
    GdiFlush();
    auto at = [pixels](int x, int y) { return pixels[y * 180 + x] & 0xFFFFFF; };
    EXPECT_EQ(at(r.left, r.top), 0x000000u) << "the frame's top left corner";
    EXPECT_EQ(at(r.right, r.bottom), 0x000000u) << "the frame's bottom right corner";
    EXPECT_EQ(at(r.right - 2, r.bottom - 2), 0xFFFFFFu) << "inside the frame";
    EXPECT_EQ(at(0, 0), 0x808080u) << "outside the frame";
    EXPECT_EQ(at(r.right + 1, r.bottom + 1), 0x808080u) << "outside the frame";
    SelectObject(dc, previous);
    DeleteObject(bitmap);
    DeleteDC(dc);
    EXPECT_TRUE(loaded("gdi32.dll"));
    EXPECT_EQ(filter_.PXDLclose_image(image), STATUS_OK);
}

// The binder itself, on functions of the system library that every process has loaded and on
// ones that cannot be had: the call returns the type's zero with the stack as the caller left it
// (a stdcall function takes its arguments off), the slot keeps its binder so that the next call
// tries again, and a function found is stored in the slot and called with the arguments.
using MulDivFunction = int(WINAPI*)(int, int, int);
lazy::Library noSuchLibrary = {"px-no-such-library.dll", nullptr};
lazy::Library kernel32 = {"kernel32.dll", nullptr};
const lazy::Procedure inNoSuchLibrary = {&noSuchLibrary, "MulDiv"};
const lazy::Procedure noSuchFunction = {&kernel32, "PxNoSuchFunction"};
const lazy::Procedure mulDiv = {&kernel32, "MulDiv"};
MulDivFunction missingLibrarySlot =
    &lazy::FirstCall<MulDivFunction>::call<&missingLibrarySlot, &inNoSuchLibrary>;
MulDivFunction missingFunctionSlot =
    &lazy::FirstCall<MulDivFunction>::call<&missingFunctionSlot, &noSuchFunction>;
MulDivFunction mulDivSlot = &lazy::FirstCall<MulDivFunction>::call<&mulDivSlot, &mulDiv>;

TEST(LazyBinding, FoundFunctionsAreStoredAndCalledMissingOnesGiveZeroAndAreTriedAgain) {
    const auto system = reinterpret_cast<MulDivFunction>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "MulDiv")));
    ASSERT_NE(system, nullptr);
    struct Case {
        const char* label;
        MulDivFunction* slot;
        int result;
        bool bound;
    } cases[] = {
        {"library missing", &missingLibrarySlot, 0, false},
        {"function missing", &missingFunctionSlot, 0, false},
        {"function found", &mulDivSlot, 14, true},
    };
    for (const Case& c : cases) {
        const MulDivFunction binder = *c.slot;
        for (int call = 1; call <= 2; ++call) {
            volatile int guard = 0x5A5A5A5A;  // a stack slot of the caller, kept across the call
            EXPECT_EQ((*c.slot)(6, 7, 3), c.result) << c.label << ", call " << call;
            EXPECT_EQ(guard, 0x5A5A5A5A) << c.label;
            EXPECT_EQ(*c.slot, c.bound ? system : binder) << c.label << ", call " << call;
        }
    }
    EXPECT_EQ(noSuchLibrary.module, nullptr);
}

}  // namespace
