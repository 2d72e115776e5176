#include "host/files/input_spool.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "host/files/file_names.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {
constexpr size_t kChunkBytes = 256 * 1024;

// An unnamed temporary file, open for reading and writing in binary mode: gone when closed,
// also when the process is killed (Linux's O_TMPFILE; elsewhere removed at once, or on
// Windows deleted on close). Null with errno set when none can be made.
FILE* unnamedTemporaryFile() {
#if defined(_WIN32)
    wchar_t folder[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, folder);
    if (length == 0 || length > MAX_PATH) return nullptr;
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        const std::wstring name = std::wstring(folder, length) + L"epsfilter-input-" +
                                  std::to_wstring(GetCurrentProcessId()) + L"-" +
                                  std::to_wstring(GetTickCount() + attempt) + L".tmp";
        HANDLE h = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            if (GetLastError() == ERROR_FILE_EXISTS) continue;
            errno = EACCES;
            return nullptr;
        }
        const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDWR | _O_BINARY);
        if (fd < 0) {
            CloseHandle(h);
            return nullptr;
        }
        FILE* file = _fdopen(fd, "w+b");
        if (file == nullptr) _close(fd);
        return file;
    }
    errno = EEXIST;
    return nullptr;
#else
    const char* base = std::getenv("TMPDIR");
    const std::string folder = base != nullptr && *base != '\0' ? base : "/tmp";
    int fd = -1;
#if defined(O_TMPFILE)
    fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
#endif
    if (fd < 0) {
        std::string pattern = folder + "/.epsfilter-input-XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        fd = mkstemp(name.data());
        if (fd < 0) return nullptr;
        unlink(name.data());
    }
    FILE* file = fdopen(fd, "w+b");
    if (file == nullptr) ::close(fd);
    return file;
#endif
}

// The bytes left to read in `file` when it is a regular file (standard input redirected from
// one), else -1.
int64_t bytesLeftInFile(FILE* file) {
#if defined(_WIN32)
    struct _stati64 info;
    if (_fstati64(_fileno(file), &info) != 0 || (info.st_mode & _S_IFMT) != _S_IFREG) return -1;
    const int64_t at = _lseeki64(_fileno(file), 0, SEEK_CUR);
#else
    struct stat info;
    if (fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode)) return -1;
    const int64_t at = static_cast<int64_t>(lseek(fileno(file), 0, SEEK_CUR));
#endif
    const int64_t size = static_cast<int64_t>(info.st_size);
    return at < 0 || at > size ? -1 : size - at;
}

std::string tooLarge(const std::string& size) {
    return "cannot open file: it holds " + size +
           " bytes, and a document must be smaller than 4 GiB (the stream positions a filter "
           "is given are 32-bit)";
}

bool seekSpool(FILE* file, uint64_t position) {
#if defined(_WIN32)
    return _fseeki64(file, static_cast<__int64>(position), SEEK_SET) == 0;
#else
    return fseeko(file, static_cast<off_t>(position), SEEK_SET) == 0;
#endif
}
}  // namespace

bool inputIsReadWhole(const std::string& path) {
    if (path == "-") return true;
#if defined(_WIN32)
    // A named pipe or a device (\\.\pipe\NAME, CON): anything that is not a disk file.
    const std::wstring name = wideName(path);
    if (name.empty()) return false;
    HANDLE h = CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    const DWORD type = GetFileType(h);
    CloseHandle(h);
    return type != FILE_TYPE_DISK;
#else
    struct stat info;
    if (stat(path.c_str(), &info) != 0) return false;
    if (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode)) return true;
    if (!S_ISCHR(info.st_mode)) return false;
    // A device that seeks (/dev/zero) is read as it is, like a file: read whole, an endless one
    // would fill the temporary folder up to the bound first. One that does not (a terminal)
    // is read whole.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool seeks = lseek(fd, 0, SEEK_CUR) >= 0;
    ::close(fd);
    return !seeks;
#endif
}

bool spoolInput(const std::string& path, uint64_t limit, SpooledInput* out, std::string* error) {
    releaseSpooledInput(out);
    FILE* from = nullptr;
    if (path == "-") {
        from = stdin;
#if defined(_WIN32)
        _setmode(_fileno(stdin), _O_BINARY);
#endif
    } else {
        from = openNamedFile(path, "rb");
        if (from == nullptr) {
            *error = std::string("cannot open file: ") + std::strerror(errno);
            return false;
        }
    }
    // A file behind standard input tells its size: one that is too large is refused unread.
    const int64_t left = bytesLeftInFile(from);
    if (left >= 0 && static_cast<uint64_t>(left) >= limit) {
        if (from != stdin) std::fclose(from);
        *error = tooLarge(std::to_string(left));
        return false;
    }
    std::vector<uint8_t> chunk(kChunkBytes);
    bool ok = true;
    for (;;) {
        const size_t got = std::fread(chunk.data(), 1, chunk.size(), from);
        if (got == 0) {
            if (std::ferror(from)) {
                *error = std::string("cannot read the file: ") + std::strerror(errno);
                ok = false;
            }
            break;
        }
        if (out->size + got >= limit) {
            *error = tooLarge(std::to_string(limit) + " or more");
            ok = false;
            break;
        }
        if (out->file == nullptr && out->size + got > kSpoolMemoryBytes) {
            // Too large to keep in memory: what came so far and the rest go to a file.
            out->file = unnamedTemporaryFile();
            const size_t kept = out->bytes.size();
            if (out->file == nullptr ||
                std::fwrite(out->bytes.data(), 1, kept, out->file) != kept) {
                *error = std::string("cannot make a temporary file for it: ") +
                         std::strerror(errno);
                ok = false;
                break;
            }
            std::vector<uint8_t>().swap(out->bytes);
        }
        if (out->file != nullptr) {
            if (std::fwrite(chunk.data(), 1, got, out->file) != got) {
                *error = std::string("cannot write its temporary file: ") + std::strerror(errno);
                ok = false;
                break;
            }
        } else {
            out->bytes.insert(out->bytes.end(), chunk.begin(), chunk.begin() + got);
        }
        out->size += got;
    }
    if (from != stdin) std::fclose(from);
    if (ok && out->file != nullptr && std::fflush(out->file) != 0) {
        *error = std::string("cannot write its temporary file: ") + std::strerror(errno);
        ok = false;
    }
    if (!ok) releaseSpooledInput(out);
    return ok;
}

void releaseSpooledInput(SpooledInput* input) {
    if (input->file != nullptr) std::fclose(input->file);
    input->file = nullptr;
    std::vector<uint8_t>().swap(input->bytes);
    input->size = 0;
}

size_t readSpooled(const SpooledInput& input, uint64_t position, uint8_t* to, size_t count) {
    if (position >= input.size) return 0;
    if (count > input.size - position) count = static_cast<size_t>(input.size - position);
    if (input.file == nullptr) {
        std::memcpy(to, input.bytes.data() + position, count);
        return count;
    }
    if (!seekSpool(input.file, position)) return 0;
    return std::fread(to, 1, count, input.file);
}
