// The thumbnailer a freedesktop desktop would run for a document if epsfilter were not
// installed, found and run for `epsfilter thumbnail --fallback` when the document has no picture
// of ours.
//
// Finding it, as GNOME's thumbnail factory finds a thumbnailer: the `.thumbnailer` entries of
// the user's data folder ($XDG_DATA_HOME, else ~/.local/share) under thumbnailers/, then those
// of each folder of $XDG_DATA_DIRS in order (else /usr/local/share and /usr/share), each folder's
// entries by file name; the first whose MimeType list holds the type wins. Left out: an entry
// without Exec, one whose TryExec (or, without TryExec, whose Exec program) is no executable
// file, and every entry whose program is an epsfilter (named so, or through its links, or this
// very program).
//
// Running it: the Exec line is split into words as a desktop entry's is (double quotes with
// backslash escapes, single quotes, a backslash outside quotes), then in each word %i becomes
// the input's path, %u its file URI, %o the output's path, %s the size and %% a percent sign;
// other codes are dropped. The program is started directly (no shell) with our standard
// streams and environment, plus EPSFILTER_THUMBNAILER_FALLBACK=1: a program that finds that
// variable set runs no fallback, so two installs never hand a document to each other.
#ifndef PX8EPS_HOST_PROGRAMS_THUMBNAILER_FALLBACK_H
#define PX8EPS_HOST_PROGRAMS_THUMBNAILER_FALLBACK_H

#include <string>
#include <vector>

// The variable set in a fallback thumbnailer's environment.
extern const char* const kFallbackGuard;

// What the fallback is asked to do.
struct FallbackRequest {
    std::string mimeType;  // the document's MIME type
    std::string input;     // the document, as the command line named it
    std::string output;    // the PNG file to write, as the command line named it
    std::string size;      // the largest width and height, in pixels
};

// A thumbnailer entry found for a type.
struct FoundThumbnailer {
    std::string entry;                  // the .thumbnailer file
    std::string exec;                   // its Exec line
    std::vector<std::string> leftOut;   // entries claiming the type that were passed over, each
                                        // "FILE: why"
};

// Looks for the entry the desktop would run for `mimeType` without us. Returns false when none
// claims it.
bool findFallbackThumbnailer(const std::string& mimeType, FoundThumbnailer* found);

// The words of an Exec line with its codes filled in for `request`; false with `error` set
// when the line's quoting is broken or it names no program.
bool fillExecLine(const std::string& exec, const FallbackRequest& request,
                  std::vector<std::string>* words, std::string* error);

// Finds the fallback thumbnailer, runs it and returns its exit status (128 + N when signal N
// ended it). When none can run (the guard is set, no entry claims the type, the program cannot
// be started) it says why on stderr and returns 1, the status of a document without pixels.
// An output of "-" (standard output) is no name for another program: it writes a temporary
// file, copied to standard output when it succeeds (status 2 when that fails), and its own
// standard output goes to standard error.
int runFallbackThumbnailer(const FallbackRequest& request);

#endif
