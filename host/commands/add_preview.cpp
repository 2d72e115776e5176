// epsfilter add-preview: a binary EPS document whose PostScript section is the input's, byte
// for byte, and whose TIFF preview is the document drawn at its bounding box by Ghostscript in a
// sandbox, or a picture the user gives (--from), which runs no interpreter at all. Any TIFF or
// metafile preview the input had is replaced; an EPSI preview stays inside the section.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <CLI/CLI.hpp>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#if PX_HAVE_THUMBNAIL
extern "C" {
#include <libswscale/swscale.h>
}
#endif

#include "host/commands/commands.h"
#include "host/files/output_file.h"
#include "host/images/preview_tiff.h"
#include "host/pixels/document_sections.h"
#include "host/pixels/picture_files.h"
#include "host/programs/sandbox.h"

// The options are bound to fields of `arguments`, which must therefore outlive the parse. --dpi
// and --timeout arrive as text and are checked in addPreviewCommand. The batch form looks --from
// up by its name and puts a list in place of INPUT and OUTPUT, so a renamed option has to change
// there too.
CLI::App* addAddPreviewCommand(CLI::App* app, AddPreviewArguments* arguments) {
    CLI::App* command = app->add_subcommand(
        "add-preview",
        "a binary EPS document with a TIFF preview, drawn once, that every host shows\n\n"
        "Writes OUTPUT as a binary EPS document: INPUT's PostScript section byte for byte\n"
        "(its TIFF and metafile previews are dropped, an EPSI preview in the section stays) and\n"
        "a TIFF preview (strips, PackBits, its resolution set; 24-bit RGB, or 8-bit gray, or\n"
        "1-bit). The preview is the document drawn at its bounding box by Ghostscript, run as\n"
        "untrusted code: -dSAFER in a bubblewrap sandbox that sees /usr, the font configuration\n"
        "and the section only (read-only), no network, no writable folder, with limits on time,\n"
        "memory and output. --from takes a picture instead and runs no interpreter. The Windows\n"
        "build has no such sandbox and takes --from only.");
    command->add_option("--dpi", arguments->dpi, "the drawing's resolution, 1 to 1200 (default 72)")
        ->type_name("N");
    command->add_flag("--gray", arguments->gray, "an 8-bit gray preview");
    command->add_flag("--bilevel", arguments->bilevel, "a 1-bit preview");
    command->add_option("--from", arguments->from,
                        "the preview from a PNG, TIFF, JPEG or BMP picture at its own size; its\n"
                        "aspect must be the bounding box's within 1%")
        ->type_name("IMAGE");
    command->add_flag("--stretch", arguments->stretch,
                      "with --from: scale the picture's height to the bounding box's aspect");
    command->add_option("--timeout", arguments->timeout,
                        "seconds Ghostscript may take before it is stopped (default 20)")
        ->type_name("S");
    command->add_flag("--no-sandbox", arguments->noSandbox,
                      "run Ghostscript (with -dSAFER) without the bubblewrap sandbox");
    command->add_option("INPUT", arguments->file, "the document, text or binary EPS")
        ->required()->type_name("");
    command->add_option("OUTPUT", arguments->out, "the file to write, or - for standard output")
        ->required()->type_name("");
    command->footer("Exit status: 0 written, 1 the document or the picture could not be used\n"
                    "(nothing written), 2 usage, file error, or no working sandbox.");
    return command;
}

