// epsfilter extract: the image's rows as a BMP or PNG file, read in strips through
// PXDLset_row and PXDLread_rows into one fixed buffer and written as they come.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "host/bmp_writer.h"
#include "host/epsfilter_commands.h"
#include "host/png_writer.h"
#include "host/output_file.h"

CLI::App* addExtractCommand(CLI::App* app, ExtractArguments* arguments) {
    CLI::App* command = app->add_subcommand(
        "extract",
        "the image's rows (an embedded image or a preview) as a BMP or PNG file\n\n"
        "Writes the rows that PXDLread_rows delivers as a PNG file when OUT ends in .png, else as\n"
        "a Windows BMP file: the file header, the filter's header block with its palette, then\n"
        "the rows, ((bitCount x width + 31) / 32) x 4 bytes apart. The rows are read in strips,\n"
        "so memory stays the same whatever the image's size. A document without pixels\n"
        "(placeholder mode) is refused. OUT is written in full or not at all: a file already\n"
        "there stays as it was unless the extract succeeds; - writes a BMP to standard output;\n"
        "an output that names FILE itself is refused.");
    command->add_option("FILE", arguments->file, "the document, or - for standard input")
        ->required()->type_name("");
    command->add_option("OUT", arguments->out, "the PNG or BMP file to write, or - for standard output")
        ->required()->type_name("");
    command->add_option("--png-level", arguments->pngLevel,
                        "zlib's level for a PNG file, 0 (stored, fastest) to 9 (smallest); by "
                        "default photographs (8-bit gray, RGB) get run-length deflate, which is "
                        "fast and as small as 6 on them, and the rest level 7")
        ->check(CLI::Range(0, 9))->type_name("N");
    return command;
}

namespace {
// The strip buffer: every strip fits in it, whatever the image.
constexpr size_t stripBytes = 256 * 1024;

bool seekFile(FILE* file, uint64_t offset) {
#if defined(_WIN32)
    return _fseeki64(file, static_cast<long long>(offset), SEEK_SET) == 0;
#else
    return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}

// Where the strips go: a strip of `count` rows from data row `first`, bottom-up, each
// `rowBytes` bytes. Returns false when the output refused a write.
class StripWriter {
public:
    virtual ~StripWriter() = default;
    virtual bool put(const uint8_t* strip, int32_t first, uint32_t count, uint32_t rowBytes) = 0;
};

// BMP rows are bottom-up: data row r lands at file row height - 1 - r, so a strip of k rows
// from row r is the k file rows from height - r - k on.
class BmpStrips : public StripWriter {
public:
    BmpStrips(FILE* file, uint32_t pixelOffset, int32_t height)
        : file_(file), pixelOffset_(pixelOffset), height_(height) {}
    bool put(const uint8_t* strip, int32_t first, uint32_t count, uint32_t rowBytes) override {
        const uint64_t fileRow = static_cast<uint64_t>(height_) - first - count;
        const size_t bytes = static_cast<size_t>(count) * rowBytes;
        return seekFile(file_, pixelOffset_ + fileRow * rowBytes) &&
               std::fwrite(strip, 1, bytes, file_) == bytes;
    }

private:
    FILE* file_;
    uint32_t pixelOffset_;
    int32_t height_;
};

// PNG rows are top-down: the strip's rows go out last first.
class PngStrips : public StripWriter {
public:
    explicit PngStrips(PngOutput* png) : png_(png) {}
    bool put(const uint8_t* strip, int32_t, uint32_t count, uint32_t rowBytes) override {
        for (uint32_t i = count; i-- > 0;) {
            if (!pngWriteRow(png_, strip + static_cast<size_t>(i) * rowBytes)) return false;
        }
        return true;
    }

private:
    PngOutput* png_;
};

// Reads every row of the open document and hands the strips to `writer`. The bytes of a row
// that the filter leaves alone (the filler up to rowBytes) are 0. When `sameBytesEachRow`, a
// successful read writes the same byte positions of every row (the filter's own hex rows), so
// the buffer is cleared once; else it is cleared before every strip.
int copyRows(const FilterEntries& f, const Document& d, StripWriter* writer, int32_t height,
             uint32_t rowBytes, bool sameBytesEachRow, const std::string& outPath) {
    int32_t status = f.PXDLopen(d.image, 0);
    if (status == STATUS_OK) status = f.PXDLset_row(d.image, 0);
    if (status != STATUS_OK) return reportRefusal(d.path, filterError(f), status);
    static uint8_t strip[stripBytes];
    const uint32_t perStrip = static_cast<uint32_t>(
        std::min<size_t>(0xFFFF, std::max<size_t>(1, stripBytes / rowBytes)));
    if (sameBytesEachRow) {
        std::memset(strip, 0, std::min<size_t>(perStrip, static_cast<uint32_t>(height)) * rowBytes);
    }
    for (int32_t row = 0; row < height;) {
        const uint32_t count = std::min<uint32_t>(perStrip, static_cast<uint32_t>(height - row));
        if (!sameBytesEachRow) std::memset(strip, 0, static_cast<size_t>(count) * rowBytes);
        status = f.PXDLread_rows(d.image, strip, count, rowBytes, 0, 0);
        if (status != STATUS_OK) return reportRefusal(d.path, filterError(f), status);
        if (!writer->put(strip, row, count, rowBytes)) {
            return reportUsage(outPath + ": cannot write the file: " + std::strerror(errno));
        }
        row += static_cast<int32_t>(count);
    }
    f.PXDLclose_keep(d.image);
    return EXIT_DONE;
}

// Whether the filter's rows of this document are its own hex rows, which write the same bytes
// of every row (a preview's rows come from the companion filter, which promises nothing).
bool fillsSameBytes(const Description& desc) {
    return std::strcmp(desc.mode, "embedded image") == 0;
}

// Writes the PNG form of the open document to `output`.
int writePng(const FilterEntries& f, const Document& d, const Description& desc,
             OutputFile* output, uint32_t rowBytes, int level) {
    std::string error;
    PngOptions options;
    options.level = level;
    PngOutput* png = pngStart(output->stream(), desc.block.data(), desc.block.size(),
                              desc.info.width, desc.info.height, &error, options);
    if (png == nullptr) return reportUsage(output->path() + ": " + error);
    PngStrips strips(png);
    const int result = copyRows(f, d, &strips, desc.info.height, rowBytes,
                                fillsSameBytes(desc), output->path());
    if (result != EXIT_DONE) {
        pngAbandon(png);
        return result;
    }
    if (!pngFinish(png, &error)) return reportUsage(output->path() + ": " + error);
    return EXIT_DONE;
}
}  // namespace

