/*
 * Serialises entry calls through an exclusive lock whose owner field names the holding thread, 0
 * meaning none. A guard checks that owner before waiting, because an SRW lock cannot be taken
 * recursively. LockLetGo gives up ownership for a while, with a per-thread mark standing in for
 * it.
 */
#include "filter/entry_lock.h"

#include "platform/family_lock.h"
#include "record/errors.h"

namespace {
// Set by the holder for its next entry call; read and cleared only by the holder.
bool nestedPermitted = false;

LONG callingThread() { return static_cast<LONG>(GetCurrentThreadId()); }
}  // namespace

EntryLock::EntryLock() : reentered(false), held(false) {
    const LONG self = callingThread();
    FamilyLock* family = familyLock();
    // Exchanging 0 for 0 changes nothing: it is an atomic read.
    if (InterlockedCompareExchange(&family->owner, 0, 0) == self) {
        reentered = !nestedPermitted;
        nestedPermitted = false;
        return;
    }
    if (threadInCall()) {  // a callback of the companion, called while we let the lock go
        reentered = true;
        return;
    }
    AcquireSRWLockExclusive(&family->lock);
    InterlockedExchange(&family->owner, self);
    held = true;
}

EntryLock::~EntryLock() {
    if (!held) return;
    nestedPermitted = false;
    FamilyLock* family = familyLock();
    // Cleared before the release; afterwards this store could wipe out the next holder's id.
    InterlockedExchange(&family->owner, 0);
    ReleaseSRWLockExclusive(&family->lock);
}

void permitNestedEntry() { nestedPermitted = true; }

LockLetGo::LockLetGo() : letGo(false) {
    FamilyLock* family = familyLock();
    if (InterlockedCompareExchange(&family->owner, 0, 0) != callingThread()) return;
    if (!markThreadInCall(true)) return;
    nestedPermitted = false;
    InterlockedExchange(&family->owner, 0);
    ReleaseSRWLockExclusive(&family->lock);
    letGo = true;
}

LockLetGo::~LockLetGo() {
    if (!letGo) return;
    FamilyLock* family = familyLock();
    AcquireSRWLockExclusive(&family->lock);
    InterlockedExchange(&family->owner, callingThread());
    // Unmarked only after ownership is back, so no gap lets a reentrant call wait on itself.
    markThreadInCall(false);
}
