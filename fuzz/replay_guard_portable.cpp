// Natively the sanitizers and the test runner's time-out watch the replay.
#include "fuzz/replay_guard.h"

namespace guard {
void start(double) {}
void begin(const std::string&) {}
void finish() {}
void enterProbe() {}
void leaveProbe() {}
std::string summary() { return std::string(); }
std::string filePath(const std::string& path) { return path; }
}  // namespace guard
