// The string table of px8tif.dil as the portable build carries it.
#include "resources/px8tif_string_table.h"

#include "resources/px8tif_texts.h"

// An entry's index is not its id: TIF_ERR_OPEN (1) stands at index 0 and the format description
// (1000) at index 11.
const PortableString tiffStrings[] = {
    {TIF_ERR_OPEN, TEXT_TIF_ERR_OPEN},
    {TIF_ERR_READ, TEXT_TIF_ERR_READ},
    {TIF_ERR_MEMORY, TEXT_TIF_ERR_MEMORY},
    {TIF_ERR_HANDLE, TEXT_TIF_ERR_HANDLE},
    {TIF_ERR_FORMAT, TEXT_TIF_ERR_FORMAT},
    {TIF_ERR_LAYOUT, TEXT_TIF_ERR_LAYOUT},
    {TIF_ERR_CODEC, TEXT_TIF_ERR_CODEC},
    {TIF_ERR_ROWS, TEXT_TIF_ERR_ROWS},
    {TIF_ERR_PRINT, TEXT_TIF_ERR_PRINT},
    {TIF_ERR_TOO_LARGE, TEXT_TIF_ERR_TOO_LARGE},
    {TIF_ERR_NESTED, TEXT_TIF_ERR_NESTED},
    {TIF_ID_FORMAT_DESCRIPTION, TEXT_TIF_FORMAT_DESCRIPTION},
};
// No end marker closes the array, so readers need this count; the twelve entries give 12.
const size_t tiffStringCount = sizeof tiffStrings / sizeof tiffStrings[0];
