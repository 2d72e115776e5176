// The Windows entry point of px8tif.dil: hands every notification to the module.
#include "tiff/tiff_errors.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    return px8tif::moduleEntryPoint(instance, reason);
}
