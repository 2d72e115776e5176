// Module attach and detach.
#ifndef PX8EPS_FILTER_MODULE_H
#define PX8EPS_FILTER_MODULE_H

#include "platform/winapi.h"

// Handles the process and thread notifications. A process attach keeps the instance and takes
// the error slot, refusing the load (FALSE) when no slot can be had or set; a process detach
// releases the slot. A thread detach gives back the thread's companion text. Thread
// notifications always succeed.
BOOL moduleEntryPoint(HINSTANCE instance, DWORD reason);

#endif
