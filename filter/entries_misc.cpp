// The entries that do no image work: error text, version, escape, extension and the option
// queries.
#include <cstring>

#include "family/options.h"
#include "filter/exports.h"
#include "record/errors.h"
#include "resources/texts.h"

// Copies the companion's text that this thread's last preview call left, when there is one, else
// the text of this thread's last error. A missing buffer or a size below 1 writes nothing.
extern "C" int32_t PXAPI PXDLerror_string(char* buffer, int32_t size) {
    if (buffer == nullptr || size < 1) return STATUS_OK;
    if (const char* message = threadMessage()) {
        int32_t length = 0;
        while (length < size - 1 && message[length] != '\0') {
            buffer[length] = message[length];
            ++length;
        }
        buffer[length] = '\0';
        return STATUS_OK;
    }
    buffer[0] = '\0';
    LoadStringA(moduleInstance, lastError(), buffer, size);
    return STATUS_OK;
}

extern "C" const char* PXAPI PXDLget_ver(void) {
    static const char version[] = PX_VERSION_STRING;
    return version;
}

extern "C" int32_t PXAPI PXDLescape(uint32_t, uint32_t, uint32_t, uint32_t) {
    return STATUS_NOT_SUPPORTED;
}

extern "C" int32_t PXAPI PXDLset_ext(uint32_t, uint32_t) { return STATUS_OK; }

// The option list, or the size it needs.
extern "C" int32_t PXAPI PXDLOptionNames(uint32_t, char* buffer, uint32_t* size) {
    return pxdl_options::names(buffer, size);
}

// The extension option's value, "EPS" and its NUL, type 256.
extern "C" int32_t PXAPI PXDLOptionValue(uint32_t, const char* name, void* value, uint32_t* type,
                                         uint32_t* size) {
    static const char kExtension[pxdl_options::kValueBytes] = {'E', 'P', 'S', '\0'};
    return pxdl_options::value(name, kExtension, value, type, size);
}
