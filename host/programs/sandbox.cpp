/*
 * Draws a PostScript section into a pixel image by running Ghostscript as a separate process,
 * normally wrapped in bubblewrap. drawPostScript builds the command line as a list of words, puts
 * the section on a descriptor and has start fork the process with its pipes and limits. collect
 * then reads those pipes until they end, the deadline passes or too much arrives, handing each
 * piece of drawing to a PnmReader that fills the caller's image directly. Only after the process
 * has been reaped is its outcome turned into a return code, so a failed run resets the image and
 * leaves a reason. On Windows the same function only refuses.
 */
#include "host/programs/sandbox.h"

#if !defined(_WIN32)

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host/pixels/document_sections.h"

namespace {
// The full path of `program` found on PATH, or "".
std::string findOnPath(const char* program) {
    const char* path = std::getenv("PATH");
    std::string folders = path != nullptr ? path : "";
    size_t start = 0;
    // The comparison is `<=` so that an empty last element still gets its turn: for "/bin:" the
    // second round has start = 5, equal to the size, and looks in ".".
    while (start <= folders.size()) {
        size_t end = folders.find(':', start);
        if (end == std::string::npos) end = folders.size();
        std::string folder = folders.substr(start, end - start);
        if (folder.empty()) folder = ".";
        const std::string candidate = folder + "/" + program;
        struct stat facts;
        // stat follows links, so a link to a program counts; the regular-file test keeps out
        // folders, whose execute bit would pass access.
        if (stat(candidate.c_str(), &facts) == 0 && S_ISREG(facts.st_mode) &&
            access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        start = end + 1;
    }
    return "";
}

// Seconds on the monotonic clock, which a change of the system's date does not move, so a deadline
// computed from it holds. Only differences between two readings mean anything.
double now() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

// The sandbox's command line before the section, the read-only root and the program:
// bubblewrap with /usr, the font configuration and /dev/null, every namespace unshared, no
// capabilities, an empty environment.
std::vector<std::string> sandboxWords(const std::string& bwrap) {
    std::vector<std::string> words = {bwrap, "--ro-bind", "/usr", "/usr"};
    // Where these top folders are links into /usr, the same links are made inside the sandbox, so
    // that fixed paths such as a program loader's under /lib64 still resolve: /lib64 becomes
    // "--symlink usr/lib64 /lib64". lstat is needed here, as stat would look through the link and
    // never report one.
    for (const char* link : {"lib", "lib64", "lib32", "libx32", "bin", "sbin"}) {
        struct stat facts;
        const std::string path = std::string("/") + link;
        if (lstat(path.c_str(), &facts) == 0 && S_ISLNK(facts.st_mode)) {
            words.insert(words.end(), {"--symlink", std::string("usr/") + link, path});
        }
    }
    // Bubblewrap refuses to start when the source of a --ro-bind is missing, so only folders that
    // exist are named.
    for (const char* folder : {"/etc/fonts", "/var/cache/fontconfig"}) {
        struct stat facts;
        if (stat(folder, &facts) == 0 && S_ISDIR(facts.st_mode)) {
            words.insert(words.end(), {"--ro-bind", folder, folder});
        }
    }
    // --clearenv has to come before the --setenv words, as it would wipe them otherwise.
    // --die-with-parent matters to collect: its SIGKILL goes to bubblewrap alone, and this option
    // takes the sandboxed program down with it. --new-session cuts the program off from our
    // terminal.
    words.insert(words.end(), {"--dir", "/dev", "--dev-bind", "/dev/null", "/dev/null",
                               "--unshare-all", "--cap-drop", "ALL", "--die-with-parent",
                               "--new-session", "--clearenv", "--setenv", "PATH", "/usr/bin",
                               "--setenv", "HOME", "/"});
    return words;
}

// Our side of a started process: its pid and the read ends of its three pipes, -1 while unset.
// start fills it in only on success; collect closes the pipes and reaps the pid, so it serves for
// one run.
struct Child {
    pid_t pid = -1;
    int out = -1, err = -1;
    int status = -1;  // what bubblewrap reports on fd 4 (--json-status-fd)
};

// Starts `words` with fd 3 reading `section`, fd 4 writing into the status pipe, standard
// output and error into pipes and the limits set. False with errno when it cannot.
bool start(const std::vector<std::string>& words, int section, uint64_t sectionBytes,
           double seconds, uint64_t memoryBytes, Child* child) {
    // In each pair [0] is the read end kept here and [1] the write end for the child. They are
    // made close-on-exec; the copies dup2 makes in the child lack that flag and so survive execv.
    int out[2], err[2], status[2];
    if (pipe2(out, O_CLOEXEC) != 0) return false;
    if (pipe2(err, O_CLOEXEC) != 0) {
        close(out[0]);
        close(out[1]);
        return false;
    }
    if (pipe2(status, O_CLOEXEC) != 0) {
        for (int fd : {out[0], out[1], err[0], err[1]}) close(fd);
        return false;
    }
    // Built before the fork, so the child need not allocate memory between fork and execv. The
    // pointers lead into `words`, which outlives the call.
    std::vector<char*> argv;
    for (const std::string& w : words) argv.push_back(const_cast<char*>(w.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        // Standard input is /dev/null, so nothing started here can wait for the terminal. Any
        // failure in the child ends in status 127.
        const int null = open("/dev/null", O_RDONLY);
        if (null < 0 || dup2(null, 0) < 0 || dup2(out[1], 1) < 0 || dup2(err[1], 2) < 0) _exit(127);
        // The order counts: `section` may itself sit on descriptor 4, and copying the status pipe
        // there first would overwrite it before it reached 3.
        if (dup2(section, 3) < 0 || dup2(status[1], 4) < 0) _exit(127);
        // Closes whatever else the child inherited, the caller's document among it, leaving 0 to
        // 4. The loop stands in where the kernel lacks close_range, and reaches up to 1023.
        if (close_range(5, ~0u, 0) != 0) {
            for (int fd = 5; fd < 1024; ++fd) close(fd);
        }
        rlimit limit;
        // Whole seconds, cut and then raised by one, so a fraction never gives a limit of 0: 0.5
        // becomes 1 and 20 becomes 21. This counts processor time; the deadline in collect counts
        // elapsed time and also catches a program that merely waits. The limits stay in force
        // across execv.
        limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(seconds) + 1;
        setrlimit(RLIMIT_CPU, &limit);
        limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(memoryBytes);
        setrlimit(RLIMIT_AS, &limit);
        // Files: only the sandbox's own copy of the section is written, by bubblewrap.
        limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(sectionBytes + 65536);
        // This bounds regular files only, not pipes, so the drawing on standard output is not held
        // by it. A section of 100000 bytes gives a limit of 165536.
        setrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = limit.rlim_max = 0;
        setrlimit(RLIMIT_CORE, &limit);
        // An ignored SIGPIPE would be inherited through execv; with the default action a program
        // writing to a closed pipe simply ends.
        signal(SIGPIPE, SIG_DFL);
        execv(argv[0], argv.data());
        // Reached only when execv fails. _exit skips the exit handlers and the stdio buffers
        // copied from the parent, which would otherwise be written out twice.
        _exit(127);
    }
    // The closes below may change errno, so fork's own is kept for the caller. The write ends must
    // be closed in this process: while one stayed open here, the read ends would never report
    // their end.
    const int saved = errno;
    close(out[1]);
    close(err[1]);
    close(status[1]);
    if (pid < 0) {
        close(out[0]);
        close(err[0]);
        close(status[0]);
        errno = saved;
        return false;
    }
    child->pid = pid;
    child->out = out[0];
    child->err = err[0];
    child->status = status[0];
    return true;
}

// What a finished child did.
struct Outcome {
    // The first three say why collect stopped the child. tooMuchOutput is set whenever
    // `takeOutput` refuses a piece, so it also covers a bad header; PnmReader::problem then holds
    // the actual reason.
    bool timedOut = false, tooMuchOutput = false, tooMuchPrinted = false;
    int status = 0;          // from waitpid
    std::string messages;    // the first bytes of its standard error
    std::string report;      // bubblewrap's status reports: "child-pid" once it started one
};

// Collects the child's output: standard output through `takeOutput` (which returns false to
// stop the child: too much), standard error up to a bound; kills the child at `deadline`.
template <typename Take>
Outcome collect(Child* child, double deadline, Take takeOutput) {
    Outcome outcome;
    uint64_t printed = 0;
    std::vector<char> buffer(64 * 1024);
    bool outOpen = true, errOpen = true, stop = false;
    while ((outOpen || errOpen) && !stop) {
        const double left = deadline - now();
        if (left <= 0) {
            outcome.timedOut = true;
            break;
        }
        pollfd fds[2] = {{child->out, POLLIN, 0}, {child->err, POLLIN, 0}};
        // poll passes over a negative descriptor, so a stream that has ended no longer wakes the
        // loop while the other is still open.
        if (!outOpen) fds[0].fd = -1;
        if (!errOpen) fds[1].fd = -1;
        // Cutting to whole milliseconds would turn the last 0.4 ms into a timeout of 0 and spin;
        // adding 1 makes it wait. Timeouts and interrupting signals go back to the top, where the
        // time left is worked out again.
        const int ready = poll(fds, 2, static_cast<int>(left * 1000) + 1);
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) continue;
        // A hang-up counts as readable, because bytes may still be waiting in the pipe; the end is
        // taken from read returning 0.
        if (outOpen && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            const ssize_t n = read(child->out, buffer.data(), buffer.size());
            if (n <= 0) {
                outOpen = false;
            } else if (!takeOutput(buffer.data(), static_cast<size_t>(n))) {
                outcome.tooMuchOutput = true;
                stop = true;
            }
        }
        if (errOpen && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            const ssize_t n = read(child->err, buffer.data(), buffer.size());
            if (n <= 0) {
                errOpen = false;
            } else {
                // All the text is counted but only the first 4096 bytes are kept: with 4000 held,
                // a piece of 500 adds 96. Reading on past that keeps the child from blocking on a
                // full pipe.
                printed += static_cast<uint64_t>(n);
                if (outcome.messages.size() < 4096) {
                    outcome.messages.append(buffer.data(),
                                            std::min<size_t>(n, 4096 - outcome.messages.size()));
                }
                if (printed > kLargestDrawingMessages) {
                    outcome.tooMuchPrinted = true;
                    stop = true;
                }
            }
        }
    }
    // Must come before waitpid, which would otherwise wait for a child that was just given up on.
    if (outcome.timedOut || stop) kill(child->pid, SIGKILL);
    close(child->out);
    close(child->err);
    while (waitpid(child->pid, &outcome.status, 0) < 0 && errno == EINTR) {
    }
    // Every writer of the status pipe has ended: what it holds is all there is.
    char status[512];
    // Reads to the end of the pipe but stops storing at 4096, so the report never exceeds 4095 +
    // 512 = 4607 bytes.
    for (ssize_t n; (n = read(child->status, status, sizeof status)) > 0;) {
        if (outcome.report.size() < 4096) outcome.report.append(status, static_cast<size_t>(n));
    }
    close(child->status);
    return outcome;
}

// What Ghostscript's messages say went wrong: the first "Error:" line, else the first line.
std::string summary(const std::string& messages) {
    // Sees only what collect kept, so an "Error:" line beyond the first 4096 bytes is not found.
    std::string first;
    size_t start = 0;
    while (start < messages.size()) {
        size_t end = messages.find('\n', start);
        if (end == std::string::npos) end = messages.size();
        const std::string line = messages.substr(start, end - start);
        start = end + 1;
        if (line.compare(0, 6, "Error:") == 0) return escapeControls(line);
        // Empty lines are passed over, so messages that open with a blank line still give a useful
        // text; "" comes back only when every line is empty.
        if (first.empty()) first = line;
    }
    return escapeControls(first);
}

// A PNM picture arriving in pieces: its header (P6, P5 or P4) and then its pixels.
struct PnmReader {
    // Gathers the bytes until the header parses, then is emptied; no pixels are kept here
    // afterwards.
    std::string header;
    bool headerDone = false;
    // Borrowed from the caller, not owned. This, `kind` and `largest` must be set before the first
    // call of take.
    PreviewImage* image = nullptr;
    PreviewKind kind = PreviewKind::rgb;
    uint64_t largest = 0;
    // Index of the next pixel byte to write, never past the end of image->pixels. When the process
    // has ended, a smaller value than the size shows a drawing cut short.
    size_t filled = 0;
    uint64_t extra = 0;  // bytes after the picture
    // Set on every path where parseHeader or take returns false; drawPostScript hands it on as the
    // error.
    std::string problem;

    // Parses the header once it is complete; false when it is not a picture of the kind asked.
    bool parseHeader() {
        const char magic = kind == PreviewKind::rgb ? '6' : kind == PreviewKind::gray ? '5' : '4';
        // A bilevel picture has only width and height in its header; the other two kinds add the
        // largest sample value.
        const int fields = kind == PreviewKind::bilevel ? 2 : 3;
        if (header.size() < 2 || header[0] != 'P' || header[1] != magic) {
            problem = "Ghostscript's drawing is not the picture asked for";
            return false;
        }
        // Each call reads the numbers again from the third byte, so no half-parsed state is
        // carried between pieces. Returning true with headerDone still false asks for more bytes.
        size_t at = 2;
        uint64_t values[3] = {0, 0, 0};
        for (int i = 0; i < fields; ++i) {
            for (;;) {
                while (at < header.size() && std::strchr(" \t\r\n", header[at]) != nullptr) ++at;
                // A comment line may stand before any number, so the blanks are skipped again
                // after it. One whose line end has not arrived runs to the end of the buffer and
                // waits for more.
                if (at < header.size() && header[at] == '#') {
                    while (at < header.size() && header[at] != '\n') ++at;
                    continue;
                }
                break;
            }
            // A byte that is no digit also lands here and is not refused at once; take gives up
            // when the header has grown past 4096 bytes.
            if (at >= header.size() || header[at] < '0' || header[at] > '9') return true;  // more to come
            while (at < header.size() && header[at] >= '0' && header[at] <= '9') {
                // Tested before each further digit, so a value can reach at most 1000000 * 10 + 9
                // = 10000009, which fits the 32-bit width and height.
                if (values[i] > 1000000) {
                    problem = "Ghostscript's drawing has a size past every limit";
                    return false;
                }
                values[i] = values[i] * 10 + static_cast<uint64_t>(header[at++] - '0');
            }
            if (at >= header.size()) return true;  // the number may go on
        }
        // Exactly one byte is skipped, since the next may be a pixel that merely looks like white
        // space. For "P6\n200 100\n255\n" the pixels start at index 15.
        ++at;  // the one white-space byte after the header
        // A largest value of 255 means one byte per sample, the layout the pixels are stored in;
        // anything else is refused along with empty sizes.
        if (values[0] == 0 || values[1] == 0 || (fields == 3 && values[2] != 255)) {
            problem = "Ghostscript's drawing has no pixels";
            return false;
        }
        const uint64_t bytes = previewRowBytes(kind, static_cast<uint32_t>(values[0])) * values[1];
        // Checked before the pixels are allocated, so a header naming a huge size costs no memory.
        if (bytes > largest) {
            problem = "the drawing of " + std::to_string(values[0]) + " x " +
                      std::to_string(values[1]) + " pixels is larger than the limit";
            return false;
        }
        image->kind = kind;
        image->width = static_cast<uint32_t>(values[0]);
        image->height = static_cast<uint32_t>(values[1]);
        image->pixels.assign(static_cast<size_t>(bytes), 0);
        headerDone = true;
        // The piece that completed the header may already hold pixels. They are copied out before
        // the header is emptied, and as headerDone is now true, this call of take goes straight to
        // storing them.
        const std::string rest = header.substr(at);
        header.clear();
        return take(rest.data(), rest.size());
    }

    bool take(const char* bytes, size_t count) {
        if (!headerDone) {
            header.append(bytes, count);
            if (!parseHeader()) return false;
            if (!headerDone && header.size() > 4096) {
                problem = "Ghostscript's drawing has no readable header";
                return false;
            }
            return true;
        }
        // Once the picture is full `room` is 0 and everything counts as extra. With 100 bytes of
        // room, a piece of 130 fills them and leaves 30, which ends the run.
        const size_t room = image->pixels.size() - filled;
        const size_t n = std::min(room, count);
        std::memcpy(image->pixels.data() + filled, bytes, n);
        filled += n;
        extra += count - n;
        if (extra > 0) {
            problem = "Ghostscript drew more than one page";
            return false;
        }
        return true;
    }
};
}  // namespace

int drawPostScript(const DrawRequest& request, PreviewImage* image, std::string* error) {
    *image = PreviewImage();
    const std::string gs = findOnPath("gs");
    if (gs.empty()) {
        *error = "Ghostscript (gs) is not on the PATH: it draws the preview (or give --from IMAGE)";
        return 2;
    }
    std::vector<std::string> words;
    std::string document = "/document.eps";
    if (request.sandbox) {
        const std::string bwrap = findOnPath("bwrap");
        if (bwrap.empty()) {
            *error = "bubblewrap (bwrap) is not on the PATH: Ghostscript runs only in its sandbox "
                     "(--no-sandbox runs it without)";
            return 2;
        }
        char resolved[PATH_MAX];
        // Links are followed first, because the path has to exist inside the sandbox: /bin/gs
        // leading to /usr/bin/gs is accepted, and the resolved path is the one run.
        if (realpath(gs.c_str(), resolved) == nullptr || std::strncmp(resolved, "/usr/", 5) != 0) {
            *error = gs + " is not under /usr, the only folder the sandbox sees";
            return 2;
        }
        // Bubblewrap carries out these words in order, so the root is made read-only only after
        // the folders and the document are in place. Descriptors 3 and 4 are the ones start sets
        // up.
        words = sandboxWords(bwrap);
        // The document itself, read-only, when the section is the whole file; else the copy.
        words.insert(words.end(), {"--json-status-fd", "4",
                                   request.wholeFile ? "--ro-bind-fd" : "--ro-bind-data", "3",
                                   document, "--remount-ro", "/", resolved});
    } else {
        // Opens the section that start put on descriptor 3. There is no bubblewrap here to write a
        // status report, so the report stays empty in this mode.
        document = "/dev/fd/3";
        words = {gs};
    }
    // The raw devices write the P6, P5 and P4 headers that PnmReader expects for the same kind.
    const char* device = request.kind == PreviewKind::rgb    ? "-sDEVICE=ppmraw"
                         : request.kind == PreviewKind::gray ? "-sDEVICE=pgmraw"
                                                             : "-sDEVICE=pbmraw";
    // The pixels go to standard output, so -sstdout=%stderr moves the document's own printing to
    // standard error, where it cannot mix with them. The document comes last, as the options apply
    // to files named after them.
    words.insert(words.end(), {"-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-dEPSCrop",
                               "-dLastPage=1", device, "-r" + std::to_string(request.dpi),
                               // The page drawn in memory whole, from the first page size
                               // on: banding would need a temporary file, and the sandbox has
                               // no writable folder.
                               "-dDEVICEWIDTHPOINTS=" + std::to_string(request.widthPoints),
                               "-dDEVICEHEIGHTPOINTS=" + std::to_string(request.heightPoints),
                               "-dMaxBitmap=" + std::to_string(request.largestPixelBytes + (64u << 20)),
                               "-sstdout=%stderr", "-sOutputFile=-", document});

    // What Ghostscript reads, on fd 3: the document's own file when the section is all of it,
    // else a copy of the section in memory of the process's own.
    int section = -1;
    if (request.wholeFile) {
        // A duplicate, so that closing `section` below leaves the caller's file open.
        section = fcntl(fileno(request.file), F_DUPFD_CLOEXEC, 0);
    } else {
        section = memfd_create("postscript-section", MFD_CLOEXEC);
        // The stream gets its own duplicate: fclose closes that one, while `section` stays open
        // for the child.
        FILE* copy = section >= 0 ? fdopen(dup(section), "wb") : nullptr;
        const bool copied = copy != nullptr &&
                            copyBytes(request.file, request.offset, request.length, copy) &&
                            std::fflush(copy) == 0;
        if (copy != nullptr) std::fclose(copy);
        // Both descriptors share one position, which stands at the end after writing; without
        // going back to 0 a reader of descriptor 3 would find nothing.
        if (!copied || lseek(section, 0, SEEK_SET) != 0) {
            if (section >= 0) close(section);
            section = -1;
        }
    }
    if (section < 0) {
        *error = std::string("cannot hand Ghostscript the PostScript section: ") + std::strerror(errno);
        return 2;
    }
    // Memory: room for the drawing twice over and Ghostscript's own needs.
    const uint64_t memory = (1ull << 30) + 2 * request.largestPixelBytes;
    Child child;
    if (!start(words, section, request.length, request.timeoutSeconds, memory, &child)) {
        close(section);
        *error = std::string("cannot start Ghostscript: ") + std::strerror(errno);
        return 2;
    }
    // The child holds its own copy by now.
    close(section);
    PnmReader reader;
    reader.image = image;
    reader.kind = request.kind;
    reader.largest = request.largestPixelBytes;
    const Outcome outcome =
        collect(&child, now() + request.timeoutSeconds,
                [&reader](const char* bytes, size_t count) { return reader.take(bytes, count); });
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%g", request.timeoutSeconds);
    // Judged before the exit status, because a bubblewrap that cannot start also fails with one,
    // and Ghostscript would get the blame. This gives 2, the drawing cannot run here, rather than
    // 1 for a bad document.
    if (request.sandbox && !outcome.timedOut && outcome.report.find("child-pid") == std::string::npos) {
        // Bubblewrap ended before it started anything: the sandbox does not work here.
        *error = "the bubblewrap sandbox does not work here (" +
                 (outcome.messages.empty() ? std::string("it failed") : summary(outcome.messages)) +
                 "); --no-sandbox runs Ghostscript without it";
        *image = PreviewImage();
        return 2;
    }
    // The flags set by collect come before the signal test: a child it killed shows SIGKILL too
    // and would be taken for one out of processor time.
    if (outcome.timedOut) {
        *error = std::string("Ghostscript did not finish within ") + seconds +
                 " s and was stopped (--timeout)";
    } else if (outcome.tooMuchPrinted) {
        *error = "the document printed more than 1 MiB of text and was stopped";
    } else if (outcome.tooMuchOutput) {
        *error = reader.problem;
    } else if (WIFSIGNALED(outcome.status)) {
        const int signal = WTERMSIG(outcome.status);
        *error = signal == SIGXCPU || signal == SIGKILL
                     ? std::string("Ghostscript used up its processor time and was stopped")
                     : "Ghostscript was stopped by signal " + std::to_string(signal);
    } else if (WEXITSTATUS(outcome.status) != 0) {
        *error = "Ghostscript failed (exit status " + std::to_string(WEXITSTATUS(outcome.status)) +
                 ")";
        const std::string why = summary(outcome.messages);
        if (!why.empty()) *error += ": " + why;
        // The limit is shown in MiB: with largestPixelBytes at 64 MiB it is 1024 + 2 * 64 = 1152.
        if (why.find("VMerror") != std::string::npos) {
            *error += " (out of memory: its limit is " + std::to_string(memory >> 20) + " MiB)";
        }
    } else if (!reader.headerDone) {
        *error = "Ghostscript drew nothing";
        // The process ended well without a full header, as when a document shows no page; any
        // message it left is added.
        const std::string why = summary(outcome.messages);
        if (!why.empty()) *error += ": " + why;
    } else if (reader.filled < image->pixels.size()) {
        *error = "Ghostscript's drawing ended early";
    } else {
        // The only way to success; every other branch falls through to the reset of the image and
        // returns 1.
        image->xDpi = image->yDpi = request.dpi;
        return 0;
    }
    *image = PreviewImage();
    return 1;
}

#else

// Gives 2, like a missing Ghostscript, so callers need no separate case; the image is left
// untouched.
int drawPostScript(const DrawRequest&, PreviewImage*, std::string* error) {
    *error = "this build draws no PostScript (it has no sandbox to run an interpreter in): "
             "give the preview with --from IMAGE";
    return 2;
}

#endif
