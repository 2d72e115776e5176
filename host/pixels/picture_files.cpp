/*
 * Decodes a picture file into 8-bit RGB, rows top first. readPicture sniffs the leading bytes and
 * hands the rewound file to the PNG, JPEG or BMP reader, or the path to the TIFF reader; each
 * returns 0, or 1 with a reason in the error string. Each reader passes the stated size through
 * tooLarge before it allocates the pixels. TIFF messages travel through a file-level string and
 * libtiff's process-wide handlers, so two TIFF reads must not run at once.
 */
#include "host/pixels/picture_files.h"

#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

#include "host/files/file_names.h"

namespace {
// Both sides come in as 32-bit values, so the 64-bit product cannot overflow. The limit itself is
// accepted: 10000 x 10000 passes, 10001 x 10000 is refused.
bool tooLarge(uint64_t width, uint64_t height, std::string* error) {
    if (width == 0 || height == 0) {
        *error = "the picture has no pixels";
        return true;
    }
    if (width * height > kLargestPicturePixels) {
        *error = "the picture of " + std::to_string(width) + " x " + std::to_string(height) +
                 " pixels is larger than " + std::to_string(kLargestPicturePixels) + " pixels";
        return true;
    }
    return false;
}

// Uses libpng's simplified interface: the begin call reads only the header, so the size is checked
// before the buffer exists, and the finish call converts whatever the file holds to the format
// asked for.
int readPng(FILE* file, RgbPicture* picture, std::string* error) {
    png_image image = {};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_stdio(&image, file)) {
        *error = std::string("not a PNG file libpng reads: ") + image.message;
        return 1;
    }
    if (tooLarge(image.width, image.height, error)) {
        // After a successful begin call the image owns libpng memory. The finish call releases it
        // by itself, so only this early exit has to.
        png_image_free(&image);
        return 1;
    }
    // Must be set before PNG_IMAGE_SIZE below, which works out the buffer length from the format.
    image.format = PNG_FORMAT_RGB;
    picture->width = image.width;
    picture->height = image.height;
    picture->rgb.assign(PNG_IMAGE_SIZE(image), 0);
    png_color white = {255, 255, 255};  // what a transparent pixel shows
    image.flags = 0;
    // A row stride of 0 means tightly packed rows, which is the layout RgbPicture has.
    if (!png_image_finish_read(&image, &white, picture->rgb.data(), 0, nullptr)) {
        *error = std::string("libpng cannot read the picture: ") + image.message;
        return 1;
    }
    return 0;
}

// libtiff's handler receives no pointer of ours, so the text has to pass through this string.
// readTiff empties it first, and the first message of a read is the one kept.
std::string gTiffProblem;
void tiffProblem(const char* module, const char* format, va_list args) {
    if (!gTiffProblem.empty()) return;
    char text[256];
    std::vsnprintf(text, sizeof text, format, args);
    gTiffProblem = std::string(module != nullptr ? module : "libtiff") + ": " + text;
}

// The previous handlers are put back at the single exit at the end; a return added in between
// would leave ours installed for the whole process.
int readTiff(const std::string& path, RgbPicture* picture, std::string* error) {
    gTiffProblem.clear();
    const TIFFErrorHandler oldError = TIFFSetErrorHandler(tiffProblem);
    const TIFFErrorHandler oldWarning = TIFFSetWarningHandler(nullptr);
#if defined(_WIN32)
    TIFF* tiff = TIFFOpenW(wideName(path).c_str(), "r");
#else
    TIFF* tiff = TIFFOpen(path.c_str(), "r");
#endif
    int result = 1;
    uint32_t width = 0, height = 0;
    if (tiff == nullptr) {
        *error = "not a TIFF file libtiff reads: " + gTiffProblem;
    } else {
        // A missing tag leaves its variable untouched, so the zero it started with makes tooLarge
        // refuse the picture.
        TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
        TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
        if (!tooLarge(width, height, error)) {
            std::vector<uint32_t> raster(static_cast<size_t>(width) * height);
            if (TIFFReadRGBAImageOriented(tiff, width, height, raster.data(), ORIENTATION_TOPLEFT,
                                          0)) {
                picture->width = width;
                picture->height = height;
                picture->rgb.resize(raster.size() * 3);
                for (size_t i = 0; i < raster.size(); ++i) {
                    // Composited on white, as a transparent pixel shows (libtiff hands
                    // colours premultiplied by alpha).
                    const uint32_t p = raster[i], a = TIFFGetA(p);
                    const uint32_t c[3] = {TIFFGetR(p), TIFFGetG(p), TIFFGetB(p)};
                    for (int k = 0; k < 3; ++k) {
                        // White shows through by 255 - a. Half-transparent red with a = 128
                        // arrives as (128, 0, 0) and becomes (255, 127, 127). The minimum holds
                        // the sum to a byte when a colour exceeds its alpha.
                        picture->rgb[i * 3 + k] = static_cast<uint8_t>(std::min<uint32_t>(255, c[k] + 255 - a));
                    }
                }
                result = 0;
            } else {
                *error = "libtiff cannot read the picture: " + gTiffProblem;
            }
        }
        TIFFClose(tiff);
    }
    TIFFSetErrorHandler(oldError);
    TIFFSetWarningHandler(oldWarning);
    return result;
}

