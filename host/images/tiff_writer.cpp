/*
 * Encodes DIB rows as a TIFF image through libtiff, whose input and output are routed to the
 * caller's stream by static callbacks. startTiffWriter reads the header block, then open() creates
 * the handle and describe() sets the tags, which has to happen before the first scanline.
 * putStrip() converts the rows and hands them over from the top, and finish() writes what is still
 * pending and reports the outcome. The callbacks and the methods share the writer object:
 * writeErrno_ holds the first refused write, message_ the first libtiff error, and failure()
 * chooses between them.
 */
#include "host/images/tiff_writer.h"

#include <tiffio.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <vector>

#include "host/images/png_rows.h"

namespace {
bool seekTo(FILE* file, int64_t offset, int whence) {
#if defined(_WIN32)
    return _fseeki64(file, offset, whence) == 0;
#else
    return fseeko(file, static_cast<off_t>(offset), whence) == 0;
#endif
}

int64_t positionOf(FILE* file) {
#if defined(_WIN32)
    return _ftelli64(file);
#else
    return static_cast<int64_t>(ftello(file));
#endif
}

class TiffWriter : public ImageWriter {
public:
    TiffWriter(FILE* file, int32_t width, int32_t height, int32_t bitCount)
        : file_(file), width_(width), height_(height), bitCount_(bitCount) {}
    ~TiffWriter() override {
        if (tif_ != nullptr) TIFFCleanup(tif_);  // abandoned: nothing more is written
    }

    bool open(std::string* error);
    bool describe(const DibLayout& layout, std::string* error);
    bool putStrip(const uint8_t* strip, int32_t first, uint32_t count, uint32_t rowBytes) override;
    bool finish(std::string* error) override;
    std::string error() const override { return failure(); }

private:
    static tmsize_t readProc(thandle_t handle, void* bytes, tmsize_t count) {
        TiffWriter* w = static_cast<TiffWriter*>(handle);
        return static_cast<tmsize_t>(std::fread(bytes, 1, static_cast<size_t>(count), w->file_));
    }
    static tmsize_t writeProc(thandle_t handle, void* bytes, tmsize_t count) {
        TiffWriter* w = static_cast<TiffWriter*>(handle);
        const size_t written = std::fwrite(bytes, 1, static_cast<size_t>(count), w->file_);
        // Only the first refused write is remembered, since later ones tend to be its
        // consequences. EIO stands in when errno is 0, because a nonzero writeErrno_ is what marks
        // the failure for putStrip() and finish().
        if (written != static_cast<size_t>(count) && w->writeErrno_ == 0) {
            w->writeErrno_ = errno != 0 ? errno : EIO;
        }
        return static_cast<tmsize_t>(written);
    }
    static toff_t seekProc(thandle_t handle, toff_t offset, int whence) {
        TiffWriter* w = static_cast<TiffWriter*>(handle);
        // All ones is the value libtiff takes for a failed seek; on success it expects the
        // resulting position, whichever origin `whence` named.
        if (!seekTo(w->file_, static_cast<int64_t>(offset), whence)) return static_cast<toff_t>(-1);
        return static_cast<toff_t>(positionOf(w->file_));
    }
    static int closeProc(thandle_t) { return 0; }  // the stream belongs to the caller
    static toff_t sizeProc(thandle_t handle) {
        TiffWriter* w = static_cast<TiffWriter*>(handle);
        const int64_t here = positionOf(w->file_);
        if (here < 0 || !seekTo(w->file_, 0, SEEK_END)) return 0;
        const int64_t end = positionOf(w->file_);
        // Measuring the end moves the one position that reads and writes share, so it is put back
        // before returning.
        seekTo(w->file_, here, SEEK_SET);
        return end > 0 ? static_cast<toff_t>(end) : 0;
    }
    static int captureError(TIFF*, void* user, const char* module, const char* format,
                            va_list args) {
        TiffWriter* w = static_cast<TiffWriter*>(user);
        if (w->message_[0] == '\0') {  // the first reason is the one that counts
            // Both buffers are bounded: a long message is cut to 159 characters, and module and
            // text together to 239.
            char text[160];
            std::vsnprintf(text, sizeof text, format, args);
            std::snprintf(w->message_, sizeof w->message_, "%s%s%s", module ? module : "",
                          module ? ": " : "", text);
        }
        // A nonzero result tells libtiff that the message is dealt with, so it is not passed on to
        // the process-wide handler.
        return 1;
    }
    static int dropWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

