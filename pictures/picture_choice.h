// When our hosts ask their picture readers for a document, from what the filter made of it. The
// command-line host and the thumbnail provider decide it here alike.
#ifndef PX8EPS_PICTURES_PICTURE_CHOICE_H
#define PX8EPS_PICTURES_PICTURE_CHOICE_H

#include <cstdint>

// Whether the readers are asked: the filter took the document (`status` 1) as a placeholder,
// or refused it with status 9 for its metafile preview or status 3 for want of a bounding box
// (each known by the filter's error text `filterText`).
bool picturesAsked(int32_t status, const char* filterText, bool placeholder);

// Whether a document the readers are asked for is read, by its first four bytes `head`: after a
// status 9 only a binary document (whose metafile preview was refused), after a status 3 only a
// text one; any document the filter took.
bool picturesReadable(int32_t status, const uint8_t head[4]);

#endif
