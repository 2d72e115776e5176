/* pxview: a small Win32 viewer on the EPS filter, linked by name with its import library.
 * File Open shows a document: its embedded image or TIFF preview painted with StretchDIBits
 * from rows read in strips, at 100 % with scroll bars or fitted to the window; a placeholder
 * drawn by PXDLrender. File Print sends it to a PostScript printer chosen in the print dialog.
 *   pxview [FILE]
 *   pxview --capture OUT.bmp FILE   a window of the image's size at 100 %, painted once and
 *                                   copied from its device context into OUT.bmp; then exits
 *   pxview --print PRINTER FILE     prints without the dialog
 * Exit status of the last two: 0 done, 1 the filter refused, 2 a usage or file error. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <windows.h>
#include <commdlg.h>

#include "pxhost.h"

enum {
    ID_OPEN = 1,
    ID_PRINT,
    ID_EXIT,
    ID_ACTUAL_SIZE,
    ID_FIT,
    WM_CAPTURE = WM_APP + 1,
    STRIP_ROWS = 256,
    LINE_STEP = 16
};

static const char kClass[] = "PxViewWindow";

static struct {
    HWND window;
    char path[MAX_PATH];  /* the document's source: lives as long as the document */
    int open;
    PxDocument document;
    uint8_t* bits;        /* the whole image, bottom-up */
    BITMAPINFO* bitmap;   /* its header and palette */
    int fit;
    int scrollX, scrollY;
    const char* captureOut;
    int captured;
} view;

static void report(const char* text) {
    if (view.captureOut != NULL) {
        fprintf(stderr, "pxview: %s\n", text);
    } else {
        MessageBoxA(view.window, text, "pxview", MB_OK | MB_ICONEXCLAMATION);
    }
}

static void closeDocument(void) {
    if (view.open) pxCloseDocument(&view.document);
    free(view.bits);
    free(view.bitmap);
    view.bits = NULL;
    view.bitmap = NULL;
    view.open = 0;
    view.scrollX = view.scrollY = 0;
}

/* The rows, strip by strip, into one bottom-up bitmap: rows top ... top + n - 1 go where a DIB
 * keeps them, (height - top - n) rows from its start. */
static int32_t readImage(PxDocument* d) {
    const int32_t height = d->info.height;
    int32_t top, status = PXDL_STATUS_OK;
    view.bits = (uint8_t*)malloc((size_t)d->rowBytes * (size_t)height);
    view.bitmap = (BITMAPINFO*)malloc(sizeof(BITMAPINFOHEADER) + 256 * sizeof(RGBQUAD));
    if (view.bits == NULL || view.bitmap == NULL) return PXDL_STATUS_NO_ROOM;
    view.bitmap->bmiHeader = d->header;
    view.bitmap->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    view.bitmap->bmiHeader.biCompression = BI_RGB;
    view.bitmap->bmiHeader.biClrUsed = (DWORD)d->paletteSize;
    memcpy(view.bitmap->bmiColors, d->palette, (size_t)d->paletteSize * sizeof(RGBQUAD));
    for (top = 0; status == PXDL_STATUS_OK && top < height; top += STRIP_ROWS) {
        const int32_t rows = height - top < STRIP_ROWS ? height - top : STRIP_ROWS;
        status = pxReadRows(d, top, rows, view.bits + (size_t)(height - top - rows) * d->rowBytes);
    }
    return status;
}

static int openDocument(const char* path) {
    char error[100], text[MAX_PATH + 160];
    int32_t status;
    closeDocument();
    lstrcpynA(view.path, path, sizeof view.path);
    status = pxOpenDocument(view.path, &view.document, error);
    view.open = 1;
    if (status == PXDL_STATUS_OK && view.document.mode != PX_PLACEHOLDER) {
        status = readImage(&view.document);
        if (status != PXDL_STATUS_OK) pxErrorText(error, sizeof error);
    }
    if (status != PXDL_STATUS_OK) {
        sprintf(text, "%.200s: status %ld: %s", view.path, (long)status, error);
        closeDocument();
        report(text);
        return 0;
    }
    if (view.window != NULL) SetWindowTextA(view.window, view.path);
    return 1;
}

/* Where the document goes in the client area: its own size at 100 % (less the scrolled part),
 * or the largest size of its shape that fits. */
