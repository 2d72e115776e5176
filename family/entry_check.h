// How a module of the family checks its entry table at compile time: every function named in
// family/entry_list.h for a slot must have the type of that slot, remove the argument bytes the
// list gives, and sit at the ordinal the public header names.
#ifndef PX8EPS_FAMILY_ENTRY_CHECK_H
#define PX8EPS_FAMILY_ENTRY_CHECK_H

#include "family/pxdl_api.h"

namespace pxdl_detail {
template <typename T>
struct EntrySignature;
template <typename R, typename... A>
struct EntrySignature<R(PXAPI*)(A...)> {
    typedef R Result;
    // Bytes a stdcall entry removes on a 32-bit build: one word per argument.
    static constexpr unsigned argumentBytes = 4u * sizeof...(A);
};

constexpr bool sameText(const char* a, const char* b) {
    while (*a != '\0' && *a == *b) ++a, ++b;
    return *a == *b;
}

struct PublicOrdinal {
    int ordinal;
    const char* name;
};
constexpr PublicOrdinal kPublicOrdinals[] = {
    {PXDL_ORDINAL_SET_EXT, "PXDLset_ext"},           {PXDL_ORDINAL_INIT_IMAGE, "PXDLinit_image"},
    {PXDL_ORDINAL_CLOSE_IMAGE, "PXDLclose_image"},   {PXDL_ORDINAL_OPEN, "PXDLopen"},
    {PXDL_ORDINAL_CLOSE_KEEP, "PXDLclose_keep"},     {PXDL_ORDINAL_READ_ROWS, "PXDLread_rows"},
    {PXDL_ORDINAL_SET_ROW, "PXDLset_row"},           {PXDL_ORDINAL_BUILD_DIB_HEAD, "PXDLbuildDIBhead"},
    {PXDL_ORDINAL_PRINT, "PXDLprint"},               {PXDL_ORDINAL_RENDER, "PXDLrender"},
    {PXDL_ORDINAL_ERROR_STRING, "PXDLerror_string"}, {PXDL_ORDINAL_GET_VER, "PXDLget_ver"},
    {PXDL_ORDINAL_IMG_NAME, "PXDLimg_name"},         {PXDL_ORDINAL_ESCAPE, "PXDLescape"},
    {PXDL_ORDINAL_VERIFY_IMG, "PXDLverify_img"},     {PXDL_ORDINAL_OPTION_NAMES, "PXDLOptionNames"},
    {PXDL_ORDINAL_OPTION_VALUE, "PXDLOptionValue"},
};

// The ordinal pxdl.h gives the entry `name`, 0 when it names none.
constexpr int publicOrdinal(const char* name) {
    for (const PublicOrdinal& entry : kPublicOrdinals) {
        if (sameText(entry.name, name)) return entry.ordinal;
    }
    return 0;
}
}  // namespace pxdl_detail

// Checks the list's rows against the public header's ordinals and the stdcall byte counts.
#define PXDL_ENTRY(Ordinal, Name, Type, Bytes)                                     \
    static_assert(pxdl_detail::EntrySignature<Type>::argumentBytes == (Bytes),      \
                  #Name " removes the argument bytes the list gives");             \
    static_assert(pxdl_detail::publicOrdinal(#Name) == (Ordinal),                   \
                  #Name " sits at the ordinal pxdl.h gives");
#include "family/entry_list.h"
#undef PXDL_ENTRY

// PXDL_CHECK_ENTRY(Type, Function): `Function`, a module's implementation of a slot, has
// exactly the slot's type.
#define PXDL_CHECK_ENTRY(Type, Function) \
    static_assert(sizeof(static_cast<Type>(&Function)) > 0, #Function " has the type of its slot");

#endif
