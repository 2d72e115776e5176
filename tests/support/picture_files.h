// Picture files read back through the libraries that write them, for the tests of extract's
// formats: BMP by hand, TIFF through libtiff, JPEG through libjpeg-turbo, PNG through libpng,
// each as 8-bit RGB; and documents of every depth and palette extract writes, with what each
// format should say of them.
#ifndef PX8EPS_TESTS_SUPPORT_PICTURE_FILES_H
#define PX8EPS_TESTS_SUPPORT_PICTURE_FILES_H

#include <cstdint>
#include <string>
#include <vector>

namespace pictures {

// A picture as 8-bit RGB, three bytes a pixel, top row first.
struct Pixels {
    uint32_t width = 0, height = 0;
    std::string rgb;
};

// A BMP file's pixels (1, 4 and 8 bits through the palette) and its horizontal resolution.
bool bmpPixels(const std::string& bmp, Pixels* out, int32_t* xPels = nullptr);

// What libtiff says of a TIFF file, and its pixels through libtiff's RGBA interface.
struct TiffFacts {
    uint16_t photometric = 0, compression = 0, bits = 0, samples = 0, unit = 0;
    uint32_t rowsPerStrip = 0, strips = 0;
    bool tiled = false;
    float xResolution = 0;
};
bool readTiff(const std::string& path, Pixels* out, TiffFacts* facts);

// What libjpeg-turbo says of a JPEG file's bytes, and its pixels decoded as RGB.
struct JpegFacts {
    int components = 0;
    int lumaSampling = 0;  // the first component's horizontal sampling factor
    int densityUnit = 0, xDensity = 0;
};
bool readJpeg(const std::string& bytes, Pixels* out, JpegFacts* facts);

// A PNG file's bytes decoded by libpng.
bool readPng(const std::string& bytes, Pixels* out);

// The mean and largest difference between two pictures' samples (255 each when their sizes
// differ).
struct Difference {
    double mean = 0;
    int largest = 0;
};
Difference difference(const std::string& a, const std::string& b);

// A document of one depth and palette, and what extract's files say of it.
struct Kind {
    const char* name;
    std::string document;
    uint16_t photometric;  // what the TIFF file says
    int jpegComponents;    // 1 for a palette of grays, else 3
    // The tolerance of JPEG: the mean difference from the BMP's samples (0 to 255) at the
    // default quality (90) and at 100, and the largest at 100. Packed pixels and palettes
    // change sharply from pixel to pixel, which JPEG keeps least well.
    double meanAt90, meanAt100;
    int largestAt100;
};

// Embedded images of 1, 4 and 8 bits, TIFF previews bilevel, gray, with palettes of 1, 4 and
// 8 bits and RGB: smooth pictures with a little noise.
const std::vector<Kind>& kinds();

// An embedded gray image of `bits` per pixel.
std::string embeddedDocument(int width, int height, int bits, int dpi = 72);

}  // namespace pictures

#endif
