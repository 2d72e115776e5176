// PostScript printing on the recording device context (every write journalled, results
// scripted per write) and on the printer device (writes handed to a sink).
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/portable/gdi_controls.h"
#include "platform/portable/portable_controls.h"
#include "record/eps_image.h"
#include "record/errors.h"
#include "tests/support/documents.h"
#include "tests/support/filter_fixture.h"

namespace {

// Prints documents through `PXDLprint` and compares what reaches the device context with the
// stream it must produce: eleven prologue lines, one `locate` line, the PostScript section in
// chunks, and a trailer. The tests open a built document with `printable`, create a context, run
// the print, then read the result back from the journal or from the sink's buffer.
// `passThroughWrites` reduces a journal to its PostScript writes, and `writeLabels` turns those
// into a short string to compare. Stream faults and slices are set after the document is open and
// before the print, because opening uses the same stream layer.
const char* const kPrologue[] = {
    "/sv save def\r",
    "0 setgray 0 setlinecap 1 setlinewidth 0 setlinejoin 10 setmiterlimit [] 0 setdash\r",
    "newpath\r",
    "/locate { 12 dict begin [/clipb /clipr /clipt /clipl /dstb /dstr /dstt /dstl /srcb /srcr "
    "/srct /srcl]\r",
    "{ exch def } forall \r",
    "clipl clipt moveto clipl clipb lineto clipr clipb lineto clipr clipt lineto clipl clipt "
    "lineto clip\r",
    "dstl dstt translate\r",
    "dstr dstl sub srcr srcl sub div dstb dstt sub srcb srct sub div scale\r",
    "srcl neg srct neg translate\r",
    "newpath end } bind def\r",
    "/showpage {} def\r",
};
// Counts include the closing carriage return but not the terminating null: "newpath\r" is 8. A
// line and its count must be changed together, and the golden conversation repeats both.
const unsigned kPrologueCounts[] = {13, 82, 8, 102, 21, 100, 20, 70, 28, 23, 17};
// Twelve bytes. The leading line feed separates the operator from a section that does not end in a
// line break, such as section(60), which ends in "fgh". `sv` is the state saved by the first
// prologue line.
const std::string kTrailer = "\nsv restore\r";

// These comments take 51 bytes (24 + 27), so a section must be longer than that to hold any
// letters. The box is 100 by 200, the size of the source rectangle in most cases below.
const std::string kSectionStart = "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 100 200\n";

// A PostScript section of exactly `size` bytes: the comments above, then 'a' .. 'z' over and
// over, with 0x1A at each of `marks`.
std::string section(size_t size, const std::vector<size_t>& marks = {}) {
    // The letter depends on the position in the whole string, not on the number of letters so far.
    // The first one goes to index 51, and 51 % 26 = 25 gives 'z', so section(60) ends in
    // "zabcdefgh", as the golden text expects.
    std::string s = kSectionStart;
    while (s.size() < size) s += static_cast<char>('a' + s.size() % 26);
    // Cuts the comments themselves when `size` is below 51; otherwise the loop has already reached
    // the exact length.
    s.resize(size);
    // Marks overwrite bytes and do not insert them, so the length stays `size`. There is no bounds
    // check: a mark must be below `size`.
    for (size_t at : marks) s[at] = '\x1A';
    return s;
}

// Half open: range(512, 1024) yields 512 to 1023, exactly one full chunk of marks.
std::vector<size_t> range(size_t from, size_t to) {
    std::vector<size_t> out;
    for (size_t i = from; i < to; ++i) out.push_back(i);
    return out;
}

// Keeps the announced count apart from the recorded bytes, so a test can check either one.
struct Write {
    unsigned count;
    std::string bytes;
};

// Collects the PostScript writes of a journal in call order. The support query is journalled under
// the name "Escape" too, so the escape number has to be compared as well; otherwise the query
// would shift all write indexes by one.
std::vector<Write> passThroughWrites(HDC dc) {
    std::vector<Write> out;
    for (const PortableGdiCall& call : portableJournal(dc)) {
        if (call.name != "Escape" || call.escape != POSTSCRIPT_PASSTHROUGH) continue;
        // The input size is the same for short and long writes: 514 for the 13 bytes of the first
        // line as well as for a full chunk of 512. Only the count tells how much of the input is
        // meant.
        EXPECT_EQ(call.inputSize, 514);
        out.push_back(Write{call.passThroughCount,
                            std::string(call.bytes.begin(), call.bytes.end())});
    }
    return out;
}

// Names each write: P1 .. P11 for the prologue lines, "locate", "trailer", or the section's
// byte count.
std::string writeLabels(const std::vector<Write>& writes) {
    // A label starts as the announced count and is replaced when the bytes match something known.
    // Section chunks match nothing and so keep their number, as in "locate 512 488 trailer".
    std::string labels;
    for (const Write& w : writes) {
        std::string label = std::to_string(w.count);
        for (int i = 0; i < 11; ++i) {
            if (w.bytes == kPrologue[i]) label = "P" + std::to_string(i + 1);
        }
        if (w.bytes.size() > 7 && w.bytes.compare(w.bytes.size() - 7, 7, "locate\n") == 0) {
            label = "locate";
        }
        if (w.bytes == kTrailer) label = "trailer";
        labels += (labels.empty() ? "" : " ") + label;
    }
    return labels;
}

// Owns the recording contexts and image handles that its helpers create and releases them in
// `TearDown`, so a test may stop at a failed ASSERT without cleaning up. Tests that loop over
// cases collect several of both before that happens.
class Print : public FilterTest {
protected:
    void TearDown() override {
        for (HDC dc : dcs_) portableDeleteDc(dc);
        for (HGLOBAL h : handles_) filter().PXDLclose_image(h);
    }
    HDC recordingDc(const PortableRecordingSetup& setup = PortableRecordingSetup{}) {
        dcs_.push_back(portableCreateRecordingDc(&setup));
        return dcs_.back();
    }
    // A binary-form document with `postscript` as its section, its bitmap header built (which
    // gives the record the bounding box's size).
    HGLOBAL printable(const std::string& postscript, bool buildHeader = true) {
        docs::BinaryLayout layout;
        layout.postscript = postscript;
        const Opened doc = openDocument(docs::binaryDocument(layout));
        EXPECT_EQ(doc.status, STATUS_OK);
        // Registered before the header is built, so the image is closed whatever the later steps
        // do. The list also keeps the real handle when a test overwrites its own copy with a bad
        // one.
        handles_.push_back(doc.handle);
        if (buildHeader) {
            DibInfo info = {};
            EXPECT_EQ(filter().PXDLbuildDIBhead(doc.handle, &info), STATUS_OK);
            // The header comes back as a pointer into a locked global block that the caller has to
            // release. The handle is recovered from the pointer first, since unlocking and freeing
            // both need it.
            const HGLOBAL block = GlobalHandle(info.bitmapInfo);
            GlobalUnlock(block);
            GlobalFree(block);
        }
        return doc.handle;
    }
    std::vector<HDC> dcs_;
    std::vector<HGLOBAL> handles_;
};

// The whole conversation of the first worked example, on a device context that maps logical
// (x, y) to device (2x, 2y): the destination (50, 50, 150, 250) becomes (100, 100, 300, 500).
TEST_F(Print, ConversationOfAWholePrintIsGolden) {
    const std::string ps = section(60);
    const HGLOBAL handle = printable(ps);
    PortableRecordingSetup setup;
    // Doubles both axes, which makes a mix-up of logical and device units visible in the expected
    // numbers: 50 must turn into 100, and 250 into 500.
    setup.mapping.viewportExtX = 2;
    setup.mapping.viewportExtY = 2;
    const HDC dc = recordingDc(setup);
    const RECT destination = {50, 50, 150, 250};
    const RECT source = {0, 0, 100, 200};
    // Drops the calls made while the document was opened, so that the log checked below holds
    // those of the print alone.
    memstream::clearLog();

    EXPECT_EQ(filter().PXDLprint(handle, dc, &destination, &source), STATUS_OK);

    // The order is part of the expectation: support query, rectangle and clip box mapped to device
    // units, a single blank drawn as text, then the PostScript. The blank has to come before the
    // first pass-through write.
    std::string expected =
        "Escape(QUERYESCSUPPORT, 4, 4115, NULL) = 1\n"
        "LPtoDP((50, 50) (150, 250), 2) = TRUE (100, 100) (300, 500)\n"
        "GetClipBox() = SIMPLEREGION (0, 0, 1240, 1754)\n"
        "LPtoDP((0, 0) (1240, 1754), 2) = TRUE (0, 0) (2480, 3508)\n"
        "TextOutA(0, 0, \" \", 1) = TRUE\n"
        "Escape(POSTSCRIPT_PASSTHROUGH, 514, count 13 \"/sv save def\\r\", NULL) = 13\n"
        "Escape(POSTSCRIPT_PASSTHROUGH, 514, count 82 \"0 setgray 0 setlinecap 1 setlinewidth 0 "
        "setlinejoin 10 setmiterlimit [] 0 setdash\\r\", NULL) = 82\n"
        "Escape(POSTSCRIPT_PASSTHROUGH, 514, count 8 \"newpath\\r\", NULL) = 8\n"
        "Escape(POSTSCRIPT_PASSTHROUGH, 514, count 102 \"/locate { 12 dict begin [/clipb /clipr "
        "/clipt /clipl /dstb /dstr /dstt /dstl /srcb /srcr /srct /srcl]\\r\", NULL) = 102\n"
        "Escape(POSTSCRIPT_PASSTHROUGH, 514, count 21 \"{ exch def } forall \\r\", NULL) = 21\n"
        "Escape(POSTSCRIPT_PASSTHROUGH, 514, count 100 \"clipl clipt moveto clipl clipb lineto "
        "clipr clipb lineto clipr clipt lineto clipl clipt lineto clip\\r\", NULL) = 100\n"
        "Escape(POSTSCRIPT_PASSTHROUGH, 514, count 20 \"dstl dstt translate\\r\", NULL) = 20\n"
        "Escape(POSTSCRIPT_PASSTHROUGH, 514, count 70 \"dstr dstl sub srcr srcl sub div dstb dstt "
        "sub srcb srct sub div scale\\r\", NULL) = 70\n"
        "Escape(POSTSCRIPT_PASSTHROUGH, 514, count 28 \"srcl neg srct neg translate\\r\", NULL) = "
        "28\n"
        "Escape(POSTSCRIPT_PASSTHROUGH, 514, count 23 \"newpath end } bind def\\r\", NULL) = 23\n"
        "Escape(POSTSCRIPT_PASSTHROUGH, 514, count 17 \"/showpage {} def\\r\", NULL) = 17\n"
        "Escape(POSTSCRIPT_PASSTHROUGH, 514, count 52 \"0 200 101 -2 100 100 300 500 100 100 300 "
        "500 locate\\n\", NULL) = 52\n"
        "Escape(POSTSCRIPT_PASSTHROUGH, 514, count 60 \"%!PS-Adobe-3.0 EPSF-3.0\\n%%BoundingBox: "
        "0 0 100 200\\nzabcdefgh\", NULL) = 60\n"
        "Escape(POSTSCRIPT_PASSTHROUGH, 514, count 12 \"\\nsv restore\\r\", NULL) = 12\n";
    EXPECT_EQ(portableJournalText(dc), expected);
    // Ties the constants together: the counts in the golden text are literals, so this confirms
    // that the table agrees with the actual text of the lines.
    for (int i = 0; i < 11; ++i) {
        EXPECT_EQ(std::strlen(kPrologue[i]), kPrologueCounts[i]) << "line " << i + 1;
    }

    // The stream: the section sought from the start of the stream, read, and closed at the end,
    // although it was open before the call.
    const std::vector<memstream::Call> calls = memstream::log();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].op, memstream::Op::Seek);
    // The section's offset in the document, counted from the start of the stream, so the position
    // left behind by opening does not matter.
    EXPECT_EQ(calls[0].a, 30u);
    EXPECT_EQ(calls[0].b, 0);
    EXPECT_EQ(calls[1].op, memstream::Op::Read);
    EXPECT_EQ(calls[1].a, 60u);
    EXPECT_EQ(calls[2].op, memstream::Op::Close);
    // The print consumes the open stream: after a successful call no handle is left.
    EXPECT_EQ(memstream::openHandles(), 0u);
}

