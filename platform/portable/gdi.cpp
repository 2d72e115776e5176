// GDI calls of the portable layer over two kinds of device context: a recording one that
// journals every call, and a PostScript printer whose pass-through writes go to a sink.
// Handles are serial numbers with a kind tag, never reused, so a deleted or made-up handle
// names nothing.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "gdi_controls.h"
#include "win_gdi.h"

namespace {

// The region kinds double as the return values of GetClipBox and, cast to a handle, of
// SelectObject for a region. The other constants are stock indexes: together with WHITE_BRUSH they
// bound the ranges that SelectObject takes as brushes or fonts, and the palette sits inside the
// font range, so it is excluded by name.
constexpr int kNullRegion = 1;
constexpr int kSimpleRegion = 2;
constexpr int kNullBrush = 5;
constexpr int kFirstStockFont = 10;
constexpr int kSystemFont = 13;
constexpr int kDefaultPalette = 15;
constexpr int kLastStockFont = 17;
constexpr int kStockObjects = 19;

// The low four bits of a handle hold its kind and the bits above hold a serial number or stock
// index. The first serial gives 0x16 for an object or 0x15 for a device context, while stock index
// 0 gives 0x17, so the three kinds cannot collide.
constexpr uintptr_t kDcTag = 0x5;
constexpr uintptr_t kObjectTag = 0x6;
constexpr uintptr_t kStockTag = 0x7;

enum class ObjectKind { Region, Font };

// `kind` decides which of the two payloads counts; the creating calls value-initialise the whole
// object, so the unused one stays zero.
struct GdiObject {
    ObjectKind kind;
    RECT rect;  // a region's rectangle, device units
    LOGFONTA font;
};

// The part of a device context that SaveDC copies and RestoreDC puts back. The mapping, metrics,
// journal and escape counts live in Dc instead and so survive a restore unchanged. The clipping
// region is held by value, the font and brush only as handles.
struct DcState {
    bool hasClipRegion = false;
    RECT clipRegion = {0, 0, 0, 0};  // device units
    int rop2 = R2_COPYPEN;
    HGDIOBJ font = nullptr;
    HGDIOBJ brush = nullptr;
    POINT position = {0, 0};
};

// One struct serves both kinds of device context: `recording` turns the journal on, and a printer
// has it off, keeping its texts in `textOut` and passing PostScript bytes to `sink`.
struct Dc {
    bool recording = false;
    PortableMapping mapping;
    RECT deviceClip = {0, 0, 0, 0};
    TEXTMETRICA metrics{};
    int passThroughSupported = 1;
    PortablePassThroughSink sink = nullptr;
    void* sinkContext = nullptr;
    DcState state;
    std::vector<DcState> saved;
    std::vector<PortableGdiCall> journal;
    std::map<int, unsigned> escapeCalls;                  // escape number -> calls so far
    std::map<std::pair<int, unsigned>, int> escapeScript;  // (escape, call number) -> result
    std::vector<std::string> textOut;
};

// All state of the layer, guarded by one mutex. The mutex is recursive because Escape calls the
// sink while holding it, so a sink may make GDI calls of its own on the same thread. Device
// contexts and objects draw on the same serial counter.
struct Gdi {
    std::recursive_mutex mutex;
    std::map<uintptr_t, Dc> dcs;
    std::map<uintptr_t, GdiObject> objects;
    uintptr_t nextSerial = 1;
};

Gdi& gdi() {
    static Gdi* instance = new Gdi;  // lives for the whole process, also past static exit
    return *instance;
}

// The caller must hold the mutex for as long as it uses the pointer. Adding other device contexts
// does not move a map entry, but erasing this one leaves the pointer dangling.
Dc* findDc(Gdi& g, HDC dc) {
    const uintptr_t value = reinterpret_cast<uintptr_t>(dc);
    const auto it = g.dcs.find(value);
    return it == g.dcs.end() ? nullptr : &it->second;
}

GdiObject* findObject(Gdi& g, HGDIOBJ object) {
    const auto it = g.objects.find(reinterpret_cast<uintptr_t>(object));
    return it == g.objects.end() ? nullptr : &it->second;
}

HGDIOBJ stockHandle(int which) {
    return reinterpret_cast<HGDIOBJ>((static_cast<uintptr_t>(which + 1) << 4) | kStockTag);
}

// The stock index a handle names, or -1.
int stockIndex(HGDIOBJ object) {
    // The index is computed unsigned, so a tagged value with zero upper bits wraps to a huge
    // number and fails the range test along with indexes of 19 and above.
    const uintptr_t value = reinterpret_cast<uintptr_t>(object);
    if ((value & 0xF) != kStockTag) return -1;
    const uintptr_t index = (value >> 4) - 1;
    return index < static_cast<uintptr_t>(kStockObjects) ? static_cast<int>(index) : -1;
}

HGDIOBJ newObject(Gdi& g, const GdiObject& object) {
    const uintptr_t value = (g.nextSerial++ << 4) | kObjectTag;
    g.objects[value] = object;
    return reinterpret_cast<HGDIOBJ>(value);
}

int32_t saturate(int64_t value) {
    return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

// A zero extent counts as 1, which keeps the divisions in the four mapping functions below from
// dividing by zero.
int64_t extent(int value) { return value == 0 ? 1 : value; }

// Multiplies before dividing so that the fraction is lost only once, and the division truncates
// toward zero. With window origin 0 and extent 100, viewport origin 10 and extent 50, x = 30 gives
// 30 * 50 / 100 + 10 = 25.
LONG toDeviceX(const PortableMapping& m, LONG x) {
    return saturate((int64_t{x} - m.windowOrgX) * m.viewportExtX / extent(m.windowExtX) +
                    m.viewportOrgX);
}
LONG toDeviceY(const PortableMapping& m, LONG y) {
    return saturate((int64_t{y} - m.windowOrgY) * m.viewportExtY / extent(m.windowExtY) +
                    m.viewportOrgY);
}
// The reverse of toDeviceX: with the same numbers, 25 gives (25 - 10) * 100 / 50 + 0 = 30.
// Truncation makes the round trip inexact, since x = 31 also maps to 25 and comes back as 30.
LONG toLogicalX(const PortableMapping& m, LONG x) {
    return saturate((int64_t{x} - m.viewportOrgX) * extent(m.windowExtX) /
                        extent(m.viewportExtX) +
                    m.windowOrgX);
}
LONG toLogicalY(const PortableMapping& m, LONG y) {
    return saturate((int64_t{y} - m.viewportOrgY) * extent(m.windowExtY) /
                        extent(m.viewportExtY) +
                    m.windowOrgY);
}

// ---- Journal text ----------------------------------------------------------------------------

std::string number(long value) { return std::to_string(value); }

std::string rectText(const RECT& r) {
    return number(r.left) + ", " + number(r.top) + ", " + number(r.right) + ", " +
           number(r.bottom);
}

std::string pointText(const POINT& p) {
    return "(" + number(p.x) + ", " + number(p.y) + ")";
}

std::string boolText(BOOL value) { return value ? "TRUE" : "FALSE"; }

// Renders bytes as a C string literal, so the journal stays one line per call and unprintable
// bytes stay visible. The bytes 01 41 come out as "\x01""A", because A would otherwise be read as
// a third hex digit.
std::string quoted(const uint8_t* bytes, size_t count) {
    std::string out = "\"";
    for (size_t i = 0; i < count; ++i) {
        const uint8_t c = bytes[i];
        if (c == '\r') out += "\\r";
        else if (c == '\n') out += "\\n";
        else if (c == '\\') out += "\\\\";
        else if (c == '"') out += "\\\"";
        else if (c >= 0x20 && c < 0x7F) out += static_cast<char>(c);
        else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
            // A hex escape swallows following hex digits in a C literal: split the literal.
            if (i + 1 < count && std::isxdigit(bytes[i + 1])) out += "\"\"";
        }
    }
    return out + "\"";
}

std::string faceText(const CHAR (&face)[LF_FACESIZE]) {
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(face);
    size_t length = 0;
    while (length < LF_FACESIZE && bytes[length] != 0) ++length;
    // Shows whether anything follows the first NUL. "system" followed only by NUL bytes prints as
    // its six letters, whereas a stray byte after the NUL makes all LF_FACESIZE bytes appear. A
    // name that fills the array without a NUL skips the loop and is also printed in full.
    bool paddedWithNul = true;
    for (size_t i = length; i < LF_FACESIZE; ++i) paddedWithNul = paddedWithNul && bytes[i] == 0;
    // A name not padded with NUL bytes to its full size is shown whole.
    return paddedWithNul ? quoted(bytes, length) : quoted(bytes, LF_FACESIZE);
}

// Indexed directly by stock number, so the order matters and the entry for 9, which GetStockObject
// refuses, must stay to keep the later names in place.
const char* const kStockNames[kStockObjects] = {
    "WHITE_BRUSH", "LTGRAY_BRUSH",   "GRAY_BRUSH",      "DKGRAY_BRUSH",      "BLACK_BRUSH",
    "NULL_BRUSH",  "WHITE_PEN",      "BLACK_PEN",       "NULL_PEN",          "stock object 9",
    "OEM_FIXED_FONT", "ANSI_FIXED_FONT", "ANSI_VAR_FONT", "SYSTEM_FONT", "DEVICE_DEFAULT_FONT",
    "DEFAULT_PALETTE", "SYSTEM_FIXED_FONT", "DEFAULT_GUI_FONT", "DC_BRUSH"};

std::string objectText(Gdi& g, HGDIOBJ object) {
    if (object == nullptr) return "NULL";
    const int stock = stockIndex(object);
    if (stock >= 0) return kStockNames[stock];
    const GdiObject* found = findObject(g, object);
    if (found == nullptr) return "unknown object";
    if (found->kind == ObjectKind::Region) return "region(" + rectText(found->rect) + ")";
    // One byte longer than the face name, so that strlen finds a terminator even when the name
    // fills its whole field.
    char face[LF_FACESIZE + 1] = {};
    std::memcpy(face, found->font.lfFaceName, LF_FACESIZE);
    return "font(" + quoted(reinterpret_cast<const uint8_t*>(face), std::strlen(face)) + ", " +
           number(found->font.lfWeight) + ")";
}

std::string rop2Text(int mode) {
    if (mode == R2_BLACK) return "R2_BLACK";
    if (mode == R2_COPYPEN) return "R2_COPYPEN";
    return number(mode);
}

std::string regionTypeText(int type) {
    if (type == kSimpleRegion) return "SIMPLEREGION";
    if (type == kNullRegion) return "NULLREGION";
    return number(type);
}

// Does nothing on a printer device context, so callers can report unconditionally. Escape appends
// its entry itself because it also fills the structured fields of the call.
void record(Dc& dc, std::string name, std::string arguments, std::string result) {
    if (!dc.recording) return;
    PortableGdiCall call;
    call.name = std::move(name);
    call.arguments = std::move(arguments);
    call.result = std::move(result);
    dc.journal.push_back(std::move(call));
}

// Calls that take no device context are journalled on every recording device context alive.
void recordEverywhere(Gdi& g, const std::string& name, const std::string& arguments,
                      const std::string& result) {
    for (auto& entry : g.dcs) record(entry.second, name, arguments, result);
}

TEXTMETRICA& metricsDefaults() {
    static TEXTMETRICA metrics = [] {
        TEXTMETRICA m{};
        m.tmHeight = 16;
        m.tmAscent = 13;
        m.tmDescent = 3;
        m.tmInternalLeading = 3;
        m.tmExternalLeading = 0;
        m.tmAveCharWidth = 7;
        m.tmMaxCharWidth = 14;
        m.tmWeight = FW_NORMAL;
        m.tmDigitizedAspectX = 96;
        m.tmDigitizedAspectY = 96;
        m.tmFirstChar = 0x20;
        m.tmLastChar = 0xFF;
        m.tmDefaultChar = 0x80;
        m.tmBreakChar = 0x20;
        m.tmPitchAndFamily = 0x21;
        return m;
    }();
    return metrics;
}

// Every device context starts with the system font and white brush selected, so the first
// SelectObject of a font or brush has a real previous handle to return.
HDC newDc(Gdi& g, Dc dc) {
    dc.state.font = stockHandle(kSystemFont);
    dc.state.brush = stockHandle(WHITE_BRUSH);
    const uintptr_t value = (g.nextSerial++ << 4) | kDcTag;
    g.dcs.emplace(value, std::move(dc));
    return reinterpret_cast<HDC>(value);
}

// The clip box in device units: the device's own, cut by the selected clipping region.
// Returns false when it is empty.
bool deviceClipBox(const Dc& dc, RECT* box) {
    // Intersects the two rectangles: a device clip of 0, 0, 100, 100 with a region of 20, 30, 150,
    // 60 leaves 20, 30, 100, 60. Without a selected region the device's own clip applies alone.
    RECT r = dc.deviceClip;
    if (dc.state.hasClipRegion) {
        const RECT& c = dc.state.clipRegion;
        r = RECT{std::max(r.left, c.left), std::max(r.top, c.top), std::min(r.right, c.right),
                 std::min(r.bottom, c.bottom)};
    }
    // Right and bottom are exclusive, so equal edges already mean an empty box, and rectangles
    // that do not overlap end up with crossed edges here.
    if (r.right <= r.left || r.bottom <= r.top) {
        *box = RECT{0, 0, 0, 0};
        return false;
    }
    *box = r;
    return true;
}

}  // namespace

