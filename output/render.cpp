// The placeholder drawn on a device context.
#include "filter/eps_image.h"
#include "filter/exports.h"

extern "C" int32_t PXAPI PXDLrender(HGLOBAL image, HDC, const RECT*, uint32_t) {
    if (lockImage(image) == nullptr) return STATUS_INVALID_HANDLE;
    unlockImage(image);
    return STATUS_NOT_SUPPORTED;
}
