/*
 * Serves bytes from memory and reads one section of an input in buffered pieces. get(), read(),
 * window() and line() share next_ and filled_, so calls to them can be mixed; refill() runs only
 * when the two meet, and then replaces the whole buffer. Nothing else may move the input between
 * calls, or tell() would be wrong.
 */
#include "pictures/byte_reader.h"

#include <algorithm>
#include <cstring>

size_t MemoryPictureInput::read(uint8_t* buffer, size_t size) {
    const size_t count = std::min(size, size_ - at_);
    if (count > 0) std::memcpy(buffer, data_ + at_, count);
    at_ += count;
    return count;
}

ByteReader::ByteReader(PictureInput* input, uint64_t begin, uint64_t end)
    : input_(input), begin_(begin), end_(std::max(begin, end)), position_(begin) {
    input_->seek(begin_);
}

bool ByteReader::seek(uint64_t offset) {
    offset = std::min(std::max(offset, begin_), end_);
    // With the buffer emptied, tell() gives exactly the new offset and the next read fetches from
    // there.
    next_ = filled_ = 0;
    position_ = offset;
    return input_->seek(offset);
}

bool ByteReader::refill() {
    if (position_ >= end_) return false;
    const size_t want = static_cast<size_t>(std::min<uint64_t>(sizeof buffer_, end_ - position_));
    const size_t got = input_->read(buffer_, want);
    if (got == 0) {
        end_ = position_;  // the input ended early: the section ends here
        return false;
    }
    next_ = 0;
    filled_ = got;
    position_ += got;
    return true;
}

size_t ByteReader::read(uint8_t* out, size_t size) {
    size_t done = 0;
    while (done < size) {
        if (next_ == filled_ && !refill()) break;
        const size_t count = std::min(size - done, filled_ - next_);
        std::memcpy(out + done, buffer_ + next_, count);
        next_ += count;
        done += count;
    }
    return done;
}

bool ByteReader::line(std::string* text, size_t limit, bool crThenLf) {
    text->clear();
    int c = get();
    lastEnd_ = 0;
    if (c < 0) return false;
    while (c >= 0 && c != '\r' && c != '\n') {
        if (text->size() < limit) text->push_back(static_cast<char>(c));
        c = get();
    }
    lastEnd_ = c < 0 ? 0 : static_cast<char>(c);
    // The CR may be the last buffered byte, so the peek refills first; otherwise its LF would show
    // up as an extra empty line.
    if (c == '\r' && crThenLf && (next_ < filled_ || refill()) && buffer_[next_] == '\n') {
        ++next_;
        lastEnd_ = 'w';
    }
    return true;
}
