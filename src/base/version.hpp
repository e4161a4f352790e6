#pragma once
// The program's version as peers and plugins see it.
#include <string_view>

namespace orvella::base {

inline constexpr std::string_view kProgramVersion = "0.4.0";

}  // namespace orvella::base
