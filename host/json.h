// Small writers for the host's machine-readable output.
#ifndef PX8EPS_HOST_JSON_H
#define PX8EPS_HOST_JSON_H

#include <cstddef>
#include <cstdint>
#include <string>

// `text` as a JSON string literal, quotes included: quote, backslash and control characters
// escaped, well-formed UTF-8 kept as it is, and every other byte (0x7F, and bytes of 0x80 and
// above that are not part of a well-formed sequence) written as \u00XX, so the literal is
// valid JSON for any bytes and an escape from \u0080 to \u00ff always stands for one such byte.
std::string jsonString(const std::string& text);

// `count` bytes at `bytes` as lower-case hexadecimal, two digits a byte.
std::string hexBytes(const void* bytes, size_t count);

#endif
