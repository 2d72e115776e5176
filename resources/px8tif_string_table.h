// The string table of px8tif.dil as the portable build carries it.
#ifndef PX8EPS_RESOURCES_PX8TIF_STRING_TABLE_H
#define PX8EPS_RESOURCES_PX8TIF_STRING_TABLE_H

#include <cstddef>

#include "platform/portable/portable_controls.h"

extern const PortableString tiffStrings[];
extern const size_t tiffStringCount;

#endif
