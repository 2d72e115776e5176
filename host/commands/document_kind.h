// What a person is told about a file the filter refused: whether it is an EPS document at all.
#ifndef PX8EPS_HOST_COMMANDS_DOCUMENT_KIND_H
#define PX8EPS_HOST_COMMANDS_DOCUMENT_KIND_H

#include <cstddef>
#include <cstdint>
#include <string>

// The bytes the filter reads before it decides anything: a binary header, or the start of the
// text form.
constexpr size_t kDocumentLeadBytes = 32;

// Why a file whose first `count` bytes (at most kDocumentLeadBytes read, fewer only when the
// file ends first) are `first` is not an EPS document, in a person's words ("the file is
// empty", "it holds 4 bytes, ...", "it is a PDF document", ...), or "" when it starts as one
// does: with the binary header's magic or with "%!".
std::string notEpsReason(const uint8_t* first, size_t count);

// The text shown for a refusal: the filter's own `filterText`, after "not an EPS document
// (REASON); the filter says: " when `reason` is not "".
std::string refusalText(const std::string& reason, const std::string& filterText);

#endif
