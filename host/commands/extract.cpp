// epsfilter extract: the image's rows as a BMP, PNG, TIFF or JPEG file, read in strips through
// PXDLset_row and PXDLread_rows into one fixed buffer and written as they come.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "host/commands/commands.h"
#include "host/files/output_file.h"
#include "host/images/bmp_writer.h"
#include "host/images/image_writer.h"
#include "host/pixels/pixel_source.h"

CLI::App* addExtractCommand(CLI::App* app, ExtractArguments* arguments) {
    CLI::App* command = app->add_subcommand(
        "extract",
        "the image's rows (an embedded image or a preview) as a BMP, PNG, TIFF or JPEG file\n\n"
        "Writes the rows that PXDLread_rows delivers in the format OUT's extension names, in any\n"
        "case: .bmp (a Windows BMP file: the file header, the filter's header block with its\n"
        "palette, then the rows, ((bitCount x width + 31) / 32) x 4 bytes apart), .png, .tif or\n"
        ".tiff (LZW-compressed strips), .jpg or .jpeg (--quality). --format names the format for\n"
        "an OUT that is no regular file: - (standard output), a descriptor, a FIFO or a device,\n"
        "which get a BMP without it. A regular file with another extension (or none), or a\n"
        "--format that contradicts the extension, is refused before anything is written. The rows\n"
        "are read in strips, so memory stays the same whatever the image's size. A document\n"
        "without pixels (placeholder mode) is refused. OUT is written in full or not at all: a\n"
        "file already there stays as it was unless the extract succeeds; an output that names\n"
        "FILE itself is refused.");
    command->add_option("FILE", arguments->file, "the document, or - for standard input")
        ->required()->type_name("");
    command->add_option("OUT", arguments->out,
                        "the BMP, PNG, TIFF or JPEG file to write, or - for standard output")
        ->required()->type_name("");
    command->add_option("--format", arguments->format,
                        "the output's format: bmp, png, tif or jpg (any case; tiff and jpeg too), "
                        "for standard output, descriptors, FIFOs and devices; where OUT's name "
                        "says a format, the two must agree")
        ->type_name("FORMAT")
        ->each([arguments](const std::string&) { arguments->formatGiven = true; });
    command->add_option("--quality", arguments->jpegQuality,
                        "libjpeg's quality for a JPEG file, 1 to 100 (default 90; from 90 up the "
                        "colours keep their full resolution)")
        ->check(CLI::Range(1, 100))->type_name("N");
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

// Reads every row of the open document and hands the strips to `writer`, telling `output` as
// they go (OutputFile::writeBehind). The bytes of a row that the filter leaves alone (the filler
// up to rowBytes) are 0. When `sameBytesEachRow`, a successful read writes the same byte
// positions of every row (the filter's own hex rows), so the buffer is cleared once; else it is
// cleared before every strip.
int copyRows(const FilterEntries& f, const Document& d, PixelSource* pixels, ImageWriter* writer,
             OutputFile* output, int32_t height, uint32_t rowBytes, bool sameBytesEachRow) {
    const std::string& outPath = output->path();
    if (!pixels->start(f, d)) return EXIT_REFUSED;
    static uint8_t strip[stripBytes];
    const uint32_t perStrip = static_cast<uint32_t>(
        std::min<size_t>(0xFFFF, std::max<size_t>(1, stripBytes / rowBytes)));
    if (sameBytesEachRow) {
        std::memset(strip, 0, std::min<size_t>(perStrip, static_cast<uint32_t>(height)) * rowBytes);
    }
    for (int32_t row = 0; row < height;) {
        const uint32_t count = std::min<uint32_t>(perStrip, static_cast<uint32_t>(height - row));
        if (!sameBytesEachRow) std::memset(strip, 0, static_cast<size_t>(count) * rowBytes);
        if (!pixels->read(f, d, strip, count, rowBytes)) return EXIT_REFUSED;
        if (!writer->putStrip(strip, row, count, rowBytes)) {
            std::string reason = writer->error();
            if (reason.empty()) reason = std::string("cannot write the file: ") + std::strerror(errno);
            return reportUsage(outPath + ": " + reason);
        }
        output->writeBehind(static_cast<unsigned long long>(count) * rowBytes);
        row += static_cast<int32_t>(count);
    }
    pixels->finish(f, d);
    return EXIT_DONE;
}

// Whether the filter's rows of this document are its own hex rows, which write the same bytes
// of every row (a preview's rows come from the companion filter, which promises nothing).
bool fillsSameBytes(const Description& desc) {
    return std::strcmp(desc.mode, "embedded image") == 0;
}

// The format OUT is written in, or a refusal. `byName` is what OUT's extension says; a
// --format word must name a format and agree with it. Unknown when neither says: the caller
// then takes BMP for an output that is not a regular file. A regular file whose name says no
// format is refused by the caller, --format or not.
bool chooseFormat(const ExtractArguments& arguments, ImageFormat* chosen, std::string* refusal) {
    const ImageFormat byName = imageFormatOfName(arguments.out);
    *chosen = byName;
    if (!arguments.formatGiven) return true;
    ImageFormat named = ImageFormat::unknown;
    if (!imageFormatFromWord(arguments.format, &named)) {
        *refusal = "--format " + arguments.format + " is no format epsfilter writes (one of " +
                   imageFormatList() + "); nothing was written";
        return false;
    }
    if (byName != ImageFormat::unknown && byName != named) {
        *refusal = arguments.out + ": the name says " + imageFormatName(byName) + " and --format " +
                   arguments.format + " says " + imageFormatName(named) +
                   "; nothing was written (formats: " + imageFormatList() + ")";
        return false;
    }
    *chosen = named;
    return true;
}

// Writes the open document in `format` to `output`.
int writeImage(const FilterEntries& f, const Document& d, PixelSource* pixels,
               ImageFormat format, OutputFile* output, uint32_t rowBytes,
               const ExtractArguments& arguments) {
    const Description& desc = pixels->desc;
    std::string error;
    ImageOptions options;
    options.pngLevel = arguments.pngLevel;
    options.jpegQuality = arguments.jpegQuality;
    output->reserve(imageFileBytes(format, desc.block.size(), desc.header.biBitCount,
                                   desc.info.width, desc.info.height));
    std::unique_ptr<ImageWriter> writer =
        startImageWriter(format, output->stream(), desc.block.data(), desc.block.size(),
                         desc.info.width, desc.info.height, options, &error);
    if (writer == nullptr) return reportUsage(output->path() + ": " + error);
    const int result = copyRows(f, d, pixels, writer.get(), output, desc.info.height, rowBytes,
                                fillsSameBytes(desc));
    if (result != EXIT_DONE) return result;
    if (!writer->finish(&error)) return reportUsage(output->path() + ": " + error);
    return EXIT_DONE;
}
}  // namespace

