// The module's own operator new and delete, on the process heap, and the standard library's
// error paths its string and vector code calls. The module is built without exceptions and
// without the C runtime's start-up, so the compiler runtime's versions, which throw (and bring
// its unwinder and threads library, with a TLS callback, along), are not linked: an allocation
// that fails, or a string longer than its largest, ends the process at once (fail-fast) instead
// of unwinding through code built without exceptions. The picture readers ask only for bounded
// blocks (rows, a 64 KiB read buffer); libjpeg's own memory comes through malloc under its cap.
#include <windows.h>

#include <new>

namespace {
[[noreturn]] void failFast() {
    RaiseFailFastException(nullptr, nullptr, 0);
    for (;;) ExitProcess(3);  // not reached
}

void* allocate(size_t size) {
    void* block = HeapAlloc(GetProcessHeap(), 0, size == 0 ? 1 : size);
    if (block == nullptr) failFast();
    return block;
}

void release(void* block) {
    if (block != nullptr) HeapFree(GetProcessHeap(), 0, block);
}
}  // namespace

void* operator new(size_t size) { return allocate(size); }
void* operator new[](size_t size) { return allocate(size); }
void operator delete(void* block) noexcept { release(block); }
void operator delete[](void* block) noexcept { release(block); }
void operator delete(void* block, size_t) noexcept { release(block); }
void operator delete[](void* block, size_t) noexcept { release(block); }

namespace std {
void __throw_length_error(const char*) { failFast(); }
void __throw_out_of_range_fmt(const char*, ...) { failFast(); }
void __throw_bad_alloc() { failFast(); }
void __throw_bad_array_new_length() { failFast(); }
void __glibcxx_assert_fail(const char*, int, const char*, const char*) noexcept { failFast(); }
}  // namespace std
