/*
 * Decodes BMP, TIFF, JPEG and PNG data into one common form, 8-bit RGB bytes with the top row
 * first, so that difference() can compare pictures of different formats byte by byte. BMP is
 * parsed by hand; the others go through libtiff, libjpeg and libpng. The rest makes documents to
 * compare: sample() supplies repeatable values, previewDocument() packs them into a TIFF preview,
 * embeddedDocument() writes them as hex rows, and kinds() keeps a table of such documents with the
 * results expected of them.
 */
#include "tests/support/picture_files.h"

#include <png.h>
#include <tiffio.h>

#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>

// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

#include "tests/support/documents.h"
#include "tests/support/tiff_builder.h"

namespace pictures {
namespace {
// Little-endian, read from the highest byte down; the caller must make sure that four bytes exist
// at `at`. The cast stops a negative char from filling the upper bits.
uint32_t le32(const std::string& bytes, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(bytes[at + i]);
    return v;
}

}  // namespace

bool bmpPixels(const std::string& bmp, Pixels* out, int32_t* xPels) {
    // 54 bytes are the 14-byte file header and a 40-byte info header, so the fixed offsets read
    // below all exist.
    if (bmp.size() < 54 || bmp.compare(0, 2, "BM") != 0) return false;
    const uint32_t offset = le32(bmp, 10), bits = static_cast<uint8_t>(bmp[28]);
    out->width = le32(bmp, 18);
    out->height = le32(bmp, 22);
    if (xPels != nullptr) *xPels = static_cast<int32_t>(le32(bmp, 38));
    // Rows are padded to four bytes: 803 pixels of 1 bit take (803 + 31) / 32 * 4 = 104 bytes. The
    // palette follows the info header, whose own size stands at byte 14.
    const size_t rowBytes = (bits * out->width + 31) / 32 * 4, palette = 14 + le32(bmp, 14);
    if (offset + rowBytes * out->height > bmp.size()) return false;
    out->rgb.clear();
    for (uint32_t y = 0; y < out->height; ++y) {
        const size_t row = offset + (out->height - 1 - y) * rowBytes;  // bottom-up
        for (uint32_t x = 0; x < out->width; ++x) {
            size_t at = row + 3 * x;  // blue, green, red
            if (bits <= 8) {
                const uint8_t byte = static_cast<uint8_t>(bmp[row + x * bits / 8]);
                // The leftmost pixel has the highest bits. At 4 bits, x = 0 shifts by 4 and x = 1
                // by 0; at 1 bit, x = 10 takes byte 1 shifted by 5.
                const unsigned index = byte >> (8 - bits - x * bits % 8) & ((1u << bits) - 1);
                // Palette entries are four bytes that also begin blue, green, red, so the lines
                // below serve both cases.
                at = palette + 4 * index;
            }
            out->rgb += bmp[at + 2];
            out->rgb += bmp[at + 1];
            out->rgb += bmp[at];
        }
    }
    return true;
}

bool readTiff(const std::string& path, Pixels* out, TiffFacts* facts) {
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (tif == nullptr) return false;
    // TIFFGetField leaves its target alone when it has no value to give, so the caller's defaults
    // stand for such tags.
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &out->width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &out->height);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &facts->photometric);
    TIFFGetField(tif, TIFFTAG_COMPRESSION, &facts->compression);
    TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &facts->bits);
    TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &facts->samples);
    TIFFGetField(tif, TIFFTAG_ROWSPERSTRIP, &facts->rowsPerStrip);
    TIFFGetField(tif, TIFFTAG_RESOLUTIONUNIT, &facts->unit);
    TIFFGetField(tif, TIFFTAG_XRESOLUTION, &facts->xResolution);
    facts->tiled = TIFFIsTiled(tif) != 0;
    facts->strips = TIFFNumberOfStrips(tif);
    std::vector<uint32_t> rgba(static_cast<size_t>(out->width) * out->height);
    // libtiff's plain RGBA call puts the bottom row first; the top-left orientation gives the row
    // order the other readers return.
    const bool ok = TIFFReadRGBAImageOriented(tif, out->width, out->height, rgba.data(),
                                              ORIENTATION_TOPLEFT, 0) == 1;
    TIFFClose(tif);
    out->rgb.clear();
    for (uint32_t p : rgba) {
        out->rgb += static_cast<char>(TIFFGetR(p));
        out->rgb += static_cast<char>(TIFFGetG(p));
        out->rgb += static_cast<char>(TIFFGetB(p));
    }
    return ok;
}

