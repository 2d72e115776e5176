// Registration for the current user only (no administrator): DllRegisterServer and
// DllUnregisterServer, also through regsvr32, write and remove the provider's keys under
// HKEY_CURRENT_USER\Software\Classes and nothing else.
//
// - CLSID\{class}\InprocServer32: this module's path, ThreadingModel Apartment; in the registry
//   view of the module's own architecture (Windows keeps CLSID keys of 32-bit and 64-bit
//   servers apart: a 32-bit server's go under Wow6432Node\CLSID on a 64-bit system), so the x64
//   and the x86 provider register side by side under one class.
// - .eps\ShellEx\{e357fccd-...}: the class, for the shell's thumbnail cache. Both views share
//   this key, so it stays while either provider is registered. A handler the key named before
//   is kept aside in it ("PX8EPS.Earlier") and put back when the last provider goes.
// Keys the registration had to create above its own are removed again once empty (the depth
// from which they were created is kept in the provider's own key, "PX8EPS.CreatedFrom"), so
// that unregistering leaves the registry as registering found it. Both tell the shell that
// associations changed.
#include <windows.h>
#include <shlobj.h>

#include "shell/provider.h"

extern HMODULE shellModule;

namespace shell {
namespace {

const wchar_t kHandlerPath[] = L"Software\\Classes\\.eps\\ShellEx\\" PX_THUMBNAIL_HANDLER_TEXT;
const wchar_t kEarlier[] = L"PX8EPS.Earlier";
const wchar_t kCreatedFrom[] = L"PX8EPS.CreatedFrom";
constexpr DWORD kNothingCreated = 0xFFFFFFFFu;

// Every key is named in the 64-bit view, where it is the same on every system: a 32-bit server's
// class on a 64-bit system lives under Classes\Wow6432Node\CLSID (where the system's own
// redirection of a 32-bit program's CLSID keys leads, and where a 32-bit program's COM looks),
// a 64-bit server's and a 32-bit system's under Classes\CLSID.
constexpr REGSAM kView = KEY_WOW64_64KEY;
const wchar_t kNativeClasses[] = L"Software\\Classes\\CLSID\\" PX_PROVIDER_CLASS_TEXT;
const wchar_t kWow64Classes[] = L"Software\\Classes\\Wow6432Node\\CLSID\\" PX_PROVIDER_CLASS_TEXT;

bool underWow64() {
#if defined(_WIN64)
    return false;
#else
    BOOL wow64 = FALSE;
    return IsWow64Process(GetCurrentProcess(), &wow64) && wow64;
#endif
}

// The provider's class key of this module's architecture, and the other architecture's ("" on a
// 32-bit system, which has one).
const wchar_t* ownClassPath() { return underWow64() ? kWow64Classes : kNativeClasses; }
const wchar_t* otherClassPath() {
#if defined(_WIN64)
    return kWow64Classes;
#else
    return underWow64() ? kNativeClasses : L"";
#endif
}

// `classPath` + "\InprocServer32" into `out` (MAX_PATH characters).
void serverPath(const wchar_t* classPath, wchar_t* out) {
    lstrcpynW(out, classPath, MAX_PATH - 20);
    lstrcatW(out, L"\\InprocServer32");
}

// The number of path segments of `path` ("a\b\c": 3).
DWORD segments(const wchar_t* path) {
    DWORD count = 1;
    for (const wchar_t* c = path; *c != 0; ++c) count += *c == L'\\';
    return count;
}

// The first `count` segments of `path` into `out` (room for MAX_PATH characters).
void prefix(const wchar_t* path, DWORD count, wchar_t* out) {
    DWORD seen = 0, i = 0;
    for (; path[i] != 0 && i < MAX_PATH - 1; ++i) {
        if (path[i] == L'\\' && ++seen == count) break;
        out[i] = path[i];
    }
    out[i] = 0;
}

// Opens or creates the key `path` of HKCU in `view`, segment by segment; `createdFrom` gets the
// number of the first segment that had to be created (counted from 1), or kNothingCreated.
LSTATUS createPath(const wchar_t* path, REGSAM view, HKEY* key, DWORD* createdFrom) {
    *createdFrom = kNothingCreated;
    const DWORD total = segments(path);
    for (DWORD n = 1; n <= total; ++n) {
        wchar_t part[MAX_PATH];
        prefix(path, n, part);
        HKEY opened;
        DWORD disposition = 0;
        const LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, part, 0, nullptr, 0,
                                               KEY_READ | KEY_WRITE | view, nullptr, &opened,
                                               &disposition);
        if (status != ERROR_SUCCESS) return status;
        if (disposition == REG_CREATED_NEW_KEY && *createdFrom == kNothingCreated) *createdFrom = n;
        if (n == total) {
            *key = opened;
        } else {
            RegCloseKey(opened);
        }
    }
    return ERROR_SUCCESS;
}

// Removes the keys of `path` from its last segment up to segment `createdFrom`, each only when
// it holds no value and no key.
void removeEmpty(const wchar_t* path, DWORD createdFrom, REGSAM view) {
    if (createdFrom == kNothingCreated || createdFrom == 0) return;
    for (DWORD n = segments(path); n >= createdFrom && n > 1; --n) {
        wchar_t part[MAX_PATH];
        prefix(path, n, part);
        HKEY key;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, part, 0, KEY_READ | view, &key) != ERROR_SUCCESS) {
            continue;
        }
        DWORD keys = 1, values = 1;
        RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &keys, nullptr, nullptr, &values,
                         nullptr, nullptr, nullptr, nullptr);
        RegCloseKey(key);
        if (keys != 0 || values != 0) return;
        wchar_t parent[MAX_PATH];
        prefix(path, n - 1, parent);
        HKEY above;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, parent, 0, KEY_READ | KEY_WRITE | view, &above) !=
            ERROR_SUCCESS) {
            return;
        }
        RegDeleteKeyExW(above, part + lstrlenW(parent) + 1, view, 0);
        RegCloseKey(above);
    }
}

