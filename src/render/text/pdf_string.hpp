#pragma once
// A text as a PDF string for the document information dictionary.
#include <string>
#include <string_view>

namespace orvella::render::pdf {

// "(...)" with "(", ")" and "\" escaped for an ASCII text; otherwise
// "<FEFF...>" with the UTF-16 code units in upper-case hexadecimal.
std::string text_string(std::string_view text);

}  // namespace orvella::render::pdf
