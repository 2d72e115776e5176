// The companion's 17 entries: thin functions that lock the image, call into the decoding and
// unlock; those that read or change an image do it under the module's lock. A TIFF is neither
// printed nor drawn here; those entries refuse with a text.
#include "tiff/tiff_entries.h"

#include <cstdlib>
#include <cstring>

#include "family/options.h"
#include "tiff/tiff_errors.h"
#include "tiff/tiff_image.h"
#include "tiff/tiff_lock.h"

using namespace px8tif;

namespace px8tif {
TiffState* lockState(HGLOBAL handle) {
    TiffState** slot = handle ? static_cast<TiffState**>(GlobalLock(handle)) : nullptr;
    if (slot == nullptr || *slot == nullptr) {
        if (slot != nullptr) GlobalUnlock(handle);
        setError(TIF_ERR_HANDLE);
        return nullptr;
    }
    return *slot;
}

void releaseState(HGLOBAL handle) { GlobalUnlock(handle); }
}  // namespace px8tif

// Runs `work` with the module's lock held; a call from inside one of the host's callbacks on
// the thread that holds it is refused at once.
template <typename Work>
int32_t serialised(Work work) {
    if (!enterCall()) return refuseNestedCall();
    const int32_t status = work();
    leaveCall();
    return status;
}

namespace {
// Makes the image's state and handle and opens the TIFF in `stream`; with the lock held.
int32_t createImage(uint32_t source, HGLOBAL* handleOut, uint32_t stream, uint32_t start,
                    const StreamProcs* streamProcs) {
    TiffState* state = static_cast<TiffState*>(std::calloc(1, sizeof(TiffState)));
    HGLOBAL handle = state ? GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, sizeof(TiffState*)) : nullptr;
    TiffState** slot = handle ? static_cast<TiffState**>(GlobalLock(handle)) : nullptr;
    *handleOut = slot ? handle : nullptr;
    if (slot == nullptr) {
        if (handle != nullptr) GlobalFree(handle);
        std::free(state);
        if (stream != 0) streamProcs->close(stream);
        setError(TIF_ERR_MEMORY);
        return STATUS_NO_ROOM;
    }
    *slot = state;
    state->source = source;
    state->stream = stream;
    state->procs = streamProcs;
    state->start = start;
    const int32_t status = ensureOpen(state, true);
    GlobalUnlock(handle);
    return status;
}
}  // namespace

// Takes over `stream` (opened by the caller on the document; ours to close from now on, also
// when this call fails or is refused) and opens the TIFF that starts at stream position `start`.
extern "C" int32_t PXAPI px8tif_PXDLinit_image(uint32_t source, HGLOBAL* handleOut,
                                               uint32_t stream, uint32_t start, uint32_t,
                                               const StreamProcs* streamProcs) {
    if (handleOut == nullptr || streamProcs == nullptr) {
        if (streamProcs != nullptr && stream != 0) streamProcs->close(stream);
        return STATUS_BAD_POINTER;
    }
    if (!enterCall()) {
        *handleOut = nullptr;
        if (stream != 0) streamProcs->close(stream);
        return refuseNestedCall();
    }
    const int32_t status = createImage(source, handleOut, stream, start, streamProcs);
    leaveCall();
    return status;
}

extern "C" int32_t PXAPI px8tif_PXDLclose_image(HGLOBAL image) {
    return serialised([&]() -> int32_t {
        TiffState* state = lockState(image);
        if (state == nullptr) return STATUS_INVALID_HANDLE;
        closeTiff(state);
        std::free(state);
        GlobalUnlock(image);
        GlobalFree(image);
        return STATUS_OK;
    });
}

// Opens the stream and the TIFF again after PXDLclose_keep; the second word (the caller's own
// stream) is not used: the companion reads through its own.
extern "C" int32_t PXAPI px8tif_PXDLopen(HGLOBAL image, uint32_t) {
    return serialised([&]() -> int32_t {
        TiffState* state = lockState(image);
        if (state == nullptr) return STATUS_INVALID_HANDLE;
        const int32_t status = ensureOpen(state, true);
        releaseState(image);
        return status;
    });
}

// Closes the stream; until PXDLopen, the entries that need it refuse without calling the host.
extern "C" int32_t PXAPI px8tif_PXDLclose_keep(HGLOBAL image) {
    return serialised([&]() -> int32_t {
        TiffState* state = lockState(image);
        if (state == nullptr) return STATUS_INVALID_HANDLE;
        closeTiff(state);
        releaseState(image);
        return STATUS_OK;
    });
}

