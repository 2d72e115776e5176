// Portable stand-in: the Win32 types, structures and constants the filter and its hosts use.
#ifndef PX8EPS_PLATFORM_PORTABLE_WIN_TYPES_H
#define PX8EPS_PLATFORM_PORTABLE_WIN_TYPES_H

#include <cstdint>

#define WINAPI
#define CALLBACK
#define __stdcall
#define __cdecl

typedef int32_t BOOL;
typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef uint32_t UINT;
typedef int32_t INT;
// Fixed at 32 bits, where the compiler's own long may have 64, so the structures below keep their
// sizes.
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef intptr_t INT_PTR;
typedef uintptr_t UINT_PTR;
typedef uintptr_t SIZE_T;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef char CHAR;
typedef char* LPSTR;
typedef const char* LPCSTR;
// Takes no arguments as declared; a caller casts it to the function's real type before calling.
typedef intptr_t (*FARPROC)();

#define TRUE 1
#define FALSE 0

// Opaque handles: never dereferenced by their users; each names an entry of the layer's tables.
struct PortableHandle_;
typedef PortableHandle_* HANDLE;
// Handle names that share one pointer type convert silently, so the compiler does not catch a
// mix-up between them.
typedef HANDLE HGLOBAL;
typedef HANDLE HLOCAL;
struct PortableModule;
typedef PortableModule* HMODULE;
typedef HMODULE HINSTANCE;
struct PortableDc;
typedef PortableDc* HDC;
struct PortableGdiObject;
typedef PortableGdiObject* HGDIOBJ;
// Fonts, regions, brushes, pens and bitmaps are all plain HGDIOBJ here, so each passes to
// SelectObject or DeleteObject without a cast.
typedef HGDIOBJ HFONT;
typedef HGDIOBJ HRGN;
typedef HGDIOBJ HBRUSH;
typedef HGDIOBJ HPEN;
typedef HGDIOBJ HBITMAP;

// Carries a number in a pointer's value; it must not be read as text. The WORD cast keeps the low
// 16 bits, so 3 stays 3 and 65539 also becomes 3.
#define MAKEINTRESOURCEA(i) (reinterpret_cast<LPCSTR>(static_cast<uintptr_t>(static_cast<WORD>(i))))
// True for pointer values below 65536, which includes null.
#define IS_INTRESOURCE(p) ((reinterpret_cast<uintptr_t>(p) >> 16) == 0)

// Global heap.
#define GMEM_FIXED 0x0000
#define GMEM_MOVEABLE 0x0002
#define GMEM_ZEROINIT 0x0040
#define GMEM_SHARE 0x2000
#define GMEM_DDESHARE 0x2000
// Combines to 0x0042.
#define GHND (GMEM_MOVEABLE | GMEM_ZEROINIT)

// Thread-local storage.
#define TLS_OUT_OF_INDEXES 0xFFFFFFFFu

// Slim reader/writer lock, taken exclusively: all zero is a free lock, so a static one needs
// no set-up.
struct SRWLOCK {
    uint32_t state;
};
typedef SRWLOCK* PSRWLOCK;
#define SRWLOCK_INIT {0}

// Module notifications.
#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1
#define DLL_THREAD_ATTACH 2
#define DLL_THREAD_DETACH 3

struct POINT {
    LONG x;
    LONG y;
};
struct RECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
};
typedef RECT* LPRECT;
typedef const RECT* LPCRECT;
typedef POINT* LPPOINT;

#pragma pack(push, 2)
// Packing to 2 puts bfSize at offset 2 and bfOffBits at 10, 14 bytes in all. Natural alignment
// would pad after bfType and make it 16.
struct BITMAPFILEHEADER {
    WORD bfType;
    DWORD bfSize;
    WORD bfReserved1;
    WORD bfReserved2;
    DWORD bfOffBits;
};
#pragma pack(pop)

// Needs no padding: three 4-byte fields, two 2-byte ones and six more of 4 bytes make 40.
struct BITMAPINFOHEADER {
    DWORD biSize;
    LONG biWidth;
    LONG biHeight;
    WORD biPlanes;
    WORD biBitCount;
    DWORD biCompression;
    DWORD biSizeImage;
    LONG biXPelsPerMeter;
    LONG biYPelsPerMeter;
    DWORD biClrUsed;
    DWORD biClrImportant;
};
// Blue comes first in memory, so RGB bytes cannot be copied in as they are.
struct RGBQUAD {
    BYTE rgbBlue;
    BYTE rgbGreen;
    BYTE rgbRed;
    BYTE rgbReserved;
};
struct BITMAPINFO {
    BITMAPINFOHEADER bmiHeader;
    // Declares one entry only. A longer colour table needs storage beyond sizeof(BITMAPINFO): 256
    // entries take 40 + 256 * 4 = 1064 bytes.
    RGBQUAD bmiColors[1];
};
#define BI_RGB 0

#define LF_FACESIZE 32
struct LOGFONTA {
    LONG lfHeight;
    LONG lfWidth;
    LONG lfEscapement;
    LONG lfOrientation;
    LONG lfWeight;
    BYTE lfItalic;
    BYTE lfUnderline;
    BYTE lfStrikeOut;
    BYTE lfCharSet;
    BYTE lfOutPrecision;
    BYTE lfClipPrecision;
    BYTE lfQuality;
    BYTE lfPitchAndFamily;
    // The NUL counts towards the 32, which leaves 31 characters for the name.
    CHAR lfFaceName[LF_FACESIZE];
};
struct TEXTMETRICA {
    LONG tmHeight;
    LONG tmAscent;
    LONG tmDescent;
    LONG tmInternalLeading;
    LONG tmExternalLeading;
    LONG tmAveCharWidth;
    LONG tmMaxCharWidth;
    LONG tmWeight;
    LONG tmOverhang;
    LONG tmDigitizedAspectX;
    LONG tmDigitizedAspectY;
    BYTE tmFirstChar;
    BYTE tmLastChar;
    BYTE tmDefaultChar;
    BYTE tmBreakChar;
    BYTE tmItalic;
    BYTE tmUnderlined;
    BYTE tmStruckOut;
    BYTE tmPitchAndFamily;
    BYTE tmCharSet;
};
#define FW_NORMAL 400

// Escapes.
#define QUERYESCSUPPORT 8
#define POSTSCRIPT_PASSTHROUGH 4115

// Stock objects and raster operations.
#define WHITE_BRUSH 0
#define BLACK_BRUSH 4
#define R2_BLACK 1
#define R2_COPYPEN 13

#endif
