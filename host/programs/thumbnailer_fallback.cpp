// Finding and running the desktop's own thumbnailer for a document epsfilter has no picture of
// (see thumbnailer_fallback.h for the rules).
#include "host/programs/thumbnailer_fallback.h"

#include <dirent.h>
#include <limits.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

// POSIX leaves it to the program to declare this; runProgram copies the environment from it.
extern char** environ;

// Stops a loop in which another thumbnailer runs epsfilter again: runProgram sets this variable
// for the child, and runFallbackThumbnailer refuses to go on when it finds it.
const char* const kFallbackGuard = "EPSFILTER_THUMBNAILER_FALLBACK";

namespace {

const char* const ourName = "epsfilter";

// Treats an unset variable and an empty one alike, so callers test only for "".
std::string environmentValue(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// The thumbnailer folders in the order they are searched, each once.
std::vector<std::string> thumbnailerFolders() {
    // The user's own folder goes in before the system's. findFallbackThumbnailer takes the first
    // entry that fits, so this order lets a user's entry win.
    std::vector<std::string> data;
    std::string home = environmentValue("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME counts as unset, and a relative HOME gives no user folder at all.
    // With HOME=/home/u the result is /home/u/.local/share.
    if (home.empty() || home[0] != '/') {
        const std::string user = environmentValue("HOME");
        home = user.empty() || user[0] != '/' ? "" : user + "/.local/share";
    }
    if (!home.empty()) data.push_back(home);
    std::string dirs = environmentValue("XDG_DATA_DIRS");
    if (dirs.empty()) dirs = "/usr/local/share:/usr/share";
    std::istringstream list(dirs);
    for (std::string folder; std::getline(list, folder, ':');) {
        if (!folder.empty() && folder[0] == '/') data.push_back(folder);  // relative ones ignored
    }
    std::vector<std::string> folders;
    std::set<std::string> seen;
    for (std::string folder : data) {
        while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
        folder += "/thumbnailers";
        // Trailing slashes are gone by now, so "/usr/share/" and "/usr/share" count as one folder
        // and its entries are not tried or reported twice.
        if (seen.insert(folder).second) folders.push_back(folder);
    }
    return folders;
}

// The .thumbnailer files of `folder`, by name.
std::vector<std::string> entriesIn(const std::string& folder) {
    std::vector<std::string> names;
    // A folder that is missing or cannot be opened simply gives no entries; many of the standard
    // ones do not exist on a given system.
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* item = readdir(dir)) {
            const std::string name = item->d_name;
            const std::string suffix = ".thumbnailer";
            // The size must be greater, not equal, so a file called just ".thumbnailer" is left
            // out.
            if (name.size() > suffix.size() &&
                name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
                names.push_back(name);
            }
        }
        closedir(dir);
    }
    // readdir gives names in no fixed order; sorting makes the choice between several fitting
    // entries the same on every run.
    std::sort(names.begin(), names.end());
    for (std::string& name : names) name = folder + "/" + name;
    return names;
}

// A desktop entry's string value with its escapes (\s \n \t \r \\) decoded.
std::string unescapeValue(const std::string& value) {
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        // A backslash at the very end has nothing to escape and is kept.
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        const char c = value[++i];
        switch (c) {
            case 's': out += ' '; break;
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case '\\': out += '\\'; break;
            // An unknown escape keeps its backslash, so that \" in an Exec line reaches
            // splitExecLine whole. A doubled backslash becomes one, which splitExecLine may then
            // read as an escape itself.
            default: out += '\\'; out += c;
        }
    }
    return out;
}

std::string trimmed(const std::string& text) {
    const size_t start = text.find_first_not_of(" \t\r");
    // Without this test a text of blanks only would pass npos to substr, which throws.
    if (start == std::string::npos) return "";
    return text.substr(start, text.find_last_not_of(" \t\r") - start + 1);
}

