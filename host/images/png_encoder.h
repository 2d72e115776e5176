// The image data of a PNG file, made on several threads: DIB rows in, one zlib stream out, in
// pieces, each to become an IDAT chunk.
//
// The rows are cut into jobs of pngJobRows whole rows each (the last job may hold fewer). Each job's rows are turned into PNG rows,
// filtered and deflated on its own, with the last 32 KiB of the job before it as its
// dictionary (none for run-length matching, which looks back one byte), and flushed to a byte
// boundary; the last job ends the deflate stream; the Adler-32 values of the jobs are
// combined. The cut depends only on the image and the settings, so the bytes are the same
// whatever the number of threads. At most two jobs per thread are in memory at a time, so
// memory stays the same whatever the image's size.
#ifndef PX8EPS_HOST_IMAGES_PNG_ENCODER_H
#define PX8EPS_HOST_IMAGES_PNG_ENCODER_H

#include <cstddef>
#include <cstdint>

// Filtered bytes a job holds at least (whole rows; the last job may hold fewer) with zlib's
// `strategy`: 32 KiB for run-length matching, 64 KiB (as much again as the history it is
// given) for the others; smaller jobs cost more in the file than they gain in threads.
size_t pngJobBytes(int strategy);

// Rows a job holds (the last may hold fewer): enough for pngJobBytes, and with history at
// least 16, since each cut costs the file more when the history spans only a few long rows
// (8-bit rows of 8192 pixels: 64 KiB jobs made a file 0.5 % larger than one stream).
uint32_t pngJobRows(int strategy, size_t filteredRowBytes);

struct PngEncoderSettings {
    int32_t bitCount = 8;  // of the DIB rows: 1, 4, 8, 16, 24 or 32
    int32_t width = 0;
    int32_t height = 0;
    int level = 6;          // zlib's 0 (stored) to 9
    uint8_t filters = 1;    // the row filters rows may get (PNG_FILTERS_... of png_rows.h)
    int strategy = 0;       // zlib's Z_DEFAULT_STRATEGY, Z_FILTERED, Z_RLE, ...
    int memLevel = 8;       // zlib's 1 to 9
    unsigned threads = 1;   // 1: every job on the calling thread
};

// Takes the next piece of the zlib stream (in order, on the thread that puts the rows and
// finishes). Returns false to stop the image (a write failed).
using PngPieceSink = bool (*)(void* context, const uint8_t* bytes, size_t count);

struct PngEncoder;

// Starts an image. Null when memory runs short or the settings are out of range. When some
// of the threads cannot be started, the image is made on those that could.
PngEncoder* pngEncoderStart(const PngEncoderSettings& settings, PngPieceSink sink, void* context);

// Takes the next row (top row first) in the DIB's layout. False when the sink refused a piece,
// deflate failed, or every row has already been given.
bool pngEncoderPutRow(PngEncoder* encoder, const uint8_t* row);

// After the last row: waits for the remaining jobs and hands out the rest of the stream. False
// when a piece was refused, deflate failed, or rows are missing.
bool pngEncoderFinish(PngEncoder* encoder);

// Stops the threads and frees the encoder (finished or not).
void pngEncoderFree(PngEncoder* encoder);

// Threads worth starting here: the processors this process may run on, at most 16, and at most
// EPSFILTER_ENCODER_THREADS when that holds a number from 1 up (a batch sets it in its workers).
unsigned pngEncoderThreads();

#endif
