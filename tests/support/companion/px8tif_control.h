// The stand-in companion TIFF filter "px8tif.dil": what a test can script and read back.
// Its entries sit at the ordinals of the family's table (3 to 9 and 14); the control entries
// are bound by name.
#ifndef PX8EPS_TESTS_COMPANION_CONTROL_H
#define PX8EPS_TESTS_COMPANION_CONTROL_H

#include <cstdint>

#include "family/pxdl_api.h"

#define STUB_MODULE_NAME "px8tif.dil"
// Where a test loads it from: a folder of its own beside the test programs, so that the real
// companion next to the filter is not the one found.
#define STUB_MODULE_PATH "stub\\px8tif.dil"

// One logged call: the ordinal and its arguments as they came, widened to pointer size.
struct StubCall {
    int32_t ordinal;
    uintptr_t args[6];
};

// What the stand-in answers.
struct StubScript {
    int32_t result[16];             // by ordinal; 1 unless set
    BITMAPINFOHEADER header;        // copied behind a new block by ordinal 9 on success
    uint32_t flags;                 // DibInfo flags that ordinal 9 leaves
    int32_t width;                  // DibInfo width and height that ordinal 9 leaves
    int32_t height;
    uint8_t rowByte;                // the byte that ordinal 7 fills into each row
    char errorText[128];            // what ordinal 14 writes
    uintptr_t imageHandle;          // what ordinal 3 stores as its image handle
};

typedef void(PXAPI* StubResetFn)(void);
typedef StubScript*(PXAPI* StubScriptOfFn)(void);
typedef int32_t(PXAPI* StubCallCountFn)(void);
typedef int32_t(PXAPI* StubCallAtFn)(int32_t index, StubCall* call);
typedef int32_t(PXAPI* StubOpenStreamsFn)(void);

#define STUB_RESET_NAME "StubReset"
#define STUB_SCRIPT_NAME "StubScriptOf"
#define STUB_CALL_COUNT_NAME "StubCallCount"
#define STUB_CALL_AT_NAME "StubCallAt"
#define STUB_OPEN_STREAMS_NAME "StubOpenStreams"

#endif
