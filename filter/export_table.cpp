// The portable build's form of the module: its export table, made from the entry list, its
// string table and its entry point, registered so that LoadLibraryA("PX8EPS.dll") finds it.
#include "filter/exports.h"
#include "filter/module.h"
#include "platform/portable/portable_controls.h"
#include "resources/string_table.h"
#include "resources/texts.h"

namespace {
const PortableExport filterExports[] = {
#define PXDL_ENTRY(Ordinal, Name, Type, Bytes) \
    {Ordinal, #Name, reinterpret_cast<void*>(static_cast<Type>(&Name))},
#include "family/entry_list.h"
#undef PXDL_ENTRY
};

BOOL filterEntryPoint(HINSTANCE instance, DWORD reason, LPVOID) {
    return moduleEntryPoint(instance, reason);
}

const PortableModuleInfo filterModule = {
    PX_MODULE_NAME, filterEntryPoint, filterExports, sizeof filterExports / sizeof filterExports[0],
    filterStrings, filterStringCount,
};

const PortableModuleRegistrar registrar(&filterModule);
}  // namespace
