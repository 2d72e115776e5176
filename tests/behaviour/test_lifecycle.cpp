// Recognition, record creation in the text and binary forms, the hand-over of a TIFF preview to
// the companion, and the record's lifecycle: reopen, close with the record kept, free.
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/documents.h"
#include "tests/support/filter_fixture.h"

namespace {

using memstream::Call;
using memstream::Fault;
using memstream::Op;

// Builds the text that failure messages carry, with one indented line for each logged call. An
// empty log gives an empty string.
std::string logText(const std::vector<Call>& calls) {
    std::string text;
    for (const Call& c : calls) text += "  " + memstream::describe(c) + "\n";
    return text;
}

// The calls of one kind, in order.
std::vector<Call> callsOf(Op op) {
    // The matching calls are copied out of the log, so the result stays as it was when later calls
    // are logged or the log is cleared. It reaches back only to the last clear or reset, which is
    // why tests clear the log before the part they examine.
    std::vector<Call> out;
    for (const Call& c : memstream::log()) {
        if (c.op == op) out.push_back(c);
    }
    return out;
}

// The companion's calls, by ordinal only.
std::vector<int32_t> ordinals(const Companion& companion) {
    // Arguments are dropped, so that a whole sequence can be compared with one vector, such as {5,
    // 6, 5, 4}. Tests that care about arguments read companion.calls() themselves.
    std::vector<int32_t> out;
    for (const StubCall& call : companion.calls()) out.push_back(call.ordinal);
    return out;
}

// Copies by the string's length, so NUL bytes inside it are kept and no terminator is added.
std::vector<uint8_t> bytesOf(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Ends with its newline, so that further header lines can be appended directly after it.
const std::string kBox = "%%BoundingBox: 0 0 40 30\n";

// Builds a binary document that has a PostScript section and a TIFF preview. The default
// PostScript has a bounding box, so creation can succeed. Tests pass their own text to leave the
// box out, and withMetafile adds the second kind of preview.
std::vector<uint8_t> previewDocument(const std::string& postscript = "%!PS-Adobe-3.0 EPSF-3.0\n" + kBox,
                                     bool withMetafile = false) {
    docs::BinaryLayout layout;
    layout.postscript = postscript;
    // The explicit length keeps the NUL that ends the four-byte TIFF mark. Built from the bare
    // literal, the string would stop after the three visible characters.
    layout.tiff = std::string("II*\0", 4) + "a small TIFF";
    if (withMetafile) layout.metafile = "\x01\x00\x09\x00metafile";
    return docs::binaryDocument(layout);
}

// ---- Recognition ------------------------------------------------------------------------------

TEST_F(FilterTest, VerifyLooksAtTheFirstBytesOnly) {
    struct Case {
        const char* label;
        std::vector<uint8_t> bytes;
        int32_t result;
    };
    // The accepted rows have '%' as first byte, '!' as second byte, or the complete four-byte
    // magic. The rejected rows have none of these: "!%xx" holds both characters but in the wrong
    // places, and the magic with 00 at its end has only three bytes right.
    const Case cases[] = {
        {"text form", bytesOf("%!PS-Adobe-3.0"), 1},
        {"a PDF file", bytesOf("%PDF-1.4"), 1},
        {"a letter and '!'", bytesOf("A!xx"), 1},
        {"binary magic", {0xC5, 0xD0, 0xD3, 0xC6}, 1},
        {"magic with a wrong last byte", {0xC5, 0xD0, 0xD3, 0x00}, 0},
        {"C5 then '!'", {0xC5, '!', 0, 0}, 1},
        {"neither", bytesOf("GIF89a"), 0},
        {"zeros", {0, 0, 0, 0}, 0},
        {"'!' first", bytesOf("!%xx"), 0},
    };
    // Leaves a known message in the error buffer before the loop. If verify recorded an error for
    // a rejected row, or cleared the buffer, the comparison after the loop would no longer find
    // this text.
    filter().PXDLimg_name(nullptr, 0);
    for (const Case& c : cases) {
        // The call gets a pointer and two zeros, not the vector's size, so a new row should supply
        // at least the four bytes that the binary magic takes up.
        EXPECT_EQ(filter().PXDLverify_img(c.bytes.data(), 0, 0), c.result) << c.label;
    }
    EXPECT_EQ(errorText(), "Invalid image handle.") << "verify records no error";
    EXPECT_EQ(memstream::log().size(), 0u);
}

// ---- Creation ---------------------------------------------------------------------------------

TEST_F(FilterTest, TextFormMeasuresTheStreamThenScansFromTheDocumentStart) {
    // The document is placed at offset 100 of its stream, so positions counted from the stream's
    // start differ from those counted from the document's start.
    const std::string doc = docs::textDocument("0 0 612 792", "%%EOF\n");
    Opened o = openDocument(doc, 100);
    ASSERT_EQ(o.status, STATUS_OK);
    ASSERT_NE(o.handle, nullptr);
    const uint32_t h = o.stream;
    const uint32_t end = 100 + static_cast<uint32_t>(doc.size());
    // Each entry is operation, stream, two arguments and result. For a seek the arguments are
    // offset and origin: 0 is the start, 1 the current position, 2 the end. Reading 32 bytes from
    // 100 leaves the position at 132; the length is found by seeking to the end, and 132 is then
    // restored. The scan goes back to 100 and asks for 512 bytes, but gets only end - 100, because
    // the document is shorter than that.
    const std::vector<Call> expected = {
        {Op::Seek, h, 100, 0, 100},      {Op::Read, h, 32, 0, 32},
        {Op::Seek, h, 0, 1, 132},        {Op::Seek, h, 0, 2, end},
        {Op::Seek, h, 132, 0, 132},      {Op::Seek, h, 100, 0, 100},
        {Op::Seek, h, 0, 1, 100},        {Op::Read, h, 512, 0, end - 100},
    };
    const std::vector<Call> got = memstream::log();
    // Only the start of the log is fixed, so later calls may vary. This has to be an ASSERT,
    // because the loop below indexes got up to the size of expected.
    ASSERT_GE(got.size(), expected.size()) << logText(got);
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(got[i], expected[i]) << i << "\n" << logText(got);
    EXPECT_EQ(memstream::count(Op::Open), 0u);
    EXPECT_EQ(memstream::count(Op::Close), 0u) << "the record keeps the stream";
    EXPECT_EQ(filter().PXDLclose_image(o.handle), STATUS_OK);
    EXPECT_EQ(callsOf(Op::Close).size(), 1u);
    EXPECT_EQ(callsOf(Op::Close)[0].handle, o.stream);
}

// Opens one document per row and checks status, message and cleanup. Failing rows follow the same
// path as good ones, because a failed creation also hands back a record that the caller must
// close.
TEST_F(FilterTest, CreationOutcomes) {
    docs::BinaryLayout metafileOnly;
    metafileOnly.postscript = "%!PS\n" + kBox;
    metafileOnly.metafile = "metafile";
    docs::BinaryLayout neither;
    neither.postscript = "%!PS\n" + kBox;
    neither.checksum = 0x1234;
    docs::BinaryLayout binaryNoBox;
    binaryNoBox.postscript = "%!PS\n%%EOF\n";
    docs::BinaryLayout binaryImage;
    binaryImage.postscript = "%!PS\n" + kBox + "%ImageData: 8 4 8 1 0 8 2 x\n%ImageStyle: 1 4718592 0 0 1\nbeginimage\nff\n";
    // One byte short of the 32-byte header read: 15 for the first line with its newline, 16 for
    // the second. The failure is therefore reported as a read error, although the text starts like
    // a valid header.
    std::string shortText = "%!PS-Adobe-3.0\n%%BoundingBox: 1";  // 31 bytes

    // An empty text marks a row that records no error; the loop then expects the message it put in
    // the buffer beforehand.
    struct Case {
        const char* label;
        std::vector<uint8_t> bytes;
        int32_t status;
        std::string text;
    };
    const Case cases[] = {
        {"text with a box, no image comments", bytesOf(docs::textDocument("0 0 10 10", "%%EOF\n")), STATUS_OK, ""},
        {"image comments before the box", bytesOf("%!PS-Adobe-3.0 EPSF-3.0\n%ImageData: 8 4 8 1 0 8 2 x\n" + kBox), STATUS_OK, ""},
        {"text shorter than 32 bytes", bytesOf(shortText), STATUS_BAD_FILE, "Error reading from file."},
        {"a PDF file", bytesOf("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n1 0 obj\n<< /Type /Catalog >>\nendobj\n"), STATUS_BAD_FILE,
         "Invalid EPSF header information."},
        {"neither form", bytesOf(std::string(40, 'x')), STATUS_BAD_FILE, "Invalid EPSF header information."},
        {"text without a box", bytesOf(docs::textDocument("", "%%Pages: 1\n%%EOF\n")), STATUS_BAD_FILE,
         "Error reading from file."},
        {"lower-case box keyword", bytesOf(docs::textDocument("", "%%boundingbox: 0 0 1 1\n")), STATUS_BAD_FILE,
         "Error reading from file."},
        {"binary, metafile only", docs::binaryDocument(metafileOnly), STATUS_NOT_SUPPORTED,
         "Invalid EPSF image option (Metafile)."},
        {"binary, no preview, any checksum", docs::binaryDocument(neither), STATUS_OK, ""},
        {"binary, TIFF but no companion", previewDocument(), STATUS_OK, ""},
        {"binary, both previews but no companion", previewDocument("%!PS\n" + kBox, true), STATUS_NOT_SUPPORTED,
         "Invalid EPSF image option (Metafile)."},
        {"binary without a box", docs::binaryDocument(binaryNoBox), STATUS_BAD_FILE, "Error reading from file."},
        {"binary with image comments", docs::binaryDocument(binaryImage), STATUS_OK, ""},
        {"empty stream", {}, STATUS_BAD_FILE, "Error reading from file."},
    };
    // The expected results depend on this. With the companion loaded, a document that has both
    // previews opens successfully, as LifecycleIsMirroredOnTheCompanion shows, while here it is
    // refused because of its metafile.
    ASSERT_EQ(GetModuleHandleA(STUB_MODULE_NAME), nullptr) << "these run without the companion";
    for (const Case& c : cases) {
        // Clears the counts and streams of the previous row, so that the checks on opens, open
        // handles and bad closes concern this row alone.
        memstream::reset();
        // A success records nothing: the text stays what an earlier failure left.
        filter().PXDLimg_name(nullptr, 0);
        // A start other than zero makes a row fail if a section offset is used without adding the
        // document's own position.
        Opened o = openDocument(c.bytes, 7);
        EXPECT_EQ(o.status, c.status) << c.label;
        ASSERT_NE(o.handle, nullptr) << c.label << ": the handle is returned, also on failure";
        EXPECT_EQ(errorText(), c.text.empty() ? "Invalid image handle." : c.text) << c.label;
        EXPECT_EQ(memstream::count(Op::Open), 0u) << c.label;
        // The record is live even when creation failed: it is accepted here, and the close below
        // must still release its stream.
        EXPECT_EQ(filter().PXDLimg_name(o.handle, 0), STATUS_OK) << c.label;
        EXPECT_EQ(filter().PXDLclose_image(o.handle), STATUS_OK) << c.label;
        EXPECT_EQ(memstream::openHandles(), 0u) << c.label << ": close_image closed the stream";
        EXPECT_EQ(memstream::badCloses(), 0u) << c.label;
    }
}

// (A header read that delivers fewer bytes is read on: test_reading_on.)
TEST_F(FilterTest, HeaderReadsThatFallShort) {
    const std::string doc = docs::textDocument("0 0 10 10", "");
    struct Case {
        const char* label;
        memstream::FaultPlan fault;
    };
    // Both faults hit the first read, which is the 32-byte header read. The second claims 33
    // bytes, one more than was asked for, and must be treated as an error and not as a full
    // header.
    const Case cases[] = {
        {"nothing delivered", {Op::Read, 1, Fault::Nothing, 0, false}},
        {"more claimed than asked", {Op::Read, 1, Fault::Garbage, 33, false}},
    };
    for (const Case& c : cases) {
        memstream::reset();
        memstream::plan(c.fault);
        Opened o = openDocument(doc);
        EXPECT_EQ(o.status, STATUS_BAD_FILE) << c.label;
        EXPECT_EQ(errorText(), "Error reading from file.") << c.label;
        EXPECT_EQ(memstream::count(Op::Read), 1u) << c.label << ": nothing more is read";
        EXPECT_EQ(filter().PXDLclose_image(o.handle), STATUS_OK);
    }
}

// ---- Reopen and close -------------------------------------------------------------------------

TEST_F(FilterTest, OpenCloseKeepAndCloseImage) {
    Opened o = openDocument(docs::textDocument("0 0 10 10", ""));
    ASSERT_EQ(o.status, STATUS_OK);
    // Drops the calls made during creation, so the log from here on shows only what the reopen and
    // close entries do.
    memstream::clearLog();

    EXPECT_EQ(filter().PXDLopen(o.handle, 0), STATUS_OK);
    EXPECT_EQ(memstream::log().size(), 0u) << "an open stream is not opened again";

    EXPECT_EQ(filter().PXDLclose_keep(o.handle), STATUS_OK);
    // The second close finds no open stream. It still answers STATUS_OK, but must not call the
    // host's close again.
    EXPECT_EQ(filter().PXDLclose_keep(o.handle), STATUS_OK);
    ASSERT_EQ(callsOf(Op::Close).size(), 1u) << "closed once";
    EXPECT_EQ(callsOf(Op::Close)[0].handle, o.stream);

    EXPECT_EQ(filter().PXDLopen(o.handle, 0), STATUS_OK);
    const std::vector<Call> opens = callsOf(Op::Open);
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0].handle, o.source) << "open is given the record's source";
    EXPECT_EQ(opens[0].a, 0u) << "mode 0";
    // The host's result is the new stream. It is kept because the final close must be given this
    // one and not o.stream, which was already closed.
    const uint32_t reopened = opens[0].result;
    EXPECT_NE(reopened, 0u);

