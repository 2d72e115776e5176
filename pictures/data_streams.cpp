/*
 * Turns encoded image data into plain bytes, pulled on demand through DataStream::read(). Binary
 * data pass straight through, hex digits are decoded in batches from the reader's window, and
 * ASCII85 is decoded a group at a time into a small holding array. The hex and ASCII85 streams
 * keep leftovers between calls, so a caller may ask for any size. Once their ended_ is set it
 * stays set, so starting over takes a new stream on a repositioned reader.
 */
#include "pictures/data_streams.h"

#include <algorithm>
#include <cstring>

#include "pictures/picture_parts.h"
#include "reader/hex_digits.h"

namespace {
// The bytes passed over between ASCII85 digits; NUL and 0x1A count among them.
bool isWhite(int c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == 0 || c == 0x1A;
}

class BinaryStream : public DataStream {
public:
    explicit BinaryStream(ByteReader* bytes) : bytes_(bytes) {}
    size_t read(uint8_t* out, size_t size) override { return bytes_->read(out, size); }

private:
    ByteReader* bytes_;
};

// Hex digits staged and paired by the filter's own inner loops (white space passed over), each
// staged digit then checked: upper- and lower-case digits are taken, anything else ends the data
// there.
class HexStream : public DataStream {
public:
    explicit HexStream(ByteReader* bytes) : bytes_(bytes), kernels_(hexKernels()) {}
    size_t read(uint8_t* out, size_t size) override {
        size_t done = 0;
        while (done < size && !ended_) {
            const uint8_t *p, *end;
            if (!bytes_->window(&p, &end)) {
                ended_ = true;
                break;
            }
            if (end - p > kWindow) end = p + kWindow;
            // Two digits make a byte, and the limit counts the digit carried over: with 3 bytes
            // still to write and 1 digit staged, at most 5 more are taken. That keeps
            // decodePairs() from writing past `out`.
            const uint64_t wanted = 2 * static_cast<uint64_t>(size - done);
            const uint32_t room = staged_ + static_cast<uint32_t>(end - p);
            const uint8_t* next = end;
            const uint32_t from = staged_;
            staged_ = kernels_.stageDigits(p, end, staging_, staged_,
                                           wanted < room ? static_cast<uint32_t>(wanted) : room,
                                           &next);
            bytes_->consume(next);
            const uint32_t good = checkDigits(from, staged_);
            if (good != staged_) {
                staged_ = good;
                ended_ = true;
            }
            const uint32_t pairs = staged_ / 2;
            kernels_.decodePairs(staging_, pairs, out + done);
            done += pairs;
            // An odd digit waits at the front for its partner: "4A6" gives 0x4A now and leaves '6'
            // to pair with the next digit read.
            if (staged_ & 1) staging_[0] = staging_[staged_ - 1];
            staged_ &= 1;
        }
        return done;
    }

private:
    // The bytes of the reader's buffer staged in one call, as the filter's reader stages them.
    static constexpr ptrdiff_t kWindow = 512;

    // Folds the staged digits [from, to) to upper case; returns the index of the first that is
    // no hex digit, or `to`.
    uint32_t checkDigits(uint32_t from, uint32_t to) {
        // The first loop only gathers a flag, so good data need no early exit; the second finds
        // the culprit only when there is one. Clearing bit 5 turns 'a' (0x61) into 'A' (0x41) but
        // would spoil '0' to '9', which are therefore kept as they are. Since those digits have
        // that bit set, folding cannot turn a bad byte into a digit.
        uint8_t bad = 0;
        for (uint32_t i = from; i < to; ++i) {
            const uint8_t c = staging_[i];
            const uint8_t upper = c & 0xDF;
            const bool digit = static_cast<uint8_t>(c - '0') < 10;
            const bool letter = static_cast<uint8_t>(upper - 'A') < 6;
            staging_[i] = digit ? c : upper;
            bad |= static_cast<uint8_t>(!(digit || letter));
        }
        if (bad == 0) return to;
        for (uint32_t i = from; i < to; ++i) {
            if (hexValue(staging_[i]) < 0) return i;
        }
        return to;
    }

    ByteReader* bytes_;
    const HexKernels& kernels_;
    uint8_t staging_[kStagingDigits + kStagingSlack];
    uint32_t staged_ = 0;
    bool ended_ = false;
};

class Ascii85Stream : public DataStream {
public:
    explicit Ascii85Stream(ByteReader* bytes) : bytes_(bytes) {}
    size_t read(uint8_t* out, size_t size) override {
        size_t done = 0;
        while (done < size) {
            if (next_ == held_ && !group()) break;
            const size_t count = std::min(size - done, static_cast<size_t>(held_ - next_));
            std::memcpy(out + done, group_ + next_, count);
            next_ += static_cast<uint32_t>(count);
            done += count;
        }
        return done;
    }

private:
    // Decodes the next group into group_. False at the end of the data.
    bool group() {
        next_ = held_ = 0;
        if (ended_) return false;
        uint32_t digits[5];
        uint32_t count = 0;
        while (count < 5) {
            const int c = bytes_->get();
            if (c < 0 || c == '~') {
                ended_ = true;
                break;
            }
            if (isWhite(c)) continue;
            // The short form counts only between groups; inside one, 'z' lies above 'u' and ends
            // the data below.
            if (c == 'z' && count == 0) {
                std::memset(group_, 0, 4);
                held_ = 4;
                return true;
            }
            if (c < '!' || c > 'u') {
                ended_ = true;
                break;
            }
            digits[count++] = static_cast<uint32_t>(c - '!');
        }
        if (count < 5 && count < 2) return false;  // one lone digit stands for nothing
        const uint32_t used = count;
        // Padding with the highest digit makes up for the cut-off tail. "5l" has digits 20 and 75,
        // which pad to 1090685999, whose top byte is 0x41; padding with zeros would give 0x40.
        for (; count < 5; ++count) digits[count] = 84;
        uint64_t value = 0;
        for (uint32_t d : digits) value = value * 85 + d;
        // Five digits reach 85^5 - 1 = 4437053124, more than 32 bits hold, hence the 64-bit sum
        // and this check.
        if (value > 0xFFFFFFFFull) {
            ended_ = true;
            return false;
        }
        for (int i = 0; i < 4; ++i) group_[i] = static_cast<uint8_t>(value >> (24 - 8 * i));
        // A short last group of 2, 3 or 4 digits stands for 1, 2 or 3 bytes.
        held_ = used == 5 ? 4 : used - 1;
        return true;
    }

    ByteReader* bytes_;
    uint8_t group_[4] = {};
    uint32_t next_ = 0, held_ = 0;
    bool ended_ = false;
};
}  // namespace

std::unique_ptr<DataStream> makeDataStream(DataEncoding encoding, ByteReader* bytes) {
    switch (encoding) {
        case DataEncoding::kHex:
            return std::make_unique<HexStream>(bytes);
        case DataEncoding::kAscii85:
            return std::make_unique<Ascii85Stream>(bytes);
        default:
            return std::make_unique<BinaryStream>(bytes);
    }
}
