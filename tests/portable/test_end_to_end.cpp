// End to end with a real PostScript interpreter: every real-world document the filter opens is
// printed by epsfilter, the page is rendered by Ghostscript, and it must show the document
// where --dest put it, as Ghostscript's own rendering of the document scaled into the same
// rectangle does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <string>
#include <vector>

#include "tests/portable/epsfilter_runner.h"
#include "tests/support/corpus.h"

namespace {

struct Rect {
    int32_t left, top, right, bottom;
};

constexpr int kDpi = 300;           // device units of the print
constexpr int kPageWidth = 2480;    // A4 in device units
constexpr int kPageHeight = 3508;
constexpr int kRender = 72;         // Ghostscript's resolution for the comparison
constexpr int kEdgeBand = 4;        // rendered pixels near the rectangle's edges not compared
constexpr int kShift = 4;           // how far, in rendered pixels, a feature may have moved
constexpr int kTolerance = 48;      // difference per colour channel that still agrees

std::vector<std::string> documentsIn(const std::string& folder) {
    std::vector<std::string> found;
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return found;
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        const std::string path = folder + "/" + name;
        if (entry->d_type == DT_DIR) {
            const std::vector<std::string> inner = documentsIn(path);
            found.insert(found.end(), inner.begin(), inner.end());
        } else if (name.size() > 4) {
            std::string ext = name.substr(name.size() - 4);
            std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
            if (ext == ".eps") found.push_back(path);
        }
    }
    closedir(dir);
    std::sort(found.begin(), found.end());
    return found;
}

bool haveGhostscript() { return cli::runShell("gs --version").exit == 0; }

uint32_t le32(const std::string& bytes, size_t at) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<uint8_t>(bytes[at + i]);
    return value;
}

// The document's PostScript section: the whole text form, or the section a binary header names.
std::string postscriptSection(const std::string& bytes) {
    if (bytes.size() >= 30 && bytes.compare(0, 4, "\xC5\xD0\xD3\xC6") == 0) {
        const uint32_t at = le32(bytes, 4), length = le32(bytes, 8);
        if (at > bytes.size()) return "";
        return bytes.substr(at, length);
    }
    return bytes;
}

// The numbers of the first "%%BoundingBox:" line, as the interpreter's reference reads them.
bool boundingBox(const std::string& section, double box[4]) {
    const size_t at = section.find("%%BoundingBox:");
    if (at == std::string::npos) return false;
    return std::sscanf(section.c_str() + at + 14, "%lf %lf %lf %lf", &box[0], &box[1], &box[2],
                       &box[3]) == 4;
}

struct Image {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
    const uint8_t* at(int x, int y) const { return &rgb[(static_cast<size_t>(y) * width + x) * 3]; }
};

// Reads a binary PPM file as Ghostscript's ppmraw device writes it.
bool readPpm(const std::string& path, Image* image) {
    const std::string bytes = cli::readFile(path);
    size_t i = 0;
    auto token = [&]() {
        while (i < bytes.size()) {
            if (bytes[i] == '#') {
                while (i < bytes.size() && bytes[i] != '\n') ++i;
            } else if (isspace(static_cast<unsigned char>(bytes[i]))) {
                ++i;
            } else {
                break;
            }
        }
        const size_t start = i;
        while (i < bytes.size() && !isspace(static_cast<unsigned char>(bytes[i]))) ++i;
        return bytes.substr(start, i - start);
    };
    if (token() != "P6") return false;
    image->width = std::atoi(token().c_str());
    image->height = std::atoi(token().c_str());
    if (token() != "255") return false;
    ++i;
    const size_t size = static_cast<size_t>(image->width) * image->height * 3;
    if (image->width <= 0 || image->height <= 0 || bytes.size() < i + size) return false;
    image->rgb.assign(bytes.begin() + i, bytes.begin() + i + size);
    return true;
}

// Renders a PostScript job; false (with Ghostscript's words in `log`) when it reports an error.
bool render(const std::string& job, const std::string& ppm, std::string* log) {
    const cli::Run run = cli::runShell("gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=ppmraw -r" +
                                       std::to_string(kRender) + " -sOutputFile=" +
                                       cli::quoted(ppm) + " " + cli::quoted(job));
    *log = run.out + run.err;
    return run.exit == 0 && log->find("Error") == std::string::npos;
}

