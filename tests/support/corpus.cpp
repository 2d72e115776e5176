/*
 * Finds the corpus folder, where a non-empty environment variable wins over the build's setting,
 * and joins relative paths to it.
 */
#include "tests/support/corpus.h"

#include <cstdlib>

namespace corpus {

std::string folder() {
    const char* chosen = std::getenv("PX_CORPUS_DIR");
    if (chosen != nullptr && *chosen != '\0') return chosen;
    return PX_CORPUS_DIR;
}

std::string path(const std::string& relative) { return folder() + "/" + relative; }

}  // namespace corpus
