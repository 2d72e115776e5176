// File names as the host carries them: UTF-8 on every build, as the command line gave them and
// as the host prints them. On Windows they are widened for the system's wide-character calls, so
// that names outside the ANSI code page open like any other.
#ifndef PX8EPS_HOST_FILES_FILE_NAMES_H
#define PX8EPS_HOST_FILES_FILE_NAMES_H

#include <cstdint>
#include <cstdio>
#include <string>

#if defined(_WIN32)
// The UTF-16 form of a UTF-8 name ("" for an empty one or bytes that are not UTF-8).
std::wstring wideName(const std::string& utf8);

// The UTF-8 form of `count` UTF-16 units.
std::string utf8Name(const wchar_t* wide, size_t count);
std::string utf8Name(const std::wstring& wide);

// The folder this program was started from, ending in a backslash ("" when it cannot be had).
std::string hostProgramFolder();
#endif

// fopen of the named file (_wfopen on Windows); errno says why when it gives null.
FILE* openNamedFile(const std::string& path, const char* mode);

// What the file system says about a name.
struct FileFacts {
    bool folder = false;
    uint64_t bytes = 0;
};

// Fills `facts` for `path` (links followed); false, with errno set, when it cannot be looked up.
bool lookUpFile(const std::string& path, FileFacts* facts);

#endif
