// epsfilter info: for each file, whether the filter recognises it, the status and error text of
// opening it, and the bitmap description that a host gets.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include <CLI/CLI.hpp>

#include "host/commands/commands.h"
#include "host/commands/info_facts.h"
#include "host/commands/json.h"
#include "host/commands/print_job.h"
#include "host/pixels/pixel_source.h"

// CLI11 fills the fields of *arguments while it parses, so that object has to outlive the parse;
// infoCommand reads it afterwards.
CLI::App* addInfoCommand(CLI::App* app, InfoArguments* arguments) {
    CLI::App* command = app->add_subcommand(
        "info",
        "what the filter makes of each file: status, error text, bitmap description\n\n"
        "For each file: whether PXDLverify_img recognises its first bytes, the status of\n"
        "PXDLinit_image with the filter's error text, and on success the bitmap that\n"
        "PXDLbuildDIBhead describes: size, depth, palette, resolution, image size, flags and the\n"
        "mode they imply; then what the document holds: a binary EPS document's sections\n"
        "(offset and length each), the comments %%Creator, %%Title, %%CreationDate, %%For,\n"
        "%%BoundingBox, %%HiResBoundingBox, %%LanguageLevel and %%DocumentData ((atend) values\n"
        "from the trailer; control characters escaped) and the pictures it carries. Where the\n"
        "filter shows no pixels (a placeholder, a binary document refused for its metafile\n"
        "preview, a text one for want of a bounding box) and epsfilter reads a picture the\n"
        "document carries (an EPSI preview, Photoshop's image data), that picture too: its kind,\n"
        "size and depth; the mode stays the filter's.");
    command->add_flag("--json", arguments->json,
                      "one JSON object a line with the keys file, recognised, status, error,\n"
                      "document (binary, sections, checksum, comments, pictures) and,\n"
                      "on success, width, height, bitCount, sizeImage, xPelsPerMeter,\n"
                      "yPelsPerMeter, flags, mode (embedded-image, preview or placeholder),\n"
                      "header (hex of the 40-byte header and its palette); pictureSource (epsi or\n"
                      "photoshop), pictureWidth, pictureHeight and pictureBitCount when epsfilter\n"
                      "reads a picture the filter does not");
    command->add_option("FILE", arguments->files, "the documents; - (once) for standard input")
        ->required()->type_name("");
    command->footer("Exit status: 0 all opened, 1 the filter refused one, 2 usage or a file could "
                    "not be read.");
    return command;
}

