/*
 * Supplies what the suites need to start a program and look at what it leaves on disk. scratch()
 * makes one folder per process, named after the process id, on its first call and returns the same
 * string afterwards; the cleanup it registers with atexit calls scratch() again. runProgram()
 * turns its UTF-8 strings into UTF-16 with wide(), starts the child, waits, and returns its exit
 * status. listing() goes through the ANSI calls instead, so its names are in the ANSI code page.
 */
#include "tests/win32/support/exe_programs.h"

#include <windows.h>

#include <algorithm>
#include <cstdlib>

namespace exe {

std::string folderOfThisProgram() {
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    std::string text(path, length);
    // Without a separator find_last_of gives npos, and npos + 1 wraps to 0: the result is then
    // empty.
    return text.substr(0, text.find_last_of("\\/") + 1);
}

const std::string& scratch() {
    // Never deleted, because the exit handler still reads it. That handler is registered while
    // this initialiser runs, so a plain static string, completed later, would be destroyed before
    // the handler ran.
    static const std::string& folder = *new std::string([] {
        char base[MAX_PATH];
        GetTempPathA(sizeof base, base);
        std::string made =
            std::string(base) + "epsfilter-exe-" + std::to_string(GetCurrentProcessId());
        CreateDirectoryA(made.c_str(), nullptr);
        std::atexit([] {
            WIN32_FIND_DATAA found;
            HANDLE search = FindFirstFileA((scratch() + "*").c_str(), &found);
            if (search != INVALID_HANDLE_VALUE) {
                do {
                    // DeleteFileA removes files only, and RemoveDirectoryA below needs an empty
                    // folder, so a test has to remove its own subfolders.
                    DeleteFileA((scratch() + found.cFileName).c_str());
                } while (FindNextFileA(search, &found));
                FindClose(search);
            }
            RemoveDirectoryA(scratch().c_str());
        });
        return made + "\\";
    }());
    return folder;
}

std::wstring wide(const std::string& utf8) {
    // This first call only measures. With the length passed explicitly no terminator is counted,
    // and empty input gives 0 units and so an empty string.
    const int units = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()),
                                          nullptr, 0);
    std::wstring out(static_cast<size_t>(units > 0 ? units : 0), L'\0');
    if (units > 0) {
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &out[0],
                            units);
    }
    return out;
}

int runProgram(const std::string& program, const std::vector<std::string>& arguments,
               const std::string& folder, const std::string& output) {
    std::string line = "\"" + program + "\"";
    for (const std::string& a : arguments) line += " \"" + a + "\"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE out = INVALID_HANDLE_VALUE;
    if (!output.empty()) {
        out = CreateFileW(wide(output).c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                          CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (out == INVALID_HANDLE_VALUE) return -1;
        // The flag replaces the three standard handles together, so input and error are passed on
        // beside the file.
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = out;
        startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    }
    PROCESS_INFORMATION process = {};
    // CreateProcessW may write into its command line, so it gets a modifiable buffer.
    std::wstring text = wide(line);
    const std::wstring in = wide(folder);
    const BOOL started = CreateProcessW(nullptr, &text[0], nullptr, nullptr, !output.empty(), 0,
                                        nullptr, folder.empty() ? nullptr : in.c_str(), &startup,
                                        &process);
    if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
    if (!started) return -1;
    WaitForSingleObject(process.hProcess, 60000);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return static_cast<int>(code);
}

std::vector<std::string> listing(const std::string& folder) {
    std::vector<std::string> names;
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((folder + "*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::string name = found.cFileName;
            if (name != "." && name != "..") names.push_back(name);
        } while (FindNextFileA(search, &found));
        FindClose(search);
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace exe
