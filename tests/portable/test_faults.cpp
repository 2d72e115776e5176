// Fault injection over every seam the filter depends on: the host's stream callbacks failing or
// delivering short counts at each call a session reaches, each global-heap allocation failing,
// each companion entry failing or missing, and each pass-through write refused. Whatever
// fails: no crash, the status and error text the entry documents, no block of ours left, and
// every stream closed by the entry that owns it.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/portable/gdi_controls.h"
#include "platform/portable/portable_controls.h"
#include "tests/support/documents.h"
#include "tests/support/filter_fixture.h"

namespace {

using memstream::Fault;
using memstream::Op;

const char kCompanionText[] = "Companion TIFF failure.";
const char kBefore[] = "Invalid image handle.";  // recorded before every session

// ---- Documents ------------------------------------------------------------------------------

// Long enough that parsing, rows and printing each take several 512-byte reads.
std::string filler() {
    std::string text;
    for (int i = 0; i < 40; ++i) text += "% a comment line that only takes room, number " + std::to_string(i) + "\n";
    return text;
}

std::vector<uint8_t> bytesOf(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

std::vector<uint8_t> embeddedDocument() {
    std::vector<std::string> rows;
    for (int r = 0; r < 24; ++r) {
        std::string row;
        for (int i = 0; i < 16; ++i) {
            static const char hex[] = "0123456789ABCDEF";
            row += hex[r & 15];
            row += hex[i];
        }
        rows.push_back(row);
    }
    std::string image = docs::embeddedImage(16, 24, 8, 16, 72, rows);
    // The filler goes right after the bounding-box line, before the image comments.
    const size_t at = image.find("%ImageData:");
    image.insert(at, filler());
    return bytesOf(image);
}

std::vector<uint8_t> placeholderDocument() {
    return bytesOf(docs::textDocument("0 0 300 200", filler() + "showpage\n%%EOF\n"));
}

std::vector<uint8_t> previewDocument() {
    docs::BinaryLayout layout;
    layout.postscript = docs::textDocument("0 0 40 30", filler() + "showpage\n");
    layout.tiff = std::string("II*\0", 4) + "a small TIFF";
    return docs::binaryDocument(layout);
}

std::vector<uint8_t> metafileDocument() {
    docs::BinaryLayout layout;
    layout.postscript = docs::textDocument("0 0 40 30", "showpage\n");
    layout.metafile = "\x01\x00\x09\x00metafile";
    return docs::binaryDocument(layout);
}

struct Scenario {
    const char* label;
    std::vector<uint8_t> bytes;
    bool preview;
};

std::vector<Scenario> scenarios() {
    return {
        {"embedded image", embeddedDocument(), false},
        {"placeholder", placeholderDocument(), false},
        {"preview", previewDocument(), true},
        {"metafile only", metafileDocument(), false},
    };
}

// ---- One host session -----------------------------------------------------------------------

struct Step {
    std::string entry;
    int32_t status;
    std::string text;
    bool operator==(const Step& o) const {
        return entry == o.entry && status == o.status && text == o.text;
    }
};

struct Session {
    std::vector<Step> steps;
    size_t openAfterCloseKeep = 0;  // host streams open after PXDLclose_keep
    size_t openAfterPrint = 0;
    size_t openAtEnd = 0;           // after PXDLclose_image (or the host's own close)
    size_t blocksLeft = 0;          // global-heap blocks the session left allocated
    size_t badCloses = 0;
    size_t passThroughWrites = 0;   // pass-through escapes the print made
    bool callsBeforeRecord = false; // a stream callback ran although no record was made
    std::string describe() const {
        std::string text;
        for (const Step& s : steps) {
            text += "  " + s.entry + " -> " + std::to_string(s.status) + " \"" + s.text + "\"\n";
        }
        return text;
    }
};

// What a session may be set up with before it runs.
struct Faults {
    const memstream::FaultPlan* streamFault = nullptr;
    unsigned failAllocation = 0;  // the n-th GlobalAlloc of the session fails
    int companionFail = 0;        // companion ordinal answering 3
    int companionHide = 0;        // companion ordinal missing
    unsigned refuseWrite = 0;     // the n-th pass-through write returns 0
    bool refuseQuery = false;     // the support query answers 0
};

class FaultTest : public FilterTest {
protected:
    void SetUp() override {
        FilterTest::SetUp();
        companion = loadCompanion();
    }
    void TearDown() override {
        portableClearFaults();
        unloadCompanion(&companion);
    }

    // Runs the whole session a host runs over `scenario`, with `setup`'s faults in place.
    Session run(const Scenario& scenario, const Faults& setup) {
        memstream::reset();
        companion.reset();
        portableClearFaults();
        if (setup.companionFail) companion.script()->result[setup.companionFail] = 3;
        if (setup.companionHide) portableHideExport(STUB_MODULE_NAME, setup.companionHide, true);
        if (!scenario.preview) unloadCompanion(&companion);

        Session out;
        const FilterEntries& f = filter();
        auto step = [&](const char* entry, int32_t status) {
            out.steps.push_back(Step{entry, status, errorText()});
            return status;
        };
        const size_t blocks = portableLiveBlocks();
        PortableRecordingSetup dcSetup;
        HDC dc = portableCreateRecordingDc(&dcSetup);
        if (setup.refuseQuery) portableScriptEscape(dc, QUERYESCSUPPORT, 1, 0);
        if (setup.refuseWrite) portableScriptEscape(dc, POSTSCRIPT_PASSTHROUGH, setup.refuseWrite, 0);

        const uint32_t source = memstream::addDocument(scenario.bytes);
        const uint32_t stream = memstream::openHandle(source);
        f.PXDLimg_name(nullptr, 0);  // a known text before the session
        if (setup.streamFault) memstream::plan(*setup.streamFault);
        if (setup.failAllocation) portableFailAllocation(setup.failAllocation, false);

        HGLOBAL h = nullptr;
        const int32_t init = step("PXDLinit_image", f.PXDLinit_image(source, &h, stream, 0, 0x77, memstream::procs()));
        if (h == nullptr) {
            // No record: the stream is still the host's, untouched; the host closes it.
            out.callsBeforeRecord = !memstream::log().empty();
            memstream::procs()->close(stream);
        } else if (init == STATUS_OK) {
            DibInfo info = {};
            if (step("PXDLbuildDIBhead", f.PXDLbuildDIBhead(h, &info)) == STATUS_OK) {
                HGLOBAL block = GlobalHandle(info.bitmapInfo);
                GlobalUnlock(block);
                GlobalFree(block);
            }
            step("PXDLclose_keep", f.PXDLclose_keep(h));
            out.openAfterCloseKeep = memstream::openHandles();
            step("PXDLopen", f.PXDLopen(h, 0));
            uint8_t rows[2 * 16];
            step("PXDLset_row", f.PXDLset_row(h, 1));
            step("PXDLread_rows", f.PXDLread_rows(h, rows, 2, 16, 0, 0));
            const RECT destination = {100, 100, 500, 400};
            const RECT whole = {0, 0, 16, 24};
            portableClearJournal(dc);
            step("PXDLprint", f.PXDLprint(h, dc, &destination, &whole));
            for (const PortableGdiCall& call : portableJournal(dc)) {
                if (call.name == "Escape" && call.escape == POSTSCRIPT_PASSTHROUGH) ++out.passThroughWrites;
            }
            out.openAfterPrint = memstream::openHandles();
            step("PXDLopen again", f.PXDLopen(h, 0));
            step("PXDLset_row again", f.PXDLset_row(h, 0));
            step("PXDLread_rows again", f.PXDLread_rows(h, rows, 1, 16, 0, 0));
            const RECT area = {10, 10, 200, 100};
            step("PXDLrender", f.PXDLrender(h, dc, &area, 0));
        }
        if (h != nullptr) step("PXDLclose_image", f.PXDLclose_image(h));
        portableClearFaults();
        out.openAtEnd = memstream::openHandles();
        out.badCloses = memstream::badCloses();
        portableDeleteDc(dc);
        out.blocksLeft = portableLiveBlocks() - blocks;
        if (!scenario.preview) companion = loadCompanion();
        return out;
    }

    Companion companion;
};

// Whether a step's status is one its entry documents, with the text that goes with it. `before`
// is the text recorded before the step ran, which a failure without an error code leaves.
std::string implausible(const Step& s, const std::string& before, bool preview) {
    const bool companionFailure = preview && s.status != STATUS_OK && s.text == kCompanionText;
    auto is = [&](int32_t status, const std::string& text) { return s.status == status && s.text == text; };
    bool ok = s.status == STATUS_OK;
    const std::string& e = s.entry;
    if (e == "PXDLinit_image") {
        ok = ok || is(STATUS_BAD_FILE, TEXT_ERR_READ) || is(STATUS_BAD_FILE, TEXT_ERR_HEADER) ||
             is(STATUS_NOT_SUPPORTED, TEXT_ERR_METAFILE) || is(STATUS_NO_ROOM, before);
    } else if (e == "PXDLbuildDIBhead") {
        ok = ok || is(STATUS_NO_ROOM, TEXT_ERR_MEMORY) || companionFailure ||
             (preview && is(STATUS_BAD_FILE, TEXT_ERR_READ));
    } else if (e.rfind("PXDLopen", 0) == 0) {
        ok = ok || is(STATUS_OPEN_FAILED, TEXT_ERR_OPEN) || companionFailure;
    } else if (e.rfind("PXDLset_row", 0) == 0 || e.rfind("PXDLread_rows", 0) == 0) {
        // A stream that could not be opened again is refused before any callback is called.
        ok = ok || (!preview && is(STATUS_BAD_FILE, TEXT_ERR_EOF)) || companionFailure ||
             (preview && is(STATUS_BAD_FILE, TEXT_ERR_READ)) ||
             is(STATUS_OPEN_FAILED, TEXT_ERR_OPEN);
    } else if (e == "PXDLprint") {
        ok = ok || is(STATUS_PRINT_FAILED, before) || is(STATUS_PRINT_FAILED, TEXT_ERR_NEED_POSTSCRIPT) ||
             is(STATUS_PRINT_FAILED, TEXT_ERR_HEADER) || is(STATUS_OPEN_FAILED, TEXT_ERR_OPEN) ||
             companionFailure;
    }
    return ok ? "" : s.entry + " returned " + std::to_string(s.status) + " with \"" + s.text + "\"";
}

// The checks every session must pass, whatever was injected.
void expectSound(const Session& s, bool preview, const std::string& label, bool companionKeepsAStream = false) {
    std::string before = kBefore;
    for (const Step& step : s.steps) {
        EXPECT_EQ(implausible(step, before, preview), "") << label << "\n" << s.describe();
        before = step.text;
    }
    EXPECT_EQ(s.blocksLeft, 0u) << label << ": global-heap blocks left";
    EXPECT_EQ(s.badCloses, 0u) << label << ": a stream was closed twice or never opened";
    EXPECT_FALSE(s.callsBeforeRecord) << label << ": the stream was used without a record";
    if (!companionKeepsAStream) {
        EXPECT_EQ(s.openAfterCloseKeep, 0u) << label << ": streams open after PXDLclose_keep";
        // A print that got past its open ends with PXDLclose_keep; one refused before it (no
        // PostScript, no bitmap size, the companion's header refused, an open that failed)
        // leaves the streams as they were.
        const Step* print = nullptr;
        for (const Step& step : s.steps) {
            if (step.entry == "PXDLprint") print = &step;
        }
        const bool pastOpen =
            print != nullptr && (print->status == STATUS_OK ||
                                 (print->status == STATUS_PRINT_FAILED &&
                                  print->text != TEXT_ERR_NEED_POSTSCRIPT && print->text != TEXT_ERR_HEADER &&
                                  !(preview && (print->text == kCompanionText ||
                                                print->text == TEXT_ERR_READ))));
        if (pastOpen) EXPECT_EQ(s.openAfterPrint, 0u) << label << ": streams open after PXDLprint";
        EXPECT_EQ(s.openAtEnd, 0u) << label << ": streams open after PXDLclose_image";
    }
}

const Step* findStep(const Session& s, const std::string& entry) {
    for (const Step& step : s.steps) {
        if (step.entry == entry) return &step;
    }
    return nullptr;
}

// ---- Sweeps ---------------------------------------------------------------------------------

TEST_F(FaultTest, CleanSessionsSucceed) {
    for (const Scenario& sc : scenarios()) {
        const Session s = run(sc, Faults{});
        expectSound(s, sc.preview, sc.label);
        const bool refused = std::string(sc.label) == "metafile only";
        for (const Step& step : s.steps) {
            if (!refused) EXPECT_EQ(step.status, STATUS_OK) << sc.label << "\n" << s.describe();
        }
        EXPECT_GT(memstream::count(Op::Read), 0u);
    }
}

TEST_F(FaultTest, StreamCallbacksFailingAtEveryCall) {
    struct Kind {
        const char* label;
        Op op;
        Fault fault;
        uint32_t amount;
    };
    const Kind kinds[] = {
        {"open refused", Op::Open, Fault::Refuse, 0},
        {"read delivers 1 byte", Op::Read, Fault::Short, 1},
        {"read delivers 31 bytes", Op::Read, Fault::Short, 31},
        {"read delivers nothing", Op::Read, Fault::Nothing, 0},
        {"read claims 0xFFFFFFFF bytes", Op::Read, Fault::Garbage, 0xFFFFFFFFu},
        {"read claims 0 bytes", Op::Read, Fault::Garbage, 0},
        {"seek answers 0xFFFFFFFF", Op::Seek, Fault::Garbage, 0xFFFFFFFFu},
        {"seek answers 0", Op::Seek, Fault::Garbage, 0},
    };
    unsigned tried = 0;
    for (const Scenario& sc : scenarios()) {
        const Session clean = run(sc, Faults{});
        size_t reached[4] = {};
        for (const memstream::Call& c : memstream::log()) ++reached[static_cast<int>(c.op)];
        for (const Kind& k : kinds) {
            for (unsigned n = 1; n <= reached[static_cast<int>(k.op)]; ++n) {
                const memstream::FaultPlan plan = {k.op, n, k.fault, k.amount, false};
                Faults setup;
                setup.streamFault = &plan;
                const Session s = run(sc, setup);
                const std::string label = std::string(sc.label) + ", " + k.label + " at call " + std::to_string(n);
                expectSound(s, sc.preview, label);
                ++tried;
                // A short read only costs one more read (of the header's rest, or a refill) and
                // changes nothing.
                if (k.fault == Fault::Short) {
                    EXPECT_EQ(s.steps, clean.steps) << label << "\nclean:\n" << clean.describe() << "faulty:\n" << s.describe();
                }
            }
        }
    }
    std::printf("stream faults tried: %u\n", tried);
}

TEST_F(FaultTest, EveryAllocationFailing) {
    unsigned tried = 0;
    for (const Scenario& sc : scenarios()) {
        const unsigned long before = portableAllocationCount();
        run(sc, Faults{});
        const unsigned long reached = portableAllocationCount() - before;
        ASSERT_GT(reached, 0u) << sc.label;
        for (unsigned n = 1; n <= reached; ++n) {
            Faults setup;
            setup.failAllocation = n;
            const Session s = run(sc, setup);
            const std::string label = std::string(sc.label) + ", allocation " + std::to_string(n) + " fails";
            expectSound(s, sc.preview, label);
            ++tried;
            // The failed allocation is reported, not passed over.
            bool reported = false;
            for (const Step& step : s.steps) {
                reported = reported || step.status == STATUS_NO_ROOM ||
                           (sc.preview && step.text == kCompanionText && step.status == 6);
            }
            EXPECT_TRUE(reported) << label << "\n" << s.describe();
            if (n == 1) {
                // The record itself: no code recorded, the text before it stays.
                EXPECT_EQ(s.steps.size(), 1u) << label;
                EXPECT_EQ(s.steps[0], (Step{"PXDLinit_image", STATUS_NO_ROOM, kBefore})) << label;
            }
        }
    }
    std::printf("allocation faults tried: %u\n", tried);
}

TEST_F(FaultTest, EveryCompanionEntryFailingOrMissing) {
    const Scenario preview = scenarios()[2];
    const Session clean = run(preview, Faults{});
    struct Case {
        int ordinal;
        bool hidden;
        std::vector<std::pair<std::string, Step>> changes;  // steps that differ from the clean run
        bool keepsAStream;  // the companion cannot give its stream back
    };
    const Step initFails = {"PXDLinit_image", STATUS_BAD_FILE, TEXT_ERR_READ};
    const Case cases[] = {
        {3, false, {{"PXDLinit_image", initFails}}, false},
        {3, true, {{"PXDLinit_image", initFails}}, true},
        {4, false, {}, false},
        {4, true, {}, true},
        {5, false,
         {{"PXDLopen", {"PXDLopen", 3, kCompanionText}},
          {"PXDLprint", {"PXDLprint", 3, kCompanionText}},
          {"PXDLopen again", {"PXDLopen again", 3, kCompanionText}}},
         false},
        {5, true,
         {{"PXDLopen", {"PXDLopen", STATUS_OPEN_FAILED, TEXT_ERR_OPEN}},
          {"PXDLprint", {"PXDLprint", STATUS_OPEN_FAILED, TEXT_ERR_OPEN}},
          {"PXDLopen again", {"PXDLopen again", STATUS_OPEN_FAILED, TEXT_ERR_OPEN}}},
         false},
        {6, false, {}, false},
        {6, true, {}, true},
        {7, false,
         {{"PXDLread_rows", {"PXDLread_rows", 3, kCompanionText}},
          {"PXDLread_rows again", {"PXDLread_rows again", 3, kCompanionText}}},
         false},
        {7, true,
         {{"PXDLread_rows", {"PXDLread_rows", STATUS_BAD_FILE, TEXT_ERR_READ}},
          {"PXDLread_rows again", {"PXDLread_rows again", STATUS_BAD_FILE, TEXT_ERR_READ}}},
         false},
        {8, false,
         {{"PXDLset_row", {"PXDLset_row", 3, kCompanionText}},
          {"PXDLset_row again", {"PXDLset_row again", 3, kCompanionText}}},
         false},
        {8, true,
         {{"PXDLset_row", {"PXDLset_row", STATUS_BAD_FILE, TEXT_ERR_READ}},
          {"PXDLset_row again", {"PXDLset_row again", STATUS_BAD_FILE, TEXT_ERR_READ}}},
         false},
        // Without a header the print asks the companion for the bitmap's size itself, and is
        // refused as the header was.
        {9, false,
         {{"PXDLbuildDIBhead", {"PXDLbuildDIBhead", 3, kCompanionText}},
          {"PXDLprint", {"PXDLprint", STATUS_PRINT_FAILED, kCompanionText}}},
         false},
        {9, true,
         {{"PXDLbuildDIBhead", {"PXDLbuildDIBhead", STATUS_BAD_FILE, TEXT_ERR_READ}},
          {"PXDLprint", {"PXDLprint", STATUS_PRINT_FAILED, TEXT_ERR_READ}}},
         false},
        {14, false, {}, false},
        {14, true, {}, false},
    };
    unsigned tried = 0;
    for (const Case& c : cases) {
        Faults setup;
        (c.hidden ? setup.companionHide : setup.companionFail) = c.ordinal;
        const Session s = run(preview, setup);
        const std::string label = "companion ordinal " + std::to_string(c.ordinal) + (c.hidden ? " missing" : " failing");
        expectSound(s, true, label, c.keepsAStream);
        ++tried;
        // The steps of the clean run, with the documented changes; the texts of steps that did
        // not change follow from the ones before and are compared by status only.
        std::vector<Step> expected;
        for (const Step& step : clean.steps) {
            Step e = step;
            for (const auto& change : c.changes) {
                if (change.first == step.entry) e = change.second;
            }
            if (e.entry == "PXDLinit_image" && e.status != STATUS_OK) {
                expected = {e, {"PXDLclose_image", STATUS_OK, TEXT_ERR_READ}};
                break;
            }
            expected.push_back(e);
        }
        ASSERT_EQ(s.steps.size(), expected.size()) << label << "\n" << s.describe();
        for (size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(s.steps[i].entry, expected[i].entry) << label;
            EXPECT_EQ(s.steps[i].status, expected[i].status) << label << "\n" << s.describe();
            const bool changed = expected[i].status != STATUS_OK;
            if (changed) EXPECT_EQ(s.steps[i].text, expected[i].text) << label << "\n" << s.describe();
        }
        if (c.ordinal == 3 && c.hidden) {
            // Its init entry missing, the companion never receives the second stream, and the
            // filter does not close it either.
            EXPECT_EQ(s.openAtEnd, 1u) << label;
        }
    }
    std::printf("companion faults tried: %u\n", tried);
}

TEST_F(FaultTest, EveryPassThroughWriteRefused) {
    unsigned tried = 0;
    for (const Scenario& sc : scenarios()) {
        if (std::string(sc.label) == "metafile only") continue;
        const Session clean = run(sc, Faults{});
        const size_t writes = clean.passThroughWrites;
        ASSERT_GT(writes, 13u) << sc.label << ": prologue, locate line, section and trailer";
        for (unsigned n = 1; n <= writes; ++n) {
            Faults setup;
            setup.refuseWrite = n;
            const Session s = run(sc, setup);
            const std::string label = std::string(sc.label) + ", pass-through write " + std::to_string(n) + " refused";
            expectSound(s, sc.preview, label);
            ++tried;
            const Step* print = findStep(s, "PXDLprint");
            ASSERT_NE(print, nullptr) << label;
            // A prologue line or the trailer decides the status; the locate line and the
            // section do not. A failed prologue line is followed only by lines 10 and 11.
            const bool decisive = n <= 11 || n == writes;
            EXPECT_EQ(print->status, decisive ? STATUS_PRINT_FAILED : STATUS_OK) << label;
            EXPECT_EQ(print->text, findStep(s, "PXDLread_rows")->text) << label << ": a refused write records no error";
            const size_t sent = n <= 9 ? n + 2 : n <= 11 ? 11 : writes;
            EXPECT_EQ(s.passThroughWrites, sent) << label;
        }
    }
    Faults setup;
    setup.refuseQuery = true;
    const Session s = run(scenarios()[0], setup);
    expectSound(s, false, "support query refused");
    const Step* print = findStep(s, "PXDLprint");
    ASSERT_NE(print, nullptr);
    EXPECT_EQ(*print, (Step{"PXDLprint", STATUS_PRINT_FAILED, TEXT_ERR_NEED_POSTSCRIPT}));
    EXPECT_EQ(s.passThroughWrites, 0u);
    std::printf("pass-through faults tried: %u\n", tried + 1);
}

}  // namespace
