// Finding a document's picture, and the EPSI preview's reader.
#include "pictures/pictures.h"

#include <algorithm>
#include <cstring>

#include "pictures/picture_parts.h"

const char* pictureKindName(PictureKind kind) {
    return kind == PictureKind::kEpsi ? "epsi" : "photoshop";
}

int hexValue(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Expects `keyword` to be the offset just past the keyword, and returns what it has gathered when
// a word fails, so callers check the size: "8 16 4x" gives 8 and 16.
std::vector<int64_t> numbersAfter(const std::string& line, size_t keyword, size_t most) {
    std::vector<int64_t> numbers;
    size_t i = keyword;
    while (numbers.size() < most) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (i >= line.size() || line[i] < '0' || line[i] > '9') break;
        int64_t value = 0;
        while (i < line.size() && line[i] >= '0' && line[i] <= '9') {
            value = value * 10 + (line[i++] - '0');
            // Testing after each digit stops before the 64-bit value can overflow, however long
            // the run of digits.
            if (value > 0x7FFFFFFF) return numbers;
        }
        if (i < line.size() && line[i] != ' ' && line[i] != '\t') break;
        numbers.push_back(value);
    }
    return numbers;
}

void grayPalette(PictureFacts* facts, uint32_t entries, const uint8_t* levels) {
    facts->paletteEntries = entries;
    for (uint32_t i = 0; i < entries; ++i) {
        std::memset(facts->palette[i], levels[i], 3);
        facts->palette[i][3] = 0;
    }
}

