/*
 * Ties the thread-local error slot to the module's load and unload, and the companion text to the
 * end of its thread.
 */
#include "filter/module.h"

#include "record/errors.h"

BOOL moduleEntryPoint(HINSTANCE instance, DWORD reason) {
    switch (reason) {
        case DLL_PROCESS_ATTACH:
            moduleInstance = instance;
            errorSlot = TlsAlloc();
            if (errorSlot == TLS_OUT_OF_INDEXES) return FALSE;
            return TlsSetValue(errorSlot, nullptr) ? TRUE : FALSE;
        case DLL_THREAD_ATTACH:
            return TlsSetValue(errorSlot, nullptr) ? TRUE : FALSE;
        case DLL_THREAD_DETACH:
            releaseThreadMessage();
            return TRUE;
        case DLL_PROCESS_DETACH:
            // Windows follows a refused process attach with a detach, so the slot may never have
            // been allocated.
            if (errorSlot != TLS_OUT_OF_INDEXES) TlsFree(errorSlot);
            errorSlot = TLS_OUT_OF_INDEXES;
            return TRUE;
        default:
            return TRUE;
    }
}
