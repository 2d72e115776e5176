#include "tiff/tiff_lock.h"

#include <atomic>

#include "family/pxdl_api.h"
#include "tiff/tiff_errors.h"

namespace px8tif {
namespace {
SRWLOCK callLock = SRWLOCK_INIT;
// The thread that holds the lock, 0 while it is free. Only that thread stores its own id, so
// a thread that reads its own id here holds the lock.
std::atomic<DWORD> holder{0};
}  // namespace

bool enterCall() {
    const DWORD self = GetCurrentThreadId();
    if (holder.load(std::memory_order_relaxed) == self) return false;
    AcquireSRWLockExclusive(&callLock);
    holder.store(self, std::memory_order_relaxed);
    return true;
}

void leaveCall() {
    holder.store(0, std::memory_order_relaxed);
    ReleaseSRWLockExclusive(&callLock);
}

int32_t refuseNestedCall() {
    setError(TIF_ERR_NESTED);
    return STATUS_NOT_SUPPORTED;
}

}  // namespace px8tif
