/*
 * Adapts the stream callbacks to PictureInput, holding one handle from construction to
 * destruction, with 0 meaning that none was opened, and fetches a document's first four bytes.
 */
#include "pictures/stream_input.h"

#include <cstring>

StreamPictureInput::StreamPictureInput(const StreamProcs* procs, uint32_t source) : procs_(procs) {
    if (procs_->open(source, 0, &stream_) != 1) stream_ = 0;
}

StreamPictureInput::~StreamPictureInput() {
    if (stream_ != 0) procs_->close(stream_);
}

bool StreamPictureInput::seek(uint64_t offset) {
    if (stream_ == 0 || offset > 0xFFFFFFFFull) return false;
    return procs_->seek(stream_, static_cast<uint32_t>(offset), 0) == offset;
}

size_t StreamPictureInput::read(uint8_t* buffer, size_t size) {
    if (stream_ == 0) return 0;
    // Capped at 1 GiB so that a larger size is not cut off by the 32-bit count; the caller gets a
    // short read.
    const uint32_t count = static_cast<uint32_t>(size < (1u << 30) ? size : (1u << 30));
    return procs_->read(stream_, buffer, count);
}

void firstBytes(PictureInput* input, uint8_t head[4]) {
    std::memset(head, 0, 4);
    if (!input->seek(0)) return;
    for (size_t have = 0, got; have < 4; have += got) {  // a read may give fewer
        got = input->read(head + have, 4 - have);
        if (got == 0) break;
    }
}