// What readEntry found in one file. An empty `exec` makes the entry unusable; an empty `tryExec`
// only means there is nothing more to check.
struct Entry {
    std::string tryExec, exec;
    std::vector<std::string> mimeTypes;
};

// The keys of the [Thumbnailer Entry] group of the file at `path`.
bool readEntry(const std::string& path, Entry* entry) {
    std::ifstream in(path);
    if (!in) return false;
    bool inGroup = false;
    for (std::string line; std::getline(in, line);) {
        // Also takes off the carriage return of a file with Windows line ends, without which the
        // group name would not match.
        line = trimmed(line);
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == '[') {
            // Any other group header switches reading off again, so keys of the same name
            // elsewhere in the file have no effect.
            inGroup = line == "[Thumbnailer Entry]";
            continue;
        }
        // Only the first equals sign parts key and value, so "Exec=tool --size=%s" keeps its
        // option whole.
        const size_t equals = line.find('=');
        if (!inGroup || equals == std::string::npos) continue;
        const std::string key = trimmed(line.substr(0, equals));
        // Trimmed before decoding, so a blank written as \s at either end survives. A repeated
        // Exec or TryExec replaces the earlier one, while repeated MimeType lines add up.
        const std::string value = unescapeValue(trimmed(line.substr(equals + 1)));
        if (key == "TryExec") {
            entry->tryExec = value;
        } else if (key == "Exec") {
            entry->exec = value;
        } else if (key == "MimeType") {
            std::istringstream list(value);
            for (std::string type; std::getline(list, type, ';');) {
                type = trimmed(type);
                // The list commonly ends in a semicolon; empty items are dropped.
                if (!type.empty()) entry->mimeTypes.push_back(type);
            }
        }
    }
    return true;
}

bool executableFile(const std::string& path) {
    struct stat facts;
    return stat(path.c_str(), &facts) == 0 && S_ISREG(facts.st_mode) &&
           access(path.c_str(), X_OK) == 0;
}

// The file a program name runs: itself when it holds a slash, else the first executable file
// of that name in $PATH; "" when there is none.
std::string programFile(const std::string& name) {
    if (name.empty()) return "";
    // A name with a slash is never looked up in PATH, and a relative one is taken from the current
    // folder.
    if (name.find('/') != std::string::npos) return executableFile(name) ? name : "";
    std::string path = environmentValue("PATH");
    if (path.empty()) path = "/usr/local/bin:/usr/bin:/bin";
    std::istringstream list(path);
    for (std::string folder; std::getline(list, folder, ':');) {
        const std::string candidate = (folder.empty() ? "." : folder) + "/" + name;
        if (executableFile(candidate)) return candidate;
    }
    return "";
}

std::string baseName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string resolved(const std::string& path) {
    char buffer[PATH_MAX];
    return realpath(path.c_str(), buffer) != nullptr ? buffer : "";
}

// Whether the program file `file` is an epsfilter: named so, itself or where its links lead,
// or this very program.
bool isEpsfilter(const std::string& file) {
    // The name is compared before links are followed, so a link called epsfilter counts wherever
    // it leads. Then the target's name is compared, and last its full path with our own, which
    // catches a renamed copy of the running program.
    if (baseName(file) == ourName) return true;
    const std::string target = resolved(file);
    if (target.empty()) return false;
    // Resolved once per process. Where /proc is missing it is "", and the comparison below is
    // skipped.
    static const std::string self = resolved("/proc/self/exe");
    return baseName(target) == ourName || (!self.empty() && target == self);
}

// Declared ahead because unusable needs it before its definition.
bool splitExecLine(const std::string& line, std::vector<std::string>* words, std::string* error);

