// Pictures a person gives as a preview (add-preview --from): PNG through libpng, TIFF through
// libtiff, JPEG through libjpeg and uncompressed BMP through our own small reader, each read
// whole as 8-bit RGB.
#ifndef PX8EPS_HOST_PIXELS_PICTURE_FILES_H
#define PX8EPS_HOST_PIXELS_PICTURE_FILES_H

#include <cstdint>
#include <string>
#include <vector>

struct RgbPicture {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgb;  // 3 bytes a pixel, rows top first
};

// The largest picture taken, in pixels.
constexpr uint64_t kLargestPicturePixels = 100u * 1000u * 1000u;

// Reads the picture in `path`, its format known by its first bytes. Returns 0, 1 when the file
// is not a picture this reads (with the reason in `error`), 2 when it cannot be opened.
int readPicture(const std::string& path, RgbPicture* picture, std::string* error);

#endif
