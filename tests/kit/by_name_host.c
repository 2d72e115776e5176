/* A host linked by name to PX8EPS.dll through the kit's import library, as a host developer
 * writes one: the prototypes of pxdl.h, stdcall. It makes 100,000 calls of entries that need
 * no document, checks each result, and compares its stack pointer before and after the loop: a
 * caller and callee that disagreed on who removes the arguments would move it.
 * Built with mingw-w64 against libPX8EPS.dll.a, and freestanding (PX_FREESTANDING: no C
 * runtime, kernel32 only) for the MSVC target against PX8EPS.lib. Exit status 0 when all held. */
#include "pxdl.h"

#if defined(PX_FREESTANDING)
__declspec(dllimport) void* __stdcall GetStdHandle(uint32_t which);
__declspec(dllimport) int __stdcall WriteFile(void* file, const void* bytes, uint32_t count,
                                              uint32_t* written, void* overlapped);
__declspec(dllimport) void __stdcall ExitProcess(uint32_t status);
#else
#include <stdio.h>
#endif

enum { ROUNDS = 20000 };

static void say(const char* text) {
#if defined(PX_FREESTANDING)
    uint32_t length = 0, written = 0;
    while (text[length] != '\0') ++length;
    WriteFile(GetStdHandle((uint32_t)-11), text, length, &written, 0);
#else
    fputs(text, stdout);
#endif
}

static int sameText(const char* a, const char* b) {
    while (*a != '\0' && *a == *b) ++a, ++b;
    return *a == *b;
}

static uintptr_t stackPointer(void) {
    uintptr_t sp;
    __asm__ __volatile__("movl %%esp, %0" : "=r"(sp));
    return sp;
}

/* Five calls a round, each of another argument count, in the function that reads the stack
 * pointer, so that no epilogue of a callee of ours can put it back. */
static int run(void) {
    static const uint8_t eps[4] = {'%', '!', 'P', 'S'};
    char text[64];
    uint32_t size;
    uintptr_t before, after;
    int round, ok = 1;
    before = stackPointer();
    for (round = 0; round < ROUNDS; ++round) {
        size = sizeof text;
        ok &= PXDLimg_name(0, 0) == PXDL_STATUS_INVALID_HANDLE;
        ok &= PXDLerror_string(text, (int32_t)sizeof text) == PXDL_STATUS_OK;
        ok &= sameText(text, "Invalid image handle.");
        ok &= PXDLverify_img(eps, 0, 0) == 1;
        ok &= sameText(PXDLget_ver(), "EPSF File Reader V1.0");
        ok &= PXDLOptionNames(0, text, &size) == PXDL_STATUS_OK && sameText(text, "EXTENSION");
    }
    after = stackPointer();
    if (!ok) {
        say("FAILED: an entry gave another result than documented\n");
        return 1;
    }
    if (before != after) {
        say("FAILED: the stack pointer moved over 100000 calls\n");
        return 1;
    }
    say("100000 calls by name, stack pointer unchanged\n");
    return 0;
}

#if defined(PX_FREESTANDING)
void __stdcall hostStart(void);
void __stdcall hostStart(void) { ExitProcess((uint32_t)run()); }
#else
int main(void) { return run(); }
#endif