    EXPECT_EQ(filter().PXDLclose_image(o.handle), STATUS_OK);
    // The log was not cleared in between, so index 0 is still the close made by PXDLclose_keep and
    // index 1 is the one made by PXDLclose_image.
    const std::vector<Call> closes = callsOf(Op::Close);
    ASSERT_EQ(closes.size(), 2u);
    EXPECT_EQ(closes[1].handle, reopened) << "the reopened stream is the one closed";
    EXPECT_EQ(memstream::openHandles(), 0u);
    EXPECT_EQ(memstream::badCloses(), 0u);
}

TEST_F(FilterTest, OpenThatTheHostRefuses) {
    Opened o = openDocument(docs::textDocument("0 0 10 10", ""));
    ASSERT_EQ(o.status, STATUS_OK);
    // The stream must be closed first. While it is open, PXDLopen does not call the host's open,
    // and the planned refusal would never take effect.
    filter().PXDLclose_keep(o.handle);
    memstream::plan({Op::Open, 1, Fault::Refuse, 0, false});
    EXPECT_EQ(filter().PXDLopen(o.handle, 0), STATUS_OPEN_FAILED);
    EXPECT_EQ(errorText(), "Cannot open file.");
    // Removes the earlier, legitimate close from the log, so the count below covers only the two
    // closes that follow the failed open.
    memstream::clearLog();
    EXPECT_EQ(filter().PXDLclose_keep(o.handle), STATUS_OK);
    EXPECT_EQ(filter().PXDLclose_image(o.handle), STATUS_OK);
    EXPECT_EQ(memstream::count(Op::Close), 0u) << "no stream was open";
    EXPECT_EQ(memstream::badCloses(), 0u);
}

