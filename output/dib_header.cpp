// The bitmap header handed to the host.
#include "filter/eps_image.h"
#include "filter/exports.h"

extern "C" int32_t PXAPI PXDLbuildDIBhead(HGLOBAL image, DibInfo*) {
    if (lockImage(image) == nullptr) return STATUS_INVALID_HANDLE;
    unlockImage(image);
    return STATUS_NOT_SUPPORTED;
}
