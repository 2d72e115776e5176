// epsfilter: a command-line host that loads the filter as every host does (the module by its
// full path, then each entry by ordinal) and shows a person what a host sees. Only the entry
// table is used.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "host/commands/batch.h"
#include "host/commands/commands.h"
#include "host/commands/document_kind.h"
#include "host/files/file_names.h"
#include "host/files/file_stream.h"
#include "host/files/input_spool.h"
#include "host/files/output_file.h"
#include "host/images/bmp_writer.h"
#include "linked_versions.h"
#include "resources/texts.h"

// The companion TIFF filter that a host loads before the EPS filter.
#define COMPANION_NAME "px8tif.dil"

std::string unreadableRows(const Description& desc, const char* purpose,
                           const std::string& depthRefusal) {
    if (std::strcmp(desc.mode, "placeholder") == 0) {
        return std::string("no pixels to ") + purpose +
               " (placeholder mode: neither an embedded image nor a preview the filter reads)";
    }
    const int32_t width = desc.info.width, height = desc.info.height, bits = desc.header.biBitCount;
    char problem[160] = "";
    if (width <= 0 || height <= 0) {
        std::snprintf(problem, sizeof problem, "the image is %d x %d pixels: nothing to %s",
                      static_cast<int>(width), static_cast<int>(height), purpose);
    } else if (!bmpDepthSupported(bits)) {
        std::snprintf(problem, sizeof problem, "%d bits per pixel %s", static_cast<int>(bits),
                      depthRefusal.c_str());
    } else if (dibRowBytes(bits, width) > 0xFFFF) {
        std::snprintf(problem, sizeof problem,
                      "rows of %llu bytes are longer than a row read can hold (65535)",
                      static_cast<unsigned long long>(dibRowBytes(bits, width)));
    }
    return problem;
}

int reportRefusal(const std::string& path, const std::string& text, int32_t status) {
    const char* what = text.empty() ? "refused without an error text" : text.c_str();
    if (status == STATUS_OK) {  // the filter took the document; the host cannot use it
        std::fprintf(stderr, "epsfilter: %s: %s\n", path.c_str(), what);
    } else {
        std::fprintf(stderr, "epsfilter: %s: %s (status %d)\n", path.c_str(), what,
                     static_cast<int>(status));
    }
    return EXIT_REFUSED;
}

bool outputNamesInput(const std::string& input, const std::string& output) {
    if (!outputIsInput(input, output)) return false;
    std::fprintf(stderr, "epsfilter: %s: names the input file %s; nothing was written\n",
                 output.c_str(), input.c_str());
    return true;
}

int reportUsage(const std::string& message) {
    std::fprintf(stderr, "epsfilter: %s\n", message.c_str());
    return EXIT_USAGE;
}

std::string filterError(const FilterEntries& f) {
    char text[256] = "";
    f.PXDLerror_string(text, sizeof text);
    text[sizeof text - 1] = '\0';
    return text;
}

bool openDocument(const FilterEntries& f, const std::string& path, Document* document) {
    *document = Document();
    document->path = path;
    const bool readWhole = inputIsReadWhole(path);
    FileFacts facts;
    if (!readWhole && lookUpFile(path, &facts)) {
        if (facts.folder) {
            document->error = "cannot open file: it is a folder";
        } else if (facts.bytes >= kFileStreamLimit) {
            document->error = "cannot open file: it holds " + std::to_string(facts.bytes) +
                              " bytes, and a document must be smaller than 4 GiB (the stream "
                              "positions a filter is given are 32-bit)";
        }
        if (!document->error.empty()) {
            std::fprintf(stderr, "epsfilter: %s: %s\n", path.c_str(), document->error.c_str());
            return false;
        }
    }
    const StreamProcs* procs = fileStreamProcs();
    uint32_t source = 0;
    if (readWhole) {  // "-", a pipe, a device: read once, then opened as often as the filter asks
        SpooledInput input;
        if (!spoolInput(path, kFileStreamLimit, &input, &document->error)) {
            std::fprintf(stderr, "epsfilter: %s: %s\n", path.c_str(), document->error.c_str());
            return false;
        }
        source = fileStreamAddSpooled(&input);
    } else {
        source = fileStreamAdd(path.c_str());
    }
    document->source = source;
    uint32_t stream = 0;
    if (procs->open(source, 0, &stream) != 1) {
        document->error = std::string("cannot open file: ") + std::strerror(errno);
        std::fprintf(stderr, "epsfilter: %s: %s\n", path.c_str(), document->error.c_str());
        return false;
    }
    uint8_t first[kDocumentLeadBytes] = {};
    size_t have = 0;
    while (have < sizeof first) {
        const uint32_t want = static_cast<uint32_t>(sizeof first - have);
        const uint32_t got = procs->read(stream, first + have, want);
        if (got == 0 || got > want) break;
        have += got;
    }
    procs->seek(stream, 0, 0);
    document->recognised = f.PXDLverify_img(first, 0, 0) != 0;
    document->status = f.PXDLinit_image(source, &document->image, stream, 0, 0, procs);
    if (document->status != STATUS_OK) {
        document->filterText = filterError(f);
        document->notEps = notEpsReason(first, have);
        document->error = refusalText(document->notEps, document->filterText);
    }
    if (document->image == nullptr) procs->close(stream);  // the record did not take it over
    return true;
}

