#include "host/images/png_encoder.h"

#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#endif
#if defined(_WIN32)
#include <windows.h>
#endif

#include "host/images/bmp_writer.h"
#include "host/images/png_rows.h"

namespace {
#if defined(_WIN32)
// The encoder's lock and its conditions on Windows: a slim reader/writer lock and condition
// variables, which wait within the process (under Wine too), where the thread library's
// mutexes and conditions wait through kernel objects (under Wine each wait and wake-up a call
// to the server, which made the threads' hand-overs cost more than the deflating).
class EncoderLock {
public:
    void lock() { AcquireSRWLockExclusive(&lock_); }
    void unlock() { ReleaseSRWLockExclusive(&lock_); }
    SRWLOCK* native() { return &lock_; }

private:
    SRWLOCK lock_ = SRWLOCK_INIT;
};

class EncoderCondition {
public:
    template <typename Ready>
    void wait(std::unique_lock<EncoderLock>& held, Ready ready) {
        while (!ready()) SleepConditionVariableSRW(&condition_, held.mutex()->native(), INFINITE, 0);
    }
    void notify_one() { WakeConditionVariable(&condition_); }
    void notify_all() { WakeAllConditionVariable(&condition_); }

private:
    CONDITION_VARIABLE condition_ = CONDITION_VARIABLE_INIT;
};
#else
using EncoderLock = std::mutex;
using EncoderCondition = std::condition_variable;
#endif

// The history deflate looks back over: what each job takes from the one before it.
constexpr size_t historyBytes = 32768;

// One job: a run of rows, their filtered stream and its deflated form (in the encoder's arena).
struct Job {
    uint8_t* rows = nullptr;  // DIB rows: the row above the first (when any), then the job's
    uint8_t* filtered = nullptr;
    uint8_t* packed = nullptr;  // room for the zlib header before and the trailer after
    int64_t index = -1;
    uint32_t rowCount = 0;
    size_t filteredBytes = 0;
    size_t packedBytes = 0;  // header included, trailer not
    uint32_t adler = 1;
    bool hasAbove = false;
    bool last = false;
    // Set under the encoder's lock.
    bool filteredReady = false;  // `filtered` holds the job's stream
    bool tookHistory = false;    // the job no longer needs the one before it
    bool done = false;
    bool failed = false;  // deflate failed
};

// What a thread that runs jobs owns. Its stream is made by that thread, at its first job.
struct Runner {
    z_stream stream = {};
    bool streamReady = false;
    uint8_t* current = nullptr;  // PNG rows (in the encoder's arena)
    uint8_t* above = nullptr;
};
}  // namespace

struct PngEncoder {
    PngEncoderSettings settings;
    PngPieceSink sink = nullptr;
    void* context = nullptr;
    size_t dibRowBytes = 0, pngRowBytes = 0, filteredRowBytes = 0, pixelBytes = 1;
    uint32_t rowsPerJob = 1;
    int64_t jobCount = 0;          // jobs the image is cut into
    size_t packedRoom = 0;         // bytes of each job's `packed`
    // Every buffer of the jobs and runners, in one block left uninitialised: each byte is
    // written before it is read, pages that no row reaches (a small image's) are never
    // touched, and one block is one mapping to make and to undo.
    std::unique_ptr<uint8_t[]> arena;
    std::vector<Job> slots;        // job n lies in slot n % slots.size()
    std::vector<Runner> runners;   // one per worker (worker i runs on runners[i]), or one for
                                   // the calling thread
    std::thread firstWorker;       // worker 0; worker i starts workers 2i + 1 and 2i + 2 and
                                   // joins them, so that starting them is not on the calling
                                   // thread and takes a few steps (a thread takes a millisecond
                                   // to start under Wine); not joinable: every job on the
                                   // calling thread
    // Each thread is woken only for what it waits on, and only when it waits: a wake-up is a
    // system call, and the calling thread, which reads the rows, must not pay one per job for
    // every worker.
    EncoderLock lock;
    EncoderCondition workCv;     // workers: a job to take, or stopping
    EncoderCondition historyCv;  // workers: a job's filtered stream is ready
    EncoderCondition callerCv;   // the calling thread: a job done or its history taken
    int64_t submitted = 0;  // jobs handed out (under the lock)
    int64_t taken = 0;      // jobs a worker has taken (under the lock)
    bool stopping = false;  // (under the lock)
    unsigned idleWorkers = 0;     // waiting on workCv (under the lock)
    unsigned historyWaiters = 0;  // waiting on historyCv (under the lock)
    bool callerWaiting = false;   // waiting on callerCv (under the lock)
    // The calling thread's own.
    int64_t written = 0;    // jobs handed to the sink
    int32_t rowsPut = 0;
    uint32_t rowsInJob = 0;
    uint32_t adler = 1;     // of the jobs written
    bool failed = false;
};