// ---- Controls --------------------------------------------------------------------------------

TEXTMETRICA portableDefaultTextMetrics() { return metricsDefaults(); }

// A null setup means a default-constructed one. The sink stays null, so an accepted pass-through
// call on this device context answers its byte count unless a result was scripted.
HDC portableCreateRecordingDc(const PortableRecordingSetup* setup) {
    const PortableRecordingSetup chosen = setup != nullptr ? *setup : PortableRecordingSetup{};
    Dc dc;
    dc.recording = true;
    dc.mapping = chosen.mapping;
    dc.deviceClip = chosen.clipBox;
    dc.metrics = chosen.metrics;
    dc.passThroughSupported = chosen.passThroughSupported;
    Gdi& g = gdi();
    std::lock_guard<std::recursive_mutex> lock(g.mutex);
    return newDc(g, std::move(dc));
}

HDC portableCreatePrinterDc(const PortablePrinterSetup* setup) {
    const PortablePrinterSetup chosen = setup != nullptr ? *setup : PortablePrinterSetup{};
    Dc dc;
    dc.recording = false;
    dc.mapping = chosen.mapping;
    const RECT& clip = chosen.clipBox;
    // A clip box without area is taken as not given, and the whole page from 0, 0 to its width and
    // height is used instead.
    const bool emptyClip = clip.right <= clip.left || clip.bottom <= clip.top;
    dc.deviceClip = emptyClip ? RECT{0, 0, chosen.pageWidth, chosen.pageHeight} : clip;
    dc.metrics = chosen.metrics;
    dc.passThroughSupported = 1;
    dc.sink = chosen.sink;
    dc.sinkContext = chosen.sinkContext;
    Gdi& g = gdi();
    std::lock_guard<std::recursive_mutex> lock(g.mutex);
    return newDc(g, std::move(dc));
}

