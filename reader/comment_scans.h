// The scans that parsing runs over a document's comments.
#ifndef PX8EPS_READER_COMMENT_SCANS_H
#define PX8EPS_READER_COMMENT_SCANS_H

#include <cstdint>

#include "record/eps_image.h"

// Empties the reader, seeks to `position` and reads lines until one begins with
// "%%BoundingBox:", whose first four numbers go into `bbox`. Returns STATUS_OK when found;
// otherwise records ERR_READ and returns STATUS_BAD_FILE. Leaves the reader after that line.
int32_t scanBoundingBox(EpsImage* record, uint32_t position, float bbox[4]);

// Reads on from where the reader stands for an accepted "%ImageData:" and "%ImageStyle:" pair,
// then a "beginimage" line. Returns 1 with width, height, bitsPerPixel, bytesPerRow,
// resolution and dataStart filled; otherwise 0. Records no error.
int scanImageData(EpsImage* record);

#endif
