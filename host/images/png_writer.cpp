#include "host/images/png_writer.h"

#include <cctype>
#include <cstring>

#include "host/images/bmp_writer.h"
#include "host/images/png_encoder.h"
#include "host/images/png_rows.h"
#include "platform/winapi.h"

bool isPngName(const std::string& path) {
    if (path.size() < 4) return false;
    std::string end = path.substr(path.size() - 4);
    for (char& c : end) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return end == ".png";
}

#if defined(PX_HAVE_PNG)

#include <png.h>

#include <zlib.h>

#include <cerrno>
#include <csetjmp>
#include <new>
#include <vector>

struct PngOutput {
    png_structp png = nullptr;
    png_infop info = nullptr;
    PngEncoder* encoder = nullptr;
    FILE* file = nullptr;
    bool writeFailed = false;
    int writeErrno = 0;  // errno of the write that failed
    char message[200] = "";
    std::vector<uint8_t> pending;  // image data not yet in an IDAT chunk
};

namespace {
// libpng reports through these: the text is kept, and an error returns to the setjmp of the
// call that started the step.
void onError(png_structp png, png_const_charp text) {
    PngOutput* out = static_cast<PngOutput*>(png_get_error_ptr(png));
    std::snprintf(out->message, sizeof out->message, "%s", text != nullptr ? text : "libpng error");
    png_longjmp(png, 1);
}
void onWarning(png_structp, png_const_charp) {}

void onWrite(png_structp png, png_bytep bytes, png_size_t count) {
    PngOutput* out = static_cast<PngOutput*>(png_get_io_ptr(png));
    if (std::fwrite(bytes, 1, count, out->file) != count) {
        out->writeFailed = true;
        out->writeErrno = errno;
        png_error(png, "cannot write the file");
    }
}
void onFlush(png_structp png) {
    PngOutput* out = static_cast<PngOutput*>(png_get_io_ptr(png));
    std::fflush(out->file);
}

// The steps that may longjmp, each with its own setjmp and no object that needs destroying.
bool writeHeader(PngOutput* out, int32_t width, int32_t height, const png_color* palette,
                 int entries, int colorType, int depth, int32_t xPels, int32_t yPels) {
    if (setjmp(png_jmpbuf(out->png))) return false;
    png_set_write_fn(out->png, out, onWrite, onFlush);
    png_set_IHDR(out->png, out->info, static_cast<png_uint_32>(width),
                 static_cast<png_uint_32>(height), depth, colorType, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_PLTE(out->png, out->info, palette, entries);
    if (xPels > 0 && yPels > 0) {
        png_set_pHYs(out->png, out->info, static_cast<png_uint_32>(xPels),
                     static_cast<png_uint_32>(yPels), PNG_RESOLUTION_METER);
    }
    png_write_info(out->png, out->info);
    return true;
}

// IDAT chunks hold at least this much of the image data (the last one may hold less), so that
// an image that deflates well does not pay 12 bytes of chunk for each of the encoder's pieces.
constexpr size_t idatBytes = 64 * 1024;

bool writeIdat(PngOutput* out, const uint8_t* bytes, size_t count) {
    if (setjmp(png_jmpbuf(out->png))) return false;
    png_write_chunk(out->png, reinterpret_cast<png_const_bytep>("IDAT"), bytes, count);
    return true;
}

bool writePending(PngOutput* out) {
    const bool ok = out->pending.empty() || writeIdat(out, out->pending.data(), out->pending.size());
    out->pending.clear();
    return ok;
}

// Takes the encoder's pieces of the zlib stream: a large one becomes an IDAT chunk of its own,
// small ones are gathered into one.
bool takeImageData(void* context, const uint8_t* bytes, size_t count) {
    PngOutput* out = static_cast<PngOutput*>(context);
    if (count >= idatBytes) return writePending(out) && writeIdat(out, bytes, count);
    out->pending.insert(out->pending.end(), bytes, bytes + count);  // room reserved: no throw
    return out->pending.size() < idatBytes || writePending(out);
}

bool writeEnd(PngOutput* out) {
    if (setjmp(png_jmpbuf(out->png))) return false;
    png_write_chunk(out->png, reinterpret_cast<png_const_bytep>("IEND"), nullptr, 0);
    png_write_flush(out->png);
    return true;
}
}  // namespace

bool pngSupported() { return true; }

PngOutput* pngStart(FILE* file, const uint8_t* block, size_t blockBytes, int32_t width,
                    int32_t height, std::string* error, const PngOptions& options) {
    BITMAPINFOHEADER header;
    if (blockBytes < sizeof header) {
        *error = "no bitmap header";
        return nullptr;
    }
    std::memcpy(&header, block, sizeof header);
    const int32_t bits = header.biBitCount;
    const uint32_t entries = dibPaletteEntries(bits);
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) {
        *error = std::to_string(bits) + " bits per pixel cannot be written as a PNG file";
        return nullptr;
    }
    if (blockBytes < sizeof header + 4 * entries) {
        *error = "the bitmap header lacks its palette";
        return nullptr;
    }
    if (width <= 0 || height <= 0 || width > 0x7FFFFFFF / 4) {
        *error = "the image's size cannot be written as a PNG file";
        return nullptr;
    }
    if (options.level < -1 || options.level > 9) {
        *error = "the PNG level " + std::to_string(options.level) + " is not 0 to 9";
        return nullptr;
    }
    png_color palette[256];
    bool grayRamp = entries > 0;
    for (uint32_t i = 0; i < entries; ++i) {
        const uint8_t* quad = block + sizeof header + 4 * i;  // blue, green, red, reserved
        palette[i].red = quad[2];
        palette[i].green = quad[1];
        palette[i].blue = quad[0];
        const uint32_t gray = i * 255 / (entries - 1);
        grayRamp = grayRamp && quad[0] == gray && quad[1] == gray && quad[2] == gray;
    }
    PngOutput* out = new PngOutput;
    out->file = file;
    out->png = png_create_write_struct(PNG_LIBPNG_VER_STRING, out, onError, onWarning);
    out->info = out->png != nullptr ? png_create_info_struct(out->png) : nullptr;
    if (out->info == nullptr) {
        *error = "libpng could not start an image";
        pngAbandon(out);
        return nullptr;
    }
    png_set_user_limits(out->png, 0x7FFFFFFF, 0x7FFFFFFF);  // any size a PNG file can hold
    int colorType = PNG_COLOR_TYPE_RGB, depth = 8;
    if (entries > 0) {
        colorType = grayRamp ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_PALETTE;
        depth = bits;
    }
    if (!writeHeader(out, width, height, palette, static_cast<int>(entries), colorType, depth,
                     header.biXPelsPerMeter, header.biYPelsPerMeter)) {
        *error = out->message;
        pngAbandon(out);
        return nullptr;
    }
    PngEncoderSettings settings;
    settings.bitCount = bits;
    settings.width = width;
    settings.height = height;
    // Photographs (8-bit gray and RGB) get adaptive row filters; palette indices and packed
    // pixels none, whose repeats deflate finds as they are. Unless a level is asked for,
    // filtered rows are deflated with run-length matches only (zlib's Z_RLE): on filtered
    // photographs that is as small as level 6 or smaller, and a few times faster. The rest get
    // level 7, a little more work than 6 (a third) and a little smaller (about 1 %), which
    // more than pays for the cuts between the jobs: a file no larger than one stream at 6.
    const bool photo = colorType == PNG_COLOR_TYPE_RGB || (colorType == PNG_COLOR_TYPE_GRAY && depth == 8);
    settings.filters = photo && options.level != 0 ? PNG_FILTERS_ALL : PNG_FILTERS_NONE;
    settings.level = options.level >= 0 ? options.level : 7;
    if (photo && options.level < 0) {
        settings.strategy = Z_RLE;
        settings.memLevel = 9;  // longer blocks: each Huffman table serves more bytes
    }
    settings.threads = options.threads != 0 ? options.threads : pngEncoderThreads();
    out->encoder = pngEncoderStart(settings, takeImageData, out);
    if (out->encoder != nullptr) {
        try {
            out->pending.reserve(2 * idatBytes);
        } catch (const std::bad_alloc&) {
            pngEncoderFree(out->encoder);
            out->encoder = nullptr;
        }
    }
    if (out->encoder == nullptr) {
        *error = "not enough memory to deflate the image";
        pngAbandon(out);
        return nullptr;
    }
    return out;
}

