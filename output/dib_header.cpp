// The bitmap header handed to the host: the companion's in preview mode with the resolution
// taken from the bounding box, a header with a gray palette in embedded-image mode, the
// bounding box's size in placeholder mode.
#include "output/dib_header.h"

#include <cmath>
#include <cstring>

#include "reader/numbers.h"
#include "record/errors.h"

namespace {
constexpr double kPointsPerInch = 72.0;
constexpr double kInchesPerMetre = 39.37;

// Flags every header gets last, and the ones placeholder mode starts from.
constexpr uint32_t kFlagsAlways = 0x2 | 0x4;
constexpr uint32_t kFlagsPlaceholder = 0x1 | 0x8;

// Placeholder headers carry 72 dpi across (2834.64 rounded up) and nothing down.
constexpr int32_t kPlaceholderXPelsPerMeter = 2835;

// A value per inch as pixels per metre: times 39.37, rounded up, truncated to 32 bits.
int32_t perMetre(double perInch) { return truncToInt32(std::ceil(perInch * kInchesPerMetre)); }

// Palette entries that follow the header for a depth: 2, 16, 256, else none.
uint32_t paletteEntries(uint32_t bitsPerPixel) {
    switch (bitsPerPixel) {
        case 1: return 2;
        case 4: return 16;
        case 8: return 256;
        default: return 0;
    }
}

// The bytes of a bottom-up image: rows rounded up to whole 32-bit words, times the rows.
// False when the size does not fit in a signed 32-bit number.
bool imageBytes(uint32_t bitsPerPixel, int32_t width, int32_t height, int32_t* bytes) {
    const int64_t rowBytes = 4 * ((static_cast<int64_t>(bitsPerPixel) * width + 31) / 32);
    if (rowBytes < 0 || height < 0) return false;
    if (height != 0 && rowBytes > INT32_MAX / height) return false;
    *bytes = static_cast<int32_t>(rowBytes * height);
    return true;
}

// Pixels per metre for `pixels` across an extent of the bounding box, in points. The extent
// in inches is rounded to a 32-bit float first. False when that has no finite, non-zero
// value, so that no resolution follows from it.
bool previewPerMetre(int32_t pixels, double extentPoints, int32_t* perMetreOut) {
    const float inches = toFloat32(extentPoints / kPointsPerInch);
    if (inches == 0.0f || !std::isfinite(inches)) return false;
    *perMetreOut = truncToInt32(std::ceil(pixels / static_cast<double>(inches) * kInchesPerMetre));
    return true;
}

// A new zero-filled header block with room for `entries` palette entries, locked; the block
// belongs to the host from here on. Null when it cannot be had.
BITMAPINFOHEADER* newHeaderBlock(uint32_t entries) {
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT,
                                sizeof(BITMAPINFOHEADER) + sizeof(RGBQUAD) * entries);
    if (block == nullptr) return nullptr;
    void* memory = GlobalLock(block);
    if (memory == nullptr) GlobalFree(block);
    return static_cast<BITMAPINFOHEADER*>(memory);
}

// Writes the gray palette behind `header` for its biBitCount: 1 bit black then white, 4 bits
// gray 16 x i (0 to 240), 8 bits gray i; other depths have none.
void buildPalette(BITMAPINFOHEADER* header) {
    RGBQUAD* palette = reinterpret_cast<RGBQUAD*>(header + 1);
    const uint32_t entries = paletteEntries(header->biBitCount);
    const uint32_t step = entries == 2 ? 255 : (entries == 16 ? 16 : 1);
    for (uint32_t i = 0; i < entries; ++i) {
        const BYTE gray = static_cast<BYTE>(i * step);
        palette[i].rgbBlue = gray;
        palette[i].rgbGreen = gray;
        palette[i].rgbRed = gray;
        palette[i].rgbReserved = 0;
    }
}

// The size the host was told, kept in the record, and the flags every header gets last.
void noteHeader(EpsImage* record, DibInfo* info) {
    record->width = info->width;
    record->height = info->height;
    info->flags |= kFlagsAlways;
}
}  // namespace

int32_t embeddedHeader(EpsImage* record, DibInfo* info) {
    int32_t sizeImage = 0;
    if (!imageBytes(record->bitsPerPixel, record->width, record->height, &sizeImage)) {
        setError(ERR_MEMORY);
        return STATUS_NO_ROOM;
    }
    BITMAPINFOHEADER* header = newHeaderBlock(paletteEntries(record->bitsPerPixel));
    if (header == nullptr) {
        setError(ERR_MEMORY);
        return STATUS_NO_ROOM;
    }
    header->biSize = sizeof(BITMAPINFOHEADER);
    header->biWidth = record->width;
    header->biHeight = record->height;
    header->biPlanes = 1;
    header->biBitCount = record->bitsPerPixel;
    header->biCompression = BI_RGB;
    header->biSizeImage = static_cast<DWORD>(sizeImage);
    header->biXPelsPerMeter = perMetre(record->resolution);
    header->biYPelsPerMeter = perMetre(record->resolution);
    if (paletteEntries(header->biBitCount) != 0) buildPalette(header);
    info->bitmapInfo = header;
    info->flags = 0;
    info->width = record->width;
    info->height = record->height;
    noteHeader(record, info);
    return STATUS_OK;
}

int32_t placeholderHeader(EpsImage* record, DibInfo* info) {
    BITMAPINFOHEADER* header = newHeaderBlock(0);
    if (header == nullptr) {
        setError(ERR_MEMORY);
        return STATUS_NO_ROOM;
    }
    const float* box = record->bbox;
    const int32_t width = truncToInt32(static_cast<double>(box[2]) - box[0]);
    const int32_t height = truncToInt32(static_cast<double>(box[3]) - box[1]);
    header->biWidth = width;
    header->biHeight = height;
    header->biXPelsPerMeter = kPlaceholderXPelsPerMeter;
    info->bitmapInfo = header;
    info->flags = kFlagsPlaceholder;
    info->width = width;
    info->height = height;
    noteHeader(record, info);
    return STATUS_OK;
}

void completePreviewHeader(EpsImage* record, DibInfo* info, int32_t status) {
    if (status == STATUS_OK && info->bitmapInfo != nullptr) {
        BITMAPINFOHEADER* header = info->bitmapInfo;
        const float* box = record->bbox;
        int32_t value = 0;
        if (previewPerMetre(header->biWidth, static_cast<double>(box[2]) - box[0], &value)) {
            header->biXPelsPerMeter = value;
        }
        if (previewPerMetre(header->biHeight, static_cast<double>(box[3]) - box[1], &value)) {
            header->biYPelsPerMeter = value;
        }
    }
    if (status == STATUS_OK) {
        noteHeader(record, info);
    } else {
        info->flags |= kFlagsAlways;  // what the host's record held is no size of ours
    }
}
