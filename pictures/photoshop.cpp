// Photoshop's image data: %ImageData: columns rows depth mode padChannels blockSize flag
// "startLine", the image right after the start line. Mode 1 is gray (one bit a pixel: bitmap),
// 2 Lab, 3 RGB, 4 CMYK; padChannels more channels follow each pixel's (or row's) own and are
// passed over; a block size of 1 interleaves the channels pixel by pixel, one of a channel's row
// length row by row. How the data are written is taken from the decode filters the procedure
// between the comment and the start line sets up (DCTDecode, ASCII85Decode, readhexstring),
// else from the flag: 1 binary, 2 hex, 3 and 6 JPEG in ASCII85, 7 ASCII85. A Decode array the
// procedure sets to [1 0 ...] makes every sample stand for its complement.
#include <algorithm>
#include <cstring>

#include <tiffio.h>

#include "pictures/data_streams.h"
#include "pictures/jpeg_rows.h"
#include "pictures/picture_parts.h"

namespace {
// The bytes before the start line looked through for the procedure's filters.
constexpr uint64_t kProcedureBytes = 4u << 20;
// The longest row of source bytes taken (all channels of one row).
constexpr uint64_t kLongestRow = 64u << 20;

enum class Mode { kGray = 1, kLab = 2, kRgb = 3, kCmyk = 4 };

// libtiff's sRGB display, with which it turns CIE L*a*b* into RGB.
const TIFFDisplay kDisplaySrgb = {
    {{3.2410F, -1.5374F, -0.4986F}, {-0.9692F, 1.8760F, 0.0416F}, {0.0556F, -0.2040F, 1.0570F}},
    100.0F, 100.0F, 100.0F,
    255, 255, 255,
    1.0F, 1.0F, 1.0F,
    2.4F, 2.4F, 2.4F};

struct Layout {
    int32_t columns = 0, rows = 0;
    int depth = 8;
    Mode mode = Mode::kGray;
    int pad = 0, blockSize = 1, flag = 1;
    DataEncoding encoding = DataEncoding::kBinary;
    bool jpeg = false;
    bool invert = false;  // a Decode of [1 0 ...]: every sample stands for its complement
};

class PhotoshopReader : public PictureReader {
public:
    PhotoshopReader(std::unique_ptr<ByteReader> bytes, const Layout& layout)
        : bytes_(std::move(bytes)), dataStart_(bytes_->tell()), layout_(layout) {}

    bool setUp(std::string* error) {
        const Layout& l = layout_;
        facts_.kind = PictureKind::kPhotoshop;
        facts_.width = l.columns;
        facts_.height = l.rows;
        base_ = l.mode == Mode::kGray ? 1 : l.mode == Mode::kCmyk ? 4 : 3;
        channels_ = base_ + l.pad;
        if (l.mode == Mode::kGray) {
            uint8_t levels[256];
            for (int i = 0; i < 256; ++i) levels[i] = static_cast<uint8_t>(l.invert ? 255 - i : i);
            if (l.depth == 1) {
                levels[0] = l.invert ? 255 : 0;
                levels[1] = l.invert ? 0 : 255;
            }
            grayPalette(&facts_, l.depth == 1 ? 2 : 256, levels);
            facts_.bitCount = static_cast<uint16_t>(l.depth);
        } else {
            facts_.bitCount = 24;
        }
        channelRowBytes_ = (static_cast<uint64_t>(l.columns) * l.depth + 7) / 8;
        if (channelRowBytes_ * channels_ > kLongestRow) {
            *error = "the Photoshop image's rows are too long to read";
            return false;
        }
        lineInterleaved_ = channels_ > 1 && static_cast<uint64_t>(l.blockSize) == channelRowBytes_;
        if (!l.jpeg && channels_ > 1 && !lineInterleaved_ && l.blockSize != 1) {
            *error = "the Photoshop image's block size " + std::to_string(l.blockSize) +
                     " is neither 1 nor a row's length";
            return false;
        }
        if (l.mode == Mode::kLab) {
            lab_ = std::make_unique<TIFFCIELabToRGB>();
            // libtiff's default white point, D50, as it derives the reference white from it.
            const float sum = D50_X0 + D50_Y0 + D50_Z0;
            const float x = D50_X0 / sum, y = D50_Y0 / sum;
            float white[3];
            white[1] = 100.0F;
            white[0] = x / y * white[1];
            white[2] = (1.0F - x - y) / y * white[1];
            if (TIFFCIELabToRGBInit(lab_.get(), &kDisplaySrgb, white) < 0) {
                *error = "cannot set up the Lab conversion";
                return false;
            }
        }
        return true;
    }

