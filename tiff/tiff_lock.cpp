/*
 * Pairs the family's lock with its holder's thread id, so that a nested call can be refused.
 */
#include "tiff/tiff_lock.h"

#include "family/pxdl_api.h"
#include "platform/family_lock.h"
#include "tiff/tiff_errors.h"

namespace px8tif {
bool enterCall() {
    FamilyLock* family = familyLock();
    const LONG self = static_cast<LONG>(GetCurrentThreadId());
    // An SRW lock is not recursive: acquiring it again would hang this thread.
    if (InterlockedCompareExchange(&family->owner, 0, 0) == self) return false;
    AcquireSRWLockExclusive(&family->lock);
    InterlockedExchange(&family->owner, self);
    return true;
}

void leaveCall() {
    FamilyLock* family = familyLock();
    // Cleared before the release; afterwards it could erase the next holder's id.
    InterlockedExchange(&family->owner, 0);
    ReleaseSRWLockExclusive(&family->lock);
}

int32_t refuseNestedCall() {
    setError(TIF_ERR_NESTED);
    return STATUS_NOT_SUPPORTED;
}

}  // namespace px8tif
