// The Explorer thumbnail provider px8thumb.dll, used as the shell's thumbnail cache uses it:
// registered with regsvr32, its class read from the .eps handler key under
// HKCU\Software\Classes, created through its InprocServer32 path, handed an IStream on the file
// (SHCreateStreamOnFileEx) through IInitializeWithStream, asked for GetThumbnail.
//
// Wine's COM looks classes up only under HKLM\Software\Classes, so CoCreateInstance of a
// per-user class fails there (REGDB_E_CLASSNOTREG): the object is created as COM creates an
// in-process server's, from the InprocServer32 path through DllGetClassObject and the class
// factory. (Wine's IShellItemImageFactory::GetImage answers every file with a 1 x 1 bitmap, so
// nothing is tested through it.)
//
// Each thumbnail made is written to PX_BUILD_DIR/shell-thumbnails as NAME.bmp (24-bit), and
// each document refused as NAME.refused, for scripts/check-shell-thumbnails to compare with
// `epsfilter thumbnail -s 256` of the native build.
#include <windows.h>
#include <objidl.h>
#include <propsys.h>
#include <shlwapi.h>
#include <thumbcache.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/corpus.h"
#include "tests/support/picture_documents.h"
#include "tests/win32/support/process_figures.h"

namespace fs = std::filesystem;

namespace {

const wchar_t kClass[] = L"{5B2F3C8E-7A41-4E96-9D0B-3C6E8F1A2D47}";
const wchar_t kHandlerKey[] = L"Software\\Classes\\.eps\\ShellEx\\{e357fccd-a995-4576-b01f-234630154e96}";
const wchar_t kNativeClassKey[] = L"Software\\Classes\\CLSID\\{5B2F3C8E-7A41-4E96-9D0B-3C6E8F1A2D47}";
const wchar_t kWow64ClassKey[] =
    L"Software\\Classes\\Wow6432Node\\CLSID\\{5B2F3C8E-7A41-4E96-9D0B-3C6E8F1A2D47}";
const IID kIInitializeWithStream = {0xb824b49d, 0x22ac, 0x4161, {0xac, 0x8a, 0x99, 0x16, 0xe8, 0xfa, 0x3f, 0x7f}};
const IID kIThumbnailProvider = {0xe357fccd, 0xa995, 0x4576, {0xb0, 0x1f, 0x23, 0x46, 0x30, 0x15, 0x4e, 0x96}};

// Every key is read in the 64-bit view, where a 32-bit server's class on a 64-bit system is
// under Classes\Wow6432Node\CLSID (Windows redirects a 32-bit program's CLSID keys there; Wine
// 8 does not, so the provider names that key itself).
constexpr REGSAM kOwnView = KEY_WOW64_64KEY;
#if defined(_WIN64)
const wchar_t* const kClassKey = kNativeClassKey;
const wchar_t* const kOtherClassKey = kWow64ClassKey;
const char kOtherTree[] = "build/win32";
const wchar_t kOtherRegsvr32[] = L"C:\\windows\\syswow64\\regsvr32.exe";
#else
bool underWow64() {
    BOOL wow64 = FALSE;
    return IsWow64Process(GetCurrentProcess(), &wow64) && wow64;
}
const wchar_t* const kClassKey = underWow64() ? kWow64ClassKey : kNativeClassKey;
const wchar_t* const kOtherClassKey = kNativeClassKey;
const char kOtherTree[] = "build/win64";
const wchar_t kOtherRegsvr32[] = L"C:\\windows\\sysnative\\regsvr32.exe";
#endif
const std::wstring kServerKeyText = std::wstring(kClassKey) + L"\\InprocServer32";
const std::wstring kOtherServerKeyText = std::wstring(kOtherClassKey) + L"\\InprocServer32";
const wchar_t* const kServerKey = kServerKeyText.c_str();
const wchar_t* const kOtherServerKey = kOtherServerKeyText.c_str();

std::wstring widen(const std::string& text) {
    std::wstring out(text.size() + 1, L'\0');
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, out.data(),
                                      static_cast<int>(out.size()));
    out.resize(n > 0 ? n - 1 : 0);
    return out;
}

// A path of this machine's file system as the Windows programs see it (drive Z: under Wine).
std::wstring windowsPath(const std::string& unixPath) {
    std::wstring out = L"Z:" + widen(unixPath);
    std::replace(out.begin(), out.end(), L'/', L'\\');
    return out;
}

std::wstring ownFolder() {
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring text = path;
    return text.substr(0, text.find_last_of(L'\\') + 1);
}

std::wstring ownProvider() { return ownFolder() + L"px8thumb.dll"; }

// The provider of the other architecture, built in the other Windows tree; "" when absent or
// when this prefix cannot run it (a 32-bit one).
std::wstring otherProvider() {
#if !defined(_WIN64)
    if (!underWow64()) return L"";
#endif
    const std::string path = std::string(PX_SOURCE_DIR) + "/" + kOtherTree + "/bin/px8thumb.dll";
    return fs::exists(path) ? windowsPath(path) : std::wstring();
}

// Runs `program` with `arguments` and gives its exit status (-1000 - the error when it does not
// start).
int run(const std::wstring& program, const std::wstring& arguments) {
    std::wstring line = L"\"" + program + L"\" " + arguments;
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &process)) {
        return -1000 - static_cast<int>(GetLastError());
    }
    WaitForSingleObject(process.hProcess, 60000);
    DWORD status = 0;
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return static_cast<int>(status);
}

std::wstring ownRegsvr32() {
    wchar_t folder[MAX_PATH];
    GetSystemDirectoryW(folder, MAX_PATH);
    return std::wstring(folder) + L"\\regsvr32.exe";
}