namespace {
Job& slotOf(PngEncoder* e, int64_t index) {
    return e->slots[static_cast<size_t>(index % static_cast<int64_t>(e->slots.size()))];
}

// The zlib header for `level` and `strategy` with a 32 KiB window, as zlib itself writes it.
void zlibHeader(int level, int strategy, uint8_t out[2]) {
    const unsigned flags = strategy >= Z_HUFFMAN_ONLY || level < 2 ? 0
                           : level < 6                             ? 1
                           : level == 6                            ? 2
                                                                   : 3;
    unsigned header = (Z_DEFLATED + (7 << 4)) << 8 | flags << 6;
    header += 31 - header % 31;
    out[0] = static_cast<uint8_t>(header >> 8);
    out[1] = static_cast<uint8_t>(header);
}

// Filters and deflates `job` on `runner`'s stream: waits (unlocked otherwise) only for the job
// before it to have filtered its rows, whose last 32 KiB it takes as history.
void runJob(PngEncoder* e, Job& job, Runner& runner) {
    const PngEncoderSettings& s = e->settings;
    const uint8_t* above = nullptr;
    if (job.hasAbove) {
        pngRowFromDib(s.bitCount, s.width, job.rows, runner.above);
        above = runner.above;
    }
    for (uint32_t r = 0; r < job.rowCount; ++r) {
        pngRowFromDib(s.bitCount, s.width, job.rows + (r + 1) * e->dibRowBytes,
                      runner.current);
        filterPngRow(s.filters, e->pixelBytes, runner.current, above, e->pngRowBytes,
                     job.filtered + r * e->filteredRowBytes);
        std::swap(runner.current, runner.above);
        above = runner.above;
    }
    job.filteredBytes = job.rowCount * e->filteredRowBytes;
    job.adler = static_cast<uint32_t>(
        adler32(adler32(0, nullptr, 0), job.filtered, static_cast<uInt>(job.filteredBytes)));

    z_stream* z = &runner.stream;
    if (!runner.streamReady) {
        runner.streamReady = deflateInit2(z, s.level, Z_DEFLATED, -15, s.memLevel, s.strategy) == Z_OK;
    }
    bool ok = runner.streamReady && deflateReset(z) == Z_OK;
    {
        std::unique_lock<EncoderLock> held(e->lock);
        job.filteredReady = true;
        if (e->historyWaiters > 0) e->historyCv.notify_all();
        if (job.index > 0 && s.strategy != Z_RLE) {  // run-length matches look back one byte
            const Job& before = slotOf(e, job.index - 1);
            if (!before.filteredReady) {
                ++e->historyWaiters;
                e->historyCv.wait(held, [&] { return before.filteredReady; });
                --e->historyWaiters;
            }
            held.unlock();
            const size_t take = std::min(historyBytes, before.filteredBytes);
            ok = ok && deflateSetDictionary(z, before.filtered + before.filteredBytes - take,
                                            static_cast<uInt>(take)) == Z_OK;
            held.lock();
        }
        job.tookHistory = true;
        if (e->callerWaiting) e->callerCv.notify_one();
    }

    size_t start = 0;
    if (job.index == 0) {
        zlibHeader(s.level, s.strategy, job.packed);
        start = 2;
    }
    z->next_in = job.filtered;
    z->avail_in = static_cast<uInt>(job.filteredBytes);
    z->next_out = job.packed + start;
    z->avail_out = static_cast<uInt>(e->packedRoom - start - 4);  // 4: the trailer
    if (ok) {
        const int result = deflate(z, job.last ? Z_FINISH : Z_SYNC_FLUSH);
        ok = job.last ? result == Z_STREAM_END
                      : result == Z_OK && z->avail_in == 0 && z->avail_out > 0;
    }
    job.packedBytes = e->packedRoom - 4 - z->avail_out;

    std::lock_guard<EncoderLock> held(e->lock);
    job.failed = !ok;
    job.done = true;
    if (e->callerWaiting) e->callerCv.notify_one();
}

// Waits on the calling thread until `ready` holds (checked under the lock).
template <typename Ready>
void callerWait(PngEncoder* e, Ready ready) {
    std::unique_lock<EncoderLock> held(e->lock);
    if (ready()) return;
    e->callerWaiting = true;
    e->callerCv.wait(held, ready);
    e->callerWaiting = false;
}

void workerLoop(PngEncoder* e, Runner* runner) {
    for (;;) {
        Job* job;
        {
            std::unique_lock<EncoderLock> held(e->lock);
            // Once every job is taken, the worker ends, so that none is left to wake and end
            // when the image is done.
            const auto ready = [&] {
                return e->stopping || e->taken < e->submitted || e->taken >= e->jobCount;
            };
            if (!ready()) {
                ++e->idleWorkers;
                e->workCv.wait(held, ready);
                --e->idleWorkers;
            }
            if (e->stopping || e->taken >= e->jobCount) return;
            job = &slotOf(e, e->taken++);
        }
        runJob(e, *job, *runner);
    }
}

// Worker `index`: starts its two followers (those that can be started; the work of any that
// cannot falls to the others), runs jobs until the encoder stops or every job is taken, and
// joins them.
void workerMain(PngEncoder* e, size_t index) {
    std::thread followers[2];
    for (size_t f = 0; f < 2; ++f) {
        const size_t follower = 2 * index + 1 + f;
        if (follower >= e->runners.size()) break;
        try {
            followers[f] = std::thread(workerMain, e, follower);
        } catch (const std::system_error&) {
            break;
        }
    }
    workerLoop(e, &e->runners[index]);
    for (std::thread& t : followers) {
        if (t.joinable()) t.join();
    }
}

// Hands the oldest job not yet written to the sink once it is done (waiting for it), with the
// stream's trailer after the last. False when it failed or the sink refused it.
bool writeNext(PngEncoder* e) {
    Job& job = slotOf(e, e->written);
    callerWait(e, [&] { return job.done; });
    ++e->written;
    if (job.failed) return false;
    e->adler = static_cast<uint32_t>(
        adler32_combine(e->adler, job.adler, static_cast<z_off_t>(job.filteredBytes)));
    size_t bytes = job.packedBytes;
    if (job.last) {
        for (int i = 0; i < 4; ++i) job.packed[bytes++] = static_cast<uint8_t>(e->adler >> (24 - 8 * i));
    }
    return e->sink(e->context, job.packed, bytes);
}

// Writes the jobs that are done, in order, without waiting for any.
bool writeDone(PngEncoder* e) {
    for (;;) {
        if (e->written >= e->submitted) return true;
        {
            std::lock_guard<EncoderLock> held(e->lock);
            if (!slotOf(e, e->written).done) return true;
        }
        if (!writeNext(e)) return false;
    }
}

// Makes the slot of job `index` free: the job that held it written, and its follower done
// with its history.
bool freeSlot(PngEncoder* e, int64_t index) {
    const int64_t old = index - static_cast<int64_t>(e->slots.size());
    if (old < 0) return true;
    while (e->written <= old) {
        if (!writeNext(e)) return false;
    }
    const Job& follower = slotOf(e, old + 1);
    callerWait(e, [&] { return follower.tookHistory; });
    return true;
}

void submit(PngEncoder* e, Job& job) {
    if (!e->firstWorker.joinable()) {
        ++e->submitted;
        runJob(e, job, e->runners[0]);
        return;
    }
    bool wake;
    {
        std::lock_guard<EncoderLock> held(e->lock);
        ++e->submitted;
        wake = e->idleWorkers > 0;
    }
    if (wake) e->workCv.notify_one();
}
}  // namespace

