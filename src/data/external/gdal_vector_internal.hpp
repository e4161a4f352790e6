#pragma once
// The vector bridge's checks of outside texts and its test for features,
// open to its tests and fuzz target.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data/external/gdal_vector.hpp"

namespace orvella::data {

namespace gdal {

inline constexpr std::size_t kMaxListedLayers = 64;

// The "-nlt" value of a family ("PROMOTE_TO_MULTI" for none) and the
// "-where" filter that keeps only its geometries (none for none).
std::string_view nlt_value(std::uint8_t family);
std::optional<std::string_view> family_filter(std::uint8_t family);

// A coordinate-system code handed to ogr2ogr: at most 64 bytes of ASCII
// letters, digits, ".", ":" and "_", not beginning with "-". Returns the
// refusal ("crs '{}': give a code such as EPSG:2263") or none.
std::optional<std::string> crs_refusal(std::string_view crs);

}  // namespace gdal
}  // namespace orvella::data
