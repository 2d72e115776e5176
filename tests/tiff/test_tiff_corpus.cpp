// Every real-world document with a TIFF preview, through the EPS filter with the real
// companion: preview mode, a header whose width and height are the TIFF's own tags, and every
// row. Each preview is written as a BMP into <build>/tiff-previews/, where
// scripts/check-tiff-previews compares its pixels with Pillow's decoding of the TIFF section
// and the Windows files with the native ones, byte for byte.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/corpus.h"
#include "tests/support/documents.h"
#include "tests/support/filter_fixture.h"
#include "tests/support/tiff_builder.h"

namespace {

namespace fs = std::filesystem;

// One document of the corpus that carries a TIFF section, with the section's bytes copied out so
// its tags can be read apart from the filter.
struct Preview {
    std::string name;  // folder__file
    std::vector<uint8_t> document;
    std::vector<uint8_t> tiff;
};

// Gives an empty list when the corpus folder is absent, which the test turns into a skip. Files
// that are unreadable, too short, without the binary EPS signature or with an unusable TIFF range
// are passed over silently.
std::vector<Preview> corpusPreviews() {
    std::vector<Preview> out;
    std::error_code error;
    const std::string folder = corpus::folder();
    if (!fs::is_directory(folder, error)) return out;
    for (const auto& entry : fs::recursive_directory_iterator(folder, error)) {
        if (!entry.is_regular_file()) continue;
        Preview p;
        // The minimum of 32 bytes keeps the signature comparison and the words read at 20 and 24
        // inside the file.
        if (!docs::readFile(entry.path().string(), &p.document) || p.document.size() < 32) continue;
        const uint8_t magic[4] = {0xC5, 0xD0, 0xD3, 0xC6};
        if (!std::equal(magic, magic + 4, p.document.begin())) continue;
        const uint32_t offset = docs::word(p.document, 20), length = docs::word(p.document, 24);
        // The offset is checked first so that the subtraction cannot wrap, and the length is
        // compared with what remains because offset plus length could overflow 32 bits. With 1000
        // bytes, offset 900 and length 200, 200 exceeds 100 and the file is skipped.
        if (offset == 0 || offset > p.document.size() || length > p.document.size() - offset) continue;
        p.tiff.assign(p.document.begin() + offset, p.document.begin() + offset + length);
        // The parent folder's name keeps files of the same name in different folders from
        // overwriting each other's BMP.
        p.name = entry.path().parent_path().filename().string() + "__" + entry.path().filename().string();
        out.push_back(p);
    }
    // Directory iteration has no fixed order; sorting makes runs comparable.
    std::sort(out.begin(), out.end(), [](const Preview& a, const Preview& b) { return a.name < b.name; });
    return out;
}

// Expects rows already in BMP form: bottom-up, each padded to a multiple of 4 bytes. They are
// written unchanged after the headers and palette.
void writeBmp(const std::string& path, const BITMAPINFOHEADER& header, const std::vector<RGBQUAD>& palette,
              const std::vector<uint8_t>& rows) {
    // Pixels start after the 14-byte file header, the 40-byte info header and the palette: 1078
    // for 256 colours, 54 for none.
    const uint32_t offBits = 14 + 40 + 4 * static_cast<uint32_t>(palette.size());
    std::vector<uint8_t> file(14, 0);
    file[0] = 'B', file[1] = 'M';
    const uint32_t size = offBits + static_cast<uint32_t>(rows.size());
    // Bytes are stored lowest first by shifting, so neither host byte order nor struct padding
    // matters.
    for (int i = 0; i < 4; ++i) file[2 + i] = static_cast<uint8_t>(size >> (8 * i));
    for (int i = 0; i < 4; ++i) file[10 + i] = static_cast<uint8_t>(offBits >> (8 * i));
    const uint8_t* h = reinterpret_cast<const uint8_t*>(&header);
    file.insert(file.end(), h, h + 40);
    const uint8_t* p = reinterpret_cast<const uint8_t*>(palette.data());
    file.insert(file.end(), p, p + 4 * palette.size());
    file.insert(file.end(), rows.begin(), rows.end());
    FILE* out = std::fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr) << path;
    ASSERT_EQ(std::fwrite(file.data(), 1, file.size(), out), file.size());
    std::fclose(out);
}

