/*
 * Turns a resampling word into its enum value by searching one constant table, so a method becomes
 * parseable only once it has a row here.
 */
#include "analysis/raster/warp_names.hpp"

#include <string_view>
#include <utility>

#include "base/text.hpp"

namespace orvella::analysis {
namespace {

constexpr std::pair<std::string_view, WarpResampling> kWarpNames[] = {
    {"nearest", WarpResampling::Nearest},
    {"bilinear", WarpResampling::Bilinear},
    {"cubic", WarpResampling::Cubic},
};

}  // namespace

std::optional<WarpResampling> parse_warp_resampling(std::string_view text) {
    return base::text::lookup_word(text, kWarpNames);
}

}  // namespace orvella::analysis
