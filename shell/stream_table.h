// The filters' stream callbacks over the shell's IStream objects.
//
// A document given as an IStream is registered under a 32-bit source number; the filter opens
// it by that number (twice for a TIFF preview: once itself, once for the companion), and each
// handle it gets keeps its own position. Every read moves the stream to its handle's position
// first, so the handles never disturb each other and the stream need not be cloned (the shell's
// file streams may not implement Clone). Reads and moves of handles on one stream are serialised.
#ifndef PX8EPS_SHELL_STREAM_TABLE_H
#define PX8EPS_SHELL_STREAM_TABLE_H

#include <windows.h>
#include <objidl.h>

#include <stdint.h>

#include "family/pxdl.h"

namespace shell {

// The callbacks that read registered streams.
const StreamProcs* streamCallbacks();

// Registers `stream` (referenced while registered) and returns its source number, or 0 when
// the table is full. `size` is the stream's length in bytes (below 4 GiB).
uint32_t registerStream(IStream* stream, uint32_t size);

// Forgets the source and every handle still open on it; releases the stream.
void unregisterStream(uint32_t source);

}  // namespace shell

#endif
