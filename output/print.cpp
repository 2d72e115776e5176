// PostScript pass-through printing.
#include "filter/eps_image.h"
#include "filter/exports.h"

extern "C" int32_t PXAPI PXDLprint(HGLOBAL image, HDC, const RECT*, const RECT*) {
    if (lockImage(image) == nullptr) return STATUS_INVALID_HANDLE;
    unlockImage(image);
    return STATUS_NOT_SUPPORTED;
}
