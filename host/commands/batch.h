// Many documents at once: `epsfilter extract|thumbnail|add-preview|strip -o DIR FILE...` writes
// one output in DIR for each input. Each document runs as the program's own single-file command
// in a worker process of its own (the filters take one caller at a time per process), at most
// --jobs of them at a time, so every output has the bytes the single-file command gives.
#ifndef PX8EPS_HOST_COMMANDS_BATCH_H
#define PX8EPS_HOST_COMMANDS_BATCH_H

#include <string>
#include <vector>

namespace CLI {
class App;
}

// What the batch form takes besides the command's own options.
struct BatchArguments {
    std::string folder;                // -o, --output-dir
    int jobs = 0;                      // --jobs; 0: the processors the program may use
    bool quiet = false;                // --quiet: no progress, no summary (errors still)
    std::string list;                  // --from-list FILE or -
    bool nulSeparated = false;         // -0: the list's names end in NUL, not newline
    std::vector<std::string> files;    // the inputs named on the command line
};

// True when `words` (the command line after the program's name, in order) ask for the batch
// form of a command that has one: an -o or --output-dir among the command's options.
bool batchFormAsked(const std::vector<std::string>& words);

// Adds the batch options to `command` (one of the four commands that have the form). With
// `batch`, the command's own positional arguments (its input and output) are replaced by a
// list of inputs; without, the options only show in the help and are refused when given.
void addBatchOptions(CLI::App* command, BatchArguments* arguments, bool batch);

// Says which batch option was given to a single-file command ("" when none was).
std::string batchOptionOutsideBatch(const CLI::App* command);

// Runs the batch: checks the names, runs each document's single-file command with
// `globalWords` (options before the command word, like --no-preview) in front, and reports.
// Returns the worst exit status of the documents, or EXIT_USAGE when nothing ran.
int batchCommand(const CLI::App* command, const BatchArguments& arguments,
                 const std::vector<std::string>& globalWords);

// The processors this process may run on (at least 1).
unsigned processorsAvailable();

// The environment variable a batch sets in its workers: how many threads the PNG encoder may
// use there, so that documents share the processors rather than each taking all of them.
extern const char kEncoderThreadsVariable[];

#endif