extern "C" int32_t PXAPI px8tif_PXDLread_rows(HGLOBAL image, void* buffer, uint32_t rows,
                                              uint32_t rowSize, uint32_t skipBytes, uint32_t) {
    return serialised([&]() -> int32_t {
        TiffState* state = lockState(image);
        if (state == nullptr) return STATUS_INVALID_HANDLE;
        int32_t status = ensureOpen(state, false);
        if (status == STATUS_OK) {
            status = deliverRows(state, static_cast<uint8_t*>(buffer),
                                 static_cast<uint16_t>(rows), static_cast<uint16_t>(rowSize),
                                 static_cast<uint16_t>(skipBytes));
        }
        releaseState(image);
        return status;
    });
}

// Positions at `row` (0 the top row); a row past the image is refused.
extern "C" int32_t PXAPI px8tif_PXDLset_row(HGLOBAL image, uint32_t row) {
    return serialised([&]() -> int32_t {
        TiffState* state = lockState(image);
        if (state == nullptr) return STATUS_INVALID_HANDLE;
        int32_t status = ensureOpen(state, false);
        if (status == STATUS_OK) {
            const uint16_t wanted = static_cast<uint16_t>(row);
            if (wanted >= state->height) {
                setError(TIF_ERR_ROWS);
                status = STATUS_BAD_FILE;
            } else {
                state->nextRow = wanted;
            }
        }
        releaseState(image);
        return status;
    });
}

// The header of an image already described comes from its description, also while the stream
// is closed; otherwise the image is read first.
extern "C" int32_t PXAPI px8tif_PXDLbuildDIBhead(HGLOBAL image, DibInfo* info) {
    return serialised([&]() -> int32_t {
        TiffState* state = lockState(image);
        if (state == nullptr) return STATUS_INVALID_HANDLE;
        int32_t status = STATUS_BAD_POINTER;
        if (info != nullptr) status = state->described ? STATUS_OK : ensureOpen(state, false);
        if (status == STATUS_OK) status = buildDibHeader(state, info);
        releaseState(image);
        return status;
    });
}

extern "C" int32_t PXAPI px8tif_PXDLprint(HGLOBAL image, HDC, const RECT*, const RECT*) {
    return serialised([&]() -> int32_t {
        if (lockState(image) == nullptr) return STATUS_INVALID_HANDLE;
        releaseState(image);
        setError(TIF_ERR_PRINT);
        return STATUS_NOT_SUPPORTED;
    });
}

extern "C" int32_t PXAPI px8tif_PXDLrender(HGLOBAL image, HDC, const RECT*, uint32_t) {
    return serialised([&]() -> int32_t {
        if (lockState(image) == nullptr) return STATUS_INVALID_HANDLE;
        releaseState(image);
        setError(TIF_ERR_PRINT);
        return STATUS_NOT_SUPPORTED;
    });
}

extern "C" int32_t PXAPI px8tif_PXDLerror_string(char* buffer, int32_t size) {
    copyErrorText(buffer, size);
    return STATUS_OK;
}

extern "C" const char* PXAPI px8tif_PXDLget_ver(void) {
    static const char version[] = TIF_VERSION_STRING;
    return version;
}

extern "C" int32_t PXAPI px8tif_PXDLimg_name(HGLOBAL image, uint32_t) {
    if (lockState(image) == nullptr) return STATUS_INVALID_HANDLE;
    releaseState(image);
    return STATUS_OK;
}

extern "C" int32_t PXAPI px8tif_PXDLescape(uint32_t, uint32_t, uint32_t, uint32_t) {
    return STATUS_NOT_SUPPORTED;
}

extern "C" int32_t PXAPI px8tif_PXDLset_ext(uint32_t, uint32_t) { return STATUS_OK; }

// 1 for the byte-order marks of TIFF and BigTIFF: "II" or "MM" and the version 42 or 43.
extern "C" int32_t PXAPI px8tif_PXDLverify_img(const uint8_t* bytes, uint32_t, uint32_t) {
    if (bytes == nullptr) return 0;
    if (bytes[0] == 'I' && bytes[1] == 'I') return (bytes[2] == 42 || bytes[2] == 43) && bytes[3] == 0;
    if (bytes[0] == 'M' && bytes[1] == 'M') return bytes[2] == 0 && (bytes[3] == 42 || bytes[3] == 43);
    return 0;
}

// The option list, or the size it needs.
extern "C" int32_t PXAPI px8tif_PXDLOptionNames(uint32_t, char* buffer, uint32_t* size) {
    return pxdl_options::names(buffer, size);
}

// The extension option's value, "TIF" and its NUL, type 256.
extern "C" int32_t PXAPI px8tif_PXDLOptionValue(uint32_t, const char* name, void* value,
                                                uint32_t* type, uint32_t* size) {
    static const char kExtension[pxdl_options::kValueBytes] = {'T', 'I', 'F', '\0'};
    return pxdl_options::value(name, kExtension, value, type, size);
}
