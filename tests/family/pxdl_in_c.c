/* The family's public header as a host written in C includes it: alone, and on Windows also
 * after <windows.h>. Compiled with -std=c99 -pedantic -Werror; nothing runs. */
#if defined(_WIN32) && defined(PXDL_AFTER_WINDOWS_H)
#include <windows.h>
#endif
#include "pxdl.h"

typedef char pxdl_dib_info_has_five_words[sizeof(void*) != 4 || sizeof(DibInfo) == 20 ? 1 : -1];
typedef char pxdl_bitmap_header_is_40_bytes[sizeof(PxdlBitmapInfoHeader) == 40 ? 1 : -1];

int pxdl_header_compiles_in_c(const StreamProcs* procs, PxInitImage init) {
    DibInfo info = {0};
    (void)info;
    return procs != 0 && init != 0 ? PXDL_STATUS_OK : PXDL_STATUS_BAD_POINTER;
}
