/*
 * Takes one document through a host's whole import: verify, init, describe, open, read rows,
 * print, draw, close. Each status and error text is compared with what the configuration allows,
 * given the mode the filter chose for the record, the fault planned for the stream and the
 * companion entry made to fail or hidden. runImport sets up the stream and the companion first,
 * then carries a Session through the steps; the mode and row size must be read from the record
 * before rows are checked. After the close it compares heap blocks and stream handles with what
 * should be left, and only then settles the companion.
 */
#include "fuzz/import_session.h"

#include <cstring>
#include <string>
#include <vector>

#include "fuzz/harness.h"
#include "fuzz/session_devices.h"
#include "record/eps_image.h"
#include "tests/support/memory_stream.h"

namespace {
using harness::errorText;
using harness::filter;
using harness::require;

const char kCompanionText[] = "Companion TIFF failure.";

// Follows from two fields of the record: Embedded when it has image data, Preview when it has a
// TIFF module, Placeholder when it has neither. The mode decides which failures the checks accept.
enum class Mode { Embedded, Preview, Placeholder };

// Holds the configuration by reference, so that must outlive the session. The width and height
// stay 0 when describe gets no header, and the print and drawing rectangles are then empty.
struct Session {
    const ImportConfig& config;
    HGLOBAL handle = nullptr;
    Mode mode = Mode::Placeholder;
    uint16_t bytesPerRow = 0;
    int32_t width = 0;
    int32_t height = 0;
};

std::string label(const char* entry, int32_t status) {
    return std::string(entry) + " returned " + std::to_string(status) + " with \"" + errorText() +
           "\"";
}

// A preview-mode call forwarded to companion entry `ordinal`: the companion's status when it
// has the entry (its text in the message buffer on failure), ours when it lacks it.
void checkForwarded(const Session& s, const char* entry, int32_t status, uint16_t ordinal,
                    int32_t missingStatus, const char* missingText) {
    const ImportConfig& c = s.config;
    // Tested before the scripted failure: an entry that is both hidden and set to fail cannot be
    // reached, so the filter's own status and text are expected.
    if (c.hideOrdinal == ordinal) {
        require(status == missingStatus && errorText() == missingText, label(entry, status));
    } else if (c.failOrdinal == ordinal) {
        // The 3 is the result runImport scripts for failOrdinal; the two must change together.
        // With ordinal 14 hidden only the status is checked, not the text.
        require(status == 3, label(entry, status));
        if (c.hideOrdinal != 14) require(errorText() == kCompanionText, label(entry, status));
    } else {
        require(status == STATUS_OK, label(entry, status));
    }
}

void checkOpen(const Session& s, int32_t status) {
    // The fault alone does not demand a failure, because the refused open may fall on another call
    // or never be reached. The status decides whether this branch applies.
    if (s.config.fault == 1 && status == STATUS_OPEN_FAILED) {
        require(errorText() == TEXT_ERR_OPEN, label("PXDLopen", status));
    } else if (s.mode == Mode::Preview) {
        checkForwarded(s, "PXDLopen", status, 5, STATUS_OPEN_FAILED, TEXT_ERR_OPEN);
    } else {
        require(status == STATUS_OK, label("PXDLopen", status));
    }
}

void checkRows(const Session& s, const char* entry, int32_t status, uint16_t ordinal) {
    if (s.config.fault == 1 && status == STATUS_OPEN_FAILED) {
        // The host refused to open the stream again: rows are refused without a callback.
        require(s.mode != Mode::Placeholder && errorText() == TEXT_ERR_OPEN, label(entry, status));
    } else if (s.mode == Mode::Preview) {
        checkForwarded(s, entry, status, ordinal, STATUS_BAD_FILE, TEXT_ERR_READ);
    } else if (s.mode == Mode::Embedded && status == STATUS_BAD_FILE) {
        // Image data that run out are a legal outcome for arbitrary bytes, but in this mode only
        // with the end-of-file text.
        require(errorText() == TEXT_ERR_EOF, label(entry, status));
    } else {
        require(status == STATUS_OK, label(entry, status));
    }
}

// Entries in the order a host calls them.
void describe(Session& s) {
    DibInfo info;
    // The pattern gives hostWord a known value to compare after the call. The pointer is cleared
    // separately, so that a success that sets no header is caught as null instead of being
    // followed as a wild address.
    std::memset(&info, 0xA5, sizeof info);
    info.bitmapInfo = nullptr;
    const uint32_t hostWord = info.hostWord;
    const int32_t status = filter().PXDLbuildDIBhead(s.handle, &info);
    require(info.hostWord == hostWord, "PXDLbuildDIBhead leaves the host's word alone");
    if (s.mode == Mode::Preview) {
        checkForwarded(s, "PXDLbuildDIBhead", status, 9, STATUS_BAD_FILE, TEXT_ERR_READ);
    } else if (status == STATUS_NO_ROOM) {
        require(errorText() == TEXT_ERR_MEMORY, label("PXDLbuildDIBhead", status));
    } else {
        require(status == STATUS_OK, label("PXDLbuildDIBhead", status));
    }
    if (status == STATUS_OK) {
        require(info.bitmapInfo != nullptr, "a described image has a header block");
        require((info.flags & 6u) == 6u, "the header flags carry 0x2 and 0x4");
        if (s.mode != Mode::Preview) {
            const SIZE_T size = GlobalSize(GlobalHandle(info.bitmapInfo));
            const BITMAPINFOHEADER& h = *info.bitmapInfo;
            // The size must match exactly: 40 + 4 * 2 = 48 bytes at 1 bit, 104 at 4 bits, 1064 at
            // 8 bits, and 40 for other depths or a placeholder.
            const SIZE_T entries = s.mode == Mode::Placeholder ? 0
                                   : h.biBitCount == 1          ? 2
                                   : h.biBitCount == 4          ? 16
                                   : h.biBitCount == 8          ? 256
                                                                : 0;
            require(size == 40 + 4 * entries, "the header block holds the header and its palette");
            require(h.biWidth == info.width && h.biHeight == info.height,
                    "the header and DibInfo agree on the size");
        }
        s.width = info.width;
        s.height = info.height;
    }
    // Comes last because the checks above read the header inside this block. After a failure the
    // pointer is not used at all; null makes the release return at once.
    harness::releaseHeaderBlock(status == STATUS_OK ? info.bitmapInfo : nullptr);
}

// The delta makes the host's row shorter or longer than the record's. The result is held to 0 to
// 4096, which bounds the buffer and fits 16 bits: 10 bytes with a delta of -20 give 0, with a
// delta of 6 they give 16.
uint16_t rowSizeOf(const Session& s) {
    int32_t size = static_cast<int32_t>(s.bytesPerRow) + s.config.rowSizeDelta;
    if (size < 0) size = 0;
    if (size > 4096) size = 4096;
    return static_cast<uint16_t>(size);
}

void readRows(const Session& s, uint16_t calls) {
    const uint16_t rowSize = rowSizeOf(s);
    const uint16_t rows = s.config.rowsPerCall;
    const size_t bytes = static_cast<size_t>(rows) * rowSize;
    for (uint16_t i = 0; i < calls; ++i) {
        // Exactly the bytes the call may write, so that AddressSanitizer sees any stray write;
        // a zero-sized request still gets a valid pointer.
        std::vector<uint8_t> buffer(bytes ? bytes : 1, 0xEE);
        const int32_t status = filter().PXDLread_rows(s.handle, buffer.data(), rows, rowSize,
                                                      s.config.skipBytes, 0xBADu);
        checkRows(s, "PXDLread_rows", status, 7);
        if (s.mode == Mode::Placeholder) {
            for (uint8_t b : buffer) require(b == 0xEE, "placeholder rows leave the buffer alone");
        }
        if (s.mode == Mode::Embedded) {
            // Only the first min(bytes per row, row size) bytes of each row may change.
            const size_t written = s.bytesPerRow < rowSize ? s.bytesPerRow : rowSize;
            // With 10 bytes per row and a row size of 12, bytes 10 and 11 of each row must still
            // be 0xEE. This is checked before the status ends the loop, so a failed read is held
            // to it as well.
            for (size_t r = 0; r < rows; ++r) {
                for (size_t k = written; k < rowSize; ++k) {
                    require(buffer[r * rowSize + k] == 0xEE, "the filler of a row is kept");
                }
            }
        }
        memstream::clearLog();
        if (status != STATUS_OK) break;
    }
}

// An accepted failure of PXDLset_row does not stop the run; the reads that follow are still made
// and checked.
void runOfRows(const Session& s) {
    checkRows(s, "PXDLset_row", filter().PXDLset_row(s.handle, s.config.row), 8);
    memstream::clearLog();
    readRows(s, s.config.calls);
}

void printAndRender(const Session& s, bool passThrough) {
    // Counted before the devices are opened and again after they are closed, so the devices' own
    // objects must balance out too.
    const size_t objects = devices::liveGdiObjects();
    devices::Devices d = devices::open(passThrough, s.config.scale);
    // The masks keep the rectangle small and its sides in order for extreme sizes: a width of 300
    // gives 300 & 0xFF = 44 and a right edge of 100 + 176 = 276. A multiple of 256 gives an empty
    // rectangle.
    const RECT destination = {100, 100, 100 + 4 * (s.width & 0xFF), 100 + 4 * (s.height & 0xFF)};
    const int32_t* custom = s.config.source;
    const RECT source = s.config.wholeSource ? RECT{0, 0, s.width, s.height}
                                             : RECT{custom[0], custom[1], custom[2], custom[3]};
    const int32_t status = filter().PXDLprint(s.handle, d.print, &destination, &source);
    if (!passThrough) {
        require(status == STATUS_PRINT_FAILED && errorText() == TEXT_ERR_NEED_POSTSCRIPT,
                label("PXDLprint", status));
    } else if ((s.mode == Mode::Preview || s.config.fault == 1) && status != STATUS_OK &&
               status != STATUS_PRINT_FAILED) {
        // Printing can need the stream or the companion opened, so a status other than success or
        // a print failure is judged as a PXDLopen result.
        checkOpen(s, status);
    } else {
        require(status == STATUS_OK || status == STATUS_PRINT_FAILED, label("PXDLprint", status));
    }
    if (status != STATUS_OK) require(!errorText().empty(), label("PXDLprint", status));
    require(devices::savedStateDepth(d.print) == 0, "the print restores the device context");
    devices::endPrint(&d);
    const RECT area = {10, 20, 10 + (s.width & 0x3FF), 20 + (s.height & 0x3FF)};
    const int32_t drawn = filter().PXDLrender(s.handle, d.canvas, &area, 0xBADu);
    // Drawing has to succeed in every mode and whatever the print returned.
    require(drawn == STATUS_OK, label("PXDLrender", drawn));
    require(devices::savedStateDepth(d.canvas) == 0, "the drawing restores the device context");
    devices::close(&d);
    const size_t left = devices::liveGdiObjects();
    require(left == objects, "every font and region made is deleted (" + std::to_string(objects) +
                                 " GDI objects before, " + std::to_string(left) + " after)");
    memstream::clearLog();
}

Mode modeOf(HGLOBAL handle, uint16_t* bytesPerRow) {
    // The record may be read only while it is locked, so the mode and row size are copied out
    // before the unlock. It is also read after a failed init, which still hands out a record.
    const EpsImage* record = static_cast<const EpsImage*>(GlobalLock(handle));
    require(record != nullptr, "the new record locks");
    require(!(record->hasImageData && record->tiffModule), "a record is in one mode only");
    const Mode mode = record->hasImageData ? Mode::Embedded
                      : record->tiffModule ? Mode::Preview
                                           : Mode::Placeholder;
    *bytesPerRow = record->bytesPerRow;
    GlobalUnlock(handle);
    return mode;
}

// Once per process: the option entries fill a buffer the host can write to, and refuse one it
// cannot (read-only data) with STATUS_BAD_POINTER, writing nothing.
void checkOptionBuffers() {
    static bool done = false;
    if (done) return;
    done = true;
    static const char kReadOnly[16] = "not writable";
    char names[16];
    uint32_t size = sizeof names;
    require(filter().PXDLOptionNames(0, names, &size) == STATUS_OK,
            "PXDLOptionNames fills a buffer");
    // The size goes in by address and may come back changed, so it is set again before each call.
    size = sizeof kReadOnly;
    require(filter().PXDLOptionNames(0, const_cast<char*>(kReadOnly), &size) == STATUS_BAD_POINTER,
            "PXDLOptionNames refuses a buffer it cannot write to");
    char value[8];
    uint32_t type = 0;
    size = sizeof value;
    require(filter().PXDLOptionValue(0, PX_OPTION_NAME, value, &type, &size) == STATUS_OK &&
                type == PX_OPTION_TYPE,
            "PXDLOptionValue fills a buffer");
    size = sizeof kReadOnly;
    require(filter().PXDLOptionValue(0, PX_OPTION_NAME, const_cast<char*>(kReadOnly), &type,
                                     &size) == STATUS_BAD_POINTER,
            "PXDLOptionValue refuses a buffer it cannot write to");
    require(std::strcmp(kReadOnly, "not writable") == 0, "nothing is written to a refused buffer");
}

bool companionKeepsAStream(const ImportConfig& c) {
    // Without its init entry the companion never receives the second stream; without its
    // close-image entry it cannot give it back. Either way the stream is the companion's matter.
    return c.hideOrdinal == 3 || c.hideOrdinal == 4;
}
}  // namespace

