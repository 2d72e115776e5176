// epsfilter thumbnail: what a freedesktop desktop runs to show an EPS document's thumbnail. The
// embedded image or the preview is read strip by strip through PXDLset_row and PXDLread_rows
// and fed to the thumbnail scaler (host/images/thumbnail_scaler.h), which shrinks it to fit in
// SIZE x SIZE pixels; only the thumbnail itself is ever held whole. No PostScript is run.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

extern "C" {
#include <libavutil/log.h>
}

#include "host/commands/commands.h"
#include "host/files/output_file.h"
#include "host/images/bmp_writer.h"
#include "host/images/png_writer.h"
#include "host/images/thumbnail_scaler.h"
#include "host/pixels/pixel_source.h"
#include "host/programs/thumbnailer_fallback.h"

CLI::App* addThumbnailCommand(CLI::App* app, ThumbnailArguments* arguments) {
    CLI::App* command = app->add_subcommand(
        "thumbnail",
        "the image shrunk to fit in SIZE x SIZE pixels, as a PNG file (a thumbnailer)\n\n"
        "Scales the embedded image or the preview down with an area filter so that it fits in\n"
        "SIZE x SIZE pixels with its aspect kept; a smaller image keeps its size. Writes a gray\n"
        "PNG file when the image is gray, else an RGB one. epsfilter runs no PostScript. A document\n"
        "without pixels (placeholder mode) or one the filter refuses exits with status 1 and\n"
        "writes nothing, so that a desktop shows its own icon; with --fallback such a document\n"
        "goes to the thumbnailer the desktop would run without epsfilter. The freedesktop\n"
        "thumbnailer entry runs it as 'epsfilter thumbnail --fallback -s %s %i %o'.");
    command->add_option("-s,--size", arguments->size,
                        "the largest width and height in pixels, 1 to 4096 (default 256)")
        ->type_name("SIZE");
    command->add_flag("--fallback", arguments->fallback,
                      "for a document without a picture, run the desktop's other thumbnailer for "
                      "image/x-eps (which may run its PostScript) and exit with its status");
    command->add_option("INPUT", arguments->file, "the document, or - for standard input")
        ->required()->type_name("");
    command->add_option("OUTPUT", arguments->out, "the PNG file to write, or - for standard output")
        ->required()->type_name("");
    return command;
}

namespace {
constexpr int32_t largestSize = 4096;

// The type our thumbnailer entry claims, and so the one the desktop ran us for.
const char* const thumbnailMimeType = "image/x-eps";

// The strip buffer that rows are read into: every strip fits in it, whatever the image.
constexpr size_t stripBytes = 256 * 1024;

// The largest thumbnail, in bytes of pixels, that is deflated on one thread (512 x 512 RGB).
constexpr uint64_t smallThumbnailBytes = 512 * 512 * 3;

// SIZE as a number from 1 to largestSize, or 0 when the text is not one.
int32_t parseSize(const std::string& text) {
    if (text.empty() || text.size() > 5) return 0;
    int32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return 0;
        value = value * 10 + (c - '0');
    }
    return value <= largestSize ? value : 0;
}

// Reads every row of the open document and scales it into `scaler` (`outWidth` x `outHeight`).
// Returns EXIT_DONE, or the status after a message when the filter or the scaler fails.
int scaleRows(const FilterEntries& f, const Document& d, PixelSource* pixels, int32_t outWidth,
              int32_t outHeight, ThumbnailScaler* scaler) {
    const Description& desc = pixels->desc;
    const int32_t width = desc.info.width, height = desc.info.height;
    const uint32_t rowBytes = static_cast<uint32_t>(dibRowBytes(desc.header.biBitCount, width));
    const uint32_t perStrip = static_cast<uint32_t>(std::min<size_t>(
        {0xFFFF, std::max<size_t>(1, stripBytes / rowBytes), static_cast<size_t>(height)}));
    if (!scaler->start(desc.block.data(), desc.block.size(), width, height, outWidth, outHeight,
                       perStrip)) {
        return reportRefusal(d.path, "the scaler cannot take an image of this size", desc.status);
    }
    if (!pixels->start(f, d)) return EXIT_REFUSED;
    for (int32_t row = 0; row < height;) {
        const uint32_t count = std::min<uint32_t>(perStrip, static_cast<uint32_t>(height - row));
        std::memset(scaler->strip(), 0, static_cast<size_t>(count) * rowBytes);
        if (!pixels->read(f, d, scaler->strip(), count, rowBytes)) return EXIT_REFUSED;
        if (!scaler->scaleStrip(row, count)) {
            return reportRefusal(d.path, "the scaler failed", desc.status);
        }
        row += static_cast<int32_t>(count);
    }
    pixels->finish(f, d);
    if (!scaler->complete()) return reportRefusal(d.path, "the scaler lost rows", desc.status);
    return EXIT_DONE;
}