size_t pngJobBytes(int strategy) { return strategy == Z_RLE ? 32 * 1024 : 64 * 1024; }

uint32_t pngJobRows(int strategy, size_t filteredRowBytes) {
    const uint32_t least = strategy == Z_RLE ? 1 : 16;
    const size_t rows = (pngJobBytes(strategy) + filteredRowBytes - 1) / filteredRowBytes;
    return static_cast<uint32_t>(std::max<size_t>(least, std::min<size_t>(rows, 0x7FFFFFFF)));
}

unsigned pngEncoderThreads() {
    unsigned count = 0;
#if defined(__linux__)
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) count = static_cast<unsigned>(CPU_COUNT(&set));
#endif
    if (count == 0) count = std::thread::hardware_concurrency();
    // A batch gives each of its workers a share of the processors.
    const char* share = std::getenv("EPSFILTER_ENCODER_THREADS");
    if (share != nullptr && *share != '\0') {
        char* end = nullptr;
        const long most = std::strtol(share, &end, 10);
        if (*end == '\0' && most >= 1) {
            count = std::min(count, static_cast<unsigned>(std::min(most, 16L)));
        }
    }
    return std::max(1u, std::min(16u, count));
}

PngEncoder* pngEncoderStart(const PngEncoderSettings& settings, PngPieceSink sink, void* context) {
    const size_t pngBytes = pngRowBytes(settings.bitCount, settings.width);
    if (pngBytes == 0 || settings.height <= 0 || settings.level < 0 || settings.level > 9 ||
        pngBytes > 0x7FFFFFFF / 8) {
        return nullptr;
    }
    PngEncoder* e = new (std::nothrow) PngEncoder;
    if (e == nullptr) return nullptr;
    e->settings = settings;
    e->sink = sink;
    e->context = context;
    e->dibRowBytes = static_cast<size_t>(dibRowBytes(settings.bitCount, settings.width));
    e->pngRowBytes = pngBytes;
    e->filteredRowBytes = pngBytes + 1;
    e->pixelBytes = settings.bitCount >= 16 ? 3 : 1;  // RGB, or a byte (or less) a pixel
    e->rowsPerJob = std::min<uint32_t>(static_cast<uint32_t>(settings.height),
                                       pngJobRows(settings.strategy, e->filteredRowBytes));
    const size_t jobs = (static_cast<size_t>(settings.height) + e->rowsPerJob - 1) / e->rowsPerJob;
    e->jobCount = static_cast<int64_t>(jobs);
    const unsigned workers = static_cast<unsigned>(std::min<size_t>(
        jobs > 1 ? std::max(1u, settings.threads) : 1, jobs));
    const size_t filteredBytes = e->rowsPerJob * e->filteredRowBytes;
    // Room for a job's stream deflated: zlib's bound for any stream of its size (what its
    // flush adds included in the margin).
    e->packedRoom = deflateBound(nullptr, static_cast<uLong>(filteredBytes)) + 1024;
    // Job n reads job n - 1's slot, so there are two at least.
    const size_t slots = std::max<size_t>(2, workers > 1 ? 2 * workers : std::min<size_t>(2, jobs));
    const size_t rowsBytes = (e->rowsPerJob + 1) * e->dibRowBytes;
    const uint64_t arenaBytes =
        static_cast<uint64_t>(slots) * (uint64_t{rowsBytes} + filteredBytes + e->packedRoom) +
        static_cast<uint64_t>(workers) * 2 * pngBytes;
    try {
        if (arenaBytes > SIZE_MAX / 2) throw std::bad_alloc();
        e->arena.reset(new uint8_t[static_cast<size_t>(arenaBytes)]);
        e->runners.resize(workers);
        e->slots.resize(slots);
    } catch (const std::bad_alloc&) {
        pngEncoderFree(e);
        return nullptr;
    }
    uint8_t* next = e->arena.get();
    const auto take = [&next](size_t bytes) {
        uint8_t* at = next;
        next += bytes;
        return at;
    };
    for (Runner& r : e->runners) {
        r.current = take(pngBytes);
        r.above = take(pngBytes);
    }
    for (Job& job : e->slots) {
        job.rows = take(rowsBytes);
        job.filtered = take(filteredBytes);
        job.packed = take(e->packedRoom);
    }
    if (workers > 1) {
        try {
            e->firstWorker = std::thread(workerMain, e, size_t{0});
        } catch (const std::system_error&) {
            // No thread: every job on the calling thread.
        }
    }
    return e;
}