namespace {
// Whether `path` names a regular file (links followed).
bool regularFile(const std::string& path) {
#if defined(_WIN32)
    (void)path;
    // addPreviewCommand refuses a run without --from on Windows before it reaches the one call of
    // this, so the answer here has no effect.
    return false;
#else
    struct stat facts;
    return stat(path.c_str(), &facts) == 0 && S_ISREG(facts.st_mode);
#endif
}

// The limit on the drawing's pixel rows before they are encoded as TIFF. The usage message in
// addPreviewCommand writes 512 MiB out as text, so a change here needs one there.
constexpr uint64_t kLargestPreviewBytes = 512ull << 20;
constexpr uint32_t kLargestPreviewSide = 20000;

// A whole number from `low` to `high`, or -1.
long wholeNumber(const std::string& text, long low, long high) {
    // Nine digits at most, so the value fits a 32-bit long and strtol cannot overflow. The loop
    // below admits digits only, which shuts out the sign and leading blanks strtol would take:
    // "072" gives 72, "+72" and "7.5" give -1. That -1 is distinct from a result only while `low`
    // is not negative.
    if (text.empty() || text.size() > 9) return -1;
    for (char c : text) {
        if (c < '0' || c > '9') return -1;
    }
    const long value = std::strtol(text.c_str(), nullptr, 10);
    return value >= low && value <= high ? value : -1;
}

#if PX_HAVE_THUMBNAIL
// `picture` scaled to `height` rows with libswscale's bicubic filter, its width kept.
bool stretchPicture(RgbPicture* picture, uint32_t height) {
    const int w = static_cast<int>(picture->width), h = static_cast<int>(picture->height);
    SwsContext* scaler = sws_getContext(w, h, AV_PIX_FMT_RGB24, w, static_cast<int>(height),
                                        AV_PIX_FMT_RGB24, SWS_BICUBIC | SWS_ACCURATE_RND, nullptr,
                                        nullptr, nullptr);
    if (scaler == nullptr) return false;
    std::vector<uint8_t> out(static_cast<size_t>(w) * height * 3);
    const uint8_t* source[1] = {picture->rgb.data()};
    uint8_t* target[1] = {out.data()};
    // Both buffers are packed RGB, three bytes a pixel with no padding between rows: 200 pixels
    // make a stride of 600 bytes.
    const int sourceStride[1] = {w * 3}, targetStride[1] = {w * 3};
    const int rows = sws_scale(scaler, source, sourceStride, 0, h, target, targetStride);
    // Freed before the row count is looked at, so both returns below have released it. The picture
    // changes only after a full result and stays as it was when false is returned.
    sws_freeContext(scaler);
    if (rows != static_cast<int>(height)) return false;
    picture->rgb.swap(out);
    picture->height = height;
    return true;
}
#endif

// The preview from the picture the user gave: its aspect checked against the box's (or
// stretched to it), its resolution the one that makes it cover the box.
int pictureToPreview(const AddPreviewArguments& arguments, const double box[4],
                     PreviewKind kind, PreviewImage* preview) {
    RgbPicture picture;
    std::string error;
    const int read = readPicture(arguments.from, &picture, &error);
    if (read == 2) return reportUsage(arguments.from + ": " + error);
    if (read != 0) return reportRefusal(arguments.from, error, STATUS_OK);
    const double boxWidth = box[2] - box[0], boxHeight = box[3] - box[1];
    // This is 1 when both shapes agree. A 402 x 200 picture for a box of 200 x 100 points gives
    // 2.01 / 2 = 1.005 and passes unscaled; 420 x 200 gives 1.05 and needs --stretch. The
    // divisions need a box with a width and a height, which addPreviewCommand settles through
    // commentBox.
    const double ratio = (static_cast<double>(picture.width) / picture.height) / (boxWidth / boxHeight);
    if (std::fabs(ratio - 1) > 0.01) {
        if (!arguments.stretch) {
            char text[300];
            std::snprintf(text, sizeof text,
                          "the picture's aspect (%u x %u pixels) differs from the bounding box's "
                          "(%g x %g points) by %.1f%%, more than 1%%; --stretch scales it",
                          static_cast<unsigned>(picture.width), static_cast<unsigned>(picture.height),
                          boxWidth, boxHeight, std::fabs(ratio - 1) * 100);
            return reportRefusal(arguments.from, text, STATUS_OK);
        }
        // The width is kept and the height follows: 200 pixels across for a box of 100 x 50 points
        // give 100 rows. A very flat box can round to none, as 100 pixels for 1000 x 1 points give
        // 0.1, and is refused. The range is tested on the double, before the cast to uint32_t.
        const double rows = std::round(picture.width * boxHeight / boxWidth);
        if (rows < 1 || rows * picture.width > static_cast<double>(kLargestPicturePixels)) {
            return reportRefusal(arguments.from,
                                 "stretched to the bounding box's aspect the picture would have "
                                 "too many pixels",
                                 STATUS_OK);
        }
#if PX_HAVE_THUMBNAIL
        if (!stretchPicture(&picture, static_cast<uint32_t>(rows))) {
            return reportRefusal(arguments.from, "the picture cannot be scaled", STATUS_OK);
        }
#else
        return reportUsage("--stretch: this build has no scaler; give a picture of the bounding "
                           "box's aspect");
#endif
    }
    *preview = previewFromRgb(picture.rgb, picture.width, picture.height, kind);
    // Each axis gets its own resolution, pixels over the box's length in inches. 400 x 300 pixels
    // on 200 x 150 points give 144 both ways; 402 x 200 on 200 x 100 give 144.72 and 144, which
    // takes up the difference in aspect let through above.
    preview->xDpi = picture.width * 72.0 / boxWidth;
    preview->yDpi = picture.height * 72.0 / boxHeight;
    return EXIT_DONE;
}
}  // namespace

