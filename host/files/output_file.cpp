#include "host/files/output_file.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <vector>

#include "host/files/file_names.h"
#include "host/files/output_rules.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <vector>
#endif

namespace {
// The folder part of `path` ("." when it has none) and the name after it.
std::string folderOf(const std::string& path) {
#if defined(_WIN32)
    const size_t slash = path.find_last_of("\\/:");
    if (slash == std::string::npos) return ".";
    if (path[slash] == ':') return path.substr(0, slash + 1) + ".";
    return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
#else
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
#endif
}

std::string nameOf(const std::string& path) {
#if defined(_WIN32)
    const size_t slash = path.find_last_of("\\/:");
#else
    const size_t slash = path.rfind('/');
#endif
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

unsigned temporaryCounter = 0;
}  // namespace

OutputFile::~OutputFile() {
    if (!done_) abandon();
}

#if defined(_WIN32)

namespace {
std::string systemError() {
    char text[256] = "";
    const DWORD code = GetLastError();
    if (FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                       text, sizeof text, nullptr) == 0) {
        return "system error " + std::to_string(code);
    }
    std::string out = text;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' ||
                            out.back() == '.')) {
        out.pop_back();
    }
    return out;
}

// Opens an existing file or device for queries only (no access asked, every sharing allowed).
HANDLE openForQuery(const std::string& path) {
    return CreateFileW(wideName(path).c_str(), 0,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

bool identity(HANDLE h, BY_HANDLE_FILE_INFORMATION* info) {
    return h != INVALID_HANDLE_VALUE && GetFileType(h) == FILE_TYPE_DISK &&
           GetFileInformationByHandle(h, info) != 0;
}

// The path of the file `h` is open on, symbolic links resolved, in its ordinary form
// ("C:\folder\name", "\\server\share\name") while that fits MAX_PATH; "" when the system
// cannot say.
std::string finalPath(HANDLE h) {
    std::vector<wchar_t> buffer(MAX_PATH + 1);
    const DWORD flags = FILE_NAME_NORMALIZED | VOLUME_NAME_DOS;
    DWORD length = GetFinalPathNameByHandleW(h, buffer.data(), static_cast<DWORD>(buffer.size()),
                                             flags);
    if (length >= buffer.size()) {
        buffer.resize(length + 1);
        length = GetFinalPathNameByHandleW(h, buffer.data(), static_cast<DWORD>(buffer.size()),
                                           flags);
    }
    if (length == 0 || length >= buffer.size()) return std::string();
    std::wstring path(buffer.data(), length);
    if (path.size() - 4 < MAX_PATH) {
        if (path.compare(0, 8, L"\\\\?\\UNC\\") == 0) {
            path = L"\\\\" + path.substr(8);
        } else if (path.compare(0, 4, L"\\\\?\\") == 0) {
            path = path.substr(4);
        }
    }
    return utf8Name(path);
}

bool writeAllTo(HANDLE h, const char* data, size_t count) {
    while (count > 0) {
        DWORD written = 0;
        const DWORD piece = count > 0x100000 ? 0x100000 : static_cast<DWORD>(count);
        if (!WriteFile(h, data, piece, &written, nullptr) || written == 0) return false;
        data += written;
        count -= written;
    }
    return true;
}

bool removeFile(const std::string& path) { return DeleteFileW(wideName(path).c_str()) != 0; }
}  // namespace

bool OutputFile::open(const std::string& path, std::string* error) {
    path_ = path;
    target_ = path;
    if (path == "-") {
        copyOut_ = toStdout_ = true;
    } else {
        HANDLE h = openForQuery(path);
        WindowsOutputProbe probe;
        probe.opened = h != INVALID_HANDLE_VALUE;
        probe.openError = probe.opened ? 0 : GetLastError();
        probe.attributes = GetFileAttributesW(wideName(path).c_str());
        const std::string refusal = windowsOutputRefusal(probe);
        if (!refusal.empty()) {
            if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
            *error = refusal;
            return false;
        }
        SetLastError(probe.openError);
        if (h != INVALID_HANDLE_VALUE) {
            const DWORD type = GetFileType(h);
            BY_HANDLE_FILE_INFORMATION info = {};
            const bool known = type == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info);
            // A symbolic link stays: the file it leads to is the one replaced.
            if (known && !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
                const std::string resolved = finalPath(h);
                if (!resolved.empty()) target_ = resolved;
            }
            CloseHandle(h);
            if (type != FILE_TYPE_DISK) {
                copyOut_ = true;  // a device or a pipe: written to, never replaced
            } else if (known && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
                *error = "cannot create the file: it is a folder";
                return false;
            } else if (known && (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY)) {
                *error = "cannot write the file: it is read-only";
                return false;
            }
        } else if (GetLastError() != ERROR_FILE_NOT_FOUND) {
            *error = "cannot create the file: " + systemError();
            return false;
        }
    }
    std::string folder;
    if (copyOut_) {
        wchar_t base[MAX_PATH + 1];
        const DWORD length = GetTempPathW(MAX_PATH + 1, base);
        folder = length > 0 && length <= MAX_PATH ? utf8Name(base, length) : std::string(".\\");
    } else {
        folder = folderOf(target_) + "\\";
    }
    const std::string stem = copyOut_ ? std::string("epsfilter") : nameOf(target_);
    HANDLE h = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 100 && h == INVALID_HANDLE_VALUE; ++attempt) {
        temp_ = folder + stem + ".epsfilter-" + std::to_string(GetCurrentProcessId()) + "-" +
                std::to_string(++temporaryCounter) + ".tmp";
        h = CreateFileW(wideName(temp_).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                        nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) break;
    }
    if (h == INVALID_HANDLE_VALUE) {
        *error = "cannot create the file: " + systemError();
        temp_.clear();
        return false;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDWR | _O_BINARY);
    stream_ = fd >= 0 ? _fdopen(fd, "w+b") : nullptr;
    if (stream_ == nullptr) {
        if (fd >= 0) _close(fd); else CloseHandle(h);
        removeFile(temp_);
        temp_.clear();
        *error = "cannot create the file";
        return false;
    }
    return true;
}