// The `locate` line for bounding boxes, bitmap sizes, rectangles and clip boxes. The record's
// geometry is set directly, as the image-data scan or the bitmap header would leave it.
TEST_F(Print, LocateLines) {
    // `bbox`, `width` and `height` go straight into the record; `deviceClip` becomes the context's
    // clip box. The default mapping leaves the destination numbers as they are.
    struct Case {
        const char* label;
        float bbox[4];
        int32_t width, height;
        RECT source, destination, deviceClip;
        const char* line;
    };
    const RECT page = {0, 0, 2480, 3508};
    // The prologue pops its operands from the last to the first, so a line reads srcl srct srcr
    // srcb, then the same four for dst and clip. For a source of (10, 20, 50, 100) in the
    // fractional box, left is 10.5 + 10, sent as 20, and top is 220.25 - 20, sent as 200. Right is
    // 60.5, sent as 61, and bottom is 120.25, sent as 118: the lower right edges reach slightly
    // past the source. The clip rectangle is the overlap of destination and clip box, or four
    // zeros when they do not meet.
    const Case cases[] = {
        {"first worked example", {0, 0, 100, 200}, 100, 200, {0, 0, 100, 200},
         {100, 100, 300, 500}, page, "0 200 101 -2 100 100 300 500 100 100 300 500 locate\n"},
        {"fractional bounding box", {10.5f, 20.25f, 110.5f, 220.25f}, 100, 200,
         {10, 20, 50, 100}, {100, 100, 300, 500}, page,
         "20 200 61 118 100 100 300 500 100 100 300 500 locate\n"},
        {"clip box cuts the destination", {0, 0, 100, 200}, 100, 200, {0, 0, 100, 200},
         {100, 100, 300, 500}, {150, 0, 2480, 400},
         "0 200 101 -2 100 100 300 500 150 100 300 400 locate\n"},
        {"destination outside the clip box", {0, 0, 100, 200}, 100, 200, {0, 0, 100, 200},
         {100, 100, 300, 500}, {400, 600, 800, 900},
         "0 200 101 -2 100 100 300 500 0 0 0 0 locate\n"},
        // Values beyond 32 bits saturate, and so does the integer step of the bottom.
        {"huge bounding box", {0, 0, 1e10f, 1e10f}, 100, 100, {0, 0, 100, 100},
         {0, 0, 10, 10}, page, "0 2147483647 2147483647 -1 0 0 10 10 0 0 10 10 locate\n"},
        {"huge negative corner", {-1e10f, -1e10f, 0, 0}, 100, 100, {0, 0, 100, 100},
         {0, 0, 10, 10}, page,
         "-2147483648 -2147483648 -1 -2147483648 0 0 10 10 0 0 10 10 locate\n"},
        {"largest rectangle numbers", {0, 0, 100, 200}, 1, 1,
         {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}, {0, 0, 10, 10}, page,
         "-2147483648 2147483647 2147483647 -2147483648 0 0 10 10 0 0 10 10 locate\n"},
    };
    for (const Case& c : cases) {
        // The header is not built here, because width and height are written by hand a few lines
        // below.
        const HGLOBAL handle = printable(section(60), false);
        EpsImage* record = lockImage(handle);
        ASSERT_NE(record, nullptr);
        std::memcpy(record->bbox, c.bbox, sizeof c.bbox);
        record->width = c.width;
        record->height = c.height;
        // The lock must be given back before the print, which works on the same record.
        unlockImage(handle);
        PortableRecordingSetup setup;
        setup.clipBox = c.deviceClip;
        const HDC dc = recordingDc(setup);

        EXPECT_EQ(filter().PXDLprint(handle, dc, &c.destination, &c.source), STATUS_OK)
            << c.label;
        const std::vector<Write> writes = passThroughWrites(dc);
        // An ASSERT, because index 11 is read next: eleven prologue lines come first, which makes
        // `locate` the twelfth write.
        ASSERT_GE(writes.size(), 12u) << c.label;
        EXPECT_EQ(writes[11].bytes, c.line) << c.label;
        EXPECT_EQ(writes[11].count, std::strlen(c.line)) << c.label;
    }
}

