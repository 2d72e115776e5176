/*
 * Serves documents held in memory through a table of open, close, read and seek callbacks, and
 * records what the caller does with them. A test resets the state, adds a document, may set a
 * slice or plan faults, and hands the table and the source value to the code it tests. A callback
 * locks the one shared State, counts itself against the planned faults, acts on the handle's
 * position and logs its arguments and result. Afterwards the test reads the log, the open handles
 * and the bad closes.
 */
#include "tests/support/memory_stream.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

namespace memstream {
namespace {
struct Handle {
    uint32_t source;
    uint32_t position;
};

struct State {
    std::recursive_mutex mutex;
    std::map<uint32_t, std::vector<uint8_t>> documents;
    std::map<uint32_t, Handle> handles;
    std::vector<Call> calls;
    std::vector<FaultPlan> faults;
    unsigned seen[4] = {};
    // Both counters run on through reset(), so a source or handle kept from an earlier test
    // matches nothing later: it shows as a refused open or a bad close.
    uint32_t nextSource = 1;
    uint32_t nextHandle = 0x100;
    uint32_t slice = 0;
    unsigned unslicedReads = 0;
    size_t badCloses = 0;
};

// Allocated once and never deleted, so a callback that runs during static destruction still finds
// a live mutex and live maps.
State& state() {
    static State* instance = new State;
    return *instance;
}

// The fault planned for this call of `op`, counting it; None when there is none.
const FaultPlan* faultFor(State& s, Op op) {
    // The count goes up whether or not a plan matches. With nth 3 a plan hits call 3 alone, with
    // fromThenOn also calls 4, 5 and so on; where several match, the one planned first wins.
    const unsigned n = ++s.seen[static_cast<int>(op)];
    for (const FaultPlan& f : s.faults) {
        if (f.op == op && (n == f.nth || (f.fromThenOn && n > f.nth))) return &f;
    }
    return nullptr;
}

int32_t PXCALLBACK streamOpen(uint32_t source, int32_t mode, uint32_t* handle) {
    State& s = state();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    const FaultPlan* f = faultFor(s, Op::Open);
    uint32_t made = 0;
    int32_t result = 0;
    // A refused open logs 0 as its handle even when a value was stored. With amount 0 the lowest
    // live handle is stored, so a caller that closes the word after a refusal closes a stream that
    // is still in use.
    if (f && f->fault == Fault::StoreAndRefuse) {
        *handle = f->amount != 0 ? f->amount
                                 : (s.handles.empty() ? 0xFFFFFFFFu : s.handles.begin()->first);
    } else if (!(f && f->fault == Fault::Refuse) && s.documents.count(source)) {
        made = s.nextHandle++;
        s.handles[made] = Handle{source, 0};
        *handle = made;
        result = 1;
    }
    s.calls.push_back(Call{Op::Open, source, static_cast<uint32_t>(mode), 0, made});
    return result;
}

int32_t PXCALLBACK streamClose(uint32_t handle) {
    State& s = state();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    // Closes are counted, but a planned fault has no effect on them. A second close of the same
    // handle erases nothing and so counts as a bad close.
    faultFor(s, Op::Close);
    if (s.handles.erase(handle) == 0) ++s.badCloses;
    s.calls.push_back(Call{Op::Close, handle, 0, 0, 0});
    return 1;
}

uint32_t PXCALLBACK streamRead(uint32_t handle, void* buffer, uint32_t count) {
    State& s = state();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    const FaultPlan* f = faultFor(s, Op::Read);
    uint32_t delivered = 0;
    uint32_t result = 0;
    auto found = s.handles.find(handle);
    if (found != s.handles.end()) {
        const std::vector<uint8_t>& bytes = s.documents[found->second.source];
        const uint32_t position = found->second.position;
        const uint32_t left = position < bytes.size() ? static_cast<uint32_t>(bytes.size() - position) : 0;
        uint32_t want = std::min(count, left);
        // A read on an open handle uses up one unsliced read even when no slice is set. Limits
        // only ever shrink the read: of 100 bytes asked with 40 left, a slice of 16 delivers 16,
        // and a Short fault of 10 then makes it 10.
        if (s.unslicedReads) {
            --s.unslicedReads;
        } else if (s.slice) {
            want = std::min(want, s.slice);
        }
        if (f && f->fault == Fault::Short) want = std::min(want, f->amount);
        if (f && f->fault == Fault::Nothing) want = 0;
        // After a seek the position may lie past the end, where even forming the source pointer
        // would be invalid; such a read has nothing to copy.
        if (want) std::memcpy(buffer, bytes.data() + position, want);
        found->second.position += want;
        delivered = want;
        // Garbage falsifies only the reported count; the bytes were copied and the position moved
        // by the true amount.
        result = (f && f->fault == Fault::Garbage) ? f->amount : delivered;
    }
    s.calls.push_back(Call{Op::Read, handle, count, 0, result});
    return result;
}

uint32_t PXCALLBACK streamSeek(uint32_t handle, uint32_t offset, int32_t origin) {
    State& s = state();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    const FaultPlan* f = faultFor(s, Op::Seek);
    uint32_t result = 0xFFFFFFFFu;
    auto found = s.handles.find(handle);
    if (found != s.handles.end()) {
        const uint32_t size = static_cast<uint32_t>(s.documents[found->second.source].size());
        uint32_t& position = found->second.position;
        // Positions wrap at 32 bits and are not clamped: from position 10, origin 1 with offset
        // 0xFFFFFFFC gives 6. An unknown origin leaves the position alone and reports it.
        if (origin == 0) position = offset;
        if (origin == 1) position += offset;
        if (origin == 2) position = size + offset;
        result = position;
        if (f && f->fault == Fault::Garbage) result = f->amount;
    }
    s.calls.push_back(Call{Op::Seek, handle, offset, origin, result});
    return result;
}

int32_t PXCALLBACK streamUnused(void) { return 0; }

const StreamProcs table = {streamOpen, streamClose, streamRead, streamUnused, streamSeek};
}  // namespace

const StreamProcs* procs() { return &table; }

void reset() {
    State& s = state();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    s.documents.clear();
    s.handles.clear();
    s.calls.clear();
    s.faults.clear();
    std::fill(std::begin(s.seen), std::end(s.seen), 0u);
    s.slice = 0;
    s.unslicedReads = 0;
    s.badCloses = 0;
}

uint32_t addDocument(const std::vector<uint8_t>& bytes) {
    State& s = state();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    const uint32_t source = s.nextSource++;
    s.documents[source] = bytes;
    return source;
}

uint32_t addDocument(const std::string& bytes) {
    return addDocument(std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

// Bypasses the fault counters as well as the log, so the first open made through the callback is
// still number 1. An unknown source gives 0.
uint32_t openHandle(uint32_t source) {
    State& s = state();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    if (!s.documents.count(source)) return 0;
    const uint32_t made = s.nextHandle++;
    s.handles[made] = Handle{source, 0};
    return made;
}

void setSlice(uint32_t bytesPerRead, unsigned unslicedReads) {
    State& s = state();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    s.slice = bytesPerRead;
    s.unslicedReads = unslicedReads;
}

void plan(const FaultPlan& fault) {
    State& s = state();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    s.faults.push_back(fault);
    // Restarting the counts affects earlier plans too: a fault planned for read 3 now waits for
    // the third read from here.
    std::fill(std::begin(s.seen), std::end(s.seen), 0u);
}

std::vector<Call> log() {
    State& s = state();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    return s.calls;
}

// Empties what log() and count() see but leaves the fault counters running, so a planned fault
// still hits the same call.
void clearLog() {
    State& s = state();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    s.calls.clear();
}

size_t count(Op op) {
    State& s = state();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    return static_cast<size_t>(
        std::count_if(s.calls.begin(), s.calls.end(), [op](const Call& c) { return c.op == op; }));
}

size_t openHandles() {
    State& s = state();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    return s.handles.size();
}

size_t badCloses() {
    State& s = state();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    return s.badCloses;
}

// The names are indexed by Op and must stay in its order. A read of 100 bytes that got 40 reads as
// "read(256, 100, 0) -> 40".
std::string describe(const Call& c) {
    static const char* names[] = {"open", "close", "read", "seek"};
    return std::string(names[static_cast<int>(c.op)]) + "(" + std::to_string(c.handle) + ", " +
           std::to_string(c.a) + ", " + std::to_string(c.b) + ") -> " + std::to_string(c.result);
}

}  // namespace memstream
