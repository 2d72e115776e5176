/*
 * Builds the text that surrounds the pass-through bytes and does the arithmetic that places a
 * bitmap on the page. psJobHeader and psJobFooter are two halves of one PostScript program: the
 * header defines names that the footer reads back, so a change to one usually needs the other
 * changed too. The remaining functions turn option texts and resolutions into sizes and rectangles
 * in device units. The only shared data is the constant page table.
 */
#include "host/commands/print_job.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cctype>

namespace {
// Sizes are in points, 72 to the inch. findPageSize lowers the wanted name before comparing, so
// the first column must be lower case; the pointers it returns stay valid for the whole run.
const PageSize pages[] = {
    {"a4", "A4", 595, 842},
    {"letter", "Letter", 612, 792},
};

// PostScript string literal contents: backslash, parentheses and non-printing bytes escaped.
std::string psText(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (c == '(' || c == ')' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7F) {
            // A line break in a title would end the DSC comment early; as a question mark it
            // cannot. A UTF-8 character becomes one question mark for each of its bytes.
            out += '?';
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}
}  // namespace

const PageSize* findPageSize(const std::string& name) {
    std::string lower;
    for (unsigned char c : name) lower += static_cast<char>(std::tolower(c));
    for (const PageSize& page : pages) {
        if (lower == page.name) return &page;
    }
    return nullptr;
}

int pageDeviceUnits(int points, int dpi) {
    return static_cast<int>(std::lround(static_cast<double>(points) * dpi / 72.0));
}

std::string psJobHeader(const PageSize& page, int dpi, const std::string& title) {
    const std::string w = std::to_string(page.widthPoints);
    const std::string h = std::to_string(page.heightPoints);
    const std::string name = psText(title);
    std::string job;
    job += "%!PS-Adobe-3.0\n";
    job += "%%Creator: epsfilter\n";
    job += "%%Title: (" + name + ")\n";
    job += "%%Pages: 1\n";
    job += "%%PageOrder: Ascend\n";
    job += "%%BoundingBox: 0 0 " + w + " " + h + "\n";
    job += std::string("%%DocumentMedia: ") + page.media + " " + w + " " + h + " 0 () ()\n";
    job += "%%EndComments\n";
    job += "%%BeginProlog\n%%EndProlog\n";
    job += "%%BeginSetup\n";
    job += std::string("%%BeginFeature: *PageSize ") + page.media + "\n";
    job += "<< /PageSize [" + w + " " + h + "] >> setpagedevice\n";
    job += "%%EndFeature\n";
    job += "%%EndSetup\n";
    job += "%%Page: 1 1\n";
    job += "%%BeginPageSetup\n";
    job += "/EpsfilterPage save def\n";
    // Device units: origin at the top left, y down, `dpi` to the inch.
    job += "0 " + h + " translate 72 " + std::to_string(dpi) + " div dup neg scale\n";
    job += "%%EndPageSetup\n";
    // `count` runs with the name /EpsfilterOps already on the stack, so the stored number is one
    // too high; the footer's `1 sub` makes up for it. The dictionary count is taken before
    // `userdict begin`, so the footer's loop also ends that dictionary.
    job += "/EpsfilterOps count def /EpsfilterDicts countdictstack def\n";
    job += "userdict begin\n";
    job += "%%BeginDocument: (" + name + ")\n";
    return job;
}

std::string psJobFooter() {
    return "\n%%EndDocument\n"
           "count EpsfilterOps 1 sub sub {pop} repeat\n"
           "countdictstack EpsfilterDicts sub {end} repeat\n"
           "EpsfilterPage restore\n"
           "showpage\n"
           "%%Trailer\n"
           "%%EOF\n";
}

bool parseRect(const std::string& text, RECT* rect) {
    long values[4];
    const char* at = text.c_str();
    for (int i = 0; i < 4; ++i) {
        // strtol would skip a leading space, so it is refused here, along with an empty field.
        if (*at == '\0' || *at == ' ' || *at == ',') return false;
        char* end = nullptr;
        errno = 0;
        const long value = std::strtol(at, &end, 10);
        // errno catches what overflows long; the comparison catches what fits a 64-bit long but
        // not a RECT field.
        if (end == at || errno != 0 || value < INT32_MIN || value > INT32_MAX) return false;
        values[i] = value;
        at = end;
        if (i < 3) {
            if (*at != ',') return false;
            ++at;
        }
    }
    if (*at != '\0') return false;
    // Stored only now, so a refused text leaves `rect` untouched.
    rect->left = static_cast<int32_t>(values[0]);
    rect->top = static_cast<int32_t>(values[1]);
    rect->right = static_cast<int32_t>(values[2]);
    rect->bottom = static_cast<int32_t>(values[3]);
    return true;
}

double dotsPerInch(int32_t pelsPerMeter) {
    return pelsPerMeter > 0 ? pelsPerMeter / 39.37 : 0.0;
}

RECT physicalDestination(int32_t width, int32_t height, int32_t xPelsPerMeter,
                         int32_t yPelsPerMeter, int dpi) {
    const double xDpi = xPelsPerMeter > 0 ? dotsPerInch(xPelsPerMeter) : 72.0;
    const double yDpi = yPelsPerMeter > 0 ? dotsPerInch(yPelsPerMeter) : 72.0;
    auto extent = [](double value) {
        // Bounded so that adding `dpi` still fits in 32 bits. The literals are long to match
        // lround, since a lambda has one return type.
        if (!(value < 1e9)) return 1000000000L;
        if (!(value > -1e9)) return -1000000000L;
        return std::lround(value);
    };
    RECT rect;
    rect.left = dpi;
    rect.top = dpi;
    // With no resolution, 144 pixels at 300 units to the inch span 144 * 300 / 72 = 600 units, so
    // the right edge is 900.
    rect.right = static_cast<int32_t>(dpi + extent(width * static_cast<double>(dpi) / xDpi));
    rect.bottom = static_cast<int32_t>(dpi + extent(height * static_cast<double>(dpi) / yDpi));
    return rect;
}
