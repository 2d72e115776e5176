// The folder of real-world documents that the corpus cases read. A case whose name contains
// "Corpus" needs it: such cases run in ctest entries of their own, which report themselves as
// skipped when the folder, or any document a case looks for, is absent.
#ifndef PX8EPS_TESTS_CORPUS_H
#define PX8EPS_TESTS_CORPUS_H

#include <string>

namespace corpus {

// The corpus folder: $PX_CORPUS_DIR when set and not empty, else the folder the build was
// configured with.
std::string folder();

// The path of `relative` inside the corpus folder.
std::string path(const std::string& relative);

}  // namespace corpus

#endif