void runImport(const uint8_t* document, size_t size, const ImportConfig& config) {
    checkOptionBuffers();
    memstream::reset();
    harness::useCompanion(config.companion);
    if (config.companion) {
        StubScript* script = harness::companionScript();
        // Ordinal 0 means that no entry fails; likewise for hideOrdinal below.
        if (config.failOrdinal != 0) script->result[config.failOrdinal] = 3;
        script->header.biWidth = script->width = config.previewWidth;
        script->header.biHeight = script->height = config.previewHeight;
        if (config.hideOrdinal != 0) harness::hideCompanionExport(config.hideOrdinal, true);
    }
    // Counted once the companion is in place, so blocks that already exist are not taken for leaks
    // of this import.
    const size_t blocks = devices::liveBlocks();

    // A document shorter than four bytes is padded with zeros, so the verify call still gets a
    // full four-byte start.
    uint8_t start[4] = {0, 0, 0, 0};
    std::memcpy(start, document, size < 4 ? size : 4);
    const int32_t verdict = filter().PXDLverify_img(start, 0, 0);
    require(verdict == 0 || verdict == 1, "PXDLverify_img answers 0 or 1");

    // The document starts at offset config.padding in the stored bytes, and the same number is
    // given to PXDLinit_image as its base offset.
    std::vector<uint8_t> stored(config.padding, 'x');
    stored.insert(stored.end(), document, document + size);
    const uint32_t source = memstream::addDocument(stored);
    const uint32_t stream = memstream::openHandle(source);
    memstream::setSlice(config.slice, config.sliceHeader ? 0 : 1);
    if (config.fault != 0 && config.faultCall != 0) {
        using memstream::Fault;
        using memstream::Op;
        // Indexed by config.fault, with the call number filled in below: fault 3 with faultCall 2
        // plans Nothing for read number 2. checkOpen, checkRows and printAndRender compare with 1
        // for a refused open, so that row must keep its place.
        static const memstream::FaultPlan kinds[8] = {
            {Op::Open, 0, Fault::None, 0, false},
            {Op::Open, 0, Fault::Refuse, 0, false},
            {Op::Read, 0, Fault::Short, 1, false},
            {Op::Read, 0, Fault::Nothing, 0, false},
            {Op::Read, 0, Fault::Garbage, 0xFFFFFFFFu, false},
            {Op::Read, 0, Fault::Garbage, 0, false},
            {Op::Seek, 0, Fault::Garbage, 0xFFFFFFFFu, false},
            {Op::Seek, 0, Fault::Garbage, 0, false},
        };
        memstream::FaultPlan plan = kinds[config.fault & 7];
        plan.nth = config.faultCall;
        memstream::plan(plan);
    }

    Session s{config};
    const int32_t status = filter().PXDLinit_image(source, &s.handle, stream, config.padding,
                                                   0x77, memstream::procs());
    require(s.handle != nullptr, "PXDLinit_image hands out a record");
    // Fetched straight after the init, before another filter entry can replace the text.
    const std::string text = errorText();
    if (status == STATUS_BAD_FILE) {
        require(text == TEXT_ERR_READ || text == TEXT_ERR_HEADER, label("PXDLinit_image", status));
    } else if (status == STATUS_NOT_SUPPORTED) {
        require(text == TEXT_ERR_METAFILE, label("PXDLinit_image", status));
    } else {
        require(status == STATUS_OK, label("PXDLinit_image", status));
    }
    // Holds in one direction only: a document accepted on its first four bytes may still be
    // refused once more of it is read.
    if (verdict == 0) require(status != STATUS_OK, "a document refused at a glance is refused");
    memstream::clearLog();

    s.mode = modeOf(s.handle, &s.bytesPerRow);
    if (status == STATUS_OK) {
        describe(s);
        // Left out for some configurations, so that rows are also asked for with no PXDLopen
        // before them; checkRows accepts a failed open for that reason.
        if (config.openFirst) checkOpen(s, filter().PXDLopen(s.handle, 0));
        // Reads before the first PXDLset_row, which covers the row position a new record starts
        // with.
        if (config.rowsWithoutSetRow) readRows(s, 1);
        runOfRows(s);
        printAndRender(s, true);
        printAndRender(s, false);
        if (config.reopen) {
            // The record and its handle outlive this close, so the session's mode and row size are
            // used again unchanged.
            require(filter().PXDLclose_keep(s.handle) == STATUS_OK, "PXDLclose_keep succeeds");
            checkOpen(s, filter().PXDLopen(s.handle, 0));
            runOfRows(s);
        }
    }
    // Reached after a refused init as well, since the record handed out then must also be freed.
    require(filter().PXDLclose_image(s.handle) == STATUS_OK, "PXDLclose_image succeeds");
    // The stale handle is passed on purpose: the filter has to recognise it and answer with a
    // status.
    require(filter().PXDLimg_name(s.handle, 0) == STATUS_INVALID_HANDLE,
            "a freed record's handle names nothing");
    require(devices::liveBlocks() == blocks, "no global-heap block is left");
    require(memstream::badCloses() == 0, "no stream is closed twice or made up");
    // Must come before settleCompanion, which makes the companion release a stream it still holds
    // and would hide one left open here.
    if (!(config.companion && companionKeepsAStream(config))) {
        require(memstream::openHandles() == 0, "every stream is closed by its owner");
    }
    harness::settleCompanion();
}
