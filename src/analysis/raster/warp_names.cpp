#include "analysis/raster/warp_names.hpp"

#include "base/text.hpp"

namespace orvella::analysis {

std::optional<WarpResampling> parse_warp_resampling(std::string_view text) {
    const std::string name = base::text::ascii_lowercase(base::text::trim(text));
    if (name == "nearest") return WarpResampling::Nearest;
    if (name == "bilinear") return WarpResampling::Bilinear;
    if (name == "cubic") return WarpResampling::Cubic;
    return std::nullopt;
}

}  // namespace orvella::analysis
