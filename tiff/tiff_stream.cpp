// libtiff over the host's stream callbacks: every TIFF offset counts from the position the TIFF
// starts at, and every byte comes through the host's `read` and `seek`.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tiff/tiff_errors.h"
#include "tiff/tiff_image.h"

namespace px8tif {
namespace {
// Formats libtiff's message with the C library of the platform (on Windows msvcrt's own
// _vsnprintf: mingw-w64's printf family needs the C runtime's start-up, which modules lack).
void formatMessage(char* buffer, size_t size, const char* format, va_list args) {
#if defined(_WIN32)
    const int written = _vsnprintf(buffer, size - 1, format, args);
    if (written < 0 || static_cast<size_t>(written) >= size - 1) buffer[size - 1] = '\0';
#else
    std::vsnprintf(buffer, size, format, args);
#endif
}

// libtiff's errors go into the state's text (the first one of a call is kept, it names the
// cause); nothing is printed. Returning 1 stops libtiff's process-wide handlers.
int captureError(TIFF*, void* user, const char* module, const char* format, va_list args) {
    TiffState* state = static_cast<TiffState*>(user);
    if (state == nullptr || state->libtiffText[0] != '\0') return 1;
    char message[kErrorTextChars + 1];
    formatMessage(message, sizeof message, format, args);
    char* out = state->libtiffText;
    const char* end = state->libtiffText + kErrorTextChars;
    auto append = [&out, end](const char* text) {
        while (*text != '\0' && out < end) *out++ = *text++;
    };
    append("(");
    if (module != nullptr && module[0] != '\0') {
        append(module);
        append(": ");
    }
    append(message);
    append(")");
    *out = '\0';
    return 1;
}

// Warnings are dropped: libtiff goes on reading, and a warning is no failure to report.
int dropWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

tmsize_t readProc(thandle_t handle, void* buffer, tmsize_t size) {
    TiffState* state = static_cast<TiffState*>(handle);
    if (size <= 0) return 0;
    uint8_t* out = static_cast<uint8_t*>(buffer);
    uint64_t done = 0;
    const uint64_t wanted = static_cast<uint64_t>(size);
    while (done < wanted) {
        const uint64_t left = wanted - done;
        const uint32_t chunk = left > 0x10000000u ? 0x10000000u : static_cast<uint32_t>(left);
        const uint32_t got = state->procs->read(state->stream, out + done, chunk);
        // A host that claims more than it was asked for has stored who knows what: what came
        // before counts, the rest is a short read. Never -1: libtiff 4.5 counts a -1 into the
        // bytes it has and clears one byte before its buffer.
        if (got == 0 || got > chunk) break;
        done += got;
    }
    state->position += done;
    return static_cast<tmsize_t>(done);
}

tmsize_t writeProc(thandle_t, void*, tmsize_t) { return -1; }

toff_t seekProc(thandle_t handle, toff_t offset, int whence) {
    TiffState* state = static_cast<TiffState*>(handle);
    uint64_t target;
    switch (whence) {
        case SEEK_SET: target = offset; break;
        case SEEK_CUR: target = state->position + offset; break;
        case SEEK_END: target = state->size + offset; break;
        default: return static_cast<toff_t>(-1);
    }
    const uint64_t absolute = state->start + target;
    if (absolute > 0xFFFFFFFFu) return static_cast<toff_t>(-1);
    const uint32_t reached =
        state->procs->seek(state->stream, static_cast<uint32_t>(absolute), 0);
    if (reached != absolute) return static_cast<toff_t>(-1);
    state->position = target;
    return target;
}

int closeProc(thandle_t) { return 0; }  // the stream is closed by the close entries

toff_t sizeProc(thandle_t handle) { return static_cast<TiffState*>(handle)->size; }

// The stream's length from the TIFF's start, measured once per open: the end's position less
// the start, 0 when the stream ends before the start.
bool measureStream(TiffState* state) {
    const uint32_t end = state->procs->seek(state->stream, 0, 2);
    state->size = end > state->start ? end - state->start : 0;
    if (state->procs->seek(state->stream, state->start, 0) != state->start) return false;
    state->position = 0;
    return true;
}
}  // namespace

int32_t ensureOpen(TiffState* state, bool mayOpenStream) {
    if (state->stream == 0) {
        if (!mayOpenStream || state->procs->open(state->source, 0, &state->stream) != 1) {
            state->stream = 0;
            setError(TIF_ERR_OPEN);
            return STATUS_OPEN_FAILED;
        }
    }
    if (state->tif != nullptr) return STATUS_OK;
    if (!measureStream(state)) {
        setError(TIF_ERR_READ);
        return STATUS_BAD_FILE;
    }
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (options == nullptr) {
        setError(TIF_ERR_MEMORY);
        return STATUS_NO_ROOM;
    }
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, static_cast<tmsize_t>(kMaxAllocation));
    TIFFOpenOptionsSetErrorHandlerExtR(options, captureError, state);
    TIFFOpenOptionsSetWarningHandlerExtR(options, dropWarning, state);
    state->libtiffText[0] = '\0';
    state->tif = TIFFClientOpenExt("TIFF image", "rm", state, readProc, writeProc, seekProc,
                                   closeProc, sizeProc, nullptr, nullptr, options);
    TIFFOpenOptionsFree(options);
    if (state->tif == nullptr) {
        setError(TIF_ERR_FORMAT, state->libtiffText);
        return STATUS_BAD_FILE;
    }
    // An image that cannot be read keeps its stream: the next entry tries again and gives the
    // same text.
    const int32_t status = describeImage(state);
    if (status != STATUS_OK) closeLibtiff(state);
    return status;
}

void closeLibtiff(TiffState* state) {
    if (state->rgbaReady) TIFFRGBAImageEnd(&state->rgba);
    state->rgbaReady = false;
    if (state->tif != nullptr) TIFFClose(state->tif);
    state->tif = nullptr;
    std::free(state->band);
    std::free(state->scratch);
    std::free(state->rows);
    state->band = state->scratch = state->rows = nullptr;
    state->scratchBytes = state->rowsBytes = 0;
    state->bandRows = 0;
}

void closeTiff(TiffState* state) {
    closeLibtiff(state);
    if (state->stream != 0) state->procs->close(state->stream);
    state->stream = 0;
}

}  // namespace px8tif
