// Device contexts of the portable layer, made and inspected only through these controls:
//  - a recording device context that journals every GDI call made on it with its arguments, and
//    whose escapes' results a test can script call by call;
//  - a PostScript printer device whose pass-through escape hands the bytes of each write to a
//    sink that the host provides, and returns the sink's result.
// Both map logical to device units as the setup says (default one-to-one), keep a clip box, a
// saved-state stack, a selected font and region, and answer GetTextMetricsA with the setup's
// metrics. Nothing in the filter includes this header.
#ifndef PX8EPS_PLATFORM_PORTABLE_GDI_CONTROLS_H
#define PX8EPS_PLATFORM_PORTABLE_GDI_CONTROLS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "win_types.h"

// ---- Shared set-up --------------------------------------------------------------------------

// Logical to device units, per axis:
//   device = (logical - windowOrg) * viewportExt / windowExt + viewportOrg
// (the division truncates toward zero). A windowExt of 0 is taken as 1.
struct PortableMapping {
    int windowOrgX = 0, windowOrgY = 0;
    int windowExtX = 1, windowExtY = 1;
    int viewportOrgX = 0, viewportOrgY = 0;
    int viewportExtX = 1, viewportExtY = 1;
};

// The metrics GetTextMetricsA reports, whatever font is selected. The defaults are those of the
// bitmap "system" font at weight 400 on the Windows test platform.
TEXTMETRICA portableDefaultTextMetrics();

// ---- Recording device context ---------------------------------------------------------------

struct PortableRecordingSetup {
    PortableMapping mapping;
    // The device's own clip box in device units; GetClipBox reports it (intersected with the
    // selected clipping region) in logical units.
    RECT clipBox = {0, 0, 2480, 3508};
    TEXTMETRICA metrics = portableDefaultTextMetrics();
    // What the support query answers for POSTSCRIPT_PASSTHROUGH (and for QUERYESCSUPPORT
    // itself); 0 makes a device that, like a screen or a memory device context, takes no
    // PostScript. Any other escape number is answered 0.
    int passThroughSupported = 1;
};

// Makes a recording device context. A null setup gives the defaults above.
HDC portableCreateRecordingDc(const PortableRecordingSetup* setup);

// One call made on a device context, or on a GDI object the layer made.
struct PortableGdiCall {
    std::string name;       // the call's name, e.g. "LineTo"
    std::string arguments;  // its arguments as the journal text writes them, e.g. "110, 20"
    std::string result;     // its result as written in the journal, e.g. "TRUE"
    // Escape only: the escape number, the input size it was told, and the bytes it was given:
    // for POSTSCRIPT_PASSTHROUGH the `count` bytes after the 16-bit count, for any other escape
    // the first `inputSize` bytes of the input (none when the input is null).
    int escape = 0;
    int inputSize = 0;
    unsigned passThroughCount = 0;  // the 16-bit count of a pass-through input
    std::vector<uint8_t> bytes;
};

// The calls journalled on `dc` since it was made or since the journal was last cleared, in
// order. Calls that take no device context (GetStockObject, CreateRectRgn,
// CreateFontIndirectA, DeleteObject) are journalled on every recording device context alive.
const std::vector<PortableGdiCall>& portableJournal(HDC dc);

// The journal as text, one call a line: `Name(arguments) = result`. Pass-through escapes show
// their bytes as a C string literal (\r, \n, \\, \" and \xNN escapes), e.g.
//   Escape(POSTSCRIPT_PASSTHROUGH, 514, count 8 "newpath\r", NULL) = 8
// Handles of objects are written by what they are, so the text is the same from run to run:
// `WHITE_BRUSH`, `SYSTEM_FONT` (the font a device context starts with), `region(10, 20, 111, 71)`,
// `font("system", 400)`.
std::string portableJournalText(HDC dc);

// Forgets the calls journalled on `dc` so far.
void portableClearJournal(HDC dc);

// Makes the n-th call of escape `escape` on `dc` (1 is the next one, counted from now) return
// `result` instead of its ordinary answer. Several calls may be scripted; a second script of
// the same call replaces the first. Ordinary answers: the support query as set up, a
// pass-through write takes all its bytes and returns its count.
void portableScriptEscape(HDC dc, int escape, unsigned nth, int result);

// Drops every script of `dc`.
void portableClearEscapeScripts(HDC dc);

// ---- PostScript printer device ---------------------------------------------------------------

// Receives the bytes of one pass-through write, in order; what it returns is what the escape
// returns (the write succeeded when that equals `count`). `count` may be 0.
typedef int (*PortablePassThroughSink)(void* context, const uint8_t* bytes, int count);

// A page in device units, origin at the page's top left, y pointing down, as on the Windows
// PostScript driver.
struct PortablePrinterSetup {
    int dpi = 300;
    int pageWidth = 2480;   // device units (A4 at 300 dpi)
    int pageHeight = 3508;
    // Clip box in device units; an empty rectangle means the whole page.
    RECT clipBox = {0, 0, 0, 0};
    PortableMapping mapping;  // default one-to-one
    TEXTMETRICA metrics = portableDefaultTextMetrics();
    PortablePassThroughSink sink = nullptr;  // null: every write is taken whole and dropped
    void* sinkContext = nullptr;
};

// Makes a printer device context that accepts POSTSCRIPT_PASSTHROUGH. The setup is copied; a
// null setup gives the defaults above. It journals nothing.
HDC portableCreatePrinterDc(const PortablePrinterSetup* setup);

// Text drawn on a printer device with TextOutA, in order, each as "x y text" in device units
// (the print draws one blank at logical (0, 0) before its pass-through data).
const std::vector<std::string>& portablePrinterTextOut(HDC dc);

// ---- Both ------------------------------------------------------------------------------------

// Ends a device context made by either control. Null or unknown handles are ignored.
void portableDeleteDc(HDC dc);

// GDI objects made by CreateRectRgn and CreateFontIndirectA and not yet deleted.
size_t portableLiveGdiObjects();

// Saved states of `dc` not yet restored (SaveDC pushes one, RestoreDC pops down to its level).
int portableSavedStateDepth(HDC dc);

#endif