// An unknown handle is ignored. Fonts and regions are not owned by a device context and stay alive
// until DeleteObject, but references obtained from portableJournal or portablePrinterTextOut for
// this handle become invalid.
void portableDeleteDc(HDC handle) {
    Gdi& g = gdi();
    std::lock_guard<std::recursive_mutex> lock(g.mutex);
    g.dcs.erase(reinterpret_cast<uintptr_t>(handle));
}

// Returns the live journal, not a copy: later calls on the device context append to it, which can
// invalidate iterators and element references. The mutex is released on return, so the caller must
// keep other threads from using the device context while reading. An unknown handle gives a shared
// empty list.
const std::vector<PortableGdiCall>& portableJournal(HDC handle) {
    static const std::vector<PortableGdiCall> none;
    Gdi& g = gdi();
    std::lock_guard<std::recursive_mutex> lock(g.mutex);
    Dc* dc = findDc(g, handle);
    return dc != nullptr ? dc->journal : none;
}

std::string portableJournalText(HDC handle) {
    std::string text;
    for (const PortableGdiCall& call : portableJournal(handle)) {
        text += call.name + "(" + call.arguments + ") = " + call.result + "\n";
    }
    return text;
}

void portableClearJournal(HDC handle) {
    Gdi& g = gdi();
    std::lock_guard<std::recursive_mutex> lock(g.mutex);
    if (Dc* dc = findDc(g, handle)) dc->journal.clear();
}

