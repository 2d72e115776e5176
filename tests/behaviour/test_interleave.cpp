// Several documents open at once on one thread, as a viewer with two windows drives them:
// whatever one document's call does between two strips of another's rows, the other gets
// exactly the rows it gets alone; two images read in turns each get their own rows; and rows of
// a document whose stream is closed are refused without handing the host a closed handle.
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "tests/support/documents.h"
#include "tests/support/filter_fixture.h"
#include "tests/support/hex_images.h"

#if defined(_WIN32)
#include "tests/win32/support/wine_printer.h"
#else
#include "platform/portable/gdi_controls.h"
#endif

namespace {

using heximages::Bytes;
using heximages::expectedRows;
using heximages::imageDocument;
using heximages::readRows;
using heximages::Rows;

// A device context that takes PostScript (the portable printer natively, the test prefix's
// PostScript printer under Wine) and one that draws.
HDC openPrinter() {
#if defined(_WIN32)
    std::string why;
    HDC dc = startPrinterJob("interleave.ps", &why);
    // ADD_FAILURE notes the reason and lets the function go on, because the ASSERT macros return
    // without a value and so cannot be used in a function that returns an HDC. The caller then
    // receives the null context.
    if (dc == nullptr) ADD_FAILURE() << why;
    return dc;
#else
    return portableCreateRecordingDc(nullptr);
#endif
}

// Must follow each openPrinter. Under Wine the end of the job is itself a check, so a job that
// cannot be finished fails the case; natively the recording device is only deleted.
void closePrinter(HDC dc) {
#if defined(_WIN32)
    EXPECT_TRUE(endPrinterJob(dc));
#else
    portableDeleteDc(dc);
#endif
}

// Natively this is the same kind of recording device that openPrinter returns; the two differ only
// under Wine, where a plain memory context is enough to draw on.
HDC openScreen() {
#if defined(_WIN32)
    return CreateCompatibleDC(nullptr);
#else
    return portableCreateRecordingDc(nullptr);
#endif
}

void closeScreen(HDC dc) {
#if defined(_WIN32)
    DeleteDC(dc);
#else
    portableDeleteDc(dc);
#endif
}

// The kind of document decides where its rows come from: image data inside the PostScript, a TIFF
// section handed to the companion, or neither. The last test depends on the difference, since
// placeholder rows are still delivered with the stream closed while the other two kinds are
// refused.
enum class Mode { Embedded, Preview, Placeholder };
const Mode kModes[] = {Mode::Embedded, Mode::Preview, Mode::Placeholder};
// Whatever is not one of the first two modes is called "placeholder", so a mode added to the enum
// needs its own branch here and in documentIn, which falls through in the same way.
const char* nameOf(Mode m) {
    return m == Mode::Embedded ? "embedded image" : m == Mode::Preview ? "preview" : "placeholder";
}

// The seed and width go both to imageDocument and to expectedRows, so the two must agree. They
// differ from those of document A, so that rows taken from the wrong document do not match.
constexpr int kSeedB = 2;
constexpr int kWidthB = 33;

std::vector<uint8_t> documentIn(Mode mode) {
    if (mode == Mode::Embedded) {
        const std::string text = imageDocument(kSeedB, kWidthB, 40);
        return Bytes(text.begin(), text.end());
    }
    if (mode == Mode::Preview) {
        docs::BinaryLayout layout;
        // The box is 40 by 30, as in the placeholder document below, and the print case uses the
        // same size as its source rectangle.
        layout.postscript = "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 40 30\nshowpage\n";
        layout.tiff = docs::tinyGrayTiff();
        return docs::binaryDocument(layout);
    }
    const std::string text = docs::textDocument("0 0 40 30", "showpage\n%%EOF\n");
    return Bytes(text.begin(), text.end());
}

// The other document, B, as the calls of one case leave it.
struct Other {
    Mode mode;
    Opened opened = {};
    // Set only once creation has succeeded, and cleared by the call that frees the record, so that
    // the test closes B exactly when there is still something to close.
    bool alive = false;
};

void create(Other* b) {
    b->opened = openDocument(documentIn(b->mode));
    // A failed ASSERT leaves only this function, not the test that called it; alive then stays
    // false and the clean-up skips B.
    ASSERT_EQ(b->opened.status, STATUS_OK) << nameOf(b->mode);
    b->alive = true;
}

// The header block that comes back belongs to the caller, so it is released here, and nothing of
// the description is kept.
void describe(Other* b) {
    DibInfo info = {};
    ASSERT_EQ(filter().PXDLbuildDIBhead(b->opened.handle, &info), STATUS_OK);
    releaseHeaderBlock(info.bitmapInfo);
}

// One call of B between A's two strips; `prepare` runs before A's first strip.
struct Interleaved {
    // The label goes into the trace of a failure. What belongs in prepare is everything B needs
    // beforehand, so that only the call under test falls between the two strips of A.
    const char* label;
    std::function<void(Other*)> prepare;
    std::function<void(Other*)> call;
};

const Interleaved kCalls[] = {
    {"PXDLinit_image", [](Other*) {}, [](Other* b) { create(b); }},
    {"PXDLopen of a closed stream",
     [](Other* b) {
         // Without the close the later PXDLopen would find the stream open and have nothing to
         // reopen; with it, the host's open runs between A's strips.
         create(b);
         filter().PXDLclose_keep(b->opened.handle);
     },
     [](Other* b) { EXPECT_EQ(filter().PXDLopen(b->opened.handle, 0), STATUS_OK); }},
    {"PXDLopen of an open stream", create,
     [](Other* b) { EXPECT_EQ(filter().PXDLopen(b->opened.handle, 0), STATUS_OK); }},
    {"PXDLbuildDIBhead", create, describe},
    {"PXDLrender", create,
     [](Other* b) {
         HDC dc = openScreen();
         const RECT area = {0, 0, 120, 90};
         EXPECT_EQ(filter().PXDLrender(b->opened.handle, dc, &area, 0), STATUS_OK);
         closeScreen(dc);
     }},
    {"PXDLprint",
     [](Other* b) {
         // The description is made here and not in the call, so that a disturbance of A's rows can
         // be put down to the print alone.
         create(b);
         describe(b);
     },
     [](Other* b) {
         HDC dc = openPrinter();
         const RECT destination = {300, 300, 900, 750};
         const RECT whole = {0, 0, 40, 30};
         EXPECT_EQ(filter().PXDLprint(b->opened.handle, dc, &destination, &whole), STATUS_OK);
         closePrinter(dc);
     }},
    {"PXDLset_row and PXDLread_rows", create,
     [](Other* b) {
         EXPECT_EQ(filter().PXDLset_row(b->opened.handle, 5), STATUS_OK);
         // Reads rows 5, 6 and 7 of B. Their bytes are compared only for the embedded image, the
         // one mode whose content expectedRows can work out; for the others the status has to do.
         const Rows got = readRows(b->opened.handle, 3, kWidthB);
         EXPECT_EQ(got.status, STATUS_OK);
         if (b->mode == Mode::Embedded) {
             EXPECT_EQ(got.bytes, expectedRows(kSeedB, kWidthB, 5, 3));
         }
     }},
    {"PXDLclose_keep", create,
     [](Other* b) { EXPECT_EQ(filter().PXDLclose_keep(b->opened.handle), STATUS_OK); }},
    {"PXDLclose_image", create,
     [](Other* b) {
         EXPECT_EQ(filter().PXDLclose_image(b->opened.handle), STATUS_OK);
         // Tells the test's clean-up that the handle no longer names a record; closing it again
         // would be refused.
         b->alive = false;
     }},
};

class InterleaveTest : public CompanionTest {};

constexpr int kSeedA = 1;
constexpr int kWidthA = 100;

TEST_F(InterleaveTest, AnotherDocumentsCallBetweenTwoStripsLeavesTheRowsAlone) {
    for (Mode mode : kModes) {
        for (const Interleaved& c : kCalls) {
            SCOPED_TRACE(std::string(c.label) + " of a document in " + nameOf(mode) + " mode");
            // The stream host and the companion start afresh for each pair of mode and call, so
            // the count of open handles at the end speaks for this pair only.
            memstream::reset();
            companion.reset();
            Opened a = openDocument(imageDocument(kSeedA, kWidthA, 40));
            ASSERT_EQ(a.status, STATUS_OK);
            Other b{mode};
            c.prepare(&b);
            // The position is set once, before the first strip. The second strip is read without
            // another PXDLset_row, so it must continue at row 10 from what the filter remembers
            // about A, whatever B did to shared reading state.
            ASSERT_EQ(filter().PXDLset_row(a.handle, 0), STATUS_OK);
            const Rows first = readRows(a.handle, 10, kWidthA);
            EXPECT_EQ(first.status, STATUS_OK);
            EXPECT_EQ(first.bytes, expectedRows(kSeedA, kWidthA, 0, 10));

            c.call(&b);

            const Rows second = readRows(a.handle, 10, kWidthA);
            EXPECT_EQ(second.status, STATUS_OK);
            EXPECT_EQ(second.bytes, expectedRows(kSeedA, kWidthA, 10, 10));
            if (b.alive) filter().PXDLclose_image(b.opened.handle);
            filter().PXDLclose_image(a.handle);
            EXPECT_EQ(memstream::openHandles(), 0u);
        }
    }
}

TEST_F(InterleaveTest, TwoImagesReadInTurnsEachGetTheirOwnRows) {
    // With at most 7 bytes per read, a row of A has to be put together from several callbacks, so
    // a switch between documents can fall at awkward places in the buffered data.
    for (uint32_t slice : {0u, 7u}) {
        SCOPED_TRACE("reads of at most " + std::to_string(slice) + " bytes (0: any)");
        memstream::reset();
        Opened a = openDocument(imageDocument(kSeedA, kWidthA, 40));
        Opened b = openDocument(imageDocument(kSeedB, kWidthB, 40));
        ASSERT_EQ(a.status, STATUS_OK);
        ASSERT_EQ(b.status, STATUS_OK);
        // Set after both documents are open, so that recognition and scanning run with whole reads
        // and only the rows are read in small pieces.
        memstream::setSlice(slice);
        ASSERT_EQ(filter().PXDLset_row(a.handle, 0), STATUS_OK);
        ASSERT_EQ(filter().PXDLset_row(b.handle, 4), STATUS_OK);
        // Twelve strips of 3 rows take A through rows 0 to 35. B starts at row 4, so its last
        // strip starts at 4 + 33 = 37 and ends with row 39, the last of its 40 rows.
        for (int strip = 0; strip < 12; ++strip) {
            EXPECT_EQ(readRows(a.handle, 3, kWidthA).bytes,
                      expectedRows(kSeedA, kWidthA, 3 * strip, 3))
                << "strip " << strip;
            EXPECT_EQ(readRows(b.handle, 3, kWidthB).bytes,
                      expectedRows(kSeedB, kWidthB, 4 + 3 * strip, 3))
                << "strip " << strip;
        }
        filter().PXDLclose_image(a.handle);
        filter().PXDLclose_image(b.handle);
    }
}

// ---- A host whose handles are pointers: a call on a closed one fails the test ----------------

namespace guarded {
// These are globals because the callbacks are plain functions that get no context argument.
// openHandles and misuses start again with each document, but calls keeps growing, so a test
// compares it with a value taken earlier.
std::set<uint32_t> openHandles;
std::vector<std::string> misuses;
size_t calls = 0;

// Every callback that takes a stream handle passes through here first. Handle 0 and a handle
// already closed both count as misuse; the callback then returns 0 and does not forward, so
// memstream never sees the bad handle.
bool usable(uint32_t handle, const char* what) {
    ++calls;
    if (handle != 0 && openHandles.count(handle) != 0) return true;
    misuses.push_back(std::string(what) + " on handle " + std::to_string(handle));
    return false;
}

int32_t PXCALLBACK open(uint32_t source, int32_t mode, uint32_t* handle) {
    ++calls;
    const int32_t result = memstream::procs()->open(source, mode, handle);
    // Only a result of 1 means that a handle was delivered; after a refusal *handle is not looked
    // at and nothing is recorded.
    if (result == 1) openHandles.insert(*handle);
    return result;
}

int32_t PXCALLBACK close(uint32_t handle) {
    if (!usable(handle, "close")) return 0;
    // Forgotten before the close is forwarded, so a second close of the same handle is recorded as
    // a misuse.
    openHandles.erase(handle);
    return memstream::procs()->close(handle);
}

uint32_t PXCALLBACK read(uint32_t handle, void* buffer, uint32_t count) {
    return usable(handle, "read") ? memstream::procs()->read(handle, buffer, count) : 0;
}

uint32_t PXCALLBACK seek(uint32_t handle, uint32_t offset, int32_t origin) {
    return usable(handle, "seek") ? memstream::procs()->seek(handle, offset, origin) : 0;
}

int32_t PXCALLBACK unused(void) { return 0; }

// The members are filled by position: seek comes last, after a slot that these tests fill with a
// function that does nothing.
const StreamProcs procs = {open, close, read, unused, seek};

Opened openDocument(const Bytes& bytes) {
    openHandles.clear();
    misuses.clear();
    Opened o = {};
    o.source = memstream::addDocument(bytes);
    o.stream = memstream::openHandle(o.source);
    // The stream was opened directly through memstream and not through open above, so it is
    // entered by hand. This must come before PXDLinit_image, which already reads through the
    // guarded callbacks.
    openHandles.insert(o.stream);
    o.status = filter().PXDLinit_image(o.source, &o.handle, o.stream, 0, 0, &procs);
    return o;
}
}  // namespace guarded

// How a document's stream comes to be closed.
struct Closing {
    const char* label;
    std::function<void(HGLOBAL)> close;
};

const Closing kClosings[] = {
    {"PXDLclose_keep", [](HGLOBAL h) { EXPECT_EQ(filter().PXDLclose_keep(h), STATUS_OK); }},
    {"PXDLprint",
     [](HGLOBAL h) {
         DibInfo info = {};
         ASSERT_EQ(filter().PXDLbuildDIBhead(h, &info), STATUS_OK);
         // Only the width and height of the description are needed, for the source rectangle, so
         // the header block can go at once. The print is not followed by a close: it is expected
         // to leave the stream closed by itself.
         releaseHeaderBlock(info.bitmapInfo);
         HDC dc = openPrinter();
         const RECT destination = {300, 300, 900, 750};
         const RECT whole = {0, 0, info.width, info.height};
         EXPECT_EQ(filter().PXDLprint(h, dc, &destination, &whole), STATUS_OK);
         closePrinter(dc);
     }},
    {"a PXDLopen the host refused",
     [](HGLOBAL h) {
         // The stream is closed first, since PXDLopen does not call the host for a stream that is
         // open, and the planned refusal would then not be met.
         filter().PXDLclose_keep(h);
         memstream::plan({memstream::Op::Open, 1, memstream::Fault::Refuse, 0, false});
         EXPECT_EQ(filter().PXDLopen(h, 0), STATUS_OPEN_FAILED);
     }},
};

TEST_F(InterleaveTest, RowsOfAClosedStreamAreRefusedWithoutACallback) {
    for (Mode mode : kModes) {
        for (const Closing& closing : kClosings) {
            SCOPED_TRACE(std::string(nameOf(mode)) + " mode, after " + closing.label);
            memstream::reset();
            companion.reset();
            Opened o = guarded::openDocument(documentIn(mode));
            ASSERT_EQ(o.status, STATUS_OK);
            ASSERT_EQ(filter().PXDLset_row(o.handle, 1), STATUS_OK);
            closing.close(o.handle);

            // Snapshots taken after the closing step, whose own callbacks and companion calls are
            // legitimate; from here to the comparison below neither count may move.
            const size_t callsBefore = guarded::calls;
            const int32_t companionCalls = companion.callCount();
            // Placeholder rows do not need the stream, so they succeed even when it is closed.
            const int32_t expected = mode == Mode::Placeholder ? STATUS_OK : STATUS_OPEN_FAILED;
            filter().PXDLimg_name(nullptr, 0);  // a text that a refusal must replace
            EXPECT_EQ(filter().PXDLset_row(o.handle, 2), expected);
            if (mode != Mode::Placeholder) {
                EXPECT_EQ(errorText(), "Cannot open file.");
            }
            // Puts the other text back once more; otherwise the check after the read would be
            // satisfied by the text that PXDLset_row has just left.
            filter().PXDLimg_name(nullptr, 0);
            EXPECT_EQ(readRows(o.handle, 2, kWidthB).status, expected);
            if (mode != Mode::Placeholder) {
                EXPECT_EQ(errorText(), "Cannot open file.");
            }
            EXPECT_EQ(guarded::calls, callsBefore) << "no stream callback is called";
            EXPECT_EQ(companion.callCount(), companionCalls) << "nor the companion";

            // Opened again, the rows start at the top.
            ASSERT_EQ(filter().PXDLopen(o.handle, 0), STATUS_OK);
            // Neither the row 1 set before the close nor the refused row 2 survives the reopening:
            // the two rows read here are rows 0 and 1.
            const Rows top = readRows(o.handle, 2, kWidthB);
            EXPECT_EQ(top.status, STATUS_OK);
            if (mode == Mode::Embedded) {
                EXPECT_EQ(top.bytes, expectedRows(kSeedB, kWidthB, 0, 2));
            }
            EXPECT_EQ(filter().PXDLclose_image(o.handle), STATUS_OK);
            // Checked after PXDLclose_image, so that a second close of the old stream handle would
            // show up as well.
            EXPECT_EQ(guarded::misuses, std::vector<std::string>{});
        }
    }
}

}  // namespace
