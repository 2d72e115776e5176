/*
 * Forwards preview work on a TIFF image to another loaded module, looking up each function by
 * ordinal in the record's tiffModule on every call. companionInit has the image created and its
 * handle put in tiffImage, which the other image calls pass back. A missing function turns into an
 * error and status of our own, marked in failureIsOurs. companionFetchError reads that mark, so it
 * belongs right after the call whose status it is given.
 */
#include "preview/companion.h"

#include "record/errors.h"

namespace {
// Set while the last failure of a preview call is our own (an entry was missing), so that the
// companion's text does not replace ours. Process-wide like the reader and the message buffer:
// it is set and read within one entry call, and the host runs no two such calls at once.
bool failureIsOurs = false;

template <typename Entry>
Entry bindEntry(const EpsImage* record, int ordinal) {
    // Null when the module has no such ordinal, so callers test before calling. Nothing checks the
    // cast: Entry must match the function behind the number.
    return reinterpret_cast<Entry>(
        reinterpret_cast<void*>(GetProcAddress(record->tiffModule, MAKEINTRESOURCEA(ordinal))));
}

int32_t missingEntry(uint32_t code, int32_t status) {
    setError(code);
    failureIsOurs = true;
    return status;
}
}  // namespace

HMODULE findCompanion() { return GetModuleHandleA(COMPANION_MODULE_NAME); }

int companionInit(EpsImage* record, uint32_t second, uint32_t offset) {
    PxInitImage init = bindEntry<PxInitImage>(record, 3);
    // The null test comes first, so a missing entry is not called. A result other than 1 counts as
    // failure.
    if (init == nullptr || init(record->source, &record->tiffImage, second, offset, 0,
                                record->streamProcs) != 1) {
        setError(ERR_READ);
        return 0;
    }
    return 1;
}

int32_t companionOpen(EpsImage* record) {
    failureIsOurs = false;
    PxOpen open = bindEntry<PxOpen>(record, 5);
    if (open == nullptr) return missingEntry(ERR_OPEN, STATUS_OPEN_FAILED);
    return open(record->tiffImage, record->stream);
}

void companionCloseKeep(EpsImage* record) {
    // Leaves failureIsOurs alone, so closing between a failed call and its error fetch does not
    // lose the mark.
    PxCloseKeep closeKeep = bindEntry<PxCloseKeep>(record, 6);
    if (closeKeep != nullptr) closeKeep(record->tiffImage);
}

void companionCloseImage(EpsImage* record) {
    PxCloseImage closeImage = bindEntry<PxCloseImage>(record, 4);
    if (closeImage != nullptr) closeImage(record->tiffImage);
}

int32_t companionReadRows(EpsImage* record, void* buffer, uint32_t rows, uint32_t rowSize,
                          uint32_t skipBytes) {
    failureIsOurs = false;
    PxReadRows readRows = bindEntry<PxReadRows>(record, 7);
    if (readRows == nullptr) return missingEntry(ERR_READ, STATUS_BAD_FILE);
    return readRows(record->tiffImage, buffer, rows, rowSize, skipBytes, 0);
}

int32_t companionSetRow(EpsImage* record, uint32_t row) {
    failureIsOurs = false;
    PxSetRow setRow = bindEntry<PxSetRow>(record, 8);
    if (setRow == nullptr) return missingEntry(ERR_READ, STATUS_BAD_FILE);
    return setRow(record->tiffImage, row);
}

int32_t companionBuildDibHead(EpsImage* record, DibInfo* info) {
    failureIsOurs = false;
    PxBuildDibHead build = bindEntry<PxBuildDibHead>(record, 9);
    if (build == nullptr) return missingEntry(ERR_READ, STATUS_BAD_FILE);
    return build(record->tiffImage, info);
}

void companionFetchError(EpsImage* record, int32_t status) {
    // Copied and cleared ahead of the early return, so one mark holds back at most one fetch.
    const bool ours = failureIsOurs;
    failureIsOurs = false;
    if (status == STATUS_OK || ours) return;
    PxErrorString errorString = bindEntry<PxErrorString>(record, 14);
    char* text = errorString != nullptr ? threadMessageBuffer() : nullptr;
    if (text == nullptr) return;
    errorString(text, kMessageBufferChars);
    // Ends the text even if the companion filled the whole size it was given; the buffer therefore
    // needs kMessageBufferChars + 1 bytes.
    text[kMessageBufferChars] = '\0';
}
