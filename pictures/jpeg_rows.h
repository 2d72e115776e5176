// A JPEG image read row by row with libjpeg-turbo from a DataStream.
#ifndef PX8EPS_PICTURES_JPEG_ROWS_H
#define PX8EPS_PICTURES_JPEG_ROWS_H

#include <cstdint>
#include <string>

#include "pictures/data_streams.h"

class JpegRows {
public:
    JpegRows();
    ~JpegRows();
    JpegRows(const JpegRows&) = delete;
    JpegRows& operator=(const JpegRows&) = delete;

    // Reads the header from `in` (which must outlive this) and starts decoding: gray, RGB
    // (no colour transform asked of a three-component image that says it has none) or CMYK.
    bool begin(DataStream* in, std::string* error);
    uint32_t width() const;
    uint32_t height() const;
    int components() const;
    // Whether the image marks itself as Adobe's, whose CMYK samples are stored inverted.
    bool adobe() const;
    // The next row, width() x components() bytes. False, with the reason, when the data are
    // broken or end early.
    bool row(uint8_t* out, std::string* error);

    struct State;  // libjpeg's state, kept out of this header

private:
    State* state_;
};

#endif
