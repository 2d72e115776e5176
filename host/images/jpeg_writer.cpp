/*
 * Compresses DIB rows to JPEG through libjpeg, one row at a time, and sends the result to the file
 * through a 64 KiB buffer. startJpegWriter checks the input, then start sets up the compressor;
 * putStrip converts and feeds the rows from the strip's end to its beginning, and finish completes
 * the file once all rows are in. libjpeg reports a fatal error through onError, which jumps back
 * to the setjmp of the method then running. The reason is kept in message_ or writeErrno_, from
 * which failure builds the text.
 */
#include "host/images/jpeg_writer.h"

#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <new>
#include <cstring>
#include <vector>

// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>
#include <jerror.h>

#include "host/images/png_rows.h"

namespace {
constexpr size_t kBufferBytes = 64 * 1024;

class JpegWriter;

// libjpeg's error manager with the way back to the call that started the step.
struct ErrorManager {
    // Must stay the first member: libjpeg holds a pointer to it, and onError casts that pointer
    // back to the whole struct.
    jpeg_error_mgr base;
    std::jmp_buf back;
    JpegWriter* writer;
};

// libjpeg's destination manager: the compressed bytes go to the file through one buffer.
struct Destination {
    // First for the same reason: the callbacks cast info->dest back to Destination.
    jpeg_destination_mgr base;
    JpegWriter* writer;
};

class JpegWriter : public ImageWriter {
public:
    JpegWriter(FILE* file, int32_t width, int32_t height, const DibLayout& layout)
        : file_(file), width_(width), height_(height), layout_(layout) {}
    ~JpegWriter() override {
        // Frees libjpeg's memory for an abandoned image as well as a finished one; the flag is set
        // only once the compressor has been created.
        if (started_) jpeg_destroy_compress(&info_);
    }

    bool start(int quality, std::string* error);
    bool putStrip(const uint8_t* strip, int32_t first, uint32_t count, uint32_t rowBytes) override;
    bool finish(std::string* error) override;
    std::string error() const override { return failure(); }

private:
    // libjpeg does not expect this function to return, hence the jump. The text is formatted
    // first, while the error's details are still at hand. The jump runs no destructors, so the
    // code between a setjmp and its libjpeg calls must not hold local objects that need one.
    static void onError(j_common_ptr info) {
        ErrorManager* errors = reinterpret_cast<ErrorManager*>(info->err);
        (*info->err->format_message)(info, errors->writer->message_);
        std::longjmp(errors->back, 1);
    }
    static void onMessage(j_common_ptr) {}  // warnings and traces are not shown
    static void onStart(j_compress_ptr info) {
        Destination* d = reinterpret_cast<Destination*>(info->dest);
        d->base.next_output_byte = d->writer->buffer_.data();
        d->base.free_in_buffer = d->writer->buffer_.size();
    }
    static boolean onFull(j_compress_ptr info) {
        Destination* d = reinterpret_cast<Destination*>(info->dest);
        // The whole buffer goes out, whatever free_in_buffer says: libjpeg calls this when the
        // buffer is full and does not promise that the count is current at that moment.
        if (!d->writer->writeOut(d->writer->buffer_.size())) {
            ERREXIT(info, JERR_FILE_WRITE);
        }
        onStart(info);
        return TRUE;
    }
    static void onEnd(j_compress_ptr info) {
        Destination* d = reinterpret_cast<Destination*>(info->dest);
        // Only the used part is written: with 60000 of the 65536 bytes free, 5536 go out. The
        // flush brings out a write error that stdio would otherwise hold back until the file is
        // closed.
        if (!d->writer->writeOut(d->writer->buffer_.size() - d->base.free_in_buffer) ||
            std::fflush(d->writer->file_) != 0) {
            // writeOut has already noted its own error, so this fills in the number only when the
            // flush failed.
            if (d->writer->writeErrno_ == 0) d->writer->writeErrno_ = errno != 0 ? errno : EIO;
            ERREXIT(info, JERR_FILE_WRITE);
        }
    }

