// The host's stream callbacks over files: `source` names a file added with fileStreamAdd,
// each `open` gives a handle of its own.
#ifndef PX8EPS_HOST_FILE_STREAM_H
#define PX8EPS_HOST_FILE_STREAM_H

#include <cstdint>

#include "family/pxdl_api.h"

// Makes `path` known and returns its source value (never 0).
uint32_t fileStreamAdd(const char* path);

// The callback table over those files.
const StreamProcs* fileStreamProcs();

// Handles open now.
uint32_t fileStreamOpenHandles();

#endif
