// epsfilter thumbnail: what a freedesktop desktop runs to show an EPS document's thumbnail. The
// embedded image or the preview is read strip by strip through PXDLset_row and PXDLread_rows
// and fed, one slice at a time, to libswscale's area filter, which shrinks it to fit in
// SIZE x SIZE pixels; only the thumbnail itself is ever held whole. No PostScript is run.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

extern "C" {
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libswscale/swscale.h>
}

#include "host/bmp_writer.h"
#include "host/epsfilter_commands.h"
#include "host/epsfilter_pixels.h"
#include "host/output_file.h"
#include "host/png_writer.h"
#include "host/thumbnailer_fallback.h"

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

// The thumbnail's length for a side of `side` pixels of an image whose longer side is `longer`:
// scaled by size / longer and rounded, at least 1; unchanged when the image fits already.
int32_t fittedSide(int32_t side, int32_t longer, int32_t size) {
    if (longer <= size) return side;
    const int64_t scaled = (static_cast<int64_t>(side) * size + longer / 2) / longer;
    return static_cast<int32_t>(std::max<int64_t>(1, scaled));
}

// How the filter's rows become the scaler's pixels: one gray byte each when every palette entry
// is a gray, else three bytes, blue, green, red (the order of a 24-bit DIB).
struct PixelLayout {
    int32_t bits = 0;
    bool gray = false;
    uint8_t palette[256][3] = {};  // blue, green, red of each index (1, 4 and 8 bits)
};

PixelLayout pixelLayout(const Description& desc) {
    PixelLayout layout;
    layout.bits = desc.header.biBitCount;
    const uint32_t entries = dibPaletteEntries(layout.bits);
    layout.gray = entries > 0;
    for (uint32_t i = 0; i < entries; ++i) {
        const uint8_t* quad = desc.block.data() + sizeof desc.header + 4 * i;
        std::memcpy(layout.palette[i], quad, 3);
        layout.gray = layout.gray && quad[0] == quad[1] && quad[1] == quad[2];
    }
    return layout;
}

// Writes the `width` pixels of one DIB row in the scaler's layout to `out`: 5-5-5 pixels
// widened as the PNG writer widens them, the fourth byte of 32-bit pixels dropped.
void convertRow(const PixelLayout& layout, const uint8_t* row, int32_t width, uint8_t* out) {
    const size_t pixels = static_cast<size_t>(width);
    switch (layout.bits) {
        case 24:
            std::memcpy(out, row, 3 * pixels);
            return;
        case 32:
            for (size_t x = 0; x < pixels; ++x) std::memcpy(out + 3 * x, row + 4 * x, 3);
            return;
        case 16:
            for (size_t x = 0; x < pixels; ++x) {
                const uint32_t word = row[2 * x] | static_cast<uint32_t>(row[2 * x + 1]) << 8;
                const uint32_t channels[3] = {word & 31, word >> 5 & 31, word >> 10 & 31};
                for (int c = 0; c < 3; ++c) {
                    out[3 * x + c] = static_cast<uint8_t>(channels[c] << 3 | channels[c] >> 2);
                }
            }
            return;
        default: {  // 1, 4 or 8 bits: palette indices, the first pixel in the high bits
            const uint32_t bits = static_cast<uint32_t>(layout.bits), mask = (1u << bits) - 1;
            for (size_t x = 0; x < pixels; ++x) {
                const size_t bit = x * bits;
                const uint32_t index = row[bit / 8] >> (8 - bits - bit % 8) & mask;
                if (layout.gray) {
                    out[x] = layout.palette[index][0];
                } else {
                    std::memcpy(out + 3 * x, layout.palette[index], 3);
                }
            }
        }
    }
}

// What the scaling needs and owns.
struct Scaling {
    SwsContext* context = nullptr;
    uint8_t* strip = nullptr;      // the rows as the filter delivers them, bottom-up
    uint8_t* slice = nullptr;      // the same rows in the scaler's layout, top-down
    uint8_t* thumbnail = nullptr;  // the scaled image, top-down
    int sliceStride = 0, thumbnailStride = 0;
};

void endScaling(Scaling* s) {
    sws_freeContext(s->context);
    av_free(s->strip);
    av_free(s->slice);
    av_free(s->thumbnail);
    *s = Scaling();
}

// A stride of `bytes` rounded up to 32, the alignment the scaler's vector code reads best.
int alignedStride(size_t bytes) { return static_cast<int>((bytes + 31) / 32 * 32); }

