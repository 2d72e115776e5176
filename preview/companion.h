// The companion TIFF filter, found among the loaded modules and entered by ordinal.
// An entry the companion lacks is never called: the call records an error of ours instead.
#ifndef PX8EPS_PREVIEW_COMPANION_H
#define PX8EPS_PREVIEW_COMPANION_H

#include <cstdint>

#include "record/eps_image.h"

// The companion's module name, as the host loaded it.
#define COMPANION_MODULE_NAME "px8tif.dil"

// The companion's module when it is loaded in the process, else null. Never loads it.
HMODULE findCompanion();

// Ordinal 3: the companion's image over `second`, a stream of its own, with the document's
// TIFF section at `offset`. Returns 1 when the companion created it (its handle in tiffImage);
// otherwise 0, with ERR_READ recorded (also for a missing entry).
int companionInit(EpsImage* record, uint32_t second, uint32_t offset);

// Ordinal 5 with the record's stream; the companion's status, or STATUS_OPEN_FAILED with
// ERR_OPEN when it lacks the entry.
int32_t companionOpen(EpsImage* record);

// Ordinals 6 and 4; results are not looked at, and a missing entry is passed over.
void companionCloseKeep(EpsImage* record);
void companionCloseImage(EpsImage* record);

// Ordinal 7 with the host's arguments unchanged and 0 as the sixth; the companion's status, or
// STATUS_BAD_FILE with ERR_READ when it lacks the entry.
int32_t companionReadRows(EpsImage* record, void* buffer, uint32_t rows, uint32_t rowSize,
                          uint32_t skipBytes);

// Ordinal 8; the companion's status, or STATUS_BAD_FILE with ERR_READ when it lacks the entry.
int32_t companionSetRow(EpsImage* record, uint32_t row);

// Ordinal 9; the companion's status, or STATUS_BAD_FILE with ERR_READ when it lacks the entry.
int32_t companionBuildDibHead(EpsImage* record, DibInfo* info);

// After a preview-mode call that ended with `status`: unless it succeeded, or the failure is
// one of ours recorded because an entry is missing, the companion's error text (ordinal 14)
// goes into the calling thread's message buffer with a size of 99.
void companionFetchError(EpsImage* record, int32_t status);

#endif