// `nth` counts from now, with 1 meaning the next call of that escape, and it is stored as an
// absolute call number. After three calls, nth = 1 is stored under 4, the number Escape reaches
// next. Zero is ignored, and scripting the same call again replaces its result.
void portableScriptEscape(HDC handle, int escape, unsigned nth, int result) {
    Gdi& g = gdi();
    std::lock_guard<std::recursive_mutex> lock(g.mutex);
    Dc* dc = findDc(g, handle);
    if (dc == nullptr || nth == 0) return;
    dc->escapeScript[{escape, dc->escapeCalls[escape] + nth}] = result;
}

// Drops only the pending results; the call counts go on, so scripts added later are still placed
// relative to the calls already made.
void portableClearEscapeScripts(HDC handle) {
    Gdi& g = gdi();
    std::lock_guard<std::recursive_mutex> lock(g.mutex);
    if (Dc* dc = findDc(g, handle)) dc->escapeScript.clear();
}

// Each entry reads "x y text" with the position in device units. Only non-recording device
// contexts fill the list, so it is empty for a recording one.
const std::vector<std::string>& portablePrinterTextOut(HDC handle) {
    static const std::vector<std::string> none;
    Gdi& g = gdi();
    std::lock_guard<std::recursive_mutex> lock(g.mutex);
    Dc* dc = findDc(g, handle);
    return dc != nullptr ? dc->textOut : none;
}