int regsvr32(const std::wstring& program, const std::wstring& dll, bool unregister) {
    return run(program, std::wstring(unregister ? L"/s /u " : L"/s ") + L"\"" + dll + L"\"");
}

// Every key and value below `path` of HKCU in `view`, one a line, in order.
void dumpKey(HKEY key, const std::wstring& name, std::wstring* out) {
    *out += L"[" + name + L"]\n";
    std::vector<std::wstring> lines;
    for (DWORD i = 0;; ++i) {
        wchar_t value[256];
        DWORD valueRoom = 256, type = 0;
        BYTE data[2048];
        DWORD dataBytes = sizeof data;
        if (RegEnumValueW(key, i, value, &valueRoom, nullptr, &type, data, &dataBytes) !=
            ERROR_SUCCESS) {
            break;
        }
        std::wstring line = std::wstring(value) + L"=" + std::to_wstring(type) + L":";
        if (type == REG_SZ) {
            line += std::wstring(reinterpret_cast<const wchar_t*>(data), dataBytes / 2);
        } else {
            for (DWORD b = 0; b < dataBytes; ++b) line += std::to_wstring(data[b]) + L",";
        }
        lines.push_back(line);
    }
    std::sort(lines.begin(), lines.end());
    for (const std::wstring& line : lines) *out += line + L"\n";
    std::vector<std::wstring> children;
    for (DWORD i = 0;; ++i) {
        wchar_t child[256];
        DWORD room = 256;
        if (RegEnumKeyExW(key, i, child, &room, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
            break;
        }
        children.push_back(child);
    }
    std::sort(children.begin(), children.end());
    for (const std::wstring& child : children) {
        HKEY sub;
        if (RegOpenKeyExW(key, child.c_str(), 0, KEY_READ, &sub) == ERROR_SUCCESS) {
            dumpKey(sub, name + L"\\" + child, out);
            RegCloseKey(sub);
        }
    }
}

std::wstring dump(const wchar_t* path, REGSAM view) {
    HKEY key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, path, 0, KEY_READ | view, &key) != ERROR_SUCCESS) {
        return std::wstring(L"(no ") + path + L")\n";
    }
    std::wstring out;
    dumpKey(key, path, &out);
    RegCloseKey(key);
    return out;
}

// What the registration may touch: the .eps key, and the CLSID folder's and the provider's keys
// of both views (the folder's as its values and the presence of the provider's key only: it holds
// every other class of the user).
std::wstring snapshot() {
    std::wstring out = dump(L"Software\\Classes\\.eps", kOwnView);
    for (const wchar_t* classKey : {kNativeClassKey, kWow64ClassKey}) {
        out += dump(classKey, kOwnView);
        const std::wstring path(classKey);
        const std::wstring folder = path.substr(0, path.rfind(L'\\'));
        out += folder + L": ";
        HKEY key;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, folder.c_str(), 0, KEY_READ | kOwnView, &key) ==
            ERROR_SUCCESS) {
            out += L"there\n";
            RegCloseKey(key);
        } else {
            out += L"absent\n";
        }
    }
    return out;
}

// A text value of the key `path` of HKCU in `view`, "" when there is none.
std::wstring readText(const wchar_t* path, const wchar_t* name, REGSAM view) {
    HKEY key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, path, 0, KEY_READ | view, &key) != ERROR_SUCCESS) {
        return L"";
    }
    wchar_t text[MAX_PATH * 2] = L"";
    DWORD type = 0, bytes = sizeof text - sizeof(wchar_t);
    const LSTATUS status =
        RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text), &bytes);
    RegCloseKey(key);
    return status == ERROR_SUCCESS && type == REG_SZ ? std::wstring(text) : std::wstring();
}

void setText(const wchar_t* path, const wchar_t* text) {
    HKEY key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, path, 0, nullptr, 0, KEY_WRITE | kOwnView,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                   static_cast<DWORD>((wcslen(text) + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
}

// The .eps key as a fresh user's hive has it: none, and a CLSID folder in both views (every
// Windows user's hive has one; a fresh Wine prefix lacks it).
void freshUser() {
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Classes\\.eps");
    for (const wchar_t* classKey : {kNativeClassKey, kWow64ClassKey}) {
        RegDeleteTreeW(HKEY_CURRENT_USER, classKey);
        RegDeleteKeyExW(HKEY_CURRENT_USER, classKey, kOwnView, 0);
    }
    HKEY key;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Classes\\CLSID", 0, nullptr, 0,
                        KEY_WRITE | kOwnView, nullptr, &key, nullptr) == ERROR_SUCCESS) {
        RegCloseKey(key);
    }
}

// ---- loading and unloading ------------------------------------------------------------------

