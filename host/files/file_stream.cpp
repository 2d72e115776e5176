#include "host/files/file_stream.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "host/files/file_names.h"
#include "host/files/input_spool.h"
#include "host/files/spin_wait.h"

namespace {
// Bytes read from the file at a time. The filter reads 512 bytes a refill and asks for the
// position before each one: both are answered from this block, so the file sees one read per
// block and a move only when the filter seeks outside it.
constexpr size_t kBlockBytes = 256 * 1024;

// Blocks read ahead at most: enough that the reading thread, held up now and then, still keeps
// ahead of the filter.
constexpr unsigned kBlocksAhead = 4;

// Reads the blocks after the one being read on a thread of its own, while the filter decodes
// the current one. Asked only for a handle read front to back, block after block.
struct ReadAhead {
    std::thread thread;
    std::mutex mutex;
    std::condition_variable asked;  // room to read into, or the thread is to stop
    std::condition_variable done;   // a block was read
    std::atomic<uint64_t> asks{0};  // events for `asked` (spin_wait.h)
    std::atomic<uint64_t> reads{0};  // events for `done`
    std::vector<uint8_t> blocks[kBlocksAhead];  // a ring: `ready` blocks read, from `first` on
    size_t counts[kBlocksAhead] = {};
    unsigned first = 0;
    unsigned ready = 0;
    uint64_t start = 0;    // where blocks[first] starts in the file
    bool wanted = false;   // the thread reads on while the ring has room
    bool reading = false;  // the thread reads now (into the slot after the ready ones)
    bool stopping = false;
};

// Consecutive blocks read front to back before the next ones are read ahead: a small document,
// or one read here and there, never starts the thread.
constexpr unsigned kBlocksBeforeReadAhead = 2;

// One open handle: the file, the block last read from it, and where that block stands. The
// stream position is blockStart + blockIndex; the file itself stands at blockStart + blockCount,
// or past the blocks read ahead (fileStands).
struct OpenFile {
    uint32_t handle = 0;
    FILE* file = nullptr;
    const SpooledInput* spool = nullptr;  // instead of `file`, for an input read whole
    std::vector<uint8_t> block;
    uint64_t blockStart = 0;
    size_t blockCount = 0;
    size_t blockIndex = 0;
    unsigned runOfBlocks = 0;  // blocks read one after the other since the last move
    std::unique_ptr<ReadAhead> ahead;  // once the handle was read front to back long enough
    bool aheadRefused = false;  // no thread could be had for it
};

struct Files {
    std::mutex mutex;
    std::map<uint32_t, std::string> paths;
    std::map<uint32_t, std::unique_ptr<SpooledInput>> spools;
    std::map<uint32_t, std::unique_ptr<OpenFile>> handles;
    uint32_t nextSource = 1;
    uint32_t nextHandle = 1;
    // Handles closed so far: a handle a thread looked up is still open while it is unchanged.
    std::atomic<uint64_t> closes{0};
};

// The handle this thread looked up last: the filter asks for one handle many times in a row (a
// position query and a read of 512 bytes per refill), which are answered without the lock while
// they stay inside the block. Handles are never given out twice; one handle is used by one
// thread at a time.
struct LastLookUp {
    uint32_t handle = 0;
    OpenFile* file = nullptr;
    uint64_t closes = 0;
};
thread_local LastLookUp lastLookUp;

Files& files() {
    static Files* instance = new Files;
    return *instance;
}

// The open handle, with the lock held.
OpenFile* fileOf(Files& f, uint32_t handle) {
    auto found = f.handles.find(handle);
    if (found == f.handles.end()) return nullptr;
    lastLookUp = LastLookUp{handle, found->second.get(), f.closes.load()};
    return lastLookUp.file;
}

// The handle this thread looked up last, if it is `handle` and still open; else null.
OpenFile* lastFileOf(Files& f, uint32_t handle) {
    const LastLookUp& last = lastLookUp;
    if (last.handle != handle || last.file == nullptr) return nullptr;
    return last.closes == f.closes.load(std::memory_order_acquire) ? last.file : nullptr;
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

void readAheadMain(OpenFile* open) {
    ReadAhead& a = *open->ahead;
    std::unique_lock<std::mutex> lock(a.mutex);
    for (;;) {
        waitWatching(lock, a.asked, a.asks,
                     [&a] { return a.stopping || (a.wanted && a.ready < kBlocksAhead); });
        if (a.stopping) return;
        std::vector<uint8_t>& block = a.blocks[(a.first + a.ready) % kBlocksAhead];
        a.reading = true;
        lock.unlock();
        const size_t count = std::fread(block.data(), 1, block.size(), open->file);
        lock.lock();
        a.reading = false;
        a.counts[(a.first + a.ready) % kBlocksAhead] = count;
        ++a.ready;
        if (count < block.size()) a.wanted = false;  // the end, or a read that failed
        a.reads.fetch_add(1, std::memory_order_release);
        a.done.notify_one();
    }
}

// Has the blocks after the current one read ahead, starting the thread the first time.
// Nothing is read ahead when no thread can be had.
void askAhead(OpenFile* open) {
    if (open->aheadRefused) return;
    if (open->ahead == nullptr) {
        std::unique_ptr<ReadAhead> ahead(new ReadAhead);
        for (std::vector<uint8_t>& block : ahead->blocks) block.resize(kBlockBytes);
        open->ahead = std::move(ahead);
        try {
            open->ahead->thread = std::thread(readAheadMain, open);
        } catch (const std::system_error&) {
            open->ahead.reset();
            open->aheadRefused = true;
            return;
        }
    }
    ReadAhead& a = *open->ahead;
    std::lock_guard<std::mutex> lock(a.mutex);
    if (a.wanted) return;
    if (a.ready == 0) {  // the file stands past the current block
        a.start = open->blockStart + open->blockCount;
        a.first = 0;
    }
    a.wanted = true;
    a.asks.fetch_add(1, std::memory_order_release);
    a.asked.notify_one();
}

// Hands the next block read ahead over as the current one (at blockStart), waiting for it
// while it is being read. False when none comes.
bool takeAhead(OpenFile* open) {
    if (open->ahead == nullptr) return false;
    ReadAhead& a = *open->ahead;
    std::unique_lock<std::mutex> lock(a.mutex);
    waitWatching(lock, a.done, a.reads, [&a] { return a.ready > 0 || (!a.wanted && !a.reading); });
    if (a.ready == 0 || a.start != open->blockStart) return false;
    std::swap(open->block, a.blocks[a.first]);
    open->blockCount = a.counts[a.first];
    a.start += open->blockCount;
    a.first = (a.first + 1) % kBlocksAhead;
    --a.ready;
    a.asks.fetch_add(1, std::memory_order_release);  // room again
    a.asked.notify_one();
    return true;
}

// Stops the reading ahead, once the read under way is done: the file then stands past the
// blocks read (fileStands), which stay until dropAhead or takeAhead.
void pauseAhead(OpenFile* open) {
    if (open->ahead == nullptr) return;
    ReadAhead& a = *open->ahead;
    std::unique_lock<std::mutex> lock(a.mutex);
    a.wanted = false;
    waitWatching(lock, a.done, a.reads, [&a] { return !a.reading; });
}

// Forgets the blocks read ahead (after pauseAhead); the caller moves the file.
void dropAhead(OpenFile* open) {
    if (open->ahead != nullptr) open->ahead->ready = 0;
}

// Ends the thread of the handle, if it has one.
void stopAhead(OpenFile* open) {
    if (open->ahead == nullptr) return;
    {
        std::lock_guard<std::mutex> lock(open->ahead->mutex);
        open->ahead->stopping = true;
        open->ahead->asks.fetch_add(1, std::memory_order_release);
    }
    open->ahead->asked.notify_one();
    open->ahead->thread.join();
    open->ahead.reset();
}

// Where the file stands (after pauseAhead): past the block, or past the blocks read ahead.
uint64_t fileStands(const OpenFile* open) {
    const ReadAhead* a = open->ahead.get();
    if (a == nullptr || a->ready == 0) return open->blockStart + open->blockCount;
    uint64_t end = a->start;
    for (unsigned i = 0; i < a->ready; ++i) end += a->counts[(a->first + i) % kBlocksAhead];
    return end;
}

// Fills the block from the position blockStart (after the block before it); false at the end.
// `following`: the block before was read to its end rather than left by a move.
bool refill(OpenFile* open, bool following) {
    if (open->spool != nullptr) {
        open->blockCount = readSpooled(*open->spool, open->blockStart, open->block.data(),
                                       open->block.size());
        return open->blockCount > 0;
    }
    open->runOfBlocks = following ? open->runOfBlocks + 1 : 1;
    if (!takeAhead(open)) {
        pauseAhead(open);
        if (open->ahead != nullptr && open->ahead->ready > 0) {  // read from elsewhere: move back
            dropAhead(open);
            seekTo(open->file, open->blockStart);
        }
        open->blockCount = std::fread(open->block.data(), 1, open->block.size(), open->file);
    }
    if (open->blockCount == open->block.size() && open->runOfBlocks >= kBlocksBeforeReadAhead) {
        askAhead(open);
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
        open->handle = made;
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
    open->handle = made;
    f.handles[made] = std::move(open);
    *handle = made;
    return 1;
}

int32_t PXCALLBACK fileClose(uint32_t handle) {
    Files& f = files();
    std::lock_guard<std::mutex> lock(f.mutex);
    OpenFile* open = fileOf(f, handle);
    if (open == nullptr) return 0;
    stopAhead(open);
    if (open->file != nullptr) std::fclose(open->file);
    f.closes.fetch_add(1);
    lastLookUp = LastLookUp();
    f.handles.erase(handle);
    return 1;
}

// Copies what the block holds from the position on, up to `count` bytes.
uint32_t takeFromBlock(OpenFile* open, uint8_t* out, uint32_t count) {
    size_t n = open->blockCount - open->blockIndex;
    if (n > count) n = count;
    std::memcpy(out, open->block.data() + open->blockIndex, n);
    open->blockIndex += n;
    return static_cast<uint32_t>(n);
}

uint32_t PXCALLBACK fileRead(uint32_t handle, void* buffer, uint32_t count) {
    Files& f = files();
    uint8_t* out = static_cast<uint8_t*>(buffer);
    OpenFile* last = lastFileOf(f, handle);
    if (last != nullptr && out != nullptr && count <= last->blockCount - last->blockIndex) {
        return takeFromBlock(last, out, count);  // no refill: the lock is not needed
    }
    std::lock_guard<std::mutex> lock(f.mutex);
    OpenFile* open = fileOf(f, handle);
    if (open == nullptr || out == nullptr) return 0;
    uint32_t stored = 0;
    while (stored < count) {
        if (open->blockIndex == open->blockCount) {
            const bool following = open->blockCount > 0;
            open->blockStart += open->blockCount;
            open->blockIndex = 0;
            if (!refill(open, following)) break;
        }
        stored += takeFromBlock(open, out + stored, count - stored);
    }
    return stored;
}

int32_t PXCALLBACK fileUnused(void) { return 0; }

// The position `offset` from the start (origin 0 or any value but 1 and 2) or from `current`
// (1, signed); false for a move from the end (2), which needs the file's size.
bool targetWithoutSize(uint32_t offset, int32_t origin, uint64_t current, int64_t* target) {
    if (origin == 2) return false;
    *target = origin == 1 ? static_cast<int64_t>(current) + static_cast<int32_t>(offset)
                          : static_cast<int64_t>(offset);
    return true;
}

// Moves to `offset` from the start (origin 0 or any value but 1 and 2), from the current
// position (1, signed) or from the end (2, signed), and returns the new position. A move before the start, or one the file
// refuses, leaves the position where it was. Positions the block holds cost no system call
// and no lock.
uint32_t PXCALLBACK fileSeek(uint32_t handle, uint32_t offset, int32_t origin) {
    Files& f = files();
    int64_t target = 0;
    OpenFile* last = lastFileOf(f, handle);
    if (last != nullptr &&
        targetWithoutSize(offset, origin, last->blockStart + last->blockIndex, &target) &&
        target >= 0 && static_cast<uint64_t>(target) >= last->blockStart &&
        static_cast<uint64_t>(target) <= last->blockStart + last->blockCount) {
        last->blockIndex = static_cast<size_t>(static_cast<uint64_t>(target) - last->blockStart);
        return static_cast<uint32_t>(target);
    }
    std::lock_guard<std::mutex> lock(f.mutex);
    OpenFile* open = fileOf(f, handle);
    if (open == nullptr) return 0;
    const uint64_t current = open->blockStart + open->blockIndex;
    if (!targetWithoutSize(offset, origin, current, &target)) {
        int64_t size = static_cast<int64_t>(open->spool != nullptr ? open->spool->size : 0);
        if (open->spool == nullptr) {
            pauseAhead(open);
            size = sizeOf(open->file, fileStands(open));
        }
        target = size < 0 ? -1 : size + static_cast<int32_t>(offset);
    }
    if (target < 0) return static_cast<uint32_t>(current);
    const uint64_t to = static_cast<uint64_t>(target);
    if (to >= open->blockStart && to <= open->blockStart + open->blockCount) {
        open->blockIndex = static_cast<size_t>(to - open->blockStart);
    } else if (open->spool != nullptr || (pauseAhead(open), seekTo(open->file, to))) {
        // Blocks read ahead are of no use after a move (a refused one keeps them, and the file
        // stands past them as before).
        dropAhead(open);
        open->blockStart = to;
        open->blockCount = 0;
        open->blockIndex = 0;
        open->runOfBlocks = 0;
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