// Counts the regions and fonts created and not yet deleted. Stock objects are encoded in their
// handles and have no entry, so drawing code that cleans up after itself leaves the count where it
// was.
size_t portableLiveGdiObjects() {
    Gdi& g = gdi();
    std::lock_guard<std::recursive_mutex> lock(g.mutex);
    return g.objects.size();
}

int portableSavedStateDepth(HDC handle) {
    Gdi& g = gdi();
    std::lock_guard<std::recursive_mutex> lock(g.mutex);
    Dc* dc = findDc(g, handle);
    return dc != nullptr ? static_cast<int>(dc->saved.size()) : 0;
}

// ---- GDI calls -------------------------------------------------------------------------------

int Escape(HDC handle, int escape, int inputSize, LPCSTR input, LPVOID output) {
    Gdi& g = gdi();
    std::lock_guard<std::recursive_mutex> lock(g.mutex);
    Dc* dc = findDc(g, handle);
    if (dc == nullptr) return 0;
    // Counted before the input is looked at, so malformed and unsupported calls also use up a
    // number that a script may refer to. The first call of an escape is number 1.
    const unsigned callNumber = ++dc->escapeCalls[escape];
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(input);

    PortableGdiCall call;
    call.name = "Escape";
    call.escape = escape;
    call.inputSize = inputSize;
    std::string arguments;
    int result = 0;
    if (escape == QUERYESCSUPPORT) {
        int32_t asked = 0;
        const bool readable = bytes != nullptr && inputSize >= 4;
        // Copied bytewise because the input pointer need not be aligned for a 32-bit read; the
        // same holds for the 16-bit count below.
        if (readable) std::memcpy(&asked, bytes, 4);
        if (readable) call.bytes.assign(bytes, bytes + 4);
        arguments = "QUERYESCSUPPORT, " + number(inputSize) + ", " +
                    (readable ? number(asked) : std::string("NULL"));
        if (readable && (asked == POSTSCRIPT_PASSTHROUGH || asked == QUERYESCSUPPORT)) {
            result = dc->passThroughSupported;
        }
    } else if (escape == POSTSCRIPT_PASSTHROUGH) {
        arguments = "POSTSCRIPT_PASSTHROUGH, " + number(inputSize) + ", ";
        // The input starts with a two-byte count in the machine's byte order, followed by the
        // data. With an input size of 10, a count of 8 is accepted and 9 is refused with result 0.
        if (bytes == nullptr || inputSize < 2) {
            arguments += "NULL";
        } else {
            uint16_t count = 0;
            std::memcpy(&count, bytes, 2);
            call.passThroughCount = count;
            // A count past the input it was told of is refused: nothing is read beyond it.
            if (count <= inputSize - 2) {
                if (dc->recording) {  // a printer device keeps no journal: no text to build
                    call.bytes.assign(bytes + 2, bytes + 2 + count);
                    arguments += "count " + number(count) + " " + quoted(bytes + 2, count);
                }
                result = count;
                // The sink's answer replaces the byte count as the result. It runs with the mutex
                // held and must not delete this device context, which is still used after it
                // returns.
                if (dc->sink != nullptr) result = dc->sink(dc->sinkContext, bytes + 2, count);
            } else {
                arguments += "count " + number(count) + " past the input";
            }
        }
    } else {
        arguments = number(escape) + ", " + number(inputSize) + ", " +
                    (bytes != nullptr ? "input" : "NULL");
    }
    arguments += output != nullptr ? ", output" : ", NULL";

    // Looked up after the call has done its work, so a scripted failure changes only the answer:
    // the sink has already received the bytes and the journal keeps them. Each script is used once
    // and then removed.
    const auto scripted = dc->escapeScript.find({escape, callNumber});
    if (scripted != dc->escapeScript.end()) {
        result = scripted->second;
        dc->escapeScript.erase(scripted);
    }
    if (dc->recording) {
        call.arguments = std::move(arguments);
        call.result = number(result);
        dc->journal.push_back(std::move(call));
    }
    return result;
}

