// Running the built epsfilter program from a test: its exit status and what it wrote, with
// files in a scratch folder of the test's own.
#ifndef PX8EPS_TESTS_PORTABLE_EPSFILTER_RUNNER_H
#define PX8EPS_TESTS_PORTABLE_EPSFILTER_RUNNER_H

#include <dirent.h>
#include <png.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/documents.h"

namespace cli {

struct Run {
    int exit = -1;  // the exit status, or -1 when the program did not end normally
    std::string out, err;
};

inline std::string epsfilterPath() { return std::string(PX_BUILD_DIR) + "/bin/epsfilter"; }

inline std::string quoted(const std::string& text);

// A folder of this process's own under the system's temporary folder, made once and removed
// when the process ends.
inline const std::string& scratch() {
    static const std::string& folder = *new std::string([] {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/epsfilter-test-XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        const char* made = mkdtemp(name.data());
        if (made == nullptr) return std::string("/tmp");
        std::atexit([] { std::system(("rm -rf " + quoted(scratch())).c_str()); });
        return std::string(made);
    }());
    return folder;
}

using docs::readFile;

inline void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

inline bool exists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

// The names in `folder` (without . and ..), sorted: a file left behind shows in it.
inline std::vector<std::string> listing(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A PNG file read back through libpng as 8-bit RGB, three bytes a pixel, top row first.
inline bool readPng(const std::string& path, uint32_t* width, uint32_t* height, std::string* rgb) {
    png_image image = {};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    image.format = PNG_FORMAT_RGB;
    rgb->assign(PNG_IMAGE_SIZE(image), '\0');
    if (!png_image_finish_read(&image, nullptr, &(*rgb)[0], 0, nullptr)) return false;
    *width = image.width;
    *height = image.height;
    return true;
}

// Quotes one argument for the shell.
inline std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Runs a shell command line; stdout and stderr are kept apart.
inline Run runShell(const std::string& line) {
    static int counter = 0;
    const std::string base = scratch() + "/run" + std::to_string(++counter);
    const std::string command = line + " >" + quoted(base + ".out") + " 2>" + quoted(base + ".err");
    const int status = std::system(command.c_str());
    Run run;
    if (status != -1 && WIFEXITED(status)) run.exit = WEXITSTATUS(status);
    run.out = readFile(base + ".out");
    run.err = readFile(base + ".err");
    std::remove((base + ".out").c_str());
    std::remove((base + ".err").c_str());
    return run;
}

// Runs epsfilter with `arguments`.
inline Run epsfilter(const std::vector<std::string>& arguments) {
    std::string line = quoted(epsfilterPath());
    for (const std::string& a : arguments) line += " " + quoted(a);
    return runShell(line);
}

// The lines of `text`, without their line ends.
inline std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// One JSON object whose values are strings, numbers, booleans, or objects and arrays (kept as
// their JSON text), as (key, value) in order; strings come back unescaped as UTF-8, \udcXX (XX
// from 80 to ff) as the byte XX. Returns false unless `text` is exactly such an object.
struct JsonField {
    std::string key;
    std::string value;
    char kind;  // 's' string, 'n' number, 'b' boolean, 'j' object or array
};

inline bool parseJsonString(const std::string& t, size_t& i, std::string* out) {
    if (i >= t.size() || t[i] != '"') return false;
    ++i;
    out->clear();
    while (i < t.size() && t[i] != '"') {
        const unsigned char c = static_cast<unsigned char>(t[i]);
        if (c < 0x20) return false;
        if (c != '\\') {
            *out += t[i++];
            continue;
        }
        if (++i >= t.size()) return false;
        const char e = t[i++];
        switch (e) {
            case '"': case '\\': case '/': *out += e; break;
            case 'n': *out += '\n'; break;
            case 'r': *out += '\r'; break;
            case 't': *out += '\t'; break;
            case 'b': *out += '\b'; break;
            case 'f': *out += '\f'; break;
            case 'u': {
                if (i + 4 > t.size()) return false;
                unsigned value = 0;
                for (int k = 0; k < 4; ++k) {
                    const char h = t[i++];
                    value <<= 4;
                    if (h >= '0' && h <= '9') value |= h - '0';
                    else if (h >= 'a' && h <= 'f') value |= h - 'a' + 10;
                    else if (h >= 'A' && h <= 'F') value |= h - 'A' + 10;
                    else return false;
                }
                if (value >= 0xDC80 && value <= 0xDCFF) {  // an escaped byte (surrogateescape)
                    *out += static_cast<char>(value & 0xFF);
                } else if (value >= 0xD800 && value <= 0xDFFF) {
                    return false;  // the program writes no other surrogates
                } else if (value < 0x80) {
                    *out += static_cast<char>(value);
                } else if (value < 0x800) {
                    *out += static_cast<char>(0xC0 | value >> 6);
                    *out += static_cast<char>(0x80 | (value & 0x3F));
                } else {
                    *out += static_cast<char>(0xE0 | value >> 12);
                    *out += static_cast<char>(0x80 | (value >> 6 & 0x3F));
                    *out += static_cast<char>(0x80 | (value & 0x3F));
                }
                break;
            }
            default: return false;
        }
    }
    if (i >= t.size()) return false;
    ++i;
    return true;
}

inline bool parseFlatJson(const std::string& t, std::vector<JsonField>* fields) {
    fields->clear();
    size_t i = 0;
    if (t.empty() || t[i++] != '{') return false;
    if (i < t.size() && t[i] == '}') return i + 1 == t.size();
    for (;;) {
        JsonField field;
        if (!parseJsonString(t, i, &field.key)) return false;
        if (i >= t.size() || t[i++] != ':') return false;
        if (i < t.size() && t[i] == '"') {
            if (!parseJsonString(t, i, &field.value)) return false;
            field.kind = 's';
        } else if (i < t.size() && (t[i] == '{' || t[i] == '[')) {
            // A nested object or array, kept as its JSON text (strings in it skipped whole).
            const size_t start = i;
            int depth = 0;
            std::string skipped;
            do {
                if (i >= t.size()) return false;
                if (t[i] == '"') {
                    if (!parseJsonString(t, i, &skipped)) return false;
                    continue;
                }
                if (t[i] == '{' || t[i] == '[') ++depth;
                if (t[i] == '}' || t[i] == ']') --depth;
                ++i;
            } while (depth > 0);
            field.value = t.substr(start, i - start);
            field.kind = 'j';
        } else if (t.compare(i, 4, "true") == 0 || t.compare(i, 5, "false") == 0) {
            field.value = t[i] == 't' ? "true" : "false";
            i += field.value.size();
            field.kind = 'b';
        } else {
            const size_t start = i;
            if (i < t.size() && t[i] == '-') ++i;
            const size_t digits = i;
            while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
            if (i == digits || (t[digits] == '0' && i - digits > 1)) return false;
            field.value = t.substr(start, i - start);
            field.kind = 'n';
        }
        fields->push_back(field);
        if (i >= t.size()) return false;
        if (t[i] == '}') return i + 1 == t.size();
        if (t[i++] != ',') return false;
    }
}

}  // namespace cli

#endif