// COM loads an in-process server, asks for its class factory and, once DllCanUnloadNow says so,
// frees it again, as often as the shell likes. Each cycle here makes a thumbnail (so the
// provider loads the filters), releases everything, sees DllCanUnloadNow agree (the provider
// then frees the filters) and frees the module; the process's figures after the last cycle
// equal those after the first. Runs first, while nothing else holds the provider.
TEST(ProviderLoading, LoadedAndFreedAgainAndAgain) {
    const std::string document = std::string(PX_BUILD_DIR) + "/soak-samples/tiff-preview.eps";
    const std::wstring provider = ownProvider();
    typedef HRESULT(STDAPICALLTYPE * GetClassObject)(REFCLSID, REFIID, void**);
    typedef HRESULT(STDAPICALLTYPE * CanUnloadNow)();
    CLSID clsid;
    ASSERT_EQ(CLSIDFromString(kClass, &clsid), S_OK);
    const auto cycle = [&] {
        ASSERT_EQ(GetModuleHandleW(provider.c_str()), nullptr) << "the provider is still loaded";
        HMODULE module = LoadLibraryW(provider.c_str());
        ASSERT_NE(module, nullptr);
        const auto get = reinterpret_cast<GetClassObject>(
            reinterpret_cast<void*>(GetProcAddress(module, "DllGetClassObject")));
        const auto canUnload = reinterpret_cast<CanUnloadNow>(
            reinterpret_cast<void*>(GetProcAddress(module, "DllCanUnloadNow")));
        ASSERT_TRUE(get != nullptr && canUnload != nullptr);
        IClassFactory* factory = nullptr;
        ASSERT_EQ(get(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
        IInitializeWithStream* init = nullptr;
        ASSERT_EQ(factory->CreateInstance(nullptr, kIInitializeWithStream, reinterpret_cast<void**>(&init)), S_OK);
        EXPECT_EQ(canUnload(), S_FALSE) << "while an object lives";
        IStream* stream = nullptr;
        ASSERT_EQ(SHCreateStreamOnFileEx(windowsPath(document).c_str(), STGM_READ, FILE_ATTRIBUTE_NORMAL,
                                         FALSE, nullptr, &stream), S_OK);
        EXPECT_EQ(init->Initialize(stream, STGM_READ), S_OK);
        IThumbnailProvider* thumbnails = nullptr;
        ASSERT_EQ(init->QueryInterface(kIThumbnailProvider, reinterpret_cast<void**>(&thumbnails)), S_OK);
        HBITMAP bitmap = nullptr;
        WTS_ALPHATYPE alpha;
        EXPECT_EQ(thumbnails->GetThumbnail(96, &bitmap, &alpha), S_OK);
        if (bitmap != nullptr) DeleteObject(bitmap);
        thumbnails->Release();
        init->Release();
        stream->Release();
        EXPECT_EQ(canUnload(), S_FALSE) << "while the factory is held";
        factory->Release();
        EXPECT_EQ(canUnload(), S_OK);
        EXPECT_EQ(GetModuleHandleW(L"PX8EPS.dll"), nullptr) << "the filters stay loaded";
        FreeLibrary(module);
    };
    cycle();
    const ProcessFigures first = measureProcess();
    for (int i = 0; i < 300 && !HasFatalFailure(); ++i) cycle();
    const ProcessFigures last = measureProcess();
    EXPECT_EQ(compareFigures(first, last, FigureSlack{0, 0, 0, 256 * 1024}), "")
        << "after the first cycle: " << describeFigures(first) << "; after the last: "
        << describeFigures(last);
}

// ---- registration -------------------------------------------------------------------------

struct RegistrationCase {
    const char* name;
    const wchar_t* earlier;  // the handler .eps named before, or null
    bool both;               // the other architecture's provider registered and removed too
};

class Registration : public ::testing::TestWithParam<RegistrationCase> {};

TEST_P(Registration, UnregisteringLeavesTheRegistryAsItWasFound) {
    const RegistrationCase& c = GetParam();
    const std::wstring other = otherProvider();
    if (c.both && other.empty()) {
        GTEST_SKIP() << "the other architecture's provider is not built (" << kOtherTree
                     << ") or this prefix cannot run it";
    }
    freshUser();
    if (c.earlier != nullptr) setText(kHandlerKey, c.earlier);
    const std::wstring before = snapshot();

    ASSERT_EQ(regsvr32(ownRegsvr32(), ownProvider(), false), 0);
    EXPECT_EQ(readText(kHandlerKey, nullptr, kOwnView), kClass);
    EXPECT_EQ(lstrcmpiW(readText(kServerKey, nullptr, kOwnView).c_str(), ownProvider().c_str()), 0)
        << "InprocServer32 names " << readText(kServerKey, nullptr, kOwnView).size() << " characters";
    EXPECT_EQ(readText(kServerKey, L"ThreadingModel", kOwnView), L"Apartment");
    if (c.both) {
        ASSERT_EQ(regsvr32(kOtherRegsvr32, other, false), 0);
        EXPECT_EQ(lstrcmpiW(readText(kOtherServerKey, nullptr, kOwnView).c_str(), other.c_str()), 0)
            << "each architecture's server in its own view";
        EXPECT_EQ(lstrcmpiW(readText(kServerKey, nullptr, kOwnView).c_str(), ownProvider().c_str()), 0);
        // Registering again changes nothing of what was kept aside.
        ASSERT_EQ(regsvr32(ownRegsvr32(), ownProvider(), false), 0);
        ASSERT_EQ(regsvr32(ownRegsvr32(), ownProvider(), true), 0);
        EXPECT_EQ(readText(kHandlerKey, nullptr, kOwnView), kClass)
            << "the handler stays while the other architecture's provider is registered";
        EXPECT_EQ(readText(kServerKey, nullptr, kOwnView), L"");
        ASSERT_EQ(regsvr32(kOtherRegsvr32, other, true), 0);
    } else {
        ASSERT_EQ(regsvr32(ownRegsvr32(), ownProvider(), true), 0);
    }
    EXPECT_TRUE(snapshot() == before) << "the registry after unregistering differs";
    if (c.earlier != nullptr) {
        EXPECT_EQ(readText(kHandlerKey, nullptr, kOwnView), c.earlier);
    }
    freshUser();
}

const RegistrationCase kRegistrationCases[] = {
    {"NoEarlierHandler", nullptr, false},
    {"EarlierHandler", L"{0A1B2C3D-0000-4000-8000-00000000E5E5}", false},
    {"NoEarlierHandlerBothArchitectures", nullptr, true},
    {"EarlierHandlerBothArchitectures", L"{0A1B2C3D-0000-4000-8000-00000000E5E5}", true},
};
INSTANTIATE_TEST_SUITE_P(Provider, Registration, ::testing::ValuesIn(kRegistrationCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- thumbnails -------------------------------------------------------------------------------

// The class factory of the registered provider, made as COM makes an in-process server's.
struct Server {
    HMODULE module = nullptr;
    IClassFactory* factory = nullptr;
};

Server& server() {
    static Server s = [] {
        Server made;
        freshUser();
        if (regsvr32(ownRegsvr32(), ownProvider(), false) != 0) return made;
        const std::wstring clsidText = readText(kHandlerKey, nullptr, kOwnView);
        std::wstring serverKey = std::wstring(L"Software\\Classes\\CLSID\\") + clsidText + L"\\InprocServer32";
        const std::wstring path = readText(serverKey.c_str(), nullptr, kOwnView);
        CLSID clsid;
        if (path.empty() || FAILED(CLSIDFromString(clsidText.c_str(), &clsid))) return made;
        made.module = LoadLibraryW(path.c_str());
        typedef HRESULT(STDAPICALLTYPE * GetClassObject)(REFCLSID, REFIID, void**);
        const GetClassObject get = made.module == nullptr ? nullptr
            : reinterpret_cast<GetClassObject>(reinterpret_cast<void*>(GetProcAddress(made.module, "DllGetClassObject")));
        if (get != nullptr) get(clsid, IID_IClassFactory, reinterpret_cast<void**>(&made.factory));
        return made;
    }();
    return s;
}

struct Thumbnail {
    HRESULT result = E_FAIL;
    WTS_ALPHATYPE alpha = WTSAT_UNKNOWN;
    int width = 0, height = 0, bits = 0;
    bool topDown = false;
    std::vector<uint8_t> pixels;  // blue, green, red, fourth byte; rows top first
};

// The thumbnail a new provider object makes of `stream`.
Thumbnail thumbnailFrom(IStream* stream, UINT side) {
    Thumbnail t;
    IClassFactory* factory = server().factory;
    if (factory == nullptr) return t;
    IInitializeWithStream* init = nullptr;
    t.result = factory->CreateInstance(nullptr, kIInitializeWithStream, reinterpret_cast<void**>(&init));
    if (FAILED(t.result)) return t;
    t.result = init->Initialize(stream, STGM_READ);
    IThumbnailProvider* provider = nullptr;
    if (SUCCEEDED(t.result)) {
        t.result = init->QueryInterface(kIThumbnailProvider, reinterpret_cast<void**>(&provider));
    }
    HBITMAP bitmap = nullptr;
    if (SUCCEEDED(t.result)) t.result = provider->GetThumbnail(side, &bitmap, &t.alpha);
    if (SUCCEEDED(t.result) && bitmap != nullptr) {
        DIBSECTION section = {};
        if (GetObjectW(bitmap, sizeof section, &section) == sizeof section) {
            t.width = section.dsBmih.biWidth;
            t.bits = section.dsBmih.biBitCount;
            // Wine's GetObject reports a positive height even for a top-down section: the row
            // order is read from the bits themselves below.
            t.height = std::abs(section.dsBmih.biHeight);
            t.topDown = section.dsBm.bmBits != nullptr;
            BITMAPINFO bi = {};
            bi.bmiHeader.biSize = sizeof bi.bmiHeader;
            bi.bmiHeader.biWidth = t.width;
            bi.bmiHeader.biHeight = -t.height;  // ask for the rows top first
            bi.bmiHeader.biPlanes = 1;
            bi.bmiHeader.biBitCount = 32;
            t.pixels.resize(static_cast<size_t>(t.width) * t.height * 4);
            HDC dc = CreateCompatibleDC(nullptr);
            const int rows = GetDIBits(dc, bitmap, 0, t.height, t.pixels.data(), &bi, DIB_RGB_COLORS);
            DeleteDC(dc);
            // The section's own memory, as the shell reads it, holds the same rows top first.
            t.topDown = rows == t.height &&
                        std::memcmp(section.dsBm.bmBits, t.pixels.data(), t.pixels.size()) == 0;
        }
        DeleteObject(bitmap);
    } else if (bitmap != nullptr) {
        DeleteObject(bitmap);
        t.result = E_UNEXPECTED;  // a bitmap with a failure
    }
    if (provider != nullptr) provider->Release();
    init->Release();
    return t;
}

// The thumbnail of `file` through a stream on the file, as Explorer gives it.
Thumbnail thumbnailOf(const std::string& file, UINT side) {
    IStream* stream = nullptr;
    const HRESULT opened = SHCreateStreamOnFileEx(windowsPath(file).c_str(),
                                                  STGM_READ | STGM_SHARE_DENY_WRITE,
                                                  FILE_ATTRIBUTE_NORMAL, FALSE, nullptr, &stream);
    if (FAILED(opened)) {
        Thumbnail t;
        t.result = opened;
        return t;
    }
    Thumbnail t = thumbnailFrom(stream, side);
    stream->Release();
    return t;
}

// A stream over bytes in memory that hands out at most `most` bytes a read, has no Clone, and
// counts its reads: nothing of a file behind it.
class ShortStream final : public IStream {
public:
    ShortStream(std::vector<uint8_t> bytes, ULONG most) : bytes_(std::move(bytes)), most_(most) {}
    ULONG reads = 0;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IStream) ||
            IsEqualIID(iid, IID_ISequentialStream)) {
            *out = this;
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override { return --references_; }  // owned by the test
    HRESULT STDMETHODCALLTYPE Read(void* buffer, ULONG count, ULONG* got) override {
        ++reads;
        const ULONG left = static_cast<ULONG>(bytes_.size() - std::min<size_t>(at_, bytes_.size()));
        const ULONG n = std::min({count, most_, left});
        std::memcpy(buffer, bytes_.data() + at_, n);
        at_ += n;
        if (got != nullptr) *got = n;
        return n < count ? S_FALSE : S_OK;
    }
    HRESULT STDMETHODCALLTYPE Write(const void*, ULONG, ULONG*) override { return STG_E_ACCESSDENIED; }
    HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* now) override {
        int64_t to = move.QuadPart;
        if (origin == STREAM_SEEK_CUR) to += static_cast<int64_t>(at_);
        if (origin == STREAM_SEEK_END) to += static_cast<int64_t>(bytes_.size());
        if (to < 0) return STG_E_INVALIDFUNCTION;
        at_ = static_cast<size_t>(to);
        if (now != nullptr) now->QuadPart = at_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Revert() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Stat(STATSTG* facts, DWORD) override {
        *facts = STATSTG();
        facts->type = STGTY_STREAM;
        facts->cbSize.QuadPart = bytes_.size();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Clone(IStream** out) override {
        *out = nullptr;
        return E_NOTIMPL;
    }

private:
    std::vector<uint8_t> bytes_;
    ULONG most_;
    size_t at_ = 0;
    ULONG references_ = 1;
};

std::vector<uint8_t> fileBytes(const std::string& path) {
    std::vector<uint8_t> bytes;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return bytes;
    uint8_t block[4096];
    for (size_t n; (n = std::fread(block, 1, sizeof block, file)) > 0;) bytes.insert(bytes.end(), block, block + n);
    std::fclose(file);
    return bytes;
}

// Where the thumbnails of our documents, or of the corpus, are kept for the comparison: emptied
// on the first use of the run.
fs::path outputFolder(bool corpus) {
    static bool emptied[2] = {false, false};
    const fs::path folder = fs::path(PX_BUILD_DIR) / (corpus ? "shell-thumbnails-corpus" : "shell-thumbnails");
    if (!emptied[corpus]) {
        emptied[corpus] = true;
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
    fs::create_directories(folder);
    return folder;
}

// The thumbnail as a bottom-up 24-bit BMP file.
void writeBmp(const Thumbnail& t, const fs::path& path) {
    const uint32_t row = (static_cast<uint32_t>(t.width) * 3 + 3) / 4 * 4;
    const uint32_t size = 54 + row * t.height;
    uint8_t header[54] = {'B', 'M'};
    auto put = [&header](int at, uint32_t v) { std::memcpy(header + at, &v, 4); };
    put(2, size);
    put(10, 54);
    put(14, 40);
    put(18, t.width);
    put(22, t.height);
    header[26] = 1;
    header[28] = 24;
    FILE* file = std::fopen(path.string().c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(header, 1, sizeof header, file);
    std::vector<uint8_t> line(row, 0);
    for (int y = t.height - 1; y >= 0; --y) {
        for (int x = 0; x < t.width; ++x) {
            std::memcpy(&line[3 * x], &t.pixels[(static_cast<size_t>(y) * t.width + x) * 4], 3);
        }
        std::fwrite(line.data(), 1, row, file);
    }
    std::fclose(file);
}

// Checks what a thumbnail must be whatever the document, and leaves it for the comparison.
// NAME.document names the document, NAME.bmp is its thumbnail, NAME.refused says there is none.
void checkAndKeep(const std::string& document, const Thumbnail& t, const std::string& name,
                  bool corpus = false) {
    const fs::path folder = outputFolder(corpus);
    FILE* named = std::fopen((folder / (name + ".document")).string().c_str(), "wb");
    ASSERT_NE(named, nullptr);
    std::string unixPath = document;  // the path as this machine's programs read it
    std::replace(unixPath.begin(), unixPath.end(), '\\', '/');
    std::fputs(unixPath.c_str(), named);
    std::fclose(named);
    if (FAILED(t.result)) {
        std::fclose(std::fopen((folder / (name + ".refused")).string().c_str(), "wb"));
        return;
    }
    EXPECT_EQ(t.alpha, WTSAT_RGB) << document;
    EXPECT_EQ(t.bits, 32) << document;
    EXPECT_TRUE(t.topDown) << document << ": the section's rows are not top first";
    EXPECT_GT(t.width, 0);
    EXPECT_GT(t.height, 0);
    EXPECT_LE(std::max(t.width, t.height), 256) << document;
    for (size_t i = 3; i < t.pixels.size(); i += 4) {
        if (t.pixels[i] != 255) {
            ADD_FAILURE() << document << ": a pixel's fourth byte is " << int(t.pixels[i]);
            break;
        }
    }
    writeBmp(t, folder / (name + ".bmp"));
}

std::string seedDocument(const char* name) {
    return std::string(PX_SOURCE_DIR) + "/fuzz/seeds/documents/" + name;
}

// The samples of our own making (scripts/make-samples, written into the tree by the build).
std::string sampleDocument(const char* name) {
    return std::string(PX_BUILD_DIR) + "/soak-samples/" + name;
}

struct DocumentCase {
    bool sample;  // one of our samples, else a fuzz seed document
    const char* file;
    bool shows;   // a thumbnail (embedded image or preview), else a failure
};

class Thumbnails : public ::testing::TestWithParam<DocumentCase> {};

TEST_P(Thumbnails, AsTheShellAsksForThem) {
    ASSERT_NE(server().factory, nullptr) << "the registered provider gives no class factory";
    const DocumentCase& c = GetParam();
    const std::string document = c.sample ? sampleDocument(c.file) : seedDocument(c.file);
    const Thumbnail t = thumbnailOf(document, 256);
    if (c.shows) {
        EXPECT_EQ(t.result, S_OK) << c.file;
    } else {
        EXPECT_TRUE(FAILED(t.result)) << c.file << ": nothing to show must fail, so that the shell shows its icon";
    }
    checkAndKeep(document, t, std::string(c.sample ? "sample-" : "seed-") + fs::path(c.file).stem().string());
}

const DocumentCase kDocuments[] = {
    {true, "gray8.eps", true},        {true, "gray1.eps", true},
    {true, "tiff-preview.eps", true}, {true, "bbox-only.eps", false},
    {true, "wmf-preview.eps", false}, {true, "not-eps.pdf", false},
    {false, "gray8.eps", true},       {false, "gray4.eps", true},
    {false, "gray1.eps", true},       {false, "gray8_crlf.eps", true},
    {false, "placeholder.eps", false}, {false, "binary_tiff.eps", false},
    {false, "no_box.eps", false},     {false, "too_short.eps", false},
};
INSTANTIATE_TEST_SUITE_P(Provider, Thumbnails, ::testing::ValuesIn(kDocuments),
                         [](const auto& info) {
                             std::string n = std::string(info.param.sample ? "sample_" : "seed_") +
                                             fs::path(info.param.file).stem().string();
                             std::replace(n.begin(), n.end(), '-', '_');
                             return n;
                         });

// ---- documents whose pixels our picture readers find --------------------------------------

using picturedocs::Encoding;
using picturedocs::Photoshop;

// A Photoshop image of `columns` x `rows` in `mode`, written with `encoding`.
Photoshop photoshop(int columns, int rows, int mode, Encoding encoding) {
    Photoshop p;
    p.columns = columns;
    p.rows = rows;
    p.mode = mode;
    p.encoding = encoding;
    p.samples = picturedocs::patternSamples(p);
    return p;
}

// EPSI samples of `depth` bits: bands that change along both axes, so that a flipped, mirrored
// or shifted thumbnail differs.
std::vector<uint8_t> epsiSamples(int width, int height, int depth) {
    std::vector<uint8_t> s;
    const int levels = 1 << depth;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) s.push_back(static_cast<uint8_t>((x / 5 + y / 3) % levels));
    }
    return s;
}

// The document without its %%BoundingBox: line.
std::string withoutBox(std::string document) {
    const size_t at = document.find("%%BoundingBox:");
    if (at != std::string::npos) document.erase(at, document.find('\n', at) + 1 - at);
    return document;
}

struct PictureCase {
    const char* name;
    std::string (*bytes)();
    bool shows;  // a thumbnail, else a failure (a picture that cannot be read)
};

const PictureCase kPictures[] = {
    // EPSI previews of every depth (larger than the thumbnail, so that they are scaled), in a
    // text document the filter takes as a placeholder, in one without a bounding box, and in
    // a binary document whose only other preview is a metafile.
    {"epsi-1", [] { return picturedocs::epsiDocument(300, 120, 1, epsiSamples(300, 120, 1)); }, true},
    {"epsi-2", [] { return picturedocs::epsiDocument(280, 90, 2, epsiSamples(280, 90, 2)); }, true},
    {"epsi-4", [] { return picturedocs::epsiDocument(90, 270, 4, epsiSamples(90, 270, 4)); }, true},
    {"epsi-8", [] { return picturedocs::epsiDocument(40, 30, 8, epsiSamples(40, 30, 8)); }, true},
    {"epsi-no-box",
     [] { return picturedocs::epsiDocument(300, 100, 2, epsiSamples(300, 100, 2), false); }, true},
    {"epsi-metafile",
     [] { return picturedocs::binaryEps(picturedocs::epsiDocument(260, 60, 4, epsiSamples(260, 60, 4)), true); },
     true},
    {"epsi-binary",
     [] { return picturedocs::binaryEps(picturedocs::epsiDocument(70, 50, 1, epsiSamples(70, 50, 1)), false); },
     true},
    // Photoshop image data in each mode and encoding.
    {"photoshop-gray-hex", [] { return picturedocs::photoshopDocument(photoshop(300, 200, 1, Encoding::kHex)); }, true},
    {"photoshop-bitmap",
     [] {
         Photoshop p = photoshop(310, 50, 1, Encoding::kHex);
         p.depth = 1;
         p.samples = picturedocs::patternSamples(p);
         return picturedocs::photoshopDocument(p);
     },
     true},
    {"photoshop-rgb-binary", [] { return picturedocs::photoshopDocument(photoshop(120, 300, 3, Encoding::kBinary)); }, true},
    {"photoshop-rgb-ascii85",
     [] {
         Photoshop p = photoshop(64, 48, 3, Encoding::kAscii85);
         p.eol = "\r";
         p.lineInterleaved = true;
         return picturedocs::photoshopDocument(p);
     },
     true},
    {"photoshop-cmyk", [] { return picturedocs::photoshopDocument(photoshop(257, 40, 4, Encoding::kHex)); }, true},
    {"photoshop-lab", [] { return picturedocs::photoshopDocument(photoshop(50, 20, 2, Encoding::kBinary)); }, true},
    {"photoshop-jpeg", [] { return picturedocs::photoshopDocument(photoshop(320, 240, 3, Encoding::kJpeg)); }, true},
    {"photoshop-jpeg-progressive",
     [] {
         Photoshop p = photoshop(300, 180, 1, Encoding::kJpeg);
         p.progressive = true;
         return picturedocs::photoshopDocument(p);
     },
     true},
    {"photoshop-metafile",
     [] { return picturedocs::binaryEps(picturedocs::photoshopDocument(photoshop(30, 20, 3, Encoding::kBinary)), true); },
     true},
    {"photoshop-no-box",
     [] { return withoutBox(picturedocs::photoshopDocument(photoshop(30, 20, 1, Encoding::kAscii85))); }, true},
    // Broken pictures: a failure, never wrong pixels.
    {"photoshop-short", [] { return picturedocs::photoshopDocumentCut(photoshop(60, 40, 3, Encoding::kHex), 900); }, false},
    {"photoshop-jpeg-short",
     [] { return picturedocs::photoshopDocumentCut(photoshop(60, 40, 3, Encoding::kJpeg), 300); }, false},
    {"photoshop-bad-flag",
     [] {
         Photoshop p = photoshop(30, 20, 3, Encoding::kHex);
         p.flag = 5;
         return picturedocs::photoshopDocument(p);
     },
     false},
    {"epsi-short",
     [] {
         std::string d = picturedocs::epsiDocument(40, 30, 8, epsiSamples(40, 30, 8));
         const size_t begin = d.find('\n', d.find("%%BeginPreview:")) + 1;
         const size_t end = d.find("%%EndPreview");
         d.erase(begin + (end - begin) / 2, end - begin - (end - begin) / 2);  // the rows' second half
         return d;
     },
     false},
};

// The case's document, written once into the build tree.
std::string pictureDocument(const PictureCase& c) {
    const fs::path folder = fs::path(PX_BUILD_DIR) / "shell-picture-documents";
    fs::create_directories(folder);
    const fs::path path = folder / (std::string(c.name) + ".eps");
    const std::string bytes = c.bytes();
    FILE* file = std::fopen(path.string().c_str(), "wb");
    if (file != nullptr) {
        std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::fclose(file);
    }
    return path.string();
}

class PictureThumbnails : public ::testing::TestWithParam<PictureCase> {};

// The thumbnail of a picture the filter does not read, through a file's stream and through a
// stream with no file, no Clone and short reads (the picture is read through a handle of its
// own beside the filter's): the same pixels; scripts/check-shell-thumbnails compares them with
// the command line's.
TEST_P(PictureThumbnails, AsTheCommandLineShowsThem) {
    ASSERT_NE(server().factory, nullptr) << "the registered provider gives no class factory";
    const PictureCase& c = GetParam();
    const std::string document = pictureDocument(c);
    const Thumbnail t = thumbnailOf(document, 256);
    if (c.shows) {
        ASSERT_EQ(t.result, S_OK) << c.name;
    } else {
        EXPECT_TRUE(FAILED(t.result)) << c.name << ": a picture that cannot be read must fail";
    }
    checkAndKeep(document, t, std::string("picture-") + c.name);
    if (!c.shows) return;
    ShortStream stream(fileBytes(document), 7);
    const Thumbnail fromMemory = thumbnailFrom(&stream, 256);
    ASSERT_EQ(fromMemory.result, S_OK) << c.name;
    EXPECT_EQ(fromMemory.width, t.width);
    EXPECT_EQ(fromMemory.height, t.height);
    EXPECT_TRUE(fromMemory.pixels == t.pixels) << c.name << ": other pixels through short reads";
}

INSTANTIATE_TEST_SUITE_P(Provider, PictureThumbnails, ::testing::ValuesIn(kPictures),
                         [](const auto& info) {
                             std::string n = info.param.name;
                             std::replace(n.begin(), n.end(), '-', '_');
                             return n;
                         });

TEST(ThumbnailSizes, FitTheRequestAspectKeptNeverEnlarged) {
    ASSERT_NE(server().factory, nullptr);
    const Thumbnail full = thumbnailOf(sampleDocument("tiff-preview.eps"), 4096);
    ASSERT_EQ(full.result, S_OK);
    struct { UINT side; } sides[] = {{1}, {7}, {32}, {static_cast<UINT>(std::max(full.width, full.height))}, {100000}};
    for (const auto& s : sides) {
        const Thumbnail t = thumbnailOf(sampleDocument("tiff-preview.eps"), s.side);
        ASSERT_EQ(t.result, S_OK) << s.side;
        const int longer = std::max(full.width, full.height);
        const int expectLonger = std::min<int>(longer, static_cast<int>(s.side));
        EXPECT_EQ(std::max(t.width, t.height), expectLonger) << "side " << s.side;
        // The aspect within a pixel's rounding.
        EXPECT_NEAR(static_cast<double>(t.width) / t.height,
                    static_cast<double>(full.width) / full.height,
                    1.0 / std::min(t.width, t.height) + 1e-9) << "side " << s.side;
    }
    EXPECT_TRUE(FAILED(thumbnailOf(sampleDocument("tiff-preview.eps"), 0).result));
}

// The provider reads only through the stream it is given: a stream with no file behind it, no
// Clone and short reads (the preview document is read through two filter handles at once, each
// at its own position) gives the pixels the file's stream gives.
TEST(ThumbnailStreams, OnlyTheGivenStreamIsRead) {
    ASSERT_NE(server().factory, nullptr);
    for (const char* name : {"tiff-preview.eps", "gray8.eps", "gray1.eps"}) {
        const std::string document = sampleDocument(name);
        const Thumbnail fromFile = thumbnailOf(document, 256);
        ASSERT_EQ(fromFile.result, S_OK) << name;
        for (ULONG most : {1u, 7u, 65536u}) {
            ShortStream stream(fileBytes(document), most);
            // The stream stands anywhere when it is handed over.
            LARGE_INTEGER middle;
            middle.QuadPart = 5;
            stream.Seek(middle, STREAM_SEEK_SET, nullptr);
            const Thumbnail fromMemory = thumbnailFrom(&stream, 256);
            ASSERT_EQ(fromMemory.result, S_OK) << name << ", reads of " << most;
            EXPECT_EQ(fromMemory.width, fromFile.width);
            EXPECT_EQ(fromMemory.height, fromFile.height);
            EXPECT_TRUE(fromMemory.pixels == fromFile.pixels) << name << ", reads of " << most;
            EXPECT_GT(stream.reads, 0u);
        }
    }
}

TEST(ThumbnailCorpus, MatchesTheCommandLine) {
    const fs::path corpus = corpus::folder();
    if (!fs::is_directory(corpus)) GTEST_SKIP() << "no corpus at " << corpus;
    ASSERT_NE(server().factory, nullptr);
    size_t documents = 0;
    for (const auto& entry : fs::recursive_directory_iterator(corpus)) {
        const std::string extension = entry.path().extension().string();
        if (!entry.is_regular_file() || extension == ".md" || extension == ".json") continue;
        const Thumbnail t = thumbnailOf(entry.path().string(), 256);
        // Named by number: a corpus file's own name may hold what a Windows name cannot.
        checkAndKeep(entry.path().string(), t, "corpus-" + std::to_string(documents), true);
        ++documents;
    }
    if (documents == 0) GTEST_SKIP() << "no documents in " << corpus;
}

// ---- hostile documents on several threads ----------------------------------------------------

std::atomic<long> liveBlocks{0};
std::mutex blocksMutex;
std::set<HGLOBAL> blocks;

HGLOBAL WINAPI countedAlloc(UINT flags, SIZE_T bytes) {
    const HGLOBAL block = GlobalAlloc(flags, bytes);
    if (block != nullptr) {
        std::lock_guard<std::mutex> lock(blocksMutex);
        blocks.insert(block);
    }
    return block;
}

HGLOBAL WINAPI countedFree(HGLOBAL block) {
    const HGLOBAL result = GlobalFree(block);
    if (result == nullptr) {
        std::lock_guard<std::mutex> lock(blocksMutex);
        blocks.erase(block);
    }
    return result;
}

// Points every import slot of `module` that holds `real` at `replacement`.
void redirect(HMODULE module, const void* real, const void* replacement) {
    uint8_t* base = reinterpret_cast<uint8_t*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (dir.VirtualAddress == 0) return;
    for (auto* d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress);
         d->Name != 0; ++d) {
        for (auto* slot = reinterpret_cast<ULONG_PTR*>(base + d->FirstThunk); *slot != 0; ++slot) {
            if (*slot != reinterpret_cast<ULONG_PTR>(real)) continue;
            DWORD protection;
            VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &protection);
            *slot = reinterpret_cast<ULONG_PTR>(replacement);
            VirtualProtect(slot, sizeof *slot, protection, &protection);
        }
    }
}

std::vector<std::string> hostileInputs() {
    std::vector<std::string> files;
    for (const char* folder : {"/fuzz/seeds", "/tests/crashers"}) {
        const fs::path root = std::string(PX_SOURCE_DIR) + folder;
        if (!fs::is_directory(root)) continue;
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            if (entry.is_regular_file() && entry.path().extension() != ".md") {
                files.push_back(entry.path().string());
            }
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

TEST(HostileDocuments, OnSeveralThreadsAtOnce) {
    ASSERT_NE(server().factory, nullptr);
    // The provider loads the filters on its first thumbnail: make one, then watch the global
    // heap blocks of every module involved.
    ASSERT_EQ(thumbnailOf(seedDocument("gray8.eps"), 64).result, S_OK);
    const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    const void* alloc = reinterpret_cast<const void*>(GetProcAddress(kernel, "GlobalAlloc"));
    const void* free = reinterpret_cast<const void*>(GetProcAddress(kernel, "GlobalFree"));
    for (const wchar_t* name : {L"PX8EPS.dll", L"px8tif.dil", L"px8thumb.dll"}) {
        const HMODULE module = GetModuleHandleW(name);
        ASSERT_NE(module, nullptr) << "not loaded by the provider";
        redirect(module, alloc, reinterpret_cast<const void*>(&countedAlloc));
        redirect(module, free, reinterpret_cast<const void*>(&countedFree));
    }
    const std::vector<std::string> files = hostileInputs();
    ASSERT_GT(files.size(), 10u);
    std::atomic<size_t> next{0};
    std::mutex failures;
    std::vector<std::string> slow;
    const auto worker = [&] {
        for (size_t i; (i = next++) < files.size();) {
            for (UINT side : {256u, 17u}) {
                const auto start = std::chrono::steady_clock::now();
                thumbnailOf(files[i], side);
                const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                if (seconds > 20) {
                    std::lock_guard<std::mutex> lock(failures);
                    slow.push_back(files[i] + " took " + std::to_string(seconds) + " s");
                }
            }
        }
    };
    // Three rounds of four threads: the process's handles, GDI objects and commit charge after
    // the third are those after the first. Two handles of slack: the system makes the wait
    // object of a contended lock when it is first contended, which may be in a later round (a
    // leak would cost one a document, 35 and more a round).
    ProcessFigures afterFirst = {};
    for (int round = 0; round < 3; ++round) {
        next = 0;
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) threads.emplace_back(worker);
        for (std::thread& t : threads) t.join();
        if (round == 0) afterFirst = measureProcess();
    }
    const ProcessFigures afterLast = measureProcess();
    EXPECT_EQ(compareFigures(afterFirst, afterLast, FigureSlack{0, 2, 0, 512 * 1024}), "")
        << describeFigures(afterFirst) << " / " << describeFigures(afterLast);
    EXPECT_TRUE(slow.empty()) << slow.front();
    std::lock_guard<std::mutex> lock(blocksMutex);
    EXPECT_TRUE(blocks.empty()) << blocks.size() << " global-heap blocks left after " << files.size()
                                << " documents";
}

class Environment : public ::testing::Environment {
public:
    void SetUp() override { CoInitializeEx(nullptr, COINIT_MULTITHREADED); }
    void TearDown() override {
        if (server().factory != nullptr) server().factory->Release();
        regsvr32(ownRegsvr32(), ownProvider(), true);
        freshUser();
        CoUninitialize();
    }
};
const auto* environment = ::testing::AddGlobalTestEnvironment(new Environment);

}  // namespace
