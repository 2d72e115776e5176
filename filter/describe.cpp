// PXDLbuildDIBhead: the record's mode decides who describes the bitmap, the companion or our
// own header builders.
#include "filter/entry_lock.h"
#include "filter/exports.h"
#include "output/dib_header.h"
#include "preview/companion.h"
#include "record/eps_image.h"

extern "C" int32_t PXAPI PXDLbuildDIBhead(HGLOBAL image, DibInfo* info) {
    SERIALISED_ENTRY();
    EpsImage* record = lockImage(image);
    if (record == nullptr) return STATUS_INVALID_HANDLE;
    int32_t status = STATUS_BAD_POINTER;
    if (info == nullptr) {
        // nothing to fill
    } else if (inPreviewMode(record)) {
        const CompanionImage companion = companionOf(record);
        unlockImage(image);
        status = companionBuildDibHead(companion, info);
        // The record again, as it is now: another thread's call may have changed or freed it
        // while the companion worked. A record that is gone takes nothing more.
        record = static_cast<EpsImage*>(GlobalLock(image));
        if (record == nullptr) return status;
        completePreviewHeader(record, info, status);
    } else if (inEmbeddedImageMode(record)) {
        status = embeddedHeader(record, info);
    } else {
        status = placeholderHeader(record, info);
    }
    unlockImage(image);
    return status;
}