void OutputFile::reserve(unsigned long long) {}

// Windows has no call that starts the writing without waiting for it; flushing on the way
// costs more than the one flush commit makes.
void OutputFile::writeBehind(unsigned long long) {}

std::string OutputFile::handOver() {
    if (stream_ != nullptr) std::fclose(stream_);
    stream_ = nullptr;
    wchar_t full[MAX_PATH + 1];
    const DWORD length = GetFullPathNameW(wideName(temp_).c_str(), MAX_PATH + 1, full, nullptr);
    return length > 0 && length <= MAX_PATH ? utf8Name(full, length) : temp_;
}

bool OutputFile::commit(std::string* error) {
    if (done_) return false;
    done_ = true;
    bool ok = true;
    const std::wstring target = wideName(target_), temp = wideName(temp_);
    if (stream_ != nullptr) {
        ok = std::fflush(stream_) == 0 && std::ferror(stream_) == 0;
        // The bytes reach the disk before a file that stands at the destination is replaced:
        // then a crash leaves the old file or the new one. A new name has nothing to lose.
        if (ok && !copyOut_ && GetFileAttributesW(target.c_str()) != INVALID_FILE_ATTRIBUTES) {
            ok = FlushFileBuffers(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream_)))) != 0;
        }
        if (std::fclose(stream_) != 0) ok = false;
        stream_ = nullptr;
    }
    if (ok && !copyOut_) {
        ok = MoveFileExW(temp.c_str(), target.c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
        if (!ok) *error = "cannot replace the file: " + systemError();
    } else if (ok) {
        HANDLE to = INVALID_HANDLE_VALUE;
        if (toStdout_) {
            std::fflush(stdout);
            to = GetStdHandle(STD_OUTPUT_HANDLE);
        } else {
            to = CreateFileW(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr, OPEN_EXISTING, 0, nullptr);
        }
        FILE* from = _wfopen(temp.c_str(), L"rb");
        ok = from != nullptr && to != INVALID_HANDLE_VALUE && to != nullptr;
        static char buffer[64 * 1024];
        while (ok) {
            const size_t got = std::fread(buffer, 1, sizeof buffer, from);
            if (got == 0) {
                ok = std::ferror(from) == 0;
                break;
            }
            ok = writeAllTo(to, buffer, got);
        }
        if (from != nullptr) std::fclose(from);
        if (!toStdout_ && to != INVALID_HANDLE_VALUE) CloseHandle(to);
    }
    if (!ok && error->empty()) *error = "cannot write the file";
    DeleteFileW(temp.c_str());  // gone after a copy or a failed rename; harmless after a rename
    temp_.clear();
    return ok;
}

