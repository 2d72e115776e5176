// The bitmap header handed to the host, one builder for each mode of a record. Each leaves the
// size it describes in the record (the print's source numbers depend on it) and sets the flags
// every header carries.
#ifndef PX8EPS_OUTPUT_DIB_HEADER_H
#define PX8EPS_OUTPUT_DIB_HEADER_H

#include <cstdint>

#include "record/eps_image.h"

// Embedded-image mode: a new header block with the image's size, depth and resolution and a
// gray palette for 1, 4 and 8 bits. Returns STATUS_OK, or STATUS_NO_ROOM with ERR_MEMORY when
// the image size does not fit in 32 bits or the block cannot be had; `info` and the record are
// then untouched.
int32_t embeddedHeader(EpsImage* record, DibInfo* info);

// Placeholder mode: a header that carries the bounding box's size and 72 dpi across, nothing
// else. Returns STATUS_OK, or STATUS_NO_ROOM with ERR_MEMORY and `info` untouched.
int32_t placeholderHeader(EpsImage* record, DibInfo* info);

// Preview mode, after the companion filled `info` with `status`: on success each resolution of
// its header is replaced where the bounding box has an extent in that direction. The size the
// companion left is kept in the record only when it succeeded (a refused describe leaves the
// record's size as it was); the flags are set whatever the status.
void completePreviewHeader(EpsImage* record, DibInfo* info, int32_t status);

#endif
