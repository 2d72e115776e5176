// Error reporting of the EPS filter, used by every room of the filter: each thread's last error
// code and, beside it, the text the companion filter gave that thread's last preview call.
#ifndef PX8EPS_RECORD_ERRORS_H
#define PX8EPS_RECORD_ERRORS_H

#include <cstdint>

#include "family/pxdl_api.h"
#include "resources/texts.h"

// Room for a text copied from the companion filter: 99 characters and a NUL.
constexpr int kMessageBufferChars = 99;

// Threads that can hold a companion's text at once; a thread beyond them gets its code's own
// text instead.
constexpr uint32_t kThreadTexts = 64;

// The module instance and the thread-local slot, kept from process attach.
extern HINSTANCE moduleInstance;
extern DWORD errorSlot;

// Records `code` as the calling thread's last error and drops the thread's companion text.
// Other threads' codes and texts are not touched.
void setError(uint32_t code);

// The calling thread's last recorded error code, 0 when none.
uint32_t lastError();

// A buffer of kMessageBufferChars + 1 bytes, emptied, for the companion's text of the calling
// thread's call: what it holds is the text that thread's PXDLerror_string reports until the
// thread records an error. Null when every buffer is taken by other threads (the thread keeps its
// code and its code's text). Allocates nothing.
char* threadMessageBuffer();

// The calling thread's companion text, null when it has none (or it is empty).
const char* threadMessage();

// Gives the calling thread's buffer back; called when the thread ends.
void releaseThreadMessage();

// The thread's slot also carries one mark for the entry lock: set while the thread is inside an
// entry call that has let go of the lock for a while (a call into the companion), so that a
// host callback on that thread calling back in is still known as one. False when the slot
// could not be written (the mark is then as it was).
bool markThreadInCall(bool inCall);
bool threadInCall();

#endif
