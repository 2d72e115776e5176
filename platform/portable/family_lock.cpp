// The family's lock: the modules are linked into one program here, so one static record
// serves them all.
#include "platform/family_lock.h"

FamilyLock* familyLock() {
    static FamilyLock record = {SRWLOCK_INIT, 0};
    return &record;
}
