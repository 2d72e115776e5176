#include "host/png_writer.h"

#include <cctype>
#include <cstring>
#include <vector>

#include "host/bmp_writer.h"
#include "platform/winapi.h"

// Ignores case, so "a.PNG" counts, and so does a bare ".png".
bool isPngName(const std::string& path) {
    if (path.size() < 4) return false;
    std::string end = path.substr(path.size() - 4);
    // tolower is undefined for negative values, which a plain char above 127 can be; hence the
    // cast.
    for (char& c : end) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return end == ".png";
}

#if defined(PX_HAVE_PNG)

#include <png.h>

#include <csetjmp>

// The handle for one image, given to libpng as both its error and its write pointer so that the
// callbacks can find it. The message is a fixed array, so keeping a text allocates nothing before
// the jump.
struct PngOutput {
    png_structp png = nullptr;
    png_infop info = nullptr;
    FILE* file = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    int32_t bitCount = 0;
    bool writeFailed = false;
    char message[200] = "";
    std::vector<uint8_t> converted;  // one RGB row, for 16-bit rows
};

namespace {
// libpng reports through these: the text is kept, and an error returns to the setjmp of the
// call that started the step.
void onError(png_structp png, png_const_charp text) {
    PngOutput* out = static_cast<PngOutput*>(png_get_error_ptr(png));
    std::snprintf(out->message, sizeof out->message, "%s", text != nullptr ? text : "libpng error");
    // An error callback must not return to libpng.
    png_longjmp(png, 1);
}
// Left empty on purpose of silence: with a null callback libpng would print its warnings to
// stderr.
void onWarning(png_structp, png_const_charp) {}

void onWrite(png_structp png, png_bytep bytes, png_size_t count) {
    PngOutput* out = static_cast<PngOutput*>(png_get_io_ptr(png));
    if (std::fwrite(bytes, 1, count, out->file) != count) {
        out->writeFailed = true;
        // Turns a short write into a libpng error, so a full disk takes the same way out as any
        // other failure.
        png_error(png, "cannot write the file");
    }
}
void onFlush(png_structp png) {
    PngOutput* out = static_cast<PngOutput*>(png_get_io_ptr(png));
    std::fflush(out->file);
}

// The steps that may longjmp, each with its own setjmp and no object that needs destroying.
bool writeHeader(PngOutput* out, const png_color* palette, int entries, int colorType,
                 int depth, int32_t xPels, int32_t yPels) {
    // Each step sets its own jump point, because one set in a function that has returned can no
    // longer be jumped to.
    if (setjmp(png_jmpbuf(out->png))) return false;
    png_set_write_fn(out->png, out, onWrite, onFlush);
    png_set_IHDR(out->png, out->info, static_cast<png_uint_32>(out->width),
                 static_cast<png_uint_32>(out->height), depth, colorType, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_PLTE(out->png, out->info, palette, entries);
    // The bitmap gives its resolution in pixels per metre, the unit pHYs uses, so nothing is
    // converted; unless both values are positive the chunk is left out.
    if (xPels > 0 && yPels > 0) {
        png_set_pHYs(out->png, out->info, static_cast<png_uint_32>(xPels),
                     static_cast<png_uint_32>(yPels), PNG_RESOLUTION_METER);
    }
    png_write_info(out->png, out->info);
    // Bitmap pixels are stored blue first and PNG wants red first. These transformations affect
    // the rows only and are set after the header has been written.
    if (out->bitCount == 24 || out->bitCount == 32) png_set_bgr(out->png);
    if (out->bitCount == 32) png_set_filler(out->png, 0, PNG_FILLER_AFTER);  // dropped on write
    return true;
}

bool writeRow(PngOutput* out, const uint8_t* row) {
    if (setjmp(png_jmpbuf(out->png))) return false;
    png_write_row(out->png, row);
    return true;
}

bool writeEnd(PngOutput* out) {
    if (setjmp(png_jmpbuf(out->png))) return false;
    png_write_end(out->png, nullptr);
    return true;
}
}  // namespace

bool pngSupported() { return true; }

// On success the caller owns the handle and must end it with pngFinish or pngAbandon; on null
// there is nothing to free. The block is the header with its 4-byte palette entries right behind
// it.
PngOutput* pngStart(FILE* file, const uint8_t* block, size_t blockBytes, int32_t width,
                    int32_t height, std::string* error) {
    BITMAPINFOHEADER header;
    if (blockBytes < sizeof header) {
        *error = "no bitmap header";
        return nullptr;
    }
    // Copied out because the block is plain bytes and need not be aligned for the struct.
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
    // The width limit keeps four bytes a pixel within 32 signed bits, so the index sums in
    // pngWriteRow cannot overflow.
    if (width <= 0 || height <= 0 || width > 0x7FFFFFFF / 4) {
        *error = "the image's size cannot be written as a PNG file";
        return nullptr;
    }
    png_color palette[256];
    bool grayRamp = entries > 0;
    for (uint32_t i = 0; i < entries; ++i) {
        const uint8_t* quad = block + sizeof header + 4 * i;  // blue, green, red, reserved
        palette[i].red = quad[2];
        palette[i].green = quad[1];
        palette[i].blue = quad[0];
        // An even ramp from black to white needs no palette and is written as grayscale. At 4 bits
        // entry i must be i * 17, so entry 5 is 85; one entry off keeps the whole palette.
        const uint32_t gray = i * 255 / (entries - 1);
        grayRamp = grayRamp && quad[0] == gray && quad[1] == gray && quad[2] == gray;
    }
    PngOutput* out = new PngOutput;
    out->file = file;
    out->width = width;
    out->height = height;
    out->bitCount = bits;
    out->png = png_create_write_struct(PNG_LIBPNG_VER_STRING, out, onError, onWarning);
    out->info = out->png != nullptr ? png_create_info_struct(out->png) : nullptr;
    // Also true when the first create call failed; pngAbandon copes with either half-built state.
    if (out->info == nullptr) {
        *error = "libpng could not start an image";
        pngAbandon(out);
        return nullptr;
    }
    // libpng's default limits would refuse sides above a million pixels.
    png_set_user_limits(out->png, 0x7FFFFFFF, 0x7FFFFFFF);  // any size a PNG file can hold
    int colorType = PNG_COLOR_TYPE_RGB, depth = 8;
    if (entries > 0) {
        colorType = grayRamp ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_PALETTE;
        depth = bits;
    }
    // Allocated once here, so converting a row needs no memory.
    if (bits == 16) out->converted.resize(static_cast<size_t>(width) * 3);
    if (!writeHeader(out, palette, static_cast<int>(entries), colorType, depth,
                     header.biXPelsPerMeter, header.biYPelsPerMeter)) {
        *error = out->message;
        pngAbandon(out);
        return nullptr;
    }
    return out;
}

// A false return does not free the handle; the caller still has to abandon it.
bool pngWriteRow(PngOutput* out, const uint8_t* row) {
    if (out->bitCount == 16) {  // 5-5-5, little-endian words: to 8-bit RGB
        uint8_t* rgb = out->converted.data();
        for (int32_t x = 0; x < out->width; ++x) {
            const uint32_t word = row[2 * x] | static_cast<uint32_t>(row[2 * x + 1]) << 8;
            const uint32_t r = word >> 10 & 31, g = word >> 5 & 31, b = word & 31;
            // The top bits are repeated at the bottom so that the full range is reached: 31 gives
            // 248 | 7 = 255, and 16 gives 128 | 4 = 132.
            rgb[3 * x] = static_cast<uint8_t>(r << 3 | r >> 2);
            rgb[3 * x + 1] = static_cast<uint8_t>(g << 3 | g >> 2);
            rgb[3 * x + 2] = static_cast<uint8_t>(b << 3 | b >> 2);
        }
        row = rgb;
    }
    // Palette rows go through as they are, since both formats put the leftmost pixel in the high
    // bits. libpng reads only the bytes the width needs and so ignores row padding.
    return writeRow(out, row);
}

// The handle is gone afterwards whether this succeeds or not, so the message is copied out before
// it is freed.
bool pngFinish(PngOutput* out, std::string* error) {
    const bool ok = writeEnd(out);
    if (!ok) *error = out->message;
    pngAbandon(out);
    return ok;
}

// Accepts null and a handle whose libpng parts were never created. It writes nothing more, so what
// already reached the file stays there.
void pngAbandon(PngOutput* out) {
    if (out == nullptr) return;
    png_destroy_write_struct(out->png != nullptr ? &out->png : nullptr,
                             out->info != nullptr ? &out->info : nullptr);
    delete out;
}

#else  // built without libpng

// Keeps the interface whole for callers: pngStart always returns null here, so no handle ever
// reaches the other functions.
struct PngOutput {};

bool pngSupported() { return false; }

PngOutput* pngStart(FILE*, const uint8_t*, size_t, int32_t, int32_t, std::string* error) {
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
