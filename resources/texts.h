/* Texts and version numbers of the module, written once.
 * Included by the Windows resource script and by the portable string table,
 * so it holds only preprocessor definitions that both understand. */
#ifndef PX8EPS_RESOURCES_TEXTS_H
#define PX8EPS_RESOURCES_TEXTS_H

/* Error codes: each is the id of its text in the string table. 0 and 7 have no text. */
#define ERR_OPEN 1
#define ERR_READ 2
#define ERR_MEMORY 3
#define ERR_HANDLE 4
#define ERR_EOF 5
#define ERR_TIFF_PRINT 6
#define ERR_NEED_POSTSCRIPT 8
#define ERR_METAFILE 9
#define ERR_HEADER 10

#define TEXT_ERR_OPEN "Cannot open file."
#define TEXT_ERR_READ "Error reading from file."
#define TEXT_ERR_MEMORY "Unable to allocate memory for image."
#define TEXT_ERR_HANDLE "Invalid image handle."
#define TEXT_ERR_EOF "Unexpected End of EPSF File reached."
#define TEXT_ERR_TIFF_PRINT "Pixmora Internal Error: Tried to print TIFF file from DLL."
#define TEXT_ERR_NEED_POSTSCRIPT "This image requires a PostScript compatible printer."
#define TEXT_ERR_METAFILE "Invalid EPSF image option (Metafile)."
#define TEXT_ERR_HEADER "Invalid EPSF header information."

/* The format's description and file pattern for the host, each followed by a tilde. */
#define ID_FORMAT_DESCRIPTION 1000
#define TEXT_FORMAT_DESCRIPTION "Encapsulated PostScript~*.eps~"

/* String table language: English (United States). */
#define STRINGS_LANGUAGE 1033

/* Version block. */
#define PX_VERSION_MAJOR 8
#define PX_VERSION_MINOR 60
#define PX_VERSION_PATCH 0
#define PX_VERSION_BUILD 0
#define PX_VERSION_TEXT "8.60 "
#define PX_FILE_DESCRIPTION "Pixmora EPSF File Reader"
#define PX_PRODUCT_NAME "Pixmora"
#define PX_INTERNAL_NAME "PIXMORA"
#define PX_ORIGINAL_FILENAME "DUR.UVO"
#define PX_MODULE_NAME "PX8EPS.dll"

/* The text PXDLget_ver answers. */
#define PX_VERSION_STRING "EPSF File Reader V1.0"

#endif
