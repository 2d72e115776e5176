// The module's own exit list. The module runs without the C runtime's start-up, which would
// otherwise give it one: the scaler's number parsing (the compiler runtime's strtod) registers its
// clean-up with atexit on first use. The functions run, last registered first, when the module is
// unloaded (module_exit, from DllMain's detach).
#include <windows.h>

namespace {
typedef void(__cdecl* ExitFunction)(void);
constexpr int kRoom = 32;
ExitFunction functions[kRoom];
LONG registered = 0;
SRWLOCK lock = SRWLOCK_INIT;
}  // namespace

extern "C" int __cdecl atexit(ExitFunction function) {
    if (function == nullptr) return -1;
    AcquireSRWLockExclusive(&lock);
    const bool room = registered < kRoom;
    if (room) functions[registered++] = function;
    ReleaseSRWLockExclusive(&lock);
    return room ? 0 : -1;
}

void runExitList() {
    AcquireSRWLockExclusive(&lock);
    while (registered > 0) {
        const ExitFunction function = functions[--registered];
        ReleaseSRWLockExclusive(&lock);
        function();
        AcquireSRWLockExclusive(&lock);
    }
    ReleaseSRWLockExclusive(&lock);
}