// The manager must stay the first member: libjpeg knows only its address, and jpegFailed casts
// that back to the whole struct.
struct JpegFailure {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// libjpeg requires that error_exit does not return, so this saves the text and jumps to the setjmp
// in readJpeg.
void jpegFailed(j_common_ptr info) {
    JpegFailure* failure = reinterpret_cast<JpegFailure*>(info->err);
    info->err->format_message(info, failure->message);
    std::longjmp(failure->jump, 1);
}

int readJpeg(FILE* file, RgbPicture* picture, std::string* error) {
    jpeg_decompress_struct info;
    JpegFailure failure;
    info.err = jpeg_std_error(&failure.manager);
    failure.manager.error_exit = jpegFailed;
    failure.manager.output_message = [](j_common_ptr) {};
    failure.message[0] = '\0';
    // Every libjpeg error below lands here, and half-filled rows are dropped. longjmp runs no
    // destructors, so keep objects that need one out of this function's libjpeg steps; the pixel
    // vector belongs to the caller.
    if (setjmp(failure.jump) != 0) {
        jpeg_destroy_decompress(&info);
        *error = std::string("libjpeg cannot read the picture: ") + failure.message;
        picture->rgb.clear();
        return 1;
    }
    jpeg_create_decompress(&info);
    jpeg_stdio_src(&info, file);
    jpeg_read_header(&info, TRUE);
    // Has to follow jpeg_read_header, which sets the default, and precede jpeg_start_decompress,
    // which acts on it.
    info.out_color_space = JCS_RGB;
    if (tooLarge(info.image_width, info.image_height, error)) {
        jpeg_destroy_decompress(&info);
        return 1;
    }
    jpeg_start_decompress(&info);
    picture->width = info.output_width;
    picture->height = info.output_height;
    picture->rgb.assign(static_cast<size_t>(info.output_width) * info.output_height * 3, 0);
    // jpeg_read_scanlines advances output_scanline, which both ends the loop and places the next
    // row.
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = picture->rgb.data() +
                       static_cast<size_t>(info.output_scanline) * info.output_width * 3;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return 0;
}

// Builds the value from the last byte down, whatever the host's byte order or the alignment: 36 00
// 00 00 gives 0x36, or 54. At most 4 bytes fit.
uint32_t little(const unsigned char* at, int bytes) {
    uint32_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) value = value << 8 | at[i];
    return value;
}

