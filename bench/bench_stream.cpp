/*
 * Serves reads and seeks from one borrowed byte range, keeping the position and two running totals
 * in file-level variables. useDocument sets the range, opening a handle rewinds it, and each read
 * copies from the position, advances it and adds to the totals. Handles are only numbers: read,
 * seek and close ignore them.
 */
#include "bench/bench_stream.h"

#include <cstring>

namespace benchstream {
namespace {
const char* data = nullptr;
uint32_t size = 0;
uint32_t position = 0;
uint32_t nextHandle = 1;
uint64_t bytesRead = 0;
uint64_t reads = 0;

int32_t PXCALLBACK streamOpen(uint32_t, int32_t, uint32_t* handle) {
    *handle = nextHandle++;
    position = 0;
    return 1;
}

int32_t PXCALLBACK streamClose(uint32_t) { return 1; }

uint32_t PXCALLBACK streamRead(uint32_t, void* buffer, uint32_t count) {
    // A seek can leave the position past the end; without this test the unsigned subtraction would
    // wrap to a huge count.
    const uint32_t left = position < size ? size - position : 0;
    const uint32_t n = count < left ? count : left;
    std::memcpy(buffer, data + position, n);
    position += n;
    bytesRead += n;
    ++reads;
    return n;
}

int32_t PXCALLBACK streamUnused(void) { return 0; }

uint32_t PXCALLBACK streamSeek(uint32_t, uint32_t offset, int32_t origin) {
    // For origins 1 and 2 the unsigned offset is taken as signed: 0xFFFFFFFC from the end of a
    // 100-byte document gives 96.
    int64_t target = origin == 0   ? static_cast<int64_t>(offset)
                     : origin == 1 ? position + static_cast<int64_t>(static_cast<int32_t>(offset))
                                   : size + static_cast<int64_t>(static_cast<int32_t>(offset));
    if (target < 0) target = 0;
    position = static_cast<uint32_t>(target);
    return position;
}

const StreamProcs table = {streamOpen, streamClose, streamRead, streamUnused, streamSeek};
}  // namespace

const StreamProcs* procs() { return &table; }

uint32_t useDocument(const std::string& bytes) {
    data = bytes.data();
    size = static_cast<uint32_t>(bytes.size());
    position = 0;
    return 1;
}

uint32_t openHandle() {
    uint32_t handle = 0;
    streamOpen(1, 0, &handle);
    return handle;
}

uint64_t takeBytesRead() {
    const uint64_t n = bytesRead;
    bytesRead = 0;
    return n;
}

uint64_t takeReads() {
    const uint64_t n = reads;
    reads = 0;
    return n;
}

}  // namespace benchstream
