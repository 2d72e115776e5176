// The companion's error reporting: each thread's last error code and text, kept behind one
// thread-local slot (no thread_local: the module runs without the C runtime's start-up).
#ifndef PX8EPS_TIFF_TIFF_ERRORS_H
#define PX8EPS_TIFF_TIFF_ERRORS_H

#include <cstdint>

#include "family/pxdl_api.h"
#include "resources/px8tif_texts.h"

namespace px8tif {

// Records `code` as the calling thread's last error, with `detail` (libtiff's message, or
// null for none) as its text after the code's own words.
void setError(uint32_t code, const char* detail = nullptr);

// Copies the calling thread's last error text (the code's words, then the detail) into
// `buffer` of `size` bytes, NUL included; an empty text when no error was recorded.
void copyErrorText(char* buffer, int32_t size);

// Module attach and detach: a process attach keeps the instance and takes the slot (FALSE
// when none can be had or set); a thread detach gives that thread's text block back for reuse;
// a process detach frees every block and the slot.
BOOL moduleEntryPoint(HINSTANCE instance, DWORD reason);

}  // namespace px8tif

#endif
