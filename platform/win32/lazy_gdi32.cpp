// The drawing library's functions that the filter and the hosts call, bound on first use
// (lazy_imports.h). A function called anywhere in a module but missing here is imported at load
// again, which scripts/check-exports reports for the filter modules.
#include "platform/win32/lazy_imports.h"

namespace {
lazy::Library gdi32 = {"gdi32.dll", nullptr};
}

PX_LAZY_IMPORT(gdi32, AbortDoc, 4)
PX_LAZY_IMPORT(gdi32, CreateCompatibleDC, 4)
PX_LAZY_IMPORT(gdi32, CreateDCA, 16)
PX_LAZY_IMPORT(gdi32, CreateDIBSection, 24)
PX_LAZY_IMPORT(gdi32, CreateFontIndirectA, 4)
PX_LAZY_IMPORT(gdi32, CreateRectRgn, 16)
PX_LAZY_IMPORT(gdi32, DeleteDC, 4)
PX_LAZY_IMPORT(gdi32, DeleteObject, 4)
PX_LAZY_IMPORT(gdi32, EndDoc, 4)
PX_LAZY_IMPORT(gdi32, EndPage, 4)
PX_LAZY_IMPORT(gdi32, Escape, 20)
PX_LAZY_IMPORT(gdi32, GdiFlush, 0)
PX_LAZY_IMPORT(gdi32, GetClipBox, 8)
PX_LAZY_IMPORT(gdi32, GetDeviceCaps, 8)
PX_LAZY_IMPORT(gdi32, GetStockObject, 4)
PX_LAZY_IMPORT(gdi32, GetTextMetricsA, 8)
PX_LAZY_IMPORT(gdi32, LPtoDP, 12)
PX_LAZY_IMPORT(gdi32, LineTo, 12)
PX_LAZY_IMPORT(gdi32, MoveToEx, 16)
PX_LAZY_IMPORT(gdi32, RestoreDC, 8)
PX_LAZY_IMPORT(gdi32, SaveDC, 4)
PX_LAZY_IMPORT(gdi32, SelectObject, 8)
PX_LAZY_IMPORT(gdi32, SetROP2, 8)
PX_LAZY_IMPORT(gdi32, StartDocA, 8)
PX_LAZY_IMPORT(gdi32, StartDocW, 8)
PX_LAZY_IMPORT(gdi32, StartPage, 4)
PX_LAZY_IMPORT(gdi32, TextOutA, 20)