static RECT placement(void) {
    RECT client, place;
    const int32_t width = view.document.info.width, height = view.document.info.height;
    GetClientRect(view.window, &client);
    if (view.fit && width > 0 && height > 0) {
        const double sx = (double)client.right / width, sy = (double)client.bottom / height;
        const double scale = sx < sy ? sx : sy;
        SetRect(&place, 0, 0, (int)(width * scale), (int)(height * scale));
    } else {
        SetRect(&place, -view.scrollX, -view.scrollY, width - view.scrollX, height - view.scrollY);
    }
    return place;
}

static void paint(HDC dc) {
    RECT place;
    if (!view.open) return;
    place = placement();
    if (view.document.mode == PX_PLACEHOLDER) {
        /* The placeholder takes in its rectangle's last column and row. */
        place.right -= 1;
        place.bottom -= 1;
        PXDLrender(view.document.image, dc, &place, 0);
        return;
    }
    SetStretchBltMode(dc, COLORONCOLOR);
    StretchDIBits(dc, place.left, place.top, place.right - place.left, place.bottom - place.top,
                  0, 0, view.document.info.width, view.document.info.height, view.bits,
                  view.bitmap, DIB_RGB_COLORS, SRCCOPY);
}

/* One scroll bar over `extent` pixels of which `page` show; keeps `position` within them. */
static void setScrollBar(int bar, int extent, int page, int* position) {
    SCROLLINFO info;
    if (*position > extent - page) *position = extent - page;
    if (*position < 0) *position = 0;
    memset(&info, 0, sizeof info);
    info.cbSize = sizeof info;
    info.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
    info.nMax = extent - 1;
    info.nPage = (UINT)page;
    info.nPos = *position;
    SetScrollInfo(view.window, bar, &info, TRUE);
}

/* Scroll bars at 100 %, where the image is larger than the client area; none when fitted. */
static void updateScrollBars(void) {
    RECT client;
    const int active = view.open && !view.fit;
    GetClientRect(view.window, &client);
    setScrollBar(SB_HORZ, active ? view.document.info.width : 0, client.right, &view.scrollX);
    setScrollBar(SB_VERT, active ? view.document.info.height : 0, client.bottom, &view.scrollY);
}

static void scroll(int bar, WPARAM request) {
    SCROLLINFO info;
    int* position = bar == SB_HORZ ? &view.scrollX : &view.scrollY;
    int to;
    memset(&info, 0, sizeof info);
    info.cbSize = sizeof info;
    info.fMask = SIF_ALL;
    GetScrollInfo(view.window, bar, &info);
    to = *position;
    switch (LOWORD(request)) {
    case SB_LINEUP: to -= LINE_STEP; break;
    case SB_LINEDOWN: to += LINE_STEP; break;
    case SB_PAGEUP: to -= (int)info.nPage; break;
    case SB_PAGEDOWN: to += (int)info.nPage; break;
    case SB_THUMBTRACK: to = info.nTrackPos; break;
    default: return;
    }
    if (to > info.nMax - (int)info.nPage + 1) to = info.nMax - (int)info.nPage + 1;
    if (to < 0) to = 0;
    *position = to;
    updateScrollBars();
    InvalidateRect(view.window, NULL, TRUE);
}

/* File Print: the print dialog gives the printer's device context; one page. */
static void printDocument(void) {
    PRINTDLGA dialog;
    DOCINFOA job;
    int32_t status = PXDL_STATUS_PRINT_FAILED;
    if (!view.open) return;
    memset(&dialog, 0, sizeof dialog);
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = view.window;
    dialog.Flags = PD_RETURNDC | PD_NOSELECTION | PD_NOPAGENUMS;
    if (!PrintDlgA(&dialog)) return;
    memset(&job, 0, sizeof job);
    job.cbSize = sizeof job;
    job.lpszDocName = view.path;
    if (StartDocA(dialog.hDC, &job) > 0 && StartPage(dialog.hDC) > 0) {
        status = pxPrintPage(&view.document, dialog.hDC);
        if (status == PXDL_STATUS_OK) {
            EndPage(dialog.hDC);
            EndDoc(dialog.hDC);
        } else {
            AbortDoc(dialog.hDC);
        }
    }
    if (status != PXDL_STATUS_OK) {
        char text[100];
        pxErrorText(text, sizeof text);
        report(text[0] != '\0' ? text : "the printer refused the job");
    }
    DeleteDC(dialog.hDC);
    if (dialog.hDevMode != NULL) GlobalFree(dialog.hDevMode);
    if (dialog.hDevNames != NULL) GlobalFree(dialog.hDevNames);
}