TEST_F(FilterTest, AFreedOrMadeUpHandleNamesNoRecord) {
    Opened o = openDocument(docs::textDocument("0 0 10 10", ""));
    ASSERT_EQ(o.status, STATUS_OK);
    ASSERT_EQ(filter().PXDLclose_image(o.handle), STATUS_OK);
    memstream::clearLog();
    // A made-up value with the handle bit (0x2) set: the real GlobalLock takes a value without
    // it for the address of a fixed block.
    const HGLOBAL handles[] = {o.handle, nullptr, reinterpret_cast<HGLOBAL>(0x1234567A)};
    for (HGLOBAL h : handles) {
        struct Step {
            const char* label;
            int32_t status;
        };
        // The entries are called while this array is being filled, in the order written, so the
        // four calls are over before the first status is checked. The message compared after the
        // loop is therefore the one left by PXDLclose_image.
        const Step steps[] = {
            {"open", filter().PXDLopen(h, 0)},
            {"close keep", filter().PXDLclose_keep(h)},
            {"image name", filter().PXDLimg_name(h, 0)},
            {"close image", filter().PXDLclose_image(h)},
        };
        for (const Step& s : steps) {
            EXPECT_EQ(s.status, STATUS_INVALID_HANDLE) << s.label;
        }
        EXPECT_EQ(errorText(), "Invalid image handle.");
    }
    EXPECT_EQ(memstream::log().size(), 0u) << "nothing is done with the stream";
}

