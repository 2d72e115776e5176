/*
 * Chooses an image format from a name or word and starts the writer for it, which then takes the
 * rows through putStrip and is closed by finish. BMP and PNG are wrapped here, while TIFF and JPEG
 * writers come from their own start functions. BMP strips are placed by seeking, since the file's
 * rows run the other way from the strips' order; PNG rows are turned round within each strip and
 * written in sequence. readDibLayout checks the header block and classifies its palette, and
 * wholeDotsPerInch recovers a resolution that was rounded to pixels per metre.
 */
#include "host/images/image_writer.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "host/images/bmp_writer.h"
#include "host/images/jpeg_writer.h"
#include "host/images/png_writer.h"
#include "host/images/tiff_writer.h"
#include "platform/winapi.h"

namespace {
std::string lowerCase(std::string text) {
    // tolower takes only values of an unsigned char (or EOF), and a byte of a UTF-8 name above 127
    // may be negative as a plain char.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

struct FormatWord {
    const char* word;
    ImageFormat format;
};
const FormatWord kWords[] = {
    {"bmp", ImageFormat::bmp},   {"png", ImageFormat::png},  {"tif", ImageFormat::tiff},
    {"tiff", ImageFormat::tiff}, {"jpg", ImageFormat::jpeg}, {"jpeg", ImageFormat::jpeg},
};

bool seekFile(FILE* file, uint64_t offset) {
#if defined(_WIN32)
    return _fseeki64(file, static_cast<long long>(offset), SEEK_SET) == 0;
#else
    return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}

// BMP rows are bottom-up: data row r lands at file row height - 1 - r, so a strip of k rows
// from row r is the k file rows from height - r - k on, written as they come.
class BmpWriter : public ImageWriter {
public:
    BmpWriter(FILE* file, uint32_t pixelOffset, int32_t height)
        : file_(file), pixelOffset_(pixelOffset), height_(height) {}
    bool putStrip(const uint8_t* strip, int32_t first, uint32_t count, uint32_t rowBytes) override {
        // With height 10, the strip of 4 rows from row 0 starts at file row 6 and the next 4 rows
        // at file row 2. The first strip therefore seeks past the end of the headers, and the gap
        // fills as later strips land nearer the start.
        const uint64_t fileRow = static_cast<uint64_t>(height_) - first - count;
        const size_t bytes = static_cast<size_t>(count) * rowBytes;
        return seekFile(file_, pixelOffset_ + fileRow * rowBytes) &&
               std::fwrite(strip, 1, bytes, file_) == bytes;
    }
    bool finish(std::string*) override { return true; }

private:
    FILE* file_;
    uint32_t pixelOffset_;
    int32_t height_;
};

// PNG rows are top-down: each strip's rows go out last first.
class PngWriter : public ImageWriter {
public:
    explicit PngWriter(PngOutput* png) : png_(png) {}
    ~PngWriter() override { pngAbandon(png_); }
    bool putStrip(const uint8_t* strip, int32_t, uint32_t count, uint32_t rowBytes) override {
        for (uint32_t i = count; i-- > 0;) {
            if (!pngWriteRow(png_, strip + static_cast<size_t>(i) * rowBytes)) return false;
        }
        return true;
    }
    bool finish(std::string* error) override {
        // The member is cleared before the call, so that the destructor cannot hand pngAbandon an
        // output that pngFinish has already taken, whether or not finishing worked.
        PngOutput* png = png_;
        png_ = nullptr;
        return pngFinish(png, error);
    }

private:
    PngOutput* png_;
};
}  // namespace

ImageFormat imageFormatOfName(const std::string& path) {
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos) return ImageFormat::unknown;
    const std::string extension = path.substr(dot + 1);
    // The last dot may belong to a folder: "shots.png/out" leaves "png/out" here, which is no
    // extension.
    if (extension.find_first_of("/\\") != std::string::npos) return ImageFormat::unknown;
    ImageFormat format = ImageFormat::unknown;
    return imageFormatFromWord(extension, &format) ? format : ImageFormat::unknown;
}

bool imageFormatFromWord(const std::string& word, ImageFormat* format) {
    const std::string lower = lowerCase(word);
    for (const FormatWord& w : kWords) {
        if (lower == w.word) {
            *format = w.format;
            return true;
        }
    }
    return false;
}

const char* imageFormatName(ImageFormat format) {
    switch (format) {
        case ImageFormat::bmp:
            return "BMP";
        case ImageFormat::png:
            return "PNG";
        case ImageFormat::tiff:
            return "TIFF";
        case ImageFormat::jpeg:
            return "JPEG";
        default:
            return "";
    }
}

const char* imageFormatList() { return "bmp, png, tif (tiff), jpg (jpeg)"; }

bool imageFormatSupported(ImageFormat format) {
    return format != ImageFormat::unknown && (format != ImageFormat::png || pngSupported());
}

