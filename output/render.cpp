// The placeholder drawn on a device context: a white, black-framed box with two lines of text in
// its upper-left corner, the same in every mode.
#include "filter/entry_lock.h"
#include "filter/exports.h"
#include "record/eps_image.h"

namespace {

// The font of the texts: "system" at weight 400, every other field 0, the face name padded with
// NUL bytes to its full size.
LOGFONTA placeholderFont() {
    LOGFONTA font = {};
    font.lfWeight = FW_NORMAL;
    const char face[] = "system";
    for (unsigned i = 0; i < sizeof face; ++i) font.lfFaceName[i] = face[i];
    return font;
}

// a + b with the 32-bit wrap of the machine, free of undefined behaviour at the limits.
LONG plus(LONG a, LONG b) {
    return static_cast<LONG>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// Draws the placeholder over `rect` (logical units) and leaves the device context as it was:
// its state saved and restored around the drawing, the font and region made here deleted.
void drawPlaceholder(HDC dc, const RECT& rect) {
    RECT device = rect;
    LPtoDP(dc, reinterpret_cast<LPPOINT>(&device), 2);
    const int saved = SaveDC(dc);
    FillRect(dc, &rect, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));

    // One device unit more to the right and below, so that the frame's right and bottom
    // edges, drawn on the rectangle's last column and row, are inside the region.
    const HRGN region = CreateRectRgn(device.left, device.top, plus(device.right, 1), plus(device.bottom, 1));
    SelectObject(dc, region);
    SetROP2(dc, R2_BLACK);
    MoveToEx(dc, rect.left, rect.top, nullptr);
    LineTo(dc, rect.right, rect.top);
    LineTo(dc, rect.right, rect.bottom);
    LineTo(dc, rect.left, rect.bottom);
    LineTo(dc, rect.left, rect.top);

    const LOGFONTA description = placeholderFont();
    const HFONT font = CreateFontIndirectA(&description);
    const HGDIOBJ previousFont = SelectObject(dc, font);
    TEXTMETRICA metrics = {};
    GetTextMetricsA(dc, &metrics);
    const LONG textX = plus(rect.left, metrics.tmAveCharWidth);
    TextOutA(dc, textX, plus(rect.top, metrics.tmHeight), "EPSF", 4);
    char line[64];
    const int length = wsprintfA(line, "File: %s", "EPS Image");
    TextOutA(dc, textX, plus(rect.top, plus(metrics.tmHeight, metrics.tmHeight)), line, length);

    SelectObject(dc, previousFont);
    DeleteObject(font);
    RestoreDC(dc, saved);
    DeleteObject(region);
}

}  // namespace

// STATUS_OK once the record could be locked (drawing failures are not reported), else
// STATUS_INVALID_HANDLE with ERR_HANDLE and nothing drawn; a missing rectangle gives
// STATUS_BAD_POINTER, nothing drawn. The record is not read or changed.
extern "C" int32_t PXAPI PXDLrender(HGLOBAL image, HDC dc, const RECT* rect, uint32_t) {
    SERIALISED_ENTRY();
    if (lockImage(image) == nullptr) return STATUS_INVALID_HANDLE;
    if (rect == nullptr) {
        unlockImage(image);
        return STATUS_BAD_POINTER;
    }
    drawPlaceholder(dc, *rect);
    unlockImage(image);
    return STATUS_OK;
}