// An uncompressed Windows bitmap: 1, 4, 8 bits with a palette, 24 or 32 bits (blue, green,
// red, also as the usual bit fields); rows bottom up, or top down when the height is negative.
int readBmp(FILE* file, RgbPicture* picture, std::string* error) {
    unsigned char head[54];
    if (std::fread(head, 1, sizeof head, file) != sizeof head) {
        *error = "a BMP file shorter than its headers";
        return 1;
    }
    const uint32_t dataOffset = little(head + 10, 4), infoSize = little(head + 14, 4);
    const int32_t width = static_cast<int32_t>(little(head + 18, 4));
    const int32_t rawHeight = static_cast<int32_t>(little(head + 22, 4));
    const uint32_t bits = little(head + 28, 2), compression = little(head + 30, 4);
    uint32_t colours = little(head + 46, 4);
    if (infoSize < 40 || width <= 0 || rawHeight == 0 || rawHeight == INT32_MIN) {
        *error = "a BMP file whose header this does not read";
        return 1;
    }
    if (compression == 3 && bits == 32) {
        // Bit fields: only the usual layout, blue, green, red a byte each.
        unsigned char masks[12];
        // The file stands just past the 54 bytes read above, which is where the masks begin.
        if (std::fread(masks, 1, sizeof masks, file) != sizeof masks ||
            little(masks, 4) != 0x00FF0000u || little(masks + 4, 4) != 0x0000FF00u ||
            little(masks + 8, 4) != 0x000000FFu) {
            *error = "a BMP file whose bit fields are not 8-bit blue, green and red";
            return 1;
        }
    } else if (compression != 0) {
        *error = "a compressed BMP file (only uncompressed ones are read)";
        return 1;
    }
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) {
        *error = "a BMP file of " + std::to_string(bits) + " bits per pixel";
        return 1;
    }
    const bool topDown = rawHeight < 0;
    const uint32_t height = static_cast<uint32_t>(topDown ? -static_cast<int64_t>(rawHeight) : rawHeight);
    if (tooLarge(static_cast<uint32_t>(width), height, error)) return 1;
    unsigned char palette[256][4] = {};
    if (bits <= 8) {
        // Zero stands for a full palette, 16 entries at 4 bits. A count too large for the depth is
        // cut to the same number, which keeps the read inside the 256 entries.
        if (colours == 0 || colours > (1u << bits)) colours = 1u << bits;
        if (std::fseek(file, static_cast<long>(14 + infoSize), SEEK_SET) != 0 ||
            std::fread(palette, 4, colours, file) != colours) {
            *error = "a BMP file whose palette is cut short";
            return 1;
        }
    }
    // Rows are padded to 4 bytes: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 * 4 = 16
    // bytes, the last one padding.
    const size_t rowBytes = (static_cast<size_t>(width) * bits + 31) / 32 * 4;
    std::vector<unsigned char> row(rowBytes);
    picture->width = static_cast<uint32_t>(width);
    picture->height = height;
    picture->rgb.assign(static_cast<size_t>(width) * height * 3, 0);
    if (std::fseek(file, static_cast<long>(dataOffset), SEEK_SET) != 0) {
        *error = "a BMP file whose pixels are not there";
        return 1;
    }
    for (uint32_t y = 0; y < height; ++y) {
        if (std::fread(row.data(), 1, rowBytes, file) != rowBytes) {
            *error = "a BMP file whose pixels are cut short";
            picture->rgb.clear();
            return 1;
        }
        // The first row of a bottom-up file goes to the last row of the picture.
        uint8_t* out = picture->rgb.data() +
                       static_cast<size_t>(topDown ? y : height - 1 - y) * width * 3;
        for (int32_t x = 0; x < width; ++x, out += 3) {
            const unsigned char* bgr;
            if (bits <= 8) {
                const uint32_t bit = static_cast<uint32_t>(x) * bits;
                // The leftmost pixel sits in the highest bits. At 4 bits, x = 3 starts at bit 12:
                // byte 1, shift 8 - 4 - 4 = 0, the low half.
                const uint32_t index =
                    (row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
                // An index past the stored colours shows entry 0.
                bgr = index < colours ? palette[index] : palette[0];
            } else {
                bgr = &row[static_cast<size_t>(x) * (bits / 8)];
            }
            out[0] = bgr[2];
            out[1] = bgr[1];
            out[2] = bgr[0];
        }
    }
    return 0;
}
}  // namespace

int readPicture(const std::string& path, RgbPicture* picture, std::string* error) {
    *picture = RgbPicture();
    FILE* file = openNamedFile(path, "rb");
    if (file == nullptr) {
        *error = std::string("cannot open file: ") + std::strerror(errno);
        return 2;
    }
    unsigned char magic[8] = {};
    const size_t got = std::fread(magic, 1, sizeof magic, file);
    // The readers expect to start at byte 0, signature included.
    std::rewind(file);
    int result = 1;
    if (got >= 8 && std::memcmp(magic, "\x89PNG\r\n\x1a\n", 8) == 0) {
        result = readPng(file, picture, error);
    } else if (got >= 4 && (std::memcmp(magic, "II*\0", 4) == 0 || std::memcmp(magic, "MM\0*", 4) == 0)) {
        // libtiff opens the path itself, so this handle is closed first; the null keeps the common
        // exit from closing it twice.
        std::fclose(file);
        file = nullptr;
        result = readTiff(path, picture, error);
    } else if (got >= 3 && magic[0] == 0xFF && magic[1] == 0xD8 && magic[2] == 0xFF) {
        result = readJpeg(file, picture, error);
    } else if (got >= 2 && magic[0] == 'B' && magic[1] == 'M') {
        result = readBmp(file, picture, error);
    } else {
        *error = "not a PNG, TIFF, JPEG or BMP file";
    }
    if (file != nullptr) std::fclose(file);
    return result;
}
