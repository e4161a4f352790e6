#pragma once
// Helpers shared by the projection sources of this module only.
#include <optional>
#include <string_view>
#include <vector>

namespace orvella::map::projection::detail {

// The value of the first token "+name=value" of a PROJ text, without the prefix.
std::optional<std::string_view> proj_token_value(std::string_view proj_text, std::string_view name);

}  // namespace orvella::map::projection::detail
