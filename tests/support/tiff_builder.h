// TIFF images of our own making, written by libtiff's own writer into memory, and binary EPS
// documents that carry one as their preview.
#ifndef PX8EPS_TESTS_TIFF_BUILDER_H
#define PX8EPS_TESTS_TIFF_BUILDER_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tiffs {

struct Picture {
    uint32_t width = 8;
    uint32_t height = 4;
    uint16_t bitsPerSample = 8;
    uint16_t samplesPerPixel = 1;
    uint16_t photometric = 1;  // PHOTOMETRIC_MINISBLACK
    uint16_t compression = 1;  // COMPRESSION_NONE
    uint16_t orientation = 1;  // ORIENTATION_TOPLEFT
    uint16_t planar = 1;       // PLANARCONFIG_CONTIG
    uint32_t rowsPerStrip = 0; // 0: the whole image in one strip
    uint32_t tileWidth = 0;    // not 0: tiled, with tileLength
    uint32_t tileLength = 0;
    // Not 0: the TileWidth tag says this narrower width (libtiff's writer takes only multiples
    // of 16), so that each tileWidth-wide tile as written holds the pixels of one tile of this
    // width, its rows that many pixels long.
    uint32_t storedTileWidth = 0;
    // YCbCr with subsampling (both not 0): the pixels are the strips' bytes as stored, block
    // after block of subsampled samples.
    uint16_t subsamplingHorizontal = 0;
    uint16_t subsamplingVertical = 0;
    std::vector<uint16_t> colormap;  // red, then green, then blue, 1 << bitsPerSample each
    uint16_t extraSample = 0xFFFF;   // an EXTRASAMPLES value for one extra sample, or none
    float xResolution = 0;           // none when 0
    float yResolution = 0;
    uint16_t resolutionUnit = 2;  // RESUNIT_INCH
    // A codec's own settings (JPEGCOLORMODE, JPEGQUALITY, WEBP_LOSSLESS, ...), tag and value,
    // set after the compression.
    std::vector<std::pair<uint32_t, int>> codecTags;
    bool wholeStrips = false;  // strips written whole (for a codec that encodes no scanlines)
    // The pixels as libtiff takes them: scanlines top-down, samples interleaved (or, planar 2,
    // each plane's scanlines in turn), each scanline padded to whole bytes.
    std::vector<uint8_t> pixels;
};

// Bytes of one scanline of `picture` (one plane's when planar).
uint32_t scanlineBytes(const Picture& picture);

// The TIFF that libtiff writes for `picture`; empty (with a test failure) when it refuses.
std::vector<uint8_t> write(const Picture& picture);

// Deterministic pixels for `picture`: byte i of the image is (i * 37 + seed) modulo 256.
std::vector<uint8_t> patternPixels(const Picture& picture, uint8_t seed = 11);

// Sets the value of `tag` in the first directory of a little-endian TIFF written by libtiff.
void patchTag(std::vector<uint8_t>* tiff, uint16_t tag, uint32_t value);

// Sets element `index` of the LONG array `tag` holds in the first directory of a little-endian
// TIFF written by libtiff (one offset of StripOffsets or TileOffsets, say).
void patchTagElement(std::vector<uint8_t>* tiff, uint16_t tag, uint32_t index, uint32_t value);

// The first directory's size and sample layout as libtiff reads them; false when it cannot.
struct Tags {
    uint32_t width = 0, height = 0;
    uint16_t bitsPerSample = 0, samplesPerPixel = 0, photometric = 0;
};
bool readTags(const std::vector<uint8_t>& tiff, Tags* tags);

// A binary EPS document with `tiff` as its preview after a PostScript section whose bounding
// box is `box` (with `padding` bytes of zeros between the sections when asked).
std::vector<uint8_t> epsWithPreview(const std::vector<uint8_t>& tiff,
                                    const std::string& box = "0 0 100 100");

}  // namespace tiffs

#endif
