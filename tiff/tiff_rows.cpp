// What libtiff decodes, turned into the family's DIB: the description (depth, palette,
// resolution) and the rows, one band of one strip or tile row decoded at a time.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "tiff/tiff_errors.h"
#include "tiff/tiff_image.h"

namespace px8tif {
namespace {
// The largest image a host can take: row numbers and row sizes are 16-bit words.
constexpr uint32_t kMaxRows = 0xFFFF;
constexpr uint32_t kMaxRowBytes = 0xFFFF;
// The RGBA raster of one band stays below this, whatever the strips are.
constexpr size_t kMaxRgbaBandBytes = 16u * 1024u * 1024u;

int32_t fail(uint32_t code, const char* detail, int32_t status) {
    setError(code, detail);
    return status;
}

int32_t libtiffFailure(TiffState* state, uint32_t code) {
    const int32_t status = fail(code, state->libtiffText, STATUS_BAD_FILE);
    state->libtiffText[0] = '\0';
    return status;
}

// A text built in a fixed buffer, cut at its end; numbers by hand (the module has no C
// runtime's printf).
struct Composed {
    char text[kErrorTextChars + 1];
    size_t length = 0;
    Composed() { text[0] = '\0'; }
    void add(const char* from, size_t count) {
        for (size_t i = 0; i < count && from[i] != '\0' && length < kErrorTextChars; ++i) {
            text[length++] = from[i];
        }
        text[length] = '\0';
    }
    void add(const char* from) { add(from, std::strlen(from)); }
    void add(uint32_t number) {
        char digits[10];
        size_t n = 0;
        do {
            digits[n++] = static_cast<char>('0' + number % 10);
            number /= 10;
        } while (number != 0);
        while (n != 0) add(&digits[--n], 1);
    }
};

// libtiff's reason for a failed read, as captured ("(module: message)"), without the place
// libtiff names in it: libtiff counts that place in scanlines it has not reached when a whole
// strip or tile is read ("Read error at scanline 4294967295; got 36 bytes, expected 128"
// keeps "Read error; got 36 bytes, expected 128"). Appended to `out` without its brackets.
void addReason(Composed* out, const char* captured) {
    size_t length = std::strlen(captured);
    if (length != 0 && captured[0] == '(') {
        ++captured;
        --length;
    }
    if (length != 0 && captured[length - 1] == ')') --length;  // gone when the text was cut
    static const char* const kPlaces[] = {"Read error at ", "Seek error at "};
    for (const char* place : kPlaces) {
        const char* found = std::strstr(captured, place);
        if (found == nullptr || static_cast<size_t>(found - captured) >= length) continue;
        const size_t words = std::strlen(place) - 4;  // "Read error", without " at "
        const char* rest = found + words;
        const char* end = captured + length;
        while (rest < end && *rest != ';') ++rest;
        out->add(captured, static_cast<size_t>(found - captured) + words);
        out->add(rest, static_cast<size_t>(end - rest));
        return;
    }
    out->add(captured, length);
}

// A strip or tile that could not be read: the text names it and the first row it holds (and
// a tile's first column), then libtiff's reason when it gave one. `kind` null: a row of tiles
// read through libtiff's RGBA interface, named by its first row.
bool blockFailure(TiffState* state, const char* kind, uint32_t index, uint32_t firstRow,
                  const uint32_t* firstColumn) {
    Composed detail;
    if (kind != nullptr) {
        detail.add("(");
        detail.add(kind);
        detail.add(" ");
        detail.add(index);
        detail.add(", first row ");
    } else {
        detail.add("(the tiles from row ");
    }
    detail.add(firstRow);
    if (firstColumn != nullptr) {
        detail.add(", first column ");
        detail.add(*firstColumn);
    }
    if (state->libtiffText[0] != '\0') {
        detail.add(": ");
        addReason(&detail, state->libtiffText);
    }
    detail.add(")");
    state->libtiffText[0] = '\0';
    setError(TIF_ERR_READ, detail.text);
    return false;
}

void grayPalette(TiffState* state, uint32_t entries, bool whiteIsZero) {
    state->paletteCount = entries;
    for (uint32_t i = 0; i < entries; ++i) {
        uint32_t gray = i * 255u / (entries - 1);
        if (whiteIsZero) gray = 255u - gray;
        state->palette[i] = {static_cast<BYTE>(gray), static_cast<BYTE>(gray),
                             static_cast<BYTE>(gray), 0};
    }
}

// The colour map as palette entries; 16-bit values scaled down, unless every value is below
// 256 (a file that wrote 8-bit values), as libtiff's own RGBA interface decides.
bool colourPalette(TiffState* state, uint32_t entries) {
    uint16_t *red, *green, *blue;
    if (!TIFFGetField(state->tif, TIFFTAG_COLORMAP, &red, &green, &blue)) return false;
    bool eightBit = true;
    for (uint32_t i = 0; i < entries; ++i) {
        if (red[i] >= 256 || green[i] >= 256 || blue[i] >= 256) eightBit = false;
    }
    const int shift = eightBit ? 0 : 8;
    state->paletteCount = entries;
    for (uint32_t i = 0; i < entries; ++i) {
        state->palette[i] = {static_cast<BYTE>(blue[i] >> shift),
                             static_cast<BYTE>(green[i] >> shift),
                             static_cast<BYTE>(red[i] >> shift), 0};
    }
    return true;
}

// Pixels per metre from the resolution tags, 0 where the file gives none or no unit.
int32_t pelsPerMeter(TIFF* tif, ttag_t tag) {
    float resolution = 0;
    uint16_t unit = RESUNIT_INCH;
    if (!TIFFGetField(tif, tag, &resolution) || !(resolution > 0) || resolution > 1e6f) return 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
    if (unit == RESUNIT_INCH) return static_cast<int32_t>(std::lround(resolution / 0.0254));
    if (unit == RESUNIT_CENTIMETER) return static_cast<int32_t>(std::lround(resolution * 100.0));
    return 0;
}

// The Orientation tag's values whose rows libtiff's RGBA interface reads bottom-up for a
// top-left raster.
bool readsBottomUp(uint16_t orientation) {
    return orientation == ORIENTATION_BOTRIGHT || orientation == ORIENTATION_BOTLEFT ||
           orientation == ORIENTATION_RIGHTBOT || orientation == ORIENTATION_LEFTBOT;
}

void* allocate(size_t bytes) {
    if (bytes == 0 || bytes > kMaxAllocation) return nullptr;
    return std::malloc(bytes);
}

// Grows `buffer` to at least `bytes`; false (ERR_MEMORY or too large recorded) when it cannot.
bool reserve(uint8_t** buffer, size_t* capacity, uint64_t bytes) {
    if (bytes <= *capacity) return true;
    if (bytes > kMaxAllocation) {
        setError(TIF_ERR_TOO_LARGE);
        return false;
    }
    std::free(*buffer);
    *capacity = 0;
    *buffer = static_cast<uint8_t*>(allocate(static_cast<size_t>(bytes)));
    if (*buffer == nullptr) {
        setError(TIF_ERR_MEMORY);
        return false;
    }
    *capacity = static_cast<size_t>(bytes);
    return true;
}

uint8_t compositeOverWhite(uint32_t colour, uint32_t alpha) {
    return static_cast<uint8_t>((colour * alpha + 255u * (255u - alpha) + 127u) / 255u);
}

// A colour already multiplied by its alpha, over white.
uint8_t premultipliedOverWhite(uint32_t colour, uint32_t alpha) {
    const uint32_t sum = colour + 255u - alpha;
    return static_cast<uint8_t>(sum > 255u ? 255u : sum);
}

// A 16-bit sample as 8 bits, rounded to the nearest.
uint32_t eightBits(const uint8_t* sample) {
    uint16_t value;
    std::memcpy(&value, sample, sizeof value);
    return (value + 128u) / 257u;
}

// Copies `bits` bits from the start of `from` to bit `at` of `to`, most significant bit first,
// leaving the other bits of `to` as they are.
void copyBits(uint8_t* to, uint64_t at, const uint8_t* from, uint64_t bits) {
    for (uint64_t i = 0; i < bits; ++i, ++at) {
        const uint8_t mask = static_cast<uint8_t>(0x80u >> (at % 8));
        if (from[i / 8] & (0x80u >> (i % 8))) to[at / 8] |= mask;
        else to[at / 8] &= static_cast<uint8_t>(~mask);
    }
}

// One file scanline (samples as libtiff decodes them) into one DIB row.
void convertRow(const TiffState* state, const uint8_t* in, uint8_t* out) {
    const uint32_t width = state->width;
    switch (state->form) {
        case RowForm::Packed: {
            // Bits past the width are 0, whatever the decoder left there.
            const uint32_t bits = width * state->bitsPerSample;
            const uint32_t bytes = (bits + 7) / 8;
            std::memcpy(out, in, bytes);
            if (bits % 8 != 0) out[bytes - 1] &= static_cast<uint8_t>(0xFFu << (8 - bits % 8));
            std::memset(out + bytes, 0, state->dibRowBytes - bytes);
            break;
        }
        case RowForm::Bgr:
            for (uint32_t x = 0; x < width; ++x, in += 3, out += 3) {
                out[0] = in[2];
                out[1] = in[1];
                out[2] = in[0];
            }
            std::memset(out, 0, state->dibRowBytes - 3 * width);
            break;
        case RowForm::PaletteAlpha:
            for (uint32_t x = 0; x < width; ++x, in += 2, out += 3) {
                const RGBQUAD& colour = state->palette[in[0]];
                out[0] = compositeOverWhite(colour.rgbBlue, in[1]);
                out[1] = compositeOverWhite(colour.rgbGreen, in[1]);
                out[2] = compositeOverWhite(colour.rgbRed, in[1]);
            }
            std::memset(out, 0, state->dibRowBytes - 3 * width);
            break;
        case RowForm::Cmyk16: {
            const uint32_t step = 2u * state->samplesPerPixel;
            for (uint32_t x = 0; x < width; ++x, in += step, out += 3) {
                const uint32_t k = 255u - eightBits(in + 6);
                out[0] = static_cast<uint8_t>(k * (255u - eightBits(in + 4)) / 255u);
                out[1] = static_cast<uint8_t>(k * (255u - eightBits(in + 2)) / 255u);
                out[2] = static_cast<uint8_t>(k * (255u - eightBits(in)) / 255u);
            }
            std::memset(out, 0, state->dibRowBytes - 3 * width);
            break;
        }
        case RowForm::Rgba:
            break;  // filled by fillRgbaBand
    }
}

// Decodes the strip or the row of tiles that holds `row` into file scanlines and converts
// them into the band.
bool fillDirectBand(TiffState* state, uint32_t row) {
    TIFF* tif = state->tif;
    const uint32_t first = row - row % state->bandHeight;
    const uint32_t count =
        state->height - first < state->bandHeight ? state->height - first : state->bandHeight;
    const uint64_t scanline = static_cast<uint64_t>(TIFFScanlineSize64(tif));
    if (scanline == 0) return libtiffFailure(state, TIF_ERR_LAYOUT), false;
    const uint8_t* lines;
    if (!state->tiled) {
        const uint64_t stripBytes = static_cast<uint64_t>(TIFFStripSize64(tif));
        if (!reserve(&state->scratch, &state->scratchBytes, stripBytes)) return false;
        const uint32_t strip = TIFFComputeStrip(tif, first, 0);
        const tmsize_t got = TIFFReadEncodedStrip(tif, strip, state->scratch,
                                                  static_cast<tmsize_t>(stripBytes));
        if (got < 0 || static_cast<uint64_t>(got) < scanline * count) {
            return blockFailure(state, "strip", strip, first, nullptr);
        }
        lines = state->scratch;
    } else {
        const uint64_t tileBytes = static_cast<uint64_t>(TIFFTileSize64(tif));
        const uint64_t tileRowBytes = static_cast<uint64_t>(TIFFTileRowSize64(tif));
        if (tileRowBytes == 0) return libtiffFailure(state, TIF_ERR_LAYOUT), false;
        if (!reserve(&state->scratch, &state->scratchBytes, tileBytes) ||
            !reserve(&state->rows, &state->rowsBytes, scanline * state->bandHeight)) {
            return false;
        }
        for (uint32_t x = 0; x < state->width; x += state->tileWidth) {
            const uint32_t tile = TIFFComputeTile(tif, x, first, 0, 0);
            const tmsize_t got = TIFFReadEncodedTile(tif, tile, state->scratch,
                                                     static_cast<tmsize_t>(tileBytes));
            if (got < 0) return blockFailure(state, "tile", tile, first, &x);
            // The tile's pixels go to their bit: with 1- or 4-bit samples a tile's width need
            // not be whole bytes.
            const uint64_t pixelBits = static_cast<uint64_t>(state->bitsPerSample) *
                                       state->samplesPerPixel;
            const uint32_t across =
                state->width - x < state->tileWidth ? state->width - x : state->tileWidth;
            const uint64_t at = x * pixelBits;
            const uint64_t bits = across * pixelBits;
            for (uint32_t r = 0; r < count; ++r) {
                uint8_t* line = state->rows + r * scanline;
                const uint8_t* from = state->scratch + r * tileRowBytes;
                if (at % 8 == 0 && (bits % 8 == 0 || x + across == state->width)) {
                    std::memcpy(line + at / 8, from, static_cast<size_t>((bits + 7) / 8));
                } else {
                    copyBits(line, at, from, bits);
                }
            }
        }
        lines = state->rows;
    }
    for (uint32_t r = 0; r < count; ++r) {
        convertRow(state, lines + r * scanline, state->band + static_cast<size_t>(r) * state->dibRowBytes);
    }
    state->bandFirst = first;
    state->bandRows = count;
    return true;
}

// The band of DIB rows that holds `row` for libtiff's RGBA interface: its first row and row
// count, and the file row libtiff starts it at. Bands are counted in the file's own rows from
// its first one, so that each starts on a whole block of subsampled rows also in a file whose
// rows run bottom-up.
void rgbaBand(const TiffState* state, uint32_t row, uint32_t* first, uint32_t* count,
              uint32_t* fileFirst) {
    const uint32_t fileRow = state->flipVertically ? state->height - 1 - row : row;
    *fileFirst = fileRow - fileRow % state->bandHeight;
    const uint32_t left = state->height - *fileFirst;
    *count = left < state->bandHeight ? left : state->bandHeight;
    *first = state->flipVertically ? state->height - *fileFirst - *count : *fileFirst;
}

// Rows through libtiff's RGBA interface: a top-left raster of the band's rows, composited
// over white (libtiff hands colours premultiplied by their alpha, but for gray with
// unassociated alpha), as BGR.
bool fillRgbaBand(TiffState* state, uint32_t row) {
    uint32_t first, count, fileFirst;
    rgbaBand(state, row, &first, &count, &fileFirst);
    if (!reserve(&state->scratch, &state->scratchBytes, 4ull * state->width * count)) return false;
    uint32_t* raster = reinterpret_cast<uint32_t*>(state->scratch);
    state->rgba.row_offset = static_cast<int>(fileFirst);
    state->rgba.col_offset = 0;
    if (!TIFFRGBAImageGet(&state->rgba, raster, state->width, count)) {
        TIFF* tif = state->tif;
        if (state->tiled) {
            const uint32_t tileRow = fileFirst - fileFirst % state->blockRows;
            return blockFailure(state, nullptr, 0, tileRow, nullptr);
        }
        const uint32_t strip = TIFFComputeStrip(tif, fileFirst, 0);
        return blockFailure(state, "strip", strip, fileFirst - fileFirst % state->blockRows,
                            nullptr);
    }
    uint8_t (*over)(uint32_t, uint32_t) =
        state->straightAlpha ? compositeOverWhite : premultipliedOverWhite;
    for (uint32_t r = 0; r < count; ++r) {
        const uint32_t* in = raster + static_cast<size_t>(r) * state->width;
        uint8_t* out = state->band + static_cast<size_t>(r) * state->dibRowBytes;
        for (uint32_t x = 0; x < state->width; ++x, out += 3) {
            const uint32_t pixel = in[x];
            const uint32_t alpha = TIFFGetA(pixel);
            out[0] = over(TIFFGetB(pixel), alpha);
            out[1] = over(TIFFGetG(pixel), alpha);
            out[2] = over(TIFFGetR(pixel), alpha);
        }
        std::memset(out, 0, state->dibRowBytes - 3 * state->width);
    }
    state->bandFirst = first;
    state->bandRows = count;
    return true;
}

// Makes libtiff's RGBA interface ready for the image, or refuses it with libtiff's reason: an
// image the rows could not deliver is refused when it is opened.
int32_t beginRgba(TiffState* state, uint16_t photometric) {
    char message[1024] = "";
    if (!TIFFRGBAImageOK(state->tif, message) ||
        !TIFFRGBAImageBegin(&state->rgba, state->tif, 0, message)) {
        fail(TIF_ERR_LAYOUT, message[0] != '\0' ? message : state->libtiffText, 0);
        state->libtiffText[0] = '\0';
        return STATUS_NOT_SUPPORTED;
    }
    state->rgbaReady = true;
    state->rgba.req_orientation = ORIENTATION_TOPLEFT;
    // 8-bit gray with alpha in one plane is the one layout whose colours libtiff leaves as the
    // file has them; with unassociated alpha they are not premultiplied.
    state->straightAlpha = (photometric == PHOTOMETRIC_MINISBLACK ||
                            photometric == PHOTOMETRIC_MINISWHITE) &&
                           state->rgba.isContig && state->bitsPerSample == 8 &&
                           state->samplesPerPixel == 2 &&
                           state->rgba.alpha == EXTRASAMPLE_UNASSALPHA;
    return STATUS_OK;
}

// The DIB row `row`, decoding its band first when it is not held; null on failure.
const uint8_t* dibRow(TiffState* state, uint32_t row) {
    if (state->bandRows == 0 || row < state->bandFirst || row >= state->bandFirst + state->bandRows) {
        state->bandRows = 0;
        state->libtiffText[0] = '\0';
        const bool filled =
            state->form == RowForm::Rgba ? fillRgbaBand(state, row) : fillDirectBand(state, row);
        if (!filled) return nullptr;
    }
    return state->band + static_cast<size_t>(row - state->bandFirst) * state->dibRowBytes;
}
}  // namespace

int32_t describeImage(TiffState* state) {
    TIFF* tif = state->tif;
    state->described = false;
    state->straightAlpha = false;
    uint32_t width = 0, height = 0;
    uint16_t bits = 1, samples = 1, photometric = 0, planar = PLANARCONFIG_CONTIG;
    uint16_t compression = COMPRESSION_NONE, orientation = ORIENTATION_TOPLEFT;
    uint16_t extraCount = 0, inkSet = INKSET_CMYK, verticalBlock = 1, horizontalBlock = 1;
    uint16_t* extraTypes = nullptr;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
    TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extraTypes);
    TIFFGetFieldDefaulted(tif, TIFFTAG_INKSET, &inkSet);
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric)) {
        photometric = samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
    }
    if (width == 0 || height == 0) {
        return fail(TIF_ERR_FORMAT, "(the image has no width or no height)", STATUS_BAD_FILE);
    }
    if (!TIFFIsCODECConfigured(compression)) {
        const TIFFCodec* codec = TIFFFindCODEC(compression);
        char detail[80] = "(compression ";
        const char* name = codec != nullptr ? codec->name : "unknown";
        std::strncat(detail, name, 40);
        std::strcat(detail, ")");
        return fail(TIF_ERR_CODEC, detail, STATUS_NOT_SUPPORTED);
    }
    state->width = width;
    state->height = height;
    state->bitsPerSample = bits;
    state->samplesPerPixel = samples;
    state->orientation = orientation;
    state->tiled = TIFFIsTiled(tif) != 0;
    state->xPelsPerMeter = pelsPerMeter(tif, TIFFTAG_XRESOLUTION);
    state->yPelsPerMeter = pelsPerMeter(tif, TIFFTAG_YRESOLUTION);
    state->paletteCount = 0;

    const bool plain = planar == PLANARCONFIG_CONTIG && orientation == ORIENTATION_TOPLEFT;
    const bool oneSample = samples == 1 && (bits == 1 || bits == 4 || bits == 8);
    if (plain && oneSample &&
        (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE)) {
        state->form = RowForm::Packed;
        grayPalette(state, 1u << bits, photometric == PHOTOMETRIC_MINISWHITE);
    } else if (plain && oneSample && photometric == PHOTOMETRIC_PALETTE &&
               colourPalette(state, 1u << bits)) {
        state->form = RowForm::Packed;
    } else if (plain && samples == 2 && bits == 8 && photometric == PHOTOMETRIC_PALETTE &&
               extraCount == 1 && colourPalette(state, 256)) {
        state->form = RowForm::PaletteAlpha;
        state->paletteCount = 0;  // the DIB is 24-bit: the colour map stays ours
    } else if (plain && samples == 3 && bits == 8 && photometric == PHOTOMETRIC_RGB &&
               extraCount == 0) {
        state->form = RowForm::Bgr;
    } else if (plain && samples >= 4 && bits == 16 && photometric == PHOTOMETRIC_SEPARATED &&
               inkSet == INKSET_CMYK) {
        state->form = RowForm::Cmyk16;  // libtiff's RGBA interface converts only 8-bit CMYK
    } else {
        const int32_t status = beginRgba(state, photometric);
        if (status != STATUS_OK) return status;
        state->form = RowForm::Rgba;
        if (photometric == PHOTOMETRIC_YCBCR) {
            TIFFGetFieldDefaulted(tif, TIFFTAG_YCBCRSUBSAMPLING, &horizontalBlock, &verticalBlock);
        }
    }
    state->bitCount = state->form == RowForm::Packed ? bits : 24;
    const uint64_t rowBytes = (static_cast<uint64_t>(state->bitCount) * width + 31) / 32 * 4;
    if (height > kMaxRows || rowBytes > kMaxRowBytes) {
        return fail(TIF_ERR_TOO_LARGE, nullptr, STATUS_NOT_SUPPORTED);
    }
    state->dibRowBytes = static_cast<uint32_t>(rowBytes);

    uint32_t bandHeight = 0;
    if (state->tiled) {
        uint32_t tileWidth = 0;
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tileWidth);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &bandHeight);
        if (tileWidth == 0 || bandHeight == 0) {
            return fail(TIF_ERR_FORMAT, "(tiles without a size)", STATUS_BAD_FILE);
        }
        state->tileWidth = tileWidth;
    } else {
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &bandHeight);
    }
    if (bandHeight == 0 || bandHeight > height) bandHeight = height;
    state->blockRows = bandHeight;
    if (state->form == RowForm::Rgba) {
        // The RGBA band may be shorter than a strip: libtiff decodes the strip again for the
        // next band, so memory stays bounded whatever the file's strips are. Every band but
        // the image's last is whole blocks of subsampled YCbCr rows (a multiple of 8 rows
        // where it can be), so that each starts on a block.
        const uint32_t block = verticalBlock == 2 || verticalBlock == 4 ? verticalBlock : 1;
        uint64_t limit = kMaxRgbaBandBytes / (4ull * width);
        limit -= limit % (limit > 8 ? 8 : block);
        if (limit == 0) limit = block;
        if (bandHeight > limit) bandHeight = static_cast<uint32_t>(limit);
        if (bandHeight < height && bandHeight % block != 0) {
            bandHeight = bandHeight > block ? bandHeight - bandHeight % block : block;
        }
        state->flipVertically = readsBottomUp(orientation);
    }
    state->bandHeight = bandHeight;
    const uint64_t bandBytes = static_cast<uint64_t>(bandHeight) * state->dibRowBytes;
    if (bandBytes > kMaxAllocation) return fail(TIF_ERR_TOO_LARGE, nullptr, STATUS_NOT_SUPPORTED);
    state->band = static_cast<uint8_t*>(allocate(static_cast<size_t>(bandBytes)));
    if (state->band == nullptr) return fail(TIF_ERR_MEMORY, nullptr, STATUS_NO_ROOM);
    state->bandRows = 0;
    state->nextRow = 0;
    state->described = true;
    return STATUS_OK;
}

