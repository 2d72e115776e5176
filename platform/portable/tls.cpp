// Thread-local slots. Each slot carries a generation, so a value set before the slot was
// freed and allocated again reads as null, as a new slot's value must.
#include <atomic>
#include <mutex>

#include "portable_controls.h"
#include "win_kernel.h"

namespace {
constexpr DWORD kSlots = 64;

struct Slots {
    std::mutex mutex;
    bool used[kSlots] = {};
    std::atomic<uint64_t> generation[kSlots] = {};
    size_t live = 0;
    std::atomic<bool> refuseAlloc{false};
    std::atomic<bool> failSet{false};
};

Slots& slots() {
    static Slots* instance = new Slots;
    return *instance;
}

struct ThreadValue {
    uint64_t generation;
    LPVOID value;
};
thread_local ThreadValue threadValues[kSlots];

// Sends the thread detach notifications when the thread that set a value ends.
struct ThreadEnd {
    bool armed = false;
    ~ThreadEnd() {
        if (armed) portableNotifyThreadDetach();
    }
};
thread_local ThreadEnd threadEnd;
thread_local bool threadEndArmed = false;  // set once; also while threadEnd is being destroyed
}  // namespace

DWORD TlsAlloc() {
    Slots& s = slots();
    if (s.refuseAlloc) return TLS_OUT_OF_INDEXES;
    std::lock_guard<std::mutex> lock(s.mutex);
    for (DWORD i = 0; i < kSlots; ++i) {
        if (!s.used[i]) {
            s.used[i] = true;
            s.generation[i].fetch_add(1);
            ++s.live;
            return i;
        }
    }
    return TLS_OUT_OF_INDEXES;
}

BOOL TlsFree(DWORD slot) {
    Slots& s = slots();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (slot >= kSlots || !s.used[slot]) return FALSE;
    s.used[slot] = false;
    s.generation[slot].fetch_add(1);
    --s.live;
    return TRUE;
}

BOOL TlsSetValue(DWORD slot, LPVOID value) {
    Slots& s = slots();
    if (slot >= kSlots || s.failSet) return FALSE;
    const uint64_t generation = s.generation[slot].load();
    if ((generation & 1) == 0) return FALSE;  // odd while allocated
    threadValues[slot] = ThreadValue{generation, value};
    if (!threadEndArmed) {
        threadEndArmed = true;
        threadEnd.armed = true;
    }
    return TRUE;
}

LPVOID TlsGetValue(DWORD slot) {
    Slots& s = slots();
    if (slot >= kSlots) return nullptr;
    const ThreadValue& v = threadValues[slot];
    return v.generation == s.generation[slot].load() ? v.value : nullptr;
}

void portableRefuseTlsAlloc(bool refuse) { slots().refuseAlloc = refuse; }
void portableFailTlsSetValue(bool fail) { slots().failSet = fail; }

size_t portableLiveTlsSlots() {
    Slots& s = slots();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.live;
}
