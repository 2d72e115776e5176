/*
 * Turns a module's file name into a table of typed function pointers, or into an error and a
 * zeroed table. bindFilter loads through loadModule, then goes through the entry list, looking up
 * each ordinal and leaving through unbindFilter at the first one missing. The module handle is
 * kept in the table, which owns it until unbindFilter.
 */
#include "host/binding/filter_binding.h"

#include <cstring>

#if defined(_WIN32)
#include "host/files/file_names.h"
#endif

HMODULE loadModule(const std::string& path) {
#if defined(_WIN32)
    const std::wstring name = wideName(path);
    return name.empty() ? nullptr : LoadLibraryW(name.c_str());
#else
    return LoadLibraryA(path.c_str());
#endif
}

FARPROC entryByOrdinal(HMODULE module, int ordinal) {
    return GetProcAddress(module, MAKEINTRESOURCEA(ordinal));
}

bool bindFilter(const char* moduleName, FilterEntries* entries, std::string* error) {
    std::memset(entries, 0, sizeof *entries);
    HMODULE module = loadModule(moduleName);
    if (module == nullptr) {
        if (error) *error = std::string("cannot load ") + moduleName;
        return false;
    }
    // Stored before the lookups, because unbindFilter frees only the module it finds in the table.
    entries->module = module;
#define PXDL_ENTRY(Ordinal, Name, Type, Bytes)                                               \
    entries->Name = reinterpret_cast<Type>(                                                 \
        reinterpret_cast<void*>(entryByOrdinal(module, Ordinal)));                         \
    if (entries->Name == nullptr) {                                                          \
        if (error) *error = std::string(moduleName) + " has no entry at ordinal " #Ordinal " (" #Name ")"; \
        unbindFilter(entries);                                                               \
        return false;                                                                        \
    }
#include "family/entry_list.h"
#undef PXDL_ENTRY
    return true;
}

void unbindFilter(FilterEntries* entries) {
    if (entries->module != nullptr) FreeLibrary(entries->module);
    // Clears the handle too, so a second call frees nothing.
    std::memset(entries, 0, sizeof *entries);
}