// Why the entry cannot stand in for us, or "" when it can.
std::string unusable(const Entry& entry) {
    // The texts are fragments: findFallbackThumbnailer puts the entry's path and a colon in front,
    // as in "PATH: its Exec line names no program".
    if (entry.exec.empty()) return "it has no Exec line";
    std::vector<std::string> words;
    std::string error;
    if (!splitExecLine(entry.exec, &words, &error)) return "its Exec line " + error;
    // words[0] exists and is not empty, as splitExecLine fails otherwise.
    const std::string program = programFile(words[0]);
    if (program.empty()) return "its program " + words[0] + " is not there";
    if (isEpsfilter(program)) return "its program is an epsfilter";
    if (!entry.tryExec.empty()) {
        const std::string tried = programFile(entry.tryExec);
        if (tried.empty()) return "its TryExec program " + entry.tryExec + " is not there";
        if (isEpsfilter(tried)) return "its TryExec program is an epsfilter";
    }
    return "";
}

// Splits an Exec line into words: blanks part them; double quotes keep blanks, a backslash in
// them escapes the next character; single quotes keep everything; a backslash outside quotes
// escapes the next character.
bool splitExecLine(const std::string& line, std::vector<std::string>* words, std::string* error) {
    words->clear();
    std::string word;
    // Tells an empty quoted word from no word at all: in `a "" b` the quotes set it, so three
    // words come out, the middle one empty.
    bool inWord = false;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == ' ' || c == '\t' || c == '\n') {
            if (inWord) words->push_back(word);
            word.clear();
            inWord = false;
        } else if (c == '"') {
            inWord = true;
            // Starts after the opening quote and leaves `i` on the closing one, which the outer
            // loop then steps over. A quoted part does not end the word, so `a"b c"d` gives the
            // single word "ab cd".
            for (++i; i < line.size() && line[i] != '"'; ++i) {
                // Steps to the escaped character, so \" adds a quote rather than ending the part.
                if (line[i] == '\\' && i + 1 < line.size()) ++i;
                word += line[i];
            }
            if (i == line.size()) {
                *error = "has a double quote that is not closed";
                return false;
            }
        } else if (c == '\'') {
            inWord = true;
            const size_t end = line.find('\'', i + 1);
            if (end == std::string::npos) {
                *error = "has a single quote that is not closed";
                return false;
            }
            word += line.substr(i + 1, end - i - 1);
            // Moves to the closing quote; what lay between was taken as it stands, backslashes
            // included.
            i = end;
        } else if (c == '\\') {
            inWord = true;
            // A lone backslash at the end adds nothing, though it does begin a word.
            if (i + 1 < line.size()) word += line[++i];
        } else {
            inWord = true;
            word += c;
        }
    }
    // The last word usually has no blank after it to push it.
    if (inWord) words->push_back(word);
    if (words->empty() || (*words)[0].empty()) {
        *error = "names no program";
        return false;
    }
    return true;
}

// The absolute form of `path` (the current folder put in front of a relative one).
std::string absolutePath(const std::string& path) {
    if (!path.empty() && path[0] == '/') return path;
    char folder[PATH_MAX];
    // When the current folder cannot be found out, the path comes back relative.
    if (getcwd(folder, sizeof folder) == nullptr) return path;
    return std::string(folder) + "/" + path;
}

// `path` as a file URI: every byte but the unreserved ones and the slash percent-encoded.
std::string fileUri(const std::string& path) {
    std::string uri = "file://";
    for (unsigned char c : absolutePath(path)) {
        if (std::isalnum(c) || std::strchr("-._~/", c) != nullptr) {
            uri += static_cast<char>(c);
        } else {
            char code[4];
            std::snprintf(code, sizeof code, "%%%02X", c);
            uri += code;
        }
    }
    return uri;
}

}  // namespace