bool pngEncoderPutRow(PngEncoder* e, const uint8_t* row) {
    if (e->failed || e->rowsPut >= e->settings.height) return false;
    Job& job = slotOf(e, e->submitted);
    if (e->rowsInJob == 0) {
        if (!freeSlot(e, e->submitted)) {
            e->failed = true;
            return false;
        }
        job.index = e->submitted;
        job.hasAbove = job.index > 0;
        if (job.hasAbove) {
            const Job& before = slotOf(e, job.index - 1);
            std::memcpy(job.rows, before.rows + before.rowCount * e->dibRowBytes,
                        e->dibRowBytes);
        }
        job.filteredReady = job.tookHistory = job.done = job.failed = false;
    }
    std::memcpy(job.rows + (e->rowsInJob + 1) * e->dibRowBytes, row, e->dibRowBytes);
    ++e->rowsInJob;
    ++e->rowsPut;
    if (e->rowsInJob == e->rowsPerJob || e->rowsPut == e->settings.height) {
        job.rowCount = e->rowsInJob;
        job.last = e->rowsPut == e->settings.height;
        e->rowsInJob = 0;
        submit(e, job);
        if (!writeDone(e)) e->failed = true;
    }
    return !e->failed;
}

bool pngEncoderFinish(PngEncoder* e) {
    if (e->failed || e->rowsPut != e->settings.height) return false;
    while (e->written < e->submitted) {
        if (!writeNext(e)) {
            e->failed = true;
            return false;
        }
    }
    return true;
}

void pngEncoderFree(PngEncoder* e) {
    if (e == nullptr) return;
    {
        std::lock_guard<EncoderLock> held(e->lock);
        e->stopping = true;
        e->workCv.notify_all();
    }
    if (e->firstWorker.joinable()) e->firstWorker.join();
    for (Runner& r : e->runners) {
        if (r.streamReady) deflateEnd(&r.stream);
    }
    delete e;
}
