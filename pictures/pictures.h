// Our hosts' own readers of the pictures a document carries that the filter does not read: an
// EPSI preview (%%BeginPreview: ... %%EndPreview) and Photoshop's image data (%ImageData:). They
// interpret no PostScript: they read the comments, the names of the decode filters the
// procedure before the data sets up, and the data.
//
// The rows come as the family's bitmaps have them: 1-, 4- or 8-bit palette indices with a gray
// palette, or 24-bit blue, green, red; top row first, each strip bottom-up in its buffer (the
// first row read lands in the buffer's last row), rows read one after the other from the top.
#ifndef PX8EPS_PICTURES_PICTURES_H
#define PX8EPS_PICTURES_PICTURES_H

#include <cstdint>
#include <memory>
#include <string>

#include "pictures/picture_input.h"

enum class PictureKind : uint8_t { kEpsi, kPhotoshop };

// "epsi" or "photoshop".
const char* pictureKindName(PictureKind kind);

struct PictureFacts {
    PictureKind kind = PictureKind::kEpsi;
    int32_t width = 0, height = 0;
    uint16_t bitCount = 0;          // 1, 4, 8 or 24
    uint32_t paletteEntries = 0;    // 2, 16, 256 or 0
    uint8_t palette[256][4] = {};   // blue, green, red, 0 of each index
};

class PictureReader {
public:
    virtual ~PictureReader() = default;
    const PictureFacts& facts() const { return facts_; }
    // Row 0 next (again). False, with the reason in `error`, when the data cannot be reached.
    virtual bool start(std::string* error) = 0;
    // The next `count` rows into `buffer`, `rowBytes` apart (at least the row's length), the
    // first into the last row of the buffer. Bytes past a row's pixels are left alone. False,
    // with the reason in `error`, when the data end early or are not what the comment says:
    // no row is then to be trusted.
    virtual bool readRows(uint8_t* buffer, uint32_t count, uint32_t rowBytes,
                          std::string* error) = 0;

protected:
    PictureFacts facts_;
};

// Looks through the document's PostScript (the whole of a text document, the PostScript
// section of a binary one) for Photoshop image data or an EPSI preview, the first found. Returns
// its reader; or null, with `error` empty when the document carries neither and with the reason
// when the one it carries cannot be read.
std::unique_ptr<PictureReader> findPicture(PictureInput* input, std::string* error);

#endif
