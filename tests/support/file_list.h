// The files a replay or a soak runs over: every regular file named, and every one below every
// folder named, in sorted order.
#ifndef PX8EPS_TESTS_FILE_LIST_H
#define PX8EPS_TESTS_FILE_LIST_H

#include <string>
#include <vector>

// Appends the regular files under `path`, sorted, or `path` itself when it is a file. Names
// that begin with a dot, *.md files and the corpus's sources.json are skipped; an absent path
// is reported on standard output and skipped.
void listFiles(const std::string& path, std::vector<std::string>* files);

#endif
