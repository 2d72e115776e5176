// Decisions about an output name that do not depend on where they are made, so that each can
// be checked on every build.
#ifndef PX8EPS_HOST_FILES_OUTPUT_RULES_H
#define PX8EPS_HOST_FILES_OUTPUT_RULES_H

#include <cstdint>
#include <string>

// What Windows reports for an output name: the attributes of the name itself (links not
// followed; kNoAttributes when nothing has the name) and whether opening it with links
// followed worked, with the system's error code when it did not.
struct WindowsOutputProbe {
    static constexpr uint32_t kNoAttributes = 0xFFFFFFFFu;      // INVALID_FILE_ATTRIBUTES
    static constexpr uint32_t kReparsePoint = 0x400u;           // FILE_ATTRIBUTE_REPARSE_POINT
    static constexpr uint32_t kFileNotFound = 2, kPathNotFound = 3;  // ERROR_FILE/PATH_NOT_FOUND
    uint32_t attributes = kNoAttributes;
    bool opened = false;
    uint32_t openError = 0;
};

// The refusal of an output name on Windows, or "" when the job may go on: a symbolic link (a
// reparse point) that leads to nothing is refused, since replacing the name would replace the
// link itself and creating its target is not what the system does for it either.
std::string windowsOutputRefusal(const WindowsOutputProbe& probe);

#endif
