// The real DLL's export table: every entry by name and by ordinal, the empty ordinals, and the
// export directory read from the loaded module image.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <map>
#include <string>

#include "tests/support/filter_fixture.h"

namespace {

struct ListedEntry {
    int ordinal;
    const char* name;
};
// The macro turns each line of the entry list into an ordinal and its name as a string, dropping
// the type and the byte count. The tests thus follow the list without a second copy of it.
const ListedEntry kListed[] = {
#define PXDL_ENTRY(Ordinal, Name, Type, Bytes) {Ordinal, #Name},
#include "family/entry_list.h"
#undef PXDL_ENTRY
};

HMODULE filterModule() { return filter().module; }

TEST(Exports, EveryNameAndItsOrdinalGiveOneAddress) {
    ASSERT_EQ(sizeof kListed / sizeof kListed[0], 17u);
    for (const ListedEntry& e : kListed) {
        FARPROC byName = GetProcAddress(filterModule(), e.name);
        // MAKEINTRESOURCEA puts the number where a name pointer would go, and GetProcAddress takes
        // such a small value as an ordinal.
        FARPROC byOrdinal = GetProcAddress(filterModule(), MAKEINTRESOURCEA(e.ordinal));
        // Needed beside the comparison below, which two null results would pass.
        EXPECT_NE(byName, nullptr) << e.name;
        EXPECT_EQ(byName, byOrdinal) << e.name << " at " << e.ordinal;
    }
}

TEST(Exports, EmptyOrdinalsBindToNothing) {
    // The first six are the gaps between ordinals 2 and 24, that is 23 slots less 17 entries. The
    // last four lie just outside that range, two on either side.
    for (int ordinal : {10, 12, 17, 19, 20, 21, 0, 1, 25, 26}) {
        EXPECT_EQ(GetProcAddress(filterModule(), MAKEINTRESOURCEA(ordinal)), nullptr) << ordinal;
    }
    // Decorated or internal names are not exported.
    for (const char* name : {"_PXDLget_ver@0", "PXDLget_ver@0", "PXDLinit_image@24", "DllMain", "parseDocument"}) {
        EXPECT_EQ(GetProcAddress(filterModule(), name), nullptr) << name;
    }
}

TEST(Exports, TheExportDirectoryOfTheLoadedImage) {
    // A module handle is the address the image is loaded at, so the relative addresses in its
    // headers can be added to it directly, with no translation through the section table.
    const uint8_t* base = reinterpret_cast<const uint8_t*>(filterModule());
    const IMAGE_DOS_HEADER* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    ASSERT_EQ(dos->e_magic, IMAGE_DOS_SIGNATURE);
    // The headers of the process's own architecture: the module is i686 or x86-64 as the host is.
    const IMAGE_NT_HEADERS* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    ASSERT_EQ(nt->Signature, IMAGE_NT_SIGNATURE);
#if defined(_WIN64)
    EXPECT_EQ(nt->FileHeader.Machine, IMAGE_FILE_MACHINE_AMD64);
    EXPECT_EQ(nt->OptionalHeader.Magic, IMAGE_NT_OPTIONAL_HDR64_MAGIC);
#else
    EXPECT_EQ(nt->FileHeader.Machine, IMAGE_FILE_MACHINE_I386);
#endif
    EXPECT_NE(nt->FileHeader.Characteristics & IMAGE_FILE_DLL, 0);
    const IMAGE_DATA_DIRECTORY& entry = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    // Zero would mean that there is no export directory, and the reads below would then take the
    // DOS header for one.
    ASSERT_NE(entry.VirtualAddress, 0u);
    const IMAGE_EXPORT_DIRECTORY* exports =
        reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + entry.VirtualAddress);

    EXPECT_STREQ(reinterpret_cast<const char*>(base + exports->Name), "PX8EPS.dll");
    EXPECT_EQ(exports->Base, 2u);
    EXPECT_EQ(exports->NumberOfFunctions, 23u) << "ordinals 2 to 24";
    EXPECT_EQ(exports->NumberOfNames, 17u);

    // The name and name-ordinal arrays run in parallel, and the value found in the second is an
    // index into the function array.
    const DWORD* functions = reinterpret_cast<const DWORD*>(base + exports->AddressOfFunctions);
    const DWORD* names = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
    const WORD* nameOrdinals = reinterpret_cast<const WORD*>(base + exports->AddressOfNameOrdinals);

    std::map<std::string, int> listed;
    for (const ListedEntry& e : kListed) listed[e.name] = e.ordinal;
    std::map<int, std::string> named;
    for (DWORD i = 0; i < exports->NumberOfNames; ++i) {
        const std::string name = reinterpret_cast<const char*>(base + names[i]);
        // The stored value counts from the base: slot 0 is ordinal 2 and slot 22 is ordinal 24.
        const int ordinal = static_cast<int>(nameOrdinals[i] + exports->Base);
        named[ordinal] = name;
        // Checked before the lookup below, because operator[] would add a missing name with
        // ordinal 0.
        ASSERT_TRUE(listed.count(name)) << "unlisted export " << name;
        EXPECT_EQ(ordinal, listed[name]) << name;
        if (i > 0) {
            // The order must be strict, so a name exported twice fails too.
            EXPECT_LT(std::strcmp(reinterpret_cast<const char*>(base + names[i - 1]), name.c_str()), 0)
                << "names are sorted, so that binding by name finds them";
        }
    }
    for (DWORD slot = 0; slot < exports->NumberOfFunctions; ++slot) {
        const int ordinal = static_cast<int>(slot + exports->Base);
        if (named.count(ordinal)) {
            EXPECT_NE(functions[slot], 0u) << ordinal;
            // The address in the table must be the one the loader hands out. A forwarded export
            // would fail, as its slot points to a string and not to code.
            EXPECT_EQ(reinterpret_cast<FARPROC>(const_cast<uint8_t*>(base) + functions[slot]),
                      GetProcAddress(filterModule(), MAKEINTRESOURCEA(ordinal)))
                << ordinal;
        } else {
            // An unused ordinal keeps its slot with a zero address: ordinal 10, for instance, is
            // slot 8.
            EXPECT_EQ(functions[slot], 0u) << "ordinal " << ordinal << " is an empty slot";
        }
    }
}

}  // namespace
