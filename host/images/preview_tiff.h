// The pixels of a preview and the TIFF file they become: strips, PackBits, the resolution set,
// no date and nothing else that changes from run to run, so the same pixels give the same bytes.
#ifndef PX8EPS_HOST_IMAGES_PREVIEW_TIFF_H
#define PX8EPS_HOST_IMAGES_PREVIEW_TIFF_H

#include <cstdint>
#include <string>
#include <vector>

enum class PreviewKind { rgb, gray, bilevel };

// Rows top first, each packed: 3 bytes a pixel (red, green, blue), 1 byte (0 black), or 1 bit
// (the high bit first, 1 black).
struct PreviewImage {
    PreviewKind kind = PreviewKind::rgb;
    uint32_t width = 0, height = 0;
    double xDpi = 72, yDpi = 72;
    std::vector<uint8_t> pixels;
};

// The bytes of one row of `image`.
size_t previewRowBytes(PreviewKind kind, uint32_t width);

// `image` as a TIFF file in `out`. False with a reason in `error` when libtiff refuses.
bool writePreviewTiff(const PreviewImage& image, std::string* out, std::string* error);

// `rgb` (3 bytes a pixel, rows top first, `width` x `height`) converted to `kind`: gray by the
// luma weights 0.299, 0.587, 0.114; bilevel by a threshold at half that gray.
PreviewImage previewFromRgb(const std::vector<uint8_t>& rgb, uint32_t width, uint32_t height,
                            PreviewKind kind);

#endif
