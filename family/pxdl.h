/* pxdl.h: the interface of the PXDL filter family (PX8EPS.dll, px8tif.dil and their kin).
 *
 * A host written in C or C++ includes this header as it is, alone or before or after
 * <windows.h>, and binds a module's entries either way:
 * - by name: call the prototypes below and link with the import library (libPX8EPS.dll.a for
 *   mingw-w64, PX8EPS.lib for Microsoft's linker);
 * - by ordinal: GetProcAddress(module, MAKEINTRESOURCEA(PXDL_ORDINAL_...)) into the entry types.
 * Every entry is stdcall and takes 32-bit words; the host's stream callbacks are cdecl. Plain C
 * (C89 on), fixed-width types, no other header of the family needed.
 *
 * The same header serves the x64 builds of the modules (one calling convention, undecorated
 * names, the same ordinals). There what is a pointer here is 64 bits wide (the image handle,
 * device contexts, buffers, the callbacks); what is uint32_t stays 32 bits: `source`, `stream`,
 * `hostParam`, the handle `open` stores and DibInfo.hostWord. Pass an index or a Windows handle
 * there, never a pointer.
 *
 * On Windows the rectangles, bitmap headers, memory handles and device contexts are the
 * system's own types, declared here over the system's own tags (struct tagRECT, struct
 * tagBITMAPINFOHEADER, struct HDC__ of STRICT handles), so that RECT and PxdlRect are one type
 * whichever header comes first; their members come from <windows.h>. Elsewhere the header
 * declares layouts of its own that are the same in memory.
 *
 * PXDL_IMPORT marks the prototypes as imported from a DLL; a module that defines the entries
 * defines it empty before including this header. */
#ifndef PXDL_H
#define PXDL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#define PXDL_API __stdcall
#define PXDL_CALLBACK __cdecl
#ifndef PXDL_IMPORT
#define PXDL_IMPORT __declspec(dllimport)
#endif
#else
#define PXDL_API
#define PXDL_CALLBACK
#ifndef PXDL_IMPORT
#define PXDL_IMPORT
#endif
#endif

/* Status word of every entry but PXDLget_ver and PXDLverify_img: 1 is success. */
#define PXDL_STATUS_OK 1
#define PXDL_STATUS_BAD_FILE 3
#define PXDL_STATUS_OPEN_FAILED 4
#define PXDL_STATUS_UNKNOWN_OPTION 5
#define PXDL_STATUS_NO_ROOM 6
#define PXDL_STATUS_INVALID_HANDLE 8
#define PXDL_STATUS_NOT_SUPPORTED 9
#define PXDL_STATUS_PRINT_FAILED 11
#define PXDL_STATUS_BAD_POINTER 36

/* DibInfo flag bits. The EPS filter sets 0x2 and 0x4 in every mode, and 0x1 and 0x8 for a
 * placeholder (a bitmap with no pixels); the TIFF companion sets PXDL_DIB_FROM_TIFF, so that a
 * host can tell a preview's rows from an embedded image's. */
#define PXDL_DIB_PLACEHOLDER 0x9u
#define PXDL_DIB_FROM_TIFF 0x10u

/* The entry table: 23 slots from ordinal 2; 10, 12, 17, 19, 20 and 21 are empty. */
#define PXDL_ORDINAL_SET_EXT 2
#define PXDL_ORDINAL_INIT_IMAGE 3
#define PXDL_ORDINAL_CLOSE_IMAGE 4
#define PXDL_ORDINAL_OPEN 5
#define PXDL_ORDINAL_CLOSE_KEEP 6
#define PXDL_ORDINAL_READ_ROWS 7
#define PXDL_ORDINAL_SET_ROW 8
#define PXDL_ORDINAL_BUILD_DIB_HEAD 9
#define PXDL_ORDINAL_PRINT 11
#define PXDL_ORDINAL_RENDER 13
#define PXDL_ORDINAL_ERROR_STRING 14
#define PXDL_ORDINAL_GET_VER 15
#define PXDL_ORDINAL_IMG_NAME 16
#define PXDL_ORDINAL_ESCAPE 18
#define PXDL_ORDINAL_VERIFY_IMG 22
#define PXDL_ORDINAL_OPTION_NAMES 23
#define PXDL_ORDINAL_OPTION_VALUE 24

