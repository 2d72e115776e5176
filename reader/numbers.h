// Decimal conversions of comment tokens, locale-independent and free of overflow.
#ifndef PX8EPS_READER_NUMBERS_H
#define PX8EPS_READER_NUMBERS_H

#include <cstdint>

// Reads like atoi and atol: leading white space, an optional sign, decimal digits, stopping at
// the first other character; no digits give 0. Values beyond 32 bits saturate as strtol does.
int32_t decimalInteger(const char* text);

// Reads like atof: leading white space, an optional sign, digits with an optional decimal point
// and an optional exponent; no number gives 0. Only this grammar is read (no "inf", "nan" or
// hexadecimal forms).
double decimalReal(const char* text);

// Rounds a double to a 32-bit float; a value beyond the float range becomes an infinity.
float toFloat32(double value);

// Converts to a signed 32-bit integer by truncation toward zero; values beyond the range
// saturate and a value that is not a number gives 0.
int32_t truncToInt32(double value);

#endif
