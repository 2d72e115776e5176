/*
 * Serves a table of stream callbacks from stdio files. A path is first registered under a source
 * number; the open callback turns that number into a handle, which read, seek and close then look
 * up. Both maps and their counters sit in one shared object, and each function that touches them
 * holds its mutex throughout.
 */
#include "host/file_stream.h"

#include <cstdio>
#include <map>
#include <mutex>
#include <string>

namespace {
struct Files {
    std::mutex mutex;
    std::map<uint32_t, std::string> paths;
    std::map<uint32_t, FILE*> handles;
    uint32_t nextSource = 1;
    uint32_t nextHandle = 1;
};

// Allocated once and never deleted, so a callback that runs while the program's static objects are
// being destroyed still finds the maps and the mutex.
Files& files() {
    static Files* instance = new Files;
    return *instance;
}

// The caller must hold the mutex: the lookup takes no lock itself.
FILE* fileOf(Files& f, uint32_t handle) {
    auto found = f.handles.find(handle);
    return found == f.handles.end() ? nullptr : found->second;
}

int32_t PXCALLBACK fileOpen(uint32_t source, int32_t, uint32_t* handle) {
    Files& f = files();
    std::lock_guard<std::mutex> lock(f.mutex);
    auto path = f.paths.find(source);
    if (path == f.paths.end()) return 0;
    FILE* file = std::fopen(path->second.c_str(), "rb");
    if (file == nullptr) return 0;
    // The filter reads in 512-byte pieces: a larger buffer saves a system call per 4 KiB.
    std::setvbuf(file, nullptr, _IOFBF, 256 * 1024);
    // Counting starts at 1 and closing does not step it back, so a stale handle does not come to
    // name a file opened soon after.
    const uint32_t made = f.nextHandle++;
    f.handles[made] = file;
    *handle = made;
    return 1;
}

int32_t PXCALLBACK fileClose(uint32_t handle) {
    Files& f = files();
    std::lock_guard<std::mutex> lock(f.mutex);
    FILE* file = fileOf(f, handle);
    if (file == nullptr) return 0;
    std::fclose(file);
    f.handles.erase(handle);
    return 1;
}

// A count below the one asked for means the end of the file or a read error; an unknown handle
// gives 0 as well.
uint32_t PXCALLBACK fileRead(uint32_t handle, void* buffer, uint32_t count) {
    Files& f = files();
    std::lock_guard<std::mutex> lock(f.mutex);
    FILE* file = fileOf(f, handle);
    if (file == nullptr) return 0;
    return static_cast<uint32_t>(std::fread(buffer, 1, count, file));
}

int32_t PXCALLBACK fileUnused(void) { return 0; }

uint32_t PXCALLBACK fileSeek(uint32_t handle, uint32_t offset, int32_t origin) {
    Files& f = files();
    std::lock_guard<std::mutex> lock(f.mutex);
    FILE* file = fileOf(f, handle);
    if (file == nullptr) return 0;
    // Asking for the position moves nothing: answer it without a seek, which would drop the
    // stdio buffer and cost a system call on every refill.
    if (origin == 1 && offset == 0) return static_cast<uint32_t>(std::ftell(file));
    const int whence = origin == 2 ? SEEK_END : origin == 1 ? SEEK_CUR : SEEK_SET;
    // From the current position or the end, the 32 bits are read as signed: 0xFFFFFFFC with origin
    // 2 lands 4 bytes before the end.
    const long long by = origin == 0 ? static_cast<long long>(offset)
                                     : static_cast<long long>(static_cast<int32_t>(offset));
    std::fseek(file, static_cast<long>(by), whence);  // a refused move leaves the position
    return static_cast<uint32_t>(std::ftell(file));
}

const StreamProcs table = {fileOpen, fileClose, fileRead, fileUnused, fileSeek};
}  // namespace

uint32_t fileStreamAdd(const char* path) {
    Files& f = files();
    std::lock_guard<std::mutex> lock(f.mutex);
    const uint32_t source = f.nextSource++;
    f.paths[source] = path;
    return source;
}

const StreamProcs* fileStreamProcs() { return &table; }

uint32_t fileStreamOpenHandles() {
    Files& f = files();
    std::lock_guard<std::mutex> lock(f.mutex);
    return static_cast<uint32_t>(f.handles.size());
}
