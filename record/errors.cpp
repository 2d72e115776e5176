#include "record/errors.h"

HINSTANCE moduleInstance;
DWORD errorSlot = TLS_OUT_OF_INDEXES;

namespace {
// A thread's slot value: the error code in the low 16 bits, above them the number of the
// thread's text buffer plus 1 (0: none), and one bit that marks a thread inside an entry call
// whose lock it has let go for a while.
constexpr uintptr_t kCodeMask = 0xFFFF;
constexpr unsigned kTextShift = 16;
constexpr uintptr_t kTextMask = uintptr_t{0xFF} << kTextShift;
constexpr uintptr_t kInCallBit = uintptr_t{1} << 30;
static_assert(kThreadTexts < 0xFF, "a text's number fits its bits");

// The texts, each owned by at most one thread. A buffer is taken by the thread that turns its
// word from 0 to 1 and given back only by that thread, which alone reads and writes its text,
// so no lock is needed (a thread's end gives its buffer back inside the loader's lock, where
// waiting for the module's lock could deadlock). All zero at load.
struct ThreadText {
    volatile LONG taken;
    char text[kMessageBufferChars + 1];
};
ThreadText threadTexts[kThreadTexts];

uintptr_t slotValue() { return reinterpret_cast<uintptr_t>(TlsGetValue(errorSlot)); }

bool setSlotValue(uintptr_t value) {
    return TlsSetValue(errorSlot, reinterpret_cast<LPVOID>(value)) != FALSE;
}

// The thread's buffer, or null.
ThreadText* ownText(uintptr_t value) {
    const uintptr_t number = (value & kTextMask) >> kTextShift;
    return (number == 0 || number > kThreadTexts) ? nullptr : &threadTexts[number - 1];
}

void giveBack(ThreadText* text) {
    if (text == nullptr) return;
    text->text[0] = '\0';
    InterlockedExchange(&text->taken, 0);
}
}  // namespace

void setError(uint32_t code) {
    const uintptr_t value = slotValue();
    giveBack(ownText(value));
    setSlotValue((value & kInCallBit) | (code & kCodeMask));
}

uint32_t lastError() { return static_cast<uint32_t>(slotValue() & kCodeMask); }

char* threadMessageBuffer() {
    const uintptr_t value = slotValue();
    ThreadText* text = ownText(value);
    if (text == nullptr) {
        for (uint32_t i = 0; i < kThreadTexts; ++i) {
            if (InterlockedCompareExchange(&threadTexts[i].taken, 1, 0) != 0) continue;
            if (!setSlotValue((value & (kCodeMask | kInCallBit)) |
                              (uintptr_t{i} + 1) << kTextShift)) {
                giveBack(&threadTexts[i]);
                return nullptr;
            }
            text = &threadTexts[i];
            break;
        }
        if (text == nullptr) return nullptr;
    }
    text->text[0] = '\0';
    return text->text;
}

const char* threadMessage() {
    const ThreadText* text = ownText(slotValue());
    return (text == nullptr || text->text[0] == '\0') ? nullptr : text->text;
}

void releaseThreadMessage() {
    const uintptr_t value = slotValue();
    ThreadText* text = ownText(value);
    if (text == nullptr) return;
    giveBack(text);
    setSlotValue(value & (kCodeMask | kInCallBit));
}

bool markThreadInCall(bool inCall) {
    const uintptr_t value = slotValue();
    return setSlotValue(inCall ? value | kInCallBit : value & ~kInCallBit);
}

bool threadInCall() { return (slotValue() & kInCallBit) != 0; }
