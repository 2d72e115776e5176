// The companion's entries under names of its own (px8tif_ and the entry's name), so that both
// modules of the family can be linked into one program of the portable build; the export table
// gives each its plain name at its ordinal.
#ifndef PX8EPS_TIFF_TIFF_ENTRIES_H
#define PX8EPS_TIFF_TIFF_ENTRIES_H

#include "family/entry_check.h"

extern "C" {
int32_t PXAPI px8tif_PXDLset_ext(uint32_t, uint32_t);
int32_t PXAPI px8tif_PXDLinit_image(uint32_t source, HGLOBAL* handleOut, uint32_t stream,
                                    uint32_t start, uint32_t hostParam,
                                    const StreamProcs* streamProcs);
int32_t PXAPI px8tif_PXDLclose_image(HGLOBAL image);
int32_t PXAPI px8tif_PXDLopen(HGLOBAL image, uint32_t ignored);
int32_t PXAPI px8tif_PXDLclose_keep(HGLOBAL image);
int32_t PXAPI px8tif_PXDLread_rows(HGLOBAL image, void* buffer, uint32_t rows, uint32_t rowSize,
                                   uint32_t skipBytes, uint32_t ignored);
int32_t PXAPI px8tif_PXDLset_row(HGLOBAL image, uint32_t row);
int32_t PXAPI px8tif_PXDLbuildDIBhead(HGLOBAL image, DibInfo* info);
int32_t PXAPI px8tif_PXDLprint(HGLOBAL image, HDC dc, const RECT* destination,
                               const RECT* source);
int32_t PXAPI px8tif_PXDLrender(HGLOBAL image, HDC dc, const RECT* rect, uint32_t ignored);
int32_t PXAPI px8tif_PXDLerror_string(char* buffer, int32_t size);
const char* PXAPI px8tif_PXDLget_ver(void);
int32_t PXAPI px8tif_PXDLimg_name(HGLOBAL image, uint32_t ignored);
int32_t PXAPI px8tif_PXDLescape(uint32_t, uint32_t, uint32_t, uint32_t);
int32_t PXAPI px8tif_PXDLverify_img(const uint8_t* bytes, uint32_t, uint32_t);
int32_t PXAPI px8tif_PXDLOptionNames(uint32_t ignored, char* buffer, uint32_t* size);
int32_t PXAPI px8tif_PXDLOptionValue(uint32_t ignored, const char* name, void* value,
                                     uint32_t* type, uint32_t* size);
}

#define PXDL_ENTRY(Ordinal, Name, Type, Bytes) PXDL_CHECK_ENTRY(Type, px8tif_##Name)
#include "family/entry_list.h"
#undef PXDL_ENTRY

#endif
