/*
 * Pairs the module's error codes and format id with their texts, as an array and its length.
 */
#include "resources/string_table.h"

#include "resources/texts.h"

// Code 7 has no entry, so ERR_NEED_POSTSCRIPT (8) stands at index 6.
const PortableString filterStrings[] = {
    {ERR_OPEN, TEXT_ERR_OPEN},
    {ERR_READ, TEXT_ERR_READ},
    {ERR_MEMORY, TEXT_ERR_MEMORY},
    {ERR_HANDLE, TEXT_ERR_HANDLE},
    {ERR_EOF, TEXT_ERR_EOF},
    {ERR_TIFF_PRINT, TEXT_ERR_TIFF_PRINT},
    {ERR_NEED_POSTSCRIPT, TEXT_ERR_NEED_POSTSCRIPT},
    {ERR_METAFILE, TEXT_ERR_METAFILE},
    {ERR_HEADER, TEXT_ERR_HEADER},
    {ID_FORMAT_DESCRIPTION, TEXT_FORMAT_DESCRIPTION},
};
const size_t filterStringCount = sizeof filterStrings / sizeof filterStrings[0];
