// The batch form of extract, thumbnail, add-preview and strip: one output in a folder for each
// input, each document run as the single-file command in a worker process of its own.
#include "host/commands/batch.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <CLI/CLI.hpp>

#include "host/commands/commands.h"
#include "host/files/file_names.h"

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

const char kEncoderThreadsVariable[] = "EPSFILTER_ENCODER_THREADS";

namespace {
// The progress line is shown for more documents than this.
constexpr size_t kFewDocuments = 4;

// The batch options, by the names a command line gives them.
const char* const kBatchOptions[] = {"--output-dir", "--jobs", "--quiet", "--from-list", "-0"};

// batchFormAsked finds the command by these names. A name added here also needs an extension in
// batchCommand, whose last branch takes whatever is left for extract and looks up --format.
bool isBatchCommand(const std::string& word) {
    return word == "extract" || word == "thumbnail" || word == "add-preview" || word == "strip";
}

std::string lowerAscii(std::string text) {
    for (char& ch : text) {
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    }
    return text;
}

// The file name part of `path` ("" when it ends in a separator).
std::string baseName(const std::string& path) {
#if defined(_WIN32)
    const size_t cut = path.find_last_of("/\\:");
#else
    const size_t cut = path.find_last_of('/');
#endif
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

// The output's name for an input called `name`: a last .eps, .epsf, .epsi or .ept (any case)
// replaced by `extension`, which any other name gets added.
std::string outputName(const std::string& name, const std::string& extension) {
    const size_t dot = name.rfind('.');
    // A dot in first place does not start an extension: .eps becomes .eps.png. With .png as
    // `extension`, a.b.EPS becomes a.b.png and scan.pdf becomes scan.pdf.png.
    if (dot != std::string::npos && dot > 0) {
        const std::string last = lowerAscii(name.substr(dot));
        if (last == ".eps" || last == ".epsf" || last == ".epsi" || last == ".ept") {
            return name.substr(0, dot) + extension;
        }
    }
    return name + extension;
}

// What two outputs in one folder are compared by: their names, on Windows without case (as
// the file system compares them: upper case, the same in every locale).
std::string collisionKey(const std::string& name) {
#if defined(_WIN32)
    // Logo.eps and logo.epsi in one batch would be the same output here. A name that cannot be
    // converted or mapped falls back on ASCII folding, so there is still a key to compare.
    const std::wstring wide = wideName(name);
    if (wide.empty()) return lowerAscii(name);
    std::wstring upper(wide.size(), L'\0');
    const int made = LCMapStringW(LOCALE_INVARIANT, LCMAP_UPPERCASE, wide.data(),
                                  static_cast<int>(wide.size()), &upper[0],
                                  static_cast<int>(upper.size()));
    if (made <= 0) return lowerAscii(name);
    upper.resize(static_cast<size_t>(made));
    return utf8Name(upper);
#else
    return name;
#endif
}

// Which file `path` names, as a key equal for two names of one file (links followed); false
// when there is no such file.
bool fileIdentity(const std::string& path, std::string* key) {
#if defined(_WIN32)
    // No access is asked for and all sharing is allowed, so a file another program holds open can
    // still be identified. FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a folder.
    HANDLE handle = CreateFileW(wideName(path).c_str(), 0,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION facts = {};
    const bool have = GetFileInformationByHandle(handle, &facts) != 0;
    CloseHandle(handle);
    if (!have) return false;
    *key = std::to_string(facts.dwVolumeSerialNumber) + ":" + std::to_string(facts.nFileIndexHigh) +
           ":" + std::to_string(facts.nFileIndexLow);
    return true;
#else
    struct stat facts;
    // Device and inode go together, as an inode number is unique only within one file system. Hard
    // links to one file give the same key.
    if (stat(path.c_str(), &facts) != 0) return false;
    *key = std::to_string(static_cast<unsigned long long>(facts.st_dev)) + ":" +
           std::to_string(static_cast<unsigned long long>(facts.st_ino));
    return true;
#endif
}

bool makeFolder(const std::string& path) {
#if defined(_WIN32)
    return CreateDirectoryW(wideName(path).c_str(), nullptr) != 0;
#else
    return mkdir(path.c_str(), 0777) == 0;
#endif
}

bool stderrIsTerminal() {
#if defined(_WIN32)
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(STDERR_FILENO) != 0;
#endif
}

// Reads the names of a list: one a line, or each ending in NUL; empty names are skipped.
bool readList(const std::string& path, bool nulSeparated, std::vector<std::string>* names,
              std::string* error) {
    // Names are appended to what `names` holds, so the listed documents follow those on the
    // command line. `name` lives outside the read loop, so a name split between two buffers is
    // joined.
    FILE* file = path == "-" ? stdin : openNamedFile(path, "rb");
    if (file == nullptr) {
        *error = path + ": cannot open the list: " + std::strerror(errno);
        return false;
    }
#if defined(_WIN32)
    // Text mode would end the input at a Ctrl-Z and change line ends, so the bytes are read raw
    // and the carriage return of a CRLF is taken off below.
    if (file == stdin) _setmode(_fileno(stdin), 0x8000 /* _O_BINARY */);
#endif
    const char end = nulSeparated ? '\0' : '\n';
    std::string name;
    char buffer[65536];
    bool failed = false;
    for (;;) {
        const size_t got = std::fread(buffer, 1, sizeof buffer, file);
        for (size_t i = 0; i < got; ++i) {
            if (buffer[i] != end) {
                name.push_back(buffer[i]);
                continue;
            }
#if defined(_WIN32)
            if (!nulSeparated && !name.empty() && name.back() == '\r') name.pop_back();
#endif
            if (!name.empty()) names->push_back(name);
            name.clear();
        }
        if (got < sizeof buffer) {
            failed = std::ferror(file) != 0;
            break;
        }
    }
    if (!name.empty()) names->push_back(name);
    if (file != stdin) std::fclose(file);
    if (failed) {
        *error = path + ": cannot read the list: " + std::strerror(errno);
        return false;
    }
    return true;
}

// The command's own options as given, as words that give them again to a single-file command.
std::vector<std::string> commandWords(const CLI::App* command) {
    std::vector<std::string> words;
    for (const CLI::Option* option : command->get_options()) {
        if (option->count() == 0 || option->get_positional()) continue;
        const std::vector<std::string>& longNames = option->get_lnames();
        // The first long name stands for the option, so -o is met as --output-dir and matched
        // against kBatchOptions; -0 has no long name and is listed by its short one. A batch
        // option missing from that list would be passed on to every worker.
        const std::string name = !longNames.empty() ? "--" + longNames[0]
                                                    : "-" + option->get_snames().at(0);
        if (std::find(std::begin(kBatchOptions), std::end(kBatchOptions), name) !=
            std::end(kBatchOptions)) {
            continue;
        }
        if (option->get_expected_max() == 0) {  // a flag, once for each time it was given
            for (size_t i = 0; i < option->count(); ++i) words.push_back(name);
        } else {
            for (const std::string& value : option->results()) {
                words.push_back(name);
                words.push_back(value);
            }
        }
    }
    return words;
}

// What one document's worker gives.
struct WorkerOutcome {
    // The starting value is a failure, so a path that only fills in `problem` still raises the
    // batch's exit status.
    int status = EXIT_USAGE;
    std::string problem;  // why the worker did not finish as a command does, else ""
};

// Takes a worker's standard error in pieces and writes it to ours a whole line at a time.
class ErrorLines {
public:
    // The callbacks run inside write with `lock` held, so they must not take it themselves:
    // std::mutex is not recursive. Each thread of batchCommand has one object and uses it for one
    // worker after another.
    explicit ErrorLines(std::mutex* lock, const std::function<void()>& beforeWrite,
                        const std::function<void()>& afterWrite)
        : lock_(lock), beforeWrite_(beforeWrite), afterWrite_(afterWrite) {}
    void take(const char* bytes, size_t count) {
        pending_.append(bytes, count);
        // Everything through the last line end goes out in one piece and the rest waits: of two
        // full lines and half of a third, the two are written and the half is kept. Workers
        // running side by side thus do not mix their text within a line.
        const size_t end = pending_.rfind('\n');
        if (end == std::string::npos) return;
        write(pending_.substr(0, end + 1));
        pending_.erase(0, end + 1);
    }
    void finish() {
        // A worker may end in mid-line. The added line end keeps later output off that line, and
        // clearing readies the object for the next document.
        if (!pending_.empty()) write(pending_ + "\n");
        pending_.clear();
    }

private:
    void write(const std::string& text) {
        // Clearing, writing and redrawing are one step under the lock; otherwise another thread's
        // output could land between them.
        std::lock_guard<std::mutex> hold(*lock_);
        beforeWrite_();
        std::fwrite(text.data(), 1, text.size(), stderr);
        std::fflush(stderr);
        afterWrite_();
    }
    std::mutex* lock_;
    std::function<void()> beforeWrite_, afterWrite_;
    std::string pending_;
};

#if defined(_WIN32)
// The program's own path.
std::wstring ownPath() {
    std::wstring path(32768, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size()));
    // When the buffer is too small, GetModuleFileNameW returns the buffer's size, so a length not
    // below it means a cut path, and the result is empty.
    path.resize(length < path.size() ? length : 0);
    return path;
}

// One word of a command line, quoted so that the C runtime's parsing gives it back.
void appendQuoted(std::wstring* line, const std::wstring& word) {
    if (!line->empty()) line->push_back(L' ');
    if (!word.empty() && word.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line->append(word);
        return;
    }
    line->push_back(L'"');
    size_t slashes = 0;
    for (const wchar_t ch : word) {
        if (ch == L'\\') {
            ++slashes;
            continue;
        }
        // Backslashes are escapes only in front of a quote, so a run is doubled there, with one
        // more for the quote itself: one backslash before a quote becomes three, while the one in
        // C:\my files stays single.
        if (ch == L'"') line->append(2 * slashes + 1, L'\\');
        else line->append(slashes, L'\\');
        slashes = 0;
        line->push_back(ch);
    }
    line->append(2 * slashes, L'\\');
    line->push_back(L'"');
}

// CreateProcessW passes on every inheritable handle of the process. Without the lock, a worker
// started by another thread could get this pipe's write end, and reading here would not end until
// that worker did.
std::mutex spawnLock;  // a pipe's inheritable end exists only while its worker starts
HANDLE inheritedInput = nullptr, inheritedOutput = nullptr;

HANDLE inheritableCopy(DWORD which) {
    HANDLE handle = GetStdHandle(which), copy = nullptr;
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, TRUE,
                         DUPLICATE_SAME_ACCESS)) {
        return nullptr;
    }
    return copy;
}

