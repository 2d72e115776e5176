// What the replay driver does around each input besides running it: natively nothing (the
// sanitizers watch); on Windows a time limit per input and a record of every access violation,
// of which only those the system raises and handles itself inside IsBadWritePtr are allowed.
#ifndef PX8EPS_FUZZ_REPLAY_GUARD_H
#define PX8EPS_FUZZ_REPLAY_GUARD_H

#include <string>

namespace guard {

// Once, before the first input: an input that runs longer than `seconds` ends the program.
void start(double seconds);

// Around each input; `finish` ends the program when the input faulted in code of ours.
void begin(const std::string& path);
void finish();

// Around a call of IsBadWritePtr made by a module of ours: the faults the system raises and
// handles inside it are the only ones allowed.
void enterProbe();
void leaveProbe();

// One line for the summary (empty natively).
std::string summary();

// `path` as the platform's file calls take it.
std::string filePath(const std::string& path);

}  // namespace guard

#endif
