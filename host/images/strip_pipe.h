// Strips on their way to an image writer: a small fixed ring of strip buffers, and a thread of
// its own that hands each filled buffer to the writer while the caller fills the next, so that
// reading the rows and writing the file overlap. Memory stays the same whatever the image's
// size: the ring holds a few strips, never more.
#ifndef PX8EPS_HOST_IMAGES_STRIP_PIPE_H
#define PX8EPS_HOST_IMAGES_STRIP_PIPE_H

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/images/image_writer.h"

class StripPipe {
public:
    // `slots` buffers of `bufferBytes` bytes each, all 0 at first. With one slot no thread is
    // started and put() writes at once; with more, a thread takes the strips in order. When
    // the thread cannot be started the strips are written at once too.
    StripPipe(ImageWriter* writer, size_t bufferBytes, unsigned slots);
    StripPipe(const StripPipe&) = delete;
    StripPipe& operator=(const StripPipe&) = delete;
    // Stops the thread: strips not yet written are dropped (the output is being abandoned),
    // the writer is not touched afterwards.
    ~StripPipe();

    // The buffer to fill next, which the writer no longer reads; waits while every buffer is
    // on its way. Null once a write failed (failure() says why).
    uint8_t* buffer();
    // Hands the buffer buffer() gave to the writer: `count` rows from data row `first`,
    // `rowBytes` apart (ImageWriter::putStrip). False once a write failed.
    bool put(int32_t first, uint32_t count, uint32_t rowBytes);
    // Waits until every strip put was written. False when one failed.
    bool drain();
    // Why a write failed: the writer's reason, else "cannot write the file: " and the system's
    // text for the errno of the failed write. "" while none failed.
    std::string failure();

private:
    struct Strip {
        std::vector<uint8_t> bytes;
        int32_t first = 0;
        uint32_t count = 0;
        uint32_t rowBytes = 0;
    };
    bool write(Strip* strip);  // on the thread that writes; records a failure
    void run();

    ImageWriter* writer_;
    std::vector<Strip> ring_;
    std::mutex mutex_;
    std::condition_variable filled_;  // a strip was put, or the pipe stops
    std::condition_variable emptied_;  // a strip was written, or a write failed
    std::atomic<uint64_t> puts_{0};    // events for filled_ (spin_wait.h)
    std::atomic<uint64_t> writes_{0};  // events for emptied_
    uint64_t put_ = 0;      // strips put
    uint64_t written_ = 0;  // strips the writer took back out of the ring
    bool failed_ = false;
    bool stopping_ = false;
    std::string failure_;
    std::thread thread_;
};

#endif