WorkerOutcome runWorker(const std::vector<std::string>& words, ErrorLines* lines) {
    WorkerOutcome outcome;
    std::wstring line;
    appendQuoted(&line, ownPath());
    for (const std::string& word : words) appendQuoted(&line, wideName(word));
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    PROCESS_INFORMATION process = {};
    {
        std::lock_guard<std::mutex> hold(spawnLock);
        SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
        if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) {
            outcome.problem = "cannot make a pipe for the worker (error " +
                              std::to_string(GetLastError()) + ")";
            return outcome;
        }
        // The pair is created inheritable for the worker's sake; the reading end is taken back
        // out, as the worker needs the writing end only.
        SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
        STARTUPINFOW start = {};
        start.cb = sizeof start;
        start.dwFlags = STARTF_USESTDHANDLES;
        start.hStdInput = inheritedInput;
        start.hStdOutput = inheritedOutput;
        start.hStdError = writeEnd;
        const BOOL started = CreateProcessW(nullptr, &line[0], nullptr, nullptr, TRUE, 0, nullptr,
                                            nullptr, &start, &process);
        const DWORD error = GetLastError();
        // This process's copy must go, or ReadFile below would go on waiting after the worker has
        // ended.
        CloseHandle(writeEnd);
        if (!started) {
            CloseHandle(readEnd);
            outcome.problem = "cannot start the worker (error " + std::to_string(error) + ")";
            return outcome;
        }
    }
    CloseHandle(process.hThread);
    char buffer[4096];
    DWORD got = 0;
    // The pipe is emptied before the wait, as a worker facing a full pipe would block and never
    // exit. ReadFile fails once the last writing end is closed, which ends the loop.
    while (ReadFile(readEnd, buffer, sizeof buffer, &got, nullptr) && got > 0) {
        lines->take(buffer, got);
    }
    lines->finish();
    CloseHandle(readEnd);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = EXIT_USAGE;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    // A code above EXIT_USAGE is not taken for a command's own; a crash can give one such as
    // 0xC0000005, an access violation. It is reported in hexadecimal and counted as EXIT_USAGE.
    if (code > EXIT_USAGE) {
        char text[64];
        std::snprintf(text, sizeof text, "the worker ended with status 0x%08lX",
                      static_cast<unsigned long>(code));
        outcome.problem = text;
        code = EXIT_USAGE;
    }
    outcome.status = static_cast<int>(code);
    return outcome;
}
#else
WorkerOutcome runWorker(const std::vector<std::string>& words, ErrorLines* lines) {
    WorkerOutcome outcome;
    int ends[2];
    // Both ends are close-on-exec from the start, so a worker that another thread spawns at this
    // moment keeps neither, and no lock like the one on Windows is needed.
    if (pipe2(ends, O_CLOEXEC) != 0) {
        outcome.problem = std::string("cannot make a pipe for the worker: ") + std::strerror(errno);
        return outcome;
    }
    std::vector<std::string> all = {"epsfilter"};
    all.insert(all.end(), words.begin(), words.end());
    std::vector<char*> argv;
    for (std::string& word : all) argv.push_back(&word[0]);
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDERR_FILENO);  // the copy is inherited
    pid_t child = 0;
    // /proc/self/exe is this very program, wherever it was started from. posix_spawn returns its
    // error number, so `failed` and not errno goes to strerror.
    const int failed = posix_spawn(&child, "/proc/self/exe", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(ends[1]);
    if (failed != 0) {
        close(ends[0]);
        outcome.problem = std::string("cannot start the worker: ") + std::strerror(failed);
        return outcome;
    }
    char buffer[4096];
    for (;;) {
        // An interrupted read is tried again; any other error ends the loop as the end of the pipe
        // does. That end comes only because the writing end was closed on this side after the
        // spawn.
        const ssize_t got = read(ends[0], buffer, sizeof buffer);
        if (got > 0) {
            lines->take(buffer, static_cast<size_t>(got));
        } else if (got == 0 || errno != EINTR) {
            break;
        }
    }
    lines->finish();
    close(ends[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // An exit status up to EXIT_USAGE is taken as the command's own. A signal or a higher status
    // sets `problem` and leaves the EXIT_USAGE that WorkerOutcome starts with.
    if (WIFEXITED(status) && WEXITSTATUS(status) <= EXIT_USAGE) {
        outcome.status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        outcome.problem = "the worker ended on signal " + std::to_string(WTERMSIG(status));
    } else {
        outcome.problem = "the worker ended with status " + std::to_string(WEXITSTATUS(status));
    }
    return outcome;
}
#endif

unsigned long long wide(size_t count) { return static_cast<unsigned long long>(count); }

// The one-line progress on a terminal, and what the batch has done so far.
class Progress {
public:
    // The class has no lock of its own: the threads call count and draw under batchCommand's
    // output lock, and the totals are read after the threads are joined.
    Progress(size_t total, bool shown)
        : total_(total), shown_(shown), start_(std::chrono::steady_clock::now()) {}
    // Both called with the output lock held.
    void clear() {
        if (!shown_ || width_ == 0) return;
        std::fprintf(stderr, "\r%*s\r", static_cast<int>(width_), "");
        width_ = 0;
    }
    void draw(bool force) {
        if (!shown_) return;
        const auto now = std::chrono::steady_clock::now();
        // At most ten redraws a second, unless one is forced or the line has just been cleared and
        // has to come back.
        if (!force && width_ != 0 && now - drawn_ < std::chrono::milliseconds(100)) return;
        drawn_ = now;
        const double seconds = std::chrono::duration<double>(now - start_).count();
        const size_t finished = done_ + failed_;
        const double rate = seconds > 0 ? finished / seconds : 0;
        char text[200];
        int length = std::snprintf(text, sizeof text, "epsfilter: %llu of %llu done, %llu failed, ",
                                   wide(finished), wide(total_), wide(failed_));
        // Ten of 40 documents finished in 5 seconds give 2.0 documents/s and about 15 s left. With
        // none finished the rate is 0 and cannot be divided by, so the line says starting.
        if (rate > 0) {
            const double left = (total_ - finished) / rate;
            length += std::snprintf(text + length, sizeof text - length,
                                    "%.1f documents/s, about %.0f s left", rate, left);
        } else {
            length += std::snprintf(text + length, sizeof text - length, "starting");
        }
        const size_t old = width_;
        width_ = static_cast<size_t>(length);
        std::fprintf(stderr, "\r%s%*s", text,
                     old > width_ ? static_cast<int>(old - width_) : 0, "");
        std::fflush(stderr);
    }
    void count(bool succeeded) { (succeeded ? done_ : failed_) += 1; }
    size_t succeeded() const { return done_; }
    size_t failed() const { return failed_; }

private:
    size_t total_, done_ = 0, failed_ = 0, width_ = 0;
    bool shown_;
    std::chrono::steady_clock::time_point start_, drawn_;
};
}  // namespace

unsigned processorsAvailable() {
    unsigned count = 0;
#if defined(_WIN32)
    DWORD_PTR process = 0, system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) {
        // Each turn clears the lowest set bit, so the turns equal the set bits: 1011 becomes 1010,
        // 1000 and 0, which counts 3.
        for (; process != 0; process &= process - 1) ++count;
    }
#else
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) count = static_cast<unsigned>(CPU_COUNT(&set));
#endif
    // Zero means the affinity could not be had. hardware_concurrency may return 0 as well, so the
    // result is raised to 1; batchCommand depends on that for a job count it can divide by.
    if (count == 0) count = std::thread::hardware_concurrency();
    return std::max(1u, count);
}

