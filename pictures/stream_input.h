// A document read through the family's stream callbacks as a PictureInput: a handle of its own
// on the source, so that its position is apart from the filter's.
#ifndef PX8EPS_PICTURES_STREAM_INPUT_H
#define PX8EPS_PICTURES_STREAM_INPUT_H

#include <cstddef>
#include <cstdint>

#include "family/pxdl.h"
#include "pictures/picture_input.h"

class StreamPictureInput : public PictureInput {
public:
    // Opens a handle on `source` through `procs` (which must outlive this).
    StreamPictureInput(const StreamProcs* procs, uint32_t source);
    ~StreamPictureInput() override;
    StreamPictureInput(const StreamPictureInput&) = delete;
    StreamPictureInput& operator=(const StreamPictureInput&) = delete;

    // Whether the handle could be opened; an input that is not reads nothing.
    bool opened() const { return stream_ != 0; }
    bool seek(uint64_t offset) override;
    size_t read(uint8_t* buffer, size_t size) override;

private:
    const StreamProcs* procs_;
    uint32_t stream_ = 0;
};

// The first four bytes of the document, or zeros.
void firstBytes(PictureInput* input, uint8_t head[4]);

#endif
