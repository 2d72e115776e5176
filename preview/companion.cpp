/*
 * Forwards each preview operation to the companion module by looking up an ordinal, letting the
 * family's lock go and calling the entry found. A missing entry is dealt with before the lock is
 * let go, so the error is recorded with the lock state the caller had. Apart from companionInit,
 * which fills in the record, the calls work on a CompanionImage copy and never touch the record.
 */
#include "preview/companion.h"

#include "filter/entry_lock.h"
#include "record/errors.h"

namespace {
template <typename Entry>
Entry bindEntry(HMODULE module, int ordinal) {
    // The address is looked up again at each call and not cached. Nothing checks the signature, so
    // Entry must match what the companion exports at that ordinal.
    return reinterpret_cast<Entry>(
        reinterpret_cast<void*>(GetProcAddress(module, MAKEINTRESOURCEA(ordinal))));
}

int32_t missingEntry(uint32_t code, int32_t status) {
    setError(code);
    return status;
}

// After a call that ended with `status`: unless it succeeded, the companion's text goes into
// the calling thread's message buffer.
int32_t withCompanionText(HMODULE module, int32_t status) {
    if (status == STATUS_OK) return status;
    PxErrorString errorString = bindEntry<PxErrorString>(module, 14);
    // A companion without ordinal 14, or a thread without a buffer, costs only the text: the
    // status still reaches the caller.
    char* text = errorString != nullptr ? threadMessageBuffer() : nullptr;
    if (text == nullptr) return status;
    errorString(text, kMessageBufferChars);
    // Ends the text even if the companion filled the whole size it was given; the buffer must
    // therefore hold kMessageBufferChars + 1 characters.
    text[kMessageBufferChars] = '\0';
    return status;
}
}  // namespace

HMODULE findCompanion() { return GetModuleHandleA(COMPANION_MODULE_NAME); }

CompanionImage companionOf(const EpsImage* record) {
    return CompanionImage{record->tiffModule, record->tiffImage};
}

int companionInit(EpsImage* record, uint32_t second, uint32_t offset) {
    PxInitImage init = bindEntry<PxInitImage>(record->tiffModule, 3);
    if (init == nullptr) {
        setError(ERR_READ);
        return 0;
    }
    // Copied while the lock is still held; the companion likewise writes its handle to a local,
    // not into the record.
    const uint32_t source = record->source;
    const StreamProcs* procs = record->streamProcs;
    HGLOBAL image = nullptr;
    int32_t status;
    {
        // The inner block ends this object's life before the record is written below.
        const LockLetGo outside;
        status = init(source, &image, second, offset, 0, procs);
    }
    record->tiffImage = image;
    // Success is 1 here, not STATUS_OK as in the calls below.
    if (status != 1) {
        setError(ERR_READ);
        return 0;
    }
    return 1;
}

int32_t companionOpen(CompanionImage companion, uint32_t stream) {
    PxOpen open = bindEntry<PxOpen>(companion.module, 5);
    if (open == nullptr) return missingEntry(ERR_OPEN, STATUS_OPEN_FAILED);
    // Lives until the return expression is done, so the fetch of the error text also runs with the
    // lock let go.
    const LockLetGo outside;
    return withCompanionText(companion.module, open(companion.image, stream));
}

void companionCloseKeep(CompanionImage companion) {
    PxCloseKeep closeKeep = bindEntry<PxCloseKeep>(companion.module, 6);
    if (closeKeep == nullptr) return;
    const LockLetGo outside;
    closeKeep(companion.image);
}

void companionCloseImage(CompanionImage companion) {
    PxCloseImage closeImage = bindEntry<PxCloseImage>(companion.module, 4);
    if (closeImage == nullptr) return;
    const LockLetGo outside;
    closeImage(companion.image);
}

int32_t companionReadRows(CompanionImage companion, void* buffer, uint32_t rows,
                          uint32_t rowSize, uint32_t skipBytes) {
    PxReadRows readRows = bindEntry<PxReadRows>(companion.module, 7);
    if (readRows == nullptr) return missingEntry(ERR_READ, STATUS_BAD_FILE);
    const LockLetGo outside;
    return withCompanionText(companion.module,
                             readRows(companion.image, buffer, rows, rowSize, skipBytes, 0));
}

int32_t companionSetRow(CompanionImage companion, uint32_t row) {
    PxSetRow setRow = bindEntry<PxSetRow>(companion.module, 8);
    if (setRow == nullptr) return missingEntry(ERR_READ, STATUS_BAD_FILE);
    const LockLetGo outside;
    return withCompanionText(companion.module, setRow(companion.image, row));
}

int32_t companionBuildDibHead(CompanionImage companion, DibInfo* info) {
    PxBuildDibHead build = bindEntry<PxBuildDibHead>(companion.module, 9);
    if (build == nullptr) return missingEntry(ERR_READ, STATUS_BAD_FILE);
    const LockLetGo outside;
    return withCompanionText(companion.module, build(companion.image, info));
}
