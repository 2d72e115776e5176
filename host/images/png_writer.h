// PNG files from bitmap rows: the rows of a device-independent bitmap written as a PNG file,
// one row at a time, so memory stays the same whatever the image's size. libpng writes the
// chunks; the image data is deflated on several threads (host/images/png_encoder.h), the same bytes
// whatever their number.
#ifndef PX8EPS_HOST_IMAGES_PNG_WRITER_H
#define PX8EPS_HOST_IMAGES_PNG_WRITER_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

// Whether this build writes PNG files (it is built with libpng).
bool pngSupported();

// Whether `path` names a PNG file: it ends in ".png", in any case.
bool isPngName(const std::string& path);

struct PngOutput;

struct PngOptions {
    int level = -1;        // zlib's 0 (stored) to 9; -1: by the image (see pngStart)
    unsigned threads = 0;  // 0: as many as pngEncoderThreads() gives
};

// Starts a PNG image of `width` x `height` pixels on `file`, for rows in the layout of the DIB
// whose header block (the 40-byte header and its palette) is `block`: 1, 4 and 8 bits become a
// gray image when the palette is an even gray ramp and a palette image otherwise, 16 bits (5-5-5)
// and 24 and 32 bits (BGR, a fourth byte unused) become 8-bit RGB; the resolution is kept.
// Rows of 8-bit gray and RGB are filtered adaptively (except at level 0) and, unless a level
// is given, deflated with run-length matches only; the others are not filtered and, unless a
// level is given, deflated at level 7. Returns null with the reason in `error` when the depth
// has no PNG form, the level is out of range or libpng refuses.
PngOutput* pngStart(FILE* file, const uint8_t* block, size_t blockBytes, int32_t width,
                    int32_t height, std::string* error, const PngOptions& options = PngOptions());

// Writes the next row (top row first), in the DIB's layout. False when a write failed (errno
// then says why) or all rows were written.
bool pngWriteRow(PngOutput* png, const uint8_t* row);

// Ends the image and frees `png`. False, with the reason in `error`, when a write failed.
bool pngFinish(PngOutput* png, std::string* error);

// Frees `png` without ending the image.
void pngAbandon(PngOutput* png);

#endif
