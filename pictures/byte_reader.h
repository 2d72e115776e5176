// Buffered reading of one section of a PictureInput: bytes one at a time, whole lines, and the
// position of each, never past the section's end.
#ifndef PX8EPS_PICTURES_BYTE_READER_H
#define PX8EPS_PICTURES_BYTE_READER_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "pictures/picture_input.h"

class ByteReader {
public:
    // The section [begin, end) of `input`.
    ByteReader(PictureInput* input, uint64_t begin, uint64_t end);

    // Moves to absolute position `offset` (clamped to the section). False when the input
    // cannot seek there.
    bool seek(uint64_t offset);
    // The absolute position of the next byte.
    uint64_t tell() const { return position_ - (filled_ - next_); }

    // The next byte, or -1 at the end of the section.
    int get() {
        if (next_ == filled_ && !refill()) return -1;
        return buffer_[next_++];
    }
    // Up to `size` bytes; fewer only at the end.
    size_t read(uint8_t* out, size_t size);

    // The bytes buffered from the next one on, refilling first when none are: [*begin, *end).
    // False at the end of the section.
    bool window(const uint8_t** begin, const uint8_t** end) {
        if (next_ == filled_ && !refill()) return false;
        *begin = buffer_ + next_;
        *end = buffer_ + filled_;
        return true;
    }
    // Makes `upTo`, inside the last window, the next byte.
    void consume(const uint8_t* upTo) { next_ = static_cast<size_t>(upTo - buffer_); }

    // The next line without its end (CR, LF or CR LF each end one; with `crThenLf` false a CR
    // alone ends it and an LF after it is the next line's), at most `limit` bytes of it kept
    // (the rest passed over). False at the end of the section with nothing read.
    bool line(std::string* text, size_t limit = 1024, bool crThenLf = true);
    // How the last line read ended: '\n', '\r' (CR alone), 'w' (CR LF) or 0 (the end).
    char lastEnd() const { return lastEnd_; }

private:
    bool refill();

    PictureInput* input_;
    uint64_t begin_, end_, position_;  // position_: the input's position after the buffer
    size_t next_ = 0, filled_ = 0;
    char lastEnd_ = 0;
    uint8_t buffer_[64 * 1024];
};

#endif
