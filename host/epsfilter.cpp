// epsfilter: a command-line host that loads the filter as every host does (LoadLibraryA, then
// each entry by ordinal) and shows a person what a host sees. Only the entry table is used.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "host/bmp_writer.h"
#include "host/epsfilter_commands.h"
#include "host/file_stream.h"
#include "resources/texts.h"

namespace {
const char* const mainUsage =
    "usage: epsfilter COMMAND [ARGUMENTS]   (epsfilter COMMAND --help for one command)\n"
    "  info [--json] FILE...   what the filter makes of each file\n"
    "  extract FILE OUT.bmp    the image's rows as a BMP file\n"
    "  print FILE OUT.ps [--page a4|letter] [--dpi N] [--dest L,T,R,B] [--src L,T,R,B] [--raw]\n"
    "                          the document placed on a printed PostScript page (on Windows\n"
    "                          through a printer: [--printer NAME])\n"
    "  render FILE OUT.bmp [--size WxH]\n"
    "                          the placeholder drawn on a bitmap (Windows build)\n"
    "Exit status: 0 success, 1 the filter refused a document, 2 usage or file error.\n";

// One row per subcommand. `usage` holds the address of the command's text pointer and is followed
// only when help is printed.
struct Command {
    const char* name;
    int (*run)(const FilterEntries&, int, char**);
    const char* const* usage;
};
const Command commands[] = {
    {"info", infoCommand, &infoUsage},
    {"extract", extractCommand, &extractUsage},
    {"print", printCommand, &printUsage},
    {"render", renderCommand, &renderUsage},
};
}  // namespace

// Looks at every argument, so `epsfilter info a.eps -h` prints help instead of reading a.eps, and
// a file actually named -h cannot be given to a command under that name.
bool wantsHelp(int argc, char** argv) {
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) return true;
    }
    return false;
}

// Hands back EXIT_REFUSED so that a caller can report and leave in one return statement;
// reportUsage does the same with EXIT_USAGE.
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

int reportUsage(const std::string& message) {
    std::fprintf(stderr, "epsfilter: %s\n", message.c_str());
    return EXIT_USAGE;
}

// The buffer starts empty and its last byte is zeroed after the call, so the result is a
// terminated string of at most 255 characters even if the entry writes nothing or fills the
// buffer.
std::string filterError(const FilterEntries& f) {
    char text[256] = "";
    f.PXDLerror_string(text, sizeof text);
    text[sizeof text - 1] = '\0';
    return text;
}

// False means the file itself could not be opened, and the message is already printed. A document
// the filter refuses still returns true, with the outcome in `status` and `error`, so callers must
// test `status` and must pair a true result with closeDocument.
bool openDocument(const FilterEntries& f, const std::string& path, Document* document) {
    *document = Document();
    document->path = path;
    struct stat info;
    // On POSIX systems a folder can often be opened for reading and fails only at the first read,
    // so it is caught here. When stat itself fails the path goes on to the open callback, whose
    // failure is reported below.
    if (stat(path.c_str(), &info) == 0 && (info.st_mode & S_IFMT) == S_IFDIR) {
        document->error = "cannot open file: it is a folder";
        std::fprintf(stderr, "epsfilter: %s: %s\n", path.c_str(), document->error.c_str());
        return false;
    }
    const StreamProcs* procs = fileStreamProcs();
    const uint32_t source = fileStreamAdd(path.c_str());
    uint32_t stream = 0;
    if (procs->open(source, 0, &stream) != 1) {
        document->error = std::string("cannot open file: ") + std::strerror(errno);
        std::fprintf(stderr, "epsfilter: %s: %s\n", path.c_str(), document->error.c_str());
        return false;
    }
    // Zeros stand in for the bytes that a file shorter than four bytes does not supply.
    uint8_t first[4] = {0, 0, 0, 0};
    procs->read(stream, first, sizeof first);
    // The filter is given this same stream, so the probe's four bytes have to be rewound first.
    procs->seek(stream, 0, 0);
    document->recognised = f.PXDLverify_img(first, 0, 0) != 0;
    document->status = f.PXDLinit_image(source, &document->image, stream, 0, 0, procs);
    // Copied now, so that a later report can print the reason without asking the filter again.
    if (document->status != STATUS_OK) document->error = filterError(f);
    if (document->image == nullptr) procs->close(stream);  // the record did not take it over
    return true;
}

// Clearing the pointer makes a second call do nothing; a refused document without an image record
// passes through as well.
void closeDocument(const FilterEntries& f, Document* document) {
    if (document->image != nullptr) f.PXDLclose_image(document->image);
    document->image = nullptr;
}

// Needs a document whose image record is open. On success the header and palette are copies owned
// by `out`; on failure `out` carries the status and a text ready for reportRefusal.
bool describeDocument(const FilterEntries& f, const Document& document, Description* out) {
    *out = Description();
    out->status = f.PXDLbuildDIBhead(document.image, &out->info);
    if (out->status != STATUS_OK || out->info.bitmapInfo == nullptr) {
        // Success without a header is a failure too. It is marked with status 0, for which the
        // text is the host's own, since the filter reported no error to ask about.
        if (out->status == STATUS_OK) out->status = 0;
        out->error = out->status == 0 ? "no bitmap header" : filterError(f);
        return false;
    }
    std::memcpy(&out->header, out->info.bitmapInfo, sizeof out->header);
    const uint32_t entries = dibPaletteEntries(out->header.biBitCount);
    // The palette follows the header at four bytes an entry: 256 entries give 40 + 4 * 256 = 1064
    // bytes, and none leaves the 40 of the header. The copy must be made before the block is freed
    // below.
    const size_t bytes = sizeof out->header + 4 * entries;
    out->block.resize(bytes);
    std::memcpy(out->block.data(), out->info.bitmapInfo, bytes);
    // Both bits of 0x9 must be set, so flags 0xD mean a placeholder but 0x8 alone does not. The
    // embedded image needs exactly 6; flags 7, for example, fall through to preview.
    if ((out->info.flags & 0x9) == 0x9 || out->header.biSize == 0) {
        out->mode = "placeholder";
    } else if (out->info.flags == 6) {
        out->mode = "embedded image";
    } else {
        out->mode = "preview";
    }
    if (std::strcmp(out->mode, "preview") != 0) {
        // The filter's own block, left locked for the host: unlock and free it.
        HGLOBAL block = GlobalHandle(out->info.bitmapInfo);
        if (block != nullptr) {
            GlobalUnlock(block);
            GlobalFree(block);
        }
    }
    // The memory may just have been freed, so later code has to use `block` and `header` instead.
    out->info.bitmapInfo = nullptr;
    return true;
}

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs(mainUsage, stderr);
        return EXIT_USAGE;
    }
    const std::string name = argv[1];
    if (name == "--help" || name == "-h" || name == "help") {
        std::fputs(mainUsage, stdout);
        return EXIT_DONE;
    }
    for (const Command& command : commands) {
        if (name != command.name) continue;
        // Help is answered before the filter is loaded, so it works even where the filter cannot
        // be bound.
        if (wantsHelp(argc - 2, argv + 2)) {
            std::fputs(*command.usage, stdout);
            return EXIT_DONE;
        }
        FilterEntries f;
        std::string error;
        if (!bindFilter(PX_MODULE_NAME, &f, &error)) return reportUsage(error);
        const int result = command.run(f, argc - 2, argv + 2);
        unbindFilter(&f);
        return result;
    }
    std::fprintf(stderr, "epsfilter: unknown command '%s'\n", name.c_str());
    std::fputs(mainUsage, stderr);
    return EXIT_USAGE;
}
