#pragma once
// A text cut into its words.
#include <string_view>
#include <vector>

namespace orvella::base::text {

// The pieces of a text between runs of Unicode white space (invalid UTF-8
// bytes are not white space); none for a blank text.
std::vector<std::string_view> white_space_words(std::string_view s);

}  // namespace orvella::base::text
