/*
 * Brings pictures from separate sources into one form, top-down rows of red, green, blue bytes, so
 * that tests can compare them. One path runs the project's own picture reader over a document,
 * another has Ghostscript draw the document, and a third has libtiff convert raw samples. The last
 * two go through files in the scratch directory, named by a counter so that calls within a run do
 * not reuse a name. Two measures then compare the results: one sample by sample, the other by
 * which pixels are dark.
 */
#include "tests/pictures/picture_checks.h"

#include <tiffio.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

#include "host/images/bmp_writer.h"
#include "pictures/picture_input.h"
#include "tests/portable/epsfilter_runner.h"

namespace picturechecks {

// Decodes in strips of stripRows rows, which must be at least 1 because y advances by the strip's
// count. On failure rgb may already be sized and partly filled, so only a true result makes it
// usable.
bool readPicture(const std::string& document, Rgb* rgb, PictureFacts* facts, std::string* error,
                 uint32_t stripRows) {
    MemoryPictureInput input(reinterpret_cast<const uint8_t*>(document.data()), document.size());
    std::unique_ptr<PictureReader> reader = findPicture(&input, error);
    if (reader == nullptr) {
        if (error->empty()) *error = "no picture found";
        return false;
    }
    *facts = reader->facts();
    const PictureFacts& f = *facts;
    const size_t rowBytes = dibRowBytes(f.bitCount, f.width);
    std::vector<uint8_t> strip(rowBytes * stripRows);
    rgb->width = f.width;
    rgb->height = f.height;
    rgb->pixels.assign(static_cast<size_t>(f.width) * f.height * 3, 0);
    if (!reader->start(error)) return false;
    for (int32_t y = 0; y < f.height;) {
        const uint32_t count = std::min<uint32_t>(stripRows, static_cast<uint32_t>(f.height - y));
        if (!reader->readRows(strip.data(), count, static_cast<uint32_t>(rowBytes), error)) {
            return false;
        }
        for (uint32_t k = 0; k < count; ++k) {
            // Rows lie bottom-up within a strip, so the top one is last. Counting from count, not
            // stripRows, keeps a short last strip right: 10 rows in strips of 4 end with count 2,
            // where k = 0 takes row 1.
            const uint8_t* row = strip.data() + (count - 1 - k) * rowBytes;
            uint8_t* out = rgb->pixels.data() + static_cast<size_t>(y + k) * f.width * 3;
            for (int32_t x = 0; x < f.width; ++x) {
                if (f.bitCount == 24) {
                    // 24-bit rows hold blue first; the outer two bytes swap.
                    out[3 * x] = row[3 * x + 2];
                    out[3 * x + 1] = row[3 * x + 1];
                    out[3 * x + 2] = row[3 * x];
                    continue;
                }
                const size_t bit = static_cast<size_t>(x) * f.bitCount;
                // The leftmost pixel sits in the highest bits. At 4 bits, x = 2 gives bit 8: byte
                // 1 shifted by 4, its high half; x = 3 gives bit 12: the same byte shifted by 0,
                // its low half.
                const uint32_t index =
                    row[bit / 8] >> (8 - f.bitCount - bit % 8) & ((1u << f.bitCount) - 1);
                // A palette may hold fewer entries than the bit count can address, so the index is
                // checked before the lookup.
                if (index >= f.paletteEntries) {
                    *error = "an index past the palette";
                    return false;
                }
                for (int c = 0; c < 3; ++c) out[3 * x + c] = f.palette[index][2 - c];
            }
        }
        y += static_cast<int32_t>(count);
    }
    return true;
}

bool haveGhostscript() { return std::system("gs --version >/dev/null 2>&1") == 0; }

bool ghostscriptDrawing(const std::string& document, int width, int height, Rgb* rgb) {
    static int count = 0;
    // The process id keeps test processes that run at once from sharing files.
    const std::string base = cli::scratch() + "/gs" + std::to_string(getpid()) + "_" +
                             std::to_string(count++);
    cli::writeFile(base + ".eps", document);
    const std::string command =
        "gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=ppmraw -dEPSFitPage -g" +
        std::to_string(width) + "x" + std::to_string(height) + " -sOutputFile=" + base +
        ".ppm " + base + ".eps >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) return false;
    const std::string ppm = cli::readFile(base + ".ppm");
    std::istringstream in(ppm);
    std::string magic;
    int w = 0, h = 0, largest = 0;
    in >> magic;
    int* const fields[3] = {&w, &h, &largest};
    for (int* field : fields) {  // comment lines may stand between the numbers
        while ((in >> std::ws).peek() == '#') in.ignore(1 << 20, '\n');
        in >> *field;
    }
    // Exactly one whitespace byte ends the header. Skipping more would swallow first samples that
    // happen to equal a space or newline.
    in.get();
    // A header number that could not be read fails here too. A largest value of 255 means one byte
    // per sample.
    if (magic != "P6" || w != width || h != height || largest != 255) return false;
    rgb->width = w;
    rgb->height = h;
    rgb->pixels.assign(static_cast<size_t>(w) * h * 3, 0);
    in.read(reinterpret_cast<char*>(rgb->pixels.data()), static_cast<std::streamsize>(rgb->pixels.size()));
    return in.gcount() == static_cast<std::streamsize>(rgb->pixels.size());
}

// Writes the samples as an 8-bit TIFF and reads it back through libtiff's RGBA conversion. samples
// must hold width * height * channels bytes, interleaved and top row first.
bool libtiffRgb(int width, int height, int photometric, const std::vector<uint8_t>& samples,
                Rgb* rgb) {
    static int count = 0;
    const std::string path = cli::scratch() + "/lab" + std::to_string(count++) + ".tif";
    const int channels = photometric == PHOTOMETRIC_SEPARATED ? 4 : 3;
    {
        TIFF* tif = TIFFOpen(path.c_str(), "w");
        if (tif == nullptr) return false;
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, channels);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, photometric);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, height);
        std::vector<uint8_t> row(static_cast<size_t>(width) * channels);
        for (int y = 0; y < height; ++y) {
            for (size_t i = 0; i < row.size(); ++i) {
                // Flipping the top bit moves the zero point from 128 to 0: 128 becomes 0, and 0
                // becomes 0x80, which is -128 when signed. L*, at i % 3 == 0, stays as it is.
                const uint8_t s = samples[static_cast<size_t>(y) * row.size() + i];
                // TIFF's CIE L*a*b* has a* and b* signed.
                row[i] = photometric == PHOTOMETRIC_CIELAB && i % 3 != 0 ? s ^ 0x80 : s;
            }
            if (TIFFWriteScanline(tif, row.data(), static_cast<uint32_t>(y), 0) < 0) {
                TIFFClose(tif);
                return false;
            }
        }
        // Closing writes out the directory, without which the file could not be opened for reading
        // below.
        TIFFClose(tif);
    }
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (tif == nullptr) return false;
    std::vector<uint32_t> raster(static_cast<size_t>(width) * height);
    // Asking for a top-left origin matters, as libtiff's plain RGBA call puts the bottom row
    // first.
    const int ok = TIFFReadRGBAImageOriented(tif, width, height, raster.data(), ORIENTATION_TOPLEFT, 0);
    TIFFClose(tif);
    if (!ok) return false;
    rgb->width = width;
    rgb->height = height;
    rgb->pixels.resize(raster.size() * 3);
    for (size_t i = 0; i < raster.size(); ++i) {
        rgb->pixels[3 * i] = static_cast<uint8_t>(TIFFGetR(raster[i]));
        rgb->pixels[3 * i + 1] = static_cast<uint8_t>(TIFFGetG(raster[i]));
        rgb->pixels[3 * i + 2] = static_cast<uint8_t>(TIFFGetB(raster[i]));
    }
    return true;
}

