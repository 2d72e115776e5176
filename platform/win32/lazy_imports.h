// System libraries bound on first use instead of at load.
//
// A call to an imported function reads the function's import slot, the pointer named
// `__imp__Name@N` that an import library would otherwise supply (and the loader fill in at
// load). Here each slot is defined in our own code and starts at a binder of exactly the
// function's type: its first call loads the library from the system folder, looks the function
// up, stores it in the slot and calls it with the same arguments; every later call goes straight
// to the system's function. So a process that never draws, prints or asks for an error text never
// loads the windowing and drawing libraries at all.
//
// When the library or the function cannot be had, the call returns its type's failure value
// (0, null, FALSE) with the loader's last error, writes nothing, and the next call tries again.
// A library once loaded is never freed: freeing it at detach would mean calling FreeLibrary
// inside DllMain. Nothing here needs the C runtime's start-up: the slots are constant-initialised
// and the binder calls only KERNEL32.
#ifndef PX8EPS_PLATFORM_WIN32_LAZY_IMPORTS_H
#define PX8EPS_PLATFORM_WIN32_LAZY_IMPORTS_H

#include "platform/win32/win32_api.h"

#include <type_traits>

namespace lazy {

// A system library: its file name in the system folder and, once loaded, its handle.
struct Library {
    const char* fileName;
    HMODULE module;
};

// One function of a library, by name.
struct Procedure {
    Library* library;
    const char* name;
};

// The library's handle, loaded from the system folder on the first call (by full path, so no
// other folder is searched); null when it cannot be loaded.
HMODULE bindLibrary(Library& library);

// The function's address, or null (the last error says why).
void* bindProcedure(const Procedure& procedure);

// The bytes a stdcall function of type F takes off the stack on i686: the number in its
// decorated name. An x86-64 build counts its arguments the same way, a pointer or handle as the
// one word it is on i686, so that both builds check one list.
template <typename A>
constexpr unsigned argumentBytes() {
    return std::is_pointer<A>::value ? 4u : (sizeof(A) + 3u) / 4u * 4u;
}
template <typename F>
struct StackBytes;
template <typename R, typename... A>
struct StackBytes<R(WINAPI*)(A...)> {
    static constexpr unsigned value = (0u + ... + argumentBytes<A>());
};

// The binder that an import slot of type F starts at.
template <typename F>
struct FirstCall;
template <typename R, typename... A>
struct FirstCall<R(WINAPI*)(A...)> {
    using Function = R(WINAPI*)(A...);
    template <Function* slot, const Procedure* procedure>
    static R WINAPI call(A... arguments) {
        const Function function = reinterpret_cast<Function>(bindProcedure(*procedure));
        if (function == nullptr) return R();
        __atomic_store_n(slot, function, __ATOMIC_RELEASE);
        return function(arguments...);
    }
};

}  // namespace lazy

// Defines the import slot of the stdcall function NAME of LIBRARY (a lazy::Library), whose
// decorated name on i686 ends in @BYTES (the build fails when BYTES is not the function's), and
// the function's own symbol, a jump through the slot, for callers whose header declares it
// without dllimport (the printing library's). x86-64 symbols carry no decoration: the slot is
// `__imp_NAME` and the function `NAME`.
#if defined(__x86_64__)
#define PX_LAZY_SLOT_SYMBOL(NAME, BYTES) "__imp_" #NAME
#define PX_LAZY_JUMP(NAME, BYTES) \
    asm(".text\n\t.globl " #NAME "\n" #NAME ":\n\tjmp *__imp_" #NAME "(%rip)\n");
#else
#define PX_LAZY_SLOT_SYMBOL(NAME, BYTES) "__imp__" #NAME "@" #BYTES
#define PX_LAZY_JUMP(NAME, BYTES)                                    \
    asm(".text\n\t.globl _" #NAME "@" #BYTES "\n_" #NAME "@" #BYTES \
        ":\n\tjmp *__imp__" #NAME "@" #BYTES "\n");
#endif
#define PX_LAZY_IMPORT(LIBRARY, NAME, BYTES)                                                    \
    static_assert(lazy::StackBytes<decltype(&::NAME)>::value == BYTES,                        \
                  #NAME " takes " #BYTES " bytes of arguments");                               \
    namespace lazy_slots {                                                                     \
    const lazy::Procedure NAME##_procedure = {&LIBRARY, #NAME};                                \
    }                                                                                          \
    extern "C" decltype(&::NAME) px_lazy_##NAME asm(PX_LAZY_SLOT_SYMBOL(NAME, BYTES));         \
    decltype(&::NAME) px_lazy_##NAME =                                                         \
        &lazy::FirstCall<decltype(&::NAME)>::call<&px_lazy_##NAME, &lazy_slots::NAME##_procedure>; \
    PX_LAZY_JUMP(NAME, BYTES)

#endif
