/* The family's public header as a host includes it: alone, and on Windows also before or after
 * <windows.h> (PXDL_BEFORE_WINDOWS_H, PXDL_AFTER_WINDOWS_H), as C from C89 and as C++ from C++98
 * (tests/kit/check-header compiles it every way with -Wall -Wextra -pedantic -Werror).
 * Nothing runs: each prototype must have the type of its slot, and the system's own types must
 * go where the header's go without a cast. */
#if defined(_WIN32) && defined(PXDL_AFTER_WINDOWS_H)
#include <windows.h>
#endif
#include "pxdl.h"
#if defined(_WIN32) && defined(PXDL_BEFORE_WINDOWS_H)
#include <windows.h>
#endif

typedef char pxdl_dib_info_has_five_words[sizeof(void*) != 4 || sizeof(DibInfo) == 20 ? 1 : -1];
/* On x64 the header pointer is 8 bytes and aligned to 8: hostWord, padding, bitmapInfo, then the
 * three 32-bit words and padding, 32 bytes; the 32-bit words stay 32 bits. */
typedef char pxdl_dib_info_x64_layout[sizeof(void*) != 8 || sizeof(DibInfo) == 32 ? 1 : -1];
typedef char pxdl_host_word_is_32_bits[sizeof(((DibInfo*)0)->hostWord) == 4 ? 1 : -1];
typedef char pxdl_handle_is_a_pointer[sizeof(PxdlImage) == sizeof(void*) ? 1 : -1];
typedef char pxdl_stream_procs_has_five_entries[sizeof(StreamProcs) == 5 * sizeof(void*) ? 1 : -1];

#if !defined(_WIN32) || defined(PXDL_BEFORE_WINDOWS_H) || defined(PXDL_AFTER_WINDOWS_H)
typedef char pxdl_bitmap_header_is_40_bytes[sizeof(PxdlBitmapInfoHeader) == 40 ? 1 : -1];
typedef char pxdl_rect_is_16_bytes[sizeof(PxdlRect) == 16 ? 1 : -1];
#endif

/* Every prototype binds to a pointer of its slot's type. */
struct PxdlEntriesByName {
    PxSetExt setExt;
    PxInitImage initImage;
    PxCloseImage closeImage;
    PxOpen open;
    PxCloseKeep closeKeep;
    PxReadRows readRows;
    PxSetRow setRow;
    PxBuildDibHead buildDibHead;
    PxPrint print;
    PxRender render;
    PxErrorString errorString;
    PxGetVer getVer;
    PxImgName imgName;
    PxEscape escape;
    PxVerifyImg verifyImg;
    PxOptionNames optionNames;
    PxOptionValue optionValue;
};
extern const struct PxdlEntriesByName pxdl_entries_by_name;
const struct PxdlEntriesByName pxdl_entries_by_name = {
    PXDLset_ext,      PXDLinit_image,   PXDLclose_image, PXDLopen,         PXDLclose_keep,
    PXDLread_rows,    PXDLset_row,      PXDLbuildDIBhead, PXDLprint,       PXDLrender,
    PXDLerror_string, PXDLget_ver,      PXDLimg_name,    PXDLescape,       PXDLverify_img,
    PXDLOptionNames,  PXDLOptionValue};

int pxdl_header_compiles(const StreamProcs* procs);

int pxdl_header_compiles(const StreamProcs* procs) {
    DibInfo info;
    info.bitmapInfo = 0;
    return procs != 0 && info.bitmapInfo == 0 ? PXDL_STATUS_OK : PXDL_STATUS_BAD_POINTER;
}

#if defined(_WIN32) && (defined(PXDL_BEFORE_WINDOWS_H) || defined(PXDL_AFTER_WINDOWS_H))
/* The system's rectangle, device context and bitmap header are the header's. */
int pxdl_header_takes_system_types(HGLOBAL image, HDC dc, RECT* destination, const RECT* source,
                                   BITMAPINFOHEADER** header);

int pxdl_header_takes_system_types(HGLOBAL image, HDC dc, RECT* destination, const RECT* source,
                                   BITMAPINFOHEADER** header) {
    DibInfo info;
    int32_t status = PXDLbuildDIBhead(image, &info);
    *header = info.bitmapInfo;
    if (status == PXDL_STATUS_OK) status = PXDLrender(image, dc, destination, 0);
    if (status == PXDL_STATUS_OK) status = PXDLprint(image, dc, destination, source);
    return status == PXDL_STATUS_OK && (*header)->biSize == 40 ? 1 : 0;
}
#endif
