// The entries that do no image work: error text, version, escape, extension and the option
// queries.
#include <cstring>

#include "filter/exports.h"
#include "record/errors.h"
#include "resources/texts.h"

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

extern "C" const char* PXAPI PXDLget_ver(void) {
    static const char version[] = PX_VERSION_STRING;
    return version;
}

extern "C" int32_t PXAPI PXDLescape(uint32_t, uint32_t, uint32_t, uint32_t) {
    return STATUS_NOT_SUPPORTED;
}

extern "C" int32_t PXAPI PXDLset_ext(uint32_t, uint32_t) { return STATUS_OK; }

namespace {
const char kOptionNames[] = PX_OPTION_NAME;  // one name and its NUL, no second NUL
constexpr uint32_t kOptionNamesBytes = sizeof(kOptionNames);
constexpr uint32_t kOptionValueBytes = 4;
static_assert(kOptionNamesBytes == 10, "the option list is 10 bytes");
}  // namespace

// Copies the option list into `buffer`, or reports the size it needs. A null `size` gives
// STATUS_BAD_POINTER and writes nothing.
extern "C" int32_t PXAPI PXDLOptionNames(uint32_t, char* buffer, uint32_t* size) {
    if (size == nullptr) return STATUS_BAD_POINTER;
    if (buffer == nullptr) {
        *size = kOptionNamesBytes;
        return STATUS_NO_ROOM;
    }
    if (IsBadWritePtr(buffer, *size)) return STATUS_BAD_POINTER;
    if (*size < kOptionNamesBytes) {
        *size = kOptionNamesBytes;
        return STATUS_NO_ROOM;
    }
    std::memcpy(buffer, kOptionNames, kOptionNamesBytes);
    return STATUS_OK;
}

// Stores the value of the option `name` ("EPS" and its NUL, type 256), or reports the size it
// needs. A null or unknown name gives STATUS_UNKNOWN_OPTION; a null `size` STATUS_BAD_POINTER.
extern "C" int32_t PXAPI PXDLOptionValue(uint32_t, const char* name, void* value, uint32_t* type,
                                         uint32_t* size) {
    if (name == nullptr || std::strcmp(name, PX_OPTION_NAME) != 0) return STATUS_UNKNOWN_OPTION;
    if (size == nullptr) return STATUS_BAD_POINTER;
    if (value == nullptr) {
        *size = kOptionValueBytes;
        return STATUS_NO_ROOM;
    }
    if (IsBadWritePtr(value, *size)) return STATUS_BAD_POINTER;
    if (*size < kOptionValueBytes) {
        *size = kOptionValueBytes;
        return STATUS_NO_ROOM;
    }
    static const char kExtension[kOptionValueBytes] = {'E', 'P', 'S', '\0'};
    std::memcpy(value, kExtension, kOptionValueBytes);
    if (type != nullptr) *type = PX_OPTION_TYPE;
    return STATUS_OK;
}