// Reads every row of the open document and scales it into s->thumbnail (`outWidth` x
// `outHeight`). Returns EXIT_DONE, or the status after a message when the filter or the
// scaler fails.
int scaleRows(const FilterEntries& f, const Document& d, PixelSource* pixels,
              const PixelLayout& layout, int32_t outWidth, int32_t outHeight, Scaling* s) {
    const Description& desc = pixels->desc;
    const int32_t width = desc.info.width, height = desc.info.height;
    const uint32_t rowBytes = static_cast<uint32_t>(dibRowBytes(layout.bits, width));
    const size_t channels = layout.gray ? 1 : 3;
    const uint32_t perStrip = static_cast<uint32_t>(std::min<size_t>(
        {0xFFFF, std::max<size_t>(1, stripBytes / rowBytes), static_cast<size_t>(height)}));
    const AVPixelFormat format = layout.gray ? AV_PIX_FMT_GRAY8 : AV_PIX_FMT_BGR24;
    s->sliceStride = alignedStride(channels * static_cast<size_t>(width));
    s->thumbnailStride = alignedStride(channels * static_cast<size_t>(outWidth));
    // Colour at full resolution on the way in and out: otherwise the scaler halves the colour's
    // width inside, and a pixel can come out tens of levels from its block's mean.
    const int flags = SWS_AREA | SWS_FULL_CHR_H_INP | SWS_FULL_CHR_H_INT | SWS_ACCURATE_RND;
    s->context = sws_getContext(width, height, format, outWidth, outHeight, format, flags,
                                nullptr, nullptr, nullptr);
    s->strip = static_cast<uint8_t*>(av_malloc(static_cast<size_t>(perStrip) * rowBytes));
    s->slice = static_cast<uint8_t*>(av_malloc(static_cast<size_t>(perStrip) * s->sliceStride));
    s->thumbnail = static_cast<uint8_t*>(
        av_malloc(static_cast<size_t>(outHeight) * s->thumbnailStride));
    if (s->context == nullptr || s->strip == nullptr || s->slice == nullptr ||
        s->thumbnail == nullptr) {
        return reportRefusal(d.path, "the scaler cannot take an image of this size", desc.status);
    }
    if (!pixels->start(f, d)) return EXIT_REFUSED;
    int scaledRows = 0;
    for (int32_t row = 0; row < height;) {
        const uint32_t count = std::min<uint32_t>(perStrip, static_cast<uint32_t>(height - row));
        std::memset(s->strip, 0, static_cast<size_t>(count) * rowBytes);
        if (!pixels->read(f, d, s->strip, count, rowBytes)) return EXIT_REFUSED;
        for (uint32_t k = 0; k < count; ++k) {  // the strip's last row in memory is its top
            convertRow(layout, s->strip + static_cast<size_t>(count - 1 - k) * rowBytes, width,
                       s->slice + static_cast<size_t>(k) * s->sliceStride);
        }
        const uint8_t* const source[4] = {s->slice, nullptr, nullptr, nullptr};
        const int sourceStride[4] = {s->sliceStride, 0, 0, 0};
        uint8_t* const target[4] = {s->thumbnail, nullptr, nullptr, nullptr};
        const int targetStride[4] = {s->thumbnailStride, 0, 0, 0};
        const int made = sws_scale(s->context, source, sourceStride, row, static_cast<int>(count),
                                   target, targetStride);
        if (made < 0) return reportRefusal(d.path, "the scaler failed", desc.status);
        scaledRows += made;
        row += static_cast<int32_t>(count);
    }
    pixels->finish(f, d);
    if (scaledRows != outHeight) return reportRefusal(d.path, "the scaler lost rows", desc.status);
    return EXIT_DONE;
}

// Writes the scaled image as a PNG file: gray through an 8-bit DIB with a gray ramp, colour
// through a 24-bit one.
int writeThumbnail(const Scaling& s, bool gray, int32_t width, int32_t height,
                   const std::string& outPath) {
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
        if (!pngWriteRow(png, s.thumbnail + static_cast<size_t>(y) * s.thumbnailStride)) {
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
        const PixelLayout layout = pixelLayout(desc);
        Scaling scaling;
        result = scaleRows(f, d, &pixels, layout, outWidth, outHeight, &scaling);
        if (result == EXIT_DONE) {
            result = writeThumbnail(scaling, layout.gray, outWidth, outHeight, arguments.out);
        }
        endScaling(&scaling);
    }
    closeDocument(f, &d);
    if (result == EXIT_REFUSED && arguments.fallback) {
        return runFallbackThumbnailer(
            {thumbnailMimeType, arguments.file, arguments.out, std::to_string(size)});
    }
    return result;
}
