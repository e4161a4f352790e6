#pragma once
// Texts made safe for file names and addresses.
#include <string>
#include <string_view>

namespace orvella::base::text {

// ASCII letters lower-cased, ASCII digits kept, every other character (a
// character beyond ASCII, or an invalid UTF-8 subpart, counting once)
// replaced by '-'.
std::string slug(std::string_view s);

}  // namespace orvella::base::text