bool batchFormAsked(const std::vector<std::string>& words) {
    // Decides from the words alone, before any parsed options exist. Only words starting with a
    // dash may stand before the command; any other word, or --, settles it as no.
    size_t i = 0;
    while (i < words.size() && !isBatchCommand(words[i])) {
        if (words[i] == "--" || (words[i].empty() || words[i][0] != '-')) return false;
        ++i;
    }
    // The search ends at --, after which words are file names. A worker gets its documents behind
    // one, so an input called -old.eps does not start a batch there. Besides the plain forms,
    // -oout and --output-dir=out count.
    for (++i; i < words.size() && words[i] != "--"; ++i) {
        const std::string& word = words[i];
        if (word == "-o" || word == "--output-dir" || word.compare(0, 13, "--output-dir=") == 0 ||
            (word.size() > 2 && word.compare(0, 2, "-o") == 0)) {
            return true;
        }
    }
    return false;
}

void addBatchOptions(CLI::App* command, BatchArguments* arguments, bool batch) {
    // With `batch` the command's INPUT and OUTPUT give way to one list of documents. Without it
    // the options are still added, so that batchOptionOutsideBatch can find one that was given.
    if (batch) {
        std::vector<CLI::Option*> positionals;
        for (CLI::Option* option : command->get_options()) {
            if (option->get_positional()) positionals.push_back(option);
        }
        for (CLI::Option* option : positionals) command->remove_option(option);
        command->add_option("FILE", arguments->files, "the documents")->type_name("");
    }
    command->add_option("-o,--output-dir", arguments->folder,
                        "many documents at once: one output in DIR for each FILE, named after it "
                        "(made when missing)")
        ->type_name("DIR");
    command->add_option("--jobs", arguments->jobs,
                        "with -o: documents run at a time (default: the processors the program "
                        "may use)")
        ->check(CLI::Range(1, 4096))->type_name("N");
    command->add_flag("--quiet", arguments->quiet,
                      "with -o: no progress line and no summary (errors are still written)");
    command->add_option("--from-list", arguments->list,
                        "with -o: the documents' names from FILE (- for standard input), one a "
                        "line")
        ->type_name("FILE");
    command->add_flag("-0", arguments->nulSeparated,
                      "with --from-list: each name ends in a NUL byte, not a line end");
}