    bool start(std::string* error) override {
        row_ = 0;
        jpegRows_.reset();
        if (!bytes_->seek(dataStart_)) {
            *error = "cannot read the Photoshop image's data";
            return false;
        }
        stream_ = makeDataStream(layout_.encoding, bytes_.get());
        if (!layout_.jpeg) {
            source_.resize(static_cast<size_t>(channelRowBytes_ * channels_));
            return true;
        }
        jpegRows_ = std::make_unique<JpegRows>();
        if (!jpegRows_->begin(stream_.get(), error)) return false;
        if (jpegRows_->width() != static_cast<uint32_t>(layout_.columns) ||
            jpegRows_->height() != static_cast<uint32_t>(layout_.rows)) {
            *error = "the JPEG image is " + std::to_string(jpegRows_->width()) + " x " +
                     std::to_string(jpegRows_->height()) + " pixels, the comment says " +
                     std::to_string(layout_.columns) + " x " + std::to_string(layout_.rows);
            return false;
        }
        if (jpegRows_->components() != base_ && jpegRows_->components() != channels_) {
            *error = "the JPEG image has " + std::to_string(jpegRows_->components()) +
                     " components, the comment's mode " + std::to_string(base_);
            return false;
        }
        jpegChannels_ = jpegRows_->components();
        source_.resize(static_cast<size_t>(layout_.columns) * jpegChannels_);
        return true;
    }

    bool readRows(uint8_t* buffer, uint32_t count, uint32_t rowBytes,
                  std::string* error) override {
        for (uint32_t k = 0; k < count; ++k) {
            if (row_ >= layout_.rows) {
                *error = "no rows are left in the Photoshop image";
                return false;
            }
            if (jpegRows_ != nullptr) {
                if (!jpegRows_->row(source_.data(), error)) return false;
            } else if (stream_->read(source_.data(), source_.size()) != source_.size()) {
                *error = "the Photoshop image's data end in row " + std::to_string(row_ + 1) +
                         " of " + std::to_string(layout_.rows);
                return false;
            }
            convert(buffer + static_cast<size_t>(count - 1 - k) * rowBytes);
            ++row_;
        }
        return true;
    }

private:
    // Where sample `c` of pixel 0 of the row in source_ stands, and how far apart the pixels'
    // samples are.
    const uint8_t* channel(int c, size_t* step) const {
        if (jpegRows_ != nullptr) {
            *step = static_cast<size_t>(jpegChannels_);
            return source_.data() + c;
        }
        if (lineInterleaved_) {
            *step = 1;
            return source_.data() + c * channelRowBytes_;
        }
        *step = static_cast<size_t>(channels_);
        return source_.data() + c;
    }