// ---- The TIFF preview and the companion -------------------------------------------------------

class PreviewTest : public CompanionTest {};

TEST_F(PreviewTest, HandOverGivesTheCompanionASecondStreamAtTheTiffSection) {
    const std::vector<uint8_t> doc = previewDocument();
    // The words at bytes 20 and 4 of the binary header give the offsets of the TIFF and PostScript
    // sections, counted from the document's start. The document begins at 100 in its stream, so
    // the test adds 100 to each before comparing.
    const uint32_t tiffOffset = docs::word(doc, 20);
    Opened o = openDocument(doc, 100);
    ASSERT_EQ(o.status, STATUS_OK);

    const std::vector<Call> opens = callsOf(Op::Open);
    // The record's own stream was supplied by the caller and is not logged as an open. The single
    // open is thus the extra stream made for the companion from the same source.
    ASSERT_EQ(opens.size(), 1u) << logText(memstream::log());
    EXPECT_EQ(opens[0].handle, o.source);
    EXPECT_EQ(opens[0].a, 0u);
    const uint32_t second = opens[0].result;
    ASSERT_NE(second, 0u);
    EXPECT_NE(second, o.stream);

    const std::vector<StubCall> calls = companion.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].ordinal, 3);
    EXPECT_EQ(calls[0].args[0], o.source);
    EXPECT_NE(calls[0].args[1], 0u) << "the address of the record's companion image";
    EXPECT_EQ(calls[0].args[2], second);
    EXPECT_EQ(calls[0].args[3], 100u + tiffOffset);
    EXPECT_EQ(calls[0].args[4], 0u);
    EXPECT_EQ(calls[0].args[5], reinterpret_cast<uintptr_t>(memstream::procs()));

    // The bounding box is scanned in our own stream, at the PostScript section.
    bool seekToSection = false;
    for (const Call& c : memstream::log()) {
        if (c.op == Op::Seek && c.handle == o.stream && c.b == 0 && c.a == 100 + docs::word(doc, 4)) {
            seekToSection = true;
        }
        // A logged open carries the source as its handle and the new stream as its result, so
        // opens are exempt. A read, seek or close on the second stream would mean that the filter
        // moved or ended a stream it had handed over.
        EXPECT_NE(c.handle == second && c.op != Op::Open, true) << "the second stream is the companion's";
    }
    EXPECT_TRUE(seekToSection) << logText(memstream::log());
    EXPECT_EQ(filter().PXDLclose_image(o.handle), STATUS_OK);
}

