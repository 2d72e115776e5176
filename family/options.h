// The family's one option, answered the same way by every module: its name "EXTENSION" and its
// value, the module's file extension in four bytes (three letters and a NUL), type 256. Inline,
// so that each module carries its own copy and both can be linked into one portable program.
#ifndef PX8EPS_FAMILY_OPTIONS_H
#define PX8EPS_FAMILY_OPTIONS_H

#include <cstring>

#include "family/pxdl_api.h"

namespace pxdl_options {
constexpr char kNames[] = PX_OPTION_NAME;  // one name and its NUL, no second NUL
constexpr uint32_t kNamesBytes = sizeof(kNames);
constexpr uint32_t kValueBytes = 4;
static_assert(kNamesBytes == 10, "the option list is 10 bytes");

// PXDLOptionNames: copies the option list into `buffer`, or reports the size it needs. A null
// `size` gives STATUS_BAD_POINTER and writes nothing.
inline int32_t names(char* buffer, uint32_t* size) {
    if (size == nullptr) return STATUS_BAD_POINTER;
    if (buffer == nullptr) {
        *size = kNamesBytes;
        return STATUS_NO_ROOM;
    }
    if (IsBadWritePtr(buffer, *size)) return STATUS_BAD_POINTER;
    if (*size < kNamesBytes) {
        *size = kNamesBytes;
        return STATUS_NO_ROOM;
    }
    std::memcpy(buffer, kNames, kNamesBytes);
    return STATUS_OK;
}

// PXDLOptionValue: stores `extension` as the value of the option `name`, or reports the size
// it needs. A null or unknown name gives STATUS_UNKNOWN_OPTION; a null `size`
// STATUS_BAD_POINTER.
inline int32_t value(const char* name, const char (&extension)[kValueBytes], void* value,
                     uint32_t* type, uint32_t* size) {
    if (name == nullptr || std::strcmp(name, PX_OPTION_NAME) != 0) return STATUS_UNKNOWN_OPTION;
    if (size == nullptr) return STATUS_BAD_POINTER;
    if (value == nullptr) {
        *size = kValueBytes;
        return STATUS_NO_ROOM;
    }
    if (IsBadWritePtr(value, *size)) return STATUS_BAD_POINTER;
    if (*size < kValueBytes) {
        *size = kValueBytes;
        return STATUS_NO_ROOM;
    }
    std::memcpy(value, extension, kValueBytes);
    if (type != nullptr) *type = PX_OPTION_TYPE;
    return STATUS_OK;
}
}  // namespace pxdl_options

#endif