// The section goes out byte for byte in writes of at most 512 bytes, 0x1A included; only a run
// of 0x1A bytes that ends the data is left out (the DOS end-of-file mark).
TEST_F(Print, SectionIsSentByteForByteInChunks) {
    struct Case {
        const char* label;
        std::string ps;
        uint32_t slice;        // bytes a read delivers at most, 0: all asked
        int64_t psLength;      // -1: the section's own length
        const char* writes;    // the section's writes, by count
        size_t kept;           // bytes of `ps` that reach the printer
    };
    // A run of 0x1A at the end of a read is held back until it is known whether more data follows.
    // With marks at 510 and 511 the first read of 512 sends 510, the next read brings data, so the
    // 2 held bytes go out on their own, then the 488. With marks from 500 to 1023 nothing follows,
    // so 12 + 512 bytes are dropped and only 500 are sent. A mark at the start of a chunk needs no
    // holding back.
    const Case cases[] = {
        {"two chunks", section(1000), 0, -1, "512 488", 1000},
        {"short reads", section(1000), 300, -1, "300 300 300 100", 1000},
        {"0x1A inside chunks", section(1000, {100, 600}), 0, -1, "512 488", 1000},
        {"0x1A last and first in chunks", section(1000, {511, 512}), 0, -1, "511 1 488", 1000},
        {"0x1A first in a chunk", section(1000, {512}), 0, -1, "512 488", 1000},
        {"0x1A ending a chunk, more follows", section(1000, {510, 511}), 0, -1, "510 2 488",
         1000},
        {"0x1A ending short reads", section(700, {298, 299}), 300, -1, "298 2 300 100", 700},
        {"a chunk of 0x1A, more follows", section(1100, range(512, 1024)), 0, -1, "512 512 76",
         1100},
        {"end-of-file mark dropped", section(1000, {997, 998, 999}), 0, -1, "512 485", 997},
        {"end-of-file mark of a whole chunk", section(1024, range(500, 1024)), 0, -1, "500",
         500},
        {"length past the stream's end", section(1000, {999}), 0, 5000, "512 487", 999},
        {"length 0", section(100), 0, 0, "", 0},
        // Lengths are unsigned: one of 2 GiB or more streams until the stream ends.
        {"length of 2 GiB", section(100), 0, 0x80000000u, "100", 100},
        {"largest length", section(100), 0, 0xFFFFFFFFu, "100", 100},
    };
    for (const Case& c : cases) {
        const HGLOBAL handle = printable(c.ps);
        // The field is wider than the record's and signed, so that -1 can mean "leave it" while 0
        // and 0xFFFFFFFF remain usable as real lengths.
        if (c.psLength >= 0) {
            EpsImage* record = lockImage(handle);
            ASSERT_NE(record, nullptr);
            record->header.psLength = static_cast<uint32_t>(c.psLength);
            unlockImage(handle);
        }
        // Set only now, so opening the document reads in full, and set back to 0 after the print
        // for the same reason in the next round.
        memstream::setSlice(c.slice);
        const HDC dc = recordingDc();
        const RECT destination = {0, 0, 100, 200};
        const RECT source = {0, 0, 100, 200};

        EXPECT_EQ(filter().PXDLprint(handle, dc, &destination, &source), STATUS_OK) << c.label;
        memstream::setSlice(0);
        const std::vector<Write> writes = passThroughWrites(dc);
        // Thirteen is the smallest complete print: eleven lines, `locate` and the trailer, with no
        // chunk at all, as in the case of length 0.
        ASSERT_GE(writes.size(), 13u) << c.label;
        std::string counts;
        std::string sent;
        // Starts behind the prologue and `locate` and stops before the last write, the trailer,
        // which is checked separately.
        for (size_t i = 12; i + 1 < writes.size(); ++i) {
            counts += (counts.empty() ? "" : " ") + std::to_string(writes[i].count);
            sent += writes[i].bytes;
        }
        EXPECT_EQ(counts, c.writes) << c.label;
        EXPECT_TRUE(sent == c.ps.substr(0, c.kept)) << c.label;
        EXPECT_EQ(writes.back().bytes, kTrailer) << c.label;
    }
}

