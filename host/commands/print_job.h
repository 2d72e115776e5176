// The PostScript job around the bytes a filter passes through to a printer: a DSC header and a
// page setup that puts device units (origin at the page's top left, y pointing down, `dpi`
// units to the inch) onto the page, and the page's end.
#ifndef PX8EPS_HOST_COMMANDS_PRINT_JOB_H
#define PX8EPS_HOST_COMMANDS_PRINT_JOB_H

#include <cstdint>
#include <string>

#include "platform/winapi.h"

struct PageSize {
    const char* name;  // "a4", "letter"
    const char* media; // the DSC media name, "A4", "Letter"
    int widthPoints;
    int heightPoints;
};

// The page called `name` (a4 or letter, any case), or null.
const PageSize* findPageSize(const std::string& name);

// The page's extent in device units at `dpi`, rounded to whole units.
int pageDeviceUnits(int points, int dpi);

// Everything before the pass-through bytes; `title` names the document.
std::string psJobHeader(const PageSize& page, int dpi, const std::string& title);

// Everything after them: leaves what the document left on the stacks, ends the page.
std::string psJobFooter();

// Parses "L,T,R,B" (four signed decimal integers, nothing else) into `rect`.
bool parseRect(const std::string& text, RECT* rect);

// Where a bitmap of `width` x `height` pixels lands at its physical size, in device units at
// `dpi`, one inch from the page's top and left edges. The resolutions are pixels per metre; a
// direction with none (0 or less) counts 72 pixels to the inch.
RECT physicalDestination(int32_t width, int32_t height, int32_t xPelsPerMeter,
                         int32_t yPelsPerMeter, int dpi);

// A resolution in pixels per metre as dots per inch (0 when there is none).
double dotsPerInch(int32_t pelsPerMeter);

#endif
