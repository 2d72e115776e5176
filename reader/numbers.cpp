#include "reader/numbers.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>

#include <fast_float/fast_float.h>

namespace {
bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

int32_t decimalInteger(const char* text) {
    while (isSpace(*text)) ++text;
    bool negative = false;
    if (*text == '+' || *text == '-') negative = (*text++ == '-');
    // Accumulate the magnitude with a cap just past the 32-bit range.
    const int64_t cap = static_cast<int64_t>(INT32_MAX) + 1;
    int64_t magnitude = 0;
    for (; isDigit(*text); ++text) {
        magnitude = magnitude * 10 + (*text - '0');
        if (magnitude > cap) magnitude = cap;
    }
    if (negative) return static_cast<int32_t>(-magnitude);  // -2^31 fits exactly
    return magnitude > INT32_MAX ? INT32_MAX : static_cast<int32_t>(magnitude);
}

double decimalReal(const char* text) {
    while (isSpace(*text)) ++text;
    bool negative = false;
    if (*text == '+' || *text == '-') negative = (*text++ == '-');

    // Find the end of the longest prefix that fits: digits [. digits] [e|E [sign] digits].
    const char* start = text;
    const char* p = text;
    int digits = 0;
    while (isDigit(*p)) ++p, ++digits;
    if (*p == '.') {
        ++p;
        while (isDigit(*p)) ++p, ++digits;
    }
    if (digits == 0) return 0.0;
    if (*p == 'e' || *p == 'E') {
        const char* q = p + 1;
        if (*q == '+' || *q == '-') ++q;
        if (isDigit(*q)) {
            while (isDigit(*q)) ++q;
            p = q;
        }
    }
    // Correctly rounded; a value beyond a double's range comes back as infinity, one below it
    // as 0, and the exponent scan above never hands over text that does not parse.
    double value = 0.0;
    const fast_float::from_chars_result parsed =
        fast_float::from_chars(start, p, value, fast_float::chars_format::general);
    if (parsed.ec != std::errc()) value = 0.0;
    return negative ? -value : value;
}

float toFloat32(double value) {
    // Halfway between FLT_MAX and the next power of two rounds to infinity.
    const double limit = static_cast<double>(FLT_MAX) + std::ldexp(1.0, 103);
    if (std::isnan(value)) return static_cast<float>(value);
    if (value >= limit) return INFINITY;
    if (value <= -limit) return -INFINITY;
    return static_cast<float>(value);
}

int32_t truncToInt32(double value) {
    if (std::isnan(value)) return 0;
    if (value >= 2147483648.0) return INT32_MAX;
    if (value <= -2147483649.0) return INT32_MIN;
    return static_cast<int32_t>(value);
}
