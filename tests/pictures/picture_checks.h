// What the picture suites share: a document's rows as our readers give them, Ghostscript's
// drawing of a document, and libtiff's conversion of samples to RGB, each as 8-bit RGB, top row
// first.
#ifndef PX8EPS_TESTS_PICTURES_PICTURE_CHECKS_H
#define PX8EPS_TESTS_PICTURES_PICTURE_CHECKS_H

#include <cstdint>
#include <string>
#include <vector>

#include "pictures/pictures.h"

namespace picturechecks {

struct Rgb {
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;  // red, green, blue
};

// Every row of the picture in `document`, read in strips of `stripRows` rows. False, with the
// reason in `error`, when no picture is found or it cannot be read whole.
bool readPicture(const std::string& document, Rgb* rgb, PictureFacts* facts, std::string* error,
                 uint32_t stripRows = 3);

// Whether Ghostscript is there to draw documents.
bool haveGhostscript();

// Ghostscript's drawing of `document` fitted to `width` x `height` pixels; false when it fails.
bool ghostscriptDrawing(const std::string& document, int width, int height, Rgb* rgb);

// libtiff's RGB of 8-bit samples, pixel-interleaved, of a CMYK (photometric 5) or CIE L*a*b*
// (photometric 8; a* and b* given with 128 as 0, as Photoshop writes them) image.
bool libtiffRgb(int width, int height, int photometric, const std::vector<uint8_t>& samples,
                Rgb* rgb);

// The largest and the mean difference of two images of one size.
struct Difference {
    int largest = 0;
    double mean = 0;
};
Difference difference(const Rgb& a, const Rgb& b);

// The share of pixels whose gray, thresholded at half, differs between the two images.
double thresholdedDifference(const Rgb& a, const Rgb& b);

}  // namespace picturechecks

#endif
