/*
 * Turns raw bytes into text for JSON output, as a quoted string literal or as hexadecimal digits,
 * without any shared state.
 */
#include "host/json.h"

#include <cstdio>

std::string jsonString(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20 || c >= 0x7F) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                    out += escaped;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
    return out;
}

std::string hexBytes(const void* bytes, size_t count) {
    static const char digits[] = "0123456789abcdef";
    const unsigned char* at = static_cast<const unsigned char*>(bytes);
    std::string out;
    out.reserve(count * 2);
    for (size_t i = 0; i < count; ++i) {
        // The high half comes first: 0x4F gives "4", then "f".
        out += digits[at[i] >> 4];
        out += digits[at[i] & 15];
    }
    return out;
}