bool findFallbackThumbnailer(const std::string& mimeType, FoundThumbnailer* found) {
    *found = FoundThumbnailer();
    // The first usable entry in folder and name order wins. Files that cannot be read or do not
    // list the type are skipped silently; one that lists it but cannot run is noted in `leftOut`,
    // so the caller can say why nothing was found.
    for (const std::string& folder : thumbnailerFolders()) {
        for (const std::string& path : entriesIn(folder)) {
            Entry entry;
            if (!readEntry(path, &entry) ||
                std::find(entry.mimeTypes.begin(), entry.mimeTypes.end(), mimeType) ==
                    entry.mimeTypes.end()) {
                continue;
            }
            const std::string why = unusable(entry);
            if (!why.empty()) {
                found->leftOut.push_back(path + ": " + why);
                continue;
            }
            found->entry = path;
            // Kept as written, codes and quotes included; fillExecLine splits and fills it later.
            found->exec = entry.exec;
            return true;
        }
    }
    return false;
}

bool fillExecLine(const std::string& exec, const FallbackRequest& request,
                  std::vector<std::string>* words, std::string* error) {
    std::vector<std::string> split;
    if (!splitExecLine(exec, &split, error)) {
        *error = "the Exec line " + *error;
        return false;
    }
    words->clear();
    // The line is split before the codes are filled in, so a path with blanks or quotes stays one
    // argument. For `tool -s %s %i %o` with the input "/tmp/a b.eps" there are always five words.
    for (const std::string& word : split) {
        std::string filled;
        for (size_t i = 0; i < word.size(); ++i) {
            if (word[i] != '%' || i + 1 == word.size()) {
                filled += word[i];
                continue;
            }
            // Moves past the code letter as well, so "%%i" gives a plain "%i" and not the input
            // path.
            switch (word[++i]) {
                case 'i': filled += request.input; break;
                case 'u': filled += fileUri(request.input); break;
                case 'o': filled += request.output; break;
                case 's': filled += request.size; break;
                case '%': filled += '%'; break;
                default: break;  // a code thumbnailers do not take
            }
        }
        // Pushed even when empty, as when a word held only an unknown code, so the words after it
        // keep their places.
        words->push_back(filled);
    }
    return true;
}

namespace {

// Runs `words` (the program `program` first) with the guard in its environment and returns
// its exit status as runFallbackThumbnailer does; its standard output goes to our standard error
// when `outputToError` (our standard output then carries the thumbnail).
int runProgram(const std::string& name, const std::string& program,
               std::vector<std::string> words, bool outputToError) {
    std::vector<char*> argv;
    // The pointers lead into `words`, taken by value for this reason: they stay valid until the
    // function returns.
    for (std::string& word : words) argv.push_back(&word[0]);
    argv.push_back(nullptr);
    std::string guard = std::string(kFallbackGuard) + "=1";
    std::vector<char*> envp;
    const size_t guardName = std::strlen(kFallbackGuard);
    for (char** e = environ; *e != nullptr; ++e) {
        // Drops an inherited guard so that only the new one is present. The equals sign is
        // compared too, which keeps variables whose longer names merely begin the same way.
        if (std::strncmp(*e, kFallbackGuard, guardName) != 0 || (*e)[guardName] != '=') {
            envp.push_back(*e);
        }
    }
    envp.push_back(&guard[0]);
    envp.push_back(nullptr);
    // Parent and child write to the same descriptors; text still in our buffers would otherwise
    // appear after the child's.
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t child = 0;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Carried out in the child only, so our own standard output stays as it is.
    if (outputToError) posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
    // The program was already looked up by programFile and is run by that path; the child's
    // argv[0] is still the name in the Exec line.
    const int spawned = posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(),
                                    envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number instead of setting errno, hence strerror(spawned).
    if (spawned != 0) {
        std::fprintf(stderr, "%scannot run %s: %s\n", name.c_str(), program.c_str(),
                     std::strerror(spawned));
        return 1;
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            std::fprintf(stderr, "%slost %s: %s\n", name.c_str(), program.c_str(),
                         std::strerror(errno));
            return 1;
        }
    }
    if (WIFSIGNALED(status)) {
        std::fprintf(stderr, "%s%s was ended by signal %d\n", name.c_str(), program.c_str(),
                     WTERMSIG(status));
        // The shell's way of reporting a signal: SIGKILL, 9, gives 137.
        return 128 + WTERMSIG(status);
    }
    return WEXITSTATUS(status);
}