int extractCommand(const FilterEntries& f, const ExtractArguments& arguments) {
    const std::string& outPath = arguments.out;
    ImageFormat format = ImageFormat::unknown;
    std::string refusal;
    if (!chooseFormat(arguments, &format, &refusal)) return reportUsage(refusal);
    if (format != ImageFormat::unknown && !imageFormatSupported(format)) {
        return reportUsage(outPath + ": this build of epsfilter writes no " +
                           imageFormatName(format) + " files; name a .bmp file");
    }
    if (outputNamesInput(arguments.file, outPath)) return EXIT_USAGE;
    Document d;
    if (!openDocument(f, arguments.file, &d)) return EXIT_USAGE;
    int result = EXIT_DONE;
    const char* formatName =
        imageFormatName(format == ImageFormat::unknown ? ImageFormat::bmp : format);
    PixelSource pixels;
    if (choosePixels(f, d, "extract", std::string("cannot be written as a ") + formatName + " file",
                     &pixels) != EXIT_DONE) {
        result = EXIT_REFUSED;
    } else {
        const Description& desc = pixels.desc;
        const uint64_t rowBytes = dibRowBytes(desc.header.biBitCount, desc.info.width);
        OutputFile output;
        std::string error;
        if (!output.open(outPath, &error)) {
            result = reportUsage(outPath + ": " + error);
        } else if (imageFormatOfName(outPath) == ImageFormat::unknown && !output.copiesOut()) {
            // A file's name says its format: one that says none we write gets none silently.
            result = reportUsage(outPath + ": the name's extension is none of the formats "
                                 "epsfilter writes (" + std::string(imageFormatList()) +
                                 "): name the file so (--format decides only for standard "
                                 "output, descriptors, FIFOs and devices); nothing was written");
        } else {
            if (format == ImageFormat::unknown) format = ImageFormat::bmp;  // a stream: as ever
            result = writeImage(f, d, &pixels, format, &output, static_cast<uint32_t>(rowBytes),
                                arguments);
        }
        if (result == EXIT_DONE && !output.commit(&error)) {
            result = reportUsage(outPath + ": " + error);
        }
        // Otherwise the output is abandoned: what stood at OUT stays as it was.
    }
    closeDocument(f, &d);
    return result;
}