// Ghostscript's own placement: the page in device units (origin top left, y down), the
// bounding box mapped exactly onto `dest`, everything outside it clipped.
std::string referenceJob(const std::string& section, const double box[4], const Rect& dest) {
    char setup[1024];
    std::snprintf(setup, sizeof setup,
                  "%%!PS-Adobe-3.0\n"
                  "<< /PageSize [595 842] >> setpagedevice\n"
                  "/ReferencePage save def\n"
                  "0 842 translate 72 %d div dup neg scale\n"
                  "%d %d moveto %d %d lineto %d %d lineto %d %d lineto closepath clip newpath\n"
                  "%d %d translate %.9f %.9f scale %.9f %.9f translate\n"
                  "/ReferenceOps count def /ReferenceDicts countdictstack def\n"
                  "userdict begin /showpage {} def\n",
                  kDpi, static_cast<int>(dest.left), static_cast<int>(dest.top),
                  static_cast<int>(dest.left), static_cast<int>(dest.bottom),
                  static_cast<int>(dest.right), static_cast<int>(dest.bottom),
                  static_cast<int>(dest.right), static_cast<int>(dest.top),
                  static_cast<int>(dest.left), static_cast<int>(dest.top),
                  (dest.right - dest.left) / (box[2] - box[0]),
                  -(dest.bottom - dest.top) / (box[3] - box[1]), -box[0], -box[3]);
    return setup + section +
           "\ncount ReferenceOps 1 sub sub {pop} repeat\n"
           "countdictstack ReferenceDicts sub {end} repeat\n"
           "ReferencePage restore showpage\n";
}

bool close(const uint8_t* a, const uint8_t* b) {
    for (int c = 0; c < 3; ++c) {
        if (std::abs(a[c] - b[c]) > kTolerance) return false;
    }
    return true;
}

// Whether pixel (x, y) of `a` has a pixel of like colour in `b` within kShift pixels.
bool matchedNearby(const Image& a, const Image& b, int x, int y) {
    for (int dy = -kShift; dy <= kShift; ++dy) {
        for (int dx = -kShift; dx <= kShift; ++dx) {
            const int bx = x + dx, by = y + dy;
            if (bx < 0 || by < 0 || bx >= b.width || by >= b.height) continue;
            if (close(a.at(x, y), b.at(bx, by))) return true;
        }
    }
    return false;
}

struct Comparison {
    long compared = 0;      // pixels inside the rectangle, away from its edges
    long mismatched = 0;    // of those, pixels without a like pixel nearby in the other image
    long inked = 0;         // of those, pixels of the reference that are not white
    long outsideInk = 0;    // pixels of the print outside the rectangle that are not white
};

Comparison compare(const Image& print, const Image& reference, const Rect& dest) {
    Comparison result;
    const double k = static_cast<double>(kRender) / kDpi;
    const int left = static_cast<int>(std::floor(dest.left * k)), top = static_cast<int>(std::floor(dest.top * k));
    const int right = static_cast<int>(std::ceil(dest.right * k)), bottom = static_cast<int>(std::ceil(dest.bottom * k));
    for (int y = 0; y < print.height; ++y) {
        for (int x = 0; x < print.width; ++x) {
            const uint8_t* p = print.at(x, y);
            const bool white = p[0] > 250 && p[1] > 250 && p[2] > 250;
            const bool inside = x >= left && x < right && y >= top && y < bottom;
            if (!inside) {
                if (!white && (x < left - kEdgeBand || x >= right + kEdgeBand ||
                               y < top - kEdgeBand || y >= bottom + kEdgeBand)) {
                    ++result.outsideInk;
                }
                continue;
            }
            if (x < left + kEdgeBand || x >= right - kEdgeBand || y < top + kEdgeBand ||
                y >= bottom - kEdgeBand) {
                continue;
            }
            ++result.compared;
            const uint8_t* r = reference.at(x, y);
            if (!(r[0] > 250 && r[1] > 250 && r[2] > 250)) ++result.inked;
            if (!matchedNearby(print, reference, x, y) || !matchedNearby(reference, print, x, y)) {
                ++result.mismatched;
            }
        }
    }
    return result;
}

// The destination: the document at its physical size one inch from the top left, made smaller
// where that would leave the page's printable part.
Rect destinationFor(int width, int height) {
    const double w = width * static_cast<double>(kDpi) / 72, h = height * static_cast<double>(kDpi) / 72;
    const double s = std::min({1.0, (kPageWidth - 2.0 * kDpi) / w, (kPageHeight - 2.0 * kDpi) / h});
    return Rect{kDpi, kDpi, kDpi + static_cast<int32_t>(std::lround(w * s)),
                kDpi + static_cast<int32_t>(std::lround(h * s))};
}

struct Described {
    bool valid = false;
    int status = 0, width = 0, height = 0;
};