TEST_F(PreviewTest, LifecycleIsMirroredOnTheCompanion) {
    Opened o = openDocument(previewDocument("%!PS\n" + kBox, true));  // the metafile is not looked at
    ASSERT_EQ(o.status, STATUS_OK);
    // Saved before the reset, so the comparisons below do not depend on what the reset leaves in
    // the script.
    const uintptr_t image = companion.script()->imageHandle;
    companion.reset();
    memstream::clearLog();

    EXPECT_EQ(filter().PXDLopen(o.handle, 0), STATUS_OK);  // already open: the companion still hears
    EXPECT_EQ(filter().PXDLclose_keep(o.handle), STATUS_OK);
    EXPECT_EQ(filter().PXDLopen(o.handle, 0), STATUS_OK);
    EXPECT_EQ(filter().PXDLclose_image(o.handle), STATUS_OK);

    const std::vector<StubCall> calls = companion.calls();
    // Ordinal 5 follows PXDLopen, 6 follows PXDLclose_keep and 4 follows PXDLclose_image, each
    // once per call and in the same order.
    ASSERT_EQ(ordinals(companion), (std::vector<int32_t>{5, 6, 5, 4}));
    EXPECT_EQ(calls[0].args[0], image);
    EXPECT_EQ(calls[0].args[1], o.stream) << "the record's own stream";
    EXPECT_EQ(calls[1].args[0], image);
    const std::vector<Call> opens = callsOf(Op::Open);
    ASSERT_GE(opens.size(), 1u);
    EXPECT_EQ(opens[0].handle, o.source);
    EXPECT_EQ(calls[2].args[1], opens[0].result) << "the reopened stream";
    EXPECT_EQ(calls[3].args[0], image);

    // Our stream is closed before the companion is told to close its own.
    const std::vector<Call> closes = callsOf(Op::Close);
    // Two rounds of closing, two streams in each: indexes 0 and 2 are the record's own stream,
    // before and after the reopen, and the close after each belongs to the companion.
    ASSERT_EQ(closes.size(), 4u) << logText(memstream::log());
    EXPECT_EQ(closes[0].handle, o.stream);
    EXPECT_EQ(closes[2].handle, opens[0].result);
    EXPECT_EQ(companion.openStreams(), 0);
    EXPECT_EQ(memstream::openHandles(), 0u);
    EXPECT_EQ(memstream::badCloses(), 0u);

    // After close_image the handle names nothing, and the companion hears of it no more.
    companion.reset();
    EXPECT_EQ(filter().PXDLclose_image(o.handle), STATUS_INVALID_HANDLE);
    EXPECT_EQ(companion.callCount(), 0);
}

