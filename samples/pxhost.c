/* pxhost.c: what the sample hosts share (see pxhost.h). */
#include "pxhost.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

/* The stream callbacks: cdecl, called by the filter (and by the companion for a preview). */
static int32_t PXDL_CALLBACK fileOpen(uint32_t source, int32_t mode, uint32_t* handle) {
    HANDLE file = CreateFileA((const char*)(uintptr_t)source, GENERIC_READ, FILE_SHARE_READ,
                              NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    (void)mode; /* the filter asks for mode 0, reading */
    if (file == INVALID_HANDLE_VALUE) return 0;
    *handle = (uint32_t)(uintptr_t)file; /* never 0: the filter takes 0 for closed */
    return 1;
}

static int32_t PXDL_CALLBACK fileClose(uint32_t handle) {
    CloseHandle((HANDLE)(uintptr_t)handle);
    return 1;
}

/* Stores up to `count` bytes and returns how many: fewer near the end, 0 at the end. */
static uint32_t PXDL_CALLBACK fileRead(uint32_t handle, void* buffer, uint32_t count) {
    DWORD got = 0;
    if (!ReadFile((HANDLE)(uintptr_t)handle, buffer, count, &got, NULL)) return 0;
    return got;
}

static int32_t PXDL_CALLBACK fileUnused(void) { return 0; }

/* Moves to `offset` from the start (0), the current position (1) or the end (2) and returns
 * the new position from the start. */
static uint32_t PXDL_CALLBACK fileSeek(uint32_t handle, uint32_t offset, int32_t origin) {
    static const DWORD methods[3] = {FILE_BEGIN, FILE_CURRENT, FILE_END};
    const DWORD method = origin >= 0 && origin <= 2 ? methods[origin] : FILE_BEGIN;
    return SetFilePointer((HANDLE)(uintptr_t)handle, (LONG)offset, NULL, method);
}

const StreamProcs pxFileStreams = {fileOpen, fileClose, fileRead, fileUnused, fileSeek};

HMODULE pxLoadCompanion(void) {
    char path[MAX_PATH + 16];
    /* The filter's own folder: the sample links by name, so the filter is loaded already. */
    DWORD length = GetModuleFileNameA(GetModuleHandleA("PX8EPS.dll"), path, MAX_PATH);
    char* slash;
    if (length == 0 || length >= MAX_PATH) return NULL;
    slash = strrchr(path, '\\');
    if (slash == NULL) return NULL;
    strcpy(slash + 1, "px8tif.dil");
    return LoadLibraryA(path); /* a full path: never searched for, never the current folder's */
}

void pxErrorText(char* text, int32_t size) {
    PXDLerror_string(text, size);
}

/* The header block is the host's: unlock and free it, as each PXDLbuildDIBhead makes a new one. */
static void freeHeaderBlock(void* header) {
    HGLOBAL block = GlobalHandle(header);
    if (block == NULL) return;
    GlobalUnlock(block);
    GlobalFree(block);
}

int32_t pxOpenDocument(const char* path, PxDocument* document, char* error) {
    const uint32_t source = (uint32_t)(uintptr_t)path;
    uint32_t stream = 0;
    BITMAPINFOHEADER* header;
    uint64_t rowBytes;
    memset(document, 0, sizeof *document);
    document->path = path;
    document->nextRow = -1;
    error[0] = '\0';
    if (fileOpen(source, 0, &stream) != 1) {
        strcpy(error, "cannot open the file");
        return document->status = PXDL_STATUS_OPEN_FAILED;
    }
    /* The filter takes the stream over: PXDLclose_keep and PXDLclose_image close it. */
    document->status = PXDLinit_image(source, &document->image, stream, 0, 0, &pxFileStreams);
    if (document->image == NULL) fileClose(stream); /* no record: the stream is still ours */
    if (document->status != PXDL_STATUS_OK) {
        pxErrorText(error, 100);
        return document->status;
    }
    document->status = PXDLbuildDIBhead(document->image, &document->info);
    if (document->status != PXDL_STATUS_OK) {
        pxErrorText(error, 100);
        return document->status;
    }
    header = (BITMAPINFOHEADER*)document->info.bitmapInfo;
    document->header = *header;
    if ((document->info.flags & PXDL_DIB_PLACEHOLDER) == PXDL_DIB_PLACEHOLDER) {
        /* No pixels: the header carries the size and nothing else usable. */
        document->mode = PX_PLACEHOLDER;
    } else {
        int colours = 0;
        document->mode = (document->info.flags & PXDL_DIB_FROM_TIFF) ? PX_PREVIEW : PX_EMBEDDED;
        if (header->biBitCount <= 8) colours = 1 << header->biBitCount;
        if (header->biClrUsed != 0 && header->biClrUsed < (DWORD)colours) {
            colours = (int)header->biClrUsed;
        }
        memcpy(document->palette, (const uint8_t*)header + header->biSize,
               (size_t)colours * sizeof(RGBQUAD));
        document->paletteSize = colours;
        rowBytes = ((uint64_t)header->biBitCount * (uint32_t)document->info.width + 31) / 32 * 4;
        document->rowBytes = rowBytes <= 0x7FFFFFFF ? (uint32_t)rowBytes : 0;
    }
    freeHeaderBlock(header);
    document->info.bitmapInfo = NULL;
    return PXDL_STATUS_OK;
}

void pxCloseDocument(PxDocument* document) {
    if (document->image != NULL) PXDLclose_image(document->image);
    document->image = NULL;
}

int32_t pxReadRows(PxDocument* document, int32_t top, int32_t count, uint8_t* rows) {
    int32_t status = PXDL_STATUS_OK, done = 0;
    /* The row count, rowSize and skipBytes are 16-bit words. */
    if (document->rowBytes == 0 || document->rowBytes > 0xFFFF) return PXDL_STATUS_NOT_SUPPORTED;
    if (top != document->nextRow) {
        /* A new run: the stream open (printing closed it), then the row. */
        status = PXDLopen(document->image, 0);
        if (status == PXDL_STATUS_OK) status = PXDLset_row(document->image, (uint32_t)top);
    }
    while (status == PXDL_STATUS_OK && done < count) {
        const int32_t strip = count - done < 0xFFFF ? count - done : 0xFFFF;
        /* The strip's rows top + done ... go to the end of what is left of `rows`. */
        uint8_t* at = rows + (size_t)(count - done - strip) * document->rowBytes;
        status = PXDLread_rows(document->image, at, (uint32_t)strip, document->rowBytes, 0, 0);
        done += strip;
    }
    document->nextRow = status == PXDL_STATUS_OK ? top + count : -1;
    return status;
}

static int32_t roundToDevice(double value) {
    if (!(value < 1e9)) return 1000000000;
    if (!(value > -1e9)) return -1000000000;
    return (int32_t)(value >= 0 ? floor(value + 0.5) : ceil(value - 0.5));
}

int32_t pxPrintPage(PxDocument* document, HDC dc) {
    const BITMAPINFOHEADER* header = &document->header;
    const double xDpi = header->biXPelsPerMeter > 0 ? header->biXPelsPerMeter / 39.37 : 72.0;
    const double yDpi = header->biYPelsPerMeter > 0 ? header->biYPelsPerMeter / 39.37 : 72.0;
    const int dpi = GetDeviceCaps(dc, LOGPIXELSX);
    RECT destination, source;
    /* Device units count from the printable area's top left. */
    destination.left = dpi;
    destination.top = dpi;
    destination.right = dpi + roundToDevice(document->info.width * (double)dpi / xDpi);
    destination.bottom = dpi + roundToDevice(document->info.height * (double)dpi / yDpi);
    OffsetRect(&destination, -GetDeviceCaps(dc, PHYSICALOFFSETX),
               -GetDeviceCaps(dc, PHYSICALOFFSETY));
    SetRect(&source, 0, 0, document->info.width, document->info.height);
    document->nextRow = -1; /* the filter closes the stream when it has printed */
    return PXDLprint(document->image, dc, &destination, &source);
}

int pxPrintOnPrinter(PxDocument* document, const char* printer, char* error) {
    HDC dc = CreateDCA(NULL, printer, NULL, NULL);
    DOCINFOA job;
    int32_t status;
    int ended = 0;
    if (dc == NULL) {
        sprintf(error, "no printer \"%.60s\"", printer);
        return 0;
    }
    memset(&job, 0, sizeof job);
    job.cbSize = sizeof job;
    job.lpszDocName = document->path;
    if (StartDocA(dc, &job) <= 0 || StartPage(dc) <= 0) {
        strcpy(error, "the printer refused the job");
        DeleteDC(dc);
        return 0;
    }
    status = pxPrintPage(document, dc);
    if (status == PXDL_STATUS_OK) {
        ended = EndPage(dc) > 0 && EndDoc(dc) > 0;
        if (!ended) strcpy(error, "the printer could not finish the job");
    } else {
        pxErrorText(error, 100);
        AbortDoc(dc);
    }
    DeleteDC(dc);
    return ended;
}

int pxWriteBmpHeaders(FILE* out, const BITMAPINFOHEADER* info, const RGBQUAD* palette,
                      int paletteSize, uint32_t rowBytes, int32_t height) {
    BITMAPFILEHEADER file;
    BITMAPINFOHEADER header = *info;
    const DWORD pixels = rowBytes * (DWORD)(height < 0 ? -height : height);
    const DWORD offset = sizeof file + sizeof header + (DWORD)paletteSize * sizeof(RGBQUAD);
    header.biSize = sizeof header;
    header.biHeight = height;
    header.biCompression = BI_RGB;
    header.biSizeImage = pixels;
    header.biClrUsed = (DWORD)paletteSize;
    memset(&file, 0, sizeof file);
    file.bfType = 0x4D42; /* "BM" */
    file.bfSize = offset + pixels;
    file.bfOffBits = offset;
    return fwrite(&file, sizeof file, 1, out) == 1 && fwrite(&header, sizeof header, 1, out) == 1 &&
           (paletteSize == 0 ||
            fwrite(palette, sizeof(RGBQUAD), (size_t)paletteSize, out) == (size_t)paletteSize);
}
