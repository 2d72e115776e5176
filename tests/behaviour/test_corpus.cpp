// Real-world documents: each goes through PXDLverify_img, PXDLinit_image, PXDLopen,
// PXDLclose_keep and PXDLclose_image, with and without the companion, and ends in the outcome
// that its own header and comments call for.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/corpus.h"
#include "tests/support/documents.h"
#include "tests/support/filter_fixture.h"

namespace {

using memstream::Op;

using docs::readFile;

using corpus::path;

// Reduces the companion's call log to its ordinals in call order, so that a test can compare the
// whole sequence in one expectation.
std::vector<int32_t> ordinals(const Companion& companion) {
    std::vector<int32_t> out;
    for (const StubCall& call : companion.calls()) out.push_back(call.ordinal);
    return out;
}

// How a document's header and comments say it opens. Every one has a "%%BoundingBox:" line in
// its PostScript section before any 0x1A byte, so every one opens; none carries a one-channel
// hex image with an "%ImageStyle:" line, so none is an embedded image; a binary header with a
// TIFF offset is a preview when the companion is loaded, else a placeholder.
struct Expected {
    // Relative to the corpus folder and written with forward slashes.
    // DocumentsAddedLaterOpenOrFailCleanly compares this text with the paths it finds on disk, so
    // an entry spelled differently would be treated there as a document outside the table.
    const char* file;
    // Matters only when the companion is loaded; without it every entry, whatever this says, is
    // expected to open as a placeholder.
    bool tiffPreview;
    const char* note;
};
const Expected kCorpus[] = {
    {"ImageMagick__ImageMagick/input.eps", false, "text, LF"},
    {"Exiv2__exiv2/eps-flat_coreldraw-x3-lev2.eps", true, "binary, TIFF after the PostScript, box with a trailing space"},
    {"Exiv2__exiv2/eps-flat_inkscape-epsi.eps", false, "text with an EPSI preview"},
    {"Exiv2__exiv2/eps-flat_photoshop-cs5-ascii.eps", false, "CR only; %ImageData: of a three-channel image"},
    {"Exiv2__exiv2/eps-flat_photoshop-cs5-ascii85.eps", false, "CR only; %ImageData: in ASCII85"},
    {"Exiv2__exiv2/eps-flat_photoshop-cs5-binary.eps", false, "CR only; %ImageData: in binary"},
    {"Exiv2__exiv2/eps-flat_photoshop-e9-win-doseps.eps", true, "binary, TIFF before the PostScript"},
    {"Exiv2__exiv2/eps-nested_noxmp_indesign-cs5-lev2.eps", true, "binary; nested documents with boxes of their own"},
    {"Exiv2__exiv2/issue_3511_poc.eps", false, "a small text document"},
    {"apache__xmlgraphics-fop/barcode.eps", false, "text, box on the second line"},
    {"apache__xmlgraphics-fop/img-with-tiff-preview.eps", true, "binary, CR LF, TIFF after the PostScript"},
    {"drewnoakes__metadata-extractor-images/GitHub-Mark.eps", false, "text, CR LF"},
    {"drewnoakes__metadata-extractor-images/TRU256.EPS", false, "text, CR LF, no space after the keyword"},
    {"drewnoakes__metadata-extractor-images/football_logo.eps", false, "text, LF"},
    {"drewnoakes__metadata-extractor-images/mathematica.eps", false, "text, LF"},
    {"python-pillow__Pillow/1.eps", true, "binary; %ImageData: of a bitmap in its PostScript"},
    {"python-pillow__Pillow/illu10_no_preview.eps", false, "text, CR LF, long lines"},
    {"python-pillow__Pillow/illuCS6_preview.eps", true, "binary, PostScript at 32, 0x1A inside the TIFF"},
    {"python-pillow__Pillow/pil_sample_cmyk.eps", false, "text; %ImageData: of a four-channel image"},
    {"python-pillow__Pillow/zero_bb.eps", false, "text"},
    {"python-pillow__Pillow/zero_bb_trailer.eps", false, "text; the box deferred with (atend)"},
    {"aspose-imaging__Aspose.Imaging-for-.NET/sample.eps", false, "text, CR only"},
    {"KDE__kimageformats/Format_Grayscale8.eps", false, "text"},
    {"KDE__kimageformats/rgb-gimp-2.8.10.eps", false, "text"},
    {"aspose-imaging__Aspose.Imaging-for-Java/bmpPhotoshop1bit.eps", true,
     "binary; %ImageData: of a three-channel image"},
};

// Runs the whole lifecycle over `bytes` at `baseOffset` and checks the stream calls it makes.
void runLifecycle(const std::string& label, const std::vector<uint8_t>& bytes, uint32_t baseOffset,
                  int32_t status) {
    // Clears the stream log, so the counts below, and the one a caller reads afterwards, cover
    // this run alone.
    memstream::reset();
    EXPECT_EQ(filter().PXDLverify_img(bytes.data(), 0, 0), 1) << label;
    // Fails on purpose to record "Invalid image handle." as the last error. The check after
    // openDocument then shows that a successful open leaves an older text in place.
    filter().PXDLimg_name(nullptr, 0);
    Opened o = openDocument(bytes, baseOffset);
    EXPECT_EQ(o.status, status) << label;
    // A handle is expected whatever the status is. The assertion returns from this helper only, so
    // the caller's loop goes on with its next document.
    ASSERT_NE(o.handle, nullptr) << label;
    if (status == STATUS_OK) {
        EXPECT_EQ(errorText(), "Invalid image handle.") << label << ": the text of the last failure stays";
    }
    // Opening and closing twice shows that PXDLclose_keep leaves the handle usable. It also gives
    // the companion the repeated 5, 6 pair that TiffPreviewsAreHandedToTheCompanion looks for.
    EXPECT_EQ(filter().PXDLopen(o.handle, 0), STATUS_OK) << label;
    EXPECT_EQ(filter().PXDLclose_keep(o.handle), STATUS_OK) << label;
    EXPECT_EQ(filter().PXDLopen(o.handle, 0), STATUS_OK) << label;
    EXPECT_EQ(filter().PXDLclose_keep(o.handle), STATUS_OK) << label;
    EXPECT_EQ(filter().PXDLclose_image(o.handle), STATUS_OK) << label;
    // The handle has to be dead once PXDLclose_image returns, so a further call with it is
    // refused.
    EXPECT_EQ(filter().PXDLimg_name(o.handle, 0), STATUS_INVALID_HANDLE) << label;
    EXPECT_EQ(memstream::openHandles(), 0u) << label << ": every stream was closed";
    EXPECT_EQ(memstream::badCloses(), 0u) << label;
}

class CorpusTest : public FilterTest {
protected:
    void SetUp() override {
        FilterTest::SetUp();
        std::vector<uint8_t> probe;
        // The README stands for the whole corpus: if it cannot be read, the skip raised here in
        // SetUp keeps the test body from running. The base SetUp has to come first, because the
        // tests use what it prepares.
        if (!readFile(path("README.md"), &probe)) {
            GTEST_SKIP() << "no corpus at " << corpus::folder() << ", skipped";
        }
    }
};

TEST_F(CorpusTest, EveryDocumentOpensAsAPlaceholderWithoutTheCompanion) {
    // With the companion already loaded, documents with a TIFF section would open as previews and
    // the stream counts below would not apply.
    ASSERT_EQ(GetModuleHandleA(STUB_MODULE_NAME), nullptr);
    std::string missing;
    for (const Expected& e : kCorpus) {
        std::vector<uint8_t> bytes;
        if (!readFile(path(e.file), &bytes)) {
            missing += std::string(" ") + e.file;
            // A missing document is noted and passed over, so the others are still checked; the
            // skip at the end then reports the gap.
            continue;
        }
        // The second pass puts the document 64 bytes into its stream, which catches any offset
        // taken from the stream's start instead of the document's.
        for (uint32_t base : {0u, 64u}) {
            runLifecycle(std::string(e.file) + " (" + e.note + ") at " + std::to_string(base), bytes,
                         base, STATUS_OK);
        }
        // A placeholder reopens its one stream through the host; nothing else is opened.
        EXPECT_EQ(memstream::count(Op::Open), 1u) << e.file;
    }
    // Raised only after the loop, because the macro returns from the test. Failures recorded
    // before it still count as failures.
    if (!missing.empty()) GTEST_SKIP() << "only part of the corpus is there; missing:" << missing;
}

TEST_F(CorpusTest, TiffPreviewsAreHandedToTheCompanion) {
    Companion companion = loadCompanion();
    ASSERT_NE(companion.module, nullptr);
    std::string missing;
    for (const Expected& e : kCorpus) {
        std::vector<uint8_t> bytes;
        if (!readFile(path(e.file), &bytes)) {
            missing += std::string(" ") + e.file;
            continue;
        }
        // Starts an empty call log for each document; the exact sequence and the zero count below
        // depend on it.
        companion.reset();
        const std::string label = std::string(e.file) + " (" + e.note + ")";
        runLifecycle(label, bytes, 64, STATUS_OK);
        if (!e.tiffPreview) {
            // Without a TIFF section the companion must not be called at all, even though it is
            // loaded.
            EXPECT_EQ(companion.callCount(), 0) << label;
            continue;
        }
        // The sequence follows runLifecycle: 3 when the image is initialised, 5 and 6 for each of
        // the two open and keep pairs, and 4 at the final close.
        EXPECT_EQ(ordinals(companion), (std::vector<int32_t>{3, 5, 6, 5, 6, 4})) << label;
        const std::vector<StubCall> calls = companion.calls();
        ASSERT_FALSE(calls.empty());
        // The header's word at byte 20 counts from the start of the document, so the base has to
        // be added: a TIFF section at 32 is expected at 96 in the stream.
        EXPECT_EQ(calls[0].args[3], 64u + docs::word(bytes, 20)) << label << ": the TIFF section";
        EXPECT_EQ(companion.openStreams(), 0) << label;
    }
    // Comes before the skip, which would otherwise return with the companion still loaded and
    // break the precondition of the test without it.
    unloadCompanion(&companion);
    if (!missing.empty()) GTEST_SKIP() << "only part of the corpus is there; missing:" << missing;
}

TEST_F(CorpusTest, DocumentsAddedLaterOpenOrFailCleanly) {
    std::set<std::string> known;
    for (const Expected& e : kCorpus) known.insert(e.file);
    std::error_code error;
    const std::string folder = corpus::folder();
    // The error_code overloads report a folder that cannot be listed through error instead of
    // throwing, so the test can skip.
    std::filesystem::recursive_directory_iterator it(folder, error), end;
    if (error) GTEST_SKIP() << "cannot list " << folder << ": " << error.message();
    for (; it != end; it.increment(error)) {
        if (error) break;
        if (!it->is_regular_file()) continue;
        // generic_string gives forward slashes on Windows too, matching the spelling used in
        // kCorpus.
        const std::string relative =
            std::filesystem::relative(it->path(), folder).generic_string();
        const std::string extension = it->path().extension().string();
        // Only these two spellings of the extension are taken; a file named .Eps is passed over.
        if (known.count(relative) || (extension != ".eps" && extension != ".EPS")) continue;
        std::vector<uint8_t> bytes;
        if (!readFile(it->path().string(), &bytes) || bytes.size() < 4) continue;
        memstream::reset();
        Opened o = openDocument(bytes);
        // Nothing is known about these documents beforehand, so success and both kinds of refusal
        // are accepted; any other status fails.
        EXPECT_TRUE(o.status == STATUS_OK || o.status == STATUS_BAD_FILE ||
                    o.status == STATUS_NOT_SUPPORTED)
            << relative << " gave " << o.status;
        // Holds for a refused document too: a failed open still leaves a handle that has to be
        // closed.
        EXPECT_EQ(filter().PXDLclose_image(o.handle), STATUS_OK) << relative;
        std::cout << "not in the table of expected outcomes: " << relative << ", status " << o.status
                  << "\n";
    }
}

}  // namespace