    void convert(uint8_t* out) {
        const size_t pixels = static_cast<size_t>(layout_.columns);
        if (layout_.invert && layout_.mode != Mode::kGray) {
            for (uint8_t& value : source_) value = static_cast<uint8_t>(~value);
        }
        size_t step = 1;
        const uint8_t* c0 = channel(0, &step);
        switch (layout_.mode) {
            case Mode::kGray:
                if (layout_.depth == 1) {
                    std::memcpy(out, source_.data(), static_cast<size_t>(channelRowBytes_));
                } else {
                    for (size_t x = 0; x < pixels; ++x) out[x] = c0[x * step];
                }
                return;
            case Mode::kRgb: {
                const uint8_t* c1 = channel(1, &step);
                const uint8_t* c2 = channel(2, &step);
                if (step == 3) {  // pixel by pixel, as most are: a fixed stride
                    for (size_t x = 0; x < pixels; ++x) {
                        const uint8_t* in = c0 + 3 * x;
                        out[3 * x] = in[2];
                        out[3 * x + 1] = in[1];
                        out[3 * x + 2] = in[0];
                    }
                    return;
                }
                if (step == 1) {  // row by row
                    for (size_t x = 0; x < pixels; ++x) {
                        out[3 * x] = c2[x];
                        out[3 * x + 1] = c1[x];
                        out[3 * x + 2] = c0[x];
                    }
                    return;
                }
                for (size_t x = 0; x < pixels; ++x) {
                    out[3 * x] = c2[x * step];
                    out[3 * x + 1] = c1[x * step];
                    out[3 * x + 2] = c0[x * step];
                }
                return;
            }
            case Mode::kCmyk: {
                // As libtiff turns 8-bit CMYK into RGB.
                const uint8_t* c1 = channel(1, &step);
                const uint8_t* c2 = channel(2, &step);
                const uint8_t* c3 = channel(3, &step);
                for (size_t x = 0; x < pixels; ++x) {
                    const uint32_t k = 255u - c3[x * step];
                    out[3 * x] = static_cast<uint8_t>(k * (255u - c2[x * step]) / 255);
                    out[3 * x + 1] = static_cast<uint8_t>(k * (255u - c1[x * step]) / 255);
                    out[3 * x + 2] = static_cast<uint8_t>(k * (255u - c0[x * step]) / 255);
                }
                return;
            }
            case Mode::kLab: {
                // L* 0-255 for 0-100, a* and b* with 128 as 0; through libtiff's conversion.
                const uint8_t* c1 = channel(1, &step);
                const uint8_t* c2 = channel(2, &step);
                for (size_t x = 0; x < pixels; ++x) {
                    float X, Y, Z;
                    uint32_t r, g, b;
                    TIFFCIELabToXYZ(lab_.get(), c0[x * step], c1[x * step] - 128,
                                    c2[x * step] - 128, &X, &Y, &Z);
                    TIFFXYZToRGB(lab_.get(), X, Y, Z, &r, &g, &b);
                    out[3 * x] = static_cast<uint8_t>(b);
                    out[3 * x + 1] = static_cast<uint8_t>(g);
                    out[3 * x + 2] = static_cast<uint8_t>(r);
                }
                return;
            }
        }
    }

    std::unique_ptr<ByteReader> bytes_;
    uint64_t dataStart_;
    Layout layout_;
    int base_ = 1, channels_ = 1, jpegChannels_ = 1;
    uint64_t channelRowBytes_ = 0;
    bool lineInterleaved_ = false;
    std::unique_ptr<TIFFCIELabToRGB> lab_;
    std::unique_ptr<DataStream> stream_;
    std::unique_ptr<JpegRows> jpegRows_;
    std::vector<uint8_t> source_;
    int32_t row_ = 0;
};

bool contains(const std::string& text, const char* word) {
    return text.find(word) != std::string::npos;
}

// The text between the quotes of the comment's last word, or false.
bool quotedStartLine(const std::string& line, std::string* startLine) {
    const size_t open = line.find('"');
    const size_t close = open == std::string::npos ? open : line.find('"', open + 1);
    if (close == std::string::npos || close == open + 1) return false;
    *startLine = line.substr(open + 1, close - open - 1);
    return true;
}

std::string withoutTrailingSpace(std::string text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
    return text;
}
}  // namespace