    // The reason for a failure: the write's own when a write was refused, else libtiff's.
    std::string failure() const {
        if (writeErrno_ != 0) {
            return std::string("cannot write the file: ") + std::strerror(writeErrno_);
        }
        return std::string("libtiff: ") +
               (message_[0] != '\0' ? message_ : "the image cannot be written");
    }

    FILE* file_;
    TIFF* tif_ = nullptr;
    int32_t width_, height_, bitCount_;
    int32_t rowsWritten_ = 0;
    int writeErrno_ = 0;
    char message_[240] = "";
    // One row in the TIFF's layout, sized by describe() and filled anew for each scanline.
    std::vector<uint8_t> row_;
};

bool TiffWriter::open(std::string* error) {
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (options == nullptr) {
        *error = "not enough memory to start a TIFF image";
        return false;
    }
    // The handlers belong to this handle alone, so several writers can collect their messages
    // independently. They are set before opening so that a failure of the open itself is captured
    // too.
    TIFFOpenOptionsSetErrorHandlerExtR(options, captureError, this);
    TIFFOpenOptionsSetWarningHandlerExtR(options, dropWarning, this);
    // `this` is both the client handle and the handlers' user data, so the writer must stay at its
    // address while tif_ is open. The two null arguments are the mapping callbacks, which leaves
    // libtiff with plain reads and writes.
    tif_ = TIFFClientOpenExt("TIFF output", "w", this, readProc, writeProc, seekProc, closeProc,
                             sizeProc, nullptr, nullptr, options);
    TIFFOpenOptionsFree(options);
    if (tif_ == nullptr) {
        *error = failure();
        return false;
    }
    return true;
}

bool TiffWriter::describe(const DibLayout& layout, std::string* error) {
    const bool indexed = layout.entries > 0;
    const bool gray = indexed && (layout.grayRamp || layout.invertedRamp);
    uint16_t photometric = PHOTOMETRIC_RGB, samples = 3, bits = 8;
    if (indexed) {
        // The ramp flags decide how index 0 is read: as black, as white, or as an entry of the
        // colour map. With either ramp the indices themselves serve as gray levels and no map is
        // written.
        photometric = layout.grayRamp       ? PHOTOMETRIC_MINISBLACK
                      : layout.invertedRamp ? PHOTOMETRIC_MINISWHITE
                                            : PHOTOMETRIC_PALETTE;
        samples = 1;
        bits = static_cast<uint16_t>(layout.bitCount);
    }
    row_.assign(pngRowBytes(bitCount_, width_), 0);
    // Horizontal differences help where neighbouring samples are close in value. Palette indices
    // have no such order, so palette images go without the predictor, as do samples of fewer than
    // 8 bits.
    const bool photo = bits == 8 && (photometric == PHOTOMETRIC_RGB || gray);
    // As many whole rows as fit in 64 KiB: a row of 3000 bytes gives 65536 / 3000 = 21 rows. A row
    // longer than that would give 0, hence the lower bound of 1; the image's height is the upper
    // bound, and the inner maximum keeps the divisor from being 0.
    const uint32_t rowsPerStrip = static_cast<uint32_t>(
        std::min<size_t>(static_cast<size_t>(height_),
                         std::max<size_t>(1, 65536 / std::max<size_t>(1, row_.size()))));
    bool ok = TIFFSetField(tif_, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(width_)) &&
              TIFFSetField(tif_, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(height_)) &&
              TIFFSetField(tif_, TIFFTAG_BITSPERSAMPLE, bits) &&
              TIFFSetField(tif_, TIFFTAG_SAMPLESPERPIXEL, samples) &&
              TIFFSetField(tif_, TIFFTAG_PHOTOMETRIC, photometric) &&
              TIFFSetField(tif_, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
              TIFFSetField(tif_, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT) &&
              TIFFSetField(tif_, TIFFTAG_COMPRESSION, COMPRESSION_LZW) &&
              TIFFSetField(tif_, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
    // The predictor tag is known to libtiff only once the LZW codec is selected, so it has to
    // follow the compression tag.
    if (ok && photo) ok = TIFFSetField(tif_, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    if (ok && photometric == PHOTOMETRIC_PALETTE) {
        // Three tables of 2^bits values, one after the other: with 4 bits, 48 values, the tables
        // starting at 0, 16 and 32. Indices beyond the palette's entries stay 0, which is black.
        std::vector<uint16_t> map(3u << bits, 0);
        const uint32_t size = 1u << bits;
        for (uint32_t i = 0; i < layout.entries && i < size; ++i) {
            for (uint32_t c = 0; c < 3; ++c) {
                // Colour map values have 16 bits; multiplying by 257 repeats the byte in both
                // halves, so 255 becomes 65535 and 128 becomes 32896.
                map[c * size + i] = static_cast<uint16_t>(layout.rgb[i][c] * 257);
            }
        }
        ok = TIFFSetField(tif_, TIFFTAG_COLORMAP, map.data(), map.data() + size,
                          map.data() + 2 * size);
    }
    // The resolution in whole dots per inch where the document's is one, else per centimetre.
    const uint32_t xDpi = wholeDotsPerInch(layout.xPelsPerMeter);
    const uint32_t yDpi = wholeDotsPerInch(layout.yPelsPerMeter);
    // One unit covers both axes, so inches are used only when both axes qualify. Otherwise 1000
    // pixels per metre becomes 10.0 per centimetre, and an axis without a positive resolution
    // leaves all three tags unset.
    if (ok && xDpi != 0 && yDpi != 0) {
        ok = TIFFSetField(tif_, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH) &&
             TIFFSetField(tif_, TIFFTAG_XRESOLUTION, static_cast<double>(xDpi)) &&
             TIFFSetField(tif_, TIFFTAG_YRESOLUTION, static_cast<double>(yDpi));
    } else if (ok && layout.xPelsPerMeter > 0 && layout.yPelsPerMeter > 0) {
        ok = TIFFSetField(tif_, TIFFTAG_RESOLUTIONUNIT, RESUNIT_CENTIMETER) &&
             TIFFSetField(tif_, TIFFTAG_XRESOLUTION, layout.xPelsPerMeter / 100.0) &&
             TIFFSetField(tif_, TIFFTAG_YRESOLUTION, layout.yPelsPerMeter / 100.0);
    }
    if (!ok) *error = failure();
    return ok;
}

bool TiffWriter::putStrip(const uint8_t* strip, int32_t, uint32_t count, uint32_t rowBytes) {
    // The strip is stored bottom-up, so its last row in memory is written first: with a count of
    // 3, rows 2, 1 and 0. The strip's row number is ignored; rowsWritten_ places each row, so
    // strips have to arrive in order from the top.
    for (uint32_t i = count; i-- > 0;) {
        if (rowsWritten_ >= height_) return false;
        pngRowFromDib(bitCount_, width_, strip + static_cast<size_t>(i) * rowBytes, row_.data());
        if (TIFFWriteScanline(tif_, row_.data(), static_cast<uint32_t>(rowsWritten_), 0) != 1) {
            // The caller finds the first write's reason in errno, whatever later calls left there.
            // As libtiff encodes whole strips, the refused write may concern rows accepted
            // earlier.
            if (writeErrno_ != 0) errno = writeErrno_;
            return false;
        }
        ++rowsWritten_;
    }
    return true;
}

bool TiffWriter::finish(std::string* error) {
    // An incomplete image is refused before anything is flushed; tif_ stays set and the destructor
    // releases it.
    if (rowsWritten_ != height_) {
        *error = "rows are missing";
        return false;
    }
    // The flush writes the last strip and the directory that describes the image. The stream is
    // flushed after it, because a full disk may show only when the buffered bytes leave the
    // process.
    bool ok = TIFFFlush(tif_) == 1 && writeErrno_ == 0;
    if (ok && std::fflush(file_) != 0) writeErrno_ = errno != 0 ? errno : EIO;
    ok = ok && writeErrno_ == 0;
    if (!ok) *error = failure();
    TIFFCleanup(tif_);
    // Cleared so that the destructor does not release the handle a second time. The stream stays
    // open for the caller.
    tif_ = nullptr;
    return ok;
}
}  // namespace

std::unique_ptr<ImageWriter> startTiffWriter(FILE* file, const uint8_t* block, size_t blockBytes,
                                             int32_t width, int32_t height, std::string* error) {
    DibLayout layout;
    if (!readDibLayout(block, blockBytes, &layout, error)) return nullptr;
    if (width <= 0 || height <= 0) {
        *error = "the image's size cannot be written as a TIFF file";
        return nullptr;
    }
    std::unique_ptr<TiffWriter> writer(new TiffWriter(file, width, height, layout.bitCount));
    // Tags need an open handle, hence this order. When either step fails, the unique_ptr destroys
    // the writer and its handle, while the caller keeps the stream.
    if (!writer->open(error) || !writer->describe(layout, error)) return nullptr;
    return std::unique_ptr<ImageWriter>(writer.release());
}
