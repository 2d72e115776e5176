// The encodings of an image's data after its start line, each a stream of the bytes they stand
// for: binary (the bytes themselves), hex digits (white space passed over; any other character
// ends the data) and ASCII85 (white space passed over, "z" four zero bytes, "~>" the end; any
// other character ends the data).
#ifndef PX8EPS_PICTURES_DATA_STREAMS_H
#define PX8EPS_PICTURES_DATA_STREAMS_H

#include <cstddef>
#include <cstdint>
#include <memory>

#include "pictures/byte_reader.h"

class DataStream {
public:
    virtual ~DataStream() = default;
    // Up to `size` bytes; fewer only where the data end.
    virtual size_t read(uint8_t* out, size_t size) = 0;
};

enum class DataEncoding : uint8_t { kBinary, kHex, kAscii85 };

// A stream of the data from where `bytes` stands (which must outlive it).
std::unique_ptr<DataStream> makeDataStream(DataEncoding encoding, ByteReader* bytes);

#endif
