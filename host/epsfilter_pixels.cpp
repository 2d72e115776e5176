/*
 * Decides where a document's pixels come from and delivers them in strips, whichever source that
 * is. choosePixels describes the document through the filter and, for a placeholder or one of two
 * particular refusals, searches the file for a picture that the host's own readers can decode. The
 * choice is stored in PixelSource: a non-null `picture.reader` sends start and read to that
 * reader, a null one to the filter. Callers choose first, then start, read the strips in order and
 * finish.
 */
#include "host/epsfilter_pixels.h"

#include <cstring>

#include "host/bmp_writer.h"
#include "host/file_stream.h"
#include "resources/texts.h"

namespace {
// The document through the host's own stream callbacks, a handle of its own.
class StreamPictureInput : public PictureInput {
public:
    // A handle of its own on the document the host's file stream knows as `source`.
    explicit StreamPictureInput(uint32_t source) : procs_(fileStreamProcs()) {
        // Zero marks a stream that is not open; seek, read and the destructor all test for it.
        if (procs_->open(source, 0, &stream_) != 1) stream_ = 0;
    }
    ~StreamPictureInput() override {
        if (stream_ != 0) procs_->close(stream_);
    }
    bool opened() const { return stream_ != 0; }
    bool seek(uint64_t offset) override {
        // The callback takes a 32-bit offset, so a larger one would wrap: 0x100000000 would land
        // at 0 and appear to work.
        if (stream_ == 0 || offset > 0xFFFFFFFFull) return false;
        return procs_->seek(stream_, static_cast<uint32_t>(offset), 0) == offset;
    }
    size_t read(uint8_t* buffer, size_t size) override {
        if (stream_ == 0) return 0;
        // One call asks for at most 1 GiB, so a larger request comes back short and the caller has
        // to go by the returned count.
        const uint32_t count = static_cast<uint32_t>(std::min<size_t>(size, 1u << 30));
        return procs_->read(stream_, buffer, count);
    }

private:
    const StreamProcs* procs_;
    uint32_t stream_ = 0;
};

// The first four bytes of the document, or zeros.
void firstBytes(PictureInput* input, uint8_t head[4]) {
    // After a failed seek the zeros remain, and they match neither signature tested in
    // findDocumentPicture.
    std::memset(head, 0, 4);
    if (input->seek(0)) input->read(head, 4);
}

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
    // The field has 32 bits, so the size is capped instead of wrapping: 40000 x 40000 pixels at 24
    // bits take 120000 * 40000 = 4.8 billion bytes, which is stored as 0xFFFFFFFF.
    h.biSizeImage = static_cast<uint32_t>(
        std::min<uint64_t>(0xFFFFFFFFu, dibRowBytes(facts.bitCount, facts.width) *
                                            static_cast<uint64_t>(facts.height)));
    desc.info.width = facts.width;
    desc.info.height = facts.height;
    // The same value that describeDocument takes for an embedded image.
    desc.info.flags = 6;
    desc.block.resize(sizeof h + 4 * facts.paletteEntries);
    std::memcpy(desc.block.data(), &h, sizeof h);
    std::memcpy(desc.block.data() + sizeof h, facts.palette, 4 * facts.paletteEntries);
    return desc;
}
}  // namespace

// An accepted document qualifies only as a placeholder, when there are no rows to lose by looking
// elsewhere. `desc` is null when the description failed, which rules the readers out.
bool readersAsked(const Document& d, const Description* desc) {
    if (d.status == STATUS_OK) {
        return desc != nullptr && desc->status == STATUS_OK &&
               std::strcmp(desc->mode, "placeholder") == 0;
    }
    // The error text is compared as well, because the status alone would also let in refusals made
    // for other reasons.
    return (d.status == STATUS_NOT_SUPPORTED && d.error == TEXT_ERR_METAFILE) ||
           (d.status == STATUS_BAD_FILE && d.error == TEXT_ERR_READ);
}

// Leaves `reader` null when nothing usable is found, with `problem` telling why if the search gave
// a reason. An early return destroys `input` and so closes its handle.
void findDocumentPicture(const Document& d, DocumentPicture* picture) {
    *picture = DocumentPicture();
    auto input = std::make_unique<StreamPictureInput>(d.source);
    if (!input->opened()) return;
    uint8_t head[4];
    firstBytes(input.get(), head);
    // C5 D0 D3 C6 is the signature of a binary EPS file, whose header comes before the PostScript.
    const bool binary = head[0] == 0xC5 && head[1] == 0xD0 && head[2] == 0xD3 && head[3] == 0xC6;
    const bool text = head[0] == '%' && head[1] == '!';
    // A refused document is read only where the refusal names what the readers pass by.
    if (d.status == STATUS_NOT_SUPPORTED && !binary) return;
    if (d.status == STATUS_BAD_FILE && !text) return;
    picture->reader = findPicture(input.get(), &picture->problem);
    // The search was given a bare pointer to this input. Moving the owner keeps the object at the
    // same address, so it lives on beside the reader.
    picture->input = std::move(input);
}

bool PixelSource::start(const FilterEntries& f, const Document& d) {
    if (picture.reader != nullptr) {
        std::string error;
        if (picture.reader->start(&error)) return true;
        // STATUS_OK because the filter did not fail here; reportRefusal then prints the text
        // without a status number.
        reportRefusal(d.path, error, STATUS_OK);
        return false;
    }
    int32_t status = f.PXDLopen(d.image, 0);
    // Reading begins at row 0; the calls to read carry no row number, so each strip continues
    // where the last one ended.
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
    // Only the filter's path was opened with PXDLopen, so only that one is closed; the document's
    // image stays open for closeDocument.
    if (picture.reader == nullptr) f.PXDLclose_keep(d.image);
}

// Prints the reason itself whenever it returns anything but EXIT_DONE, so callers need only pass
// the status on.
int choosePixels(const FilterEntries& f, const Document& d, const char* purpose,
                 const std::string& depthRefusal, PixelSource* out) {
    const bool described = d.status == STATUS_OK && describeDocument(f, d, &out->desc);
    if (readersAsked(d, described ? &out->desc : nullptr)) {
        findDocumentPicture(d, &out->picture);
        if (out->picture.reader != nullptr) {
            // Replaces the filter's description, so from here on size, depth and palette are those
            // of the picture that will be read.
            out->desc = pictureDescription(out->picture.reader->facts());
            out->source = pictureKindName(out->picture.reader->facts().kind);
            const std::string problem = unreadableRows(out->desc, purpose, depthRefusal);
            if (problem.empty()) return EXIT_DONE;
            return reportRefusal(d.path, problem, STATUS_OK);
        }
        if (!out->picture.problem.empty()) {
            return reportRefusal(d.path, out->picture.problem, STATUS_OK);
        }
    }
    // Reached when the readers were not asked or found nothing and named no problem; the filter's
    // own verdict then stands.
    if (d.status != STATUS_OK) return reportRefusal(d.path, d.error, d.status);
    if (!described) return reportRefusal(d.path, out->desc.error, out->desc.status);
    const std::string problem = unreadableRows(out->desc, purpose, depthRefusal);
    if (!problem.empty()) return reportRefusal(d.path, problem, out->desc.status);
    return EXIT_DONE;
}
