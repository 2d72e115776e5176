// Waiting for another thread of a pipeline whose steps take tens of microseconds: a thread put
// to sleep takes longer than that to wake again on many machines (virtual ones above all), so
// the waiter watches a counter of events for a while before it sleeps on the condition.
#ifndef PX8EPS_HOST_FILES_SPIN_WAIT_H
#define PX8EPS_HOST_FILES_SPIN_WAIT_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

// How long a waiter watches before it sleeps.
constexpr std::chrono::microseconds kSpinBeforeSleep{200};

// Waits, `lock` held on entry and on return, until `ready()` (called with the lock held)
// holds. The other side changes what `ready` reads with the lock held, then adds 1 to `events`
// and notifies `condition`.
template <class Ready>
void waitWatching(std::unique_lock<std::mutex>& lock, std::condition_variable& condition,
                  const std::atomic<uint64_t>& events, Ready ready) {
    if (ready()) return;
    const uint64_t seen = events.load(std::memory_order_acquire);
    lock.unlock();
    const auto until = std::chrono::steady_clock::now() + kSpinBeforeSleep;
    for (unsigned turn = 1; events.load(std::memory_order_acquire) == seen; ++turn) {
        if (turn % 64 == 0) {
            if (std::chrono::steady_clock::now() >= until) break;
            std::this_thread::yield();
        }
    }
    lock.lock();
    condition.wait(lock, ready);
}

#endif
