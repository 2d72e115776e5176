/* pxhost.h: what the sample hosts share. Stream callbacks over files, the companion loaded
 * from the program's folder, a document opened and described, its rows read in strips, and a
 * page printed through PostScript pass-through. Plain C on the Win32 API. */
#ifndef PXHOST_H
#define PXHOST_H

#include <stdio.h>
#include <windows.h>

#include "pxdl.h"

/* The host's stream callbacks over files: `source` is the address of a NUL-terminated path
 * (32 bits on Win32), each handle a Win32 file handle. */
extern const StreamProcs pxFileStreams;

/* Loads the TIFF companion px8tif.dil by full path from the folder of this program. Call it
 * before the first PXDLinit_image: the filter hands TIFF previews only to a companion that is
 * already loaded. Returns the module, or null when it is not there (previews then come out as
 * placeholders). */
HMODULE pxLoadCompanion(void);

/* How the filter sees a document, from the flags of PXDLbuildDIBhead. */
enum PxMode { PX_EMBEDDED, PX_PREVIEW, PX_PLACEHOLDER };

typedef struct PxDocument {
    const char* path;         /* the stream's source: must live as long as the document */
    PxdlImage image;          /* the filter's handle; null when PXDLinit_image failed early */
    int32_t status;           /* PXDLinit_image's status */
    DibInfo info;             /* from PXDLbuildDIBhead */
    BITMAPINFOHEADER header;  /* a copy of the header block's header */
    RGBQUAD palette[256];     /* and of its palette */
    int paletteSize;
    enum PxMode mode;
    uint32_t rowBytes;        /* bytes of one row of a bottom-up DIB, 4-byte aligned */
    int32_t nextRow;          /* the row the filter delivers next; -1 when it must be positioned */
} PxDocument;

/* Opens `path` and hands it to the filter: PXDLinit_image, then PXDLbuildDIBhead. Returns
 * PXDL_STATUS_OK, or the failing status with the filter's text in `error` (100 bytes); the
 * document must be closed with pxCloseDocument either way. */
int32_t pxOpenDocument(const char* path, PxDocument* document, char* error);

/* Releases what the filter holds for the document (PXDLclose_image). */
void pxCloseDocument(PxDocument* document);

/* Reads `count` rows from row `top` on (row 0 is the top row) into `rows`, bottom-up as a DIB
 * stores them: the last of the `count` rows first. A read that goes on where the last one ended
 * continues the run; any other first reopens the stream (PXDLopen) and positions (PXDLset_row).
 * Rows come in strips of at most 0xFFFF, each at most 0xFFFF bytes (16-bit words). */
int32_t pxReadRows(PxDocument* document, int32_t top, int32_t count, uint8_t* rows);

/* Prints the document on page one of a started job of the printer `dc`: its physical size
 * (its resolution, else 72 dpi), one inch from the paper's top and left edges. The filter
 * closes the document's stream afterwards; pxReadRows reopens it. */
int32_t pxPrintPage(PxDocument* document, HDC dc);

/* Prints the document as one job on the printer named `printer`; 1 when the job was ended. */
int pxPrintOnPrinter(PxDocument* document, const char* printer, char* error);

/* Writes the headers of a bitmap file: the file header, `info` with `paletteSize` colours, for
 * rows of `rowBytes` bytes; `height` is negative for rows that follow top-down. */
int pxWriteBmpHeaders(FILE* out, const BITMAPINFOHEADER* info, const RGBQUAD* palette,
                      int paletteSize, uint32_t rowBytes, int32_t height);

/* The filter's text of the calling thread's last error. */
void pxErrorText(char* text, int32_t size);

#endif
