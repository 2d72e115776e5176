// Printing on Wine's PostScript driver: the printer "PX8EPS PostScript" that scripts/wine-printer
// installs in the test prefix, each job written to a file of the build tree and rendered by
// Ghostscript, whose page is then checked pixel by pixel.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/corpus.h"
#include "tests/support/documents.h"
#include "tests/support/filter_fixture.h"

namespace {

const char kPrinter[] = "PX8EPS PostScript";
const char kGhostscript[] = "/usr/bin/gs";
constexpr int kRenderDpi = 75;  // a quarter of the printer's 300 dpi

const std::string kBlackBox =
    "0 0 moveto 100 0 lineto 100 200 lineto 0 200 lineto closepath fill\n";
const std::string kBoundingBox = "0 0 100 200";

// A path of the build tree as Wine's programs see it (drive Z: is the Unix root).
std::string windowsPath(const std::string& unixPath) {
    std::string path = "Z:" + unixPath;
    for (char& c : path) {
        if (c == '/') c = '\\';
    }
    return path;
}

std::string readFile(const std::string& unixPath) {
    std::ifstream in(windowsPath(unixPath), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// A page rendered in 8-bit gray.
struct Page {
    int width = 0, height = 0;
    std::string pixels;
    int at(int x, int y) const { return static_cast<uint8_t>(pixels[y * width + x]); }
};

// Parses a binary PGM (P5, width, height, maximum, with '#' comment lines between, then one
// white-space byte and the pixels); false while it is not complete.
bool parsePgm(const std::string& bytes, Page* page) {
    size_t at = 0;
    const auto token = [&]() -> std::string {
        while (at < bytes.size()) {
            if (bytes[at] == '#') {
                while (at < bytes.size() && bytes[at] != '\n') ++at;
            } else if (bytes[at] == ' ' || bytes[at] == '\n' || bytes[at] == '\r' ||
                       bytes[at] == '\t') {
                ++at;
            } else {
                break;
            }
        }
        const size_t start = at;
        while (at < bytes.size() && !std::isspace(static_cast<unsigned char>(bytes[at]))) ++at;
        return bytes.substr(start, at - start);
    };
    if (token() != "P5") return false;
    const int width = std::atoi(token().c_str());
    const int height = std::atoi(token().c_str());
    const int maximum = std::atoi(token().c_str());
    const size_t start = at + 1;
    if (width <= 0 || height <= 0 || maximum != 255) return false;
    if (bytes.size() < start + size_t(width) * height) return false;
    page->width = width;
    page->height = height;
    page->pixels = bytes.substr(start, size_t(width) * height);
    return true;
}

// Renders a PostScript file with Ghostscript, the Unix program, through Wine's own way of
// running one and waiting for it (ntdll's __wine_unix_spawnvp; a Unix program started with
// CreateProcessA can be neither waited for nor trusted with this program's standard handles).
bool renderWithGhostscript(const std::string& psFile, Page* page, std::string* why) {
    typedef LONG(WINAPI * UnixSpawn)(char* const* argv, int wait);
    const UnixSpawn spawn = reinterpret_cast<UnixSpawn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll.dll"),
                                               "__wine_unix_spawnvp")));
    if (spawn == nullptr) {
        *why = "not running under Wine: no __wine_unix_spawnvp";
        return false;
    }
    const std::string pgmFile = psFile + ".pgm";
    DeleteFileA(windowsPath(pgmFile).c_str());
    std::vector<std::string> words = {kGhostscript, "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE",
                                      "-sDEVICE=pgmraw", "-r" + std::to_string(kRenderDpi),
                                      "-sOutputFile=" + pgmFile, psFile};
    std::vector<char*> argv;
    std::string command;
    for (std::string& word : words) {
        argv.push_back(&word[0]);
        command += word + " ";
    }
    argv.push_back(nullptr);
    const LONG status = spawn(argv.data(), TRUE);
    if (status != 0) {
        *why = "status " + std::to_string(status) + " from: " + command;
        return false;
    }
    if (!parsePgm(readFile(pgmFile), page)) {
        *why = "no complete page from: " + command;
        return false;
    }
    return true;
}

