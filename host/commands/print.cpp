// epsfilter print: PXDLprint on a PostScript printer device, written out as a one-page
// PostScript job (or, with --raw, only the bytes the filter passed through).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "host/commands/commands.h"
#include "host/commands/print_job.h"
#include "host/files/file_names.h"
#include "host/files/output_file.h"

#if defined(_WIN32)
#include <winspool.h>
#else
#include "platform/portable/gdi_controls.h"
#endif

// Binds the words of the command line to the fields of `arguments`, which CLI11 fills during
// parsing, so the structure must outlive the parse. Page, resolution and rectangles stay text
// here; checkOptions converts them and reports bad values.
CLI::App* addPrintCommand(CLI::App* app, PrintArguments* arguments) {
    CLI::App* command = app->add_subcommand(
        "print",
        "the document placed on a printed PostScript page\n\n"
        "Runs PXDLprint on a PostScript printer device and writes a one-page PostScript job: a DSC\n"
        "header, a page setup in device units (origin at the page's top left, y pointing down),\n"
        "the bytes the filter passed through, and the page's end. OUT is written in full or not\n"
        "at all; - writes to standard output.");
    command->add_option("FILE", arguments->file, "the document, or - for standard input")
        ->required()->type_name("");
    command->add_option("OUT", arguments->out, "the PostScript file to write, or -")->required()->type_name("");
    command->add_option("--page", arguments->page, "a4 (default) or letter")->type_name("PAGE");
    command->add_option("--dpi", arguments->dpi, "device units to the inch (default 300)")->type_name("N");
    command->add_option("--dest", arguments->dest,
                        "L,T,R,B: where the document goes, in device units (default: its\n"
                        "physical size, one inch from the page's top and left edges)")
        ->type_name("L,T,R,B");
    command->add_option("--src", arguments->src,
                        "L,T,R,B: the part of the image, in its pixels (default: all of it)")
        ->type_name("L,T,R,B");
    command->add_flag("--raw", arguments->raw, "only the pass-through bytes, exactly as the filter sent them");
    CLI::Option* printer =
        command->add_option("--printer", arguments->printer,
                            "the printer to print through (default: the default printer when it\n"
                            "takes PostScript pass-through, else the first that does, such as\n"
                            "Wine's PostScript driver); OUT receives the printer's output, and\n"
                            "--page and --dpi are the printer's own")
            ->type_name("NAME");
#if !defined(_WIN32)
    printer->group("");  // not offered where there are no printers; given, it says why
#else
    (void)printer;
#endif
    return command;
}

