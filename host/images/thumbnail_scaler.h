// Thumbnails of bitmap rows: the rows of a device-independent bitmap fed strip by strip, as the
// filter delivers them, to libswscale's area filter, which shrinks the image to the thumbnail's
// size; only the thumbnail itself is ever held whole. Gray images (every palette entry a gray)
// are scaled as 8-bit gray, every other as 24-bit colour. `epsfilter thumbnail` and the
// Explorer thumbnail provider both scale through it, so both give the same pixels; nothing here
// throws, and the large buffers come from the scaler's allocator.
#ifndef PX8EPS_HOST_IMAGES_THUMBNAIL_SCALER_H
#define PX8EPS_HOST_IMAGES_THUMBNAIL_SCALER_H

#include <cstddef>
#include <cstdint>

struct SwsContext;

// The thumbnail's length for a side of `side` pixels of an image whose longer side is `longer`,
// made to fit in `size` pixels: scaled by size / longer and rounded, at least 1; unchanged when
// the image fits already.
int32_t fittedSide(int32_t side, int32_t longer, int32_t size);

class ThumbnailScaler {
public:
    ThumbnailScaler() = default;
    ~ThumbnailScaler();
    ThumbnailScaler(const ThumbnailScaler&) = delete;
    ThumbnailScaler& operator=(const ThumbnailScaler&) = delete;

    // Prepares to shrink a `width` x `height` DIB whose header block (the 40-byte header and its
    // palette) is `block` to `outWidth` x `outHeight` pixels, taking strips of at most
    // `perStrip` rows. False when the scaler cannot take an image of these sizes (or memory runs
    // out).
    bool start(const uint8_t* block, size_t blockBytes, int32_t width, int32_t height,
               int32_t outWidth, int32_t outHeight, uint32_t perStrip);

    // The same for rows of `bits` per pixel (1, 4, 8, 16, 24 or 32) whose palette holds
    // `entries` colours, each blue, green, red (1, 4 and 8 bits; at most 256).
    bool start(int32_t bits, const uint8_t (*palette)[3], uint32_t entries, int32_t width,
               int32_t height, int32_t outWidth, int32_t outHeight, uint32_t perStrip);

    // The buffer a strip is read into: perStrip rows of rowBytes() each, in the layout of the
    // DIB (the strip's last row the upper one).
    uint8_t* strip() const { return strip_; }
    uint32_t rowBytes() const { return rowBytes_; }

    // Scales the `count` rows in strip() whose top row is data row `first`; the strips come in
    // order from the image's top row. False when the scaler fails.
    bool scaleStrip(int32_t first, uint32_t count);

    // Whether every row of the thumbnail came out of the strips put so far.
    bool complete() const { return scaledRows_ == outHeight_; }

    // Whether the thumbnail is 8-bit gray (else 24-bit, blue, green, red).
    bool gray() const { return gray_; }

    // Row `y` of the thumbnail, top-down.
    const uint8_t* row(int32_t y) const {
        return thumbnail_ + static_cast<size_t>(y) * static_cast<size_t>(thumbnailStride_);
    }

private:
    void convertRow(const uint8_t* row, uint8_t* out) const;

    SwsContext* context_ = nullptr;
    uint8_t* strip_ = nullptr;      // the rows as the filter delivers them, bottom-up
    uint8_t* slice_ = nullptr;      // the same rows in the scaler's layout, top-down
    uint8_t* thumbnail_ = nullptr;  // the scaled image, top-down
    int sliceStride_ = 0, thumbnailStride_ = 0;
    int32_t width_ = 0, outHeight_ = 0, scaledRows_ = 0;
    uint32_t rowBytes_ = 0;
    int32_t bits_ = 0;
    bool gray_ = false;
    uint8_t palette_[256][3] = {};  // blue, green, red of each index (1, 4 and 8 bits)
};

#endif
