/*
 * Pairs GlobalLock with GlobalUnlock, so a record pointer holds only until its unlockImage.
 */
#include "record/eps_image.h"

#include "record/errors.h"

EpsImage* lockImage(HGLOBAL handle) {
    EpsImage* record = handle ? static_cast<EpsImage*>(GlobalLock(handle)) : nullptr;
    if (record == nullptr) setError(ERR_HANDLE);
    return record;
}

void unlockImage(HGLOBAL handle) { GlobalUnlock(handle); }
