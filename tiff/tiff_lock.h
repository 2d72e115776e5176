// The companion's one lock: the entries that read or change an image take it, so that calls
// from several threads wait for each other. It is a static slim reader/writer lock, which
// needs nothing prepared at load.
#ifndef PX8EPS_TIFF_TIFF_LOCK_H
#define PX8EPS_TIFF_TIFF_LOCK_H

#include <cstdint>

namespace px8tif {

// Takes the lock, waiting while another thread holds it. False, at once and without the
// lock, when the calling thread holds it already: a call made from inside one of the host's
// stream callbacks, which the entry refuses with refuseNestedCall.
bool enterCall();

// Lets the lock go; only after an enterCall that answered true.
void leaveCall();

// Records ERR_NESTED and returns STATUS_NOT_SUPPORTED, touching no image.
int32_t refuseNestedCall();

}  // namespace px8tif

#endif