void closeDocument(const FilterEntries& f, Document* document) {
    if (document->image != nullptr) f.PXDLclose_image(document->image);
    document->image = nullptr;
    if (document->source != 0) fileStreamForget(document->source);
    document->source = 0;
}

bool describeDocument(const FilterEntries& f, const Document& document, Description* out) {
    *out = Description();
    out->status = f.PXDLbuildDIBhead(document.image, &out->info);
    if (out->status != STATUS_OK || out->info.bitmapInfo == nullptr) {
        if (out->status == STATUS_OK) out->status = 0;
        out->error = out->status == 0 ? "no bitmap header" : filterError(f);
        return false;
    }
    std::memcpy(&out->header, out->info.bitmapInfo, sizeof out->header);
    const uint32_t entries = dibPaletteEntries(out->header.biBitCount);
    const size_t bytes = sizeof out->header + 4 * entries;
    out->block.resize(bytes);
    std::memcpy(out->block.data(), out->info.bitmapInfo, bytes);
    if ((out->info.flags & PXDL_DIB_PLACEHOLDER) == PXDL_DIB_PLACEHOLDER ||
        out->header.biSize == 0) {
        out->mode = "placeholder";
    } else if ((out->info.flags & PXDL_DIB_FROM_TIFF) != 0 || out->info.flags != 6) {
        out->mode = "preview";  // our companion marks its bitmaps; another leaves other flags
    } else {
        out->mode = "embedded image";
    }
    // The header block, the filter's or the companion's, is left locked for the host: unlock
    // and free it.
    HGLOBAL block = GlobalHandle(out->info.bitmapInfo);
    if (block != nullptr) {
        GlobalUnlock(block);
        GlobalFree(block);
    }
    out->info.bitmapInfo = nullptr;
    return true;
}

// Where a module of the family is loaded from: on Windows by full path from the program's own
// folder, so that a module of that name planted in the current folder (or anywhere else on the
// search path) is never loaded; natively the portable layer's registered module of that name.
std::string modulePath(const char* name) {
#if defined(_WIN32)
    return hostProgramFolder() + name;
#else
    return name;
#endif
}

namespace {
const char kHostVersion[] = "epsfilter 1.1";

// Binds a module's version entry (ordinal 15) and gives its text, or what is missing.
std::string moduleVersion(HMODULE module) {
    const PxGetVer getVersion = reinterpret_cast<PxGetVer>(
        reinterpret_cast<void*>(entryByOrdinal(module, 15)));
    if (getVersion == nullptr) return "(no version entry)";
    const char* text = getVersion();
    return text != nullptr ? text : "(no version text)";
}

// CLI11's help with "usage:" in lower case and, in the list of commands, only the first line
// of each command's description.
class HelpFormatter : public CLI::Formatter {
public:
    HelpFormatter() {
        label("Usage", "usage");
        column_width(24);
    }
    std::string make_subcommand(const CLI::App* sub) const override {
        const std::string& text = sub->get_description();
        std::stringstream out;
        CLI::detail::format_help(out, sub->get_display_name(true), text.substr(0, text.find('\n')),
                                 get_column_width());
        return out.str();
    }
};

// The usage line of `command`, called `name`: "usage: epsfilter print [OPTIONS] FILE OUT".
std::string usageLine(const CLI::App* command, const std::string& name) {
    return HelpFormatter().make_usage(command, name);
}

// A usage error found by the command line parser: the message, then the usage line of the
// command it concerns.
int reportParseError(const CLI::App& app, const CLI::ParseError& error) {
    const CLI::App* command = &app;
    std::string name = "epsfilter";
    for (const CLI::App* sub : app.get_subcommands()) {
        command = sub;
        name += " " + sub->get_name();
    }
    std::string message = error.what();
    if (command == &app && dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr) {
        // A first word that is no command.
        const std::vector<std::string> extras = app.remaining();
        if (!extras.empty() && extras[0][0] != '-') message = "unknown command '" + extras[0] + "'";
    }
    std::fprintf(stderr, "epsfilter: %s%s\n%s", command == &app ? "" : (command->get_name() + ": ").c_str(),
                 message.c_str(), usageLine(command, name).c_str());
    std::fprintf(stderr, "Run '%s --help' for more.\n", name.c_str());
    return EXIT_USAGE;
}
}  // namespace

