/*
 * Builds small EPS documents whose pixels the caller knows, so that decoded output can be checked
 * against them. Samples go in as one byte each, are packed or rearranged into the stored channel
 * order, are encoded as binary, hex, ASCII85 or JPEG, and are set between a PostScript head and
 * tail. The head describes the same layout twice, in the "%ImageData:" comment and in the
 * PostScript image dictionary, so a change to the data layout must be made in both. The documents
 * can also be cut short or wrapped in the binary form.
 */
#include "tests/support/picture_documents.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <jpeglib.h>
}

#include "tests/support/documents.h"

namespace picturedocs {
namespace {
const char kHex[] = "0123456789ABCDEF";

// Writes `perLine` bytes, two digits each, to a line; the last line may be shorter, and no bytes
// give no text. `perLine` must not be 0, or the loop would not advance.
std::string hexLines(const std::vector<uint8_t>& bytes, size_t perLine, const std::string& prefix,
                     const std::string& eol) {
    std::string text;
    for (size_t i = 0; i < bytes.size(); i += perLine) {
        text += prefix;
        for (size_t j = i; j < bytes.size() && j < i + perLine; ++j) {
            text += kHex[bytes[j] >> 4];
            text += kHex[bytes[j] & 15];
        }
        text += eol;
    }
    return text;
}

// Samples of `depth` bits packed into rows of whole bytes, the first in the high bits.
std::vector<uint8_t> packRows(int width, int height, int depth, const std::vector<uint8_t>& s) {
    // Rounds up to whole bytes: 10 samples of 1 bit take 2 bytes, and the unused low bits stay 0.
    const size_t rowBytes = (static_cast<size_t>(width) * depth + 7) / 8;
    std::vector<uint8_t> packed(rowBytes * height, 0);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const size_t bit = static_cast<size_t>(x) * depth;
            const uint8_t value = s[static_cast<size_t>(y) * width + x] & ((1 << depth) - 1);
            // Depth must divide 8, or a sample would straddle two bytes and the shift go negative.
            // At depth 1, x = 10 lands in byte 1 with shift 8 - 1 - 2 = 5. The OR relies on the
            // zero-filled buffer.
            packed[y * rowBytes + bit / 8] |= static_cast<uint8_t>(value << (8 - depth - bit % 8));
        }
    }
    return packed;
}

int baseChannels(int mode) { return mode == 1 ? 1 : mode == 4 ? 4 : 3; }

std::string number(long value) { return std::to_string(value); }
}  // namespace

std::string epsiDocument(int width, int height, int depth, const std::vector<uint8_t>& samples,
                         bool boundingBox) {
    const std::vector<uint8_t> packed = packRows(width, height, depth, samples);
    // The hex text runs on across image rows, 30 bytes to a line, so the line count for
    // "%%BeginPreview:" is taken from the finished text and not from the height.
    const std::string preview = hexLines(packed, 30, "%", "\n");
    size_t lines = 0;
    for (char c : preview) lines += c == '\n';
    std::string ps = "%!PS-Adobe-3.0 EPSF-3.0\n%%Creator: picture_documents\n";
    if (boundingBox) ps += "%%BoundingBox: 0 0 " + number(width) + " " + number(height) + "\n";
    ps += "%%EndComments\n";
    ps += "%%BeginPreview: " + number(width) + " " + number(height) + " " + number(depth) + " " +
          number(static_cast<long>(lines)) + "\n" + preview + "%%EndPreview\n";
    // The drawing: the same samples, 0 white.
    ps += "gsave " + number(width) + " " + number(height) + " scale /DeviceGray setcolorspace\n";
    // Decode [1 0] inverts the samples, since DeviceGray takes 0 as black while here 0 is white.
    // The negative height in the matrix puts the first data row at the top.
    ps += "<< /ImageType 1 /Width " + number(width) + " /Height " + number(height) +
          " /BitsPerComponent " + number(depth) + " /Decode [1 0] /ImageMatrix [" + number(width) +
          " 0 0 " + number(-height) + " 0 " + number(height) +
          "] /DataSource currentfile /ASCIIHexDecode filter >> image\n";
    // The ">" ends the hex data, so the filter stops there and the interpreter goes on with
    // grestore.
    ps += hexLines(packed, 32, "", "\n") + ">\ngrestore\n%%EOF\n";
    return ps;
}

// Gives samples for the base channels only, without pad channels. Since 37 is odd, 8-bit values
// repeat only after 256 samples, and two different seeds differ at every sample. At depth 1, bit 3
// of the value is taken: with seed 0, sample 1 is 37 and gives 0, sample 2 is 74 and gives 1.
std::vector<uint8_t> patternSamples(const Photoshop& p, uint8_t seed) {
    const size_t count = static_cast<size_t>(p.columns) * p.rows * baseChannels(p.mode);
    std::vector<uint8_t> s(count);
    for (size_t i = 0; i < count; ++i) {
        const uint8_t value = static_cast<uint8_t>(i * 37 + seed);
        s[i] = p.depth == 1 ? (value >> 3 & 1) : value;
    }
    return s;
}

