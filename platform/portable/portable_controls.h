// Controls of the portable layer that exist only here: module registration, fault injection
// and counters that tests and hosts use. Nothing in the filter includes this header.
#ifndef PX8EPS_PLATFORM_PORTABLE_CONTROLS_H
#define PX8EPS_PLATFORM_PORTABLE_CONTROLS_H

#include <cstddef>
#include <cstdint>

#include "win_types.h"

// ---- Modules ------------------------------------------------------------------------------

struct PortableExport {
    uint16_t ordinal;
    const char* name;
    void* address;
};
struct PortableString {
    uint32_t id;
    const char* text;
};
typedef BOOL (*PortableEntryPoint)(HINSTANCE instance, DWORD reason, LPVOID reserved);

// What a module brings: its file name (matched without regard to case), its entry point (may
// be null), its export table and its string table.
struct PortableModuleInfo {
    const char* name;
    PortableEntryPoint entryPoint;
    const PortableExport* exports;
    size_t exportCount;
    const PortableString* strings;
    size_t stringCount;
};

// Makes a module known to LoadLibraryA. Registration at static initialisation: declare a
// `static PortableModuleRegistrar` with the module's description.
void portableRegisterModule(const PortableModuleInfo* info);
struct PortableModuleRegistrar {
    explicit PortableModuleRegistrar(const PortableModuleInfo* info) {
        portableRegisterModule(info);
    }
};

// While hidden, GetProcAddress finds nothing at `ordinal` of the module (by ordinal or name).
void portableHideExport(const char* moduleName, uint16_t ordinal, bool hidden);

// How many times the module's entry point has been called with each notification.
unsigned portableAttachCount(const char* moduleName);
unsigned portableDetachCount(const char* moduleName);

// Calls every loaded module's entry point with the thread detach notification, on the calling
// thread (which is ending).
void portableNotifyThreadDetach();

// ---- Global heap ----------------------------------------------------------------------------

// Blocks allocated and not yet freed.
size_t portableLiveBlocks();

// Makes the n-th GlobalAlloc from now fail (1 is the next one); with `fromThenOn`, that one and
// every later one fail. 0 turns the fault off.
void portableFailAllocation(unsigned nth, bool fromThenOn);

// Allocations attempted since the layer started (failed ones included).
unsigned long portableAllocationCount();

// ---- Thread-local slots ---------------------------------------------------------------------

// While set, TlsAlloc answers TLS_OUT_OF_INDEXES.
void portableRefuseTlsAlloc(bool refuse);

// While set, TlsSetValue fails.
void portableFailTlsSetValue(bool fail);

// Slots allocated and not yet freed.
size_t portableLiveTlsSlots();

// ---- Text -------------------------------------------------------------------------------------

// While set, wsprintfA formats nothing: it writes an empty string and returns 0, as a call
// whose library could not be loaded does.
void portableFailFormatting(bool fail);

// ---- All faults -----------------------------------------------------------------------------

// Turns every fault of the layer off and shows every hidden export again.
void portableClearFaults();

#endif
