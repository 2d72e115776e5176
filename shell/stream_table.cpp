// The filters' stream callbacks over registered IStream objects (stream_table.h). The tables are
// fixed arrays, constant-initialised: the module runs without the C runtime's start-up.
#include "shell/stream_table.h"

namespace shell {
namespace {

constexpr uint32_t kSources = 256;
constexpr uint32_t kHandles = 1024;

struct Source {
    IStream* stream;  // null: the slot is free
    uint32_t size;
    SRWLOCK lock;     // held across a handle's move and read
};

struct Handle {
    uint32_t source;  // 0: the slot is free
    uint32_t position;
};

SRWLOCK tableLock = SRWLOCK_INIT;
Source sources[kSources];
Handle handles[kHandles];

// The handle's slot, or null for a number that names no open handle (under tableLock).
Handle* handleOf(uint32_t handle) {
    if (handle == 0 || handle > kHandles || handles[handle - 1].source == 0) return nullptr;
    return &handles[handle - 1];
}

int32_t PXDL_CALLBACK streamOpen(uint32_t source, int32_t mode, uint32_t* handle) {
    if (handle == nullptr || mode != 0) return 0;
    AcquireSRWLockExclusive(&tableLock);
    int32_t opened = 0;
    if (source != 0 && source <= kSources && sources[source - 1].stream != nullptr) {
        for (uint32_t i = 0; i < kHandles; ++i) {
            if (handles[i].source != 0) continue;
            handles[i].source = source;
            handles[i].position = 0;
            *handle = i + 1;
            opened = 1;
            break;
        }
    }
    ReleaseSRWLockExclusive(&tableLock);
    return opened;
}

int32_t PXDL_CALLBACK streamClose(uint32_t handle) {
    AcquireSRWLockExclusive(&tableLock);
    Handle* h = handleOf(handle);
    if (h != nullptr) h->source = 0;
    ReleaseSRWLockExclusive(&tableLock);
    return h != nullptr;
}

// The handle's slot and stream, with the stream's lock held; false (nothing held) for a handle
// that is not open. A handle is moved, read and closed only by the thread of the filter call
// that opened it, and a stream is forgotten only after that call: the slot stays while held.
bool lockHandle(uint32_t handle, Handle** slot, Source** source) {
    AcquireSRWLockShared(&tableLock);
    Handle* h = handleOf(handle);
    Source* s = h != nullptr ? &sources[h->source - 1] : nullptr;
    ReleaseSRWLockShared(&tableLock);
    if (s == nullptr) return false;
    AcquireSRWLockExclusive(&s->lock);
    *slot = h;
    *source = s;
    return true;
}

uint32_t PXDL_CALLBACK streamRead(uint32_t handle, void* buffer, uint32_t count) {
    Handle* h;
    Source* s;
    if (buffer == nullptr || !lockHandle(handle, &h, &s)) return 0;
    const uint32_t position = h->position;
    ULONG got = 0;
    if (position < s->size) {
        const uint32_t room = s->size - position;
        LARGE_INTEGER to;
        to.QuadPart = position;
        if (SUCCEEDED(s->stream->Seek(to, STREAM_SEEK_SET, nullptr))) {
            if (FAILED(s->stream->Read(buffer, count < room ? count : room, &got))) got = 0;
        }
    }
    if (got > count) got = 0;  // a stream that claims more than it was asked for
    h->position = position + got;
    ReleaseSRWLockExclusive(&s->lock);
    return got;
}

int32_t PXDL_CALLBACK streamUnused(void) { return 0; }

// Moves to `offset` from the start (origin 0 and any value but 1 and 2), the current position
// (1) or the end (2), both signed; a move before the start or past 4 GiB stays where it was.
uint32_t PXDL_CALLBACK streamSeek(uint32_t handle, uint32_t offset, int32_t origin) {
    Handle* h;
    Source* s;
    if (!lockHandle(handle, &h, &s)) return 0;
    uint32_t position = h->position;
    int64_t target = offset;
    if (origin == 1) target = static_cast<int64_t>(position) + static_cast<int32_t>(offset);
    if (origin == 2) target = static_cast<int64_t>(s->size) + static_cast<int32_t>(offset);
    if (target >= 0 && target <= 0xFFFFFFFFll) position = static_cast<uint32_t>(target);
    h->position = position;
    ReleaseSRWLockExclusive(&s->lock);
    return position;
}

const StreamProcs callbacks = {streamOpen, streamClose, streamRead, streamUnused, streamSeek};

}  // namespace

const StreamProcs* streamCallbacks() { return &callbacks; }

uint32_t registerStream(IStream* stream, uint32_t size) {
    AcquireSRWLockExclusive(&tableLock);
    uint32_t source = 0;
    for (uint32_t i = 0; i < kSources && stream != nullptr; ++i) {
        if (sources[i].stream != nullptr) continue;
        stream->AddRef();
        sources[i].stream = stream;
        sources[i].size = size;
        InitializeSRWLock(&sources[i].lock);
        source = i + 1;
        break;
    }
    ReleaseSRWLockExclusive(&tableLock);
    return source;
}

void unregisterStream(uint32_t source) {
    if (source == 0 || source > kSources) return;
    // Called once the filter calls on the stream have returned: nothing reads it any more.
    AcquireSRWLockExclusive(&tableLock);
    Source& s = sources[source - 1];
    IStream* stream = s.stream;
    s.stream = nullptr;
    for (Handle& h : handles) {
        if (h.source == source) h.source = 0;
    }
    ReleaseSRWLockExclusive(&tableLock);
    if (stream != nullptr) stream->Release();
}

}  // namespace shell
