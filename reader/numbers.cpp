#include "reader/numbers.h"

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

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
    const char* mantissaEnd = p;
    if (*p == 'e' || *p == 'E') {
        const char* q = p + 1;
        if (*q == '+' || *q == '-') ++q;
        if (isDigit(*q)) {
            while (isDigit(*q)) ++q;
            p = q;
        }
    }
    double value = 0.0;
    const std::from_chars_result parsed =
        std::from_chars(start, p, value, std::chars_format::general);
    if (parsed.ec == std::errc::result_out_of_range) {
        // Too large or too small for a double: decide which from the decimal magnitude.
        long exponent = 0;
        const char* e = mantissaEnd;
        if (*e == 'e' || *e == 'E') {
            ++e;
            const bool expNegative = (*e == '-');
            if (*e == '+' || *e == '-') ++e;
            for (; isDigit(*e) && exponent < 100000; ++e) exponent = exponent * 10 + (*e - '0');
            if (expNegative) exponent = -exponent;
        }
        long integerDigits = 0;
        for (const char* d = start; d < mantissaEnd && isDigit(*d); ++d) ++integerDigits;
        value = (exponent + integerDigits > 0) ? HUGE_VAL : 0.0;
    } else if (parsed.ec != std::errc()) {
        value = 0.0;
    }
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
