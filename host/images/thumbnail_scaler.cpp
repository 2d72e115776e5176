#include "host/images/thumbnail_scaler.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavutil/mem.h>
#include <libswscale/swscale.h>
}

#include "host/images/bmp_writer.h"
#include "platform/winapi.h"

int32_t fittedSide(int32_t side, int32_t longer, int32_t size) {
    if (longer <= size) return side;
    const int64_t scaled = (static_cast<int64_t>(side) * size + longer / 2) / longer;
    return static_cast<int32_t>(std::max<int64_t>(1, scaled));
}

namespace {
// A stride of `bytes` rounded up to 32, the alignment the scaler's vector code reads best.
int alignedStride(size_t bytes) { return static_cast<int>((bytes + 31) / 32 * 32); }
}  // namespace

ThumbnailScaler::~ThumbnailScaler() {
    sws_freeContext(context_);
    av_free(strip_);
    av_free(slice_);
    av_free(thumbnail_);
}

bool ThumbnailScaler::start(const uint8_t* block, size_t blockBytes, int32_t width,
                            int32_t height, int32_t outWidth, int32_t outHeight,
                            uint32_t perStrip) {
    BITMAPINFOHEADER header;
    if (blockBytes < sizeof header) return false;
    std::memcpy(&header, block, sizeof header);
    const uint32_t entries = dibPaletteEntries(header.biBitCount);
    if (blockBytes < sizeof header + 4 * static_cast<size_t>(entries)) return false;
    uint8_t palette[256][3];
    for (uint32_t i = 0; i < entries; ++i) std::memcpy(palette[i], block + sizeof header + 4 * i, 3);
    return start(header.biBitCount, palette, entries, width, height, outWidth, outHeight,
                 perStrip);
}

bool ThumbnailScaler::start(int32_t bits, const uint8_t (*palette)[3], uint32_t entries,
                            int32_t width, int32_t height, int32_t outWidth, int32_t outHeight,
                            uint32_t perStrip) {
    if (entries > 256) return false;
    bits_ = bits;
    width_ = width;
    gray_ = entries > 0;
    for (uint32_t i = 0; i < entries; ++i) {
        std::memcpy(palette_[i], palette[i], 3);
        gray_ = gray_ && palette[i][0] == palette[i][1] && palette[i][1] == palette[i][2];
    }
    rowBytes_ = static_cast<uint32_t>(dibRowBytes(bits_, width_));
    outHeight_ = outHeight;
    const size_t channels = gray_ ? 1 : 3;
    const AVPixelFormat format = gray_ ? AV_PIX_FMT_GRAY8 : AV_PIX_FMT_BGR24;
    sliceStride_ = alignedStride(channels * static_cast<size_t>(width_));
    thumbnailStride_ = alignedStride(channels * static_cast<size_t>(outWidth));
    // Colour at full resolution on the way in and out: otherwise the scaler halves the colour's
    // width inside, and a pixel can come out tens of levels from its block's mean.
    const int flags = SWS_AREA | SWS_FULL_CHR_H_INP | SWS_FULL_CHR_H_INT | SWS_ACCURATE_RND;
    context_ = sws_getContext(width_, height, format, outWidth, outHeight, format, flags, nullptr,
                              nullptr, nullptr);
    strip_ = static_cast<uint8_t*>(av_malloc(static_cast<size_t>(perStrip) * rowBytes_));
    slice_ = static_cast<uint8_t*>(av_malloc(static_cast<size_t>(perStrip) * sliceStride_));
    thumbnail_ =
        static_cast<uint8_t*>(av_malloc(static_cast<size_t>(outHeight) * thumbnailStride_));
    return context_ != nullptr && strip_ != nullptr && slice_ != nullptr && thumbnail_ != nullptr;
}

// Writes the pixels of one DIB row in the scaler's layout to `out`: one gray byte each, or
// three bytes, blue, green, red (the order of a 24-bit DIB); 5-5-5 pixels widened as the PNG
// writer widens them, the fourth byte of 32-bit pixels dropped.
void ThumbnailScaler::convertRow(const uint8_t* row, uint8_t* out) const {
    const size_t pixels = static_cast<size_t>(width_);
    switch (bits_) {
        case 24:
            std::memcpy(out, row, 3 * pixels);
            return;
        case 32:
            for (size_t x = 0; x < pixels; ++x) std::memcpy(out + 3 * x, row + 4 * x, 3);
            return;
        case 16:
            for (size_t x = 0; x < pixels; ++x) {
                const uint32_t word = row[2 * x] | static_cast<uint32_t>(row[2 * x + 1]) << 8;
                const uint32_t channels[3] = {word & 31, word >> 5 & 31, word >> 10 & 31};
                for (int c = 0; c < 3; ++c) {
                    out[3 * x + c] = static_cast<uint8_t>(channels[c] << 3 | channels[c] >> 2);
                }
            }
            return;
        default: {  // 1, 4 or 8 bits: palette indices, the first pixel in the high bits
            const uint32_t bits = static_cast<uint32_t>(bits_), mask = (1u << bits) - 1;
            for (size_t x = 0; x < pixels; ++x) {
                const size_t bit = x * bits;
                const uint32_t index = row[bit / 8] >> (8 - bits - bit % 8) & mask;
                if (gray_) {
                    out[x] = palette_[index][0];
                } else {
                    std::memcpy(out + 3 * x, palette_[index], 3);
                }
            }
        }
    }
}

bool ThumbnailScaler::scaleStrip(int32_t first, uint32_t count) {
    for (uint32_t k = 0; k < count; ++k) {  // the strip's last row in memory is its top
        convertRow(strip_ + static_cast<size_t>(count - 1 - k) * rowBytes_,
                   slice_ + static_cast<size_t>(k) * sliceStride_);
    }
    const uint8_t* const source[4] = {slice_, nullptr, nullptr, nullptr};
    const int sourceStride[4] = {sliceStride_, 0, 0, 0};
    uint8_t* const target[4] = {thumbnail_, nullptr, nullptr, nullptr};
    const int targetStride[4] = {thumbnailStride_, 0, 0, 0};
    const int made = sws_scale(context_, source, sourceStride, first, static_cast<int>(count),
                               target, targetStride);
    if (made < 0) return false;
    scaledRows_ += made;
    return true;
}
