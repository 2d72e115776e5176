// The row entries: each decides the record's mode and sends the call to our own hex rows, to the
// companion, or (placeholder mode) nowhere. Rows need the document's stream: while it is closed
// (after PXDLclose_keep, a print, or an open that failed) no callback is called.
#include "filter/entry_lock.h"
#include "filter/exports.h"
#include "preview/companion.h"
#include "reader/hex_rows.h"
#include "record/eps_image.h"
#include "record/errors.h"

namespace {
// True, with ERR_OPEN recorded, when the record has rows (embedded-image or preview mode) and
// its stream is closed.
bool rowsUnreachable(const EpsImage* record) {
    if (record->stream != 0 || !(inEmbeddedImageMode(record) || inPreviewMode(record))) {
        return false;
    }
    setError(ERR_OPEN);
    return true;
}
}  // namespace

extern "C" int32_t PXAPI PXDLset_row(HGLOBAL image, uint32_t row) {
    SERIALISED_ENTRY();
    EpsImage* record = lockImage(image);
    if (record == nullptr) return STATUS_INVALID_HANDLE;
    int32_t status = STATUS_OK;
    if (rowsUnreachable(record)) {
        status = STATUS_OPEN_FAILED;
    } else if (inEmbeddedImageMode(record)) {
        status = seekHexRow(record, static_cast<uint16_t>(row));
    } else if (inPreviewMode(record)) {
        const CompanionImage companion = companionOf(record);
        unlockImage(image);
        return companionSetRow(companion, row);
    }
    unlockImage(image);
    return status;
}

extern "C" int32_t PXAPI PXDLread_rows(HGLOBAL image, void* buffer, uint32_t rows,
                                       uint32_t rowSize, uint32_t skipBytes, uint32_t) {
    SERIALISED_ENTRY();
    EpsImage* record = lockImage(image);
    if (record == nullptr) return STATUS_INVALID_HANDLE;
    int32_t status = STATUS_OK;
    if (rowsUnreachable(record)) {
        status = STATUS_OPEN_FAILED;
    } else if (inEmbeddedImageMode(record)) {
        const uint16_t rowCount = static_cast<uint16_t>(rows);
        const uint16_t rowBytes = static_cast<uint16_t>(rowSize);
        if (buffer == nullptr && rowCount != 0 && rowBytes != 0) {
            status = STATUS_BAD_POINTER;  // rows would be written through a null pointer
        } else {
            status = decodeHexRows(record, static_cast<uint8_t*>(buffer), rowCount, rowBytes,
                                   static_cast<uint16_t>(skipBytes));
        }
    } else if (inPreviewMode(record)) {
        const CompanionImage companion = companionOf(record);
        unlockImage(image);
        return companionReadRows(companion, buffer, rows, rowSize, skipBytes);
    }
    unlockImage(image);
    return status;
}
