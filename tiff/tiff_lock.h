// The companion's lock is the family's one lock (platform/family_lock.h), which the EPS filter
// takes too: the entries that read or change an image take it, so that calls from several
// threads wait for each other, and a thread that holds it, in this module or the other, never
// waits for it. It is found on the first call, nothing being prepared at load.
#ifndef PX8EPS_TIFF_TIFF_LOCK_H
#define PX8EPS_TIFF_TIFF_LOCK_H

#include <cstdint>

namespace px8tif {

// Takes the lock, waiting while another thread holds it. False, at once and without the
// lock, when the calling thread holds it already: a call made from inside one of the host's
// stream callbacks, made by this module or by the EPS filter, which the entry refuses with
// refuseNestedCall.
bool enterCall();

// Lets the lock go; only after an enterCall that answered true.
void leaveCall();

// Records ERR_NESTED and returns STATUS_NOT_SUPPORTED, touching no image.
int32_t refuseNestedCall();

}  // namespace px8tif

#endif