class TiffCorpusTest : public FilterTest {
protected:
    void SetUp() override {
        FilterTest::SetUp();
        module = LoadLibraryA("px8tif.dil");
        ASSERT_NE(module, nullptr);
    }
    void TearDown() override { FreeLibrary(module); }
    HMODULE module = nullptr;
};

TEST_F(TiffCorpusTest, EveryTiffPreviewOpensInPreviewModeWithItsTagsAndAllItsRows) {
    const std::vector<Preview> previews = corpusPreviews();
    if (previews.empty()) {
        GTEST_SKIP() << corpus::folder() << " holds no document with a TIFF preview";
    }
    const std::string folder = std::string(PX_BUILD_DIR) + "/tiff-previews";
    fs::create_directories(folder);
    for (const Preview& p : previews) {
        tiffs::Tags tags;
        ASSERT_TRUE(tiffs::readTags(p.tiff, &tags)) << p.name;
        const Opened o = openDocument(p.document);
        ASSERT_EQ(o.status, STATUS_OK) << p.name << ": " << errorText();
        ASSERT_EQ(filter().PXDLopen(o.handle, 0), STATUS_OK) << p.name << ": " << errorText();
        DibInfo info = {};
        ASSERT_EQ(filter().PXDLbuildDIBhead(o.handle, &info), STATUS_OK) << p.name << ": " << errorText();
        // Header and palette are copied because the block is released before the rows are read.
        const BITMAPINFOHEADER header = *info.bitmapInfo;
        EXPECT_EQ(info.flags, PXDL_DIB_FROM_TIFF | 6u) << p.name << ": preview mode (a placeholder gives 15)";
        EXPECT_EQ(static_cast<uint32_t>(info.width), tags.width) << p.name;
        EXPECT_EQ(static_cast<uint32_t>(info.height), tags.height) << p.name;
        EXPECT_EQ(static_cast<uint32_t>(header.biWidth), tags.width) << p.name;
        EXPECT_EQ(static_cast<uint32_t>(header.biHeight), tags.height) << p.name;
        // Single-sample images of 1, 4 or 8 bits must keep their depth; every other layout is
        // expected as 24-bit.
        const bool kept = tags.samplesPerPixel == 1 &&
                          (tags.bitsPerSample == 1 || tags.bitsPerSample == 4 || tags.bitsPerSample == 8);
        EXPECT_EQ(header.biBitCount, kept ? tags.bitsPerSample : 24) << p.name;
        const uint32_t colours = header.biBitCount <= 8 ? 1u << header.biBitCount : 0;
        const RGBQUAD* table = reinterpret_cast<const RGBQUAD*>(info.bitmapInfo + 1);
        const std::vector<RGBQUAD> palette(table, table + colours);
        releaseHeaderBlock(info.bitmapInfo);

        // Rows round up to whole 32-bit units: 23 pixels at 24 bits are 69 bytes, so 72.
        const uint32_t rowBytes = (header.biBitCount * tags.width + 31) / 32 * 4;
        std::vector<uint8_t> rows(static_cast<size_t>(rowBytes) * tags.height, 0);
        // The position is set only once; each later read must continue where the previous one
        // stopped.
        ASSERT_EQ(filter().PXDLset_row(o.handle, 0), STATUS_OK) << p.name;
        // In runs of 7 rows, as a host reading strips would; the buffer is bottom-up.
        for (uint32_t first = 0; first < tags.height; first += 7) {
            const uint32_t n = std::min<uint32_t>(7, tags.height - first);
            // For 20 rows, the runs starting at 0, 7 and 14 go to buffer rows 13, 6 and 0, the
            // last holding 6 rows.
            uint8_t* at = rows.data() + static_cast<size_t>(tags.height - first - n) * rowBytes;
            ASSERT_EQ(filter().PXDLread_rows(o.handle, at, n, rowBytes, 0, 0), STATUS_OK)
                << p.name << " rows from " << first << ": " << errorText();
        }
        filter().PXDLclose_image(o.handle);
        // Checked per document, so a stream left open is reported under the name of its preview.
        EXPECT_EQ(memstream::openHandles(), 0u) << p.name;
        writeBmp(folder + "/" + p.name + ".bmp", header, palette, rows);
        std::printf("%-58s %5u x %-5u %2u-bit\n", p.name.c_str(), tags.width, tags.height,
                    header.biBitCount);
    }
}

}  // namespace
