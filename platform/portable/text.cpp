// Text helpers of the user and kernel libraries.
#include <cstdarg>
#include <cstdio>

#include "portable_controls.h"
#include "win_kernel.h"

namespace {
bool formattingFails = false;
}

void portableFailFormatting(bool fail) { formattingFails = fail; }

int lstrlenA(LPCSTR text) {
    if (text == nullptr) return 0;
    int length = 0;
    while (text[length] != '\0') ++length;
    return length;
}

LPSTR lstrcpyA(LPSTR to, LPCSTR from) {
    if (to == nullptr || from == nullptr) return nullptr;
    LPSTR p = to;
    while ((*p++ = *from++) != '\0') {
    }
    return to;
}

// Formats as the system's wsprintfA does for %d, %u, %i, %x, %s and %c: at most 1024
// characters and a NUL.
int wsprintfA(LPSTR buffer, LPCSTR format, ...) {
    if (formattingFails) {
        buffer[0] = '\0';
        return 0;
    }
    va_list args;
    va_start(args, format);
    const int written = std::vsnprintf(buffer, 1025, format, args);
    va_end(args);
    if (written < 0) {
        buffer[0] = '\0';
        return 0;
    }
    return written > 1024 ? 1024 : written;
}
