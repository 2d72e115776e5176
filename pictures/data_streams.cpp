#include "pictures/data_streams.h"

#include <algorithm>
#include <cstring>

#include "pictures/picture_parts.h"

namespace {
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

class HexStream : public DataStream {
public:
    explicit HexStream(ByteReader* bytes) : bytes_(bytes) {}
    size_t read(uint8_t* out, size_t size) override {
        size_t done = 0;
        while (done < size && !ended_) {
            const int high = digit();
            const int low = high < 0 ? -1 : digit();
            if (low < 0) break;
            out[done++] = static_cast<uint8_t>(high << 4 | low);
        }
        return done;
    }

private:
    int digit() {
        for (;;) {
            const int c = bytes_->get();
            const int value = hexValue(c);
            if (value >= 0) return value;
            if (c < 0 || !isWhite(c)) {
                ended_ = true;
                return -1;
            }
        }
    }

    ByteReader* bytes_;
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
        for (; count < 5; ++count) digits[count] = 84;
        uint64_t value = 0;
        for (uint32_t d : digits) value = value * 85 + d;
        if (value > 0xFFFFFFFFull) {
            ended_ = true;
            return false;
        }
        for (int i = 0; i < 4; ++i) group_[i] = static_cast<uint8_t>(value >> (24 - 8 * i));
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
