// A document's thumbnail through the filter family (thumbnail.h). The rows come from
// PXDLset_row and PXDLread_rows in strips, or, where the filter has none, from our picture
// readers (pictures/: an EPSI preview, Photoshop's image data) in the same strips, and go, one
// slice at a time, through libswscale's area filter, converted as `epsfilter thumbnail`
// converts them, so that both give the same pixels.
// The large buffers come from the scaler's allocator, which returns null on failure; the readers'
// small objects from the module's own operator new (runtime.cpp). Nothing here throws.
#include "shell/thumbnail.h"

#include <string.h>

extern "C" {
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libswscale/swscale.h>
}

#include <memory>
#include <string>

#include "family/pxdl.h"
#include "pictures/picture_choice.h"
#include "pictures/pictures.h"
#include "pictures/stream_input.h"
#include "shell/stream_table.h"

// The module's own handle (provider.cpp).
extern HMODULE shellModule;

namespace shell {
namespace {

// The strip buffer rows are read into: every strip fits in it, whatever the image.
constexpr size_t kStripBytes = 256 * 1024;

// The filter family, loaded by full path from this module's own folder and bound by ordinal.
struct Filters {
    HMODULE companion;
    HMODULE filter;
    PxInitImage initImage;
    PxCloseImage closeImage;
    PxOpen open;
    PxCloseKeep closeKeep;
    PxReadRows readRows;
    PxSetRow setRow;
    PxBuildDibHead buildDibHead;
    PxVerifyImg verifyImg;
    PxErrorString errorString;
};

SRWLOCK filtersLock = SRWLOCK_INIT;  // shared while a thumbnail is made
Filters filters;
bool filtersBound = false;

HMODULE loadBeside(const wchar_t* name) {
    wchar_t path[MAX_PATH + 32];
    const DWORD length = GetModuleFileNameW(shellModule, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return nullptr;
    wchar_t* slash = wcsrchr(path, L'\\');
    if (slash == nullptr) return nullptr;
    lstrcpyW(slash + 1, name);
    // A full path: never searched for, never the current folder's (the modules import only
    // system libraries).
    return LoadLibraryExW(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

template <typename T>
bool bind(HMODULE module, int ordinal, T* entry) {
    *entry = reinterpret_cast<T>(
        reinterpret_cast<void*>(GetProcAddress(module, MAKEINTRESOURCEA(ordinal))));
    return *entry != nullptr;
}

// Loads and binds the family when it is not yet (with filtersLock held exclusively).
bool bindFilters() {
    if (filtersBound) return true;
    Filters f = {};
    // The companion first: the filter looks for it among the modules already loaded.
    f.companion = loadBeside(L"px8tif.dil");
    f.filter = loadBeside(L"PX8EPS.dll");
    const bool bound = f.filter != nullptr &&
                       bind(f.filter, PXDL_ORDINAL_INIT_IMAGE, &f.initImage) &&
                       bind(f.filter, PXDL_ORDINAL_CLOSE_IMAGE, &f.closeImage) &&
                       bind(f.filter, PXDL_ORDINAL_OPEN, &f.open) &&
                       bind(f.filter, PXDL_ORDINAL_CLOSE_KEEP, &f.closeKeep) &&
                       bind(f.filter, PXDL_ORDINAL_READ_ROWS, &f.readRows) &&
                       bind(f.filter, PXDL_ORDINAL_SET_ROW, &f.setRow) &&
                       bind(f.filter, PXDL_ORDINAL_BUILD_DIB_HEAD, &f.buildDibHead) &&
                       bind(f.filter, PXDL_ORDINAL_VERIFY_IMG, &f.verifyImg) &&
                       bind(f.filter, PXDL_ORDINAL_ERROR_STRING, &f.errorString);
    if (!bound) {
        if (f.filter != nullptr) FreeLibrary(f.filter);
        if (f.companion != nullptr) FreeLibrary(f.companion);
        return false;
    }
    filters = f;
    filtersBound = true;
    return true;
}

// Takes filtersLock shared with the family bound; false (nothing held) when it cannot be.
bool holdFilters() {
    AcquireSRWLockShared(&filtersLock);
    if (filtersBound) return true;
    ReleaseSRWLockShared(&filtersLock);
    AcquireSRWLockExclusive(&filtersLock);
    const bool bound = bindFilters();
    ReleaseSRWLockExclusive(&filtersLock);
    if (!bound) return false;
    AcquireSRWLockShared(&filtersLock);
    if (filtersBound) return true;
    ReleaseSRWLockShared(&filtersLock);  // released by another thread meanwhile
    return false;
}

uint64_t dibRowBytes(int32_t bits, int32_t width) {
    return (static_cast<uint64_t>(bits) * static_cast<uint64_t>(width) + 31) / 32 * 4;
}

uint32_t paletteEntries(int32_t bits) { return bits == 1 ? 2 : bits == 4 ? 16 : bits == 8 ? 256 : 0; }

// The thumbnail's length for a side of `side` pixels of an image whose longer side is `longer`:
// scaled by size / longer and rounded, at least 1; unchanged when the image fits already.
int32_t fittedSide(int32_t side, int32_t longer, int32_t size) {
    if (longer <= size) return side;
    const int64_t scaled = (static_cast<int64_t>(side) * size + longer / 2) / longer;
    return scaled < 1 ? 1 : static_cast<int32_t>(scaled);
}

// How the filter's rows become the scaler's pixels: one gray byte each when every palette entry
// is a gray, else three bytes, blue, green, red (the order of a 24-bit DIB).
struct PixelLayout {
    int32_t bits;
    bool gray;
    uint8_t palette[256][3];  // blue, green, red of each index (1, 4 and 8 bits)
};

void readLayout(const uint8_t* block, int32_t bits, PixelLayout* layout) {
    memset(layout, 0, sizeof *layout);
    layout->bits = bits;
    const uint32_t entries = paletteEntries(bits);
    layout->gray = entries > 0;
    for (uint32_t i = 0; i < entries; ++i) {
        const uint8_t* quad = block + sizeof(BITMAPINFOHEADER) + 4 * i;
        memcpy(layout->palette[i], quad, 3);
        layout->gray = layout->gray && quad[0] == quad[1] && quad[1] == quad[2];
    }
}

// Writes the `width` pixels of one DIB row in the scaler's layout to `out`: 5-5-5 pixels
// widened, the fourth byte of 32-bit pixels dropped.
void convertRow(const PixelLayout& layout, const uint8_t* row, int32_t width, uint8_t* out) {
    const size_t pixels = static_cast<size_t>(width);
    switch (layout.bits) {
        case 24:
            memcpy(out, row, 3 * pixels);
            return;
        case 32:
            for (size_t x = 0; x < pixels; ++x) memcpy(out + 3 * x, row + 4 * x, 3);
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
            const uint32_t bits = static_cast<uint32_t>(layout.bits), mask = (1u << bits) - 1;
            for (size_t x = 0; x < pixels; ++x) {
                const size_t bit = x * bits;
                const uint32_t index = row[bit / 8] >> (8 - bits - bit % 8) & mask;
                if (layout.gray) {
                    out[x] = layout.palette[index][0];
                } else {
                    memcpy(out + 3 * x, layout.palette[index], 3);
                }
            }
        }
    }
}

// A stride of `bytes` rounded up to 32, the alignment the scaler's vector code reads best.
int alignedStride(size_t bytes) { return static_cast<int>((bytes + 31) / 32 * 32); }

// What one thumbnail needs and owns.
struct Work {
    uint32_t source = 0;
    PxdlImage image = nullptr;
    // What the filter made of the document: PXDLinit_image's status, its error text after a
    // refusal, and whether its description is a placeholder.
    int32_t status = 0;
    char filterText[256] = "";
    bool placeholder = false;
    // Where the filter has no rows, the picture one of our readers found, read through a
    // handle of its own.
    std::unique_ptr<StreamPictureInput> input;
    std::unique_ptr<PictureReader> reader;
    SwsContext* context = nullptr;
    uint8_t* strip = nullptr;
    uint8_t* slice = nullptr;
    uint8_t* scaled = nullptr;
    int sliceStride = 0, scaledStride = 0;

    ~Work() {
        reader.reset();
        input.reset();
        if (image != nullptr) filters.closeImage(image);
        if (source != 0) unregisterStream(source);
        sws_freeContext(context);
        av_free(strip);
        av_free(slice);
        av_free(scaled);
    }
};

// Hands the document to the filter and describes it: S_OK with `info`, `header` and `layout`
// when it has rows to show.
HRESULT describe(IStream* stream, uint32_t size, Work* w, DibInfo* info,
                 BITMAPINFOHEADER* header, PixelLayout* layout) {
    const StreamProcs* procs = streamCallbacks();
    w->source = registerStream(stream, size);
    uint32_t handle = 0;
    if (w->source == 0 || procs->open(w->source, 0, &handle) != 1) return E_OUTOFMEMORY;
    uint8_t first[4] = {0, 0, 0, 0};
    for (uint32_t have = 0, got; have < sizeof first; have += got) {  // a read may give fewer
        got = procs->read(handle, first + have, sizeof first - have);
        if (got == 0) break;
    }
    procs->seek(handle, 0, 0);
    if (filters.verifyImg(first, 0, 0) == 0) {
        procs->close(handle);
        return E_FAIL;  // not a document of ours
    }
    const int32_t status = filters.initImage(w->source, &w->image, handle, 0, 0, procs);
    if (w->image == nullptr) procs->close(handle);  // the record did not take the stream over
    w->status = status;
    if (status != PXDL_STATUS_OK) {
        filters.errorString(w->filterText, sizeof w->filterText);  // this thread's last error
        w->filterText[sizeof w->filterText - 1] = '\0';
        return E_FAIL;
    }
    *info = DibInfo();
    if (filters.buildDibHead(w->image, info) != PXDL_STATUS_OK || info->bitmapInfo == nullptr) {
        return E_FAIL;
    }
    // The header block is the host's now: copy what is needed, then unlock and free it.
    memcpy(header, info->bitmapInfo, sizeof *header);
    const int32_t bits = header->biBitCount;
    const bool known = bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
    if (known) readLayout(reinterpret_cast<const uint8_t*>(info->bitmapInfo), bits, layout);
    HGLOBAL block = GlobalHandle(info->bitmapInfo);
    if (block != nullptr) {
        GlobalUnlock(block);
        GlobalFree(block);
    }
    info->bitmapInfo = nullptr;
    w->placeholder = (info->flags & PXDL_DIB_PLACEHOLDER) == PXDL_DIB_PLACEHOLDER;
    // Nothing to show: a placeholder, an image of no size, a depth or a row length the rows
    // cannot be read in, or an image too large to read in bounded time.
    if ((info->flags & PXDL_DIB_PLACEHOLDER) == PXDL_DIB_PLACEHOLDER || header->biSize == 0 ||
        info->width <= 0 || info->height <= 0 || !known ||
        dibRowBytes(bits, info->width) > 0xFFFF ||
        static_cast<uint64_t>(info->width) * static_cast<uint64_t>(info->height) > kLargestImage) {
        return E_FAIL;
    }
    return S_OK;
}

// Where the filter shows no rows, asks our readers for a picture of the document (as the
// command-line host asks them) and describes it: S_OK with `info` and `layout` when there is one
// with rows to show.
HRESULT describePicture(Work* w, DibInfo* info, PixelLayout* layout) {
    if (w->source == 0 || !picturesAsked(w->status, w->filterText, w->placeholder)) return E_FAIL;
    w->input = std::make_unique<StreamPictureInput>(streamCallbacks(), w->source);
    if (!w->input->opened()) return E_FAIL;
    uint8_t head[4];
    firstBytes(w->input.get(), head);
    if (!picturesReadable(w->status, head)) return E_FAIL;
    std::string problem;
    w->reader = findPicture(w->input.get(), &problem);
    if (w->reader == nullptr) return E_FAIL;
    const PictureFacts& facts = w->reader->facts();
    const int32_t bits = facts.bitCount;
    if (facts.width <= 0 || facts.height <= 0 ||
        (bits != 1 && bits != 4 && bits != 8 && bits != 24) ||
        dibRowBytes(bits, facts.width) > 0xFFFF ||
        static_cast<uint64_t>(facts.width) * static_cast<uint64_t>(facts.height) > kLargestImage) {
        return E_FAIL;
    }
    *info = DibInfo();
    info->width = facts.width;
    info->height = facts.height;
    memset(layout, 0, sizeof *layout);
    layout->bits = bits;
    layout->gray = facts.paletteEntries > 0;
    for (uint32_t i = 0; i < facts.paletteEntries && i < 256; ++i) {
        memcpy(layout->palette[i], facts.palette[i], 3);
        layout->gray = layout->gray && facts.palette[i][0] == facts.palette[i][1] &&
                       facts.palette[i][1] == facts.palette[i][2];
    }
    return S_OK;
}

// Row 0 next, from the picture or the filter.
bool startRows(Work* w) {
    if (w->reader != nullptr) {
        std::string error;
        return w->reader->start(&error);
    }
    return filters.open(w->image, 0) == PXDL_STATUS_OK &&
           filters.setRow(w->image, 0) == PXDL_STATUS_OK;
}

// The next `count` rows, bottom-up in `strip`, `rowBytes` apart.
bool readStrip(Work* w, uint8_t* strip, uint32_t count, uint32_t rowBytes) {
    if (w->reader != nullptr) {
        std::string error;
        return w->reader->readRows(strip, count, rowBytes, &error);
    }
    return filters.readRows(w->image, strip, count, rowBytes, 0, 0) == PXDL_STATUS_OK;
}

// The rows are done with (the filter's record is kept for another reading).
void finishRows(Work* w) {
    if (w->reader == nullptr) filters.closeKeep(w->image);
}

// Reads every row and scales it into w->scaled (`outWidth` x `outHeight`).
HRESULT scaleRows(const DibInfo& info, const PixelLayout& layout, int32_t outWidth,
                  int32_t outHeight, Work* w) {
    const int32_t width = info.width, height = info.height;
    const uint32_t rowBytes = static_cast<uint32_t>(dibRowBytes(layout.bits, width));
    const size_t channels = layout.gray ? 1 : 3;
    size_t perStrip = kStripBytes / rowBytes;
    if (perStrip < 1) perStrip = 1;
    if (perStrip > static_cast<size_t>(height)) perStrip = static_cast<size_t>(height);
    const AVPixelFormat format = layout.gray ? AV_PIX_FMT_GRAY8 : AV_PIX_FMT_BGR24;
    w->sliceStride = alignedStride(channels * static_cast<size_t>(width));
    w->scaledStride = alignedStride(channels * static_cast<size_t>(outWidth));
    // Colour at full resolution on the way in and out, as the command-line thumbnail scales it.
    const int flags = SWS_AREA | SWS_FULL_CHR_H_INP | SWS_FULL_CHR_H_INT | SWS_ACCURATE_RND;
    w->context = sws_getContext(width, height, format, outWidth, outHeight, format, flags,
                                nullptr, nullptr, nullptr);
    w->strip = static_cast<uint8_t*>(av_malloc(perStrip * rowBytes));
    w->slice = static_cast<uint8_t*>(av_malloc(perStrip * w->sliceStride));
    w->scaled = static_cast<uint8_t*>(av_malloc(static_cast<size_t>(outHeight) * w->scaledStride));
    if (w->context == nullptr || w->strip == nullptr || w->slice == nullptr ||
        w->scaled == nullptr) {
        return E_OUTOFMEMORY;
    }
    if (!startRows(w)) return E_FAIL;
    int scaledRows = 0;
    for (int32_t row = 0; row < height;) {
        const uint32_t left = static_cast<uint32_t>(height - row);
        const uint32_t count = perStrip < left ? static_cast<uint32_t>(perStrip) : left;
        memset(w->strip, 0, static_cast<size_t>(count) * rowBytes);
        if (!readStrip(w, w->strip, count, rowBytes)) {
            finishRows(w);
            return E_FAIL;
        }
        for (uint32_t k = 0; k < count; ++k) {  // the strip's last row in memory is its top
            convertRow(layout, w->strip + static_cast<size_t>(count - 1 - k) * rowBytes, width,
                       w->slice + static_cast<size_t>(k) * w->sliceStride);
        }
        const uint8_t* const source[4] = {w->slice, nullptr, nullptr, nullptr};
        const int sourceStride[4] = {w->sliceStride, 0, 0, 0};
        uint8_t* const target[4] = {w->scaled, nullptr, nullptr, nullptr};
        const int targetStride[4] = {w->scaledStride, 0, 0, 0};
        const int made = sws_scale(w->context, source, sourceStride, row, static_cast<int>(count),
                                   target, targetStride);
        if (made < 0) {
            finishRows(w);
            return E_FAIL;
        }
        scaledRows += made;
        row += static_cast<int32_t>(count);
    }
    finishRows(w);
    return scaledRows == outHeight ? S_OK : E_FAIL;
}

// The scaled pixels as a top-down 32-bit DIB section, the fourth byte 255.
HRESULT makeBitmap(const Work& w, bool gray, int32_t width, int32_t height, HBITMAP* bitmap) {
    BITMAPINFO bi = {};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = width;
    bi.bmiHeader.biHeight = -height;  // top-down
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP made = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (made == nullptr || bits == nullptr) {
        if (made != nullptr) DeleteObject(made);
        return E_OUTOFMEMORY;
    }
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* in = w.scaled + static_cast<size_t>(y) * w.scaledStride;
        uint8_t* out = static_cast<uint8_t*>(bits) + static_cast<size_t>(y) * 4 * width;
        for (int32_t x = 0; x < width; ++x, out += 4) {
            if (gray) {
                out[0] = out[1] = out[2] = in[x];
            } else {
                memcpy(out, in + 3 * x, 3);
            }
            out[3] = 255;
        }
    }
    GdiFlush();
    *bitmap = made;
    return S_OK;
}

}  // namespace

HRESULT makeThumbnail(IStream* stream, uint32_t size, uint32_t side, HBITMAP* bitmap) {
    *bitmap = nullptr;
    if (side == 0) return E_INVALIDARG;
    if (side > kLargestSide) side = kLargestSide;
    av_log_set_level(AV_LOG_QUIET);
    if (!holdFilters()) return E_FAIL;
    HRESULT result;
    {
        Work w;
        DibInfo info;
        BITMAPINFOHEADER header;
        PixelLayout layout;
        result = describe(stream, size, &w, &info, &header, &layout);
        if (result == E_FAIL) result = describePicture(&w, &info, &layout);
        if (result == S_OK) {
            const int32_t longer = info.width > info.height ? info.width : info.height;
            const int32_t outWidth = fittedSide(info.width, longer, static_cast<int32_t>(side));
            const int32_t outHeight = fittedSide(info.height, longer, static_cast<int32_t>(side));
            result = scaleRows(info, layout, outWidth, outHeight, &w);
            if (result == S_OK) result = makeBitmap(w, layout.gray, outWidth, outHeight, bitmap);
        }
    }
    ReleaseSRWLockShared(&filtersLock);
    return result;
}

bool releaseFilters() {
    if (!TryAcquireSRWLockExclusive(&filtersLock)) return false;
    if (filtersBound) {
        FreeLibrary(filters.filter);
        if (filters.companion != nullptr) FreeLibrary(filters.companion);
        filters = Filters();
        filtersBound = false;
    }
    ReleaseSRWLockExclusive(&filtersLock);
    return true;
}

}  // namespace shell
