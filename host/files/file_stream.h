// The host's stream callbacks over files: `source` names a file added with fileStreamAdd,
// each `open` gives a handle of its own. Stream positions are 32-bit, so a file of
// kFileStreamLimit bytes or more is not opened (`open` fails, errno EFBIG).
#ifndef PX8EPS_HOST_FILES_FILE_STREAM_H
#define PX8EPS_HOST_FILES_FILE_STREAM_H

#include <cstdint>

#include "family/pxdl_api.h"

struct SpooledInput;

constexpr uint64_t kFileStreamLimit = uint64_t(1) << 32;

// Makes `path` (UTF-8) known and returns its source value (never 0).
uint32_t fileStreamAdd(const char* path);

// Makes an input read whole (input_spool.h) known, taking its bytes over, and returns its
// source value (never 0). Each `open` of it reads the same bytes from the start.
uint32_t fileStreamAddSpooled(SpooledInput* input);

// Forgets `source` (its spooled bytes are released); its handles must be closed already.
void fileStreamForget(uint32_t source);

// The callback table over those files.
const StreamProcs* fileStreamProcs();

// Handles open now.
uint32_t fileStreamOpenHandles();

#endif
