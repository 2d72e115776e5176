// The commands of epsfilter and what they share: opening a document through the filter's
// entries, fetching its error text and its bitmap description.
#ifndef PX8EPS_HOST_COMMANDS_COMMANDS_H
#define PX8EPS_HOST_COMMANDS_COMMANDS_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "host/binding/filter_binding.h"

namespace CLI {
class App;
}

// The program: `argv` as UTF-8 words (on Windows made from the wide-character command line by
// main.cpp), the exit status returned.
int epsfilterMain(int argc, char** argv);

// Exit statuses.
enum : int { EXIT_DONE = 0, EXIT_REFUSED = 1, EXIT_USAGE = 2 };

// One document opened through PXDLinit_image.
struct Document {
    std::string path;
    HGLOBAL image = nullptr;   // the record, also when opening failed
    uint32_t source = 0;       // the file stream's source value (host/files/file_stream.h)
    bool recognised = false;   // PXDLverify_img on the first bytes
    int32_t status = 0;        // PXDLinit_image's status; 0 when the file could not be read
    std::string error;         // what a person is told after a failure (refusalText), else ""
    std::string filterText;    // the filter's own error text after a refusal, else ""
    std::string notEps;        // after a refusal, why it is not an EPS document at all, or ""
};

// Opens `path` ("-": standard input) and hands it to the filter; an input that cannot seek is
// read whole first (host/files/input_spool.h). Returns false when the file cannot be opened
// (message on stderr, `status` 0); otherwise `status` says whether the filter took it.
bool openDocument(const FilterEntries& f, const std::string& path, Document* document);

// Frees the record (and with it the stream).
void closeDocument(const FilterEntries& f, Document* document);

// The text of the filter's last error.
std::string filterError(const FilterEntries& f);

// What PXDLbuildDIBhead reports, with a copy of the header block and the palette behind it.
struct Description {
    int32_t status = 0;
    std::string error;          // the filter's text when status is not STATUS_OK
    DibInfo info = {};
    BITMAPINFOHEADER header = {};
    std::vector<uint8_t> block; // the 40-byte header and 2, 16, 256 or no palette entries
    const char* mode = "";      // "embedded image", "preview" or "placeholder"
};

// Calls PXDLbuildDIBhead and copies its block; the block is released when it is the filter's
// own (embedded-image and placeholder modes). Returns true on STATUS_OK.
bool describeDocument(const FilterEntries& f, const Document& document, Description* out);

// Why the rows of a described document cannot be read for the command named by `purpose`
// ("extract", "show"), or "" when they can: a placeholder has no pixels, an image of no size has
// none to read, a depth the row writers cannot take is refused with "N bits per pixel " and
// `depthRefusal`, and rows longer than a row read holds are refused.
std::string unreadableRows(const Description& desc, const char* purpose,
                           const std::string& depthRefusal);

// Writes "epsfilter: FILE: TEXT (status N)" to stderr and returns EXIT_REFUSED.
int reportRefusal(const std::string& path, const std::string& text, int32_t status);

// Writes "epsfilter: MESSAGE" to stderr and returns EXIT_USAGE.
int reportUsage(const std::string& message);

// What each command takes, as the command line gives it (checked by the command itself).
struct InfoArguments {
    bool json = false;
    std::vector<std::string> files;
};
struct ExtractArguments {
    std::string file, out;
    std::string format;    // --format as given
    bool formatGiven = false;
    int jpegQuality = 90;  // --quality
    int pngLevel = -1;     // --png-level; -1: the PNG writer's default
};
struct PrintArguments {
    std::string file, out, page = "a4", dpi = "300", dest, src, printer;
    bool raw = false;
};
struct RenderArguments {
    std::string file, out, size;
};
struct ThumbnailArguments {
    std::string size = "256", file, out;
    bool fallback = false;  // --fallback: the desktop's own thumbnailer when there is no picture
};
struct StripArguments {
    std::string file, out;
};
struct AddPreviewArguments {
    std::string dpi = "72", from, timeout = "20", file, out;
    bool gray = false, bilevel = false, stretch = false, noSandbox = false;
};

// Each command adds itself to the command line (its subcommand, options and help) and runs on
// what was parsed, returning the exit status.
CLI::App* addInfoCommand(CLI::App* app, InfoArguments* arguments);
CLI::App* addExtractCommand(CLI::App* app, ExtractArguments* arguments);
CLI::App* addPrintCommand(CLI::App* app, PrintArguments* arguments);
CLI::App* addRenderCommand(CLI::App* app, RenderArguments* arguments);
int infoCommand(const FilterEntries& f, const InfoArguments& arguments);
int extractCommand(const FilterEntries& f, const ExtractArguments& arguments);
int printCommand(const FilterEntries& f, const PrintArguments& arguments);
int renderCommand(const FilterEntries& f, const RenderArguments& arguments);
// The thumbnail command exists where the program is built with libswscale (PX_HAVE_THUMBNAIL).
CLI::App* addThumbnailCommand(CLI::App* app, ThumbnailArguments* arguments);
int thumbnailCommand(const FilterEntries& f, const ThumbnailArguments& arguments);

// The commands that read a document's sections themselves, without the filter.
CLI::App* addStripCommand(CLI::App* app, StripArguments* arguments);
CLI::App* addAddPreviewCommand(CLI::App* app, AddPreviewArguments* arguments);
int stripCommand(const StripArguments& arguments);
int addPreviewCommand(const AddPreviewArguments& arguments);

// Opens `path` and reads its sections; on failure writes the reason, sets `exitStatus` (2 a file
// error, 1 a binary header that names no PostScript section in the file) and returns false.
struct DocumentSections;
bool openInputDocument(const std::string& path, FILE** file, DocumentSections* sections,
                       int* exitStatus);

// When `output` names the file `input` names (also through a link), writes "epsfilter: OUT:
// ..." to stderr and returns true: the command then exits with EXIT_USAGE having opened nothing.
bool outputNamesInput(const std::string& input, const std::string& output);

#endif
