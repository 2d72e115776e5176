/*
 * Decides, from the filter's status, its error text and the document's first four bytes, whether
 * the picture readers are asked and whether the document is then read.
 */
#include "pictures/picture_choice.h"

#include <cstring>

#include "family/pxdl.h"
#include "resources/texts.h"

bool picturesAsked(int32_t status, const char* filterText, bool placeholder) {
    if (status == PXDL_STATUS_OK) return placeholder;
    // A null text is compared as an empty one, since strcmp needs a string.
    const char* text = filterText != nullptr ? filterText : "";
    return (status == PXDL_STATUS_NOT_SUPPORTED && std::strcmp(text, TEXT_ERR_METAFILE) == 0) ||
           (status == PXDL_STATUS_BAD_FILE && std::strcmp(text, TEXT_ERR_READ) == 0);
}

bool picturesReadable(int32_t status, const uint8_t head[4]) {
    const bool binary = head[0] == 0xC5 && head[1] == 0xD0 && head[2] == 0xD3 && head[3] == 0xC6;
    const bool text = head[0] == '%' && head[1] == '!';
    if (status == PXDL_STATUS_NOT_SUPPORTED) return binary;
    if (status == PXDL_STATUS_BAD_FILE) return text;
    return true;
}