TEST_F(PreviewTest, AFailedOpenLeavesTheTextOfWhatFailed) {
    std::strcpy(companion.script()->errorText, "TIFF reopen failed.");
    Opened o = openDocument(previewDocument());
    ASSERT_EQ(o.status, STATUS_OK);
    // Closes the record's stream, so that the opens in the loop have to ask the host. The close at
    // the end of each round prepares the next one in the same way.
    filter().PXDLclose_keep(o.handle);

    struct Case {
        const char* label;
        bool hostRefuses;
        int32_t companionResult;
        int32_t status;
        const char* text;
        std::vector<int32_t> ordinals;
    };
    // The host's refusal is planned last: a planned fault stays for the rest of the test. When
    // the host's open fails the companion is not asked, so its text (here a stale one) must not
    // replace ours.
    const Case cases[] = {
        {"the companion's open fails", false, 7, 7, "TIFF reopen failed.", {5, 14, 6}},
        {"the host's open fails", true, 1, STATUS_OPEN_FAILED, "Cannot open file.", {6}},
    };
    for (const Case& c : cases) {
        companion.reset();
        std::strcpy(companion.script()->errorText, "TIFF reopen failed.");
        companion.script()->result[5] = c.companionResult;
        memstream::clearLog();
        if (c.hostRefuses) memstream::plan({Op::Open, 1, Fault::Refuse, 0, false});
        EXPECT_EQ(filter().PXDLopen(o.handle, 0), c.status) << c.label;
        EXPECT_EQ(errorText(), c.text) << c.label;
        EXPECT_EQ(errorText(), c.text) << c.label << ": fetched again unchanged";
        filter().PXDLclose_keep(o.handle);
        EXPECT_EQ(ordinals(companion), c.ordinals) << c.label;
        const std::vector<StubCall> calls = companion.calls();
        for (const StubCall& call : calls) {
            if (call.ordinal == 14) {
                EXPECT_EQ(call.args[1], 99u) << c.label;
            }
        }
    }
    // The next error of ours replaces the companion's text.
    filter().PXDLimg_name(nullptr, 0);
    EXPECT_EQ(errorText(), "Invalid image handle.");
    EXPECT_EQ(filter().PXDLclose_image(o.handle), STATUS_OK);
}