// `base` must stay the first member: libjpeg hands back a pointer to it, which jpegFailed() casts
// to the whole struct.
struct JpegErrors {
    jpeg_error_mgr base;
    std::jmp_buf back;
};

// libjpeg's own error_exit ends the process, and a replacement must not return to the library,
// hence the jump to readJpeg().
void jpegFailed(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegErrors*>(info->err)->back, 1); }

bool readJpeg(const std::string& bytes, Pixels* out, JpegFacts* facts) {
    jpeg_decompress_struct info;
    JpegErrors errors;
    info.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = jpegFailed;
    // Set before the first call that can fail, so an error in any later step lands here and the
    // decoder's memory is released. `out` and `facts` may be partly filled by then.
    if (setjmp(errors.back)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()),
                 static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&info, TRUE);
    facts->components = info.num_components;
    facts->lumaSampling = info.comp_info[0].h_samp_factor;
    facts->densityUnit = info.density_unit;
    facts->xDensity = info.X_density;
    // Must come after jpeg_read_header(), which sets a default, and before the start; gray files
    // then also give three bytes a pixel.
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    out->width = info.output_width;
    out->height = info.output_height;
    out->rgb.assign(static_cast<size_t>(out->width) * out->height * 3, '\0');
    // jpeg_read_scanlines() advances output_scanline, which both picks the next row's place and
    // ends the loop.
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = reinterpret_cast<JSAMPROW>(&out->rgb[static_cast<size_t>(info.output_scanline) * out->width * 3]);
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

Difference difference(const std::string& a, const std::string& b) {
    Difference d;
    // Empty input counts as a mismatch too; a mean of 0 would pass for a perfect match.
    if (a.size() != b.size() || a.empty()) return Difference{255, 255};
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const int e = std::abs(static_cast<uint8_t>(a[i]) - static_cast<uint8_t>(b[i]));
        sum += e;
        if (e > d.largest) d.largest = e;
    }
    d.mean = sum / a.size();
    return d;
}


bool readPng(const std::string& bytes, Pixels* out) {
    png_image image = {};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return false;
    // The format has to be chosen between the two read calls, since PNG_IMAGE_SIZE and the
    // conversion to RGB depend on it.
    image.format = PNG_FORMAT_RGB;
    out->rgb.assign(PNG_IMAGE_SIZE(image), '\0');
    if (!png_image_finish_read(&image, nullptr, &out->rgb[0], 0, nullptr)) return false;
    out->width = image.width;
    out->height = image.height;
    return true;
}