Described infoJson(const std::string& path) {
    Described d;
    const cli::Run run = cli::epsfilter({"info", "--json", path});
    const std::vector<std::string> lines = cli::lines(run.out);
    std::vector<cli::JsonField> fields;
    if (lines.size() != 1 || !cli::parseFlatJson(lines[0], &fields)) return d;
    std::vector<std::string> keys;
    for (const cli::JsonField& f : fields) {
        keys.push_back(f.key);
        if (f.key == "status") d.status = std::atoi(f.value.c_str());
        if (f.key == "width") d.width = std::atoi(f.value.c_str());
        if (f.key == "height") d.height = std::atoi(f.value.c_str());
    }
    std::vector<std::string> expected = {"file", "recognised", "status", "error"};
    if (d.status != 0) expected.push_back("document");
    if (d.status == 1) {
        for (const char* k : {"width", "height", "bitCount", "sizeImage", "xPelsPerMeter",
                              "yPelsPerMeter", "flags", "mode", "header"}) {
            expected.push_back(k);
        }
    }
    // A picture our readers supply where the filter shows none is named after the filter's keys.
    if (std::find(keys.begin(), keys.end(), "pictureSource") != keys.end()) {
        for (const char* k : {"pictureSource", "pictureWidth", "pictureHeight", "pictureBitCount"}) {
            expected.push_back(k);
        }
    }
    d.valid = keys == expected && run.exit == (d.status == 1 ? 0 : 1);
    return d;
}

std::vector<std::string> corpusDocuments() { return documentsIn(corpus::folder()); }

TEST(EndToEnd, InfoJsonIsOneValidLineForEveryCorpusDocument) {
    const std::vector<std::string> documents = corpusDocuments();
    if (documents.empty()) GTEST_SKIP() << "no corpus at " << corpus::folder();
    for (const std::string& path : documents) {
        EXPECT_TRUE(infoJson(path).valid) << path;
    }
}

// Our own samples join the corpus here: they carry embedded images, which it lacks.
std::vector<std::string> samples() {
    const std::string folder = cli::scratch() + "/samples";
    const cli::Run run = cli::runShell("python3 " + cli::quoted(std::string(PX_SOURCE_DIR) + "/scripts/make-samples") +
                                       " " + cli::quoted(folder));
    if (run.exit != 0) return {};
    return documentsIn(folder);
}

TEST(EndToEnd, PrintedPagesShowTheDocumentWhereTheDestinationPutsIt) {
    if (!haveGhostscript()) GTEST_SKIP() << "Ghostscript (gs) is not installed";
    std::vector<std::string> documents = corpusDocuments();
    if (documents.empty()) {
        std::printf("no corpus at %s: only our own samples\n", corpus::folder().c_str());
    }
    const std::vector<std::string> ours = samples();
    documents.insert(documents.end(), ours.begin(), ours.end());
    ASSERT_FALSE(documents.empty());

    int printed = 0, withInk = 0;
    for (const std::string& path : documents) {
        SCOPED_TRACE(path);
        const Described d = infoJson(path);
        if (d.status != 1) {
            std::printf("not opened by the filter: %s\n", path.c_str());
            continue;
        }
        const std::string section = postscriptSection(cli::readFile(path));
        double box[4];
        if (d.width <= 0 || d.height <= 0 || !boundingBox(section, box) || box[2] <= box[0] ||
            box[3] <= box[1]) {
            // Nothing to place: the host refuses, and says why.
            const cli::Run run = cli::epsfilter({"print", path, cli::scratch() + "/none.ps"});
            EXPECT_EQ(run.exit, 1) << run.err;
            std::printf("no extent to place (%d x %d): %s\n", d.width, d.height, path.c_str());
            continue;
        }
        const Rect dest = destinationFor(d.width, d.height);
        const std::string job = cli::scratch() + "/print.ps", ref = cli::scratch() + "/reference.ps";
        const std::string destText = std::to_string(dest.left) + "," + std::to_string(dest.top) + "," +
                                     std::to_string(dest.right) + "," + std::to_string(dest.bottom);
        const cli::Run run = cli::epsfilter({"print", path, job, "--dest", destText});
        ASSERT_EQ(run.exit, 0) << run.err;
        cli::writeFile(ref, referenceJob(section, box, dest));

        std::string log;
        Image reference, print;
        if (!render(ref, cli::scratch() + "/reference.ppm", &log)) {
            std::printf("Ghostscript cannot render the document itself, not compared: %s\n", path.c_str());
            continue;
        }
        ASSERT_TRUE(render(job, cli::scratch() + "/print.ppm", &log)) << log;
        ASSERT_TRUE(readPpm(cli::scratch() + "/reference.ppm", &reference));
        ASSERT_TRUE(readPpm(cli::scratch() + "/print.ppm", &print));
        ASSERT_EQ(print.width, reference.width);
        ASSERT_EQ(print.height, reference.height);

        const Comparison c = compare(print, reference, dest);
        ++printed;
        if (c.inked > 0) ++withInk;
        EXPECT_EQ(c.outsideInk, 0) << "the print drew outside its rectangle";
        EXPECT_LE(c.mismatched, c.compared / 200)
            << c.mismatched << " of " << c.compared << " pixels differ from the reference";
        std::printf("%-80s %6ld pixels compared, %5ld inked, %4ld differ\n", path.c_str(),
                    c.compared, c.inked, c.mismatched);
    }
    EXPECT_GT(printed, 0);
    EXPECT_GT(withInk, 0) << "no document drew anything to compare";
}

}  // namespace
