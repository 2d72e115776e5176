/*
 * Decides whether a document's pixels come from the filter or from one of the picture readers,
 * then serves the rows from there. choosePixels settles the source and fills in the description;
 * after it succeeds a command calls start, then read for each strip, then finish. Those three look
 * only at whether picture.reader is set, so it must not change in between. Failures are reported
 * here with the document's path, and callers just stop.
 */
#include "host/pixels/pixel_source.h"

#include <cstring>

#include "host/files/file_stream.h"
#include "host/images/bmp_writer.h"
#include "pictures/picture_choice.h"
#include "pictures/stream_input.h"
#include "resources/texts.h"

namespace {
// The description of a picture's rows as the filter's would be: the header and the palette.
Description pictureDescription(const PictureFacts& facts) {
    Description desc;
    desc.status = STATUS_OK;
    desc.mode = "picture";
    BITMAPINFOHEADER& h = desc.header;
    h.biSize = sizeof h;
    h.biWidth = facts.width;
    h.biHeight = facts.height;
    h.biPlanes = 1;
    h.biBitCount = facts.bitCount;
    // The product is taken in 64 bits and capped, since the header field holds only 32.
    h.biSizeImage = static_cast<uint32_t>(
        std::min<uint64_t>(0xFFFFFFFFu, dibRowBytes(facts.bitCount, facts.width) *
                                            static_cast<uint64_t>(facts.height)));
    desc.info.width = facts.width;
    desc.info.height = facts.height;
    desc.info.flags = 6;
    // Header first, then the palette's 4-byte entries with no gap.
    desc.block.resize(sizeof h + 4 * facts.paletteEntries);
    std::memcpy(desc.block.data(), &h, sizeof h);
    std::memcpy(desc.block.data() + sizeof h, facts.palette, 4 * facts.paletteEntries);
    return desc;
}
}  // namespace

bool readersAsked(const Document& d, const Description* desc) {
    // The mode is compared only when the description succeeded; a null one counts as no
    // placeholder.
    const bool placeholder = desc != nullptr && desc->status == STATUS_OK &&
                             std::strcmp(desc->mode, "placeholder") == 0;
    return picturesAsked(d.status, d.error.c_str(), placeholder);
}

void findDocumentPicture(const Document& d, DocumentPicture* picture) {
    *picture = DocumentPicture();
    // The early returns below leave both reader and problem empty, which choosePixels takes as no
    // picture found and answers with the filter's own result.
    auto input = std::make_unique<StreamPictureInput>(fileStreamProcs(), d.source);
    if (!input->opened()) return;
    uint8_t head[4];
    firstBytes(input.get(), head);
    // A refused document is read only where the refusal names what the readers pass by.
    if (!picturesReadable(d.status, head)) return;
    picture->reader = findPicture(input.get(), &picture->problem);
    // Moving the pointer leaves the input at the same address, so a reader that refers to it stays
    // valid. DocumentPicture declares input before reader, so the reader is destroyed first.
    picture->input = std::move(input);
}

bool PixelSource::start(const FilterEntries& f, const Document& d) {
    if (picture.reader != nullptr) {
        std::string error;
        // The refusal carries STATUS_OK because no filter status lies behind a reader's failure.
        if (picture.reader->start(&error)) return true;
        reportRefusal(d.path, error, STATUS_OK);
        return false;
    }
    int32_t status = f.PXDLopen(d.image, 0);
    // The row is set only once the open succeeded, and the first failing status is the one
    // reported.
    if (status == STATUS_OK) status = f.PXDLset_row(d.image, 0);
    if (status == STATUS_OK) return true;
    reportRefusal(d.path, filterError(f), status);
    return false;
}

bool PixelSource::read(const FilterEntries& f, const Document& d, uint8_t* strip, uint32_t count,
                       uint32_t rowBytes) {
    if (picture.reader != nullptr) {
        std::string error;
        if (picture.reader->readRows(strip, count, rowBytes, &error)) return true;
        reportRefusal(d.path, error, STATUS_OK);
        return false;
    }
    const int32_t status = f.PXDLread_rows(d.image, strip, count, rowBytes, 0, 0);
    if (status == STATUS_OK) return true;
    reportRefusal(d.path, filterError(f), status);
    return false;
}

void PixelSource::finish(const FilterEntries& f, const Document& d) {
    // Only the filter has something to close here; a reader lives until its DocumentPicture is
    // destroyed or reset.
    if (picture.reader == nullptr) f.PXDLclose_keep(d.image);
}

int choosePixels(const FilterEntries& f, const Document& d, const char* purpose,
                 const std::string& depthRefusal, PixelSource* out) {
    // A document the filter refused is never described, so readersAsked gets null for it.
    const bool described = d.status == STATUS_OK && describeDocument(f, d, &out->desc);
    if (readersAsked(d, described ? &out->desc : nullptr)) {
        findDocumentPicture(d, &out->picture);
        if (out->picture.reader != nullptr) {
            // Replaces whatever the filter described, such as a placeholder, so that the depth
            // check below judges the picture's own rows.
            out->desc = pictureDescription(out->picture.reader->facts());
            out->source = pictureKindName(out->picture.reader->facts().kind);
            const std::string problem = unreadableRows(out->desc, purpose, depthRefusal);
            if (problem.empty()) return EXIT_DONE;
            return reportRefusal(d.path, problem, STATUS_OK);
        }
        // A picture that was found but cannot be read is reported ahead of the filter's refusal.
        if (!out->picture.problem.empty()) {
            return reportRefusal(d.path, out->picture.problem, STATUS_OK);
        }
    }
    // With no picture in play the filter's answer stands: its refusal of the document first, then
    // a failed description, then rows the command cannot use.
    if (d.status != STATUS_OK) return reportRefusal(d.path, d.error, d.status);
    if (!described) return reportRefusal(d.path, out->desc.error, out->desc.status);
    const std::string problem = unreadableRows(out->desc, purpose, depthRefusal);
    if (!problem.empty()) return reportRefusal(d.path, problem, out->desc.status);
    return EXIT_DONE;
}