    bool writeOut(size_t count) {
        if (std::fwrite(buffer_.data(), 1, count, file_) == count) return true;
        // The first error number is kept, since later calls may change errno; EIO stands in when
        // the system gave none, because 0 here means that no write failed.
        if (writeErrno_ == 0) writeErrno_ = errno != 0 ? errno : EIO;
        return false;
    }

    // The row in the samples libjpeg takes: gray or RGB, 8 bits each.
    void convertRow(const uint8_t* dib);

    // The reason for a failure: the write's own when a write was refused, else libjpeg's.
    std::string failure() const {
        if (writeErrno_ != 0) {
            return std::string("cannot write the file: ") + std::strerror(writeErrno_);
        }
        return std::string("libjpeg: ") +
               (message_[0] != '\0' ? message_ : "the image cannot be written");
    }

    FILE* file_;
    int32_t width_, height_;
    DibLayout layout_;
    bool gray_ = false;
    bool started_ = false;
    jpeg_compress_struct info_ = {};
    ErrorManager errors_ = {};
    Destination destination_ = {};
    int writeErrno_ = 0;
    char message_[JMSG_LENGTH_MAX] = "";
    std::vector<uint8_t> buffer_, packed_, samples_;
};

void JpegWriter::convertRow(const uint8_t* dib) {
    if (layout_.entries == 0) {
        pngRowFromDib(layout_.bitCount, width_, dib, samples_.data());  // BGR, 5-5-5, BGRx: RGB
        return;
    }
    const int bits = layout_.bitCount;
    const unsigned mask = (1u << bits) - 1;
    for (int32_t x = 0; x < width_; ++x) {
        const size_t bit = static_cast<size_t>(x) * bits;
        // The leftmost pixel sits in the highest bits. At 4 bits, pixel 3 starts at bit 12, so
        // byte 1 is shifted by 0 and the mask keeps its low half; pixel 2 is shifted by 4. The
        // shift binds tighter than the mask.
        const unsigned index = dib[bit / 8] >> (8 - bits - bit % 8) & mask;
        if (gray_) {
            // Red alone is enough, as gray_ is set only when the three values of each entry are
            // equal.
            samples_[x] = layout_.rgb[index][0];
        } else {
            std::memcpy(&samples_[3 * static_cast<size_t>(x)], layout_.rgb[index], 3);
        }
    }
}

bool JpegWriter::start(int quality, std::string* error) {
    gray_ = layout_.allGray;
    const int components = gray_ ? 1 : 3;
    // The buffers get their full size before libjpeg is involved, so that no allocation of a
    // vector can throw through its C code or be jumped over.
    try {
        buffer_.assign(kBufferBytes, 0);
        samples_.assign(static_cast<size_t>(width_) * components, 0);
    } catch (const std::bad_alloc&) {
        *error = "not enough memory to start a JPEG image";
        return false;
    }
    info_.err = jpeg_std_error(&errors_.base);
    errors_.base.error_exit = onError;
    errors_.base.output_message = onMessage;
    errors_.writer = this;
    // Set before jpeg_create_compress, which can already fail. A failure in any libjpeg call below
    // arrives here as a second return from setjmp.
    if (setjmp(errors_.back)) {
        *error = failure();
        return false;
    }
    jpeg_create_compress(&info_);
    started_ = true;
    destination_.base.init_destination = onStart;
    destination_.base.empty_output_buffer = onFull;
    destination_.base.term_destination = onEnd;
    destination_.writer = this;
    info_.dest = &destination_.base;
    info_.image_width = static_cast<JDIMENSION>(width_);
    info_.image_height = static_cast<JDIMENSION>(height_);
    info_.input_components = components;
    info_.in_color_space = gray_ ? JCS_GRAYSCALE : JCS_RGB;
    // The defaults depend on in_color_space, so that comes first; they also reset sampling,
    // density and coding choices, so the settings below must come after.
    jpeg_set_defaults(&info_);
    jpeg_set_quality(&info_, quality, TRUE);
    // Huffman tables optimised for the image, or a progressive file, would keep the whole
    // image's coefficients in memory: the standard tables keep it to a few rows.
    info_.optimize_coding = FALSE;
    if (!gray_ && quality >= 90) {
        // At high qualities chroma keeps its full resolution, as the luminance does.
        info_.comp_info[0].h_samp_factor = info_.comp_info[0].v_samp_factor = 1;
    }
    // The resolution in whole dots per inch where the document's is one, else per centimetre.
    const uint32_t xDpi = wholeDotsPerInch(layout_.xPelsPerMeter);
    const uint32_t yDpi = wholeDotsPerInch(layout_.yPelsPerMeter);
    // Both axes must fit, since one unit serves the two densities and their fields have 16 bits.
    // 11811 per metre is stored as 300 per inch; 2834 is no whole number per inch and becomes 28
    // per centimetre. When neither form fits, libjpeg's default density stays.
    if (xDpi != 0 && yDpi != 0 && xDpi <= 65535 && yDpi <= 65535) {
        info_.density_unit = 1;
        info_.X_density = static_cast<UINT16>(xDpi);
        info_.Y_density = static_cast<UINT16>(yDpi);
    } else if (layout_.xPelsPerMeter > 0 && layout_.yPelsPerMeter > 0) {
        const long x = std::lround(layout_.xPelsPerMeter / 100.0),
                   y = std::lround(layout_.yPelsPerMeter / 100.0);
        if (x >= 1 && y >= 1 && x <= 65535 && y <= 65535) {
            info_.density_unit = 2;
            info_.X_density = static_cast<UINT16>(x);
            info_.Y_density = static_cast<UINT16>(y);
        }
    }
    jpeg_start_compress(&info_, TRUE);
    return true;
}

bool JpegWriter::putStrip(const uint8_t* strip, int32_t, uint32_t count, uint32_t rowBytes) {
    // The jump target must be renewed in each method, as the one set in start is void once start
    // has returned.
    if (setjmp(errors_.back)) {
        // The callers read the reason from errno, which other calls may have changed since the
        // write failed.
        if (writeErrno_ != 0) errno = writeErrno_;
        return false;
    }
    for (uint32_t i = count; i-- > 0;) {
        // More rows than the image's height are refused here, before libjpeg sees them.
        if (info_.next_scanline >= info_.image_height) return false;
        convertRow(strip + static_cast<size_t>(i) * rowBytes);
        JSAMPROW row = samples_.data();
        jpeg_write_scanlines(&info_, &row, 1);
    }
    return true;
}

bool JpegWriter::finish(std::string* error) {
    // Checked first, because libjpeg treats finishing too early as a fatal error; this gives a
    // plainer reason.
    if (info_.next_scanline != info_.image_height) {
        *error = "rows are missing";
        return false;
    }
    if (setjmp(errors_.back)) {
        *error = failure();
        return false;
    }
    // Pushes out what is still buffered and ends in onEnd, so a full disk may show only here.
    jpeg_finish_compress(&info_);
    return true;
}
}  // namespace

std::unique_ptr<ImageWriter> startJpegWriter(FILE* file, const uint8_t* block, size_t blockBytes,
                                             int32_t width, int32_t height, int quality,
                                             std::string* error) {
    DibLayout layout;
    if (!readDibLayout(block, blockBytes, &layout, error)) return nullptr;
    if (quality < 1 || quality > 100) {
        *error = "the JPEG quality " + std::to_string(quality) + " is not 1 to 100";
        return nullptr;
    }
    if (width <= 0 || height <= 0 || width > JPEG_MAX_DIMENSION || height > JPEG_MAX_DIMENSION) {
        *error = "the image is " + std::to_string(width) + " x " + std::to_string(height) +
                 " pixels: a JPEG file holds at most " + std::to_string(JPEG_MAX_DIMENSION) +
                 " pixels a side";
        return nullptr;
    }
    // The writer lives on the heap and must not move, as libjpeg keeps pointers to its members. If
    // start fails, the unique_ptr destroys it and the compressor with it.
    std::unique_ptr<JpegWriter> writer(new JpegWriter(file, width, height, layout));
    if (!writer->start(quality, error)) return nullptr;
    return std::unique_ptr<ImageWriter>(writer.release());
}
