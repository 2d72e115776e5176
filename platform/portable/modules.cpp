// The module registry: LoadLibraryA of a registered module runs its attach step on the first
// load, FreeLibrary its detach step on the last; GetProcAddress binds by ordinal or by name.
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "portable_controls.h"
#include "win_kernel.h"

// Keeps a process-wide list of modules, each with a load count that decides when its entry point
// runs. A module enters the list by registration, is found there by file name, and is then
// addressed by a handle that is simply the pointer to its record. Records stay in the list after
// the last unload, so a handle can still be checked and the module loaded again. The registry
// mutex is held even while an entry point runs, and is recursive so that the entry point can call
// back in on the same thread.
struct PortableModule {
    const PortableModuleInfo* info;
    unsigned loads;
    unsigned attaches;
    unsigned detaches;
    // Ordinals, not names, and independent of the load count: a hidden export stays hidden across
    // an unload and reload.
    std::set<uint16_t> hidden;
};

namespace {
struct Registry {
    std::recursive_mutex mutex;
    std::vector<PortableModule*> modules;
};

// Built on first use, so static registrars can run in whatever order, and never destroyed, so
// calls made during static exit still find it.
Registry& registry() {
    static Registry* instance = new Registry;
    return *instance;
}

// Folds only ASCII letters, independent of locale. Both characters are equal by the time the end
// is tested, so checking one of them is enough.
bool sameName(const char* a, const char* b) {
    for (;; ++a, ++b) {
        char x = *a, y = *b;
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
        if (x == '\0') return true;
    }
}

// The name without any folder in front of it.
const char* baseName(const char* path) {
    const char* base = path;
    for (const char* p = path; *p; ++p) {
        if (*p == '/' || *p == '\\') base = p + 1;
    }
    return base;
}

PortableModule* findByName(Registry& r, const char* name) {
    if (name == nullptr) return nullptr;
    const char* base = baseName(name);
    for (PortableModule* m : r.modules) {
        if (sameName(m->info->name, base)) return m;
    }
    return nullptr;
}

// Compares pointers without following them, so a null or made-up handle is rejected before its
// record is read. The caller holds the mutex.
bool isRegistered(Registry& r, HMODULE module) {
    for (PortableModule* m : r.modules) {
        if (m == module) return true;
    }
    return false;
}
}  // namespace

void portableRegisterModule(const PortableModuleInfo* info) {
    Registry& r = registry();
    std::lock_guard<std::recursive_mutex> lock(r.mutex);
    // The first registration of a name wins, whatever the case or folder of a later one.
    if (findByName(r, info->name) != nullptr) return;
    // Only the pointer is stored, so the description and its tables must outlive every use of the
    // module.
    r.modules.push_back(new PortableModule{info, 0, 0, 0, {}});
}

HMODULE LoadLibraryA(LPCSTR name) {
    Registry& r = registry();
    std::lock_guard<std::recursive_mutex> lock(r.mutex);
    PortableModule* module = findByName(r, name);
    if (module == nullptr) return nullptr;
    if (module->loads == 0 && module->info->entryPoint != nullptr) {
        ++module->attaches;
        if (!module->info->entryPoint(module, DLL_PROCESS_ATTACH, nullptr)) {
            // A refused attach is followed by the detach step, and the load fails.
            ++module->detaches;
            module->info->entryPoint(module, DLL_PROCESS_DETACH, nullptr);
            return nullptr;
        }
    }
    // Counted only once the attach step has accepted, so a refused load leaves 0 and the next
    // LoadLibraryA tries the attach again.
    ++module->loads;
    return module;
}

BOOL FreeLibrary(HMODULE module) {
    Registry& r = registry();
    std::lock_guard<std::recursive_mutex> lock(r.mutex);
    if (!isRegistered(r, module) || module->loads == 0) return FALSE;
    // The count drops before the detach step: after two loads the first call leaves 1 and runs
    // nothing, the second reaches 0 and detaches. During that step GetProcAddress already finds
    // nothing in the module.
    if (--module->loads == 0 && module->info->entryPoint != nullptr) {
        ++module->detaches;
        module->info->entryPoint(module, DLL_PROCESS_DETACH, nullptr);
    }
    return TRUE;
}

