#include "filter/entry_lock.h"

#include "record/errors.h"

namespace {
// All three are zero at load: nothing is prepared before the first call.
SRWLOCK lock = SRWLOCK_INIT;
// The id of the thread that holds the lock, 0 while it is free. Written only by the holder;
// another thread reads it only to see that it is not its own.
volatile LONG owner = 0;
// Set by the holder for its next entry call; read and cleared only by the holder.
bool nestedPermitted = false;

LONG callingThread() { return static_cast<LONG>(GetCurrentThreadId()); }
}  // namespace

EntryLock::EntryLock() : reentered(false), held(false) {
    const LONG self = callingThread();
    if (InterlockedCompareExchange(&owner, 0, 0) == self) {
        reentered = !nestedPermitted;
        nestedPermitted = false;
        return;
    }
    if (threadInCall()) {  // a callback of the companion, called while we let the lock go
        reentered = true;
        return;
    }
    AcquireSRWLockExclusive(&lock);
    InterlockedExchange(&owner, self);
    held = true;
}

EntryLock::~EntryLock() {
    if (!held) return;
    nestedPermitted = false;
    InterlockedExchange(&owner, 0);
    ReleaseSRWLockExclusive(&lock);
}

void permitNestedEntry() { nestedPermitted = true; }

LockLetGo::LockLetGo() : letGo(false) {
    if (InterlockedCompareExchange(&owner, 0, 0) != callingThread()) return;
    if (!markThreadInCall(true)) return;
    nestedPermitted = false;
    InterlockedExchange(&owner, 0);
    ReleaseSRWLockExclusive(&lock);
    letGo = true;
}

LockLetGo::~LockLetGo() {
    if (!letGo) return;
    AcquireSRWLockExclusive(&lock);
    InterlockedExchange(&owner, callingThread());
    markThreadInCall(false);
}