namespace {
// The checked form of PrintArguments. A rectangle counts only when its flag is set; otherwise the
// print functions work out their own, since all zeros could also be typed by the user.
struct PrintOptions {
    std::string file, out, printer;
    const PageSize* page = findPageSize("a4");
    int dpi = 300;
    bool raw = false;
    bool hasDest = false, hasSrc = false;
    RECT dest = {0, 0, 0, 0}, src = {0, 0, 0, 0};
};

// Checks the arguments' values; returns false after reporting a usage error.
bool checkOptions(const PrintArguments& a, PrintOptions* o) {
    o->file = a.file;
    o->out = a.out;
    o->printer = a.printer;
    o->raw = a.raw;
    o->page = findPageSize(a.page);
    if (o->page == nullptr) {
        reportUsage("print: unknown page '" + a.page + "' (a4 or letter)");
        return false;
    }
    char* end = nullptr;
    const long dpi = std::strtol(a.dpi.c_str(), &end, 10);
    // An empty value leaves `end` at the start, and trailing text such as "300dpi" leaves it short
    // of the terminator. A number too large for long comes back as the largest long and fails the
    // range test.
    if (end == a.dpi.c_str() || *end != '\0' || dpi < 1 || dpi > 4800) {
        reportUsage("print: --dpi wants a whole number from 1 to 4800");
        return false;
    }
    o->dpi = static_cast<int>(dpi);
    // Pairs each text with its destination and flag so that both rectangles share one check. The
    // entries refer to the strings in `a` and do not copy them.
    const struct {
        const std::string& text;
        const char* name;
        RECT* rect;
        bool* given;
    } rects[] = {{a.dest, "--dest", &o->dest, &o->hasDest}, {a.src, "--src", &o->src, &o->hasSrc}};
    for (const auto& r : rects) {
        *r.given = !r.text.empty();
        // An empty text means that the option was not given, so it is never passed to parseRect,
        // which would refuse it.
        if (*r.given && !parseRect(r.text, r.rect)) {
            reportUsage(std::string("print: ") + r.name + " wants L,T,R,B (four whole numbers)");
            return false;
        }
    }
    return true;
}

#if defined(_WIN32)
// Opens a device context just to ask whether the driver supports the POSTSCRIPT_PASSTHROUGH
// escape; no job is started. A printer that cannot be opened counts as one that does not accept
// it.
bool acceptsPassThrough(const char* printer) {
    HDC dc = CreateDCA(nullptr, printer, nullptr, nullptr);
    if (dc == nullptr) return false;
    int escape = POSTSCRIPT_PASSTHROUGH;
    const bool accepts =
        Escape(dc, QUERYESCSUPPORT, sizeof escape, reinterpret_cast<LPCSTR>(&escape), nullptr) != 0;
    DeleteDC(dc);
    return accepts;
}

// The default printer when it takes PostScript pass-through data, else the first local
// printer that does (as Wine's PostScript driver does); "" when there is none.
std::string postscriptPrinter() {
    char name[512];
    DWORD size = sizeof name;
    // A missing default printer, or a name too long for the buffer, makes the call fail, and the
    // search goes on with the list of local printers.
    if (GetDefaultPrinterA(name, &size) && acceptsPassThrough(name)) return name;
    DWORD needed = 0, count = 0;
    // The first call has no buffer and serves only to learn how many bytes the list needs; 0 means
    // there is nothing to list.
    EnumPrintersA(PRINTER_ENUM_LOCAL, nullptr, 4, nullptr, 0, &needed, &count);
    if (needed == 0) return "";
    std::vector<BYTE> buffer(needed);
    if (!EnumPrintersA(PRINTER_ENUM_LOCAL, nullptr, 4, buffer.data(), needed, &needed, &count)) {
        return "";
    }
    // Level 4 in the calls above is what makes the buffer an array of PRINTER_INFO_4A. The names
    // it points to live in the same buffer, so the chosen one is copied into the returned string
    // before the buffer goes.
    const PRINTER_INFO_4A* printers = reinterpret_cast<const PRINTER_INFO_4A*>(buffer.data());
    for (DWORD i = 0; i < count; ++i) {
        if (printers[i].pPrinterName && acceptsPassThrough(printers[i].pPrinterName)) {
            return printers[i].pPrinterName;
        }
    }
    return "";
}

// Prints through a Windows printer; the printer's output goes to the file `o.out`, which is
// replaced only when the page and the job were ended without an error.
int printThroughPrinter(const FilterEntries& f, const Document& d, const Description& desc,
                        const PrintOptions& o) {
    if (o.raw) return reportUsage("print: --raw needs the host's own printer device, which the "
                                  "Windows build does not have");
    const std::string printer = o.printer.empty() ? postscriptPrinter() : o.printer;
    if (printer.empty()) {
        return reportUsage("print: no printer that takes PostScript pass-through found; name one "
                           "with --printer NAME");
    }
    OutputFile output;
    std::string error;
    // Opened before the printer is touched, so a bad output name starts no job. The returns
    // between here and the commit leave without committing.
    if (!output.open(o.out, &error)) return reportUsage(o.out + ": " + error);
    HDC dc = CreateDCA(nullptr, printer.c_str(), nullptr, nullptr);
    if (dc == nullptr) return reportUsage("print: cannot open the printer '" + printer + "'");
    // The spooler writes the temporary file; both names may lie outside the ANSI code page.
    const std::wstring spooled = wideName(output.handOver()), title = wideName(d.path);
    DOCINFOW doc = {};
    doc.cbSize = sizeof doc;
    doc.lpszDocName = title.c_str();
    doc.lpszOutput = spooled.c_str();
    // From a successful StartDocW on, the job has to be closed by EndDoc or AbortDoc before the
    // device context is deleted. Here there is no job yet, so only the context is released.
    if (StartDocW(dc, &doc) <= 0) {
        DeleteDC(dc);
        return reportUsage("print: the printer '" + printer + "' refused the job");
    }
    if (StartPage(dc) <= 0) {
        AbortDoc(dc);
        DeleteDC(dc);
        return reportUsage("print: the printer '" + printer + "' refused the page");
    }
    // Device units count from the printable area's top left: the default placement is moved
    // by its offset so that it still lies one inch from the paper's edges.
    const int dpi = GetDeviceCaps(dc, LOGPIXELSX);
    RECT dest = o.dest;
    if (!o.hasDest) {
        dest = physicalDestination(desc.info.width, desc.info.height, desc.header.biXPelsPerMeter,
                                   desc.header.biYPelsPerMeter, dpi);
        // At 300 units to the inch with a printable area that starts 75 units in, the left edge
        // moves from 300 to 225. A rectangle given with --dest is not moved: it counts from the
        // printable area as it stands.
        OffsetRect(&dest, -GetDeviceCaps(dc, PHYSICALOFFSETX), -GetDeviceCaps(dc, PHYSICALOFFSETY));
    }
    const RECT src = o.hasSrc ? o.src : RECT{0, 0, desc.info.width, desc.info.height};
    const int32_t status = f.PXDLprint(d.image, dc, &dest, &src);
    bool ended = false;
    // EndDoc is called only after the page has ended properly; a failed page or a refusal by the
    // filter aborts the job instead, so that no partial page is finished as if it were whole.
    if (status == STATUS_OK) {
        const bool pageEnded = EndPage(dc) > 0;
        ended = pageEnded && EndDoc(dc) > 0;
        if (!pageEnded) AbortDoc(dc);
    } else {
        AbortDoc(dc);
    }
    DeleteDC(dc);
    // The filter's status is looked at before `ended`, which is also false after a refusal; in the
    // other order the printer would be blamed for it.
    if (status != STATUS_OK) return reportRefusal(d.path, filterError(f), status);
    if (!ended) return reportUsage("print: the printer '" + printer + "' could not finish the job");
    if (!output.commit(&error)) return reportUsage(o.out + ": " + error);
    return EXIT_DONE;
}
#else
// The context handed to writePassThrough. It borrows the stream of the OutputFile and does not
// close it.
struct Sink {
    FILE* file;
};

// Takes one pass-through write: the bytes go to the file; the result is how many did.
int writePassThrough(void* context, const uint8_t* bytes, int count) {
    Sink* sink = static_cast<Sink*>(context);
    // A negative count would turn into a huge size_t in the fwrite call. A full disk shows up as a
    // result smaller than `count`.
    if (count <= 0) return 0;
    return static_cast<int>(std::fwrite(bytes, 1, static_cast<size_t>(count), sink->file));
}

// Prints on the host's own PostScript printer device, whose writes go to `o.out`.
int printToFile(const FilterEntries& f, const Document& d, const Description& desc,
                const PrintOptions& o) {
    if (!o.printer.empty()) return reportUsage("print: --printer is for the Windows build");
    OutputFile output;
    std::string error;
    if (!output.open(o.out, &error)) return reportUsage(o.out + ": " + error);
    FILE* file = output.stream();
    Sink sink = {file};
    PortablePrinterSetup setup;
    setup.dpi = o.dpi;
    // A4 at 300 units to the inch gives 595 * 300 / 72 = 2479 by 842 * 300 / 72 = 3508 units, the
    // same scale that psJobHeader sets up.
    setup.pageWidth = pageDeviceUnits(o.page->widthPoints, o.dpi);
    setup.pageHeight = pageDeviceUnits(o.page->heightPoints, o.dpi);
    setup.sink = writePassThrough;
    // The device gets the address of a local, so `sink` and the open stream must last as long as
    // it may write, that is, past PXDLprint and portableDeleteDc.
    setup.sinkContext = &sink;
    HDC dc = portableCreatePrinterDc(&setup);
    const RECT dest = o.hasDest ? o.dest
                                : physicalDestination(desc.info.width, desc.info.height,
                                                      desc.header.biXPelsPerMeter,
                                                      desc.header.biYPelsPerMeter, o.dpi);
    const RECT src = o.hasSrc ? o.src : RECT{0, 0, desc.info.width, desc.info.height};
    if (!o.raw) {
        // Header, pass-through bytes and footer share one stream, so the order of the calls is the
        // order in the job. With --raw the stream holds only what writePassThrough put there.
        const std::string header = psJobHeader(*o.page, o.dpi, d.path);
        std::fwrite(header.data(), 1, header.size(), file);
    }
    const int32_t status = f.PXDLprint(d.image, dc, &dest, &src);
    portableDeleteDc(dc);
    if (!o.raw) {
        const std::string footer = psJobFooter();
        std::fwrite(footer.data(), 1, footer.size(), file);
    }
    // The footer has been written even after a refusal, but returning here skips the commit, and
    // without it the job does not become the output.
    if (status != STATUS_OK) return reportRefusal(d.path, filterError(f), status);
    if (!output.commit(&error)) return reportUsage(o.out + ": " + error);
    return EXIT_DONE;
}
#endif
}  // namespace