// A read that claims more bytes than it was asked for: no write exceeds 512 bytes.
TEST_F(Print, ReadClaimingTooMuchStaysInTheBuffer) {
    const HGLOBAL handle = printable(section(1000));
    // The read reports 70000 bytes. The first write must still be cut to 512, and the next read
    // then supplies the remaining 488. Only the counts are compared here, not the content of the
    // first chunk.
    memstream::plan({memstream::Op::Read, 1, memstream::Fault::Garbage, 70000, false});
    const HDC dc = recordingDc();
    const RECT r = {0, 0, 100, 200};
    EXPECT_EQ(filter().PXDLprint(handle, dc, &r, &r), STATUS_OK);
    EXPECT_EQ(writeLabels(passThroughWrites(dc)),
              "P1 P2 P3 P4 P5 P6 P7 P8 P9 P10 P11 locate 512 488 trailer");
}

// What is sent, the status and the error text when something fails. Writes are numbered from
// 1: the prologue lines 1 to 11, the `locate` line 12, the one section chunk 13, the trailer 14.
TEST_F(Print, Failures) {
    // The cases keep pointers into this string, so it has to outlive them and stay unchanged.
    const std::string all = "P1 P2 P3 P4 P5 P6 P7 P8 P9 P10 P11 locate 60 trailer";
    // Inside this test the enumerator `Write` hides the struct of the same name; the struct could
    // only be named here as `struct Write`.
    enum Setup {
        Write,
        NoPassThrough,
        BadHandle,
        OpenRefused,
        NoExtent,
        NoBitmapSize,
        ReadsNothing,
        NoFormatting
    };
    struct Case {
        const char* label;
        Setup setup;
        unsigned write;  // Write: the write whose result is scripted
        int result;
        int32_t status;
        const char* writes;
        const char* error;  // null: the text recorded before the call stays
        bool opened;        // the stream was reopened and so must be closed again
    };
    const Case cases[] = {
        {"no pass-through", NoPassThrough, 0, 0, STATUS_PRINT_FAILED, "",
         "This image requires a PostScript compatible printer.", false},
        {"handle names no record", BadHandle, 0, 0, STATUS_INVALID_HANDLE, "",
         "Invalid image handle.", false},
        {"stream cannot be opened", OpenRefused, 0, 0, STATUS_OPEN_FAILED, "",
         "Cannot open file.", false},
        {"bounding box without extent", NoExtent, 0, 0, STATUS_PRINT_FAILED, "",
         "Invalid EPSF header information.", false},
        {"bitmap of no size", NoBitmapSize, 0, 0, STATUS_PRINT_FAILED, "",
         "Invalid EPSF header information.", false},
        {"line 1 refused", Write, 1, 0, STATUS_PRINT_FAILED, "P1 P10 P11", nullptr, true},
        {"line 3 short", Write, 3, 7, STATUS_PRINT_FAILED, "P1 P2 P3 P10 P11", nullptr, true},
        {"line 9 too long", Write, 9, 29, STATUS_PRINT_FAILED, "P1 P2 P3 P4 P5 P6 P7 P8 P9 P10 P11",
         nullptr, true},
        {"line 10 refused", Write, 10, -1, STATUS_PRINT_FAILED,
         "P1 P2 P3 P4 P5 P6 P7 P8 P9 P10 P11", nullptr, true},
        {"line 11 refused", Write, 11, 0, STATUS_PRINT_FAILED, "P1 P2 P3 P4 P5 P6 P7 P8 P9 P10 P11",
         nullptr, true},
        {"locate refused", Write, 12, 0, STATUS_OK, all.c_str(), nullptr, true},
        {"chunk refused", Write, 13, 0, STATUS_OK, all.c_str(), nullptr, true},
        {"trailer short", Write, 14, 11, STATUS_PRINT_FAILED, all.c_str(), nullptr, true},
        {"trailer refused", Write, 14, -1, STATUS_PRINT_FAILED, all.c_str(), nullptr, true},
        {"read delivers nothing", ReadsNothing, 0, 0, STATUS_OK,
         "P1 P2 P3 P4 P5 P6 P7 P8 P9 P10 P11 locate trailer", nullptr, true},
        // The locate line cannot be formatted (on Windows: the library that formats it could
        // not be loaded): no page is sent, and the print does not report success.
        {"locate line not formatted", NoFormatting, 0, 0, STATUS_PRINT_FAILED,
         "P1 P2 P3 P4 P5 P6 P7 P8 P9 P10 P11", nullptr, true},
    };
    for (const Case& c : cases) {
        // Also forgets streams left open by the previous case. The bad handle case leaves one
        // open, and the case after it expects a count of 0.
        memstream::reset();
        // With the header built, the record already has a bitmap size, so the "without extent"
        // case fails because of its box alone.
        HGLOBAL handle = printable(section(60), c.setup != NoBitmapSize);
        if (c.setup == NoExtent || c.setup == NoBitmapSize) {
            // Not described yet, a box less than a point across gives a bitmap of no pixels.
            const float noExtent[4] = {10, 20, 10, 220};
            const float underAPoint[4] = {10, 20, 10.5f, 20.5f};
            EpsImage* record = lockImage(handle);
            ASSERT_NE(record, nullptr);
            std::memcpy(record->bbox, c.setup == NoExtent ? noExtent : underAPoint,
                        sizeof record->bbox);
            unlockImage(handle);
        }
        PortableRecordingSetup setup;
        if (c.setup == NoPassThrough) setup.passThroughSupported = 0;
        const HDC dc = recordingDc(setup);
        if (c.setup == Write) portableScriptEscape(dc, POSTSCRIPT_PASSTHROUGH, c.write, c.result);
        // Replaces only the local copy; the document stays open, which is why this case expects
        // one open stream at the end.
        if (c.setup == BadHandle) handle = reinterpret_cast<HGLOBAL>(uintptr_t{0x1230});
        if (c.setup == OpenRefused) {
            // The stream must be closed first, while the record stays valid; otherwise the print
            // would use the open stream and never reach the refused open.
            filter().PXDLclose_keep(handle);
            memstream::plan({memstream::Op::Open, 1, memstream::Fault::Refuse, 0, false});
        }
        if (c.setup == ReadsNothing) {
            memstream::plan({memstream::Op::Read, 1, memstream::Fault::Nothing, 0, false});
        }
        // Comes after the setup, so that the close just above is not counted as one made by the
        // print.
        memstream::clearLog();
        // Plants a known text. Cases with a null `error` expect to find it again, which shows that
        // a failed write leaves the recorded error alone.
        setError(ERR_EOF);
        const RECT r = {0, 0, 100, 200};

        // The switch is global and not tied to this context, so it is turned off again right after
        // the call; the next case would fail to format its line otherwise.
        portableFailFormatting(c.setup == NoFormatting);
        EXPECT_EQ(filter().PXDLprint(handle, dc, &r, &r), c.status) << c.label;
        portableFailFormatting(false);
        EXPECT_EQ(writeLabels(passThroughWrites(dc)), c.writes) << c.label;
        EXPECT_EQ(errorText(), c.error ? c.error : "Unexpected End of EPSF File reached.")
            << c.label;
        const std::vector<PortableGdiCall>& journal = portableJournal(dc);
        const bool drew = std::any_of(journal.begin(), journal.end(),
                                      [](const PortableGdiCall& call) {
                                          return call.name == "TextOutA";
                                      });
        // The blank is drawn once the checks on printer, handle, box and stream have passed. A
        // case refused earlier must leave no mark on the page.
        EXPECT_EQ(drew, c.opened) << c.label;
        if (c.setup == NoPassThrough) {
            // The support query is the only call: an unsuitable device is not even asked for its
            // clip box.
            EXPECT_EQ(journal.size(), 1u) << c.label;
        }
        if (!c.opened) {
            EXPECT_EQ(memstream::count(memstream::Op::Read), 0u) << c.label;
        }
        EXPECT_EQ(memstream::count(memstream::Op::Close), c.opened ? 1u : 0u) << c.label;
        // Refused calls leave the stream as it was, open in all cases but the one that closed it
        // beforehand. Calls that got further have closed it, whether or not the print succeeded.
        EXPECT_EQ(memstream::openHandles(), c.opened || c.setup == OpenRefused ? 0u : 1u)
            << c.label;
    }
}