LSTATUS setText(HKEY key, const wchar_t* name, const wchar_t* text) {
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                          static_cast<DWORD>((lstrlenW(text) + 1) * sizeof(wchar_t)));
}

// A text value into `out` (room for `room` characters); false when there is none.
bool getText(HKEY key, const wchar_t* name, wchar_t* out, DWORD room) {
    DWORD type = 0, bytes = room * sizeof(wchar_t);
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(out), &bytes) !=
            ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ)) {
        return false;
    }
    out[room - 1] = 0;
    if (bytes / sizeof(wchar_t) < room) out[bytes / sizeof(wchar_t)] = 0;
    return true;
}

DWORD getNumber(HKEY key, const wchar_t* name, DWORD otherwise) {
    DWORD type = 0, value = 0, bytes = sizeof value;
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &bytes) !=
            ERROR_SUCCESS ||
        type != REG_DWORD) {
        return otherwise;
    }
    return value;
}

LSTATUS setNumber(HKEY key, const wchar_t* name, DWORD value) {
    return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                          sizeof value);
}

bool sameText(const wchar_t* a, const wchar_t* b) { return lstrcmpiW(a, b) == 0; }

HRESULT fromStatus(LSTATUS status) {
    return status == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(static_cast<DWORD>(status));
}

HRESULT registerClass() {
    const wchar_t* classPath = ownClassPath();
    wchar_t serverKey[MAX_PATH];
    serverPath(classPath, serverKey);
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(shellModule, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
    HKEY existing;
    const bool had = RegOpenKeyExW(HKEY_CURRENT_USER, classPath, 0, KEY_READ | kView,
                                   &existing) == ERROR_SUCCESS;
    if (had) RegCloseKey(existing);
    HKEY server;
    DWORD createdFrom;
    LSTATUS status = createPath(serverKey, kView, &server, &createdFrom);
    if (status != ERROR_SUCCESS) return fromStatus(status);
    status = setText(server, nullptr, path);
    if (status == ERROR_SUCCESS) status = setText(server, L"ThreadingModel", L"Apartment");
    RegCloseKey(server);
    if (status != ERROR_SUCCESS) return fromStatus(status);
    HKEY key;
    status = RegOpenKeyExW(HKEY_CURRENT_USER, classPath, 0, KEY_READ | KEY_WRITE | kView, &key);
    if (status != ERROR_SUCCESS) return fromStatus(status);
    status = setText(key, nullptr, L"PX8EPS thumbnail provider");
    // A class key registered before keeps what it recorded; a new one records what it created
    // (the class key's own segment at least).
    if (status == ERROR_SUCCESS && !had) {
        const DWORD own = segments(classPath);
        status = setNumber(key, kCreatedFrom, createdFrom < own ? createdFrom : own);
    }
    RegCloseKey(key);
    return fromStatus(status);
}

HRESULT unregisterClass() {
    const wchar_t* classPath = ownClassPath();
    HKEY key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, classPath, 0, KEY_READ | KEY_WRITE | kView, &key) !=
        ERROR_SUCCESS) {
        return S_OK;  // not registered in this view
    }
    const DWORD createdFrom = getNumber(key, kCreatedFrom, segments(classPath));
    LSTATUS status = RegDeleteTreeW(key, nullptr);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS) return fromStatus(status);
    HKEY parent;
    wchar_t parentPath[MAX_PATH];
    prefix(classPath, segments(classPath) - 1, parentPath);
    status = RegOpenKeyExW(HKEY_CURRENT_USER, parentPath, 0, KEY_READ | KEY_WRITE | kView, &parent);
    if (status != ERROR_SUCCESS) return fromStatus(status);
    status = RegDeleteKeyExW(parent, PX_PROVIDER_CLASS_TEXT, kView, 0);
    RegCloseKey(parent);
    removeEmpty(parentPath, createdFrom, kView);
    return fromStatus(status);
}

