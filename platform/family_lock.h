// The lock the modules of the family share: one per process, whichever modules are loaded and
// however often they have been loaded and freed.
#ifndef PX8EPS_PLATFORM_FAMILY_LOCK_H
#define PX8EPS_PLATFORM_FAMILY_LOCK_H

#include "platform/winapi.h"

// A slim reader/writer lock, taken exclusively, and the id of the thread that holds it (0
// while it is free). Only the holder stores its own id, so a thread that reads its own id here
// holds the lock; another thread reads it only to see that it is not its own.
struct FamilyLock {
    SRWLOCK lock;
    volatile LONG owner;
};

// The process's one record, made on the first call (never from a module's load notification)
// and never freed, so that it outlives every module that uses it. Safe to call from any number
// of threads at once; every module of the process gets the same record.
FamilyLock* familyLock();

#endif
