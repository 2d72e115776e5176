/* pxinfo: a console host of the EPS filter, linked by name with its import library.
 *   pxinfo FILE                   describes the document as the filter sees it
 *   pxinfo FILE --bmp OUT.bmp     writes its rows (embedded image or preview) as a BMP file
 *   pxinfo FILE --print PRINTER   prints it on the named PostScript printer
 * Exit status: 0 done, 1 the filter refused the document, 2 a usage or file error. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "pxhost.h"

enum { STRIP_ROWS = 64 };

static const char* modeName(enum PxMode mode) {
    return mode == PX_EMBEDDED ? "embedded image" : mode == PX_PREVIEW ? "TIFF preview"
                                                                       : "placeholder";
}

static int recognised(const char* path) {
    uint8_t first[4] = {0, 0, 0, 0};
    FILE* in = fopen(path, "rb");
    size_t got;
    if (in == NULL) return -1;
    got = fread(first, 1, sizeof first, in);
    fclose(in);
    return got > 0 && PXDLverify_img(first, 0, 0) == 1;
}

static void describe(const PxDocument* d) {
    printf("mode: %s\n", modeName(d->mode));
    printf("size: %ld x %ld pixels\n", (long)d->info.width, (long)d->info.height);
    printf("flags: 0x%lx\n", (unsigned long)d->info.flags);
    if (d->mode != PX_PLACEHOLDER) {
        printf("depth: %u bits, %d palette colours\n", (unsigned)d->header.biBitCount,
               d->paletteSize);
    }
    printf("resolution: %ld x %ld pixels per metre\n", (long)d->header.biXPelsPerMeter,
           (long)d->header.biYPelsPerMeter);
}

/* The rows, read top-down in strips and written as a top-down BMP, so memory stays flat. */
static int writeRows(PxDocument* d, const char* outPath) {
    const int32_t height = d->info.height;
    uint8_t* strip;
    FILE* out;
    int32_t top;
    int ok;
    if (d->mode == PX_PLACEHOLDER) {
        fprintf(stderr, "pxinfo: %s has no pixels (a placeholder is drawn with PXDLrender)\n",
                d->path);
        return 1;
    }
    strip = (uint8_t*)malloc((size_t)d->rowBytes * STRIP_ROWS);
    out = fopen(outPath, "wb");
    if (strip == NULL || out == NULL) {
        fprintf(stderr, "pxinfo: cannot write %s\n", outPath);
        free(strip);
        if (out != NULL) fclose(out);
        return 2;
    }
    ok = pxWriteBmpHeaders(out, &d->header, d->palette, d->paletteSize, d->rowBytes, -height);
    for (top = 0; ok && top < height; top += STRIP_ROWS) {
        const int32_t rows = height - top < STRIP_ROWS ? height - top : STRIP_ROWS;
        const int32_t status = pxReadRows(d, top, rows, strip);
        int32_t i;
        if (status != PXDL_STATUS_OK) {
            char text[100];
            pxErrorText(text, sizeof text);
            fprintf(stderr, "pxinfo: %s: rows %ld to %ld: status %ld: %s\n", d->path, (long)top,
                    (long)(top + rows - 1), (long)status, text);
            ok = 0;
            break;
        }
        /* The strip is bottom-up: its last row is row `top`. */
        for (i = rows - 1; ok && i >= 0; --i) {
            ok = fwrite(strip + (size_t)i * d->rowBytes, 1, d->rowBytes, out) == d->rowBytes;
        }
    }
    free(strip);
    if (fclose(out) != 0) ok = 0;
    if (!ok) remove(outPath);
    return ok ? 0 : 1;
}

int main(int argc, char** argv) {
    const char *file = NULL, *bmp = NULL, *printer = NULL;
    char error[100];
    PxDocument document;
    int i, result = 0;
    for (i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--bmp") == 0 && i + 1 < argc) {
            bmp = argv[++i];
        } else if (strcmp(argv[i], "--print") == 0 && i + 1 < argc) {
            printer = argv[++i];
        } else if (file == NULL && argv[i][0] != '-') {
            file = argv[i];
        } else {
            file = NULL;
            break;
        }
    }
    if (file == NULL) {
        fprintf(stderr, "usage: pxinfo FILE [--bmp OUT.bmp] [--print PRINTER]\n");
        return 2;
    }
    /* The companion first: the filter hands TIFF previews only to one already loaded. */
    if (pxLoadCompanion() == NULL) printf("px8tif.dil not found: previews show as placeholders\n");
    printf("filter: %s\n", PXDLget_ver());
    printf("file: %s\n", file);
    switch (recognised(file)) {
    case -1:
        fprintf(stderr, "pxinfo: cannot open %s\n", file);
        return 2;
    case 0:
        printf("recognised: no\n");
        break;
    default:
        printf("recognised: yes\n");
    }
    if (pxOpenDocument(file, &document, error) != PXDL_STATUS_OK) {
        printf("refused: status %ld: %s\n", (long)document.status, error);
        pxCloseDocument(&document);
        return 1;
    }
    describe(&document);
    if (bmp != NULL) result = writeRows(&document, bmp);
    if (result == 0 && printer != NULL && !pxPrintOnPrinter(&document, printer, error)) {
        fprintf(stderr, "pxinfo: printing on %s: %s\n", printer, error);
        result = 1;
    }
    pxCloseDocument(&document);
    return result;
}
