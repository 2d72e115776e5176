// What the suites that run our Windows programs as programs share: this program's folder, a
// scratch folder of the process's own, and running a program with its standard output in a
// file. Names are UTF-8 and reach the system through its wide-character calls.
#ifndef PX8EPS_TESTS_WIN32_SUPPORT_EXE_PROGRAMS_H
#define PX8EPS_TESTS_WIN32_SUPPORT_EXE_PROGRAMS_H

#include <string>
#include <vector>

namespace exe {

// The folder of the running test program, ending in a backslash.
std::string folderOfThisProgram();

// A folder of this process's own (ending in a backslash), emptied and removed when the process
// ends.
const std::string& scratch();

// The UTF-16 form of a UTF-8 name.
std::wstring wide(const std::string& utf8);

// Runs `program` with `arguments` (each quoted) in the folder `folder` ("" for this one's),
// its standard output into the file `output` when one is named, and returns its exit status
// (-1 when it cannot be started). Waits at most a minute.
int runProgram(const std::string& program, const std::vector<std::string>& arguments,
               const std::string& folder = "", const std::string& output = "");

// The names in `folder` (a path ending in a backslash), sorted.
std::vector<std::string> listing(const std::string& folder);

}  // namespace exe

#endif