class PrintWine : public FilterTest {
protected:
    // A printable record: the document's bitmap header built, which gives it its size (stored
    // in `size` when given).
    HGLOBAL printable(const Opened& doc, SIZE* size = nullptr) {
        EXPECT_EQ(doc.status, STATUS_OK);
        DibInfo info = {};
        EXPECT_EQ(filter().PXDLbuildDIBhead(doc.handle, &info), STATUS_OK);
        if (size != nullptr) *size = SIZE{info.width, info.height};
        if (info.bitmapInfo != nullptr) {
            const HGLOBAL block = GlobalHandle(info.bitmapInfo);
            GlobalUnlock(block);
            GlobalFree(block);
        }
        return doc.handle;
    }
};

// Prints `source` of the record (the whole 100 x 200 bitmap unless given) on one page of the
// printer, into `psFile`; `clip` (device units, may be null) is made the page's clip box first.
// Returns PXDLprint's status.
int32_t printPage(HGLOBAL handle, const std::string& psFile, const RECT& destination,
                  const RECT* clip, POINT* printableOffset, RECT source = {0, 0, 100, 200}) {
    HDC dc = CreateDCA(nullptr, kPrinter, nullptr, nullptr);
    if (dc == nullptr) {
        ADD_FAILURE() << "no printer \"" << kPrinter << "\": run scripts/wine-session start";
        return 0;
    }
    printableOffset->x = GetDeviceCaps(dc, PHYSICALOFFSETX);
    printableOffset->y = GetDeviceCaps(dc, PHYSICALOFFSETY);
    // The spooler writes over an existing file without shortening it: start from none.
    const std::string output = windowsPath(psFile);
    DeleteFileA(output.c_str());
    DOCINFOA job = {};
    job.cbSize = sizeof job;
    job.lpszDocName = "PX8EPS test";
    job.lpszOutput = output.c_str();
    EXPECT_GT(StartDocA(dc, &job), 0);
    EXPECT_GT(StartPage(dc), 0);
    if (clip != nullptr) IntersectClipRect(dc, clip->left, clip->top, clip->right, clip->bottom);
    const int32_t status = filter().PXDLprint(handle, dc, &destination, &source);
    EXPECT_GT(EndPage(dc), 0);
    EXPECT_GT(EndDoc(dc), 0);
    DeleteDC(dc);
    return status;
}

// What a rendered page shows around `area` (device units): pixels outside it that are not
// white, pixels inside it that are not black, and pixels inside it that are not white. Pixels
// within two of an edge are not judged. Device units are 300 dpi from the printable area's top
// left (`offset` from the paper's); the page's pixels count from the paper's top left.
struct Judged {
    int notWhiteOutside = 0;
    int notBlackInside = 0;
    int inkInside = 0;
    std::string first;  // the first pixel outside that is not white, for the message
};
Judged judge(const Page& page, POINT offset, const RECT& area) {
    const double scale = kRenderDpi / 300.0;
    const double left = (area.left + offset.x) * scale, right = (area.right + offset.x) * scale;
    const double top = (area.top + offset.y) * scale, bottom = (area.bottom + offset.y) * scale;
    const double margin = 2.0;
    Judged judged;
    for (int y = 0; y < page.height; ++y) {
        for (int x = 0; x < page.width; ++x) {
            const bool inside = x > left + margin && x + 1 < right - margin &&
                                y > top + margin && y + 1 < bottom - margin;
            const bool outside = x + 1 < left - margin || x > right + margin ||
                                 y + 1 < top - margin || y > bottom + margin;
            const int value = page.at(x, y);
            if (outside && value != 255 && judged.notWhiteOutside++ == 0) {
                judged.first = std::to_string(x) + "," + std::to_string(y) + " is " +
                               std::to_string(value);
            }
            judged.notBlackInside += inside && value != 0;
            judged.inkInside += inside && value != 255;
        }
    }
    return judged;
}

