// Slim reader/writer locks, taken exclusively, on a futex: 0 free, 1 held, 2 held with
// threads waiting (a waiting thread sleeps in the kernel until the holder lets go).
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "win_kernel.h"

namespace {
uint32_t exchange(uint32_t* word, uint32_t value) {
    return __atomic_exchange_n(word, value, __ATOMIC_ACQUIRE);
}

void futex(uint32_t* word, int operation, uint32_t value) {
    syscall(SYS_futex, word, operation, value, nullptr, nullptr, 0);
}
}  // namespace

void AcquireSRWLockExclusive(PSRWLOCK lock) {
    uint32_t seen = 0;
    if (__atomic_compare_exchange_n(&lock->state, &seen, 1, false, __ATOMIC_ACQUIRE,
                                    __ATOMIC_RELAXED)) {
        return;
    }
    if (seen != 2) seen = exchange(&lock->state, 2);
    while (seen != 0) {
        futex(&lock->state, FUTEX_WAIT_PRIVATE, 2);
        seen = exchange(&lock->state, 2);
    }
}

void ReleaseSRWLockExclusive(PSRWLOCK lock) {
    if (__atomic_fetch_sub(&lock->state, 1, __ATOMIC_RELEASE) != 1) {
        __atomic_store_n(&lock->state, 0, __ATOMIC_RELEASE);
        futex(&lock->state, FUTEX_WAKE_PRIVATE, 1);
    }
}
