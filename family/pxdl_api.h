// The family's interface as the modules and our hosts see it: the public header pxdl.h over
// the platform layer's own types, the status codes under the names the code uses, and the
// calling-convention words.
#ifndef PX8EPS_FAMILY_PXDL_API_H
#define PX8EPS_FAMILY_PXDL_API_H

#include <cstdint>

#include "platform/winapi.h"

#define PXDL_PLATFORM_TYPES 1
// Our own code defines the entries, or binds them by ordinal: nothing is imported by name.
#define PXDL_IMPORT
#include "family/pxdl.h"

// Entries use the stdcall convention; the host's stream callbacks are cdecl.
#define PXAPI PXDL_API
#define PXCALLBACK PXDL_CALLBACK

enum : int32_t {
    STATUS_OK = PXDL_STATUS_OK,
    STATUS_BAD_FILE = PXDL_STATUS_BAD_FILE,
    STATUS_OPEN_FAILED = PXDL_STATUS_OPEN_FAILED,
    STATUS_UNKNOWN_OPTION = PXDL_STATUS_UNKNOWN_OPTION,
    STATUS_NO_ROOM = PXDL_STATUS_NO_ROOM,
    STATUS_INVALID_HANDLE = PXDL_STATUS_INVALID_HANDLE,
    STATUS_NOT_SUPPORTED = PXDL_STATUS_NOT_SUPPORTED,
    STATUS_PRINT_FAILED = PXDL_STATUS_PRINT_FAILED,
    STATUS_BAD_POINTER = PXDL_STATUS_BAD_POINTER,
};

static_assert(sizeof(StreamProcs) == 5 * sizeof(void*), "five callbacks");
static_assert(sizeof(void*) != 4 || sizeof(DibInfo) == 20, "five 32-bit fields on a 32-bit build");

#endif
