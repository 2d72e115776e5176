// Loading and freeing the filter modules many times, as a host that loads filters on demand does
// in a long session: alone, and with a document opened, described, read and closed in between
// (for the EPS filter, also drawn and an error text asked for).
// After the last cycle the process holds what it held after the first: the same next
// thread-local slot, the same handles, the same GDI objects, the same commit charge within a
// small slack.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "host/binding/filter_binding.h"
#include "tests/support/companion/px8tif_control.h"
#include "tests/support/documents.h"
#include "tests/support/memory_stream.h"
#include "tests/win32/support/process_figures.h"
#include "tests/win32/support/wine_printer.h"

namespace {

constexpr int kCycles = 10000;

// What a module's copy is used for between its load and its free.
enum class Use {
    Filter,     // the EPS filter itself: a document with an embedded image
    Companion,  // the TIFF companion, through the EPS filter: a document with a TIFF preview
};

// The modules cycled, each a path from the test program's folder. A module of the family is
// added with one line.
struct CycledModule {
    const char* label;
    const char* path;
    Use use;
};
const CycledModule kModules[] = {
    {"PX8EPS.dll", "PX8EPS.dll", Use::Filter},
    {"px8tif.dil", "px8tif.dil", Use::Companion},
    {"stand-in companion", "stub\\px8tif.dil", Use::Companion},
};

// Thread-local slots and handles must come back exactly: a module that keeps one per load
// would use up the process's 1,088 slots or its handle table in a long session. GDI objects:
// the drawing's device context, font and region are deleted again. The commit charge (under
// Wine the process's anonymous resident memory) moves with the heaps' own bookkeeping and the
// C runtime's buffers by some tens of KiB; 256 KiB over 10,000 cycles still catches a leak of
// 27 bytes per cycle.
const FigureSlack kSlack = {0, 0, 0, 256 * 1024};

std::string modulePath(const CycledModule& m) { return programFolder() + m.path; }

std::vector<uint8_t> embeddedDocument() {
    const std::string text =
        docs::embeddedImage(8, 4, 8, 8, 72,
                            {"00112233445566FF", "FF00FF00FF00FF00", "0102030405060708",
                             "F0E0D0C0B0A09080"});
    return std::vector<uint8_t>(text.begin(), text.end());
}

std::vector<uint8_t> previewDocument() {
    docs::BinaryLayout layout;
    layout.postscript = "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 2 2\n0 0 2 2 rectfill\n";
    layout.tiff = docs::tinyGrayTiff();
    return docs::binaryDocument(layout);
}

// The placeholder drawn on a memory device context and the text of a refused call asked for:
// each copy of the filter binds the drawing and windowing libraries on this first use, and keeps
// nothing per load but the library's reference count. Empty on success.
std::string drawAndAskText(const FilterEntries& f, HGLOBAL image) {
    HDC dc = CreateCompatibleDC(nullptr);
    if (dc == nullptr) return "CreateCompatibleDC failed";
    const RECT r = {0, 0, 40, 30};
    std::string failure;
    if (f.PXDLrender(image, dc, &r, 0) != STATUS_OK) failure = "PXDLrender failed";
    DeleteDC(dc);
    char text[128] = "";
    if (failure.empty() && f.PXDLrender(nullptr, nullptr, &r, 0) != STATUS_INVALID_HANDLE) {
        failure = "PXDLrender took a null handle";
    }
    if (failure.empty() && (f.PXDLerror_string(text, sizeof text) != STATUS_OK ||
                            std::strcmp(text, "Invalid image handle.") != 0)) {
        failure = std::string("the error text is '") + text + "'";
    }
    return failure;
}

// One host session over `document`: recognised, made into a record, described, opened, every
// row read, closed; with `draw`, the placeholder drawn and an error text asked for before the
// close. Empty on success, else what went wrong.
std::string documentSession(const FilterEntries& f, const std::vector<uint8_t>& document,
                            bool draw = false) {
    memstream::reset();
    if (f.PXDLverify_img(document.data(), 0, 0) != 1) return "PXDLverify_img refused it";
    const uint32_t source = memstream::addDocument(document);
    const uint32_t stream = memstream::openHandle(source);
    HGLOBAL image = nullptr;
    int32_t status = f.PXDLinit_image(source, &image, stream, 0, 0, memstream::procs());
    if (status != STATUS_OK) return "PXDLinit_image returned " + std::to_string(status);
    std::string failure;
    DibInfo info = {};
    status = f.PXDLbuildDIBhead(image, &info);
    if (status != STATUS_OK || info.bitmapInfo == nullptr) {
        failure = "PXDLbuildDIBhead returned " + std::to_string(status);
    } else {
        const uint32_t rowSize =
            ((static_cast<uint32_t>(info.width) * info.bitmapInfo->biBitCount + 31) / 32) * 4;
        const HGLOBAL header = GlobalHandle(info.bitmapInfo);
        GlobalUnlock(header);
        GlobalFree(header);
        std::vector<uint8_t> row(rowSize ? rowSize : 1);
        if (f.PXDLopen(image, 0) != STATUS_OK) failure = "PXDLopen failed";
        if (failure.empty() && f.PXDLset_row(image, 0) != STATUS_OK) failure = "PXDLset_row failed";
        for (int32_t r = 0; failure.empty() && r < info.height; ++r) {
            status = f.PXDLread_rows(image, row.data(), 1, rowSize, 0, 0);
            if (status != STATUS_OK) failure = "PXDLread_rows returned " + std::to_string(status);
        }
        if (failure.empty() && draw) failure = drawAndAskText(f, image);
    }
    if (f.PXDLclose_image(image) != STATUS_OK && failure.empty()) {
        failure = "PXDLclose_image failed";
    }
    if (failure.empty() && memstream::openHandles() != 0) failure = "a stream was left open";
    return failure;
}

// One cycle: the module loaded (for the companion, the EPS filter after it), used when
// `withDocument`, freed. Empty on success.
std::string cycle(const CycledModule& m, bool withDocument) {
    const std::string path = modulePath(m);
    if (m.use == Use::Filter) {
        FilterEntries f;
        std::string error;
        if (!bindFilter(path.c_str(), &f, &error)) return error;
        const std::string failure =
            withDocument ? documentSession(f, embeddedDocument(), true) : "";
        unbindFilter(&f);
        return failure;
    }
    HMODULE companion = LoadLibraryA(path.c_str());
    if (companion == nullptr) {
        return "LoadLibraryA(" + path + ") failed with error " + std::to_string(GetLastError());
    }
    std::string failure;
    if (withDocument) {
        // The stand-in is told the size of the TIFF it stands in for.
        const StubScriptOfFn script = reinterpret_cast<StubScriptOfFn>(
            reinterpret_cast<void*>(GetProcAddress(companion, STUB_SCRIPT_NAME)));
        if (script != nullptr) {
            StubScript* s = script();
            s->width = s->header.biWidth = 2;
            s->height = s->header.biHeight = 2;
        }
        FilterEntries f;
        if (!bindFilter((programFolder() + "PX8EPS.dll").c_str(), &f, &failure)) {
            FreeLibrary(companion);
            return failure;
        }
        failure = documentSession(f, previewDocument());
        unbindFilter(&f);
    }
    if (!FreeLibrary(companion) && failure.empty()) failure = "FreeLibrary failed";
    return failure;
}

class LoadCycles : public ::testing::TestWithParam<std::tuple<CycledModule, bool>> {};

TEST_P(LoadCycles, LeaveTheProcessAsTheFirstCycleLeftIt) {
    const CycledModule& m = std::get<0>(GetParam());
    const bool withDocument = std::get<1>(GetParam());
    if (GetFileAttributesA(modulePath(m).c_str()) == INVALID_FILE_ATTRIBUTES) {
        GTEST_SKIP() << m.label << " is not built at " << modulePath(m);
    }
    std::string failure = cycle(m, withDocument);
    ASSERT_EQ(failure, "") << m.label << ", cycle 1";
    const ProcessFigures first = measureProcess();
    for (int i = 2; i <= kCycles; ++i) {
        failure = cycle(m, withDocument);
        ASSERT_EQ(failure, "") << m.label << ", cycle " << i;
    }
    const ProcessFigures last = measureProcess();
    EXPECT_EQ(compareFigures(first, last, kSlack), "")
        << m.label << " after cycle 1: " << describeFigures(first) << "; after cycle " << kCycles
        << ": " << describeFigures(last);
    std::printf("%s%s: after cycle 1: %s; after cycle %d: %s\n", m.label,
                withDocument ? " with a document" : " alone", describeFigures(first).c_str(),
                kCycles, describeFigures(last).c_str());
}

std::string caseName(const ::testing::TestParamInfo<LoadCycles::ParamType>& info) {
    std::string name;
    for (const char* c = std::get<0>(info.param).label; *c; ++c) {
        if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
    }
    return name + (std::get<1>(info.param) ? "_WithDocument" : "_Alone");
}

INSTANTIATE_TEST_SUITE_P(Modules, LoadCycles,
                         ::testing::Combine(::testing::ValuesIn(kModules), ::testing::Bool()),
                         caseName);

}  // namespace