static void chooseDocument(void) {
    char path[MAX_PATH] = "";
    OPENFILENAMEA dialog;
    memset(&dialog, 0, sizeof dialog);
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = view.window;
    dialog.lpstrFilter = "EPS documents\0*.eps;*.epsf;*.epsi;*.epi\0All files\0*.*\0";
    dialog.lpstrFile = path;
    dialog.nMaxFile = sizeof path;
    dialog.Flags = OFN_FILEMUSTEXIST | OFN_HIDEREADONLY;
    if (GetOpenFileNameA(&dialog) && openDocument(path)) {
        updateScrollBars();
        InvalidateRect(view.window, NULL, TRUE);
    }
}

/* --capture: the client area, as painted, from the window's device context into a BMP file. */
static int capture(void) {
    const int32_t width = view.document.info.width, height = view.document.info.height;
    BITMAPINFOHEADER header;
    void* bits = NULL;
    HDC windowDc = GetDC(view.window), memoryDc = CreateCompatibleDC(windowDc);
    HBITMAP bitmap;
    FILE* out;
    int ok = 0;
    memset(&header, 0, sizeof header);
    header.biSize = sizeof header;
    header.biWidth = width;
    header.biHeight = height;
    header.biPlanes = 1;
    header.biBitCount = 24;
    bitmap = CreateDIBSection(memoryDc, (BITMAPINFO*)&header, DIB_RGB_COLORS, &bits, NULL, 0);
    if (bitmap != NULL) {
        const uint32_t rowBytes = ((uint32_t)width * 24 + 31) / 32 * 4;
        HGDIOBJ old = SelectObject(memoryDc, bitmap);
        BitBlt(memoryDc, 0, 0, width, height, windowDc, 0, 0, SRCCOPY);
        GdiFlush();
        out = fopen(view.captureOut, "wb");
        if (out != NULL) {
            ok = pxWriteBmpHeaders(out, &header, NULL, 0, rowBytes, height) &&
                 fwrite(bits, rowBytes, (size_t)height, out) == (size_t)height;
            ok = fclose(out) == 0 && ok;
        }
        SelectObject(memoryDc, old);
        DeleteObject(bitmap);
    }
    DeleteDC(memoryDc);
    ReleaseDC(view.window, windowDc);
    if (!ok) fprintf(stderr, "pxview: cannot write %s\n", view.captureOut);
    return ok ? 0 : 2;
}

static void checkViewMenu(void) {
    HMENU menu = GetMenu(view.window);
    CheckMenuItem(menu, ID_ACTUAL_SIZE, view.fit ? MF_UNCHECKED : MF_CHECKED);
    CheckMenuItem(menu, ID_FIT, view.fit ? MF_CHECKED : MF_UNCHECKED);
}

static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(window, &ps);
        paint(dc);
        EndPaint(window, &ps);
        if (view.captureOut != NULL && !view.captured) {
            view.captured = 1;
            PostMessageA(window, WM_CAPTURE, 0, 0);
        }
        return 0;
    }
    case WM_CAPTURE:
        PostQuitMessage(capture());
        return 0;
    case WM_SIZE:
        updateScrollBars();
        if (view.fit) InvalidateRect(window, NULL, TRUE);
        return 0;
    case WM_HSCROLL:
        scroll(SB_HORZ, wParam);
        return 0;
    case WM_VSCROLL:
        scroll(SB_VERT, wParam);
        return 0;
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case ID_OPEN: chooseDocument(); break;
        case ID_PRINT: printDocument(); break;
        case ID_EXIT: DestroyWindow(window); break;
        case ID_ACTUAL_SIZE:
        case ID_FIT:
            view.fit = LOWORD(wParam) == ID_FIT;
            checkViewMenu();
            updateScrollBars();
            InvalidateRect(window, NULL, TRUE);
            break;
        }
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