// The printer device: its sink receives every write in order, and what the sink answers is
// what the print sees.
TEST_F(Print, MissingRectangleAsksTheDeviceNothing) {
    const HGLOBAL handle = printable("%!PS\n%%BoundingBox: 0 0 100 200\n");
    const RECT rect = {100, 100, 300, 500};
    // One pointer is missing at a time, so each of the two checks is exercised on its own.
    const struct {
        const char* label;
        const RECT* destination;
        const RECT* source;
    } cases[] = {{"no destination", nullptr, &rect}, {"no source", &rect, nullptr}};
    for (const auto& c : cases) {
        const HDC dc = recordingDc();
        memstream::clearLog();
        EXPECT_EQ(filter().PXDLprint(handle, dc, c.destination, c.source), STATUS_BAD_POINTER)
            << c.label;
        // Both pointers are checked before the support query and before any stream access, so
        // journal and log stay empty.
        EXPECT_EQ(portableJournalText(dc), "") << c.label;
        EXPECT_TRUE(memstream::log().empty()) << c.label;
    }
}

TEST_F(Print, PrinterDeviceHandsEveryWriteToTheSink) {
    // Lives on the test's stack and is reached through the sink's context pointer, so it must
    // exist for as long as the context can write.
    struct Job {
        std::string bytes;
        int writes = 0;
        int refuseWrite = 0;  // 1-based; 0: take everything
    };
    // Captures nothing, as it has to convert to a plain function pointer; its state comes in
    // through `context`. The bytes are stored even for the write it refuses.
    const PortablePassThroughSink sink = [](void* context, const uint8_t* bytes, int count) {
        Job* job = static_cast<Job*>(context);
        job->bytes.append(reinterpret_cast<const char*>(bytes), static_cast<size_t>(count));
        // Counts first and compares afterwards, which makes `refuseWrite` 1-based; 0 never
        // matches. Refusing means reporting one byte too few.
        return ++job->writes == job->refuseWrite ? count - 1 : count;
    };
    // The mark at 60 lies inside the data and must be sent; the one at 699 is the last byte and
    // must be dropped. That leaves 699 bytes: 512 + 187.
    const std::string ps = section(700, {60, 699});
    // Write 15 is the trailer, the last one, so both rounds deliver the same bytes and differ only
    // in the status.
    for (int refuse : {0, 15}) {
        const HGLOBAL handle = printable(ps);
        Job job;
        job.refuseWrite = refuse;
        PortablePrinterSetup setup;
        setup.sink = sink;
        setup.sinkContext = &job;
        const HDC dc = portableCreatePrinterDc(&setup);
        const RECT destination = {100, 100, 300, 500};
        const RECT source = {0, 0, 100, 200};

        const int32_t status = filter().PXDLprint(handle, dc, &destination, &source);
        EXPECT_EQ(status, refuse == 15 ? STATUS_PRINT_FAILED : STATUS_OK);
        std::string expected;
        for (const char* line : kPrologue) expected += line;
        expected += "0 200 101 -2 100 100 300 500 100 100 300 500 locate\n";
        expected += ps.substr(0, 699) + kTrailer;
        EXPECT_TRUE(job.bytes == expected);
        EXPECT_EQ(job.writes, 15);  // 11 lines, locate, 512 + 187, trailer
        ASSERT_EQ(portablePrinterTextOut(dc).size(), 1u);
        // Position 0, 0, a separator and the single blank that was drawn, hence the two spaces at
        // the end.
        EXPECT_EQ(portablePrinterTextOut(dc)[0], "0 0  ");
        // Deleted here and not left to `TearDown`, because its sink context points to `job`, which
        // ends with this round.
        portableDeleteDc(dc);
    }
}

}  // namespace