int32_t buildDibHeader(TiffState* state, DibInfo* info) {
    const SIZE_T bytes = sizeof(BITMAPINFOHEADER) + sizeof(RGBQUAD) * state->paletteCount;
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes);
    BITMAPINFOHEADER* header = block ? static_cast<BITMAPINFOHEADER*>(GlobalLock(block)) : nullptr;
    if (header == nullptr) {
        if (block != nullptr) GlobalFree(block);
        return fail(TIF_ERR_MEMORY, nullptr, STATUS_NO_ROOM);
    }
    header->biSize = sizeof(BITMAPINFOHEADER);
    header->biWidth = static_cast<LONG>(state->width);
    header->biHeight = static_cast<LONG>(state->height);
    header->biPlanes = 1;
    header->biBitCount = state->bitCount;
    header->biCompression = BI_RGB;
    header->biSizeImage = state->dibRowBytes * state->height;
    header->biXPelsPerMeter = state->xPelsPerMeter;
    header->biYPelsPerMeter = state->yPelsPerMeter;
    header->biClrUsed = 0;
    header->biClrImportant = 0;
    std::memcpy(reinterpret_cast<uint8_t*>(header) + sizeof(BITMAPINFOHEADER), state->palette,
                sizeof(RGBQUAD) * state->paletteCount);
    info->bitmapInfo = header;
    info->flags = PXDL_DIB_FROM_TIFF;
    info->width = static_cast<int32_t>(state->width);
    info->height = static_cast<int32_t>(state->height);
    return STATUS_OK;
}

int32_t deliverRows(TiffState* state, uint8_t* buffer, uint16_t rows, uint16_t rowSize,
                    uint16_t skipBytes) {
    if (rows == 0) return STATUS_OK;
    if (buffer == nullptr && rowSize != 0) return STATUS_BAD_POINTER;
    if (static_cast<uint32_t>(state->nextRow) + rows > state->height) {
        return fail(TIF_ERR_ROWS, nullptr, STATUS_BAD_FILE);
    }
    const uint32_t skipped = skipBytes < state->dibRowBytes ? skipBytes : state->dibRowBytes;
    const uint32_t available = state->dibRowBytes - skipped;
    const uint32_t count = available < rowSize ? available : rowSize;
    for (uint32_t r = 0; r < rows; ++r) {
        const uint8_t* row = dibRow(state, state->nextRow + r);
        if (row == nullptr) return STATUS_BAD_FILE;
        // The first row delivered goes into the buffer's last row: the buffer is bottom-up.
        if (count != 0) {
            std::memcpy(buffer + static_cast<size_t>(rows - 1 - r) * rowSize, row + skipped, count);
        }
    }
    state->nextRow += rows;
    return STATUS_OK;
}

}  // namespace px8tif
