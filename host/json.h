// Small writers for the host's machine-readable output.
#ifndef PX8EPS_HOST_JSON_H
#define PX8EPS_HOST_JSON_H

#include <cstddef>
#include <cstdint>
#include <string>

// `text` as a JSON string literal, quotes included: quote, backslash and control characters
// escaped, bytes 0x80 and above written as \u00XX (the filter's texts are single-byte).
std::string jsonString(const std::string& text);

// `count` bytes at `bytes` as lower-case hexadecimal, two digits a byte.
std::string hexBytes(const void* bytes, size_t count);

#endif
