// The one header through which filter code reaches the platform: a small Win32 subset.
// On Windows it is the real API; elsewhere it is our own stand-in with the same names.
#ifndef PX8EPS_PLATFORM_WINAPI_H
#define PX8EPS_PLATFORM_WINAPI_H

#include <cstdint>

#if defined(_WIN32)
#include "win32/win32_api.h"
#else
#include "portable/win_types.h"
#include "portable/win_kernel.h"
#include "portable/win_gdi.h"
#endif

static_assert(sizeof(BITMAPINFOHEADER) == 40, "BITMAPINFOHEADER is 40 bytes on every build");
static_assert(sizeof(RGBQUAD) == 4, "RGBQUAD is 4 bytes");
static_assert(sizeof(RECT) == 16, "RECT is four 32-bit numbers");

#endif
