#pragma once
// Number texts. Two formatters, each used everywhere the system writes numbers:
// plain number text (WKT, KML, GPX, coordinate-system parameters) and the text
// form of a float attribute value.
#include <string>

namespace orvella::base {

// Shortest decimal that reads back to the same double, never an exponent
// (1e21 gives 1 and 21 zeros, 1e-7 gives 0.0000001), no fraction part for whole
// values, "-0" for negative zero, "NaN", "inf", "-inf".
std::string plain_number(double v);
void append_plain_number(std::string& out, double v);
// The same for a 32-bit float: the fewest digits that read back as the same
// float (0.1f gives 0.1, 1e20f gives 1 and 20 zeros).
std::string plain_number_f32(float v);
void append_plain_number_f32(std::string& out, float v);

// The attribute text of a float: whole values below 1e15 in magnitude with no
// decimals; otherwise rounded half away from zero to six decimals and written
// shortest, no exponent, no trailing zeros; "NaN", "inf", "-inf".
// Values so large that the six-decimal rounding cannot apply (|v| >= 2^53,
// already whole, or v * 1e6 beyond the double range) are written as they are,
// so a finite value never prints as "inf".
std::string value_float_text(double v);
void append_value_float_text(std::string& out, double v);

// A finite number as JSON text: the shortest digits that read back as the same
// value, laid out the way other JSON tools print them, so that documents match
// byte for byte. Whole values keep ".0" up to 16 integer digits (1.0,
// 1000000000000000.0); magnitudes from 1e-5 up stay positional (0.0001, 12.34);
// beyond that an exponent with no "+" and no leading zeros (1e16, 1.5e-7,
// 5e-324). "0.0" and "-0.0" for the zeros. Callers write null for non-finite
// values; given one anyway, these write "NaN", "inf" or "-inf".
std::string json_float_text(double v);
void append_json_float(std::string& out, double v);
// The same for a 32-bit float: the shortest digits that read back as the same
// float, positional up to 13 integer digits and from 1e-6 up (1.1, 16777216.0,
// 1e13, 0.3).
std::string json_f32_text(float v);
void append_json_f32(std::string& out, float v);

// A ground distance as labels and messages write it: whole metres and " m"
// below 1,000 m once rounded, else kilometres with one decimal below 100 km
// once rounded to hundreds of metres, else whole kilometres ("999 m",
// "1.0 km", "99.9 km", "100 km"); the decimals are rounded from the exact
// binary value, ties to even.
std::string distance_label(double metres);

}  // namespace orvella::base
