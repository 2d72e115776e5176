// Drawing a PostScript section with Ghostscript, run as untrusted code: a bubblewrap sandbox
// that sees /usr and the font configuration read-only and the section (the document itself
// when it is all of it, else a copy), no network, no writable folder and no other file; limits on processor time, memory and output; killed at a
// time limit. Not on Windows, which has no such sandbox.
#ifndef PX8EPS_HOST_PROGRAMS_SANDBOX_H
#define PX8EPS_HOST_PROGRAMS_SANDBOX_H

#include <cstdint>
#include <cstdio>
#include <string>

#include "host/images/preview_tiff.h"

struct DrawRequest {
    FILE* file = nullptr;                    // the document
    uint64_t offset = 0, length = 0;         // its PostScript section
    bool wholeFile = false;                  // the section is all of the file, a regular one
    PreviewKind kind = PreviewKind::rgb;
    int dpi = 72;
    long widthPoints = 1, heightPoints = 1;  // the bounding box's size, rounded up
    double timeoutSeconds = 20;
    bool sandbox = true;                     // false: Ghostscript runs as it is (-dSAFER only)
    uint64_t largestPixelBytes = 0;          // the drawing's pixels may not take more
};

// The most a drawing may print (the document's own output, and Ghostscript's messages).
constexpr uint64_t kLargestDrawingMessages = 1u << 20;

// Draws the section at its bounding box (-dEPSCrop) into `image`, its first page only. Returns
// 0 with the pixels, 1 when the document could not be drawn (it failed, ran out of time or of
// memory, printed or drew too much) and 2 when the drawing cannot run here (no Ghostscript, no
// working bubblewrap), each failure with its reason in `error`.
int drawPostScript(const DrawRequest& request, PreviewImage* image, std::string* error);

#endif