namespace {
uint32_t littleEndian32(const uint8_t* p) {
    return p[0] | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

bool startsWith(const std::string& text, const char* prefix) {
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// The value of each byte as a hex digit, or -1. Made by the compiler: no guarded initialisation
// at run time (the thumbnail provider runs without the C runtime's start-up).
struct HexTable {
    int8_t values[256] = {};
    constexpr HexTable() {
        for (int c = 0; c < 256; ++c) {
            values[c] = static_cast<int8_t>(c >= '0' && c <= '9'   ? c - '0'
                                            : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                            : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                                                   : -1);
        }
    }
};

// The EPSI preview: hex lines up to %%EndPreview, characters other than hex digits passed over,
// each row whole bytes; 0 is white and the largest value black.
class EpsiReader : public PictureReader {
public:
    // bytes_ is declared before dataStart_ and so is initialised first; tell() goes through the
    // member because the parameter has been moved from by then.
    EpsiReader(std::unique_ptr<ByteReader> bytes, int depth)
        : bytes_(std::move(bytes)), dataStart_(bytes_->tell()), depth_(depth) {}

    // Must succeed before rows are read: it fills facts_ and sizes row_, which tells readRow how
    // many bytes make a row.
    bool setUp(int32_t width, int32_t height, std::string* error) {
        facts_.kind = PictureKind::kEpsi;
        facts_.width = width;
        facts_.height = height;
        // The output has no 2-bit form, so readRows widens 2-bit samples to 4 bits.
        facts_.bitCount = static_cast<uint16_t>(depth_ == 2 ? 4 : depth_);
        uint8_t levels[256] = {};
        const uint32_t largest = (1u << depth_) - 1;
        // Spreads the samples evenly from white to black, rounded to the nearest: depth 2 gives
        // 255, 170, 85, 0. Entries 4 to 15 of its 16-entry palette stay 0, and no sample uses
        // them.
        for (uint32_t i = 0; i <= largest; ++i) {
            levels[i] = static_cast<uint8_t>(255 - (i * 255 + largest / 2) / largest);
        }
        grayPalette(&facts_, depth_ == 1 ? 2 : depth_ == 8 ? 256 : 16, levels);
        // Rounded up to whole bytes, and in 64 bits because width times depth can pass 32: width
        // 10 at depth 2 is 20 bits, so 3 bytes.
        sourceRowBytes_ = (static_cast<uint64_t>(width) * depth_ + 7) / 8;
        if (sourceRowBytes_ > (1u << 24)) {
            *error = "the EPSI preview's rows are too long to read";
            return false;
        }
        row_.resize(static_cast<size_t>(sourceRowBytes_));
        return true;
    }

    bool start(std::string* error) override {
        if (!bytes_->seek(dataStart_)) {
            *error = "cannot read the EPSI preview's data";
            return false;
        }
        // Drops what is left of a line from an earlier pass, which readRow would otherwise take as
        // the start of row 0.
        line_.clear();
        at_ = 0;
        ended_ = false;
        return true;
    }

    bool readRows(uint8_t* buffer, uint32_t count, uint32_t rowBytes,
                  std::string* error) override {
        for (uint32_t k = 0; k < count; ++k) {
            if (!readRow()) {
                *error = "the EPSI preview ends before its last row";
                return false;
            }
            // Fills the buffer upwards: with count 3 the first row read goes to offset 2 *
            // rowBytes, the last to 0.
            uint8_t* out = buffer + static_cast<size_t>(count - 1 - k) * rowBytes;
            if (depth_ == 2) {
                const size_t pixels = static_cast<size_t>(facts_.width);
                // Cleared first because the samples are ORed in, two to a byte; an odd width
                // leaves the last low half 0.
                std::memset(out, 0, (pixels + 1) / 2);
                for (size_t x = 0; x < pixels; ++x) {
                    // The leftmost sample sits in the top bits: x = 5 takes bits 5 and 4 of
                    // row_[1] and goes into the low half of out[2].
                    const uint8_t sample = row_[x / 4] >> (6 - 2 * (x % 4)) & 3;
                    out[x / 2] |= static_cast<uint8_t>(x % 2 == 0 ? sample << 4 : sample);
                }
            } else {
                std::memcpy(out, row_.data(), row_.size());
            }
        }
        return true;
    }

private:
    // The next line of the preview into line_; false at %%EndPreview or the end of the section.
    bool nextLine() {
        // Once set, ended_ makes each further call fail without reading on past the preview, until
        // start() clears it.
        if (ended_ || !bytes_->line(&line_, 1 << 20) || startsWith(line_, "%%EndPreview")) {
            ended_ = true;
            line_.clear();
            at_ = 0;
            return false;
        }
        at_ = 0;
        return true;
    }

    // The next row's bytes into row_, two digits a byte, whatever is no hex digit passed over.
    bool readRow() {
        static constexpr HexTable table{};
        size_t filled = 0;
        // The pending digit outlives the inner loop, so a byte's two digits may stand on different
        // lines.
        int high = -1;
        // at_ keeps its place between calls, so a row may begin in the middle of a line.
        while (filled < row_.size()) {
            if (at_ >= line_.size() && !nextLine()) return false;
            const uint8_t* p = reinterpret_cast<const uint8_t*>(line_.data());
            const size_t n = line_.size();
            while (at_ < n && filled < row_.size()) {
                const int8_t value = table.values[p[at_++]];
                if (value < 0) continue;
                if (high < 0) {
                    high = value;
                } else {
                    row_[filled++] = static_cast<uint8_t>(high << 4 | value);
                    high = -1;
                }
            }
        }
        return true;
    }


    std::unique_ptr<ByteReader> bytes_;
    uint64_t dataStart_;
    int depth_;
    uint64_t sourceRowBytes_ = 0;
    std::vector<uint8_t> row_;
    std::string line_;
    size_t at_ = 0;
    bool ended_ = false;
};
}  // namespace

std::unique_ptr<PictureReader> makeEpsiReader(std::unique_ptr<ByteReader> bytes,
                                              const std::string& line, std::string* error) {
    const std::vector<int64_t> n = numbersAfter(line, std::strlen("%%BeginPreview:"), 4);
    if (n.size() < 3 || n[0] <= 0 || n[1] <= 0) {
        *error = "the EPSI preview's %%BeginPreview: line gives no size";
        return nullptr;
    }
    const int64_t depth = n[2];
    // Checked while still 64 bits wide, so that the narrowing to int and setUp's shift by the
    // depth stay in range.
    if (depth != 1 && depth != 2 && depth != 4 && depth != 8) {
        *error = "the EPSI preview has " + std::to_string(depth) +
                 " bits per pixel (1, 2, 4 and 8 are read)";
        return nullptr;
    }
    auto reader = std::make_unique<EpsiReader>(std::move(bytes), static_cast<int>(depth));
    if (!reader->setUp(static_cast<int32_t>(n[0]), static_cast<int32_t>(n[1]), error)) {
        return nullptr;
    }
    return reader;
}

std::unique_ptr<PictureReader> findPicture(PictureInput* input, std::string* error) {
    error->clear();
    uint8_t head[12] = {};
    size_t got = 0;
    if (input->seek(0)) {
        while (got < sizeof head) {
            const size_t n = input->read(head + got, sizeof head - got);
            if (n == 0) break;
            got += n;
        }
    }
    uint64_t begin = 0, end = UINT64_MAX;
    // A binary document's header gives the offset and length of its PostScript section at bytes 4
    // and 8; without the mark, or with fewer than 12 bytes, the whole input is searched.
    if (got == sizeof head && head[0] == 0xC5 && head[1] == 0xD0 && head[2] == 0xD3 &&
        head[3] == 0xC6) {
        begin = littleEndian32(head + 4);
        end = begin + littleEndian32(head + 8);
    }
    auto bytes = std::make_unique<ByteReader>(input, begin, end);
    std::string line;
    while (bytes->line(&line)) {
        // `bytes` now stands just after the announcing line, where the makers expect it; the
        // search ends here even if they return null.
        if (startsWith(line, "%ImageData:")) {
            return makePhotoshopReader(std::move(bytes), line, error);
        }
        if (startsWith(line, "%%BeginPreview:")) {
            return makeEpsiReader(std::move(bytes), line, error);
        }
    }
    return nullptr;
}
