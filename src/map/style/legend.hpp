#pragma once
// Legend texts of renderer classes. The legend rows themselves and the class
// edits are members of `Renderer` (map/renderer.hpp), implemented in
// legend.cpp with these helpers.
#include <cstddef>
#include <string>
#include <string_view>

#include "map/style/renderer.hpp"

namespace orvella::map::symbology {

// The label of the Unique Values catch-all when it has none of its own.
inline constexpr std::string_view kOtherValuesLabel = "<all other values>";
// A polygon fill recoloured without alpha digits keeps at least this alpha.
inline constexpr std::uint8_t kMinKeptPolygonAlpha = 150;
inline constexpr std::size_t kMaxClassLabelChars = 200;
// The middle row of a proportional legend shows this share of the size range.
inline constexpr float kProportionalMidFactor = 0.707f;

// The legend label of Unique class `index`: its entry in `class_labels`, else
// its value text.
std::string_view class_label(const Renderer::Unique& r, std::size_t index);
// "{lower} – {upper}" with both ends in compact number form.
std::string range_label(double lower, double upper);
// Control characters become spaces; trimmed, cut to 200 characters, trimmed
// again.
std::string clean_class_label(std::string_view text);

}  // namespace orvella::map::symbology
