// The replay's guard on Windows. A vectored exception handler sees every exception before any
// handler of the code that raised it: each access violation (and each other hardware fault) is
// recorded with its address and the module that holds that address. The only ones allowed are
// those that lie in the system's own modules while one of our modules is inside IsBadWritePtr
// (whose calls are marked by enterProbe and leaveProbe), where the system handles them itself;
// any other, in the filter, the companion, this program or the system, fails the input. A
// watchdog thread ends the program when one input runs past the time limit, and an unhandled
// exception ends it at once with its address, instead of waiting for a debugger.
#include "fuzz/replay_guard.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdio>
#include <cstring>

namespace guard {
namespace {
struct Fault {
    DWORD code;
    void* address;
    bool forbidden;
    char module[MAX_PATH];
};

constexpr LONG kMaxFaults = 64;
Fault faults[kMaxFaults];
volatile LONG faultCount = 0;      // in the current input
unsigned long allowedTotal = 0;    // faults inside IsBadWritePtr, over the whole replay
volatile LONG probeDepth = 0;      // calls of IsBadWritePtr under way
char current[MAX_PATH] = "";       // the input being run
volatile LONG inputActive = 0;
volatile DWORD inputStarted = 0;
DWORD limitMs = 60000;

bool isHardwareFault(DWORD code) {
    switch (code) {
        case EXCEPTION_ACCESS_VIOLATION:
        case EXCEPTION_ARRAY_BOUNDS_EXCEEDED:
        case EXCEPTION_DATATYPE_MISALIGNMENT:
        case EXCEPTION_ILLEGAL_INSTRUCTION:
        case EXCEPTION_IN_PAGE_ERROR:
        case EXCEPTION_INT_DIVIDE_BY_ZERO:
        case EXCEPTION_INT_OVERFLOW:
        case EXCEPTION_PRIV_INSTRUCTION:
        case EXCEPTION_STACK_OVERFLOW:
            return true;
        default:
            return false;
    }
}

HMODULE moduleAt(void* address) {
    HMODULE module = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                           GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       static_cast<LPCSTR>(address), &module);
    return module;
}

std::string moduleName(HMODULE module) {
    if (module == nullptr) return "no module";
    char name[MAX_PATH];
    const DWORD length = GetModuleFileNameA(module, name, sizeof name);
    return length ? std::string(name, length) : "an unloaded module";
}

// Ours: the program itself, the filter and the companion; everything else is the system's.
bool isOurs(HMODULE module) {
    if (module == nullptr) return true;  // code outside every image: a wild jump
    if (module == GetModuleHandleA(nullptr)) return true;
    const std::string name = moduleName(module);
    const size_t slash = name.find_last_of("\\/");
    const std::string base = name.substr(slash == std::string::npos ? 0 : slash + 1);
    return lstrcmpiA(base.c_str(), "PX8EPS.dll") == 0 || lstrcmpiA(base.c_str(), "px8tif.dil") == 0;
}

LONG CALLBACK onException(EXCEPTION_POINTERS* e) {
    const DWORD code = e->ExceptionRecord->ExceptionCode;
    if (!isHardwareFault(code)) return EXCEPTION_CONTINUE_SEARCH;
    const LONG at = InterlockedIncrement(&faultCount) - 1;
    if (at < kMaxFaults) {
        // Named now: the module may be gone by the end of the input.
        Fault& f = faults[at];
        f.code = code;
        f.address = e->ExceptionRecord->ExceptionAddress;
        const HMODULE module = moduleAt(f.address);
        f.forbidden = isOurs(module) || probeDepth == 0;
        lstrcpynA(f.module, moduleName(module).c_str(), sizeof f.module);
    }
    return EXCEPTION_CONTINUE_SEARCH;
}

LONG WINAPI onUnhandled(EXCEPTION_POINTERS* e) {
    void* address = e->ExceptionRecord->ExceptionAddress;
    std::fprintf(stderr, "replay: unhandled exception 0x%08lX at %p in %s while running %s\n",
                 static_cast<unsigned long>(e->ExceptionRecord->ExceptionCode), address,
                 moduleName(moduleAt(address)).c_str(), current);
    std::fflush(stderr);
    TerminateProcess(GetCurrentProcess(), 3);
    return EXCEPTION_EXECUTE_HANDLER;
}

DWORD WINAPI watchdog(void*) {
    for (;;) {
        Sleep(250);
        if (inputActive && GetTickCount() - inputStarted > limitMs) {
            std::fprintf(stderr, "replay: %s ran past the time limit of %lu s\n", current,
                         static_cast<unsigned long>(limitMs / 1000));
            std::fflush(stderr);
            TerminateProcess(GetCurrentProcess(), 4);
        }
    }
}
}  // namespace

void start(double seconds) {
    limitMs = static_cast<DWORD>(seconds * 1000.0);
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    SetUnhandledExceptionFilter(onUnhandled);
    AddVectoredExceptionHandler(1, onException);
    HANDLE thread = CreateThread(nullptr, 0, watchdog, nullptr, 0, nullptr);
    if (thread != nullptr) CloseHandle(thread);
}

void enterProbe() { InterlockedIncrement(&probeDepth); }

void leaveProbe() { InterlockedDecrement(&probeDepth); }

void begin(const std::string& path) {
    lstrcpynA(current, path.c_str(), sizeof current);
    faultCount = 0;
    inputStarted = GetTickCount();
    inputActive = 1;
}

void finish() {
    inputActive = 0;
    const LONG count = faultCount;
    // More faults than were recorded: the rest are judged forbidden, unseen.
    bool forbidden = count > kMaxFaults;
    for (LONG i = 0; i < count && i < kMaxFaults; ++i) {
        if (faults[i].forbidden) {
            forbidden = true;
            std::fprintf(stderr, "replay: exception 0x%08lX at %p in %s while running %s\n",
                         static_cast<unsigned long>(faults[i].code), faults[i].address,
                         faults[i].module, current);
        }
    }
    if (forbidden) {
        std::fflush(stderr);
        TerminateProcess(GetCurrentProcess(), 3);
    }
    allowedTotal += static_cast<unsigned long>(count);
}

std::string summary() {
    char line[160];
    std::snprintf(line, sizeof line,
                  "%lu hardware exceptions, all raised and handled by the system inside "
                  "IsBadWritePtr",
                  allowedTotal);
    return line;
}

std::string filePath(const std::string& path) {
    // Wine's drive Z: is the Unix root.
    return !path.empty() && path[0] == '/' ? "Z:" + path : path;
}

}  // namespace guard