std::vector<uint8_t> jpegData(int width, int height, int components,
                              const std::vector<uint8_t>& samples, int quality, bool progressive) {
    jpeg_compress_struct info;
    jpeg_error_mgr errors;
    // The error manager must be in place before the compressor is created. The standard one ends
    // the process on a fatal error, so no failure is returned to the caller.
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    // Starting from null and 0 makes the library allocate the buffer and enlarge it as needed; the
    // caller has to free it.
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &out, &size);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = components;
    info.in_color_space = components == 1 ? JCS_GRAYSCALE : components == 4 ? JCS_CMYK : JCS_RGB;
    // The defaults depend on in_color_space, so that is set first; quality and progression come
    // after because the defaults would overwrite them.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    if (progressive) jpeg_simple_progression(&info);
    jpeg_start_compress(&info, TRUE);
    const size_t rowBytes = static_cast<size_t>(width) * components;
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(samples.data() + info.next_scanline * rowBytes);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    // The pointer and size are final only after jpeg_finish_compress, and destroying the
    // compressor does not free the buffer.
    std::vector<uint8_t> bytes(out, out + size);
    jpeg_destroy_compress(&info);
    std::free(out);
    return bytes;
}

std::string ascii85(const std::vector<uint8_t>& bytes, const std::string& eol) {
    std::string text;
    size_t column = 0;
    // Breaks the line after 64 characters, even inside a group, as ASCII85 decoders skip white
    // space.
    auto put = [&](char c) {
        text += c;
        if (++column == 64) {
            text += eol;
            column = 0;
        }
    };
    for (size_t i = 0; i < bytes.size(); i += 4) {
        const size_t n = std::min<size_t>(4, bytes.size() - i);
        uint32_t value = 0;
        for (size_t j = 0; j < 4; ++j) value = value << 8 | (j < n ? bytes[i + j] : 0);
        // "z" stands for four zero bytes, so a shorter last group must not use it: a single zero
        // byte is written as "!!".
        if (n == 4 && value == 0) {
            put('z');
            continue;
        }
        char group[5];
        for (int j = 4; j >= 0; --j) {
            group[j] = static_cast<char>('!' + value % 85);
            value /= 85;
        }
        // A last group of n bytes is padded with zeros and written as n + 1 characters. The single
        // byte FF becomes FF000000, whose first two base-85 digits are 81 and 81, giving "rr".
        for (size_t j = 0; j < n + 1; ++j) put(group[j]);
    }
    return text + "~>" + eol;
}

std::vector<uint8_t> photoshopData(const Photoshop& p) {
    // Pad channels follow the base channels and are filled with 0x5A, a value that shows up if a
    // reader takes them for picture data. JPEG and 1-bit data carry no pad channels.
    const int base = baseChannels(p.mode), channels = base + p.pad;
    if (p.encoding == Encoding::kJpeg) {
        return jpegData(p.columns, p.rows, base, p.samples, p.jpegQuality, p.progressive);
    }
    if (p.depth == 1) return packRows(p.columns, p.rows, 1, p.samples);
    std::vector<uint8_t> data;
    data.reserve(static_cast<size_t>(p.columns) * p.rows * channels);
    for (int y = 0; y < p.rows; ++y) {
        const uint8_t* row = p.samples.data() + static_cast<size_t>(y) * p.columns * base;
        // Line interleaving stores a whole row of one channel before the next. Two RGB pixels 1 2
        // 3 and 4 5 6 become 1 4 2 5 3 6 here, and 1 2 3 4 5 6 in the other branch.
        if (p.lineInterleaved) {
            for (int c = 0; c < channels; ++c) {
                for (int x = 0; x < p.columns; ++x) data.push_back(c < base ? row[x * base + c] : 0x5A);
            }
        } else {
            for (int x = 0; x < p.columns; ++x) {
                for (int c = 0; c < channels; ++c) data.push_back(c < base ? row[x * base + c] : 0x5A);
            }
        }
    }
    return data;
}

