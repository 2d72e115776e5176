// TIFF files from bitmap rows, written by libtiff: a baseline TIFF of strips (about 64 KiB of
// rows each), top row first, LZW-compressed (with the horizontal predictor for 8-bit gray and
// RGB), the resolution kept. Rows are encoded strip by strip as they come, so memory stays the
// same whatever the image's size.
#ifndef PX8EPS_HOST_IMAGES_TIFF_WRITER_H
#define PX8EPS_HOST_IMAGES_TIFF_WRITER_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "host/images/image_writer.h"

// Starts a TIFF image on `file` (binary, read and write, seekable, at position 0) for rows in
// the layout of the DIB whose header block is `block`: 1, 4 and 8 bits with a gray ramp as
// gray (black or white first, as the ramp runs), other palettes as palette images, 16, 24 and
// 32 bits as 8-bit RGB. Null, with the reason in `error`, when libtiff refuses.
std::unique_ptr<ImageWriter> startTiffWriter(FILE* file, const uint8_t* block, size_t blockBytes,
                                             int32_t width, int32_t height, std::string* error);

#endif
