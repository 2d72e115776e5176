#include "filter/errors.h"

#include "filter/exports.h"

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

// Copies the companion's text when one is held, else the text of this thread's last error.
// A missing buffer or a size below 1 writes nothing.
extern "C" int32_t PXAPI PXDLerror_string(char* buffer, int32_t size) {
    if (buffer == nullptr || size < 1) return STATUS_OK;
    if (messageBuffer[0] != '\0') {
        int32_t length = 0;
        while (length < size - 1 && messageBuffer[length] != '\0') {
            buffer[length] = messageBuffer[length];
            ++length;
        }
        buffer[length] = '\0';
        return STATUS_OK;
    }
    buffer[0] = '\0';
    LoadStringA(moduleInstance, lastError(), buffer, size);
    return STATUS_OK;
}
