// IsBadWritePtr: the range must lie wholly in writable mappings of this process.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "win_kernel.h"

namespace {
// Calls `visit(start, end, writable)` for each mapping listed in /proc/self/maps, in order.
template <typename Visit>
bool forEachMapping(Visit visit) {
    const int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buffer[8192];
    size_t held = 0;
    bool stop = false;
    while (!stop) {
        const ssize_t got = read(fd, buffer + held, sizeof buffer - 1 - held);
        if (got <= 0) break;
        held += static_cast<size_t>(got);
        buffer[held] = '\0';
        char* line = buffer;
        char* newline;
        while (!stop && (newline = std::strchr(line, '\n')) != nullptr) {
            *newline = '\0';
            char* p = line;
            const uintptr_t start = std::strtoull(p, &p, 16);
            const uintptr_t end = (*p == '-') ? std::strtoull(p + 1, &p, 16) : 0;
            const bool writable = (*p == ' ' && p[1] != '\0' && p[2] == 'w');
            stop = visit(start, end, writable);
            line = newline + 1;
        }
        held = static_cast<size_t>(buffer + held - line);
        std::memmove(buffer, line, held);
    }
    close(fd);
    return true;
}
}  // namespace

BOOL IsBadWritePtr(LPVOID pointer, UINT_PTR bytes) {
    if (bytes == 0) return FALSE;
    if (pointer == nullptr) return TRUE;
    uintptr_t from = reinterpret_cast<uintptr_t>(pointer);
    const uintptr_t last = from + (bytes - 1);
    if (last < from) return TRUE;  // the range wraps around the address space
    bool covered = false;
    const bool listed = forEachMapping([&](uintptr_t start, uintptr_t end, bool writable) {
        if (end <= from) return false;             // mapping lies below what is still needed
        if (start > from || !writable) return true;  // a gap or a read-only stretch
        if (last < end) {
            covered = true;
            return true;
        }
        from = end;  // go on with the next mapping, which must start right here
        return false;
    });
    return (listed && covered) ? FALSE : TRUE;
}