void OutputFile::abandon() {
    done_ = true;
    if (stream_ != nullptr) std::fclose(stream_);
    stream_ = nullptr;
    if (!temp_.empty()) removeFile(temp_);
    temp_.clear();
}

bool outputIsInput(const std::string& input, const std::string& output) {
    BY_HANDLE_FILE_INFORMATION a = {}, b = {};
    bool haveInput = false;
    if (input == "-") {
        haveInput = identity(GetStdHandle(STD_INPUT_HANDLE), &a);
    } else {
        HANDLE in = openForQuery(input);
        haveInput = identity(in, &a);
        if (in != INVALID_HANDLE_VALUE) CloseHandle(in);
    }
    if (!haveInput) return false;
    bool haveOutput = false;
    if (output == "-") {
        haveOutput = identity(GetStdHandle(STD_OUTPUT_HANDLE), &b);
    } else {
        HANDLE out = openForQuery(output);
        haveOutput = identity(out, &b);
        if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
    }
    return haveOutput && a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
           a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
}

#else  // POSIX

namespace {
// The number N when `name` is all digits and fits an int, else -1.
int descriptorNumber(const std::string& name) {
    if (name.empty()) return -1;
    long long number = 0;
    for (const char ch : name) {
        if (ch < '0' || ch > '9' || number > INT_MAX / 10) return -1;
        number = number * 10 + (ch - '0');
    }
    return number <= INT_MAX ? static_cast<int>(number) : -1;
}

// Whether `folder` is this process's (or this thread's) descriptor folder in /proc, however it
// is spelt: /proc/<own pid>/fd, /proc/thread-self/fd, or through folder links that lead there.
bool isOwnDescriptorFolder(const std::string& folder) {
#if defined(__linux__)
    char* resolved = realpath(folder.c_str(), nullptr);
    if (resolved == nullptr) return false;
    bool own = false;
    for (const char* mine : {"/proc/self/fd", "/proc/thread-self/fd"}) {
        char* same = realpath(mine, nullptr);
        if (same != nullptr && std::strcmp(same, resolved) == 0) own = true;
        std::free(same);
    }
    std::free(resolved);
    return own;
#else
    (void)folder;
    return false;
#endif
}

// The descriptor N when `path` names one of this process's own descriptors (/dev/fd/N,
// /proc/self/fd/N, /proc/<own pid>/fd/N, or a folder link leading to one of those; /dev/stdout
// once its link is followed), else -1.
int ownDescriptor(const std::string& path) {
    for (const char* prefix : {"/dev/fd/", "/proc/self/fd/"}) {
        const size_t length = std::strlen(prefix);
        if (path.compare(0, length, prefix) == 0) return descriptorNumber(path.substr(length));
    }
    const int number = descriptorNumber(nameOf(path));
    return number >= 0 && isOwnDescriptorFolder(folderOf(path)) ? number : -1;
}

// The path a write to `path` lands on: symbolic links at its end followed (at most 40), each
// relative link taken from the folder of the link. The chain stops at one of the process's own
// descriptors (ownDescriptor): what that names is the descriptor, not a file to replace.
std::string followLinks(std::string path) {
    for (int depth = 0; depth < 40; ++depth) {
        if (ownDescriptor(path) >= 0) return path;
        struct stat info;
        if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
        std::vector<char> text(PATH_MAX + 1);
        const ssize_t length = readlink(path.c_str(), text.data(), text.size() - 1);
        if (length <= 0) return path;
        const std::string link(text.data(), static_cast<size_t>(length));
        path = link[0] == '/' ? link : folderOf(path) + "/" + link;
    }
    return path;
}

bool isSymbolicLink(const std::string& path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

// The value of a kernel setting under /proc/sys/fs (0 when it cannot be read).
int fileSystemSetting(const char* name) {
    FILE* file = std::fopen((std::string("/proc/sys/fs/") + name).c_str(), "r");
    if (file == nullptr) return 0;
    int value = 0;
    if (std::fscanf(file, "%d", &value) != 1) value = 0;
    std::fclose(file);
    return value;
}

// Where a write to `path` lands, as the kernel resolves it for this user: the path is opened
// (no access asked) and the name of what was opened is taken from the kernel, so a link is
// followed exactly as far as the kernel follows it for the shell's `>`, with its protections
// (fs.protected_symlinks: a link of another user in a sticky world-writable folder is not
// followed). A name that does not exist yet stays as it is; a link that leads to no file yet,
// which the kernel followed to its missing end, gives that end. False with a reason in `error`
// when the kernel refuses.
bool resolveOutput(const std::string& path, std::string* target, std::string* error) {
#if defined(O_PATH)
    const int fd = ::open(path.c_str(), O_PATH | O_CLOEXEC);
    if (fd >= 0) {
        std::vector<char> text(PATH_MAX + 1);
        const std::string self = "/proc/self/fd/" + std::to_string(fd);
        const ssize_t length = readlink(self.c_str(), text.data(), text.size() - 1);
        ::close(fd);
        if (length > 0 && text[0] == '/') {
            target->assign(text.data(), static_cast<size_t>(length));
        } else {
            *target = followLinks(path);  // no /proc: the links as they read
        }
        return true;
    }
    if (errno == ENOENT) {
        *target = isSymbolicLink(path) ? followLinks(path) : path;
        return true;
    }
    if (errno == EACCES && isSymbolicLink(path)) {
        *error = "refused: the system does not follow this link for this user (a link of "
                 "another user in a sticky world-writable folder, fs.protected_symlinks), so "
                 "neither does epsfilter; nothing was written";
        return false;
    }
    *error = std::string("cannot create the file: ") + std::strerror(errno);
    return false;
#else
    (void)error;
    *target = followLinks(path);
    return true;
#endif
}

// Whether the kernel's fs.protected_regular refuses the shell's `>` on the regular file
// `file` in `folder`: a sticky folder that others may write to (world-writable at level 1,
// also group-writable at level 2), the file owned neither by this user nor by the folder's
// owner.
bool protectedRegularFile(const struct stat& file, const struct stat& folder) {
    const int level = fileSystemSetting("protected_regular");
    if (level <= 0 || !S_ISREG(file.st_mode) || (folder.st_mode & S_ISVTX) == 0) return false;
    const bool shared = (folder.st_mode & S_IWOTH) != 0 ||
                        (level >= 2 && (folder.st_mode & S_IWGRP) != 0);
    return shared && file.st_uid != folder.st_uid && file.st_uid != geteuid();
}

std::string systemTemporaryFolder() {
    const char* folder = std::getenv("TMPDIR");
    return folder != nullptr && *folder != '\0' ? folder : "/tmp";
}

bool writeAll(int fd, const char* data, size_t count) {
    while (count > 0) {
        const ssize_t written = ::write(fd, data, count);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        data += written;
        count -= static_cast<size_t>(written);
    }
    return true;
}
}  // namespace

bool OutputFile::open(const std::string& path, std::string* error) {
    path_ = path;
    if (path == "-") {
        copyOut_ = toStdout_ = true;
    } else if (ownDescriptor(target_ = followLinks(path)) >= 0) {
        // Written through as "-" is: at the descriptor's own position, with its own flags (an
        // append stays an append), whatever it is open on.
        copyOut_ = true;
        targetFd_ = fcntl(ownDescriptor(target_), F_DUPFD_CLOEXEC, 0);
        if (targetFd_ < 0) {
            *error = std::string("cannot open the file for writing: ") + std::strerror(errno);
            return false;
        }
    } else if (!resolveOutput(path, &target_, error)) {
        return false;
    } else {
        struct stat info, folder;
        if (stat(target_.c_str(), &info) == 0) {
            if (S_ISREG(info.st_mode) && stat(folderOf(target_).c_str(), &folder) == 0 &&
                protectedRegularFile(info, folder)) {
                *error = "refused: the file belongs to another user and lies in a sticky folder "
                         "that others may write to, where the system refuses the shell's > "
                         "(fs.protected_regular); nothing was written";
                return false;
            }
            if (S_ISDIR(info.st_mode)) {
                *error = "cannot create the file: it is a folder";
                return false;
            }
            if (!S_ISREG(info.st_mode)) {
                copyOut_ = true;  // a FIFO or a device: written to, never replaced
                targetFd_ = ::open(target_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
                if (targetFd_ < 0) {
                    *error = std::string("cannot open the file for writing: ") + std::strerror(errno);
                    return false;
                }
            } else if (access(target_.c_str(), W_OK) != 0) {
                *error = std::string("cannot write the file: ") + std::strerror(errno);
                return false;
            } else {
                // Setuid and setgid do not pass: the new file belongs to whoever runs this.
                mode_ = info.st_mode & 07777 & ~static_cast<mode_t>(S_ISUID | S_ISGID);
            }
        } else if (errno == ENOENT) {
            const mode_t mask = umask(0);
            umask(mask);
            mode_ = 0666 & ~mask;
        } else {
            *error = std::string("cannot create the file: ") + std::strerror(errno);
            return false;
        }
    }
    const std::string folder = copyOut_ ? systemTemporaryFolder() : folderOf(target_);
    int fd = -1;
#if defined(O_TMPFILE)
    // Unnamed until commit: a process that is killed leaves nothing behind.
    fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    unnamed_ = fd >= 0;
#endif
    if (fd < 0) {
        const std::string stem = copyOut_ ? std::string("epsfilter") : nameOf(target_);
        std::string pattern = folder + "/." + stem + ".epsfilter-XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        fd = mkstemp(name.data());
        if (fd < 0) {
            *error = std::string("cannot create the file: ") + std::strerror(errno);
            if (targetFd_ >= 0) ::close(targetFd_);
            targetFd_ = -1;
            return false;
        }
        temp_ = name.data();
        if (copyOut_) {  // only the descriptor is needed
            unlink(temp_.c_str());
            temp_.clear();
        }
    }
    if (!copyOut_) fchmod(fd, static_cast<mode_t>(mode_));
    tempFd_ = fd;
    stream_ = fdopen(fd, "w+b");
    if (stream_ == nullptr) {
        *error = std::string("cannot create the file: ") + std::strerror(errno);
        abandon();
        return false;
    }
    return true;
}

void OutputFile::reserve(unsigned long long bytes) {
#if defined(__linux__)
    if (stream_ == nullptr || bytes == 0 || bytes > static_cast<unsigned long long>(INT64_MAX)) {
        return;
    }
    // A file system without the call refuses it; the writes then find their room as before.
    (void)fallocate(fileno(stream_), FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes));
#else
    (void)bytes;
#endif
}

void OutputFile::writeBehind(unsigned long long bytes) {
    if (stream_ == nullptr || copyOut_) return;
    behind_ += bytes;
    if (behind_ < kWriteBehindBytes) return;
    behind_ = 0;
    if (replaces_ < 0) {
        struct stat standing;
        replaces_ = stat(target_.c_str(), &standing) == 0;
    }
#if defined(__linux__)
    // Starts the writing of every dirty page of the file and returns at once.
    if (replaces_ == 1 && std::fflush(stream_) == 0) {
        (void)sync_file_range(fileno(stream_), 0, 0, SYNC_FILE_RANGE_WRITE);
    }
#endif
}

bool OutputFile::commit(std::string* error) {
    if (done_ || stream_ == nullptr) return false;
    done_ = true;
    bool ok = std::fflush(stream_) == 0 && std::ferror(stream_) == 0;
    const int fd = fileno(stream_);
    if (!copyOut_) {
        // The bytes reach the disk before a file that stands at the destination is replaced:
        // then a crash leaves the old file or the new one. A new name has nothing to lose.
        struct stat standing;
        if (ok && stat(target_.c_str(), &standing) == 0) ok = fsync(fd) == 0;
        const std::string folder = folderOf(target_);
        for (int attempt = 0; ok && unnamed_ && attempt < 100; ++attempt) {
            // Name the unnamed file beside its destination, then rename it over that.
            const std::string name = folder + "/." + nameOf(target_) + ".epsfilter-" +
                                     std::to_string(getpid()) + "-" +
                                     std::to_string(++temporaryCounter);
            const std::string self = "/proc/self/fd/" + std::to_string(fd);
            int linked = linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW);
            if (linked != 0 && errno != EEXIST) {
                linked = linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH);
            }
            if (linked == 0) {
                temp_ = name;
                unnamed_ = false;
            } else if (errno != EEXIST) {
                ok = false;
            }
        }
        if (unnamed_) ok = false;
        if (std::fclose(stream_) != 0) ok = false;
        stream_ = nullptr;
        tempFd_ = -1;
        if (ok && std::rename(temp_.c_str(), target_.c_str()) != 0) ok = false;
        if (!ok) *error = std::string("cannot write the file: ") + std::strerror(errno);
        if (!ok && !temp_.empty()) unlink(temp_.c_str());
        temp_.clear();
        return ok;
    }
    std::fflush(stdout);  // what the program printed comes first, should it share the file
    const int to = toStdout_ ? STDOUT_FILENO : targetFd_;
    static char buffer[64 * 1024];
    if (ok) ok = lseek(fd, 0, SEEK_SET) == 0;
    while (ok) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            ok = got == 0;
            break;
        }
        ok = writeAll(to, buffer, static_cast<size_t>(got));
    }
    if (!ok) *error = std::string("cannot write the file: ") + std::strerror(errno);
    std::fclose(stream_);
    stream_ = nullptr;
    tempFd_ = -1;
    if (targetFd_ >= 0 && ::close(targetFd_) != 0 && ok) {
        ok = false;
        *error = std::string("cannot write the file: ") + std::strerror(errno);
    }
    targetFd_ = -1;
    return ok;
}

void OutputFile::abandon() {
    done_ = true;
    if (stream_ != nullptr) {
        std::fclose(stream_);
    } else if (tempFd_ >= 0) {
        ::close(tempFd_);
    }
    stream_ = nullptr;
    tempFd_ = -1;
    if (!temp_.empty()) unlink(temp_.c_str());
    temp_.clear();
    if (targetFd_ >= 0) ::close(targetFd_);
    targetFd_ = -1;
}

bool outputIsInput(const std::string& input, const std::string& output) {
    struct stat in, out;
    if (input == "-") {  // standard input read whole: only a file it reads can be replaced
        if (fstat(STDIN_FILENO, &in) != 0 || !S_ISREG(in.st_mode)) return false;
    } else if (stat(input.c_str(), &in) != 0) {
        return false;
    }
    if (output == "-" ? fstat(STDOUT_FILENO, &out) != 0 : stat(output.c_str(), &out) != 0) {
        return false;
    }
    return in.st_dev == out.st_dev && in.st_ino == out.st_ino;
}

#endif