HRESULT registerHandler() {
    HKEY key;
    DWORD createdFrom;
    LSTATUS status = createPath(kHandlerPath, kView, &key, &createdFrom);
    if (status != ERROR_SUCCESS) return fromStatus(status);
    if (RegQueryValueExW(key, kCreatedFrom, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
        // The first provider registered: keep aside the handler the key named, if another.
        wchar_t earlier[128];
        if (getText(key, nullptr, earlier, 128) && !sameText(earlier, PX_PROVIDER_CLASS_TEXT)) {
            status = setText(key, kEarlier, earlier);
        }
        if (status == ERROR_SUCCESS) status = setNumber(key, kCreatedFrom, createdFrom);
    }
    if (status == ERROR_SUCCESS) status = setText(key, nullptr, PX_PROVIDER_CLASS_TEXT);
    RegCloseKey(key);
    return fromStatus(status);
}

// Whether the provider of the other architecture is registered (on a 32-bit system there is
// one view: the provider just removed from it).
bool otherRegistered() {
    if (*otherClassPath() == 0) return false;
    wchar_t path[MAX_PATH];
    serverPath(otherClassPath(), path);
    HKEY key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, path, 0, KEY_READ | kView, &key) !=
        ERROR_SUCCESS) {
        return false;
    }
    RegCloseKey(key);
    return true;
}

HRESULT unregisterHandler() {
    if (otherRegistered()) return S_OK;
    HKEY key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kHandlerPath, 0, KEY_READ | KEY_WRITE | kView, &key) !=
        ERROR_SUCCESS) {
        return S_OK;
    }
    if (RegQueryValueExW(key, kCreatedFrom, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
        // Not our registration: a handler set since is left as it is, ours is removed.
        wchar_t named[128];
        if (getText(key, nullptr, named, 128) && sameText(named, PX_PROVIDER_CLASS_TEXT)) {
            RegDeleteValueW(key, nullptr);
        }
        RegCloseKey(key);
        return S_OK;
    }
    const DWORD createdFrom = getNumber(key, kCreatedFrom, kNothingCreated);
    wchar_t earlier[128];
    LSTATUS status;
    if (getText(key, kEarlier, earlier, 128)) {
        status = setText(key, nullptr, earlier);
        if (status == ERROR_SUCCESS) RegDeleteValueW(key, kEarlier);
    } else {
        status = RegDeleteValueW(key, nullptr);
        if (status == ERROR_FILE_NOT_FOUND) status = ERROR_SUCCESS;
    }
    if (status == ERROR_SUCCESS) status = RegDeleteValueW(key, kCreatedFrom);
    RegCloseKey(key);
    if (status == ERROR_SUCCESS) removeEmpty(kHandlerPath, createdFrom, kView);
    return fromStatus(status);
}

}  // namespace
}  // namespace shell

extern "C" HRESULT STDAPICALLTYPE DllRegisterServer() {
    HRESULT result = shell::registerClass();
    if (SUCCEEDED(result)) result = shell::registerHandler();
    SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
    return result;
}

extern "C" HRESULT STDAPICALLTYPE DllUnregisterServer() {
    HRESULT result = shell::unregisterClass();
    const HRESULT handler = shell::unregisterHandler();
    if (SUCCEEDED(result)) result = handler;
    SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
    return result;
}