/* Every module has one option, its file extension: this name, a 4-byte value, this type. */
#define PX_OPTION_NAME "EXTENSION"
#define PX_OPTION_TYPE 256u

#if defined(_WIN32)
/* The system's own types, by their tags: complete once <windows.h> is included. */
struct tagRECT;
struct tagBITMAPINFOHEADER;
struct HDC__;
/* A module's image handle: a movable global-heap block of the module's (HGLOBAL). */
typedef void* PxdlImage;
typedef struct HDC__* PxdlDc;
typedef struct tagRECT PxdlRect;
typedef struct tagBITMAPINFOHEADER PxdlBitmapInfoHeader;
#elif defined(PXDL_PLATFORM_TYPES)
/* Our own code on other systems: the types of its platform layer. */
typedef HGLOBAL PxdlImage;
typedef HDC PxdlDc;
typedef RECT PxdlRect;
typedef BITMAPINFOHEADER PxdlBitmapInfoHeader;
#else
/* A module's image handle: a movable global-heap block of the module's. */
typedef void* PxdlImage;
/* A GDI device context. */
typedef void* PxdlDc;
typedef struct PxdlRect {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
} PxdlRect;
/* The Windows BITMAPINFOHEADER, 40 bytes. */
typedef struct PxdlBitmapInfoHeader {
    uint32_t biSize;
    int32_t biWidth;
    int32_t biHeight;
    uint16_t biPlanes;
    uint16_t biBitCount;
    uint32_t biCompression;
    uint32_t biSizeImage;
    int32_t biXPelsPerMeter;
    int32_t biYPelsPerMeter;
    uint32_t biClrUsed;
    uint32_t biClrImportant;
} PxdlBitmapInfoHeader;
#endif

/* The host's stream callbacks. `open` returns 1 after storing a new non-zero handle; `read`
 * returns the bytes stored (0 at the end); `seek` (origin 0 start, 1 current, 2 end) returns
 * the new position from the start. The fourth entry is never called. */
typedef int32_t(PXDL_CALLBACK* PxStreamOpen)(uint32_t source, int32_t mode, uint32_t* handle);
typedef int32_t(PXDL_CALLBACK* PxStreamClose)(uint32_t handle);
typedef uint32_t(PXDL_CALLBACK* PxStreamRead)(uint32_t handle, void* buffer, uint32_t count);
typedef int32_t(PXDL_CALLBACK* PxStreamUnused)(void);
typedef uint32_t(PXDL_CALLBACK* PxStreamSeek)(uint32_t handle, uint32_t offset, int32_t origin);

typedef struct StreamProcs {
    PxStreamOpen open;
    PxStreamClose close;
    PxStreamRead read;
    PxStreamUnused unused;
    PxStreamSeek seek;
} StreamProcs;

/* The host's bitmap description, filled by PXDLbuildDIBhead. `bitmapInfo` points to a locked
 * global-heap block that the host then owns: the header and, for 1, 4 and 8 bits, the palette. */
typedef struct DibInfo {
    uint32_t hostWord;
    PxdlBitmapInfoHeader* bitmapInfo;
    uint32_t flags;
    int32_t width;
    int32_t height;
} DibInfo;

/* Entry types, one per ordinal of the table. Rows go bottom-up into the host's buffer,
 * `rowSize` bytes apart; PXDLset_row names the row the next PXDLread_rows delivers first. */
typedef int32_t(PXDL_API* PxSetExt)(uint32_t, uint32_t);
typedef int32_t(PXDL_API* PxInitImage)(uint32_t source, PxdlImage* handleOut, uint32_t stream,
                                       uint32_t baseOffset, uint32_t hostParam,
                                       const StreamProcs* streamProcs);
typedef int32_t(PXDL_API* PxCloseImage)(PxdlImage image);
typedef int32_t(PXDL_API* PxOpen)(PxdlImage image, uint32_t ignored);
typedef int32_t(PXDL_API* PxCloseKeep)(PxdlImage image);
typedef int32_t(PXDL_API* PxReadRows)(PxdlImage image, void* buffer, uint32_t rows,
                                      uint32_t rowSize, uint32_t skipBytes, uint32_t ignored);