void portableNotifyThreadDetach() {
    Registry& r = registry();
    std::lock_guard<std::recursive_mutex> lock(r.mutex);
    for (PortableModule* m : r.modules) {
        // Thread notifications are not added to the attach and detach counters.
        if (m->loads > 0 && m->info->entryPoint != nullptr) {
            m->info->entryPoint(m, DLL_THREAD_DETACH, nullptr);
        }
    }
}

HMODULE GetModuleHandleA(LPCSTR name) {
    Registry& r = registry();
    std::lock_guard<std::recursive_mutex> lock(r.mutex);
    PortableModule* module = findByName(r, name);
    return (module != nullptr && module->loads > 0) ? module : nullptr;
}

FARPROC GetProcAddress(HMODULE module, LPCSTR nameOrOrdinal) {
    Registry& r = registry();
    std::lock_guard<std::recursive_mutex> lock(r.mutex);
    if (!isRegistered(r, module) || module->loads == 0 || nameOrOrdinal == nullptr) return nullptr;
    const PortableModuleInfo* info = module->info;
    // A pointer value that fits in 16 bits is an ordinal, not a string, and must not be read as
    // text. Null was turned away above, so ordinal 0 cannot be asked for.
    const bool byOrdinal = IS_INTRESOURCE(nameOrOrdinal);
    const uint16_t ordinal = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(nameOrOrdinal));
    for (size_t i = 0; i < info->exportCount; ++i) {
        const PortableExport& e = info->exports[i];
        const bool match = byOrdinal ? e.ordinal == ordinal
                                     : (e.name != nullptr && std::strcmp(e.name, nameOrOrdinal) == 0);
        if (!match) continue;
        // The first matching entry settles the answer. Hiding goes by the entry's ordinal even
        // when the lookup was by name.
        if (e.address == nullptr || module->hidden.count(e.ordinal)) return nullptr;
        return reinterpret_cast<FARPROC>(e.address);
    }
    return nullptr;
}

// Needs a registered module but not a loaded one. Failures after the buffer check leave an empty
// string.
int LoadStringA(HINSTANCE instance, UINT id, LPSTR buffer, int size) {
    Registry& r = registry();
    std::lock_guard<std::recursive_mutex> lock(r.mutex);
    if (buffer == nullptr || size < 1) return 0;
    buffer[0] = '\0';
    if (!isRegistered(r, instance)) return 0;
    const PortableModuleInfo* info = instance->info;
    for (size_t i = 0; i < info->stringCount; ++i) {
        if (info->strings[i].id != id) continue;
        const char* text = info->strings[i].text;
        int length = 0;
        // One place is kept for the terminator: with size 5, "newpath" is cut to "newp" and 4 is
        // returned.
        while (length < size - 1 && text[length] != '\0') {
            buffer[length] = text[length];
            ++length;
        }
        buffer[length] = '\0';
        return length;
    }
    return 0;
}

void portableHideExport(const char* moduleName, uint16_t ordinal, bool hidden) {
    Registry& r = registry();
    std::lock_guard<std::recursive_mutex> lock(r.mutex);
    PortableModule* module = findByName(r, moduleName);
    if (module == nullptr) return;
    if (hidden) {
        module->hidden.insert(ordinal);
    } else {
        module->hidden.erase(ordinal);
    }
}

// Includes attaches the entry point refused; an unknown module gives 0.
unsigned portableAttachCount(const char* moduleName) {
    Registry& r = registry();
    std::lock_guard<std::recursive_mutex> lock(r.mutex);
    PortableModule* module = findByName(r, moduleName);
    return module ? module->attaches : 0;
}

unsigned portableDetachCount(const char* moduleName) {
    Registry& r = registry();
    std::lock_guard<std::recursive_mutex> lock(r.mutex);
    PortableModule* module = findByName(r, moduleName);
    return module ? module->detaches : 0;
}

void portableShowAllExports() {
    Registry& r = registry();
    std::lock_guard<std::recursive_mutex> lock(r.mutex);
    for (PortableModule* m : r.modules) m->hidden.clear();
}

// Declared here because portable_controls.h does not offer it.
void portableClearHeapFaults();

void portableClearFaults() {
    portableShowAllExports();
    portableClearHeapFaults();
    portableRefuseTlsAlloc(false);
    portableFailTlsSetValue(false);
    portableFailFormatting(false);
}