namespace {
// What our readers found where the filter shows no pixels, in words.
void printPicture(const DocumentPicture& picture) {
    if (picture.reader != nullptr) {
        const PictureFacts& p = picture.reader->facts();
        std::printf("  picture: %s, %d x %d pixels, %d bits per pixel\n", pictureKindName(p.kind),
                    static_cast<int>(p.width), static_cast<int>(p.height),
                    static_cast<int>(p.bitCount));
    } else if (!picture.problem.empty()) {
        std::printf("  picture: cannot be read: %s\n", picture.problem.c_str());
    }
}

void printText(const Document& d, const Description* desc) {
    // Opening and describing are two steps that can each fail. A document that opened but could
    // not be described has d.status STATUS_OK, so the description's status has to win here or the
    // line would say ok.
    const int32_t status = desc != nullptr && desc->status != STATUS_OK ? desc->status : d.status;
    const std::string& error =
        desc != nullptr && desc->status != STATUS_OK ? desc->error : d.filterText;
    // "FILE: recognised, ok"; "FILE: recognised, status 3, TEXT"; before a refusal of a file
    // that is no EPS document at all, why not.
    std::string line = d.path + ": ";
    if (!d.notEps.empty()) line += "not an EPS document (" + d.notEps + "); the filter: ";
    line += d.recognised ? "recognised, " : "not recognised, ";
    line += status == STATUS_OK ? std::string("ok") : "status " + std::to_string(status);
    if (!error.empty()) line += ", " + error;
    std::printf("%s\n", line.c_str());
    if (desc == nullptr || desc->status != STATUS_OK) return;
    const BITMAPINFOHEADER& h = desc->header;
    // The block holds the header followed by 4 bytes per palette entry, so a block of 1064 bytes
    // with its 40-byte header gives (1064 - 40) / 4 = 256 entries, and one without a palette gives
    // 0.
    std::printf("  %d x %d pixels, %d bits per pixel, %u palette entries\n",
                static_cast<int>(desc->info.width), static_cast<int>(desc->info.height),
                static_cast<int>(h.biBitCount),
                static_cast<unsigned>((desc->block.size() - sizeof h) / 4));
    std::printf("  resolution %d x %d pixels per metre (%.0f x %.0f dpi)\n",
                static_cast<int>(h.biXPelsPerMeter), static_cast<int>(h.biYPelsPerMeter),
                dotsPerInch(h.biXPelsPerMeter), dotsPerInch(h.biYPelsPerMeter));
    std::printf("  biSizeImage %u, flags 0x%x, mode: %s\n", static_cast<unsigned>(h.biSizeImage),
                static_cast<unsigned>(desc->info.flags), desc->mode);
}

// Builds the whole object as one string. Unlike printText it also runs for a file the host could
// not read; desc is then null and the facts unread, which leaves the keys file, recognised, status
// and error.
void printJson(const Document& d, const Description* desc, const DocumentFacts& facts,
               const DocumentPicture& picture) {
    const bool described = desc != nullptr && desc->status == STATUS_OK;
    int32_t status = d.status;
    std::string error = d.status == 0 ? d.error : d.filterText;  // a file error is the host's
    if (desc != nullptr && !described) {
        status = desc->status;
        error = desc->error;
    }
    std::string line = "{\"file\":" + jsonString(d.path) +
                       ",\"recognised\":" + (d.recognised ? "true" : "false") +
                       ",\"status\":" + std::to_string(status) + ",\"error\":" + jsonString(error);
    line += documentFactsJson(facts);  // the sections, comments and pictures
    if (described) {
        const BITMAPINFOHEADER& h = desc->header;
        line += ",\"width\":" + std::to_string(desc->info.width);
        line += ",\"height\":" + std::to_string(desc->info.height);
        line += ",\"bitCount\":" + std::to_string(h.biBitCount);
        line += ",\"sizeImage\":" + std::to_string(h.biSizeImage);
        line += ",\"xPelsPerMeter\":" + std::to_string(h.biXPelsPerMeter);
        line += ",\"yPelsPerMeter\":" + std::to_string(h.biYPelsPerMeter);
        line += ",\"flags\":" + std::to_string(desc->info.flags);
        // The replacement works on a copy and turns "embedded image" into embedded-image.
        // desc->mode itself has to keep its space, since fillsSameBytes in extract.cpp compares it
        // with that spelling.
        std::string mode = desc->mode;  // embedded-image, preview, placeholder
        std::replace(mode.begin(), mode.end(), ' ', '-');
        line += ",\"mode\":" + jsonString(mode);
        line += ",\"header\":\"" + hexBytes(desc->block.data(), desc->block.size()) + "\"";
    }
    if (picture.reader != nullptr) {
        const PictureFacts& p = picture.reader->facts();
        line += std::string(",\"pictureSource\":\"") + pictureKindName(p.kind) + "\"";
        line += ",\"pictureWidth\":" + std::to_string(p.width);
        line += ",\"pictureHeight\":" + std::to_string(p.height);
        line += ",\"pictureBitCount\":" + std::to_string(p.bitCount);
    }
    line += "}\n";
    // fputs takes the line as plain data; a path or title may contain percent signs, which printf
    // would read as conversions.
    std::fputs(line.c_str(), stdout);
}
}  // namespace

// Handles the files one after another. A failure sets a flag and the loop goes on, so one bad file
// does not keep the others from being reported.
int infoCommand(const FilterEntries& f, const InfoArguments& arguments) {
    // Standard input can be consumed once, so a second - would have nothing left to read. The
    // check comes before the loop, so a bad list is refused before a document is opened.
    if (std::count(arguments.files.begin(), arguments.files.end(), "-") > 1) {
        return reportUsage("info: - (standard input) may stand only once among the files");
    }
    bool refused = false, fileError = false;
    for (const std::string& file : arguments.files) {
        Document d;
        Description desc;
        const Description* described = nullptr;
        if (!openDocument(f, file, &d)) {
            fileError = true;
        } else if (d.status != STATUS_OK) {
            refused = true;
        } else {
            if (!describeDocument(f, d, &desc)) refused = true;
            // Set even if describeDocument failed, because the printers take that failure's status
            // and error text from desc. In the two branches above it stays null.
            described = &desc;
        }
        DocumentPicture picture;
        // A status of 0 means the host could not read the file, so there is nothing to search.
        // Otherwise readersAsked decides from the document and its description whether to look for
        // a picture.
        if (d.status != 0 && readersAsked(d, described)) findDocumentPicture(d, &picture);
        // Facts are read for a document the filter refused as well. After a file error the default
        // facts have read false, for which both formatters return an empty string.
        const DocumentFacts facts = d.status != 0 ? readDocumentFacts(d.source) : DocumentFacts();
        if (arguments.json) {
            printJson(d, described, facts, picture);
        } else if (d.status != 0) {
            printText(d, described);
            printPicture(picture);
            std::fputs(documentFactsText(facts).c_str(), stdout);
        }
        // Flushing per file hands over each result before the next document is opened, also when
        // stdout is a pipe and would otherwise hold the text back.
        std::fflush(stdout);
        // Reached after a failed openDocument too, so closeDocument has to accept a Document that
        // did not open. It comes after the printing, which still uses d.
        closeDocument(f, &d);
    }
    // An unreadable file outranks a refusal: with one of each in the list the result is
    // EXIT_USAGE. A failed description counts as a refusal.
    return fileError ? EXIT_USAGE : refused ? EXIT_REFUSED : EXIT_DONE;
}