std::unique_ptr<PictureReader> makePhotoshopReader(std::unique_ptr<ByteReader> bytes,
                                                   const std::string& line, std::string* error) {
    const std::vector<int64_t> n = numbersAfter(line, std::strlen("%ImageData:"), 7);
    std::string startLine;
    if (n.size() < 7 || !quotedStartLine(line, &startLine)) {
        *error = "the %ImageData: comment is not of the form 'columns rows depth mode "
                 "padChannels blockSize flag \"startLine\"'";
        return nullptr;
    }
    Layout l;
    if (n[0] <= 0 || n[1] <= 0) {
        *error = "the Photoshop image is " + std::to_string(n[0]) + " x " + std::to_string(n[1]) +
                 " pixels";
        return nullptr;
    }
    l.columns = static_cast<int32_t>(n[0]);
    l.rows = static_cast<int32_t>(n[1]);
    l.depth = static_cast<int>(n[2]);
    if (n[3] < 1 || n[3] > 4) {
        *error = "the Photoshop image's mode " + std::to_string(n[3]) +
                 " is none of 1 (gray), 2 (Lab), 3 (RGB), 4 (CMYK)";
        return nullptr;
    }
    l.mode = static_cast<Mode>(n[3]);
    if (!(l.depth == 8 || (l.depth == 1 && l.mode == Mode::kGray && n[4] == 0))) {
        *error = "the Photoshop image has " + std::to_string(l.depth) +
                 " bits a sample (8 are read, and 1 for gray)";
        return nullptr;
    }
    if (n[4] > 16) {
        *error = "the Photoshop image has " + std::to_string(n[4]) + " extra channels";
        return nullptr;
    }
    l.pad = static_cast<int>(n[4]);
    l.blockSize = static_cast<int>(n[5]);
    l.flag = static_cast<int>(n[6]);
    if (l.flag != 1 && l.flag != 2 && l.flag != 3 && l.flag != 6 && l.flag != 7) {
        *error = "the Photoshop image's data flag " + std::to_string(l.flag) +
                 " is none of 1 (binary), 2 (hex), 3 and 6 (JPEG), 7 (ASCII85)";
        return nullptr;
    }
    // The lines that follow, up to the start line, set up the procedure: its decode filters say
    // how the data are written. A document whose comment ended with CR alone keeps CR alone
    // as its line end, so the LF that may follow the start line is data.
    const bool crOnly = bytes->lastEnd() == '\r';
    const uint64_t from = bytes->tell();
    bool dct = false, ascii85 = false, hex = false, binary = false;
    std::string text;
    const std::string wanted = withoutTrailingSpace(startLine);
    for (;;) {
        if (bytes->tell() - from > kProcedureBytes || !bytes->line(&text, 4096, !crOnly)) {
            *error = "the Photoshop image's start line \"" + startLine + "\" was not found";
            return nullptr;
        }
        if (withoutTrailingSpace(text) == wanted) break;
        dct = dct || contains(text, "DCTDecode");
        ascii85 = ascii85 || contains(text, "ASCII85Decode");
        hex = hex || contains(text, "readhexstring") || contains(text, "ASCIIHexDecode");
        binary = binary || contains(text, "readstring");
        if (contains(text, "/Decode [1 0") || contains(text, "/Decode[1 0")) l.invert = true;
    }
    if (dct) {
        l.jpeg = true;
        l.encoding = ascii85 ? DataEncoding::kAscii85 : DataEncoding::kBinary;
    } else if (ascii85) {
        l.encoding = DataEncoding::kAscii85;
    } else if (hex != binary) {
        l.encoding = hex ? DataEncoding::kHex : DataEncoding::kBinary;
    } else {
        l.jpeg = l.flag == 3 || l.flag == 6;
        l.encoding = l.flag == 1 ? DataEncoding::kBinary
                     : l.flag == 2 ? DataEncoding::kHex
                                   : DataEncoding::kAscii85;
    }
    auto reader = std::make_unique<PhotoshopReader>(std::move(bytes), l);
    if (!reader->setUp(error)) return nullptr;
    return reader;
}
