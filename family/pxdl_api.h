// What a host, the filter and the companion share: status codes, the stream callback table,
// the bitmap description record and the types of the exported entries.
#ifndef PX8EPS_FAMILY_PXDL_API_H
#define PX8EPS_FAMILY_PXDL_API_H

#include <cstdint>

#include "platform/winapi.h"
#include "resources/texts.h"

// Entries use the stdcall convention; the host's stream callbacks are cdecl.
#if defined(_WIN32)
#define PXAPI __stdcall
#define PXCALLBACK __cdecl
#else
#define PXAPI
#define PXCALLBACK
#endif

enum : int32_t {
    STATUS_OK = 1,
    STATUS_BAD_FILE = 3,
    STATUS_OPEN_FAILED = 4,
    STATUS_UNKNOWN_OPTION = 5,
    STATUS_NO_ROOM = 6,
    STATUS_INVALID_HANDLE = 8,
    STATUS_NOT_SUPPORTED = 9,
    STATUS_PRINT_FAILED = 11,
    STATUS_BAD_POINTER = 36,
};

// The host's stream callbacks. `open` returns 1 after storing a new non-zero handle; `read`
// returns the bytes stored (0 at the end); `seek` returns the new position from the start.
typedef int32_t(PXCALLBACK* PxStreamOpen)(uint32_t source, int32_t mode, uint32_t* handle);
typedef int32_t(PXCALLBACK* PxStreamClose)(uint32_t handle);
typedef uint32_t(PXCALLBACK* PxStreamRead)(uint32_t handle, void* buffer, uint32_t count);
typedef int32_t(PXCALLBACK* PxStreamUnused)(void);
typedef uint32_t(PXCALLBACK* PxStreamSeek)(uint32_t handle, uint32_t offset, int32_t origin);

struct StreamProcs {
    PxStreamOpen open;
    PxStreamClose close;
    PxStreamRead read;
    PxStreamUnused unused;
    PxStreamSeek seek;
};

// The host's bitmap description, filled by PXDLbuildDIBhead.
struct DibInfo {
    uint32_t hostWord;
    BITMAPINFOHEADER* bitmapInfo;
    uint32_t flags;
    int32_t width;
    int32_t height;
};

// The one option: its name, value and type code.
#define PX_OPTION_NAME "EXTENSION"
#define PX_OPTION_TYPE 256u

// Entry types, one per ordinal of the table.
typedef int32_t(PXAPI* PxSetExt)(uint32_t, uint32_t);
typedef int32_t(PXAPI* PxInitImage)(uint32_t source, HGLOBAL* handleOut, uint32_t stream,
                                    uint32_t baseOffset, uint32_t hostParam,
                                    const StreamProcs* streamProcs);
typedef int32_t(PXAPI* PxCloseImage)(HGLOBAL image);
typedef int32_t(PXAPI* PxOpen)(HGLOBAL image, uint32_t ignored);
typedef int32_t(PXAPI* PxCloseKeep)(HGLOBAL image);
typedef int32_t(PXAPI* PxReadRows)(HGLOBAL image, void* buffer, uint32_t rows, uint32_t rowSize,
                                   uint32_t skipBytes, uint32_t ignored);
typedef int32_t(PXAPI* PxSetRow)(HGLOBAL image, uint32_t row);
typedef int32_t(PXAPI* PxBuildDibHead)(HGLOBAL image, DibInfo* info);
typedef int32_t(PXAPI* PxPrint)(HGLOBAL image, HDC dc, const RECT* destination,
                                const RECT* source);
typedef int32_t(PXAPI* PxRender)(HGLOBAL image, HDC dc, const RECT* rect, uint32_t ignored);
typedef int32_t(PXAPI* PxErrorString)(char* buffer, int32_t size);
typedef const char*(PXAPI* PxGetVer)(void);
typedef int32_t(PXAPI* PxImgName)(HGLOBAL image, uint32_t ignored);
typedef int32_t(PXAPI* PxEscape)(uint32_t, uint32_t, uint32_t, uint32_t);
typedef int32_t(PXAPI* PxVerifyImg)(const uint8_t* bytes, uint32_t, uint32_t);
typedef int32_t(PXAPI* PxOptionNames)(uint32_t ignored, char* buffer, uint32_t* size);
typedef int32_t(PXAPI* PxOptionValue)(uint32_t ignored, const char* name, void* value,
                                      uint32_t* type, uint32_t* size);

#endif
