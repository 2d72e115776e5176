// The bytes a picture reader reads: a document through a few calls, so that the same readers
// serve a file of the host, a block of memory and the fuzz targets.
#ifndef PX8EPS_PICTURES_PICTURE_INPUT_H
#define PX8EPS_PICTURES_PICTURE_INPUT_H

#include <cstddef>
#include <cstdint>

class PictureInput {
public:
    virtual ~PictureInput() = default;
    // Moves to byte `offset` of the document. False when it cannot.
    virtual bool seek(uint64_t offset) = 0;
    // Reads up to `size` bytes from where the input stands; 0 at the end or on a failure.
    virtual size_t read(uint8_t* buffer, size_t size) = 0;
};

// A block of memory as a PictureInput (the block must outlive it).
class MemoryPictureInput : public PictureInput {
public:
    MemoryPictureInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool seek(uint64_t offset) override {
        if (offset > size_) return false;
        at_ = static_cast<size_t>(offset);
        return true;
    }
    size_t read(uint8_t* buffer, size_t size) override;

private:
    const uint8_t* data_;
    size_t size_, at_ = 0;
};

#endif