// A host whose `open` stores a word and then fails (a CreateFile wrapper leaves
// INVALID_HANDLE_VALUE; a stale handle would name another document's stream): the record's
// stream reads as closed, so no callback is handed that word, rows and positioning answer 4 where
// the record has rows, and neither close entry calls `close`.
TEST_F(PreviewTest, AnOpenThatStoresAWordAndFailsLeavesTheStreamClosed) {
    // The placeholder record has no rows to deliver, so its row entries answer STATUS_OK without
    // needing a stream. The other two need one and report the failed open.
    struct Mode {
        const char* label;
        std::vector<uint8_t> document;
        int32_t rowsStatus;  // PXDLset_row and PXDLread_rows after the failed open
    };
    const Mode modes[] = {
        {"embedded image",
         bytesOf(docs::embeddedImage(4, 2, 8, 4, 72, {"00112233", "44556677"})), STATUS_OPEN_FAILED},
        {"preview", previewDocument(), STATUS_OPEN_FAILED},
        {"placeholder", bytesOf(docs::textDocument("0 0 10 10", "")), STATUS_OK},
    };
    struct Word {
        const char* label;
        uint32_t value;  // 0: the live stream of another document
    };
    const Word words[] = {{"INVALID_HANDLE_VALUE", 0xFFFFFFFFu}, {"another document's stream", 0}};
    for (const Mode& m : modes) {
        for (const Word& w : words) {
            const std::string label = std::string(m.label) + ", " + w.label;
            // Also removes the fault planned in the previous round; otherwise it could strike
            // while this round's documents are being opened.
            memstream::reset();
            companion.reset();
            Opened other = openDocument(docs::textDocument("0 0 5 5", ""));
            Opened o = openDocument(m.document);
            ASSERT_EQ(o.status, STATUS_OK) << label;
            ASSERT_EQ(filter().PXDLclose_keep(o.handle), STATUS_OK) << label;
            // The other document's stream is known only at run time, so the table marks it with 0
            // and the real value is filled in here.
            const uint32_t stored = w.value != 0 ? w.value : other.stream;
            memstream::clearLog();
            memstream::plan({Op::Open, 1, Fault::StoreAndRefuse, stored, false});
            EXPECT_EQ(filter().PXDLopen(o.handle, 0), STATUS_OPEN_FAILED) << label;
            EXPECT_EQ(errorText(), "Cannot open file.") << label;

            // Room for two rows of four bytes, filled with a pattern. It must be unchanged
            // afterwards in each mode, including the placeholder, whose read succeeds.
            std::vector<uint8_t> rows(2 * 4, 0xEE);
            EXPECT_EQ(filter().PXDLset_row(o.handle, 0), m.rowsStatus) << label;
            if (m.rowsStatus != STATUS_OK) {
                EXPECT_EQ(errorText(), "Cannot open file.") << label;
            }
            EXPECT_EQ(filter().PXDLread_rows(o.handle, rows.data(), 2, 4, 0, 0), m.rowsStatus)
                << label;
            if (m.rowsStatus != STATUS_OK) {
                EXPECT_EQ(errorText(), "Cannot open file.") << label;
            }
            EXPECT_EQ(rows, std::vector<uint8_t>(2 * 4, 0xEE)) << label;
            EXPECT_EQ(filter().PXDLclose_keep(o.handle), STATUS_OK) << label;
            EXPECT_EQ(filter().PXDLclose_image(o.handle), STATUS_OK) << label;

            // Taken before the other document is closed, since that close is legitimate and would
            // be logged too. The one call left is the failed open, so the row and close entries
            // made no callback.
            const std::vector<Call> calls = memstream::log();
            ASSERT_EQ(calls.size(), 1u) << label << ": only the open\n" << logText(calls);
            EXPECT_EQ(calls[0].op, Op::Open) << label;
            for (const StubCall& call : companion.calls()) {
                EXPECT_NE(call.ordinal, 5) << label << ": the companion is not opened";
                EXPECT_NE(call.ordinal, 7) << label << ": nor read";
                EXPECT_NE(call.ordinal, 8) << label << ": nor positioned";
            }
            // If this record had closed the stored stream, the other record's close below would
            // come second and the open and bad close counts would show it.
            EXPECT_EQ(memstream::badCloses(), 0u) << label;
            EXPECT_EQ(filter().PXDLclose_image(other.handle), STATUS_OK) << label;
            EXPECT_EQ(memstream::openHandles(), 0u) << label << ": the other document's stream was closed by its own record only";
        }
    }
}

