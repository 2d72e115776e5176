/*
 * Drives one document through the filter's entries in a fixed order and writes down each status
 * and row as text, which makes two readings comparable as strings. No status stops the sequence:
 * after a failure the later calls are still made, and their statuses become part of the text.
 * transcriptDifference then shows where two such texts part.
 */
#include "tests/support/transcript.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "tests/support/filter_fixture.h"

std::string transcript(const std::string& bytes) {
    const FilterEntries& f = filter();
    const uint32_t source = memstream::addDocument(bytes);
    HGLOBAL handle = nullptr;
    std::string out = "init " + std::to_string(f.PXDLinit_image(source, &handle,
                                                                memstream::openHandle(source), 0,
                                                                0, memstream::procs()));
    DibInfo info = {};
    out += " header " + std::to_string(f.PXDLbuildDIBhead(handle, &info));
    uint32_t rowBytes = 0;
    if (info.bitmapInfo != nullptr) {
        const BITMAPINFOHEADER* header = info.bitmapInfo;
        out += " " + std::to_string(header->biWidth) + "x" + std::to_string(header->biHeight) +
               "x" + std::to_string(header->biBitCount);
        // DIB rows are padded to 4 bytes: 37 pixels of 8 bits are 296 bits, so 40 bytes. Without a
        // header rowBytes stays 0.
        rowBytes = static_cast<uint32_t>((header->biWidth * header->biBitCount + 31) / 32 * 4);
        releaseHeaderBlock(info.bitmapInfo);
    }
    out += " open " + std::to_string(f.PXDLopen(handle, 0));
    out += " row " + std::to_string(f.PXDLset_row(handle, 0));
    // Rows in strips of three: the reading goes on across calls.
    constexpr uint32_t kStrip = 3;
    std::vector<uint8_t> strip(kStrip * (rowBytes ? rowBytes : 4));
    for (int32_t row = 0; row < info.height; row += kStrip) {
        const uint32_t rows = std::min<uint32_t>(kStrip, static_cast<uint32_t>(info.height - row));
        // Bytes that a read leaves untouched show up as "ee" and not as remains of the strip
        // before.
        std::fill(strip.begin(), strip.end(), 0xEE);
        out += " rows " + std::to_string(f.PXDLread_rows(handle, strip.data(), rows, rowBytes, 0, 0));
        static const char kHex[] = "0123456789abcdef";
        for (uint32_t i = 0; i < rows * rowBytes; ++i) {
            out += kHex[strip[i] >> 4];
            out += kHex[strip[i] & 15];
        }
    }
    out += " keep " + std::to_string(f.PXDLclose_keep(handle));
    out += " close " + std::to_string(f.PXDLclose_image(handle));
    return out;
}

std::string transcriptDifference(const std::string& seen, const std::string& alone) {
    if (seen == alone) return "";
    const size_t at =
        std::mismatch(seen.begin(), seen.end(), alone.begin(), alone.end()).first - seen.begin();
    // `from` never passes `at`, so it lies within both texts and substr cannot throw. A difference
    // at 100 shows characters from 60 on.
    const size_t from = at < 40 ? 0 : at - 40;
    return "differs at " + std::to_string(at) + ":\n  ..." + seen.substr(from, 120) +
           "\nalone:\n  ..." + alone.substr(from, 120);
}
