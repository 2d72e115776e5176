// The portable build's form of px8tif.dil: its export table, made from the family's entry list,
// its string table and its entry point, registered so that LoadLibraryA("px8tif.dil") finds it.
#include "platform/portable/portable_controls.h"
#include "resources/px8tif_string_table.h"
#include "resources/px8tif_texts.h"
#include "tiff/tiff_entries.h"
#include "tiff/tiff_errors.h"

namespace {
const PortableExport tiffExports[] = {
#define PXDL_ENTRY(Ordinal, Name, Type, Bytes) \
    {Ordinal, #Name, reinterpret_cast<void*>(static_cast<Type>(&px8tif_##Name))},
#include "family/entry_list.h"
#undef PXDL_ENTRY
};

BOOL tiffEntryPoint(HINSTANCE instance, DWORD reason, LPVOID) {
    return px8tif::moduleEntryPoint(instance, reason);
}

const PortableModuleInfo tiffModule = {
    TIF_MODULE_NAME, tiffEntryPoint, tiffExports, sizeof tiffExports / sizeof tiffExports[0],
    tiffStrings, tiffStringCount,
};

const PortableModuleRegistrar registrar(&tiffModule);
}  // namespace