Difference difference(const Rgb& a, const Rgb& b) {
    Difference d;
    if (a.pixels.size() != b.pixels.size() || a.pixels.empty()) {
        // 256 is more than two bytes can differ by, so pictures that cannot be compared exceed any
        // real difference.
        d.largest = 256;
        d.mean = 256;
        return d;
    }
    double sum = 0;
    for (size_t i = 0; i < a.pixels.size(); ++i) {
        const int delta = std::abs(a.pixels[i] - b.pixels[i]);
        d.largest = std::max(d.largest, delta);
        sum += delta;
    }
    // The mean is taken over samples, not pixels: one channel off by 30 in a single pixel gives
    // 10.
    d.mean = sum / static_cast<double>(a.pixels.size());
    return d;
}

double thresholdedDifference(const Rgb& a, const Rgb& b) {
    if (a.pixels.size() != b.pixels.size() || a.pixels.empty()) return 1;
    size_t differing = 0;
    const size_t pixels = a.pixels.size() / 3;
    for (size_t i = 0; i < pixels; ++i) {
        const int grayA = a.pixels[3 * i] + a.pixels[3 * i + 1] + a.pixels[3 * i + 2];
        const int grayB = b.pixels[3 * i] + b.pixels[3 * i + 1] + b.pixels[3 * i + 2];
        // 384 is three times 128: a gray of 127 sums to 381 and counts as dark, 128 sums to 384
        // and counts as light. The result is the share of pixels on opposite sides, so 1 in 4
        // gives 0.25.
        differing += (grayA < 384) != (grayB < 384);
    }
    return static_cast<double>(differing) / static_cast<double>(pixels);
}

}  // namespace picturechecks
