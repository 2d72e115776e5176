/*
 * Passes strips from a caller to an image writer through a ring of buffers. The caller repeats
 * buffer(), fill, put() and ends with drain(); run() writes the strips in order on its own thread,
 * or put() does so itself when there is none. put_ and written_ only grow, and modulo the ring
 * size they give the slot to fill and the slot to write. The mutex guards them and the failure
 * state, but is not held while a strip is filled or written.
 */
#include "host/images/strip_pipe.h"

#include <cerrno>
#include <cstring>
#include <system_error>

#include "host/files/spin_wait.h"

StripPipe::StripPipe(ImageWriter* writer, size_t bufferBytes, unsigned slots)
    : writer_(writer), ring_(slots == 0 ? 1 : slots) {
    for (Strip& strip : ring_) strip.bytes.assign(bufferBytes, 0);
    if (ring_.size() < 2) return;
    try {
        thread_ = std::thread(&StripPipe::run, this);
    } catch (const std::system_error&) {
        // No thread to be had: put() writes at once.
    }
}

StripPipe::~StripPipe() {
    if (!thread_.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        puts_.fetch_add(1, std::memory_order_release);
    }
    filled_.notify_one();
    thread_.join();
}

uint8_t* StripPipe::buffer() {
    std::unique_lock<std::mutex> lock(mutex_);
    // With 3 slots, put_ 5 and written_ 3, two strips are waiting and slot 5 % 3 = 2 is free. A
    // failure must end the wait too, since run() then stops emptying slots.
    waitWatching(lock, emptied_, writes_,
                 [this] { return failed_ || put_ - written_ < ring_.size(); });
    if (failed_) return nullptr;
    return ring_[put_ % ring_.size()].bytes.data();
}

bool StripPipe::put(int32_t first, uint32_t count, uint32_t rowBytes) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (failed_) return false;
    Strip& strip = ring_[put_ % ring_.size()];
    strip.first = first;
    strip.count = count;
    strip.rowBytes = rowBytes;
    ++put_;
    puts_.fetch_add(1, std::memory_order_release);
    if (!thread_.joinable()) {
        // write() locks the mutex itself to record a failure, so it must not be held here.
        lock.unlock();
        const bool written = write(&strip);
        lock.lock();
        ++written_;
        writes_.fetch_add(1, std::memory_order_release);
        return written;
    }
    lock.unlock();
    filled_.notify_one();
    // True means queued only; a failure of this strip shows in a later call or in drain().
    return true;
}

bool StripPipe::drain() {
    std::unique_lock<std::mutex> lock(mutex_);
    waitWatching(lock, emptied_, writes_, [this] { return failed_ || written_ == put_; });
    return !failed_;
}

std::string StripPipe::failure() {
    std::lock_guard<std::mutex> lock(mutex_);
    return failure_;
}

bool StripPipe::write(Strip* strip) {
    if (writer_->putStrip(strip->bytes.data(), strip->first, strip->count, strip->rowBytes)) {
        return true;
    }
    // errno belongs to this thread: the reason is read here.
    std::string reason = writer_->error();
    if (reason.empty()) reason = std::string("cannot write the file: ") + std::strerror(errno);
    std::lock_guard<std::mutex> lock(mutex_);
    failed_ = true;
    failure_ = reason;
    writes_.fetch_add(1, std::memory_order_release);
    return false;
}

void StripPipe::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        waitWatching(lock, filled_, puts_, [this] { return stopping_ || written_ < put_; });
        // Tested before looking for a strip, which is how waiting strips are dropped.
        if (stopping_) return;
        Strip* strip = &ring_[written_ % ring_.size()];
        lock.unlock();
        const bool written = write(strip);
        lock.lock();
        // Counted only after the write, so buffer() cannot hand out this slot while the writer
        // reads it.
        ++written_;
        writes_.fetch_add(1, std::memory_order_release);
        emptied_.notify_one();
        if (!written) return;
    }
}
