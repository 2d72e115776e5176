// The module's string table as the portable build carries it.
#ifndef PX8EPS_RESOURCES_STRING_TABLE_H
#define PX8EPS_RESOURCES_STRING_TABLE_H

#include <cstddef>

#include "platform/portable/portable_controls.h"

extern const PortableString filterStrings[];
extern const size_t filterStringCount;

#endif
