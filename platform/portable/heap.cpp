// Global heap blocks with validated handles: a handle is a slot number and a generation, so a
// freed or made-up handle names no block and locks to null.
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "portable_controls.h"
#include "win_kernel.h"

namespace {
struct Block {
    unsigned char* data;
    size_t size;
    unsigned locks;
    uint32_t generation;
    bool live;
};

struct Heap {
    std::mutex mutex;
    std::vector<Block> blocks;
    std::vector<size_t> freeSlots;
    std::unordered_map<const void*, size_t> byAddress;
    size_t live = 0;
    unsigned long attempts = 0;
    unsigned failCountdown = 0;
    bool failFromThenOn = false;
    bool failing = false;
};

Heap& heap() {
    static Heap* instance = new Heap;  // lives for the whole process, also past static exit
    return *instance;
}

// A handle holds the tag 0x2 in its low four bits, the slot number in the next 20 and the
// slot's generation in the bits above: 8 bits with 32-bit pointers, 24 with 64-bit ones. A slot
// whose generation has reached the largest that fits is not used again, so that no handle value
// is ever given out twice.
constexpr uint32_t kLastGeneration = sizeof(uintptr_t) == 4 ? 0xFF : 0xFFFFFF;

HGLOBAL makeHandle(size_t slot, uint32_t generation) {
    const uintptr_t value =
        (static_cast<uintptr_t>(generation) << 24) | (static_cast<uintptr_t>(slot + 1) << 4) | 0x2;
    return reinterpret_cast<HGLOBAL>(value);
}

// The block a handle names, or null.
Block* findBlock(Heap& h, HGLOBAL handle) {
    const uintptr_t value = reinterpret_cast<uintptr_t>(handle);
    if ((value & 0xF) != 0x2) return nullptr;
    const size_t slot = ((value >> 4) & 0xFFFFF);
    if (slot == 0 || slot > h.blocks.size()) return nullptr;
    Block& block = h.blocks[slot - 1];
    if (!block.live || makeHandle(slot - 1, block.generation) != handle) return nullptr;
    return &block;
}

bool shouldFail(Heap& h) {
    ++h.attempts;
    if (h.failing) return true;
    if (h.failCountdown == 0) return false;
    if (--h.failCountdown != 0) return false;
    h.failing = h.failFromThenOn;
    return true;
}
}  // namespace

HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes) {
    Heap& h = heap();
    std::lock_guard<std::mutex> lock(h.mutex);
    if (shouldFail(h)) return nullptr;
    unsigned char* data = static_cast<unsigned char*>(std::malloc(bytes ? bytes : 1));
    if (data == nullptr) return nullptr;
    // New memory that the caller did not ask to be zeroed holds a pattern, so nothing can
    // depend on zeros it was not promised.
    std::memset(data, (flags & GMEM_ZEROINIT) ? 0x00 : 0xA5, bytes ? bytes : 1);
    size_t slot;
    if (!h.freeSlots.empty()) {
        slot = h.freeSlots.back();
        h.freeSlots.pop_back();
    } else {
        if (h.blocks.size() >= 0xFFFFF - 1) {
            std::free(data);
            return nullptr;
        }
        slot = h.blocks.size();
        h.blocks.push_back(Block{nullptr, 0, 0, 0, false});
    }
    Block& block = h.blocks[slot];
    block.data = data;
    block.size = bytes;
    block.locks = 0;
    ++block.generation;
    block.live = true;
    h.byAddress[data] = slot;
    ++h.live;
    return makeHandle(slot, block.generation);
}

LPVOID GlobalLock(HGLOBAL handle) {
    Heap& h = heap();
    std::lock_guard<std::mutex> lock(h.mutex);
    Block* block = findBlock(h, handle);
    if (block == nullptr) return nullptr;
    ++block->locks;
    return block->data;
}

BOOL GlobalUnlock(HGLOBAL handle) {
    Heap& h = heap();
    std::lock_guard<std::mutex> lock(h.mutex);
    Block* block = findBlock(h, handle);
    if (block == nullptr || block->locks == 0) return FALSE;
    --block->locks;
    return block->locks != 0 ? TRUE : FALSE;
}

HGLOBAL GlobalFree(HGLOBAL handle) {
    Heap& h = heap();
    std::lock_guard<std::mutex> lock(h.mutex);
    Block* block = findBlock(h, handle);
    if (block == nullptr) return handle;
    const size_t slot = static_cast<size_t>(block - h.blocks.data());
    h.byAddress.erase(block->data);
    std::free(block->data);
    block->data = nullptr;
    block->live = false;
    block->locks = 0;
    if (block->generation < kLastGeneration) h.freeSlots.push_back(slot);
    --h.live;
    return nullptr;
}

HGLOBAL GlobalHandle(LPCVOID pointer) {
    Heap& h = heap();
    std::lock_guard<std::mutex> lock(h.mutex);
    auto found = h.byAddress.find(pointer);
    if (found == h.byAddress.end()) return nullptr;
    return makeHandle(found->second, h.blocks[found->second].generation);
}

SIZE_T GlobalSize(HGLOBAL handle) {
    Heap& h = heap();
    std::lock_guard<std::mutex> lock(h.mutex);
    Block* block = findBlock(h, handle);
    return block ? block->size : 0;
}

size_t portableLiveBlocks() {
    Heap& h = heap();
    std::lock_guard<std::mutex> lock(h.mutex);
    return h.live;
}

void portableFailAllocation(unsigned nth, bool fromThenOn) {
    Heap& h = heap();
    std::lock_guard<std::mutex> lock(h.mutex);
    h.failCountdown = nth;
    h.failFromThenOn = fromThenOn;
    h.failing = false;
}

unsigned long portableAllocationCount() {
    Heap& h = heap();
    std::lock_guard<std::mutex> lock(h.mutex);
    return h.attempts;
}

void portableClearHeapFaults() { portableFailAllocation(0, false); }
