#include "host/files/file_stream.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/files/file_names.h"
#include "host/files/input_spool.h"

namespace {
// Bytes read from the file at a time. The filter reads 512 bytes a refill and asks for the
// position before each one: both are answered from this block, so the file sees one read per
// block and a move only when the filter seeks outside it.
constexpr size_t kBlockBytes = 256 * 1024;

// One open handle: the file, the block last read from it, and where that block stands. The
// stream position is blockStart + blockIndex; the file itself stands at blockStart + blockCount.
struct OpenFile {
    FILE* file = nullptr;
    const SpooledInput* spool = nullptr;  // instead of `file`, for an input read whole
    std::vector<uint8_t> block;
    uint64_t blockStart = 0;
    size_t blockCount = 0;
    size_t blockIndex = 0;
};

struct Files {
    std::mutex mutex;
    std::map<uint32_t, std::string> paths;
    std::map<uint32_t, std::unique_ptr<SpooledInput>> spools;
    std::map<uint32_t, std::unique_ptr<OpenFile>> handles;
    uint32_t nextSource = 1;
    uint32_t nextHandle = 1;
    // The handle looked up last: the filter asks for one handle many times in a row (a
    // position query and a read per refill). Handles are never given out twice.
    uint32_t lastHandle = 0;
    OpenFile* lastFile = nullptr;
};

Files& files() {
    static Files* instance = new Files;
    return *instance;
}

OpenFile* fileOf(Files& f, uint32_t handle) {
    if (handle == f.lastHandle && f.lastFile != nullptr) return f.lastFile;
    auto found = f.handles.find(handle);
    if (found == f.handles.end()) return nullptr;
    f.lastHandle = handle;
    f.lastFile = found->second.get();
    return f.lastFile;
}

// Positions beyond 2 GiB go through the 64-bit calls on both builds.
bool seekTo(FILE* file, uint64_t position) {
#if defined(_WIN32)
    return _fseeki64(file, static_cast<__int64>(position), SEEK_SET) == 0;
#else
    return fseeko(file, static_cast<off_t>(position), SEEK_SET) == 0;
#endif
}

// The file's size, or -1; leaves the file where it stood.
int64_t sizeOf(FILE* file, uint64_t standing) {
#if defined(_WIN32)
    if (_fseeki64(file, 0, SEEK_END) != 0) return -1;
    const int64_t size = _ftelli64(file);
#else
    if (fseeko(file, 0, SEEK_END) != 0) return -1;
    const int64_t size = static_cast<int64_t>(ftello(file));
#endif
    if (!seekTo(file, standing)) return -1;
    return size;
}

// Fills the block from the position blockStart (after the block before it); false at the end.
bool refill(OpenFile* open) {
    if (open->spool != nullptr) {
        open->blockCount = readSpooled(*open->spool, open->blockStart, open->block.data(),
                                       open->block.size());
    } else {
        open->blockCount = std::fread(open->block.data(), 1, open->block.size(), open->file);
    }
    return open->blockCount > 0;
}

int32_t PXCALLBACK fileOpen(uint32_t source, int32_t, uint32_t* handle) {
    Files& f = files();
    std::lock_guard<std::mutex> lock(f.mutex);
    auto spooled = f.spools.find(source);
    if (spooled != f.spools.end()) {
        std::unique_ptr<OpenFile> open(new OpenFile);
        open->spool = spooled->second.get();
        open->block.resize(kBlockBytes);
        const uint32_t made = f.nextHandle++;
        f.handles[made] = std::move(open);
        *handle = made;
        return 1;
    }
    auto path = f.paths.find(source);
    if (path == f.paths.end()) return 0;
    FILE* file = openNamedFile(path->second, "rb");
    if (file == nullptr) return 0;
    if (sizeOf(file, 0) >= static_cast<int64_t>(kFileStreamLimit)) {  // positions past 32 bits
        std::fclose(file);
        errno = EFBIG;
        return 0;
    }
    std::setvbuf(file, nullptr, _IONBF, 0);  // the block is the buffer
    std::unique_ptr<OpenFile> open(new OpenFile);
    open->file = file;
    open->block.resize(kBlockBytes);
    const uint32_t made = f.nextHandle++;
    f.handles[made] = std::move(open);
    *handle = made;
    return 1;
}

int32_t PXCALLBACK fileClose(uint32_t handle) {
    Files& f = files();
    std::lock_guard<std::mutex> lock(f.mutex);
    OpenFile* open = fileOf(f, handle);
    if (open == nullptr) return 0;
    if (open->file != nullptr) std::fclose(open->file);
    if (f.lastFile == open) {
        f.lastHandle = 0;
        f.lastFile = nullptr;
    }
    f.handles.erase(handle);
    return 1;
}

uint32_t PXCALLBACK fileRead(uint32_t handle, void* buffer, uint32_t count) {
    Files& f = files();
    std::lock_guard<std::mutex> lock(f.mutex);
    OpenFile* open = fileOf(f, handle);
    if (open == nullptr || buffer == nullptr) return 0;
    uint8_t* out = static_cast<uint8_t*>(buffer);
    uint32_t stored = 0;
    while (stored < count) {
        if (open->blockIndex == open->blockCount) {
            open->blockStart += open->blockCount;
            open->blockIndex = 0;
            if (!refill(open)) break;
        }
        size_t n = open->blockCount - open->blockIndex;
        if (n > count - stored) n = count - stored;
        std::memcpy(out + stored, open->block.data() + open->blockIndex, n);
        open->blockIndex += n;
        stored += static_cast<uint32_t>(n);
    }
    return stored;
}

int32_t PXCALLBACK fileUnused(void) { return 0; }

// Moves to `offset` from the start (origin 0 or any value but 1 and 2), from the current
// position (1, signed) or from the end (2, signed), and returns the new position. A move before the start, or one the file
// refuses, leaves the position where it was. Positions the block holds cost no system call.
uint32_t PXCALLBACK fileSeek(uint32_t handle, uint32_t offset, int32_t origin) {
    Files& f = files();
    std::lock_guard<std::mutex> lock(f.mutex);
    OpenFile* open = fileOf(f, handle);
    if (open == nullptr) return 0;
    const uint64_t current = open->blockStart + open->blockIndex;
    int64_t target;
    if (origin == 1) {
        target = static_cast<int64_t>(current) + static_cast<int32_t>(offset);
    } else if (origin == 2) {
        const int64_t size = open->spool != nullptr
                                 ? static_cast<int64_t>(open->spool->size)
                                 : sizeOf(open->file, open->blockStart + open->blockCount);
        target = size < 0 ? -1 : size + static_cast<int32_t>(offset);
    } else {
        target = static_cast<int64_t>(offset);  // origin 0, and any other value
    }
    if (target < 0) return static_cast<uint32_t>(current);
    const uint64_t to = static_cast<uint64_t>(target);
    if (to >= open->blockStart && to <= open->blockStart + open->blockCount) {
        open->blockIndex = static_cast<size_t>(to - open->blockStart);
    } else if (open->spool != nullptr || seekTo(open->file, to)) {
        open->blockStart = to;
        open->blockCount = 0;
        open->blockIndex = 0;
    }
    return static_cast<uint32_t>(open->blockStart + open->blockIndex);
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

uint32_t fileStreamAddSpooled(SpooledInput* input) {
    Files& f = files();
    std::lock_guard<std::mutex> lock(f.mutex);
    const uint32_t source = f.nextSource++;
    std::unique_ptr<SpooledInput> kept(new SpooledInput);
    std::swap(*kept, *input);
    f.spools[source] = std::move(kept);
    return source;
}

void fileStreamForget(uint32_t source) {
    Files& f = files();
    std::lock_guard<std::mutex> lock(f.mutex);
    f.paths.erase(source);
    auto spooled = f.spools.find(source);
    if (spooled == f.spools.end()) return;
    releaseSpooledInput(spooled->second.get());
    f.spools.erase(spooled);
}

const StreamProcs* fileStreamProcs() { return &table; }

uint32_t fileStreamOpenHandles() {
    Files& f = files();
    std::lock_guard<std::mutex> lock(f.mutex);
    return static_cast<uint32_t>(f.handles.size());
}
