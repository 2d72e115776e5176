// The family's lock on Windows. Each module is a DLL of its own with statics of its own, so the
// record lives on the process heap and its address is published in a small named section that
// belongs to this process alone ("Local\PX8family-lock-<pid>"). The first module to ask makes the
// section and keeps its handle open for the life of the process, so the address outlives every
// unload; every later opener reads the address and closes its handle at once, so loading and
// freeing a module keeps no handle. The lock itself is never in the section: two views of it
// have two addresses, and waiting threads are known by the lock's address.
#include "platform/family_lock.h"

namespace {
// Written once into the section before the address, so that a section of that name that
// holds anything else is not taken for ours.
constexpr LONG kMagic = 0x4B463850;

struct Slot {
    volatile LONG magic;
    void* volatile record;
};

// When the section cannot be made or is not ours, the module's own lock: it still keeps this
// module's calls from several threads apart, but no longer orders them with the other module's.
FamilyLock ownLock = {SRWLOCK_INIT, 0};

// The record this module uses, once found.
void* volatile cached = nullptr;

void sectionName(wchar_t* name) {
    static const wchar_t kPrefix[] = L"Local\\PX8family-lock-";
    size_t at = 0;
    for (; kPrefix[at] != L'\0'; ++at) name[at] = kPrefix[at];
    wchar_t digits[16];
    size_t count = 0;
    DWORD pid = GetCurrentProcessId();
    do {
        digits[count++] = static_cast<wchar_t>(L'0' + pid % 10);
        pid /= 10;
    } while (pid != 0);
    while (count != 0) name[at++] = digits[--count];
    name[at] = L'\0';
}

// The record whose address the section holds, made and published there when it holds none;
// null when the section cannot be made, mapped or is not ours, or the heap is full.
FamilyLock* publishedRecord() {
    wchar_t name[64];
    sectionName(name);
    SetLastError(ERROR_SUCCESS);
    HANDLE section = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                        sizeof(Slot), name);
    if (section == nullptr) return nullptr;
    const bool made = GetLastError() != ERROR_ALREADY_EXISTS;
    FamilyLock* record = nullptr;
    Slot* slot = static_cast<Slot*>(
        MapViewOfFile(section, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, sizeof(Slot)));
    if (slot != nullptr) {
        const LONG magic = InterlockedCompareExchange(&slot->magic, kMagic, 0);
        if (magic == 0 || magic == kMagic) {
            record = static_cast<FamilyLock*>(
                InterlockedCompareExchangePointer(&slot->record, nullptr, nullptr));
            if (record == nullptr) {
                HANDLE heap = GetProcessHeap();
                FamilyLock* fresh =
                    static_cast<FamilyLock*>(HeapAlloc(heap, HEAP_ZERO_MEMORY, sizeof(FamilyLock)));
                if (fresh != nullptr) {
                    InitializeSRWLock(&fresh->lock);
                    record = static_cast<FamilyLock*>(
                        InterlockedCompareExchangePointer(&slot->record, fresh, nullptr));
                    if (record == nullptr) {
                        record = fresh;  // published: never freed
                    } else {
                        HeapFree(heap, 0, fresh);  // another thread published first
                    }
                }
            }
        }
        UnmapViewOfFile(slot);
    }
    // The section's maker keeps it open for the life of the process, so that the address it
    // holds is found by every module loaded later.
    if (!made) CloseHandle(section);
    return record;
}
}  // namespace

FamilyLock* familyLock() {
    void* known = InterlockedCompareExchangePointer(&cached, nullptr, nullptr);
    if (known != nullptr) return static_cast<FamilyLock*>(known);
    FamilyLock* found = publishedRecord();
    if (found == nullptr) found = &ownLock;
    void* earlier = InterlockedCompareExchangePointer(&cached, found, nullptr);
    return static_cast<FamilyLock*>(earlier != nullptr ? earlier : found);
}
