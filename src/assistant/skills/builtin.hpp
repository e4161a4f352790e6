#pragma once
// The six skills carried in the program, as complete SKILL.md texts in their
// fixed order: thematic-map, explore-data, print-layout, geoprocessing,
// add-data, share-web-map.
#include <cstddef>
#include <span>
#include <string_view>

namespace orvella::assistant::skills {

inline constexpr std::size_t kBuiltinCount = 6;

std::span<const std::string_view> builtin();

}  // namespace orvella::assistant::skills
