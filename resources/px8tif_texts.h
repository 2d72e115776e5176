/* Texts and version numbers of the TIFF companion px8tif.dil, written once.
 * Included by its Windows resource script and by its portable string table,
 * so it holds only preprocessor definitions that both understand. */
#ifndef PX8EPS_RESOURCES_PX8TIF_TEXTS_H
#define PX8EPS_RESOURCES_PX8TIF_TEXTS_H

/* Error codes: each is the id of its text in the string table. 0 has no text. */
#define TIF_ERR_OPEN 1
#define TIF_ERR_READ 2
#define TIF_ERR_MEMORY 3
#define TIF_ERR_HANDLE 4
#define TIF_ERR_FORMAT 5
#define TIF_ERR_LAYOUT 6
#define TIF_ERR_CODEC 7
#define TIF_ERR_ROWS 8
#define TIF_ERR_PRINT 9
#define TIF_ERR_TOO_LARGE 10
#define TIF_ERR_NESTED 11

#define TEXT_TIF_ERR_OPEN "Cannot open file."
#define TEXT_TIF_ERR_READ "Error reading the TIFF image."
#define TEXT_TIF_ERR_MEMORY "Unable to allocate memory for the TIFF image."
#define TEXT_TIF_ERR_HANDLE "Invalid image handle."
#define TEXT_TIF_ERR_FORMAT "Not a TIFF image that can be read."
#define TEXT_TIF_ERR_LAYOUT "TIFF image layout not supported."
#define TEXT_TIF_ERR_CODEC "TIFF compression not available in this build."
#define TEXT_TIF_ERR_ROWS "Row past the end of the TIFF image."
#define TEXT_TIF_ERR_PRINT "A TIFF image is neither printed nor drawn by this filter."
#define TEXT_TIF_ERR_TOO_LARGE "TIFF image too large for a bitmap."
#define TEXT_TIF_ERR_NESTED "The TIFF filter was called from inside its own call to the host."

/* The format's description and file pattern for the host, each followed by a tilde. */
#define TIF_ID_FORMAT_DESCRIPTION 1000
#define TEXT_TIF_FORMAT_DESCRIPTION "Tagged Image File Format~*.tif~"

/* Version block. */
#define TIF_VERSION_MAJOR 8
#define TIF_VERSION_MINOR 60
#define TIF_VERSION_PATCH 0
#define TIF_VERSION_BUILD 0
#define TIF_VERSION_TEXT "8.60 "
#define TIF_FILE_DESCRIPTION "Pixmora TIFF File Reader"
#define TIF_PRODUCT_NAME "Pixmora"
#define TIF_INTERNAL_NAME "PX8TIF"
#define TIF_ORIGINAL_FILENAME "px8tif.dil"
#define TIF_MODULE_NAME "px8tif.dil"

/* The text PXDLget_ver answers. */
#define TIF_VERSION_STRING "TIFF File Reader V1.0"

#endif
