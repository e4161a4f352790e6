#pragma once
// The resampling methods a raster warp can use, and the names commands take
// them by.
#include <cstdint>
#include <optional>
#include <string_view>

namespace orvella::analysis {

enum class WarpResampling : std::uint8_t { Nearest, Bilinear, Cubic };

// "nearest", "bilinear" or "cubic", white space around them ignored and ASCII
// letter case ignored; none for anything else, the empty text included.
std::optional<WarpResampling> parse_warp_resampling(std::string_view text);

}  // namespace orvella::analysis