bool pngWriteRow(PngOutput* out, const uint8_t* row) {
    if (pngEncoderPutRow(out->encoder, row)) return true;
    if (out->writeFailed) errno = out->writeErrno;
    return false;
}

bool pngFinish(PngOutput* out, std::string* error) {
    bool ok = pngEncoderFinish(out->encoder) && writePending(out);
    if (!ok) {
        // The same words as a row that finds the write failed: the system's reason after them.
        *error = out->writeFailed
                     ? std::string(out->message) + ": " + std::strerror(out->writeErrno)
                     : "deflate failed or rows are missing";
    } else if (!writeEnd(out)) {
        *error = out->writeFailed
                     ? std::string(out->message) + ": " + std::strerror(out->writeErrno)
                     : std::string(out->message);
        ok = false;
    }
    pngAbandon(out);
    return ok;
}

void pngAbandon(PngOutput* out) {
    if (out == nullptr) return;
    pngEncoderFree(out->encoder);
    png_destroy_write_struct(out->png != nullptr ? &out->png : nullptr,
                             out->info != nullptr ? &out->info : nullptr);
    delete out;
}

#else  // built without libpng

struct PngOutput {};

bool pngSupported() { return false; }

PngOutput* pngStart(FILE*, const uint8_t*, size_t, int32_t, int32_t, std::string* error,
                    const PngOptions&) {
    *error = "this build of epsfilter writes no PNG files (built without libpng); name a .bmp file";
    return nullptr;
}

bool pngWriteRow(PngOutput*, const uint8_t*) { return false; }

bool pngFinish(PngOutput*, std::string* error) {
    *error = "no PNG support";
    return false;
}

void pngAbandon(PngOutput*) {}

#endif
