/*
 * Keeps an error code and detail text for each thread and builds the message from them on request.
 * The process attach has to take the slot first; setError then finds or claims the thread's block
 * through it, and copyErrorText only reads. Blocks join the shared list by atomic push and leave
 * it only at process detach, so threads walk it without a lock.
 */
#include "tiff/tiff_errors.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "tiff/tiff_image.h"

namespace px8tif {
namespace {
// One thread's last error. Blocks are kept on one list for the module's lifetime; a thread
// that ends gives its block back (inUse 0) and the next thread that needs one takes it.
struct ThreadError {
    ThreadError* next;
    std::atomic<int> inUse;
    uint32_t code;
    char detail[kErrorTextChars + 1];
};

HINSTANCE moduleInstance;
DWORD errorSlot = TLS_OUT_OF_INDEXES;
std::atomic<ThreadError*> allBlocks{nullptr};

ThreadError* takeBlock() {
    for (ThreadError* block = allBlocks.load(); block != nullptr; block = block->next) {
        int idle = 0;
        if (block->inUse.compare_exchange_strong(idle, 1)) return block;
    }
    // Zeroed memory reads as "no error": code 0 and an empty detail.
    ThreadError* block = static_cast<ThreadError*>(std::calloc(1, sizeof(ThreadError)));
    if (block == nullptr) return nullptr;
    // Marked as taken before it is published, so no other thread can claim it from the list.
    block->inUse.store(1);
    block->next = allBlocks.load();
    // A failed exchange stores the current head in block->next, so the empty body retries with the
    // right link.
    while (!allBlocks.compare_exchange_weak(block->next, block)) {
    }
    return block;
}

ThreadError* threadBlock(bool create) {
    ThreadError* block = static_cast<ThreadError*>(TlsGetValue(errorSlot));
    if (block != nullptr || !create) return block;
    block = takeBlock();
    // Without the slot this thread could not find the block again, so it goes back for reuse.
    if (block != nullptr && !TlsSetValue(errorSlot, block)) {
        block->inUse.store(0);
        return nullptr;
    }
    return block;
}

void releaseBlock() {
    ThreadError* block = static_cast<ThreadError*>(TlsGetValue(errorSlot));
    if (block == nullptr) return;
    // Cleared before inUse drops to 0: another thread may claim the block at once, and takeBlock
    // does not clear it.
    block->code = 0;
    block->detail[0] = '\0';
    block->inUse.store(0);
    TlsSetValue(errorSlot, nullptr);
}

// No thread may use its block after this, as slots still hold the old pointers.
void freeBlocks() {
    ThreadError* block = allBlocks.exchange(nullptr);
    while (block != nullptr) {
        ThreadError* next = block->next;
        std::free(block);
        block = next;
    }
}
}  // namespace

void setError(uint32_t code, const char* detail) {
    ThreadError* block = threadBlock(true);
    if (block == nullptr) return;  // no memory for the text: the previous one stays
    block->code = code;
    block->detail[0] = '\0';
    if (detail != nullptr) {
        std::strncpy(block->detail, detail, kErrorTextChars);
        // strncpy writes no terminator when the detail fills all kErrorTextChars.
        block->detail[kErrorTextChars] = '\0';
    }
}

void copyErrorText(char* buffer, int32_t size) {
    if (buffer == nullptr || size < 1) return;
    buffer[0] = '\0';
    const ThreadError* block = threadBlock(false);
    if (block == nullptr || block->code == 0) return;
    const int32_t length = LoadStringA(moduleInstance, block->code, buffer, size);
    if (block->detail[0] == '\0') return;
    int32_t at = length > 0 ? length : 0;
    // With size 10 and 4 characters loaded, the space goes to index 4, up to 4 detail characters
    // to 5..8 and the NUL to 9.
    if (at > 0 && at < size - 1) buffer[at++] = ' ';
    for (const char* p = block->detail; *p != '\0' && at < size - 1; ++p) buffer[at++] = *p;
    buffer[at] = '\0';
}

BOOL moduleEntryPoint(HINSTANCE instance, DWORD reason) {
    switch (reason) {
        case DLL_PROCESS_ATTACH:
            moduleInstance = instance;
            errorSlot = TlsAlloc();
            if (errorSlot == TLS_OUT_OF_INDEXES) return FALSE;
            return TlsSetValue(errorSlot, nullptr) ? TRUE : FALSE;
        case DLL_THREAD_ATTACH:
            return TlsSetValue(errorSlot, nullptr) ? TRUE : FALSE;
        case DLL_THREAD_DETACH:
            releaseBlock();
            return TRUE;
        case DLL_PROCESS_DETACH:
            freeBlocks();
            if (errorSlot != TLS_OUT_OF_INDEXES) TlsFree(errorSlot);
            errorSlot = TLS_OUT_OF_INDEXES;
            return TRUE;
        default:
            return TRUE;
    }
}

}  // namespace px8tif
