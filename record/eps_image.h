// The EPS filter's per-document record, kept in a movable global-heap block named by the image
// handle; every room of the filter reads it, and this room includes none of theirs.
#ifndef PX8EPS_RECORD_EPS_IMAGE_H
#define PX8EPS_RECORD_EPS_IMAGE_H

#include <cstdint>

#include "family/pxdl_api.h"

// The first 32 bytes of a document. In the binary form this is the published binary EPS header
// (little-endian words); in the text form `psOffset` and `psLength` are set by the parse.
struct EpsHeader {
    uint8_t magic[4];
    uint32_t psOffset;
    uint32_t psLength;
    uint32_t wmfOffset;
    uint32_t wmfLength;
    uint32_t tiffOffset;
    uint32_t tiffLength;
    uint16_t checksum;
    uint8_t following[2];
};
static_assert(sizeof(EpsHeader) == 32, "the header is 32 bytes");

// Checkpoints of a record's row data: the stream position where data row i x stride is read
// from, for i below this count. The stride is chosen when the image is parsed so that its rows
// fit the table (1 for an image of up to 1024 rows, 2 up to 2048, ...). A row always starts on
// a new byte, so its position is all the decoder needs to go on from there.
constexpr uint32_t kRowCheckpoints = 1024;

// A record's next row when it is not known: the data ended inside a row.
constexpr uint32_t kNoRow = 0xFFFFFFFFu;

struct EpsImage {
    uint32_t source;                 // host value, handed back to `open` and the companion
    uint32_t stream;                 // the document's stream; 0 while closed
    const StreamProcs* streamProcs;  // the host's callbacks
    uint32_t baseOffset;             // stream position of the document's first byte
    uint32_t hostParam;              // fifth argument of PXDLinit_image; never read
    HGLOBAL tiffImage;               // the companion's image in preview mode
    HMODULE tiffModule;              // the companion's module in preview mode
    float bbox[4];                   // llx, lly, urx, ury in points
    int32_t width;                   // pixels
    int32_t height;                  // pixels
    EpsHeader header;
    uint32_t hasImageData;           // 1 in embedded-image mode
    uint16_t resolution;             // dots per inch
    uint16_t bitsPerPixel;
    uint16_t bytesPerRow;
    uint32_t dataStart;              // stream position just after the `beginimage` line

    // Where this record's own reading of its rows stands (embedded-image mode). The reader's
    // buffer is shared by every record: these let a record go on reading whoever used it since.
    uint32_t readerSerial;           // names the record to the reader; unique, never 0
    uint32_t nextRow;                // data row the next read delivers first, or kNoRow
    uint32_t rowPosition;            // stream position from which that row is read
    uint32_t checkpointStride;       // data rows from one checkpoint to the next, at least 1
    uint32_t checkpointCount;        // checkpoints known, for rows 0, stride, 2 x stride, ...
    uint32_t checkpoints[kRowCheckpoints];
};

// Flags of the record's block: movable, zero-filled, shareable (0x2042).
constexpr unsigned kRecordBlockFlags = GMEM_MOVEABLE | GMEM_ZEROINIT | GMEM_SHARE;

// Locks the record named by `handle`; on failure records ERR_HANDLE and returns null.
EpsImage* lockImage(HGLOBAL handle);

// Releases the lock that lockImage took.
void unlockImage(HGLOBAL handle);

inline bool inEmbeddedImageMode(const EpsImage* image) { return image->hasImageData != 0; }
inline bool inPreviewMode(const EpsImage* image) { return image->tiffModule != nullptr; }

#endif
