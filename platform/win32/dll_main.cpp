// The Windows entry point of the module: hands every notification to the filter.
#include "filter/module.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    return moduleEntryPoint(instance, reason);
}
