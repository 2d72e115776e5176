// One host session over one document, as a host runs it: recognise, create the record, describe
// it, open, position, read rows, close and reopen, and free; every status and error text is
// checked against what the entry may return, and afterwards no block or stream may be left.
#ifndef PX8EPS_FUZZ_IMPORT_SESSION_H
#define PX8EPS_FUZZ_IMPORT_SESSION_H

#include <cstddef>
#include <cstdint>

struct ImportConfig {
    uint32_t padding = 0;        // bytes in front of the document: the base offset
    uint32_t slice = 0;          // most bytes one read delivers (0: no limit)
    bool sliceHeader = false;    // the 32-byte header read is sliced as well
    bool companion = false;      // the stand-in companion is loaded
    uint16_t failOrdinal = 0;    // companion entry that answers status 3 (0: none)
    uint16_t hideOrdinal = 0;    // companion entry that is missing (0: none)
    bool openFirst = false;      // PXDLopen before the rows
    bool reopen = false;         // PXDLclose_keep, PXDLopen and another run of rows
    bool rowsWithoutSetRow = false;  // one read of rows before any PXDLset_row
    uint16_t row = 0;            // first row of the run
    uint16_t rowsPerCall = 1;
    int32_t rowSizeDelta = 0;    // row size = bytes per row + delta (clamped at 0)
    uint16_t skipBytes = 0;
    uint16_t calls = 1;          // reads of rows in the run
    bool wholeSource = true;     // print the whole bitmap, else `source`
    int32_t source[4] = {0, 0, 0, 0};  // left, top, right, bottom in pixels
    int32_t scale = 1;           // device units per logical unit of the devices (may be < 0)
    int32_t previewWidth = 612;  // the size the companion's header gives
    int32_t previewHeight = 792;
    // One misbehaving host callback: the `faultCall`-th call of its kind (0: none).
    uint8_t fault = 0;           // 1 open refused, 2 read of 1 byte, 3 read of nothing,
                                 // 4 read claiming 0xFFFFFFFF, 5 read claiming 0,
                                 // 6 seek answering 0xFFFFFFFF, 7 seek answering 0
    uint16_t faultCall = 0;
};

// Runs the session; aborts when a check fails.
void runImport(const uint8_t* document, size_t size, const ImportConfig& config);

#endif
