// Thread ids (counted from 1, never reused) and atomic 32-bit words.
#include <atomic>

#include "win_kernel.h"

namespace {
std::atomic<DWORD> nextThreadId{1};
thread_local DWORD threadId = 0;
}  // namespace

DWORD GetCurrentThreadId() {
    // The first call on a thread draws its number; later calls return the stored one, 0 marking a
    // thread that has none yet.
    if (threadId == 0) threadId = nextThreadId.fetch_add(1);
    return threadId;
}

LONG InterlockedCompareExchange(volatile LONG* target, LONG exchange, LONG comparand) {
    LONG expected = comparand;
    __atomic_compare_exchange_n(target, &expected, exchange, false, __ATOMIC_SEQ_CST,
                                __ATOMIC_SEQ_CST);
    // A failed exchange writes the word's current value into expected; a successful one leaves it
    // equal to comparand. Both give the old value.
    return expected;
}

LONG InterlockedExchange(volatile LONG* target, LONG value) {
    return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}
