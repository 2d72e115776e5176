// The Explorer thumbnail provider: a COM in-process server whose one class takes a document
// through IInitializeWithStream and gives its thumbnail through IThumbnailProvider. It reads
// only through the stream it is given and runs no PostScript (thumbnail.h).
#include <windows.h>
#include <objidl.h>
#include <propsys.h>
#include <thumbcache.h>

#include <new>

#include "shell/provider.h"
#include "shell/thumbnail.h"

HMODULE shellModule = nullptr;

// Runs the module's exit list (exit_list.cpp).
void runExitList();

namespace shell {

// {5B2F3C8E-7A41-4E96-9D0B-3C6E8F1A2D47}
const CLSID kProviderClass = {0x5b2f3c8e, 0x7a41, 0x4e96, {0x9d, 0x0b, 0x3c, 0x6e, 0x8f, 0x1a, 0x2d, 0x47}};

namespace {

const IID kIUnknown = {0x00000000, 0x0000, 0x0000, {0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID kIClassFactory = {0x00000001, 0x0000, 0x0000, {0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID kIInitializeWithStream = {0xb824b49d, 0x22ac, 0x4161, {0xac, 0x8a, 0x99, 0x16, 0xe8, 0xfa, 0x3f, 0x7f}};
const IID kIThumbnailProvider = {0xe357fccd, 0xa995, 0x4576, {0xb0, 0x1f, 0x23, 0x46, 0x30, 0x15, 0x4e, 0x96}};

// Objects alive and server locks held: the module may be unloaded when both are 0.
LONG liveObjects = 0;
LONG serverLocks = 0;

void* allocate(size_t bytes) { return HeapAlloc(GetProcessHeap(), 0, bytes); }
void release(void* block) { HeapFree(GetProcessHeap(), 0, block); }

// One document's thumbnail provider. The shell calls Initialize once, then GetThumbnail; a
// lock keeps calls on one object from different threads apart.
class Provider final : public IInitializeWithStream, public IThumbnailProvider {
public:
    static void* operator new(size_t bytes) noexcept { return allocate(bytes); }
    static void operator delete(void* block) noexcept { release(block); }

    Provider() { InterlockedIncrement(&liveObjects); }
    ~Provider() {
        if (stream_ != nullptr) stream_->Release();
        InterlockedDecrement(&liveObjects);
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        if (IsEqualIID(iid, kIUnknown) || IsEqualIID(iid, kIInitializeWithStream)) {
            *out = static_cast<IInitializeWithStream*>(this);
        } else if (IsEqualIID(iid, kIThumbnailProvider)) {
            *out = static_cast<IThumbnailProvider*>(this);
        } else {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return InterlockedIncrement(&references_); }
    ULONG STDMETHODCALLTYPE Release() override {
        const LONG left = InterlockedDecrement(&references_);
        if (left == 0) delete this;
        return left;
    }

    // Keeps the stream (the document from its start) and its length, which must be below 4 GiB:
    // the filters' stream positions are 32-bit.
    HRESULT STDMETHODCALLTYPE Initialize(IStream* stream, DWORD mode) override {
        if (stream == nullptr) return E_INVALIDARG;
        AcquireSRWLockExclusive(&lock_);
        HRESULT result = S_OK;
        STATSTG facts = {};
        if (stream_ != nullptr) {
            result = HRESULT_FROM_WIN32(ERROR_ALREADY_INITIALIZED);
        } else if (FAILED(result = stream->Stat(&facts, STATFLAG_NONAME))) {
        } else if (facts.cbSize.QuadPart >= 0xFFFFFFFFull) {
            result = HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE);
        } else {
            stream->AddRef();
            stream_ = stream;
            size_ = static_cast<uint32_t>(facts.cbSize.QuadPart);
        }
        ReleaseSRWLockExclusive(&lock_);
        return result;
    }

    HRESULT STDMETHODCALLTYPE GetThumbnail(UINT side, HBITMAP* bitmap,
                                           WTS_ALPHATYPE* alpha) override {
        if (bitmap == nullptr) return E_POINTER;
        *bitmap = nullptr;
        if (alpha != nullptr) *alpha = WTSAT_UNKNOWN;
        AcquireSRWLockExclusive(&lock_);
        const HRESULT result =
            stream_ == nullptr ? E_UNEXPECTED : makeThumbnail(stream_, size_, side, bitmap);
        ReleaseSRWLockExclusive(&lock_);
        if (SUCCEEDED(result) && alpha != nullptr) *alpha = WTSAT_RGB;
        return result;
    }

private:
    LONG references_ = 1;
    SRWLOCK lock_ = SRWLOCK_INIT;
    IStream* stream_ = nullptr;
    uint32_t size_ = 0;
};

class Factory final : public IClassFactory {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        if (IsEqualIID(iid, kIUnknown) || IsEqualIID(iid, kIClassFactory)) {
            *out = static_cast<IClassFactory*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // The factory is static: its references count as server locks.
    ULONG STDMETHODCALLTYPE AddRef() override { return InterlockedIncrement(&serverLocks) + 1; }
    ULONG STDMETHODCALLTYPE Release() override { return InterlockedDecrement(&serverLocks) + 1; }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        if (outer != nullptr) return CLASS_E_NOAGGREGATION;
        Provider* provider = new Provider();
        if (provider == nullptr) return E_OUTOFMEMORY;
        const HRESULT result = provider->QueryInterface(iid, out);
        provider->Release();
        return result;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
        if (lock) {
            InterlockedIncrement(&serverLocks);
        } else {
            InterlockedDecrement(&serverLocks);
        }
        return S_OK;
    }
};

Factory factory;

}  // namespace
}  // namespace shell

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        shellModule = instance;
        DisableThreadLibraryCalls(instance);
    } else if (reason == DLL_PROCESS_DETACH) {
        runExitList();
    }
    return TRUE;
}

extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (!IsEqualCLSID(clsid, shell::kProviderClass)) return CLASS_E_CLASSNOTAVAILABLE;
    return shell::factory.QueryInterface(iid, out);
}

// The module may go once no object and no lock is left; the filters it loaded go first.
extern "C" HRESULT STDAPICALLTYPE DllCanUnloadNow() {
    if (shell::liveObjects != 0 || shell::serverLocks != 0) return S_FALSE;
    return shell::releaseFilters() ? S_OK : S_FALSE;
}
