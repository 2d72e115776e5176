// Thread ids, slim reader/writer locks (exclusive use) and atomic 32-bit words.
#include <atomic>
#include <thread>

#include "win_kernel.h"

namespace {
std::atomic<DWORD> nextThreadId{1};
thread_local DWORD threadId = 0;

// The lock's word: 0 free, 1 held. `Ptr` is only ever used as that word.
uintptr_t* lockWord(PSRWLOCK lock) { return reinterpret_cast<uintptr_t*>(&lock->Ptr); }
}  // namespace

DWORD GetCurrentThreadId() {
    if (threadId == 0) threadId = nextThreadId.fetch_add(1);
    return threadId;
}

// Waits by yielding the processor until the word is free, then takes it.
void AcquireSRWLockExclusive(PSRWLOCK lock) {
    uintptr_t* word = lockWord(lock);
    for (;;) {
        uintptr_t free = 0;
        if (__atomic_compare_exchange_n(word, &free, 1, false, __ATOMIC_ACQUIRE,
                                        __ATOMIC_RELAXED)) {
            return;
        }
        while (__atomic_load_n(word, __ATOMIC_RELAXED) != 0) std::this_thread::yield();
    }
}

void ReleaseSRWLockExclusive(PSRWLOCK lock) {
    __atomic_store_n(lockWord(lock), 0, __ATOMIC_RELEASE);
}

LONG InterlockedCompareExchange(volatile LONG* target, LONG exchange, LONG comparand) {
    LONG expected = comparand;
    __atomic_compare_exchange_n(target, &expected, exchange, false, __ATOMIC_SEQ_CST,
                                __ATOMIC_SEQ_CST);
    return expected;
}

LONG InterlockedExchange(volatile LONG* target, LONG value) {
    return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}