typedef int32_t(PXDL_API* PxSetRow)(PxdlImage image, uint32_t row);
typedef int32_t(PXDL_API* PxBuildDibHead)(PxdlImage image, DibInfo* info);
typedef int32_t(PXDL_API* PxPrint)(PxdlImage image, PxdlDc dc, const PxdlRect* destination,
                                   const PxdlRect* source);
typedef int32_t(PXDL_API* PxRender)(PxdlImage image, PxdlDc dc, const PxdlRect* rect,
                                    uint32_t ignored);
typedef int32_t(PXDL_API* PxErrorString)(char* buffer, int32_t size);
typedef const char*(PXDL_API* PxGetVer)(void);
typedef int32_t(PXDL_API* PxImgName)(PxdlImage image, uint32_t ignored);
typedef int32_t(PXDL_API* PxEscape)(uint32_t, uint32_t, uint32_t, uint32_t);
typedef int32_t(PXDL_API* PxVerifyImg)(const uint8_t* bytes, uint32_t, uint32_t);
typedef int32_t(PXDL_API* PxOptionNames)(uint32_t ignored, char* buffer, uint32_t* size);
typedef int32_t(PXDL_API* PxOptionValue)(uint32_t ignored, const char* name, void* value,
                                         uint32_t* type, uint32_t* size);

/* The entries by name, for hosts that link with an import library; each has the type of its
 * slot above. Arguments named `ignored` are accepted and never read. */
PXDL_IMPORT int32_t PXDL_API PXDLset_ext(uint32_t ignored1, uint32_t ignored2);
PXDL_IMPORT int32_t PXDL_API PXDLinit_image(uint32_t source, PxdlImage* handleOut,
                                            uint32_t stream, uint32_t baseOffset,
                                            uint32_t hostParam, const StreamProcs* streamProcs);
PXDL_IMPORT int32_t PXDL_API PXDLclose_image(PxdlImage image);
PXDL_IMPORT int32_t PXDL_API PXDLopen(PxdlImage image, uint32_t ignored);
PXDL_IMPORT int32_t PXDL_API PXDLclose_keep(PxdlImage image);
PXDL_IMPORT int32_t PXDL_API PXDLread_rows(PxdlImage image, void* buffer, uint32_t rows,
                                           uint32_t rowSize, uint32_t skipBytes,
                                           uint32_t ignored);
PXDL_IMPORT int32_t PXDL_API PXDLset_row(PxdlImage image, uint32_t row);
PXDL_IMPORT int32_t PXDL_API PXDLbuildDIBhead(PxdlImage image, DibInfo* info);
PXDL_IMPORT int32_t PXDL_API PXDLprint(PxdlImage image, PxdlDc dc, const PxdlRect* destination,
                                       const PxdlRect* source);
PXDL_IMPORT int32_t PXDL_API PXDLrender(PxdlImage image, PxdlDc dc, const PxdlRect* rect,
                                        uint32_t ignored);
PXDL_IMPORT int32_t PXDL_API PXDLerror_string(char* buffer, int32_t size);
PXDL_IMPORT const char* PXDL_API PXDLget_ver(void);
PXDL_IMPORT int32_t PXDL_API PXDLimg_name(PxdlImage image, uint32_t ignored);
PXDL_IMPORT int32_t PXDL_API PXDLescape(uint32_t ignored1, uint32_t ignored2, uint32_t ignored3,
                                        uint32_t ignored4);
PXDL_IMPORT int32_t PXDL_API PXDLverify_img(const uint8_t* bytes, uint32_t ignored1,
                                            uint32_t ignored2);
PXDL_IMPORT int32_t PXDL_API PXDLOptionNames(uint32_t ignored, char* buffer, uint32_t* size);
PXDL_IMPORT int32_t PXDL_API PXDLOptionValue(uint32_t ignored, const char* name, void* value,
                                             uint32_t* type, uint32_t* size);

#ifdef __cplusplus
}
#endif

#endif
