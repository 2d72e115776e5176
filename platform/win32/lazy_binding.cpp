// Loading a system library and finding a function in it, for the import slots bound on first
// use (lazy_imports.h).
#include "platform/win32/lazy_imports.h"

namespace lazy {

HMODULE bindLibrary(Library& library) {
    HMODULE module = __atomic_load_n(&library.module, __ATOMIC_ACQUIRE);
    if (module != nullptr) return module;

    // "<system folder>\<file name>": a full path, so the loader searches no other folder.
    char path[MAX_PATH];
    const UINT folder = GetSystemDirectoryA(path, MAX_PATH);
    const int name = lstrlenA(library.fileName);
    if (folder == 0 || folder + 1 + name >= MAX_PATH) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    path[folder] = '\\';
    lstrcpyA(path + folder + 1, library.fileName);
    module = LoadLibraryA(path);
    if (module == nullptr) return nullptr;

    // Two threads binding at once: the first handle stored is kept, the other reference given
    // back (outside DllMain, so freeing is safe; the library stays loaded by the first).
    HMODULE expected = nullptr;
    if (!__atomic_compare_exchange_n(&library.module, &expected, module, false, __ATOMIC_ACQ_REL,
                                     __ATOMIC_ACQUIRE)) {
        FreeLibrary(module);
        module = expected;
    }
    return module;
}

void* bindProcedure(const Procedure& procedure) {
    const HMODULE module = bindLibrary(*procedure.library);
    if (module == nullptr) return nullptr;
    return reinterpret_cast<void*>(GetProcAddress(module, procedure.name));
}

}  // namespace lazy
