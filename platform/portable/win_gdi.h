// Portable stand-in: the GDI and user calls of drawing and printing.
// Device contexts are made by the layer's controls (portable_controls.h): a recording device
// that journals every call, and a printer whose pass-through escape hands each write to a sink.
#ifndef PX8EPS_PLATFORM_PORTABLE_WIN_GDI_H
#define PX8EPS_PLATFORM_PORTABLE_WIN_GDI_H

#include "win_types.h"

int Escape(HDC dc, int escape, int inputSize, LPCSTR input, LPVOID output);
BOOL LPtoDP(HDC dc, LPPOINT points, int count);
int GetClipBox(HDC dc, LPRECT rect);
BOOL TextOutA(HDC dc, int x, int y, LPCSTR text, int length);
int SaveDC(HDC dc);
BOOL RestoreDC(HDC dc, int saved);
HGDIOBJ GetStockObject(int which);
HRGN CreateRectRgn(int left, int top, int right, int bottom);
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
int SetROP2(HDC dc, int mode);
BOOL MoveToEx(HDC dc, int x, int y, LPPOINT previous);
BOOL LineTo(HDC dc, int x, int y);
HFONT CreateFontIndirectA(const LOGFONTA* font);
BOOL GetTextMetricsA(HDC dc, TEXTMETRICA* metrics);
BOOL DeleteObject(HGDIOBJ object);
int FillRect(HDC dc, const RECT* rect, HBRUSH brush);
BOOL IntersectRect(LPRECT result, const RECT* a, const RECT* b);
BOOL OffsetRect(LPRECT rect, int dx, int dy);

#endif