int extractCommand(const FilterEntries& f, const ExtractArguments& arguments) {
    const std::string& outPath = arguments.out;
    const bool png = isPngName(outPath);
    if (png && !pngSupported()) {
        return reportUsage(outPath + ": this build of epsfilter writes no PNG files (built "
                           "without libpng); name a .bmp file");
    }
    if (outputNamesInput(arguments.file, outPath)) return EXIT_USAGE;
    Document d;
    if (!openDocument(f, arguments.file, &d)) return EXIT_USAGE;
    int result = EXIT_DONE;
    Description desc;
    std::string problem;
    if (d.status != STATUS_OK) {
        result = reportRefusal(d.path, d.error, d.status);
    } else if (!describeDocument(f, d, &desc)) {
        result = reportRefusal(d.path, desc.error, desc.status);
    } else if (!(problem = unreadableRows(desc, "extract",
                                          std::string("cannot be written as a ") +
                                              (png ? "PNG" : "BMP") + " file"))
                    .empty()) {
        result = reportRefusal(d.path, problem, desc.status);
    } else {
        const int32_t height = desc.info.height;
        const uint64_t rowBytes = dibRowBytes(desc.header.biBitCount, desc.info.width);
        OutputFile output;
        std::string error;
        const uint64_t pixelBytes = rowBytes * static_cast<uint64_t>(height);
        if (!output.open(outPath, &error)) {
            result = reportUsage(outPath + ": " + error);
        } else if (png) {
            result = writePng(f, d, desc, &output, static_cast<uint32_t>(rowBytes),
                              arguments.pngLevel);
        } else if (!writeBmpHeaders(output.stream(), desc.block.data(),
                                    static_cast<uint32_t>(desc.block.size()), pixelBytes)) {
            result = reportUsage(outPath + ": cannot write the file (or it would pass 4 GiB)");
        } else {
            const uint32_t pixelOffset = bmpPixelOffset(static_cast<uint32_t>(desc.block.size()));
            output.reserve(pixelOffset + pixelBytes);
            BmpStrips strips(output.stream(), pixelOffset, height);
            result = copyRows(f, d, &strips, height, static_cast<uint32_t>(rowBytes),
                              fillsSameBytes(desc), outPath);
        }
        if (result == EXIT_DONE && !output.commit(&error)) {
            result = reportUsage(outPath + ": " + error);
        }
        // Otherwise the output is abandoned: what stood at OUT stays as it was.
    }
    closeDocument(f, &d);
    return result;
}
