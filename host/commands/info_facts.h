// What info shows of a document beside the filter's view: its sections, the comments people
// look for and the pictures it carries, read by the host itself with bounded work.
#ifndef PX8EPS_HOST_COMMANDS_INFO_FACTS_H
#define PX8EPS_HOST_COMMANDS_INFO_FACTS_H

#include <cstdint>
#include <string>

#include "host/pixels/document_sections.h"

struct DocumentFacts {
    bool read = false;          // the file could be read at all
    std::string headerProblem;  // a binary header whose PostScript section is not in the file
    DocumentSections sections;
    DocumentComments comments;
};

// Reads the facts of the document the host's file stream knows as `source`
// (host/files/file_stream.h: a named file, or an input read whole such as standard input);
// `read` stays false when it cannot be opened.
DocumentFacts readDocumentFacts(uint32_t source);

// The facts as lines for info's text output, each indented by two spaces, comment texts with
// their control characters escaped.
std::string documentFactsText(const DocumentFacts& facts);

// The facts as the JSON member "document":{...} (with a leading comma), or "" when unread.
std::string documentFactsJson(const DocumentFacts& facts);

#endif
