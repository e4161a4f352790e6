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

// The attribute text of a float: whole values below 1e15 in magnitude with no
// decimals; otherwise rounded half away from zero to six decimals and written
// shortest, no exponent, no trailing zeros; "NaN", "inf", "-inf".
// Values so large that the six-decimal rounding cannot apply (|v| >= 2^53,
// already whole, or v * 1e6 beyond the double range) are written as they are,
// so a finite value never prints as "inf".
std::string value_float_text(double v);
void append_value_float_text(std::string& out, double v);

}  // namespace orvella::base
