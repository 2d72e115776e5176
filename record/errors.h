// Error reporting of the EPS filter: the per-thread error code and the process-wide message
// buffer, used by every room of the filter.
#ifndef PX8EPS_RECORD_ERRORS_H
#define PX8EPS_RECORD_ERRORS_H

#include <cstdint>

#include "family/pxdl_api.h"
#include "resources/texts.h"

// Room for a text copied from the companion filter: 99 characters and a NUL.
constexpr int kMessageBufferChars = 99;
extern char messageBuffer[kMessageBufferChars + 1];

// The module instance and the thread-local slot, kept from process attach.
extern HINSTANCE moduleInstance;
extern DWORD errorSlot;

// Records `code` as the calling thread's last error and empties the message buffer.
void setError(uint32_t code);

// The calling thread's last recorded error code, 0 when none.
uint32_t lastError();

#endif
