/*
 * Turns raw bytes into plain text for JSON output. jsonString walks its input once, asks
 * utf8Sequence about a byte of 0x80 or above, and either copies the whole sequence or escapes that
 * single byte. hexBytes works on its own, and none of the functions keeps state between calls.
 */
#include "host/commands/json.h"

#include <cstdio>

size_t utf8Sequence(const unsigned char* at, size_t left) {
    const unsigned char lead = at[0];
    size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // E0 9F BF would spell U+07FF, which fits in two bytes, and ED A0 80 would spell the
        // surrogate U+D800; the narrowed ranges turn both away.
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    // The length test has to come first: it is what makes at[1] and the later bytes readable.
    if (left < length || at[1] < low || at[1] > high) return 0;
    for (size_t i = 2; i < length; ++i) {
        if (at[i] < 0x80 || at[i] > 0xBF) return 0;
    }
    return length;
}

std::string jsonString(const std::string& text) {
    std::string out = "\"";
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text.data());
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = bytes[i];
        if (c >= 0x80) {
            const size_t length = utf8Sequence(bytes + i, text.size() - i);
            if (length > 0) {
                out.append(text, i, length);
                i += length;
                continue;
            }
        }
        ++i;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20 || c >= 0x7F) {
                    // A byte of 0x80 or above reaches here only outside a well-formed sequence.
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", c >= 0x80 ? 0xDC00 + c : c);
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
        out += digits[at[i] >> 4];
        out += digits[at[i] & 15];
    }
    return out;
}
