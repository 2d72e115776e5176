// Image files from bitmap rows, in the formats the host writes: BMP, PNG, TIFF and JPEG. A
// command picks the format (by the output's name or by a word the user gave), starts a writer
// on the output's stream and hands it the rows strip by strip as the filter delivers them, so
// memory stays the same whatever the image's size.
#ifndef PX8EPS_HOST_IMAGES_IMAGE_WRITER_H
#define PX8EPS_HOST_IMAGES_IMAGE_WRITER_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

enum class ImageFormat { unknown, bmp, png, tiff, jpeg };

// The format an output's name says by its extension, in any case: .bmp, .png, .tif or .tiff,
// .jpg or .jpeg; unknown for any other name (also one without an extension, and "-").
ImageFormat imageFormatOfName(const std::string& path);

// The format a word names, in any case: bmp, png, tif or tiff, jpg or jpeg. False for any other
// word.
bool imageFormatFromWord(const std::string& word, ImageFormat* format);

// "BMP", "PNG", "TIFF", "JPEG" ("" for unknown).
const char* imageFormatName(ImageFormat format);

// The words and extensions, for messages: "bmp, png, tif (tiff), jpg (jpeg)".
const char* imageFormatList();

// Whether this build writes the format (PNG needs libpng).
bool imageFormatSupported(ImageFormat format);

struct ImageOptions {
    int pngLevel = -1;  // zlib's level for PNG, 0 to 9; -1: the PNG writer's choice
    int jpegQuality = 90;  // libjpeg's quality for JPEG, 1 to 100
};

// A writer of one image. The rows come as the filter delivers them: strips of `count` rows in
// the layout of the DIB (each `rowBytes` bytes, the strip's last row the upper one), the first
// strip holding the image's top row, data row `first` the strip's top row, the strips in order.
class ImageWriter {
public:
    virtual ~ImageWriter() = default;
    // False when the output refused a write (errno then says why) or the library failed; the
    // reason is then in error().
    virtual bool putStrip(const uint8_t* strip, int32_t first, uint32_t count,
                          uint32_t rowBytes) = 0;
    // Ends the image once every row was put. False, with the reason in `error`, when a write
    // failed.
    virtual bool finish(std::string* error) = 0;
    // Why the last call failed ("" when it did not say).
    virtual std::string error() const { return std::string(); }
};

// Starts an image of `width` x `height` pixels in `format` on `file` (binary, seekable, at
// position 0), for rows in the layout of the DIB whose header block (the 40-byte header and its
// palette) is `block`. 1, 4 and 8 bits whose palette is an even gray ramp are written as gray,
// other palettes as palette images (TIFF, PNG); JPEG takes the pixels through the palette, as
// 8-bit gray when it holds only grays, else as RGB; 16, 24 and 32 bits as 8-bit RGB; the
// resolution is kept.
// Returns null with the reason in `error` when the depth or size has no form in that format or
// the library refuses.
std::unique_ptr<ImageWriter> startImageWriter(ImageFormat format, FILE* file, const uint8_t* block,
                                              size_t blockBytes, int32_t width, int32_t height,
                                              const ImageOptions& options, std::string* error);

// What a writer needs of the DIB's header block: the header, and the palette as RGB.
struct DibLayout {
    int32_t bitCount = 0;
    int32_t xPelsPerMeter = 0, yPelsPerMeter = 0;
    uint32_t entries = 0;  // palette entries: 2, 16 or 256 for 1, 4 and 8 bits, else 0
    uint8_t rgb[256][3] = {};  // each entry's red, green and blue
    bool grayRamp = false;  // the palette runs evenly from black to white
    bool invertedRamp = false;  // or from white to black
    bool allGray = false;  // every entry is a gray (red, green and blue alike)
};

// Reads `block` for the writers. False, with the reason in `error`, when the block is shorter
// than its header and palette or the depth is none of 1, 4, 8, 16, 24 and 32 bits.
bool readDibLayout(const uint8_t* block, size_t blockBytes, DibLayout* layout, std::string* error);

// The whole dots per inch whose pixels per metre (the value per inch times 39.37, rounded up)
// are `pelsPerMeter`, or 0 when no whole value gives it.
uint32_t wholeDotsPerInch(int32_t pelsPerMeter);

// The bytes of a BMP file of these rows, for an output that sets its room aside at once; 0 for
// other formats, whose size is not known before they are written.
uint64_t imageFileBytes(ImageFormat format, size_t blockBytes, int32_t bitCount, int32_t width,
                        int32_t height);

#endif