// Checks the options and the pair of names before opening anything. Once openDocument has
// succeeded, the outcome is gathered in `result` instead of returned, so that every path reaches
// closeDocument.
int printCommand(const FilterEntries& f, const PrintArguments& arguments) {
    PrintOptions o;
    if (!checkOptions(arguments, &o)) return EXIT_USAGE;
    if (outputNamesInput(o.file, o.out)) return EXIT_USAGE;
    Document d;
    if (!openDocument(f, o.file, &d)) return EXIT_USAGE;
    int result = EXIT_DONE;
    Description desc;
    // openDocument can succeed and still leave a status other than STATUS_OK in `d`: the file was
    // read, but there is no image to print. The reason is then already in d.error.
    if (d.status != STATUS_OK) {
        result = reportRefusal(d.path, d.error, d.status);
    } else if (!describeDocument(f, d, &desc)) {
        // The print maps the source through the size that PXDLbuildDIBhead reports.
        result = reportRefusal(d.path, desc.error, desc.status);
    } else if (desc.info.width <= 0 || desc.info.height <= 0) {
        // Both print functions use this size for the default source rectangle and the default
        // destination, and a width or height of 0 or less would leave them empty or reversed.
        result = reportRefusal(d.path,
                               "the document's bitmap is " + std::to_string(desc.info.width) +
                                   " x " + std::to_string(desc.info.height) +
                                   " pixels: there is nothing to place on the page",
                               desc.status);
    } else {
#if defined(_WIN32)
        result = printThroughPrinter(f, d, desc, o);
#else
        result = printToFile(f, d, desc, o);
#endif
    }
    closeDocument(f, &d);
    return result;
}
