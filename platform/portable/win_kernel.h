// Portable stand-in: kernel and user calls (heap, thread-local slots, modules, strings, text).
#ifndef PX8EPS_PLATFORM_PORTABLE_WIN_KERNEL_H
#define PX8EPS_PLATFORM_PORTABLE_WIN_KERNEL_H

#include "win_types.h"

// Global heap. Handles are validated: a freed or made-up handle locks to null.
HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes);
LPVOID GlobalLock(HGLOBAL block);
BOOL GlobalUnlock(HGLOBAL block);
HGLOBAL GlobalFree(HGLOBAL block);
HGLOBAL GlobalHandle(LPCVOID pointer);
SIZE_T GlobalSize(HGLOBAL block);

// Thread-local slots; a thread's value starts at null.
DWORD TlsAlloc();
BOOL TlsFree(DWORD slot);
BOOL TlsSetValue(DWORD slot, LPVOID value);
LPVOID TlsGetValue(DWORD slot);

// Locks and threads: a slim reader/writer lock taken exclusively (a waiting thread sleeps),
// and the calling thread's id, never 0.
void AcquireSRWLockExclusive(PSRWLOCK lock);
void ReleaseSRWLockExclusive(PSRWLOCK lock);
DWORD GetCurrentThreadId();

// Modules: LoadLibraryA finds a registered module and runs its attach step on first load.
HMODULE LoadLibraryA(LPCSTR name);
BOOL FreeLibrary(HMODULE module);
HMODULE GetModuleHandleA(LPCSTR name);
FARPROC GetProcAddress(HMODULE module, LPCSTR nameOrOrdinal);

// Strings of a module's string table, and the text helpers.
int LoadStringA(HINSTANCE instance, UINT id, LPSTR buffer, int size);
int lstrlenA(LPCSTR text);
LPSTR lstrcpyA(LPSTR to, LPCSTR from);
int wsprintfA(LPSTR buffer, LPCSTR format, ...);

// Memory validation: true when [pointer, pointer + bytes) cannot be written.
BOOL IsBadWritePtr(LPVOID pointer, UINT_PTR bytes);

#endif