BOOL LPtoDP(HDC handle, LPPOINT points, int count) {
    Gdi& g = gdi();
    std::lock_guard<std::recursive_mutex> lock(g.mutex);
    Dc* dc = findDc(g, handle);
    if (dc == nullptr || points == nullptr || count < 0) return FALSE;
    std::string before;
    std::string after;
    // Points are converted in place, so the text of the old value must be built before the
    // assignments. drawPlaceholder passes a RECT as two points, its left-top and right-bottom
    // corners. A count of zero succeeds and changes nothing.
    for (int i = 0; i < count; ++i) {
        before += (i ? " " : "") + pointText(points[i]);
        points[i].x = toDeviceX(dc->mapping, points[i].x);
        points[i].y = toDeviceY(dc->mapping, points[i].y);
        after += " " + pointText(points[i]);
    }
    record(*dc, "LPtoDP", before + ", " + number(count), "TRUE" + after);
    return TRUE;
}

int GetClipBox(HDC handle, LPRECT rect) {
    Gdi& g = gdi();
    std::lock_guard<std::recursive_mutex> lock(g.mutex);
    Dc* dc = findDc(g, handle);
    if (dc == nullptr || rect == nullptr) return 0;
    RECT device;
    const int type = deviceClipBox(*dc, &device) ? kSimpleRegion : kNullRegion;
    *rect = type == kNullRegion ? RECT{0, 0, 0, 0}
                                : RECT{toLogicalX(dc->mapping, device.left),
                                       toLogicalY(dc->mapping, device.top),
                                       toLogicalX(dc->mapping, device.right),
                                       toLogicalY(dc->mapping, device.bottom)};
    record(*dc, "GetClipBox", "", regionTypeText(type) + " (" + rectText(*rect) + ")");
    return type;
}

// Takes exactly `length` bytes, so the text needs no terminator, and a null text is accepted only
// with length 0. The journal shows the logical position as passed, whereas a printer's list holds
// the device position.
BOOL TextOutA(HDC handle, int x, int y, LPCSTR text, int length) {
    Gdi& g = gdi();
    std::lock_guard<std::recursive_mutex> lock(g.mutex);
    Dc* dc = findDc(g, handle);
    if (dc == nullptr || (text == nullptr && length > 0) || length < 0) return FALSE;
    const std::string shown(text != nullptr ? text : "", static_cast<size_t>(length));
    if (!dc->recording) {
        dc->textOut.push_back(number(toDeviceX(dc->mapping, x)) + " " +
                              number(toDeviceY(dc->mapping, y)) + " " + shown);
    }
    record(*dc, "TextOutA",
           number(x) + ", " + number(y) + ", " +
               quoted(reinterpret_cast<const uint8_t*>(shown.data()), shown.size()) + ", " +
               number(length),
           "TRUE");
    return TRUE;
}

int SaveDC(HDC handle) {
    Gdi& g = gdi();
    std::lock_guard<std::recursive_mutex> lock(g.mutex);
    Dc* dc = findDc(g, handle);
    if (dc == nullptr) return 0;
    dc->saved.push_back(dc->state);
    // Levels count from 1, so the number returned is the depth after saving and 0 remains free to
    // mean failure.
    const int level = static_cast<int>(dc->saved.size());
    record(*dc, "SaveDC", "", number(level));
    return level;
}

BOOL RestoreDC(HDC handle, int saved) {
    Gdi& g = gdi();
    std::lock_guard<std::recursive_mutex> lock(g.mutex);
    Dc* dc = findDc(g, handle);
    if (dc == nullptr) return FALSE;
    const int depth = static_cast<int>(dc->saved.size());
    // A negative number counts back from the latest saved state (-1 is the latest).
    const int level = saved < 0 ? depth + saved + 1 : saved;
    // At depth 3, -1 selects level 3 and -3 level 1, while -4 gives 0 and is refused. An invalid
    // number leaves the state alone but is still journalled as FALSE.
    const bool valid = saved != 0 && level >= 1 && level <= depth;
    if (valid) {
        dc->state = dc->saved[static_cast<size_t>(level - 1)];
        // Drops the restored level and all those saved after it: restoring level 2 of 3 leaves
        // only level 1, so the same number cannot be restored twice without saving again.
        dc->saved.resize(static_cast<size_t>(level - 1));
    }
    record(*dc, "RestoreDC", number(saved), boolText(valid));
    return valid ? TRUE : FALSE;
}

