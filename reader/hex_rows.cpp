// Row positioning and delivery.
#include "filter/eps_image.h"
#include "filter/exports.h"

extern "C" int32_t PXAPI PXDLset_row(HGLOBAL image, uint32_t) {
    if (lockImage(image) == nullptr) return STATUS_INVALID_HANDLE;
    unlockImage(image);
    return STATUS_NOT_SUPPORTED;
}

extern "C" int32_t PXAPI PXDLread_rows(HGLOBAL image, void*, uint32_t, uint32_t, uint32_t,
                                       uint32_t) {
    if (lockImage(image) == nullptr) return STATUS_INVALID_HANDLE;
    unlockImage(image);
    return STATUS_NOT_SUPPORTED;
}
