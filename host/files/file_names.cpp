/*
 * Opens files and looks up their facts from UTF-8 names. On Windows each name is first converted
 * to UTF-16 for the wide-character calls; elsewhere its bytes go to fopen and stat unchanged. A
 * failed conversion yields an empty string, which the Windows functions turn into an errno value
 * before any system call.
 */
#include "host/files/file_names.h"

#include <sys/stat.h>

#include <cerrno>
#include <vector>

#if defined(_WIN32)
#include <windows.h>

std::wstring wideName(const std::string& utf8) {
    if (utf8.empty()) return std::wstring();
    const int length = static_cast<int>(utf8.size());
    // The first call only measures and the second fills. With an explicit length no terminator is
    // counted, and the flag makes malformed UTF-8 fail instead of being replaced.
    const int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), length,
                                          nullptr, 0);
    if (units <= 0) return std::wstring();
    std::wstring wide(static_cast<size_t>(units), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), length, &wide[0], units);
    return wide;
}

std::string utf8Name(const wchar_t* wide, size_t count) {
    if (count == 0) return std::string();
    const int length = static_cast<int>(count);
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide, length, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return std::string();
    std::string utf8(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, length, &utf8[0], bytes, nullptr, nullptr);
    return utf8;
}

std::string utf8Name(const std::wstring& wide) { return utf8Name(wide.data(), wide.size()); }

std::string hostProgramFolder() {
    // Long paths: the buffer grows until the name fits.
    std::vector<wchar_t> program(MAX_PATH + 1);
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, program.data(),
                                                static_cast<DWORD>(program.size()));
        if (length == 0) return std::string();
        // A truncated name returns the full buffer size, so only a smaller length proves that the
        // name fitted.
        if (length < program.size()) {
            std::wstring path(program.data(), length);
            // The cut falls just after the last separator: C:\bin\tool.exe gives C:\bin\. With no
            // separator, npos + 1 wraps to 0 and the result is empty.
            return utf8Name(path.substr(0, path.find_last_of(L"\\/") + 1));
        }
        // Doubling from 261 units, the last attempt is made with 33408.
        if (program.size() >= 32768) return std::string();
        program.resize(program.size() * 2);
    }
}

FILE* openNamedFile(const std::string& path, const char* mode) {
    const std::wstring name = wideName(path);
    if (name.empty()) {
        // An empty wide name has two causes, told apart by the original: no name at all, or bytes
        // that are not UTF-8.
        errno = path.empty() ? ENOENT : EINVAL;
        return nullptr;
    }
    return _wfopen(name.c_str(), wideName(mode).c_str());
}

bool lookUpFile(const std::string& path, FileFacts* facts) {
    const std::wstring name = wideName(path);
    struct _stat64 info;
    if (name.empty()) {
        errno = path.empty() ? ENOENT : EINVAL;
        return false;
    }
    if (_wstat64(name.c_str(), &info) != 0) return false;
    facts->folder = (info.st_mode & _S_IFMT) == _S_IFDIR;
    facts->bytes = static_cast<uint64_t>(info.st_size);
    return true;
}

#else

FILE* openNamedFile(const std::string& path, const char* mode) {
    return std::fopen(path.c_str(), mode);
}

// The facts are written only after stat succeeds, so a failure leaves the caller's values as they
// were.
bool lookUpFile(const std::string& path, FileFacts* facts) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0) return false;
    facts->folder = S_ISDIR(info.st_mode);
    facts->bytes = static_cast<uint64_t>(info.st_size);
    return true;
}

#endif
