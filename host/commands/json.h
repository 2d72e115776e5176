// Small writers for the host's machine-readable output.
#ifndef PX8EPS_HOST_COMMANDS_JSON_H
#define PX8EPS_HOST_COMMANDS_JSON_H

#include <cstddef>
#include <cstdint>
#include <string>

// `text` as a JSON string literal, quotes included: quote, backslash and control characters
// (and 0x7F) escaped, well-formed UTF-8 kept as it is, and every byte that is not part of a
// well-formed sequence (0x80 to 0xFF) written as \udcXX, XX its value: the convention of
// Python's surrogateescape, so the literal is valid JSON for any bytes, no two byte strings
// give the same text, and os.fsencode(json.loads(literal)) gives the bytes back. Every JSON
// text the program writes goes through here.
std::string jsonString(const std::string& text);

// The length of the well-formed UTF-8 sequence of 2 to 4 bytes at `at` (no overlong forms, no
// surrogates, nothing past U+10FFFF; `left` bytes readable there), or 0 when the bytes there
// are not one.
size_t utf8Sequence(const unsigned char* at, size_t left);

// `count` bytes at `bytes` as lower-case hexadecimal, two digits a byte.
std::string hexBytes(const void* bytes, size_t count);

#endif
