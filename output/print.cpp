// PostScript pass-through printing: a prologue that defines `locate`, one `locate` line that
// places, scales and clips the document, its PostScript section byte for byte, and a trailer.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "filter/entry_lock.h"
#include "filter/exports.h"
#include "preview/companion.h"
#include "reader/char_reader.h"
#include "reader/numbers.h"
#include "record/eps_image.h"
#include "record/errors.h"

namespace {

// The input of every pass-through escape.
struct PassThroughBuffer {
    uint16_t count;
    uint8_t data[512];
};
static_assert(sizeof(PassThroughBuffer) == 514, "a pass-through input is 2 + 512 bytes");

constexpr int kPassThroughInputSize = sizeof(PassThroughBuffer);
constexpr uint32_t kChunkBytes = sizeof(PassThroughBuffer::data);
constexpr uint8_t kEndOfFileMark = 0x1A;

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
constexpr int kPrologueLines = sizeof kPrologue / sizeof kPrologue[0];
// After a failed write the prologue goes on with this line (index of line 10).
constexpr int kPrologueResumeLine = 9;

const char kTrailer[] = "\nsv restore\r";

const char kLocateFormat[] = "%d %d %d %d %d %d %d %d %d %d %d %d locate\n";

struct LocateNumbers {
    int32_t srcl, srct, srcr, srcb;  // points of the document
    int32_t dstl, dstt, dstr, dstb;  // device units
    int32_t clipl, clipt, clipr, clipb;
};

// A 64-bit integer clamped to the signed 32-bit range.
int32_t saturateToInt32(int64_t value) {
    return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

// Sends `buffer` as it stands; returns the escape's result.
int sendBuffer(HDC dc, const PassThroughBuffer& buffer) {
    return Escape(dc, POSTSCRIPT_PASSTHROUGH, kPassThroughInputSize,
                  reinterpret_cast<LPCSTR>(&buffer), nullptr);
}

// Copies `text` with its NUL into the buffer and sends it; true when the escape took it whole.
bool sendText(HDC dc, PassThroughBuffer* buffer, const char* text) {
    buffer->count = static_cast<uint16_t>(lstrlenA(text));
    lstrcpyA(reinterpret_cast<LPSTR>(buffer->data), text);
    return sendBuffer(dc, *buffer) == buffer->count;
}

// Lines 1 to 11; after a failed line, lines 10 and 11 (those not yet tried). True when every
// line tried was taken whole.
bool sendPrologue(HDC dc, PassThroughBuffer* buffer) {
    bool allTaken = true;
    for (int line = 0; line < kPrologueLines; ++line) {
        if (sendText(dc, buffer, kPrologue[line])) continue;
        allTaken = false;
        if (line < kPrologueResumeLine) line = kPrologueResumeLine - 1;
    }
    return allTaken;
}

// Sends `count` 0x1A bytes in writes of at most 512 bytes; results are ignored.
void sendEndOfFileMarks(HDC dc, uint32_t count) {
    PassThroughBuffer marks;
    for (uint32_t i = 0; i < kChunkBytes; ++i) marks.data[i] = kEndOfFileMark;
    while (count > 0) {
        const uint32_t now = count < kChunkBytes ? count : kChunkBytes;
        marks.count = static_cast<uint16_t>(now);
        sendBuffer(dc, marks);
        count -= now;
    }
}

// Streams the PostScript section from the stream's current position: `psLength` bytes (any
// length below 4 GiB; 0 sends nothing), read in requests of at most 512 bytes and sent byte
// for byte, until a read delivers nothing. A run of 0x1A bytes that reaches the end of what is
// sent is the DOS end-of-file mark and is left out; 0x1A bytes held back at the end of a read
// go out in writes of their own once more data follows. Write results are ignored.
void sendSection(HDC dc, const EpsImage* record, PassThroughBuffer* buffer) {
    uint32_t remaining = record->header.psLength;
    uint32_t heldMarks = 0;
    while (remaining > 0) {
        const uint32_t request = remaining < kChunkBytes ? remaining : kChunkBytes;
        uint32_t delivered = record->streamProcs->read(record->stream, buffer->data, request);
        if (delivered == 0) break;
        // A callback that claims more than was asked delivered at most the request.
        if (delivered > request) delivered = request;
        remaining -= delivered;

        uint32_t end = delivered;
        while (end > 0 && buffer->data[end - 1] == kEndOfFileMark) --end;
        if (end == 0) {
            heldMarks += delivered;
            continue;
        }
        sendEndOfFileMarks(dc, heldMarks);
        heldMarks = delivered - end;
        buffer->count = static_cast<uint16_t>(end);
        sendBuffer(dc, *buffer);
    }
}

// The bitmap's size in pixels.
struct PageSize {
    int32_t width;
    int32_t height;
};

// Gives back a header block that the companion's header entry handed over.
void freeHeaderBlock(const BITMAPINFOHEADER* header) {
    if (header == nullptr) return;
    const HGLOBAL block = GlobalHandle(header);
    GlobalUnlock(block);
    GlobalFree(block);
}

// The size of the bitmap that PXDLbuildDIBhead describes (or has described) for the record, so
// that a print before the description places the page as one after it: the record's size once
// it has one, else in preview mode the companion's header (asked here, its block given back),
// in placeholder mode the bounding box's whole points. False, with an error recorded, for a
// bounding box without extent or a bitmap without size; the record is not changed. A handle
// that names no record gives true, the size left alone: PXDLopen reports it. The record is
// unlocked when this returns (and before the companion is asked).
bool pageSize(HGLOBAL image, PageSize* size) {
    EpsImage* record = image != nullptr ? static_cast<EpsImage*>(GlobalLock(image)) : nullptr;
    if (record == nullptr) return true;
    const float* box = record->bbox;
    if (!(box[2] > box[0] && box[3] > box[1])) {
        GlobalUnlock(image);
        setError(ERR_HEADER);
        return false;
    }
    *size = PageSize{record->width, record->height};
    if (size->width <= 0 || size->height <= 0) {
        if (inPreviewMode(record)) {
            const CompanionImage companion = companionOf(record);
            GlobalUnlock(image);
            DibInfo info = {};
            const int32_t status = companionBuildDibHead(companion, &info);
            freeHeaderBlock(info.bitmapInfo);
            if (status != STATUS_OK) return false;
            *size = PageSize{info.width, info.height};
            record = nullptr;
        } else if (!inEmbeddedImageMode(record)) {
            *size = PageSize{truncToInt32(static_cast<double>(box[2]) - box[0]),
                             truncToInt32(static_cast<double>(box[3]) - box[1])};
        }
    }
    if (record != nullptr) GlobalUnlock(image);
    if (size->width <= 0 || size->height <= 0) {
        setError(ERR_HEADER);
        return false;
    }
    return true;
}

// The source numbers from the record's bounding box, the bitmap's size (both positive) and
// `source` (image pixels, origin top left); the destination and clip numbers are copied from
// the rectangles given (device units). Every conversion to 32 bits saturates.
LocateNumbers locateNumbers(const EpsImage* record, const PageSize& size, const RECT& source,
                            const RECT& destination, const RECT& clip) {
    const double llx = record->bbox[0];
    const double lly = record->bbox[1];
    const double bw = static_cast<double>(record->bbox[2]) - llx;
    const double bh = static_cast<double>(record->bbox[3]) - lly;
    const double w = size.width;
    const double h = size.height;
    const double hw = size.width / 2;
    const double hh = size.height / 2;

    const int64_t offsetX = truncToInt32(llx);
    const int64_t offsetY = truncToInt32(lly);
    const int64_t x0 = saturateToInt32(truncToInt32((bw * source.left + hw) / w) + offsetX);
    const int64_t y0 = saturateToInt32(truncToInt32((bh * source.top + hh) / h) + offsetY);
    const int64_t x1 =
        saturateToInt32(truncToInt32(std::ceil((bw * source.right + hw) / w)) + offsetX);
    const int64_t y1 =
        saturateToInt32(truncToInt32(std::ceil((bh * source.bottom + hh) / h)) + offsetY);

    LocateNumbers n;
    n.srcl = static_cast<int32_t>(x0);
    n.srcr = static_cast<int32_t>(x1);
    n.srct = truncToInt32(static_cast<double>(record->bbox[3]) - (static_cast<double>(y0) - lly));
    n.srcb = saturateToInt32(int64_t{n.srct} - (y1 - y0 + 1));
    n.dstl = destination.left;
    n.dstt = destination.top;
    n.dstr = destination.right;
    n.dstb = destination.bottom;
    n.clipl = clip.left;
    n.clipt = clip.top;
    n.clipr = clip.right;
    n.clipb = clip.bottom;
    return n;
}

// Writes the `locate` line with its line feed and a NUL into `text` (room for 152 bytes) and
// returns its length.
int formatLocateLine(char* text, const LocateNumbers& n) {
    return wsprintfA(text, kLocateFormat, n.srcl, n.srct, n.srcr, n.srcb, n.dstl, n.dstt, n.dstr,
                     n.dstb, n.clipl, n.clipt, n.clipr, n.clipb);
}

}  // namespace

// STATUS_OK when the prologue was taken whole and the trailer too; STATUS_PRINT_FAILED with
// ERR_NEED_POSTSCRIPT for a device context that takes no pass-through data, with ERR_HEADER for
// a bounding box without extent or a record without a bitmap size, with the companion's text
// when its header entry (asked for the size of a preview not yet described) fails, and with no
// new error for a refused write or a locate line that
// could not be formatted; PXDLopen's status
// when the open fails; STATUS_INVALID_HANDLE when the record cannot be locked after the open.
// Every path past a successful open ends with PXDLclose_keep. The record is not changed.
// A missing rectangle gives STATUS_BAD_POINTER before the device is asked anything.
extern "C" int32_t PXAPI PXDLprint(HGLOBAL image, HDC dc, const RECT* destination,
                                   const RECT* source) {
    SERIALISED_ENTRY();
    if (destination == nullptr || source == nullptr) return STATUS_BAD_POINTER;
    int32_t query = POSTSCRIPT_PASSTHROUGH;
    if (Escape(dc, QUERYESCSUPPORT, sizeof query, reinterpret_cast<LPCSTR>(&query), nullptr) ==
        0) {
        setError(ERR_NEED_POSTSCRIPT);
        return STATUS_PRINT_FAILED;
    }

    RECT target = *destination;
    LPtoDP(dc, reinterpret_cast<LPPOINT>(&target), 2);
    RECT clipBox = {0, 0, 0, 0};
    GetClipBox(dc, &clipBox);
    LPtoDP(dc, reinterpret_cast<LPPOINT>(&clipBox), 2);
    RECT clip = {0, 0, 0, 0};
    IntersectRect(&clip, &clipBox, &target);

    // The source conversion divides by the bitmap's size: a record without one is refused
    // before anything is opened. A handle that names no record is left to PXDLopen to report.
    PageSize size = {0, 0};
    if (!pageSize(image, &size)) return STATUS_PRINT_FAILED;

    permitNestedEntry();
    int32_t status = PXDLopen(image, 0);
    if (status != STATUS_OK) return status;

    EpsImage* record = lockImage(image);
    if (record == nullptr) {
        permitNestedEntry();
        PXDLclose_keep(image);
        return STATUS_INVALID_HANDLE;
    }

    TextOutA(dc, 0, 0, " ", 1);
    PassThroughBuffer buffer;
    if (!sendPrologue(dc, &buffer)) {
        status = STATUS_PRINT_FAILED;
    } else {
        record->streamProcs->seek(record->stream, record->baseOffset + record->header.psOffset,
                                  0);
        // The line is built in the reader's buffer, which PXDLopen has just emptied.
        char* line = reinterpret_cast<char*>(reader.readBuffer);
        if (formatLocateLine(line, locateNumbers(record, size, *source, target, clip)) <= 0) {
            // Nothing formatted: on Windows, the windowing library that formats the line (and
            // intersects the rectangles) could not be loaded. A page without it is not sent.
            status = STATUS_PRINT_FAILED;
        } else {
            sendText(dc, &buffer, line);
            sendSection(dc, record, &buffer);
            status = sendText(dc, &buffer, kTrailer) ? STATUS_OK : STATUS_PRINT_FAILED;
        }
    }

    unlockImage(image);
    permitNestedEntry();
    PXDLclose_keep(image);
    return status;
}
