// epsfilter strip: the PostScript section of a document alone, byte for byte. A binary EPS loses
// its header and its previews; a text EPS with an EPSI preview loses the lines from
// %%BeginPreview: to %%EndPreview and nothing else; anything else is copied as it is.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <CLI/CLI.hpp>

#include "host/commands/commands.h"
#include "host/files/file_names.h"
#include "host/files/file_stream.h"
#include "host/files/input_spool.h"
#include "host/files/output_file.h"
#include "host/pixels/document_sections.h"

// CLI11 keeps the addresses of the two fields and fills them while parsing, so `arguments` must
// outlive the parse.
CLI::App* addStripCommand(CLI::App* app, StripArguments* arguments) {
    CLI::App* command = app->add_subcommand(
        "strip",
        "the PostScript section alone, byte for byte\n\n"
        "A binary EPS document loses its 30-byte header and its TIFF and metafile previews; a\n"
        "text document with an EPSI preview loses the lines from %%BeginPreview: to\n"
        "%%EndPreview and nothing else; any other document is copied as it is, with a note on\n"
        "standard error. No PostScript is run.");
    command->add_option("INPUT", arguments->file, "the document, or - for standard input")
        ->required()->type_name("");
    command->add_option("OUTPUT", arguments->out, "the file to write, or - for standard output")
        ->required()->type_name("");
    command->footer("Exit status: 0 written, 1 the binary header names no PostScript section in "
                    "the file, 2 usage or file error.");
    return command;
}

namespace {
// Reads an input that cannot be read twice ("-", a pipe: host/files/input_spool.h) whole into
// a temporary file that can, and returns it at its start; null after a message.
FILE* spoolToFile(const std::string& path, uint64_t* size, int* exitStatus) {
    SpooledInput spooled;
    std::string error;
    if (!spoolInput(path, kFileStreamLimit, &spooled, &error)) {
        *exitStatus = reportUsage(path + ": " + error);
        return nullptr;
    }
    FILE* file = spooled.file;
    // Takes the stream over: with the field cleared, releaseSpooledInput finds no file there, and
    // closing it is up to whoever receives it from this function.
    spooled.file = nullptr;
    if (file == nullptr) {  // kept in memory: small, so copied to a file of its own
        // A file from tmpfile disappears by itself when it is closed, so callers need only fclose.
        file = std::tmpfile();
        if (file == nullptr ||
            std::fwrite(spooled.bytes.data(), 1, spooled.bytes.size(), file) != spooled.bytes.size()) {
            if (file != nullptr) std::fclose(file);
            releaseSpooledInput(&spooled);
            *exitStatus = reportUsage(path + ": cannot make a temporary file: " + std::strerror(errno));
            return nullptr;
        }
    }
    *size = spooled.size;
    releaseSpooledInput(&spooled);
    // Besides going back to the start, this is the repositioning that C requires between writing
    // to a stream and reading from it.
    std::rewind(file);
    return file;
}
}  // namespace

// On success the caller owns `*file` and has to close it; on failure it is null and `*exitStatus`
// is set, with the message already given. `*file` must be null on entry, because the test before
// openNamedFile takes any other value for an input that is already open.
bool openInputDocument(const std::string& path, FILE** file, DocumentSections* sections,
                       int* exitStatus) {
    FileFacts facts;
    if (inputIsReadWhole(path)) {
        *file = spoolToFile(path, &facts.bytes, exitStatus);
        if (*file == nullptr) return false;
    } else if (!lookUpFile(path, &facts)) {
        *exitStatus = reportUsage(path + ": cannot open file: " + std::strerror(errno));
        return false;
    }
    // Tested before opening because on some systems fopen succeeds on a folder and only the reads
    // fail.
    if (facts.folder) {
        *exitStatus = reportUsage(path + ": cannot open file: it is a folder");
        return false;
    }
    if (*file == nullptr) *file = openNamedFile(path, "rb");
    if (*file == nullptr) {
        *exitStatus = reportUsage(path + ": cannot open file: " + std::strerror(errno));
        return false;
    }
    std::string error;
    if (!readSections(*file, facts.bytes, sections, &error)) {
        std::fclose(*file);
        *file = nullptr;
        *exitStatus = reportRefusal(path, error, STATUS_OK);
        return false;
    }
    return true;
}

int stripCommand(const StripArguments& arguments) {
    // Comes before any file is opened, so that the output cannot replace the document being read.
    if (outputNamesInput(arguments.file, arguments.out)) return EXIT_USAGE;
    FILE* in = nullptr;
    DocumentSections sections;
    int status = EXIT_DONE;
    if (!openInputDocument(arguments.file, &in, &sections, &status)) return status;
    PreviewLines preview;
    // The search for preview lines is made only in text documents; a binary one is cut out by the
    // offset and length that readSections found.
    if (!sections.binary && !findPreviewLines(in, sections, &preview)) {
        std::fclose(in);
        return reportUsage(arguments.file + ": cannot read the file");
    }
    OutputFile output;
    std::string error;
    if (!output.open(arguments.out, &error)) {
        std::fclose(in);
        return reportUsage(arguments.out + ": " + error);
    }
    bool copied;
    if (preview.found) {
        // With a preview from 200 to 900 in a text of 5000 bytes, bytes 0 to 199 and 900 to 4999
        // are copied: `end` is the first byte kept again. The arithmetic relies on the section of
        // a text document starting at offset 0.
        copied = copyBytes(in, 0, preview.begin, output.stream()) &&
                 copyBytes(in, preview.end, sections.postscriptLength - preview.end,
                           output.stream());
    } else {
        copied = copyBytes(in, sections.postscriptOffset, sections.postscriptLength,
                           output.stream());
    }
    std::fclose(in);
    if (!copied) {
        // Part of the section may already have been written, so the output is given up rather than
        // committed short.
        output.abandon();
        return reportUsage(arguments.file + ": cannot read the file; nothing was written");
    }
    if (!output.commit(&error)) return reportUsage(arguments.out + ": " + error);
    // Said only after the commit, so the note appears only when the copy is really in place. The
    // exit status stays EXIT_DONE.
    if (!sections.binary && !preview.found) {
        std::fprintf(stderr,
                     "epsfilter: %s: neither a binary EPS header nor an EPSI preview: copied as "
                     "it is\n",
                     arguments.file.c_str());
    }
    return EXIT_DONE;
}