namespace {
// A sample of a smooth picture with a little noise, of the kind people keep as JPEG.
uint8_t sample(uint32_t x, uint32_t y, uint32_t channel) {
    uint32_t h = (x * 2654435761u) ^ (y * 40503u) ^ (channel * 977u);
    h ^= h >> 13;
    h *= 2246822519u;
    const double wave = 96 + 80 * std::sin(x / 23.0 + channel) * std::cos(y / 31.0);
    // The wave stays within 16 to 176 and the hash's top two bits add 0 to 3, so the sum never
    // leaves a byte.
    return static_cast<uint8_t>(wave + (h >> 30));
}

// A TIFF preview document whose samples come from sample().
std::string previewDocument(uint32_t width, uint32_t height, uint16_t bits, uint16_t samples,
                            uint16_t photometric, bool colormap = false) {
    tiffs::Picture p;
    p.width = width;
    p.height = height;
    p.bitsPerSample = bits;
    p.samplesPerPixel = samples;
    p.photometric = photometric;
    p.rowsPerStrip = 16;
    if (colormap) {
        for (int c = 0; c < 3; ++c) {
            for (int i = 0; i < 1 << bits; ++i) {
                // All reds come first, then greens, then blues. Entry 1 is 111, 148, 185; times
                // 257 spreads 0 to 255 over 0 to 65535.
                p.colormap.push_back(static_cast<uint16_t>((i * (c + 3) * 37 % 256) * 257));
            }
        }
    }
    const uint32_t line = tiffs::scanlineBytes(p);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t i = 0; i < line; ++i) {
            // Packed pixels get the picture's bits as they fall; whole bytes its samples.
            p.pixels.push_back(bits == 8 ? sample(i / samples, y, i % samples)
                                         : static_cast<uint8_t>(sample(i, y, 0) * 7));
        }
    }
    const std::vector<uint8_t> eps = tiffs::epsWithPreview(tiffs::write(p));
    return std::string(eps.begin(), eps.end());
}

// An embedded gray image of `bits` per pixel whose bytes come from sample().
}  // namespace

std::string embeddedDocument(int width, int height, int bits, int dpi) {
    // Rounded up to whole bytes: 803 pixels of 1 bit take 101 bytes, and the five spare bits carry
    // pattern as well.
    const int rowBytes = (width * bits + 7) / 8;
    std::vector<std::string> rows;
    for (int y = 0; y < height; ++y) {
        std::string hex;
        for (int i = 0; i < rowBytes; ++i) {
            const uint8_t v = bits == 8 ? sample(static_cast<uint32_t>(i), static_cast<uint32_t>(y), 0)
                                        : static_cast<uint8_t>(sample(i, y, 0) * 7);
            hex += "0123456789ABCDEF"[v >> 4];
            hex += "0123456789ABCDEF"[v & 15];
        }
        rows.push_back(hex);
    }
    return docs::embeddedImage(width, height, bits, rowBytes, dpi, rows);
}

const std::vector<Kind>& kinds() {
    // Built at the first call and shared by later ones, so the reference stays valid. The last
    // number given to previewDocument() is the TIFF photometric value: 0 white is zero, 1 black is
    // zero, 2 RGB, 3 palette.
    static const std::vector<Kind> all = {
        {"embedded-1bit", embeddedDocument(803, 300, 1), PHOTOMETRIC_MINISBLACK, 1, 2.5, 0.1, 2},
        {"embedded-4bit", embeddedDocument(601, 301, 4), PHOTOMETRIC_PALETTE, 1, 4, 0.2, 2},
        {"embedded-8bit", embeddedDocument(613, 500, 8, 300), PHOTOMETRIC_MINISBLACK, 1, 1.5, 0.2, 2},
        {"preview-bilevel", previewDocument(1001, 200, 1, 1, 0), PHOTOMETRIC_MINISWHITE, 1, 2.5, 0.1, 2},
        {"preview-gray4", previewDocument(333, 100, 4, 1, 1), PHOTOMETRIC_MINISBLACK, 1, 4, 0.2, 2},
        {"preview-gray8", previewDocument(517, 400, 8, 1, 1), PHOTOMETRIC_MINISBLACK, 1, 1.5, 0.2, 2},
        {"preview-palette1", previewDocument(77, 50, 1, 1, 3, true), PHOTOMETRIC_PALETTE, 3, 7, 0.5, 6},
        {"preview-palette4", previewDocument(301, 90, 4, 1, 3, true), PHOTOMETRIC_PALETTE, 3, 9, 0.8, 6},
        {"preview-palette8", previewDocument(409, 333, 8, 1, 3, true), PHOTOMETRIC_PALETTE, 3, 9, 0.8, 6},
        {"preview-rgb", previewDocument(331, 300, 8, 3, 2), PHOTOMETRIC_RGB, 3, 1.6, 0.8, 6},
    };
    return all;
}


}  // namespace pictures
