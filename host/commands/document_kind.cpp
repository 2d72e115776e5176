/*
 * Explains in words why a refused file is not an EPS document, judging by its leading bytes alone.
 * notEpsReason checks the length, then the two EPS starts, then a table of other formats;
 * refusalText puts its answer before the filter's own message. An empty reason means the file does
 * start like EPS.
 */
#include "host/commands/document_kind.h"

#include <cstring>

namespace {
const uint8_t kBinaryMagic[4] = {0xC5, 0xD0, 0xD3, 0xC6};

// Files that people mistake for EPS documents, known by their first bytes.
struct KnownKind {
    const char* magic;
    size_t length;
    const char* name;
};
// Lengths are explicit because the TIFF marks contain a zero byte: strlen would give 3 and 2, not
// 4.
const KnownKind kKnownKinds[] = {
    {"%PDF-", 5, "a PDF document"},
    {"\x89PNG\r\n\x1A\n", 8, "a PNG picture"},
    {"\xFF\xD8\xFF", 3, "a JPEG picture"},
    {"II*\0", 4, "a TIFF picture"},
    {"MM\0*", 4, "a TIFF picture"},
    {"GIF8", 4, "a GIF picture"},
};

bool startsWith(const uint8_t* first, size_t count, const void* magic, size_t length) {
    return count >= length && std::memcmp(first, magic, length) == 0;
}
}  // namespace

std::string notEpsReason(const uint8_t* first, size_t count) {
    if (count == 0) return "the file is empty";
    // This precedes the magic tests, so a 10-byte file starting with "%!" is still reported as too
    // short.
    if (count < kDocumentLeadBytes) {
        return "it holds " + std::to_string(count) + (count == 1 ? " byte" : " bytes") +
               ", fewer than the " + std::to_string(kDocumentLeadBytes) +
               " an EPS document starts with";
    }
    if (startsWith(first, count, kBinaryMagic, sizeof kBinaryMagic) ||
        startsWith(first, count, "%!", 2)) {
        return "";
    }
    for (const KnownKind& kind : kKnownKinds) {
        if (startsWith(first, count, kind.magic, kind.length)) {
            return std::string("it is ") + kind.name;
        }
    }
    return "it starts with neither %! nor the binary EPS header";
}

std::string refusalText(const std::string& reason, const std::string& filterText) {
    if (reason.empty()) return filterText;
    return "not an EPS document (" + reason + "); the filter says: " +
           (filterText.empty() ? std::string("nothing") : filterText);
}
