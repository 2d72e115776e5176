// The one place that decides where a document's pixels come from, for every command that reads
// them: the filter's rows (an embedded image or a preview), or, where the filter has none, one
// of our own picture readers (an EPSI preview, Photoshop's image data).
#ifndef PX8EPS_HOST_PIXELS_PIXEL_SOURCE_H
#define PX8EPS_HOST_PIXELS_PIXEL_SOURCE_H

#include <cstdint>
#include <memory>
#include <string>

#include "host/commands/commands.h"
#include "pictures/pictures.h"

// A picture one of our readers found in a document the filter shows no pixels of.
struct DocumentPicture {
    std::unique_ptr<PictureInput> input;
    std::unique_ptr<PictureReader> reader;  // null when there is none, or it cannot be read
    std::string problem;                    // why a picture found cannot be read, else ""
};

// Whether our readers are asked for this document: the filter took it as a placeholder, or
// refused a binary document only for its metafile preview (status 9), or a text document
// only for want of a bounding box (status 3). `desc` is the filter's description, or null
// when it refused the document.
bool readersAsked(const Document& d, const Description* desc);

// Looks for a picture in the document `d` names (readersAsked must hold).
void findDocumentPicture(const Document& d, DocumentPicture* picture);

// The pixels a command reads, and how.
class PixelSource {
public:
    // The description of the pixels: the filter's, or one made for the picture in the family's
    // conventions (mode "picture").
    Description desc;
    // "" for the filter's rows, else the picture's kind ("epsi", "photoshop").
    const char* source = "";

    // Row 0 next. False, after a message naming the document, when the rows cannot be read.
    bool start(const FilterEntries& f, const Document& d);
    // The next `count` rows, bottom-up in `strip`, `rowBytes` apart. False after a message.
    bool read(const FilterEntries& f, const Document& d, uint8_t* strip, uint32_t count,
              uint32_t rowBytes);
    // The rows are done with.
    void finish(const FilterEntries& f, const Document& d);

    DocumentPicture picture;
};

// Decides where the pixels of the opened document `d` come from, for the command named by
// `purpose` ("extract", "show"; `depthRefusal` as unreadableRows takes it). Returns EXIT_DONE
// with `out` ready to start, or EXIT_REFUSED after the message that says why there are none.
int choosePixels(const FilterEntries& f, const Document& d, const char* purpose,
                 const std::string& depthRefusal, PixelSource* out);

#endif
