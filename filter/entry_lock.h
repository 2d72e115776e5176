// The family's one lock (platform/family_lock.h), which the companion takes too: the entries
// that read or change a record hold it for their whole call, so calls from several threads wait
// for each other instead of interleaving inside the reader. A thread never waits for it while
// it holds it, so no order of calls through the modules of the family can deadlock.
#ifndef PX8EPS_FILTER_ENTRY_LOCK_H
#define PX8EPS_FILTER_ENTRY_LOCK_H

#include <cstdint>

#include "family/pxdl_api.h"

// What an entry returns when it is called on the thread that already holds the lock, from
// inside one of the host's callbacks: the request is not supported there. No error is
// recorded, so the thread's text still describes the call that is under way.
constexpr int32_t kReenteredStatus = STATUS_NOT_SUPPORTED;

// Holds the lock from its making to its end; a thread that holds the lock already (a host
// callback calling back in) does not wait and gets `reentered` instead. An entry of this module
// that another entry calls on purpose (the print opens and closes the record) is let through,
// once, by permitNestedEntry.
struct EntryLock {
    EntryLock();
    ~EntryLock();
    EntryLock(const EntryLock&) = delete;
    EntryLock& operator=(const EntryLock&) = delete;
    bool reentered;  // the call must return kReenteredStatus at once
    bool held;       // this guard took the lock and gives it back
};

// Lets the next guarded entry that the lock's holder calls run inside the holder's lock. Only
// the thread that holds the lock calls it, just before it calls the entry.
void permitNestedEntry();

// Lets go of the lock for a call into the companion, from its making to its end, and then
// takes it back: the companion's entry takes the same lock itself, and holds it while it calls
// the host, whose callback calling an entry of ours then gets `reentered`. While the lock is let
// go the thread is still inside its entry: a host callback on it that calls a guarded entry
// gets `reentered` as before. Other threads' calls run meanwhile, so nothing read from a record
// before may be relied on after; the record is unlocked first and locked again by its handle.
// On a thread that does not hold the lock, or whose mark cannot be set, it does nothing (the
// lock, if held, is then kept).
struct LockLetGo {
    LockLetGo();
    ~LockLetGo();
    LockLetGo(const LockLetGo&) = delete;
    LockLetGo& operator=(const LockLetGo&) = delete;
    bool letGo;  // this guard gave the lock up and takes it back
};

// The first line of every serialised entry.
#define SERIALISED_ENTRY()            \
    const EntryLock entryLock;        \
    if (entryLock.reentered) return kReenteredStatus

#endif