HGDIOBJ GetStockObject(int which) {
    Gdi& g = gdi();
    std::lock_guard<std::recursive_mutex> lock(g.mutex);
    // Index 9 lies within the range but names no stock object, so it answers NULL like an index
    // outside the range.
    const bool known = which >= 0 && which < kStockObjects && which != 9;
    const HGDIOBJ result = known ? stockHandle(which) : nullptr;
    const std::string name = known ? std::string(kStockNames[which]) : number(which);
    recordEverywhere(g, "GetStockObject", name, objectText(g, result));
    return result;
}

HRGN CreateRectRgn(int left, int top, int right, int bottom) {
    Gdi& g = gdi();
    std::lock_guard<std::recursive_mutex> lock(g.mutex);
    GdiObject region{};
    region.kind = ObjectKind::Region;
    // The rectangle is kept ordered, as the system keeps it.
    region.rect = RECT{std::min(left, right), std::min(top, bottom), std::max(left, right),
                       std::max(top, bottom)};
    const HGDIOBJ result = newObject(g, region);
    // Journals the edges as the caller gave them, while the result shows them ordered: 10, 0, 2, 5
    // is kept as 2, 0, 10, 5.
    recordEverywhere(g, "CreateRectRgn", rectText(RECT{left, top, right, bottom}),
                     objectText(g, result));
    return result;
}

// Sorts the object into region, font or brush and replaces the matching part of the state.
// Anything else, such as a stock pen, the palette or an unknown handle, changes nothing and
// answers NULL, but is still journalled.
HGDIOBJ SelectObject(HDC handle, HGDIOBJ object) {
    Gdi& g = gdi();
    std::lock_guard<std::recursive_mutex> lock(g.mutex);
    Dc* dc = findDc(g, handle);
    if (dc == nullptr) return nullptr;
    HGDIOBJ result = nullptr;
    std::string resultText = "NULL";
    const int stock = stockIndex(object);
    const GdiObject* found = findObject(g, object);
    if (found != nullptr && found->kind == ObjectKind::Region) {
        // A region becomes the clipping region (copied); the answer is its kind.
        dc->state.hasClipRegion = true;
        // Replaces an earlier clipping region instead of intersecting with it. Because the
        // rectangle is copied, deleting the region object afterwards does not affect the clipping;
        // RestoreDC is what undoes it.
        dc->state.clipRegion = found->rect;
        const int type = (found->rect.right > found->rect.left &&
                          found->rect.bottom > found->rect.top)
                             ? kSimpleRegion
                             : kNullRegion;
        // The kind is returned in place of a handle, as the API does for regions. The values 1 and
        // 2 carry none of the handle tags, so selecting such a result again finds no object.
        result = reinterpret_cast<HGDIOBJ>(static_cast<uintptr_t>(type));
        resultText = regionTypeText(type);
    } else if ((found != nullptr && found->kind == ObjectKind::Font) ||
               (stock >= kFirstStockFont && stock <= kLastStockFont && stock != kDefaultPalette)) {
        // The previous handle goes back to the caller, which can select it again before deleting
        // its own font, as drawPlaceholder does.
        result = dc->state.font;
        dc->state.font = object;
        resultText = objectText(g, result);
    } else if (stock >= WHITE_BRUSH && stock <= kNullBrush) {
        result = dc->state.brush;
        dc->state.brush = object;
        resultText = objectText(g, result);
    }
    record(*dc, "SelectObject", objectText(g, object), resultText);
    return result;
}

int SetROP2(HDC handle, int mode) {
    Gdi& g = gdi();
    std::lock_guard<std::recursive_mutex> lock(g.mutex);
    Dc* dc = findDc(g, handle);
    // Valid modes run from 1 to 16, so a result of 0 can only mean failure.
    if (dc == nullptr || mode < 1 || mode > 16) return 0;
    const int previous = dc->state.rop2;
    dc->state.rop2 = mode;
    record(*dc, "SetROP2", rop2Text(mode), rop2Text(previous));
    return previous;
}