// Copies the file at `path` to standard output; false when it cannot be read or written.
bool copyToStandardOutput(const std::string& path) {
    FILE* in = std::fopen(path.c_str(), "rb");
    if (in == nullptr) return false;
    char buffer[65536];
    bool ok = true;
    // `ok` is tested first, so nothing more is read after a failed write.
    for (size_t got; ok && (got = std::fread(buffer, 1, sizeof buffer, in)) > 0;) {
        ok = std::fwrite(buffer, 1, got, stdout) == got;
    }
    // fread returns 0 both at the end and on an error, and ferror tells them apart. The flush is
    // part of the check, as a full disk may show only there.
    ok = ok && !std::ferror(in) && std::fflush(stdout) == 0;
    std::fclose(in);
    return ok;
}

}  // namespace

int runFallbackThumbnailer(const FallbackRequest& request) {
    const std::string name = "epsfilter: " + request.input + ": ";
    // Any value that is not empty counts, though runProgram sets 1. Like finding no thumbnailer,
    // this ends in 1; a failure with the temporary file gives 2, and otherwise the other program's
    // own status is passed on.
    if (!environmentValue(kFallbackGuard).empty()) {
        std::fprintf(stderr, "%sno fallback thumbnailer: this program was run as one (%s is set)\n",
                     name.c_str(), kFallbackGuard);
        return 1;
    }
    FoundThumbnailer found;
    if (!findFallbackThumbnailer(request.mimeType, &found)) {
        // Entries passed over are named only when nothing usable was found; on success they are
        // not mentioned.
        for (const std::string& line : found.leftOut) {
            std::fprintf(stderr, "%spassed over %s\n", name.c_str(), line.c_str());
        }
        std::fprintf(stderr, "%sno other thumbnailer takes %s\n", name.c_str(),
                     request.mimeType.c_str());
        return 1;
    }
    // Standard output ("-") is no file name to another program: it writes a temporary file,
    // which is then copied out.
    FallbackRequest filled = request;
    std::string temporary;
    if (request.output == "-") {
        const std::string folder = environmentValue("TMPDIR");
        std::string pattern = (folder.empty() ? std::string("/tmp") : folder) +
                              "/epsfilter-fallback-XXXXXX.png";
        // The 4 is the length of ".png", which stays after the six X's are replaced. The call
        // creates the file and writes its final name into `pattern`.
        const int made = mkstemps(&pattern[0], 4);
        if (made < 0) {
            std::fprintf(stderr, "%scannot make a temporary file in %s: %s\n", name.c_str(),
                         pattern.c_str(), std::strerror(errno));
            return 2;
        }
        // Only the name is needed, since the other program opens the file itself; the file stays
        // so that the name remains taken.
        close(made);
        temporary = filled.output = pattern;
    }
    std::vector<std::string> words;
    std::string error;
    if (!fillExecLine(found.exec, filled, &words, &error)) {
        std::fprintf(stderr, "%s%s: %s\n", name.c_str(), found.entry.c_str(), error.c_str());
        if (!temporary.empty()) std::remove(temporary.c_str());
        return 1;
    }
    const std::string program = programFile(words[0]);
    std::fprintf(stderr, "%sno picture of its own; running the thumbnailer of %s\n", name.c_str(),
                 found.entry.c_str());
    // With a temporary file in use the thumbnail goes to our standard output, so the program's own
    // printing is sent to standard error and cannot mix with it.
    int status = runProgram(name, program, words, !temporary.empty());
    if (!temporary.empty()) {
        // Copied only after success; a failed program's status is returned with nothing written to
        // standard output. The temporary file is removed either way.
        if (status == 0 && !copyToStandardOutput(temporary)) {
            std::fprintf(stderr, "%scannot copy the thumbnail to standard output\n", name.c_str());
            status = 2;
        }
        std::remove(temporary.c_str());
    }
    return status;
}