namespace {
std::string encode(const Photoshop& p, const std::vector<uint8_t>& data) {
    switch (p.encoding) {
        case Encoding::kBinary:
            return std::string(data.begin(), data.end()) + p.eol;
        case Encoding::kHex:
            return hexLines(data, 32, "", p.eol);
        // JPEG data takes this path too; its head stacks a DCTDecode filter on the ASCII85 one.
        default:
            return ascii85(data, p.eol);
    }
}

std::string head(const Photoshop& p) {
    const int base = baseChannels(p.mode), channels = base + p.pad;
    const size_t channelRow = (static_cast<size_t>(p.columns) * p.depth + 7) / 8;
    const bool lines = p.lineInterleaved && channels > 1 && p.encoding != Encoding::kJpeg;
    // A nonzero p.flag replaces the number that matches the encoding, so a document can declare
    // one encoding and carry another.
    const int flag = p.flag != 0                          ? p.flag
                     : p.encoding == Encoding::kBinary    ? 1
                     : p.encoding == Encoding::kHex       ? 2
                     : p.encoding == Encoding::kJpeg      ? 6
                                                          : 7;
    const std::string& e = p.eol;
    std::string ps = "%!PS-Adobe-3.0 EPSF-3.0" + e + "%%Creator: picture_documents" + e;
    ps += "%%BoundingBox: 0 0 " + number(p.columns) + " " + number(p.rows) + e;
    ps += "%ImageData: " + number(p.columns) + " " + number(p.rows) + " " + number(p.depth) + " " +
          number(p.mode) + " " + number(p.pad) + " " +
          number(lines ? static_cast<long>(channelRow) : 1) + " " + number(flag) +
          " \"beginimage\"" + e;
    ps += "%%EndComments" + e;
    ps += "gsave " + number(p.columns) + " " + number(p.rows) + " scale" + e;
    ps += std::string(p.mode == 1 ? "/DeviceGray" : p.mode == 4 ? "/DeviceCMYK" : "/DeviceRGB") +
          " setcolorspace" + e;
    const char* read = p.encoding == Encoding::kHex ? "readhexstring" : "readstring";
    const std::string file = p.encoding == Encoding::kAscii85 ? "decodeFile" : "currentfile";
    if (p.encoding == Encoding::kAscii85) {
        // The filter is made once and named, so that each run of a reading procedure goes on where
        // the last one stopped.
        ps += "/decodeFile currentfile /ASCII85Decode filter def" + e;
    }
    ps += "/beginimage { image } def" + e;
    // The strings the procedures read into, outside the image's dictionary.
    if (lines) {
        // One string per channel, because image needs the rows of all colour channels at once; a
        // shared string would be overwritten by the next read.
        for (int c = 0; c < channels; ++c) {
            ps += "/picstr" + number(c) + " " + number(static_cast<long>(channelRow)) +
                  " string def" + e;
        }
    } else if (p.encoding != Encoding::kJpeg) {
        ps += "/picstr " + number(static_cast<long>(channelRow * channels)) + " string def" + e;
    }
    ps += "12 dict begin /ImageType 1 def /Width " + number(p.columns) + " def /Height " +
          number(p.rows) + " def" + e;
    ps += "/BitsPerComponent " + number(p.depth) + " def /ImageMatrix [" + number(p.columns) +
          " 0 0 " + number(-p.rows) + " 0 " + number(p.rows) + "] def" + e;
    std::string decode = "/Decode [";
    for (int c = 0; c < base; ++c) decode += c == 0 ? "0 1" : " 0 1";
    ps += decode + "] def" + e;
    if (p.encoding == Encoding::kJpeg) {
        ps += "/DataSource currentfile /ASCII85Decode filter /DCTDecode filter def" + e;
    } else if (lines) {
        ps += "/MultipleDataSources true def /DataSource [" + e;
        for (int c = 0; c < base; ++c) {
            ps += "{ " + file + " picstr" + number(c) + " " + read + " pop";
            // The last colour channel's procedure also reads the pad rows. Its own string stays on
            // the stack as the result, while the second pop drops each pad string, which keeps the
            // file in step for the next row.
            if (c == base - 1) {
                for (int k = base; k < channels; ++k) {
                    ps += " " + file + " picstr" + number(k) + " " + read + " pop pop";
                }
            }
            ps += " }" + e;
        }
        ps += "] def" + e;
    } else {
        ps += "/DataSource { " + file + " picstr " + read + " pop } def" + e;
    }
    // Leaves the dictionary as the operand of image but takes it off the dictionary stack, so the
    // procedures could not find their strings if those were defined in it. The data must begin
    // right after the line end that follows "beginimage".
    ps += "currentdict end" + e + "beginimage" + e;
    return ps;
}

std::string tail(const Photoshop& p) { return "grestore" + p.eol + "%%EOF" + p.eol; }
}  // namespace

std::string photoshopDocument(const Photoshop& p) {
    std::vector<uint8_t> data = photoshopData(p);
    return head(p) + encode(p, data) + tail(p);
}

// For JPEG, `keep` counts bytes of the JPEG stream, which is cut before encoding, so the ASCII85
// text around it is still complete. Otherwise it counts characters of the encoded text, line ends
// included: keeping 10 of a hex image leaves 5 bytes, and a cut ASCII85 image loses its "~>".
std::string photoshopDocumentCut(const Photoshop& p, size_t keep) {
    std::vector<uint8_t> data = photoshopData(p);
    if (p.encoding == Encoding::kJpeg) {
        data.resize(std::min(keep, data.size()));
        return head(p) + encode(p, data) + tail(p);
    }
    std::string encoded = encode(p, data);
    // Without the minimum, a `keep` beyond the end would make resize append zero bytes.
    encoded.resize(std::min(keep, encoded.size()));
    return head(p) + encoded + p.eol + tail(p);
}

std::string binaryEps(const std::string& postscript, bool metafile) {
    docs::BinaryLayout layout;
    layout.postscript = postscript;
    // The metafile is a 64-byte dummy, a 4-byte signature and 60 zeros. The explicit count keeps
    // the zeros, which a plain C string could not carry.
    if (metafile) layout.metafile = std::string("\xD7\xCD\xC6\x9A", 4) + std::string(60, '\0');
    const std::vector<uint8_t> bytes = docs::binaryDocument(layout);
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace picturedocs