// A document that paints its bounding box black, printed to a destination rectangle, comes out
// black inside the rectangle (cut by the clip box when one is set) and white everywhere else.
TEST_F(PrintWine, GhostscriptSeesTheDocumentOnlyWhereItWasPlaced) {
    const std::string withMarks = "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: " + kBoundingBox +
                                  "\n% binary data may hold \x1A bytes\n" + kBlackBox +
                                  "\x1A\x1A";
    docs::BinaryLayout binary;
    binary.postscript = withMarks;
    const RECT destination = {400, 400, 1000, 1600};
    const RECT clip = {400, 400, 700, 1000};
    struct Case {
        const char* label;
        Opened doc;
        const RECT* clip;
        // Where black is expected, in device units: the bounding box placed by the `locate`
        // line (0 0 101 -2 of the source onto the destination: 100/101 of its width and
        // 200/202 of its height), cut by the clip.
        RECT black;
        const char* locate;
    };
    const Case cases[] = {
        {"whole destination", openDocument(docs::textDocument(kBoundingBox, kBlackBox)), nullptr,
         {400, 400, 994, 1588}, "0 200 101 -2 400 400 1000 1600 400 400 1000 1600 locate\n"},
        {"clip box smaller than the destination",
         openDocument(docs::textDocument(kBoundingBox, kBlackBox)), &clip, {400, 400, 700, 1000},
         "0 200 101 -2 400 400 1000 1600 400 400 700 1000 locate\n"},
        {"section holding 0x1A bytes", openDocument(docs::binaryDocument(binary)), nullptr,
         {400, 400, 994, 1588}, "0 200 101 -2 400 400 1000 1600 400 400 1000 1600 locate\n"},
    };
    int index = 0;
    for (const Case& c : cases) {
        const std::string psFile =
            std::string(PX_BUILD_DIR) + "/wine-printer/print-" + std::to_string(index++) + ".ps";
        POINT offset = {};
        ASSERT_EQ(printPage(printable(c.doc), psFile, destination, c.clip, &offset), STATUS_OK)
            << c.label << ": " << errorText();

        const std::string job = readFile(psFile);
        EXPECT_NE(job.find("/sv save def\r0 setgray"), std::string::npos) << c.label;
        EXPECT_NE(job.find(c.locate), std::string::npos) << c.label;
        EXPECT_NE(job.find(kBlackBox + "\nsv restore\r"), std::string::npos) << c.label;

        Page page;
        std::string why;
        ASSERT_TRUE(renderWithGhostscript(psFile, &page, &why)) << c.label << ": " << why;
        const Judged judged = judge(page, offset, c.black);
        EXPECT_EQ(judged.notWhiteOutside, 0) << c.label << ": first " << judged.first;
        EXPECT_EQ(judged.notBlackInside, 0) << c.label;
        EXPECT_GT(judged.inkInside, 1000) << c.label;
        filter().PXDLclose_image(c.doc.handle);
    }
}

// A real-world document whose PostScript section carries binary image data, printed over its
// whole bitmap: ink inside the destination, nothing outside it.
TEST_F(PrintWine, CorpusPhotoshopBinaryPrintsWhereItWasPlaced) {
    const std::string path =
        corpus::path("Exiv2__exiv2/eps-flat_photoshop-cs5-binary.eps");
    const std::string bytes = readFile(path);
    if (bytes.empty()) GTEST_SKIP() << "corpus not found at " << path;
    SIZE size = {};
    const Opened doc = openDocument(bytes);
    const HGLOBAL handle = printable(doc, &size);
    ASSERT_GT(size.cx, 0);
    const RECT destination = {600, 600, 1200, 1400};
    const std::string psFile = std::string(PX_BUILD_DIR) + "/wine-printer/print-corpus.ps";
    POINT offset = {};
    ASSERT_EQ(printPage(handle, psFile, destination, nullptr, &offset,
                        RECT{0, 0, size.cx, size.cy}),
              STATUS_OK)
        << errorText();
    Page page;
    std::string why;
    ASSERT_TRUE(renderWithGhostscript(psFile, &page, &why)) << why;
    const Judged judged = judge(page, offset, destination);
    EXPECT_EQ(judged.notWhiteOutside, 0) << "first " << judged.first;
    EXPECT_GT(judged.inkInside, 1000);
    filter().PXDLclose_image(handle);
}

// A memory device context takes no PostScript: the print is refused before anything is opened.
TEST_F(PrintWine, MemoryDeviceContextIsRefused) {
    const Opened doc = openDocument(docs::textDocument(kBoundingBox, kBlackBox));
    const HGLOBAL handle = printable(doc);
    HDC dc = CreateCompatibleDC(nullptr);
    memstream::clearLog();
    const RECT r = {0, 0, 100, 200};
    EXPECT_EQ(filter().PXDLprint(handle, dc, &r, &r), STATUS_PRINT_FAILED);
    EXPECT_EQ(errorText(), "This image requires a PostScript compatible printer.");
    EXPECT_TRUE(memstream::log().empty());
    DeleteDC(dc);
    filter().PXDLclose_image(handle);
}

}  // namespace