bool readDibLayout(const uint8_t* block, size_t blockBytes, DibLayout* layout, std::string* error) {
    BITMAPINFOHEADER header;
    if (blockBytes < sizeof header) {
        *error = "no bitmap header";
        return false;
    }
    // Copied rather than cast, since a plain byte pointer promises no alignment for the header's
    // fields.
    std::memcpy(&header, block, sizeof header);
    *layout = DibLayout();
    layout->bitCount = header.biBitCount;
    layout->xPelsPerMeter = header.biXPelsPerMeter;
    layout->yPelsPerMeter = header.biYPelsPerMeter;
    if (!bmpDepthSupported(layout->bitCount)) {
        *error = std::to_string(layout->bitCount) + " bits per pixel cannot be written";
        return false;
    }
    layout->entries = dibPaletteEntries(layout->bitCount);
    // The full palette is required whatever colour count the header gives: an 8-bit block must
    // hold at least 40 + 4 x 256 = 1064 bytes.
    if (blockBytes < sizeof header + 4 * layout->entries) {
        *error = "the bitmap header lacks its palette";
        return false;
    }
    // The three flags start true only when there is a palette, and one entry that does not fit
    // clears them for good. Depths without a palette leave them false.
    layout->grayRamp = layout->invertedRamp = layout->allGray = layout->entries > 0;
    for (uint32_t i = 0; i < layout->entries; ++i) {
        const uint8_t* quad = block + sizeof header + 4 * i;  // blue, green, red, reserved
        layout->rgb[i][0] = quad[2];
        layout->rgb[i][1] = quad[1];
        layout->rgb[i][2] = quad[0];
        // The even ramp has no rounding, as 255 divides by 1, 15 and 255: entry 3 of 16 must be 51
        // going up or 204 going down. The divisor is never 0, because the loop runs only for 2, 16
        // or 256 entries.
        const uint32_t up = i * 255 / (layout->entries - 1), down = 255 - up;
        const bool gray = quad[0] == quad[1] && quad[1] == quad[2];
        layout->grayRamp = layout->grayRamp && gray && quad[0] == up;
        layout->invertedRamp = layout->invertedRamp && gray && quad[0] == down;
        layout->allGray = layout->allGray && gray;
    }
    return true;
}

// Tries the whole numbers on both sides of the quotient and accepts one only if it rounds up to
// exactly the given value. 2835 gives about 72.01, and 72 x 39.37 = 2834.64 rounds up to 2835, so
// the answer is 72; 2834 matches neither 71 nor 72 and gives 0.
uint32_t wholeDotsPerInch(int32_t pelsPerMeter) {
    if (pelsPerMeter <= 0) return 0;
    const double perInch = pelsPerMeter / 39.37;
    for (double guess : {std::floor(perInch), std::ceil(perInch)}) {
        // The small subtraction keeps a product that floating point left a hair above a whole
        // number, as 300 x 39.37 = 11811 might be, from being rounded up to the next one.
        if (guess >= 1 && static_cast<int64_t>(std::ceil(guess * 39.37 - 1e-9)) == pelsPerMeter) {
            return static_cast<uint32_t>(guess);
        }
    }
    return 0;
}

std::unique_ptr<ImageWriter> startImageWriter(ImageFormat format, FILE* file, const uint8_t* block,
                                              size_t blockBytes, int32_t width, int32_t height,
                                              const ImageOptions& options, std::string* error) {
    switch (format) {
        case ImageFormat::bmp: {
            DibLayout layout;
            if (!readDibLayout(block, blockBytes, &layout, error)) return nullptr;
            // A height of 0 or less counts as no rows; cast directly, a negative one would become
            // a huge unsigned number.
            const uint64_t pixelBytes = dibRowBytes(layout.bitCount, width) *
                                        static_cast<uint64_t>(height > 0 ? height : 0);
            // The length is tested before it is narrowed to 32 bits, which would otherwise drop
            // its upper part unnoticed.
            if (blockBytes > 0xFFFFFFFFu ||
                !writeBmpHeaders(file, block, static_cast<uint32_t>(blockBytes), pixelBytes)) {
                *error = "cannot write the file (or it would pass 4 GiB)";
                return nullptr;
            }
            return std::unique_ptr<ImageWriter>(
                new BmpWriter(file, bmpPixelOffset(static_cast<uint32_t>(blockBytes)), height));
        }
        case ImageFormat::png: {
            PngOptions png;
            png.level = options.pngLevel;
            PngOutput* out = pngStart(file, block, blockBytes, width, height, error, png);
            if (out == nullptr) return nullptr;
            return std::unique_ptr<ImageWriter>(new PngWriter(out));
        }
        case ImageFormat::tiff:
            return startTiffWriter(file, block, blockBytes, width, height, error);
        case ImageFormat::jpeg:
            return startJpegWriter(file, block, blockBytes, width, height, options.jpegQuality,
                                   error);
        default:
            *error = std::string("no image format named (one of ") + imageFormatList() + ")";
            return nullptr;
    }
}

uint64_t imageFileBytes(ImageFormat format, size_t blockBytes, int32_t bitCount, int32_t width,
                        int32_t height) {
    // Uses the same offset and row size as the BMP writer, so the two must change together. A
    // 24-bit image of 100 x 50 with a 40-byte block takes 54 + 300 x 50 = 15054 bytes.
    if (format != ImageFormat::bmp || height <= 0) return 0;
    return bmpPixelOffset(static_cast<uint32_t>(blockBytes)) +
           dibRowBytes(bitCount, width) * static_cast<uint64_t>(height);
}
