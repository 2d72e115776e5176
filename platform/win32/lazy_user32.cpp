// The windowing library's functions that the filter and the hosts call, bound on first use
// (lazy_imports.h). A function called anywhere in a module but missing here is imported at load
// again, which scripts/check-exports reports for the filter modules.
#include "platform/win32/lazy_imports.h"

namespace {
lazy::Library user32 = {"user32.dll", nullptr};
}

PX_LAZY_IMPORT(user32, FillRect, 12)
PX_LAZY_IMPORT(user32, IntersectRect, 12)
PX_LAZY_IMPORT(user32, LoadStringA, 16)
PX_LAZY_IMPORT(user32, OffsetRect, 12)

// wsprintfA takes a variable argument list, which a C++ function cannot hand on. Its slot starts
// at two instructions that ask for the function to run and jump to it, the caller's arguments
// untouched on the stack (cdecl: the caller removes them). The function to run is the system's
// (stored in the slot, so later calls go straight there) or, when it cannot be had, the stand-in
// below.
namespace {

const lazy::Procedure wsprintfProcedure = {&user32, "wsprintfA"};

// What wsprintfA gives when the library cannot be had: the empty text, length 0.
int __cdecl wsprintfUnavailable(LPSTR output, LPCSTR, ...) {
    if (output != nullptr) output[0] = '\0';
    return 0;
}

}  // namespace

extern "C" void px_lazy_wsprintfA_first() asm("px_lazy_wsprintfA_first");
#if defined(__x86_64__)
extern "C" decltype(&::wsprintfA) px_lazy_wsprintfA asm("__imp_wsprintfA");
#else
extern "C" decltype(&::wsprintfA) px_lazy_wsprintfA asm("__imp__wsprintfA");
#endif
decltype(&::wsprintfA) px_lazy_wsprintfA =
    reinterpret_cast<decltype(&::wsprintfA)>(reinterpret_cast<void*>(&px_lazy_wsprintfA_first));

extern "C" void* __cdecl px_lazy_wsprintfA_bind() asm("px_lazy_wsprintfA_bind");
extern "C" void* __cdecl px_lazy_wsprintfA_bind() {
    void* const function = lazy::bindProcedure(wsprintfProcedure);
    if (function == nullptr) return reinterpret_cast<void*>(&wsprintfUnavailable);
    __atomic_store_n(&px_lazy_wsprintfA, reinterpret_cast<decltype(&::wsprintfA)>(function),
                     __ATOMIC_RELEASE);
    return function;
}

#if defined(__x86_64__)
// On x86-64 the first four arguments travel in registers, which the binder may change: they are
// kept on the stack around its call (with the 32 bytes of room a callee may use, and the stack
// aligned to 16 at the call), then the function runs with the caller's registers and stack.
asm(".text\n"
    "\t.p2align 4\n"
    "px_lazy_wsprintfA_first:\n"
    "\tpushq %rcx\n"
    "\tpushq %rdx\n"
    "\tpushq %r8\n"
    "\tpushq %r9\n"
    "\tsubq $40, %rsp\n"
    "\tcall px_lazy_wsprintfA_bind\n"
    "\taddq $40, %rsp\n"
    "\tpopq %r9\n"
    "\tpopq %r8\n"
    "\tpopq %rdx\n"
    "\tpopq %rcx\n"
    "\tjmp *%rax\n");
#else
asm(".text\n"
    "\t.p2align 4\n"
    "px_lazy_wsprintfA_first:\n"
    "\tcall px_lazy_wsprintfA_bind\n"
    "\tjmp *%eax\n");
#endif
