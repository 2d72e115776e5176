// The program's entry: natively the words as the shell passed them; on Windows the command line
// taken as wide characters and turned into UTF-8, so that names outside the ANSI code page reach
// the commands whole.
#include "host/commands/commands.h"

#if defined(_WIN32)
#include <windows.h>

#include <string>
#include <vector>

#include "host/files/file_names.h"

namespace {
// What the C runtime's wide start-up takes and gives (msvcrt's __wgetmainargs).
struct StartInfo {
    int newMode;
};
}  // namespace

extern "C" __declspec(dllimport) int __cdecl __wgetmainargs(int* argc, wchar_t*** argv,
                                                             wchar_t*** environment,
                                                             int expandWildcards,
                                                             StartInfo* startInfo);

int main(int narrowCount, char** narrowWords) {
    int count = 0;
    wchar_t** wide = nullptr;
    wchar_t** environment = nullptr;
    StartInfo start = {0};
    if (__wgetmainargs(&count, &wide, &environment, 0, &start) != 0 || wide == nullptr) {
        return epsfilterMain(narrowCount, narrowWords);
    }
    std::vector<std::string> words;
    for (int i = 0; i < count; ++i) words.push_back(utf8Name(std::wstring(wide[i])));
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(&word[0]);
    argv.push_back(nullptr);
    return epsfilterMain(count, argv.data());
}
#else
int main(int argc, char** argv) { return epsfilterMain(argc, argv); }
#endif
