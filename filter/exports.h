// Declarations of the exported entries, from the entry table.
#ifndef PX8EPS_FILTER_EXPORTS_H
#define PX8EPS_FILTER_EXPORTS_H

#include "family/entry_check.h"

// Each entry is declared with exactly the type of its slot in the table.
extern "C" {
int32_t PXAPI PXDLset_ext(uint32_t, uint32_t);
// The record keeps the streamProcs pointer itself, so the host's table must outlive the record.
// When parsing fails, *handleOut still holds a live record, which the caller must release with
// PXDLclose_image.
int32_t PXAPI PXDLinit_image(uint32_t source, HGLOBAL* handleOut, uint32_t stream,
                             uint32_t baseOffset, uint32_t hostParam,
                             const StreamProcs* streamProcs);
int32_t PXAPI PXDLclose_image(HGLOBAL image);
int32_t PXAPI PXDLopen(HGLOBAL image, uint32_t ignored);
// Closes the stream and zeroes it but keeps the record; the zero is what makes a later PXDLopen
// call the host's open again.
int32_t PXAPI PXDLclose_keep(HGLOBAL image);
// For an embedded image the row count, row size and skip are cut to 16 bits, so 65537 rows are
// read as 1.
int32_t PXAPI PXDLread_rows(HGLOBAL image, void* buffer, uint32_t rows, uint32_t rowSize,
                            uint32_t skipBytes, uint32_t ignored);
int32_t PXAPI PXDLset_row(HGLOBAL image, uint32_t row);
int32_t PXAPI PXDLbuildDIBhead(HGLOBAL image, DibInfo* info);
int32_t PXAPI PXDLprint(HGLOBAL image, HDC dc, const RECT* destination, const RECT* source);
int32_t PXAPI PXDLrender(HGLOBAL image, HDC dc, const RECT* rect, uint32_t ignored);
int32_t PXAPI PXDLerror_string(char* buffer, int32_t size);
const char* PXAPI PXDLget_ver(void);
int32_t PXAPI PXDLimg_name(HGLOBAL image, uint32_t ignored);
int32_t PXAPI PXDLescape(uint32_t, uint32_t, uint32_t, uint32_t);
// Answers 1 or 0, not a status code, and may read four bytes, so the caller must supply that many.
int32_t PXAPI PXDLverify_img(const uint8_t* bytes, uint32_t, uint32_t);
int32_t PXAPI PXDLOptionNames(uint32_t ignored, char* buffer, uint32_t* size);
int32_t PXAPI PXDLOptionValue(uint32_t ignored, const char* name, void* value, uint32_t* type,
                              uint32_t* size);
}

// Every entry has the type of its slot.
#define PXDL_ENTRY(Ordinal, Name, Type, Bytes) PXDL_CHECK_ENTRY(Type, Name)
#include "family/entry_list.h"
#undef PXDL_ENTRY

#endif
