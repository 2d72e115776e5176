// The fault sweep of preview mode with the real companion: a whole host session over a binary
// EPS document with a TIFF preview, run once cleanly, then again with each stream call of the
// session failing in turn (open refused; reads that deliver less, nothing, or claim more than
// they stored; seeks that land elsewhere). Every session ends with every entry answering a
// status, every failure with a text, every stream closed, and rows only where they are right.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <string>
#include <vector>

#include "tests/support/filter_fixture.h"
#include "tests/support/tiff_builder.h"

namespace {

using memstream::Fault;
using memstream::Op;

struct Session {
    std::vector<int32_t> statuses;
    std::vector<std::string> texts;  // the error text after each failing entry
    std::vector<uint8_t> rows;       // every row delivered, in the order read
    size_t openAtEnd = 0;
    size_t badCloses = 0;
    bool failed = false;
};

class TiffFaultTest : public FilterTest {
protected:
    void SetUp() override {
        FilterTest::SetUp();
        module = LoadLibraryA("px8tif.dil");
        ASSERT_NE(module, nullptr);
    }
    void TearDown() override { FreeLibrary(module); }

    // Init, open, header, a run of every row in pieces, close-keep, open, one row from the
    // middle, close: what a host does with a preview.
    Session run(const std::vector<uint8_t>& document, const memstream::FaultPlan* fault) {
        memstream::reset();
        Session out;
        const FilterEntries& f = filter();
        auto step = [&](int32_t status) {
            out.statuses.push_back(status);
            if (status != STATUS_OK) {
                out.failed = true;
                out.texts.push_back(errorText());
            }
            return status == STATUS_OK;
        };
        const uint32_t source = memstream::addDocument(document);
        const uint32_t stream = memstream::openHandle(source);
        if (fault != nullptr) memstream::plan(*fault);
        HGLOBAL h = nullptr;
        const bool made = step(f.PXDLinit_image(source, &h, stream, 0, 0, memstream::procs()));
        if (made && step(f.PXDLopen(h, 0))) {
            DibInfo info = {};
            if (step(f.PXDLbuildDIBhead(h, &info))) {
                const uint32_t rowBytes = (info.bitmapInfo->biBitCount * info.width + 31) / 32 * 4;
                releaseHeaderBlock(info.bitmapInfo);
                std::vector<uint8_t> buffer(5 * rowBytes);
                bool going = step(f.PXDLset_row(h, 0));
                for (int32_t row = 0; going && row < info.height; row += 5) {
                    const uint32_t n = std::min(5, info.height - row);
                    going = step(f.PXDLread_rows(h, buffer.data(), n, rowBytes, 0, 0));
                    if (going) out.rows.insert(out.rows.end(), buffer.begin(), buffer.begin() + n * rowBytes);
                }
                f.PXDLclose_keep(h);
                if (going && step(f.PXDLopen(h, 0)) && step(f.PXDLset_row(h, info.height / 2)) &&
                    step(f.PXDLread_rows(h, buffer.data(), 1, rowBytes, 0, 0))) {
                    out.rows.insert(out.rows.end(), buffer.begin(), buffer.begin() + rowBytes);
                }
            }
        }
        if (h != nullptr) f.PXDLclose_image(h);
        else memstream::procs()->close(stream);  // no record: the stream is still the host's
        out.openAtEnd = memstream::openHandles();
        out.badCloses = memstream::badCloses();
        return out;
    }

    HMODULE module = nullptr;
};

std::vector<uint8_t> previewDocument(uint16_t compression, uint32_t tileSide) {
    tiffs::Picture picture;
    picture.width = 37, picture.height = 23, picture.samplesPerPixel = 3, picture.photometric = PHOTOMETRIC_RGB;
    picture.compression = compression, picture.rowsPerStrip = 4;
    picture.tileWidth = tileSide, picture.tileLength = tileSide;
    picture.pixels = tiffs::patternPixels(picture);
    return tiffs::epsWithPreview(tiffs::write(picture), "0 0 37 23");
}

TEST_F(TiffFaultTest, EveryStreamCallTheSessionMakesFailingInTurnEndsCleanly) {
    struct Document {
        const char* label;
        std::vector<uint8_t> bytes;
    };
    const Document documents[] = {
        {"strips, LZW", previewDocument(COMPRESSION_LZW, 0)},
        {"tiles, Deflate", previewDocument(COMPRESSION_ADOBE_DEFLATE, 16)},
    };
    size_t tried = 0;
    for (const Document& d : documents) {
        const Session clean = run(d.bytes, nullptr);
        ASSERT_FALSE(clean.failed) << d.label << ": " << (clean.texts.empty() ? "" : clean.texts[0]);
        const size_t calls[] = {memstream::count(Op::Open), memstream::count(Op::Read),
                                memstream::count(Op::Seek)};
        struct Kind {
            Op op;
            Fault fault;
            uint32_t amount;
            size_t calls;
        };
        const Kind kinds[] = {
            {Op::Open, Fault::Refuse, 0, calls[0]},   {Op::Read, Fault::Nothing, 0, calls[1]},
            {Op::Read, Fault::Short, 3, calls[1]},    {Op::Read, Fault::Garbage, 1u << 30, calls[1]},
            {Op::Read, Fault::Garbage, 1, calls[1]},  {Op::Seek, Fault::Garbage, 7, calls[2]},
        };
        for (const Kind& k : kinds) {
            for (unsigned nth = 1; nth <= k.calls; ++nth) {
                for (bool fromThenOn : {false, true}) {
                    const memstream::FaultPlan plan = {k.op, nth, k.fault, k.amount, fromThenOn};
                    // A host whose every read from here on claims bytes it never ends: the
                    // filter's own scans then read on as long as the host answers.
                    if (fromThenOn && k.fault == Fault::Garbage && k.op == Op::Read) continue;
                    const Session s = run(d.bytes, &plan);
                    ++tried;
                    const std::string label = std::string(d.label) + ": " + memstream::describe(
                        memstream::Call{k.op, 0, k.amount, 0, 0}) + " #" + std::to_string(nth) +
                        (fromThenOn ? " on" : "");
                    EXPECT_EQ(s.openAtEnd, 0u) << label << ": every stream closed";
                    EXPECT_EQ(s.badCloses, 0u) << label;
                    for (const std::string& text : s.texts) EXPECT_FALSE(text.empty()) << label;
                    if (!s.failed) {
                        // A short read the companion read on past, or a call it did not need.
                        EXPECT_EQ(s.rows, clean.rows) << label;
                    } else {
                        // Rows delivered before the failure are the right ones.
                        ASSERT_LE(s.rows.size(), clean.rows.size()) << label;
                        EXPECT_TRUE(std::equal(s.rows.begin(), s.rows.end(), clean.rows.begin())) << label;
                    }
                }
            }
        }
    }
    std::printf("%zu faults tried\n", tried);
}

}  // namespace