// Writes the scaled image as a PNG file: gray through an 8-bit DIB with a gray ramp, colour
// through a 24-bit one.
int writeThumbnail(const ThumbnailScaler& scaler, int32_t width, int32_t height,
                   const std::string& outPath) {
    const bool gray = scaler.gray();
    std::vector<uint8_t> block(sizeof(BITMAPINFOHEADER) + (gray ? 4 * 256 : 0), 0);
    BITMAPINFOHEADER header = {};
    header.biSize = sizeof header;
    header.biWidth = width;
    header.biHeight = height;
    header.biPlanes = 1;
    header.biBitCount = gray ? 8 : 24;
    std::memcpy(block.data(), &header, sizeof header);
    for (size_t i = 0; gray && i < 256; ++i) {
        std::memset(block.data() + sizeof header + 4 * i, static_cast<int>(i), 3);
    }
    OutputFile output;
    std::string error;
    if (!output.open(outPath, &error)) return reportUsage(outPath + ": " + error);
    // A desktop's thumbnail (at most 512 x 512) is deflated on this thread: starting the
    // encoder's threads would cost more than they save. The bytes are the same either way.
    PngOptions options;
    if (static_cast<uint64_t>(width) * height * (gray ? 1 : 3) <= smallThumbnailBytes) {
        options.threads = 1;
    }
    PngOutput* png =
        pngStart(output.stream(), block.data(), block.size(), width, height, &error, options);
    if (png == nullptr) return reportUsage(outPath + ": " + error);
    for (int32_t y = 0; y < height; ++y) {
        if (!pngWriteRow(png, scaler.row(y))) {
            pngAbandon(png);
            return reportUsage(outPath + ": cannot write the file");
        }
    }
    if (!pngFinish(png, &error) || !output.commit(&error)) {
        return reportUsage(outPath + ": " + error);
    }
    return EXIT_DONE;
}

}  // namespace

int thumbnailCommand(const FilterEntries& f, const ThumbnailArguments& arguments) {
    const int32_t size = parseSize(arguments.size);
    if (size == 0) {
        return reportUsage("thumbnail: --size " + arguments.size + ": a number of pixels from 1 to " +
                           std::to_string(largestSize) + " is needed");
    }
    if (!pngSupported()) return reportUsage("this build of epsfilter writes no PNG files");
    if (outputNamesInput(arguments.file, arguments.out)) return EXIT_USAGE;
    av_log_set_level(AV_LOG_QUIET);  // failures are reported here, in the program's own words
    Document d;
    if (!openDocument(f, arguments.file, &d)) return EXIT_USAGE;
    int result = EXIT_DONE;
    PixelSource pixels;
    if (choosePixels(f, d, "show", "cannot be shown", &pixels) != EXIT_DONE) {
        result = EXIT_REFUSED;
    } else {
        const Description& desc = pixels.desc;
        const int32_t longer = std::max(desc.info.width, desc.info.height);
        const int32_t outWidth = fittedSide(desc.info.width, longer, size);
        const int32_t outHeight = fittedSide(desc.info.height, longer, size);
        ThumbnailScaler scaler;
        result = scaleRows(f, d, &pixels, outWidth, outHeight, &scaler);
        if (result == EXIT_DONE) result = writeThumbnail(scaler, outWidth, outHeight, arguments.out);
    }
    closeDocument(f, &d);
    if (result == EXIT_REFUSED && arguments.fallback) {
        return runFallbackThumbnailer(
            {thumbnailMimeType, arguments.file, arguments.out, std::to_string(size)});
    }
    return result;
}