int addPreviewCommand(const AddPreviewArguments& arguments) {
    if (arguments.gray && arguments.bilevel) return reportUsage("add-preview: --gray or --bilevel, not both");
    if (arguments.stretch && arguments.from.empty()) {
        return reportUsage("add-preview: --stretch scales the picture --from gives");
    }
    const long dpi = wholeNumber(arguments.dpi, 1, 1200);
    if (dpi < 0) return reportUsage("add-preview: --dpi takes a whole number from 1 to 1200");
    char* end = nullptr;
    // strtod stops at the first character it cannot use, so `end` must be at the terminator: "20s"
    // is refused. An empty text leaves `end` there too and is tested apart. The form !(timeout >
    // 0) also refuses NaN, which timeout <= 0 would let through.
    const double timeout = std::strtod(arguments.timeout.c_str(), &end);
    if (arguments.timeout.empty() || *end != '\0' || !(timeout > 0) || timeout > 3600) {
        return reportUsage("add-preview: --timeout takes seconds, more than 0 and at most 3600");
    }
    // The document and the picture are each compared with the output before anything is opened, so
    // that neither is overwritten by its own result.
    if (outputNamesInput(arguments.file, arguments.out)) return EXIT_USAGE;
    if (!arguments.from.empty() && outputNamesInput(arguments.from, arguments.out)) return EXIT_USAGE;
#if defined(_WIN32)
    if (arguments.from.empty()) {
        return reportUsage("add-preview: this build draws no PostScript (it has no sandbox to "
                           "run an interpreter in); give the preview with --from IMAGE");
    }
#endif
    const PreviewKind kind = arguments.gray      ? PreviewKind::gray
                             : arguments.bilevel ? PreviewKind::bilevel
                                                 : PreviewKind::rgb;
    FILE* in = nullptr;
    DocumentSections sections;
    int status = EXIT_DONE;
    if (!openInputDocument(arguments.file, &in, &sections, &status)) return status;
    // Closes the input on every return from here on. It stands after openInputDocument has
    // succeeded, since fclose must not get the null that `in` starts with.
    struct Closer {
        FILE* file;
        ~Closer() { std::fclose(file); }
    } closer{in};
    DocumentComments comments;
    if (!scanComments(in, sections, &comments)) return reportUsage(arguments.file + ": cannot read the file");
    double box[4];
    // A missing box comment and an unusable one get different messages. The comment's text comes
    // from the document, so its control characters are escaped before it goes into the message.
    if (!commentBox(comments, true, box)) {
        return reportRefusal(arguments.file,
                             comments.hasBoundingBox
                                 ? "its %%BoundingBox: (" + escapeControls(comments.boundingBox) +
                                       ") is not a box with a width and a height"
                                 : std::string("it has no %%BoundingBox: comment"),
                             STATUS_OK);
    }
    // Tested before any preview is made: the length is cast to uint32_t for the header later, and
    // a longer one would lose its high bits there.
    if (sections.postscriptLength > 0xFFFFFFFFull - kBinaryEpsHeaderBytes - (64u << 20)) {
        return reportRefusal(arguments.file,
                             "its PostScript section is too long for a binary EPS header's "
                             "32-bit offsets",
                             STATUS_OK);
    }
    PreviewImage preview;
    if (!arguments.from.empty()) {
        const int made = pictureToPreview(arguments, box, kind, &preview);
        if (made != EXIT_DONE) return made;
    } else {
        // The drawing's size as Ghostscript may make it: the box a point wider and taller
        // either way (it rounds the box it reads outward), and a pixel more.
        const double width = std::ceil((box[2] - box[0] + 2) * dpi / 72) + 1;
        const double height = std::ceil((box[3] - box[1] + 2) * dpi / 72) + 1;
        // The width is capped at 1e9 before the cast, as a double beyond the range of uint32_t has
        // no defined conversion. A capped width is still over the side limit, so its byte count
        // plays no part in the result.
        const double bytes = static_cast<double>(previewRowBytes(kind, static_cast<uint32_t>(
                                 std::min<double>(width, 1e9)))) * height;
        if (width > kLargestPreviewSide || height > kLargestPreviewSide ||
            bytes > static_cast<double>(kLargestPreviewBytes)) {
            return reportUsage("add-preview: at " + std::to_string(dpi) +
                               " dpi the preview would be larger than " +
                               std::to_string(kLargestPreviewSide) + " pixels a side or 512 MiB");
        }
        DrawRequest request;
        request.file = in;
        request.offset = sections.postscriptOffset;
        request.length = sections.postscriptLength;
        // Set only for a text document whose path names a regular file; a binary one holds more
        // than its PostScript section.
        request.wholeFile = !sections.binary && regularFile(arguments.file);
        request.kind = kind;
        request.dpi = static_cast<int>(dpi);
        request.widthPoints = static_cast<long>(std::ceil(box[2] - box[0]));
        request.heightPoints = static_cast<long>(std::ceil(box[3] - box[1]));
        request.timeoutSeconds = timeout;
        request.sandbox = !arguments.noSandbox;
        request.largestPixelBytes = static_cast<uint64_t>(bytes);
        std::string error;
        const int drawn = drawPostScript(request, &preview, &error);
        if (drawn == 2) return reportUsage("add-preview: " + error);
        if (drawn != 0) return reportRefusal(arguments.file, error + "; nothing was written", STATUS_OK);
    }
    std::string tiff, error;
    // The TIFF is complete in memory before the output is opened: the header needs its length, and
    // a refusal up to here has not touched the output path.
    if (!writePreviewTiff(preview, &tiff, &error)) return reportRefusal(arguments.file, error, STATUS_OK);
    OutputFile output;
    if (!output.open(arguments.out, &error)) return reportUsage(arguments.out + ": " + error);
    const std::string header = binaryHeader(static_cast<uint32_t>(sections.postscriptLength),
                                            static_cast<uint32_t>(tiff.size()));
    output.reserve(header.size() + sections.postscriptLength + tiff.size());
    const bool written =
        std::fwrite(header.data(), 1, header.size(), output.stream()) == header.size() &&
        copyBytes(in, sections.postscriptOffset, sections.postscriptLength, output.stream()) &&
        std::fwrite(tiff.data(), 1, tiff.size(), output.stream()) == tiff.size();
    if (!written) {
        output.abandon();
        return reportUsage(arguments.out + ": cannot write the output; nothing was written");
    }
    if (!output.commit(&error)) return reportUsage(arguments.out + ": " + error);
    return EXIT_DONE;
}
