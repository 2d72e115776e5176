#include "record/errors.h"

char messageBuffer[kMessageBufferChars + 1];
HINSTANCE moduleInstance;
DWORD errorSlot = TLS_OUT_OF_INDEXES;

void setError(uint32_t code) {
    TlsSetValue(errorSlot, reinterpret_cast<LPVOID>(static_cast<uintptr_t>(code)));
    messageBuffer[0] = '\0';
}

uint32_t lastError() {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(TlsGetValue(errorSlot)));
}
