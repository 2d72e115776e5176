// The module's one lock: the entries that read or change a record hold it for their whole call,
// so calls from several threads wait for each other instead of interleaving inside the reader.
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

// The first line of every serialised entry.
#define SERIALISED_ENTRY()            \
    const EntryLock entryLock;        \
    if (entryLock.reentered) return kReenteredStatus

#endif
