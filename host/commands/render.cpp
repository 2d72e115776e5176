// epsfilter render (Windows build): the placeholder that PXDLrender draws, on a DIB section
// saved as a BMP file.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <CLI/CLI.hpp>

#include "host/commands/commands.h"
#include "host/files/output_file.h"
#include "host/images/bmp_writer.h"

// CLI11 writes into `arguments` while parsing, so the structure must outlive the parse. The size
// stays text here and is checked by parseSize when the command runs.
CLI::App* addRenderCommand(CLI::App* app, RenderArguments* arguments) {
    CLI::App* command = app->add_subcommand(
        "render",
        "the placeholder drawn on a bitmap, saved as a BMP file (Windows build)\n\n"
        "Draws what PXDLrender draws for the document on a 24-bit bitmap of WxH pixels (default:\n"
        "the size PXDLbuildDIBhead reports, at most 4096 a side) and saves it as a BMP file.\n"
        "Windows build only.");
    command->add_option("FILE", arguments->file, "the document, or - for standard input")
        ->required()->type_name("");
    command->add_option("OUT", arguments->out, "the BMP file to write, or -")->required()->type_name("");
    command->add_option("--size", arguments->size, "WxH, each from 1 to 16384")->type_name("WxH");
#if !defined(_WIN32)
    command->group("");  // not offered where it cannot draw; run, it says why
#endif
    return command;
}

namespace {
// Accepts "640x480" or "640X480" and nothing after it. Both results are stored only on success, so
// a refused text leaves the caller's values alone.
bool parseSize(const std::string& text, int* width, int* height) {
    char* end = nullptr;
    const long w = std::strtol(text.c_str(), &end, 10);
    if (end == text.c_str() || (*end != 'x' && *end != 'X')) return false;
    // The test above has made sure that `end` stands on the x, so one step further is still inside
    // the string, at worst on its terminator.
    const char* rest = end + 1;
    const long h = std::strtol(rest, &end, 10);
    // Numbers that overflow long come back as its limits and fail the range test like other values
    // outside 1 to 16384.
    if (end == rest || *end != '\0' || w < 1 || h < 1 || w > 16384 || h > 16384) return false;
    *width = static_cast<int>(w);
    *height = static_cast<int>(h);
    return true;
}

#if defined(_WIN32)
int renderToBitmap(const FilterEntries& f, const Document& d, int width, int height,
                   const std::string& outPath) {
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height;  // bottom-up, as the file stores it
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HDC dc = CreateCompatibleDC(nullptr);
    // The pixel memory behind `bits` belongs to the bitmap: it is not freed separately and must
    // not be used after DeleteObject.
    HBITMAP bitmap = dc ? CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0) : nullptr;
    if (bitmap == nullptr) {
        if (dc) DeleteDC(dc);
        return reportUsage("render: cannot make a bitmap of that size");
    }
    // Rows of a DIB are padded to a multiple of four bytes: 5 pixels of 24 bits take 16 bytes, not
    // 15. At the largest size, 16384 by 16384, the total is 805306368 bytes, which still fits the
    // DWORD in the header.
    const uint64_t rowBytes = dibRowBytes(24, width);
    // Fills the bitmap with white, so that whatever the placeholder does not cover is white in the
    // file.
    std::memset(bits, 0xFF, static_cast<size_t>(rowBytes * height));
    HGDIOBJ old = SelectObject(dc, bitmap);
    // The placeholder takes in its rectangle's right column and bottom row (its frame is drawn
    // on them), so the rectangle of a W x H bitmap ends at W - 1 and H - 1.
    RECT rect = {0, 0, width - 1, height - 1};
    const int32_t status = f.PXDLrender(d.image, dc, &rect, 0);
    // GDI may hold drawing calls back in a batch; they have to be carried out before the pixels
    // are read straight from memory below.
    GdiFlush();
    int result = EXIT_DONE;
    if (status != STATUS_OK) {
        result = reportRefusal(d.path, filterError(f), status);
    } else {
        info.bmiHeader.biSizeImage = static_cast<DWORD>(rowBytes * height);
        OutputFile output;
        std::string error;
        const size_t pixelBytes = static_cast<size_t>(rowBytes * height);
        // The output is opened only once the drawing has succeeded, so a refused document never
        // touches it. A failed write skips the commit.
        if (!output.open(outPath, &error)) {
            result = reportUsage(outPath + ": " + error);
        } else if (!writeBmpHeaders(output.stream(), &info.bmiHeader, sizeof info.bmiHeader,
                                    pixelBytes) ||
                   std::fwrite(bits, 1, pixelBytes, output.stream()) != pixelBytes) {
            result = reportUsage(outPath + ": cannot write the file");
        } else if (!output.commit(&error)) {
            result = reportUsage(outPath + ": " + error);
        }
    }
    // A bitmap cannot be deleted while it is selected into a device context, so the old one goes
    // back first.
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
    return result;
}
#endif
}  // namespace

int renderCommand(const FilterEntries& f, const RenderArguments& arguments) {
    int width = 0, height = 0;
    // 0 stands for "no size given"; parseSize never yields it, so the test of `width` further down
    // is enough to tell. The value is checked on every platform, before a document is opened.
    if (!arguments.size.empty() && !parseSize(arguments.size, &width, &height)) {
        return reportUsage("render: --size wants WxH, each from 1 to 16384");
    }
#if defined(_WIN32)
    const std::string& file = arguments.file;
    const std::string& out = arguments.out;
    if (outputNamesInput(file, out)) return EXIT_USAGE;
    Document d;
    if (!openDocument(f, file, &d)) return EXIT_USAGE;
    int result = EXIT_DONE;
    if (d.status != STATUS_OK) {
        result = reportRefusal(d.path, d.error, d.status);
    } else {
        if (width == 0) {
            Description desc;
            // Used when the document's size cannot be found out or is not positive; the
            // placeholder can still be drawn then.
            width = 320;
            height = 240;
            if (describeDocument(f, d, &desc) && desc.info.width > 0 && desc.info.height > 0) {
                // Each side is limited on its own, so 8000 x 3000 becomes 4096 x 3000 and the
                // proportions are not kept.
                width = desc.info.width < 4096 ? desc.info.width : 4096;
                height = desc.info.height < 4096 ? desc.info.height : 4096;
            }
        }
        result = renderToBitmap(f, d, width, height, out);
    }
    closeDocument(f, &d);
    return result;
#else
    return reportUsage("render draws on a Windows bitmap; use the Windows build (under Wine)");
#endif
}