BOOL MoveToEx(HDC handle, int x, int y, LPPOINT previous) {
    Gdi& g = gdi();
    std::lock_guard<std::recursive_mutex> lock(g.mutex);
    Dc* dc = findDc(g, handle);
    if (dc == nullptr) return FALSE;
    if (previous != nullptr) *previous = dc->state.position;
    dc->state.position = POINT{x, y};
    record(*dc, "MoveToEx",
           number(x) + ", " + number(y) + ", " + (previous != nullptr ? "previous" : "NULL"),
           "TRUE");
    return TRUE;
}

// Moves the current position to the end point, so successive calls form a connected outline. No
// pixels are produced; the journal entry is the only trace of the line.
BOOL LineTo(HDC handle, int x, int y) {
    Gdi& g = gdi();
    std::lock_guard<std::recursive_mutex> lock(g.mutex);
    Dc* dc = findDc(g, handle);
    if (dc == nullptr) return FALSE;
    dc->state.position = POINT{x, y};
    record(*dc, "LineTo", number(x) + ", " + number(y), "TRUE");
    return TRUE;
}

HFONT CreateFontIndirectA(const LOGFONTA* font) {
    Gdi& g = gdi();
    std::lock_guard<std::recursive_mutex> lock(g.mutex);
    if (font == nullptr) {
        recordEverywhere(g, "CreateFontIndirectA", "NULL", "NULL");
        return nullptr;
    }
    GdiObject object{};
    object.kind = ObjectKind::Font;
    // The description is copied, so the caller's structure may go away after the call.
    object.font = *font;
    const HGDIOBJ result = newObject(g, object);
    const LOGFONTA& f = *font;
    const std::string description =
        "height " + number(f.lfHeight) + ", width " + number(f.lfWidth) + ", escapement " +
        number(f.lfEscapement) + ", orientation " + number(f.lfOrientation) + ", weight " +
        number(f.lfWeight) + ", italic " + number(f.lfItalic) + ", underline " +
        number(f.lfUnderline) + ", strike-out " + number(f.lfStrikeOut) + ", charset " +
        number(f.lfCharSet) + ", out precision " + number(f.lfOutPrecision) +
        ", clip precision " + number(f.lfClipPrecision) + ", quality " + number(f.lfQuality) +
        ", pitch and family " + number(f.lfPitchAndFamily) + ", face " + faceText(f.lfFaceName);
    recordEverywhere(g, "CreateFontIndirectA", description, objectText(g, result));
    return result;
}

// Answers the metrics the device context was created with, whichever font is selected. With height
// 16 and average width 7, drawPlaceholder puts its texts at left + 7, and at top + 16 and top +
// 32.
BOOL GetTextMetricsA(HDC handle, TEXTMETRICA* metrics) {
    Gdi& g = gdi();
    std::lock_guard<std::recursive_mutex> lock(g.mutex);
    Dc* dc = findDc(g, handle);
    if (dc == nullptr || metrics == nullptr) return FALSE;
    *metrics = dc->metrics;
    record(*dc, "GetTextMetricsA", "",
           "TRUE (height " + number(metrics->tmHeight) + ", average width " +
               number(metrics->tmAveCharWidth) + ")");
    return TRUE;
}

BOOL DeleteObject(HGDIOBJ object) {
    Gdi& g = gdi();
    std::lock_guard<std::recursive_mutex> lock(g.mutex);
    // The name must be taken before the erase, since afterwards the handle would only read as an
    // unknown object.
    const std::string name = objectText(g, object);
    // Stock objects are never deleted; deleting one answers TRUE, as the system does.
    const bool stock = stockIndex(object) >= 0;
    // Deleting the same handle twice answers FALSE the second time, because its number is not
    // given out again. NULL has no entry and also answers FALSE.
    const bool erased = g.objects.erase(reinterpret_cast<uintptr_t>(object)) != 0;
    const BOOL result = (stock || erased) ? TRUE : FALSE;
    recordEverywhere(g, "DeleteObject", name, boolText(result));
    return result;
}

int FillRect(HDC handle, const RECT* rect, HBRUSH brush) {
    Gdi& g = gdi();
    std::lock_guard<std::recursive_mutex> lock(g.mutex);
    Dc* dc = findDc(g, handle);
    if (dc == nullptr || rect == nullptr) return 0;
    // The brush is only named in the journal, not checked: an unknown one is recorded as such and
    // the call still answers 1.
    record(*dc, "FillRect", rectText(*rect) + ", " + objectText(g, brush), "1");
    return 1;
}
