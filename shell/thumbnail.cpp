// A document's thumbnail through the filter family (thumbnail.h). The rows come from
// PXDLset_row and PXDLread_rows in strips, or, where the filter has none, from our picture
// readers (pictures/: an EPSI preview, Photoshop's image data) in the same strips, and go
// through the thumbnail scaler that `epsfilter thumbnail` uses (host/images/thumbnail_scaler.h),
// so that both give the same pixels.
// The large buffers come from the scaler's allocator, which returns null on failure; the readers'
// small objects from the module's own operator new (runtime.cpp). Nothing here throws.
#include "shell/thumbnail.h"

#include <string.h>

extern "C" {
#include <libavutil/log.h>
}

#include <memory>
#include <string>

#include "family/pxdl.h"
#include "host/images/bmp_writer.h"
#include "host/images/thumbnail_scaler.h"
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

// How the rows' pixels are read: their depth and palette (blue, green, red of each index).
struct PixelLayout {
    int32_t bits;
    uint32_t entries;
    uint8_t palette[256][3];
};

void readLayout(const uint8_t* block, int32_t bits, PixelLayout* layout) {
    memset(layout, 0, sizeof *layout);
    layout->bits = bits;
    layout->entries = dibPaletteEntries(bits);
    for (uint32_t i = 0; i < layout->entries; ++i) {
        memcpy(layout->palette[i], block + sizeof(BITMAPINFOHEADER) + 4 * i, 3);
    }
}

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
    ThumbnailScaler scaler;

    ~Work() {
        reader.reset();
        input.reset();
        if (image != nullptr) filters.closeImage(image);
        if (source != 0) unregisterStream(source);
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
    layout->entries = facts.paletteEntries < 256 ? facts.paletteEntries : 256;
    for (uint32_t i = 0; i < layout->entries; ++i) memcpy(layout->palette[i], facts.palette[i], 3);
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

// Reads every row and scales it into w->scaler (`outWidth` x `outHeight`).
HRESULT scaleRows(const DibInfo& info, const PixelLayout& layout, int32_t outWidth,
                  int32_t outHeight, Work* w) {
    const int32_t width = info.width, height = info.height;
    const uint32_t rowBytes = static_cast<uint32_t>(dibRowBytes(layout.bits, width));
    size_t perStrip = kStripBytes / rowBytes;
    if (perStrip < 1) perStrip = 1;
    if (perStrip > static_cast<size_t>(height)) perStrip = static_cast<size_t>(height);
    ThumbnailScaler& scaler = w->scaler;
    if (!scaler.start(layout.bits, layout.palette, layout.entries, width, height, outWidth,
                      outHeight, static_cast<uint32_t>(perStrip))) {
        return E_OUTOFMEMORY;
    }
    if (!startRows(w)) return E_FAIL;
    for (int32_t row = 0; row < height;) {
        const uint32_t left = static_cast<uint32_t>(height - row);
        const uint32_t count = perStrip < left ? static_cast<uint32_t>(perStrip) : left;
        memset(scaler.strip(), 0, static_cast<size_t>(count) * rowBytes);
        if (!readStrip(w, scaler.strip(), count, rowBytes) || !scaler.scaleStrip(row, count)) {
            finishRows(w);
            return E_FAIL;
        }
        row += static_cast<int32_t>(count);
    }
    finishRows(w);
    return scaler.complete() ? S_OK : E_FAIL;
}

// The scaled pixels as a top-down 32-bit DIB section, the fourth byte 255.
HRESULT makeBitmap(const ThumbnailScaler& scaler, int32_t width, int32_t height,
                   HBITMAP* bitmap) {
    const bool gray = scaler.gray();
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
        const uint8_t* in = scaler.row(y);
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
            if (result == S_OK) result = makeBitmap(w.scaler, outWidth, outHeight, bitmap);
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
