// Binding a filter module as every host does: load it, then bind each entry by its ordinal.
#ifndef PX8EPS_HOST_BINDING_FILTER_BINDING_H
#define PX8EPS_HOST_BINDING_FILTER_BINDING_H

#include <string>

#include "family/pxdl_api.h"

struct FilterEntries {
    HMODULE module;
#define PXDL_ENTRY(Ordinal, Name, Type, Bytes) Type Name;
#include "family/entry_list.h"
#undef PXDL_ENTRY
};

// Loads the module `path` names (UTF-8; on Windows through LoadLibraryW, so that a folder
// outside the ANSI code page works). Null when it does not load.
HMODULE loadModule(const std::string& path);

// Loads `moduleName` and binds every entry of the table by ordinal. Returns false, with the
// reason in `error`, when the module does not load or an entry is missing; nothing stays loaded.
bool bindFilter(const char* moduleName, FilterEntries* entries, std::string* error);

// Releases the module bound by bindFilter.
void unbindFilter(FilterEntries* entries);

// Binds one entry of a loaded module by ordinal, or null.
FARPROC entryByOrdinal(HMODULE module, int ordinal);

#endif
