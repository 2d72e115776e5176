// Windows: the real API from the compiler's installed headers.
#ifndef PX8EPS_PLATFORM_WIN32_API_H
#define PX8EPS_PLATFORM_WIN32_API_H

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

// The system headers define some NT status values under names the filter's statuses use.
#undef STATUS_OK
#undef STATUS_BAD_FILE
#undef STATUS_OPEN_FAILED
#undef STATUS_UNKNOWN_OPTION
#undef STATUS_NO_ROOM
#undef STATUS_INVALID_HANDLE
#undef STATUS_NOT_SUPPORTED
#undef STATUS_PRINT_FAILED
#undef STATUS_BAD_POINTER

#endif