std::string batchOptionOutsideBatch(const CLI::App* command) {
    for (const char* name : kBatchOptions) {
        const CLI::Option* option = command->get_option_no_throw(name);
        if (option != nullptr && option->count() > 0) return name;
    }
    return "";
}

// Options, list, folder and names are checked first, so that a usage error found here leaves no
// output. Then `jobs` threads take the documents in turn, each run in a worker process. Returns
// the highest status of the workers, so one failure shows in the exit status while the other
// documents still run.
int batchCommand(const CLI::App* command, const BatchArguments& arguments,
                 const std::vector<std::string>& globalWords) {
    const std::string name = command->get_name();
    if (arguments.nulSeparated && arguments.list.empty()) {
        return reportUsage(name + ": -0 needs --from-list");
    }
    if (name == "add-preview" && command->get_option("--from")->count() > 0) {
        return reportUsage(name + ": --from takes one preview for one document and cannot be "
                                  "given with -o");
    }
    std::vector<std::string> inputs = arguments.files;
    if (!arguments.list.empty()) {
        if (arguments.list == "-" &&
            std::find(inputs.begin(), inputs.end(), "-") != inputs.end()) {
            return reportUsage(name + ": --from-list - reads standard input, which cannot also "
                                      "be a document");
        }
        std::string error;
        if (!readList(arguments.list, arguments.nulSeparated, &inputs, &error)) {
            return reportUsage(error);
        }
    }
    if (inputs.empty()) return reportUsage(name + ": -o needs at least one document");

    std::string extension;
    if (name == "thumbnail") {
        extension = ".png";
    } else if (name == "add-preview") {
        extension = ".eps";
    } else if (name == "strip") {
        extension = ".ps";
    } else {  // extract: the --format given, PNG without one
        // The last --format decides, in lower case, and serves as the extension: PNG gives .png.
        // The worker gets the option as it was given, through commandWords.
        const CLI::Option* format = command->get_option("--format");
        const std::string given = format->count() > 0 ? lowerAscii(format->results().back()) : "png";
        static const char* const known[] = {"bmp", "png", "tif", "tiff", "jpg", "jpeg"};
        if (std::find(std::begin(known), std::end(known), given) == std::end(known)) {
            return reportUsage(name + ": --format " + format->results().back() +
                               " is none of bmp, png, tif, tiff, jpg, jpeg");
        }
        extension = "." + given;
    }

    std::string folder = arguments.folder;
    if (folder.empty()) return reportUsage(name + ": -o needs a folder");
    FileFacts facts;
    const bool folderThere = lookUpFile(folder, &facts);
    if (folderThere && !facts.folder) {
        return reportUsage(folder + ": is not a folder; nothing was written");
    }
#if defined(_WIN32)
    const bool endsInSeparator = folder.back() == '/' || folder.back() == '\\';
    const std::string separator = "\\";
#else
    const bool endsInSeparator = folder.back() == '/';
    const std::string separator = "/";
#endif
    const std::string prefix = endsInSeparator ? folder : folder + separator;

    // Every name checked before anything runs.
    std::vector<std::string> outputs;
    outputs.reserve(inputs.size());
    // Maps an output's key to the input that claimed it first, for the message below: a.eps and
    // old/a.epsf both give a.png, and emplace refuses the second.
    std::unordered_map<std::string, size_t> taken;
    for (size_t i = 0; i < inputs.size(); ++i) {
        const std::string base = baseName(inputs[i]);
        if (base.empty() || base == "." || base == "..") {
            return reportUsage(inputs[i] + ": names no file to name an output after; nothing was "
                                           "written");
        }
        outputs.push_back(prefix + outputName(base, extension));
        const auto placed = taken.emplace(collisionKey(outputName(base, extension)), i);
        if (!placed.second) {
            return reportUsage(outputs.back() + ": both " + inputs[placed.first->second] +
                               " and " + inputs[i] + " would be written there; nothing was "
                                                     "written");
        }
    }
    if (folderThere) {  // an output already there may be one of the inputs
        // Files are compared, not names, so an input reached through a link or another spelling is
        // found. A folder still to be made holds no earlier output, so this is skipped for it.
        std::unordered_map<std::string, size_t> existing;
        std::string key;
        for (size_t i = 0; i < outputs.size(); ++i) {
            if (fileIdentity(outputs[i], &key)) existing.emplace(key, i);
        }
        if (!existing.empty()) {
            for (const std::string& input : inputs) {
                if (input == "-" || !fileIdentity(input, &key)) continue;
                const auto found = existing.find(key);
                if (found != existing.end()) {
                    return reportUsage(outputs[found->second] + ": names the input file " + input +
                                       "; nothing was written");
                }
            }
        }
    } else if (!makeFolder(folder)) {
        return reportUsage(folder + ": cannot make the folder: " + std::strerror(errno));
    }

    const unsigned processors = processorsAvailable();
    // At least 1, as there is an input and processorsAvailable gives 1 or more, and no more than
    // the inputs, so no thread starts without a document to take.
    const size_t jobs = std::min<size_t>(
        arguments.jobs > 0 ? static_cast<size_t>(arguments.jobs) : processors, inputs.size());
    // Eight processors and 3 jobs give each worker a share of 2; with 16 jobs the division gives
    // 0, which is raised to 1.
    const std::string share = std::to_string(std::max<size_t>(1, processors / jobs));
#if defined(_WIN32)
    SetEnvironmentVariableW(wideName(kEncoderThreadsVariable).c_str(), wideName(share).c_str());
    inheritedInput = inheritableCopy(STD_INPUT_HANDLE);
    inheritedOutput = inheritableCopy(STD_OUTPUT_HANDLE);
#else
    // Set before the threads start, since changing the environment while another thread reads it
    // is a race. The workers inherit it through `environ`.
    setenv(kEncoderThreadsVariable, share.c_str(), 1);
#endif

    // The words every worker starts with: global options, command, its own options, then --, after
    // which an input such as -draft.eps is taken as a file name. Input and output are added for
    // each document.
    std::vector<std::string> front = globalWords;
    front.push_back(name);
    const std::vector<std::string> options = commandWords(command);
    front.insert(front.end(), options.begin(), options.end());
    front.push_back("--");

    std::mutex outputLock;
    Progress progress(inputs.size(), !arguments.quiet && inputs.size() > kFewDocuments &&
                                         stderrIsTerminal());
    // Each thread takes the next index in one atomic step, so no entry is run twice and a slow
    // document holds up only its own thread.
    std::atomic<size_t> next(0);
    int worst = EXIT_DONE;
    auto work = [&]() {
        ErrorLines lines(&outputLock, [&]() { progress.clear(); }, [&]() { progress.draw(true); });
        for (size_t i = next++; i < inputs.size(); i = next++) {
            std::vector<std::string> words = front;
            words.push_back(inputs[i]);
            words.push_back(outputs[i]);
            // Runs without outputLock: `lines` takes that lock for each write, and holding it here
            // would deadlock.
            const WorkerOutcome outcome = runWorker(words, &lines);
            std::lock_guard<std::mutex> hold(outputLock);
            if (!outcome.problem.empty()) {
                progress.clear();
                std::fprintf(stderr, "epsfilter: %s: %s\n", inputs[i].c_str(),
                             outcome.problem.c_str());
            }
            progress.count(outcome.status == EXIT_DONE && outcome.problem.empty());
            worst = std::max(worst, outcome.status);
            progress.draw(false);
        }
    };
    std::vector<std::thread> workers;
    // Starts at 1 because this thread does a job's share itself.
    for (size_t j = 1; j < jobs; ++j) workers.emplace_back(work);
    work();
    // The threads use this function's locals by reference, so they must be joined before it
    // returns. After that the totals can be read without the lock.
    for (std::thread& worker : workers) worker.join();
#if defined(_WIN32)
    if (inheritedInput != nullptr) CloseHandle(inheritedInput);
    if (inheritedOutput != nullptr) CloseHandle(inheritedOutput);
#endif
    progress.clear();
    if (!arguments.quiet) {
        std::fprintf(stderr, "epsfilter: %s: %llu of %llu documents succeeded, %llu failed\n",
                     name.c_str(), wide(progress.succeeded()), wide(inputs.size()),
                     wide(progress.failed()));
    }
    return worst;
}
