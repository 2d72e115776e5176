// The companion TIFF filter, found among the loaded modules and entered by ordinal.
// An entry the companion lacks is never called: the call records an error of ours instead.
//
// Every call into the companion is made with the family's lock let go (filter/entry_lock.h):
// the companion's entry takes the same lock itself, and refuses a call on a thread that holds
// it. The record is therefore not touched during a call: what the call needs is copied from it
// first (CompanionImage), the caller unlocks the record before the call and locks it again by
// its handle when it needs it after.
#ifndef PX8EPS_PREVIEW_COMPANION_H
#define PX8EPS_PREVIEW_COMPANION_H

#include <cstdint>

#include "record/eps_image.h"

// The companion's module name, as the host loaded it.
#define COMPANION_MODULE_NAME "px8tif.dil"

// The companion's module when it is loaded in the process, else null. Never loads it.
HMODULE findCompanion();

// What a call into the companion needs of a record in preview mode.
struct CompanionImage {
    HMODULE module;  // the record's tiffModule
    HGLOBAL image;   // the record's tiffImage
};
CompanionImage companionOf(const EpsImage* record);

// Ordinal 3: the companion's image over `second`, a stream of its own, with the document's
// TIFF section at `offset`, for a record that PXDLinit_image is making (not yet the host's to
// use, so it stays locked across the call). Returns 1 when the companion created it (its handle
// in tiffImage); otherwise 0, with ERR_READ recorded (also for a missing entry); the handle the
// companion left, if any, is kept in tiffImage either way.
int companionInit(EpsImage* record, uint32_t second, uint32_t offset);

// The calls below, when they fail for the companion's own reason (not a missing entry), put
// the companion's error text (ordinal 14) into the calling thread's message buffer with a size
// of 99.

// Ordinal 5 with the record's stream; the companion's status, or STATUS_OPEN_FAILED with
// ERR_OPEN when it lacks the entry.
int32_t companionOpen(CompanionImage companion, uint32_t stream);

// Ordinals 6 and 4; results are not looked at, and a missing entry is passed over.
void companionCloseKeep(CompanionImage companion);
void companionCloseImage(CompanionImage companion);

// Ordinal 7 with the host's arguments unchanged and 0 as the sixth; the companion's status, or
// STATUS_BAD_FILE with ERR_READ when it lacks the entry.
int32_t companionReadRows(CompanionImage companion, void* buffer, uint32_t rows,
                          uint32_t rowSize, uint32_t skipBytes);

// Ordinal 8; the companion's status, or STATUS_BAD_FILE with ERR_READ when it lacks the entry.
int32_t companionSetRow(CompanionImage companion, uint32_t row);

// Ordinal 9; the companion's status, or STATUS_BAD_FILE with ERR_READ when it lacks the entry.
int32_t companionBuildDibHead(CompanionImage companion, DibInfo* info);

#endif