static HMENU makeMenu(void) {
    HMENU bar = CreateMenu(), file = CreatePopupMenu(), show = CreatePopupMenu();
    AppendMenuA(file, MF_STRING, ID_OPEN, "&Open...\tCtrl+O");
    AppendMenuA(file, MF_STRING, ID_PRINT, "&Print...");
    AppendMenuA(file, MF_SEPARATOR, 0, NULL);
    AppendMenuA(file, MF_STRING, ID_EXIT, "E&xit");
    AppendMenuA(show, MF_STRING | MF_CHECKED, ID_ACTUAL_SIZE, "&Actual size (100 %)");
    AppendMenuA(show, MF_STRING, ID_FIT, "&Fit to window");
    AppendMenuA(bar, MF_POPUP, (UINT_PTR)file, "&File");
    AppendMenuA(bar, MF_POPUP, (UINT_PTR)show, "&View");
    return bar;
}

/* A window whose client area is at least `width` x `height` (the menu bar may wrap on a
 * narrow window, so the size is checked and grown). */
static void sizeClientArea(int width, int height) {
    int attempt;
    for (attempt = 0; attempt < 4; ++attempt) {
        RECT client, frame;
        GetClientRect(view.window, &client);
        if (client.right >= width && client.bottom >= height) return;
        GetWindowRect(view.window, &frame);
        SetWindowPos(view.window, NULL, 0, 0,
                     frame.right - frame.left + (width > client.right ? width - client.right : 0),
                     frame.bottom - frame.top +
                         (height > client.bottom ? height - client.bottom : 0),
                     SWP_NOMOVE | SWP_NOZORDER);
    }
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int show) {
    const DWORD style = WS_OVERLAPPEDWINDOW | WS_HSCROLL | WS_VSCROLL;
    const char *file = NULL, *printer = NULL;
    ACCEL keys[1];
    HACCEL accelerators;
    WNDCLASSA windowClass;
    MSG message;
    RECT frame;
    (void)previous;
    (void)commandLine;
    if (__argc == 4 && strcmp(__argv[1], "--capture") == 0) {
        view.captureOut = __argv[2];
        file = __argv[3];
    } else if (__argc == 4 && strcmp(__argv[1], "--print") == 0) {
        printer = __argv[2];
        file = __argv[3];
    } else if (__argc == 2 && __argv[1][0] != '-') {
        file = __argv[1];
    } else if (__argc != 1) {
        fprintf(stderr, "usage: pxview [FILE] | --capture OUT.bmp FILE | --print PRINTER FILE\n");
        return 2;
    }
    /* The companion first, by full path from this program's folder. */
    pxLoadCompanion();
    if (printer != NULL) {
        char error[100];
        int printed;
        if (!openDocument(file)) return 1;
        printed = pxPrintOnPrinter(&view.document, printer, error);
        if (!printed) fprintf(stderr, "pxview: printing on %s: %s\n", printer, error);
        closeDocument();
        return printed ? 0 : 1;
    }
    if (file != NULL && !openDocument(file) && view.captureOut != NULL) return 1;

    memset(&windowClass, 0, sizeof windowClass);
    windowClass.lpfnWndProc = windowProc;
    windowClass.hInstance = instance;
    windowClass.hCursor = LoadCursor(NULL, IDC_ARROW);
    windowClass.hbrBackground = (HBRUSH)GetStockObject(WHITE_BRUSH);
    windowClass.lpszClassName = kClass;
    RegisterClassA(&windowClass);
    SetRect(&frame, 0, 0, 640, 480);
    if (view.captureOut != NULL) SetRect(&frame, 0, 0, view.document.info.width,
                                         view.document.info.height);
    AdjustWindowRect(&frame, style, TRUE);
    view.window = CreateWindowA(kClass, file != NULL ? view.path : "pxview", style, 0, 0,
                                frame.right - frame.left, frame.bottom - frame.top, NULL,
                                makeMenu(), instance, NULL);
    if (view.window == NULL) return 2;
    if (view.captureOut != NULL) {
        sizeClientArea(view.document.info.width, view.document.info.height);
    }
    updateScrollBars();
    ShowWindow(view.window, view.captureOut != NULL ? SW_SHOWNORMAL : show);
    UpdateWindow(view.window);

    keys[0].fVirt = FCONTROL | FVIRTKEY;
    keys[0].key = 'O';
    keys[0].cmd = ID_OPEN;
    accelerators = CreateAcceleratorTableA(keys, 1);
    while (GetMessageA(&message, NULL, 0, 0) > 0) {
        if (!TranslateAcceleratorA(view.window, accelerators, &message)) {
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
    }
    DestroyAcceleratorTable(accelerators);
    closeDocument();
    return (int)message.wParam;
}
