// What the soak needs of its platform: a PostScript printer to print on, and the figures of the
// process that must not grow from round to round.
#ifndef PX8EPS_TESTS_SOAK_PLATFORM_H
#define PX8EPS_TESTS_SOAK_PLATFORM_H

#include <string>

#include "platform/winapi.h"

namespace soak {

// A printer device context with its page started, or null with the reason in `why`.
HDC beginPrint(std::string* why);

// Ends the page and the job and releases the device context; false when the job failed.
bool endPrint(HDC dc);

// The process's figures now, measured and described in one line.
struct Figures;
Figures* measure();
std::string describe(const Figures* f);
void release(Figures* f);

// Empty when `now` equals `reference` within the slack the platform states; otherwise what
// differs.
std::string compare(const Figures* reference, const Figures* now);

// What must hold once everything is closed and unloaded; empty when it does.
std::string finalCheck();

// The slack `compare` allows, in words.
std::string slackText();

// `path` as the platform's file calls take it.
std::string filePath(const std::string& path);

}  // namespace soak

#endif
