// Documents held in memory behind the host's stream callbacks. Every callback is logged, the
// bytes each read delivers can be limited (slicing), and any call can fail on cue.
#ifndef PX8EPS_TESTS_MEMORY_STREAM_H
#define PX8EPS_TESTS_MEMORY_STREAM_H

#include <cstdint>
#include <string>
#include <vector>

#include "family/pxdl_api.h"

namespace memstream {

enum class Op { Open, Close, Read, Seek };

struct Call {
    Op op;
    uint32_t handle;  // the stream handle (for Open: the source)
    uint32_t a;       // Open: mode; Read: count; Seek: offset
    int32_t b;        // Seek: origin
    uint32_t result;  // what the callback returned (Open: the new handle or 0)
    bool operator==(const Call& o) const {
        return op == o.op && handle == o.handle && a == o.a && b == o.b && result == o.result;
    }
};

// How the n-th call of a kind misbehaves (counted from 1 after reset or plan).
enum class Fault {
    None,
    Refuse,       // Open: returns 0 and stores nothing
    StoreAndRefuse,  // Open: stores `amount` in the handle word, then returns 0 (a CreateFile
                     // wrapper's INVALID_HANDLE_VALUE); `amount` 0 stores a live handle's value
    Short,        // Read: delivers at most `amount` bytes
    Nothing,      // Read: delivers 0 bytes
    Garbage,      // Read: returns `amount` whatever it stored; Seek: returns `amount`
};
struct FaultPlan {
    Op op;
    unsigned nth;      // 1 = the first call of that kind
    Fault fault;
    uint32_t amount;
    bool fromThenOn;   // this call and every later one of the kind
};

// The callback table; valid for the whole process.
const StreamProcs* procs();

// Forgets every document, handle, log entry and fault.
void reset();

// Adds a document and returns its source value for PXDLinit_image.
uint32_t addDocument(const std::vector<uint8_t>& bytes);
uint32_t addDocument(const std::string& bytes);

// Opens a handle on a document as the host does before PXDLinit_image (not logged).
uint32_t openHandle(uint32_t source);

// Each read delivers at most this many bytes (0: no limit); the first `unslicedReads` reads
// from now on are not limited (a host that reads a header whole and the rest in pieces).
void setSlice(uint32_t bytesPerRead, unsigned unslicedReads = 0);

// Adds a fault; several may be planned at once.
void plan(const FaultPlan& fault);

// The calls made since reset, in order, and how many of a kind.
std::vector<Call> log();
void clearLog();
size_t count(Op op);

// Handles open now (opened and not yet closed), and handles closed that were not open.
size_t openHandles();
size_t badCloses();

// Readable text of a call, for failure messages.
std::string describe(const Call& call);

}  // namespace memstream

#endif