TEST_F(PreviewTest, FailedHandOvers) {
    struct Case {
        const char* label;
        bool refuseSecond;
        int32_t initResult;
        uintptr_t imageLeft;
        std::string postscript;
        std::vector<int32_t> ordinals;  // through init and close_image
        uintptr_t closedImage;
    };
    // Closing the record calls ordinal 4 in each row, with whatever image handle the record holds.
    // When the second stream is refused, ordinal 3 is not called, so 0x7100 never reaches the
    // record and 4 gets 0. An init that returns 9 has failed, yet the 0x7200 it left behind is
    // still passed on for release. In the last row init succeeds and the missing box causes the
    // failure.
    const Case cases[] = {
        {"second stream refused", true, 1, 0x7100, "%!PS\n" + kBox, {4}, 0},
        {"init fails", false, 0, 0, "%!PS\n" + kBox, {3, 4}, 0},
        {"init fails, leaving a handle", false, 9, 0x7200, "%!PS\n" + kBox, {3, 4}, 0x7200},
        {"no box after the hand-over", false, 1, 0x7300, "%!PS\n%%EOF\n", {3, 4}, 0x7300},
    };
    for (const Case& c : cases) {
        memstream::reset();
        companion.reset();
        companion.script()->result[3] = c.initResult;
        companion.script()->imageHandle = c.imageLeft;
        // Refusing the first open hits the companion's stream, because the record's own stream
        // does not come from a logged open.
        if (c.refuseSecond) memstream::plan({Op::Open, 1, Fault::Refuse, 0, false});
        Opened o = openDocument(previewDocument(c.postscript));
        EXPECT_EQ(o.status, STATUS_BAD_FILE) << c.label;
        EXPECT_EQ(errorText(), "Error reading from file.") << c.label;
        EXPECT_EQ(filter().PXDLclose_image(o.handle), STATUS_OK) << c.label;
        EXPECT_EQ(ordinals(companion), c.ordinals) << c.label;
        const std::vector<StubCall> calls = companion.calls();
        // Calling back() on an empty vector is undefined. When there are calls, the last is the
        // one made by PXDLclose_image.
        if (!calls.empty()) {
            EXPECT_EQ(calls.back().args[0], c.closedImage) << c.label;
        }
    }
}

TEST_F(PreviewTest, ACompanionThatIsNotLoadedIsNotUsed) {
    // The fixture has already loaded the companion, so it is removed here to get the case where a
    // TIFF preview exists but nothing can take it.
    unloadCompanion(&companion);
    ASSERT_EQ(GetModuleHandleA(STUB_MODULE_NAME), nullptr);
    Opened o = openDocument(previewDocument());
    EXPECT_EQ(o.status, STATUS_OK);
    EXPECT_EQ(memstream::count(Op::Open), 0u) << "no second stream without the companion";
    EXPECT_EQ(filter().PXDLclose_image(o.handle), STATUS_OK);
    // The count is read through the companion object, so the library has to be loaded again first.
    companion = loadCompanion();
    EXPECT_EQ(companion.callCount(), 0);
}

}  // namespace
