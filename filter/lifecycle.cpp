// Recognition, creation and the lifecycle of image records.
#include <cstring>

#include "filter/entry_lock.h"
#include "filter/exports.h"
#include "preview/companion.h"
#include "reader/char_reader.h"
#include "reader/comment_scans.h"
#include "reader/hex_rows.h"
#include "record/eps_image.h"
#include "record/errors.h"

namespace {
const uint8_t kBinaryMagic[4] = {0xC5, 0xD0, 0xD3, 0xC6};

uint32_t littleEndianWord(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

void decodeHeader(const uint8_t bytes[32], EpsHeader* header) {
    std::memcpy(header->magic, bytes, 4);
    header->psOffset = littleEndianWord(bytes + 4);
    header->psLength = littleEndianWord(bytes + 8);
    header->wmfOffset = littleEndianWord(bytes + 12);
    header->wmfLength = littleEndianWord(bytes + 16);
    header->tiffOffset = littleEndianWord(bytes + 20);
    header->tiffLength = littleEndianWord(bytes + 24);
    header->checksum = static_cast<uint16_t>(bytes[28] | bytes[29] << 8);
    header->following[0] = bytes[30];
    header->following[1] = bytes[31];
}

// Text form: the PostScript section is the whole stream from the document's start; its length
// is the stream's end position. Scans the bounding box, then the embedded-image comments.
int32_t parseTextForm(EpsImage* record) {
    const StreamProcs* procs = record->streamProcs;
    record->tiffImage = nullptr;
    record->header.psOffset = 0;
    const uint32_t remembered = procs->seek(record->stream, 0, 1);
    record->header.psLength = procs->seek(record->stream, 0, 2);
    procs->seek(record->stream, remembered, 0);
    const int32_t status =
        scanBoundingBox(record, record->baseOffset + record->header.psOffset, record->bbox);
    if (status != STATUS_OK) return status;
    if (scanImageData(record)) {
        record->hasImageData = 1;
        startHexRows(record);
    }
    return STATUS_OK;
}

// Binary form: a TIFF preview goes to the companion when it is loaded; a metafile-only
// document is refused; otherwise the bounding box of the PostScript section is scanned.
int32_t parseBinaryForm(EpsImage* record) {
    const EpsHeader& header = record->header;
    if (header.tiffOffset != 0) record->tiffModule = findCompanion();
    if (record->tiffModule != nullptr) {
        uint32_t second = 0;
        if (record->streamProcs->open(record->source, 0, &second) != 1) {
            setError(ERR_READ);
            return STATUS_BAD_FILE;
        }
        if (!companionInit(record, second, record->baseOffset + header.tiffOffset)) {
            return STATUS_BAD_FILE;
        }
    } else if (header.wmfOffset != 0) {
        setError(ERR_METAFILE);
        return STATUS_NOT_SUPPORTED;
    }
    return scanBoundingBox(record, record->baseOffset + header.psOffset, record->bbox);
}

// Reads `count` bytes from the stream's position into `bytes`, reading on while a read
// delivers fewer than asked. False when a read delivers nothing (the stream ended first) or
// claims more than it was asked for.
bool readWhole(const EpsImage* record, uint8_t* bytes, uint32_t count) {
    uint32_t have = 0;
    while (have < count) {
        const uint32_t delivered =
            record->streamProcs->read(record->stream, bytes + have, count - have);
        if (delivered == 0 || delivered > count - have) return false;
        have += delivered;
    }
    return true;
}

// Reads the document's first 32 bytes and decides its form and mode.
int32_t parseDocument(EpsImage* record) {
    uint8_t bytes[32] = {};  // a host that claims more than it stored leaves zeros, not garbage
    record->streamProcs->seek(record->stream, record->baseOffset, 0);
    if (!readWhole(record, bytes, sizeof bytes)) {
        setError(ERR_READ);
        return STATUS_BAD_FILE;
    }
    decodeHeader(bytes, &record->header);
    record->tiffModule = nullptr;
    if (bytes[0] == '%' && bytes[1] == '!') return parseTextForm(record);
    if (std::memcmp(bytes, kBinaryMagic, 4) == 0) return parseBinaryForm(record);
    setError(ERR_HEADER);
    return STATUS_BAD_FILE;
}
}  // namespace

// 1 when the first bytes look like EPS: the binary magic, a leading '%', or '!' second.
extern "C" int32_t PXAPI PXDLverify_img(const uint8_t* bytes, uint32_t, uint32_t) {
    if (bytes == nullptr) return 0;
    if (bytes[0] == kBinaryMagic[0]) {
        if (bytes[1] == kBinaryMagic[1] && bytes[2] == kBinaryMagic[2] &&
            bytes[3] == kBinaryMagic[3]) {
            return 1;
        }
        return bytes[1] == '!' ? 1 : 0;
    }
    return (bytes[0] == '%' || bytes[1] == '!') ? 1 : 0;
}

extern "C" int32_t PXAPI PXDLinit_image(uint32_t source, HGLOBAL* handleOut, uint32_t stream,
                                        uint32_t baseOffset, uint32_t hostParam,
                                        const StreamProcs* streamProcs) {
    SERIALISED_ENTRY();
    if (handleOut == nullptr || streamProcs == nullptr) return STATUS_BAD_POINTER;
    HGLOBAL handle = GlobalAlloc(kRecordBlockFlags, sizeof(EpsImage));
    *handleOut = handle;
    if (handle == nullptr) {
        resetReader();
        return STATUS_NO_ROOM;
    }
    EpsImage* record = static_cast<EpsImage*>(GlobalLock(handle));
    if (record == nullptr) {
        GlobalFree(handle);
        *handleOut = nullptr;
        resetReader();
        return STATUS_NO_ROOM;
    }
    record->source = source;
    record->stream = stream;
    record->streamProcs = streamProcs;
    record->baseOffset = baseOffset;
    record->hostParam = hostParam;
    record->readerSerial = newReaderSerial();
    const int32_t status = parseDocument(record);
    GlobalUnlock(handle);
    resetReader();
    return status;
}

extern "C" int32_t PXAPI PXDLopen(HGLOBAL image, uint32_t) {
    SERIALISED_ENTRY();
    EpsImage* record = lockImage(image);
    if (record == nullptr) return STATUS_INVALID_HANDLE;
    int32_t status = STATUS_OK;
    if (record->stream == 0) {
        // The host's open writes into a word of our own: what a failed open left there (an
        // INVALID_HANDLE_VALUE, a handle since reused) never becomes the record's stream.
        uint32_t opened = 0;
        if (record->streamProcs->open(record->source, 0, &opened) != 1) {
            setError(ERR_OPEN);
            status = STATUS_OPEN_FAILED;
        } else {
            record->stream = opened;
            if (inEmbeddedImageMode(record)) rewindHexRows(record);  // anew from the top row
        }
    }
    // The companion's text only for a failure of the companion's own open: when the host's
    // open failed the companion was not asked, and its text would describe another call.
    const bool askCompanion = status == STATUS_OK && inPreviewMode(record);
    const CompanionImage companion = companionOf(record);
    const uint32_t stream = record->stream;
    unlockImage(image);
    if (askCompanion) status = companionOpen(companion, stream);
    resetReader();
    return status;
}

extern "C" int32_t PXAPI PXDLclose_keep(HGLOBAL image) {
    SERIALISED_ENTRY();
    EpsImage* record = lockImage(image);
    if (record == nullptr) return STATUS_INVALID_HANDLE;
    releaseReader(record);
    if (record->stream != 0) {
        record->streamProcs->close(record->stream);
        record->stream = 0;
    }
    const bool preview = inPreviewMode(record);
    const CompanionImage companion = companionOf(record);
    unlockImage(image);
    if (preview) companionCloseKeep(companion);
    return STATUS_OK;
}

extern "C" int32_t PXAPI PXDLclose_image(HGLOBAL image) {
    SERIALISED_ENTRY();
    EpsImage* record = lockImage(image);
    if (record == nullptr) return STATUS_INVALID_HANDLE;
    releaseReader(record);
    if (record->stream != 0) record->streamProcs->close(record->stream);
    // The record is freed before the companion is told: nothing is left of it to touch once
    // the lock is let go for that call.
    const bool preview = inPreviewMode(record);
    const CompanionImage companion = companionOf(record);
    record->tiffModule = nullptr;
    GlobalUnlock(image);
    GlobalFree(image);
    if (preview) companionCloseImage(companion);
    return STATUS_OK;
}

extern "C" int32_t PXAPI PXDLimg_name(HGLOBAL image, uint32_t) {
    if (lockImage(image) == nullptr) return STATUS_INVALID_HANDLE;
    unlockImage(image);
    return STATUS_OK;
}
