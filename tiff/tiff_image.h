// The companion's per-image state. The image handle names a small movable global-heap block
// that holds only a pointer to this state, which stays at one address for libtiff's callbacks.
#ifndef PX8EPS_TIFF_TIFF_IMAGE_H
#define PX8EPS_TIFF_TIFF_IMAGE_H

#include <tiffio.h>

#include <cstddef>
#include <cstdint>

#include "family/pxdl_api.h"

namespace px8tif {

// How rows of the TIFF become rows of the DIB.
enum class RowForm {
    Packed,        // 1-, 4- or 8-bit samples, one per pixel: the bytes as they stand
    Bgr,           // 8-bit RGB: the samples in blue, green, red order
    PaletteAlpha,  // 8-bit palette index and alpha: the colour composited over white, as BGR
    Cmyk16,        // 16-bit CMYK: each sample to 8 bits, then as libtiff turns 8-bit CMYK to RGB
    Rgba,          // anything else, through libtiff's RGBA interface, composited over white
};

// Room for an error text: libtiff's message after our own words.
constexpr size_t kErrorTextChars = 255;

struct TiffState {
    // The host's side.
    uint32_t source;
    uint32_t stream;  // the second stream, ours to close; 0 while closed
    const StreamProcs* procs;
    uint32_t start;     // stream position of the TIFF's first byte
    uint64_t position;  // where libtiff stands, counted from `start`
    uint64_t size;      // bytes from `start` to the stream's end

    // libtiff's side.
    TIFF* tif;
    char libtiffText[kErrorTextChars + 1];  // libtiff's last error during the current call

    // What the host sees.
    RowForm form;
    uint32_t width;
    uint32_t height;
    uint16_t bitCount;      // 1, 4, 8 or 24
    uint32_t dibRowBytes;   // ((bitCount x width + 31) / 32) x 4
    uint32_t paletteCount;  // entries behind the header: 2, 16, 256 or 0
    RGBQUAD palette[256];
    int32_t xPelsPerMeter;
    int32_t yPelsPerMeter;
    uint32_t nextRow;  // the row the next PXDLread_rows delivers first, 0 the top
    bool described;    // the fields above hold the image's description

    // Layout in the file.
    uint16_t bitsPerSample;
    uint16_t samplesPerPixel;
    uint16_t orientation;
    bool tiled;
    uint32_t bandHeight;  // rows per strip, or the tile length
    uint32_t tileWidth;
    uint32_t blockRows;     // rows of one strip, or of one row of tiles, in the file
    bool flipVertically;  // the RGBA interface reads this file bottom-up
    bool straightAlpha;   // the RGBA interface hands this file's colours not premultiplied

    // One band of decoded rows, [bandFirst, bandFirst + bandRows), already in DIB form.
    uint8_t* band;
    uint32_t bandFirst;
    uint32_t bandRows;
    uint8_t* scratch;  // one strip or tile as libtiff decodes it, or an RGBA raster
    size_t scratchBytes;
    uint8_t* rows;  // a band of file scanlines assembled from tiles
    size_t rowsBytes;
    bool rgbaReady;
    TIFFRGBAImage rgba;
};

// Allocation limit for libtiff and for the companion's own buffers: a header that claims a
// larger strip or tile is refused with a text instead of being allocated.
constexpr size_t kMaxAllocation = 256u * 1024u * 1024u;

// The state behind an image handle, or null (ERR_HANDLE recorded) when it names none; the
// handle stays locked until releaseState.
TiffState* lockState(HGLOBAL handle);
void releaseState(HGLOBAL handle);

// Opens libtiff over the second stream when it is not open and reads the first image's layout.
// A closed stream is opened again only when `mayOpenStream` is set (the image's creation and
// PXDLopen); otherwise it fails with ERR_OPEN and STATUS_OPEN_FAILED without a call to the host.
// STATUS_OK, or a status with the error and its text recorded.
int32_t ensureOpen(TiffState* state, bool mayOpenStream);

// Closes libtiff and frees every buffer; the stream stays as it is.
void closeLibtiff(TiffState* state);

// Closes libtiff and the second stream and frees every buffer; the state keeps its host values
// and the image's description.
void closeTiff(TiffState* state);

// Fills the header block for PXDLbuildDIBhead. STATUS_OK, or a status with the error recorded.
int32_t buildDibHeader(TiffState* state, DibInfo* info);

// Delivers `rows` rows from nextRow on, bottom-up into `buffer`, `rowSize` bytes apart; from
// each DIB row the bytes from `skipBytes` on, at most `rowSize` of them.
int32_t deliverRows(TiffState* state, uint8_t* buffer, uint16_t rows, uint16_t rowSize,
                    uint16_t skipBytes);

// Decides how the image's rows become DIB rows and fills the description fields.
int32_t describeImage(TiffState* state);

}  // namespace px8tif

#endif
