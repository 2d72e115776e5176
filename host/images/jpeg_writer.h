// JPEG files from bitmap rows, written by libjpeg-turbo: baseline JFIF, top row first, gray
// for gray images and YCbCr for colour (chroma at full resolution from quality 90 up, halved
// both ways below), the resolution kept. Rows are compressed as they come, so memory stays the
// same whatever the image's size.
#ifndef PX8EPS_HOST_IMAGES_JPEG_WRITER_H
#define PX8EPS_HOST_IMAGES_JPEG_WRITER_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "host/images/image_writer.h"

// Starts a JPEG image on `file` for rows in the layout of the DIB whose header block is
// `block`: 1, 4 and 8 bits whose palette holds only grays as 8-bit gray, other palettes
// through the palette as RGB, 16, 24 and 32 bits as RGB; `quality` 1 to 100. Null, with the reason
// in `error`, when the quality is out of range, the image is larger than JPEG holds (65500 pixels a
// side) or libjpeg refuses.
std::unique_ptr<ImageWriter> startJpegWriter(FILE* file, const uint8_t* block, size_t blockBytes,
                                             int32_t width, int32_t height, int quality,
                                             std::string* error);

#endif