int epsfilterMain(int argc, char** argv) {
    CLI::App app("Loads the EPS filter PX8EPS.dll as every host does (the module, then each entry "
                 "by ordinal)\nand shows what a host sees.",
                 "epsfilter");
    app.formatter(std::make_shared<HelpFormatter>());
    app.allow_windows_style_options(false);  // /path is a file, also on Windows
    app.require_subcommand(0, 1);
    app.footer("Exit status: 0 success, 1 the filter refused a document, 2 usage or file error.\n"
               "Each command takes --help.");
    bool version = false, noPreview = false;
    app.add_flag("--version", version, "the host's version and each loaded module's (PXDLget_ver)");
    app.add_flag("--no-preview", noPreview,
                 "run without the companion TIFF filter px8tif.dil, as a host that lacks it");
    InfoArguments info;
    ExtractArguments extract;
    PrintArguments print;
    RenderArguments render;
    StripArguments strip;
    AddPreviewArguments addPreview;
    std::vector<CLI::App*> commands = {addInfoCommand(&app, &info), addExtractCommand(&app, &extract),
                                       addPrintCommand(&app, &print), addRenderCommand(&app, &render),
                                       addStripCommand(&app, &strip),
                                       addAddPreviewCommand(&app, &addPreview)};
#if PX_HAVE_THUMBNAIL
    ThumbnailArguments thumbnail;
    CLI::App* const thumbnailApp = addThumbnailCommand(&app, &thumbnail);
    commands.push_back(thumbnailApp);
#else
    CLI::App* const thumbnailApp = nullptr;
#endif
    for (CLI::App* command : commands) command->fallthrough();  // --no-preview anywhere
    std::vector<std::string> words(argv + 1, argv + argc);
    // Extract, thumbnail, add-preview and strip also take many documents and an output folder.
    const bool batch = batchFormAsked(words);
    BatchArguments batchArguments;
    std::vector<CLI::App*> batchCommands = {commands[1], commands[4], commands[5]};
    if (thumbnailApp != nullptr) batchCommands.push_back(thumbnailApp);
    for (CLI::App* command : batchCommands) addBatchOptions(command, &batchArguments, batch);
    if (!words.empty() && words[0] == "help") words[0] = "--help";
    std::reverse(words.begin(), words.end());  // CLI11 takes them last first
    try {
        app.parse(words);
    } catch (const CLI::ParseError& error) {
        if (error.get_exit_code() == 0) return app.exit(error);  // --help
        return reportParseError(app, error);
    }
    CLI::App* chosen = nullptr;
    for (CLI::App* command : commands) {
        if (command->parsed()) chosen = command;
    }
    if (chosen == nullptr && !version) {
        std::fprintf(stderr, "epsfilter: a command is needed\n%s",
                     usageLine(&app, "epsfilter").c_str());
        std::fprintf(stderr, "Run 'epsfilter --help' for more.\n");
        return EXIT_USAGE;
    }

    if (chosen != nullptr &&
        std::find(batchCommands.begin(), batchCommands.end(), chosen) != batchCommands.end()) {
        if (batch) {
            std::vector<std::string> globalWords;
            if (noPreview) globalWords.push_back("--no-preview");
            return batchCommand(chosen, batchArguments, globalWords);
        }
        const std::string option = batchOptionOutsideBatch(chosen);
        if (!option.empty()) {
            return reportUsage(chosen->get_name() + ": " + option + " needs -o DIR");
        }
    }

    // The companion first, so that the filter finds it while it parses a document; a host that
    // lacks it carries on (previews are then shown as placeholders).
    HMODULE companion = nullptr;
    const std::string companionPath = modulePath(COMPANION_NAME);
    if (!noPreview) companion = loadModule(companionPath);
    FilterEntries f;
    std::string error;
    const std::string filterPath = modulePath(PX_MODULE_NAME);
    const bool bound = bindFilter(filterPath.c_str(), &f, &error);
    int result = EXIT_DONE;
    if (version) {
        std::printf("%s\n", kHostVersion);
        std::printf("%s: %s\n", PX_MODULE_NAME,
                    bound ? moduleVersion(f.module).c_str() : ("not loaded: " + error).c_str());
        std::printf("%s: %s\n", COMPANION_NAME,
                    companion != nullptr ? moduleVersion(companion).c_str()
                    : noPreview          ? "not loaded (--no-preview)"
                                         : "not found (previews are shown as placeholders)");
        // The libraries linked into this build, one indented line each.
        std::printf("linked in:\n%s", PX_LINKED_LIBRARIES);
        if (!bound) result = EXIT_USAGE;
    }
    if (chosen != nullptr && !bound) {
        result = reportUsage(error);
    } else if (chosen == commands[0]) {
        result = infoCommand(f, info);
    } else if (chosen == commands[1]) {
        result = extractCommand(f, extract);
    } else if (chosen == commands[2]) {
        result = printCommand(f, print);
    } else if (chosen == commands[3]) {
        result = renderCommand(f, render);
    } else if (chosen == commands[4]) {
        result = stripCommand(strip);
    } else if (chosen == commands[5]) {
        result = addPreviewCommand(addPreview);
    } else if (chosen != nullptr && chosen == thumbnailApp) {
#if PX_HAVE_THUMBNAIL
        result = thumbnailCommand(f, thumbnail);
#endif
    }
    if (bound) unbindFilter(&f);
    if (companion != nullptr) FreeLibrary(companion);
    return result;
}
