#pragma once
// The vector bridge's readers of ogrinfo's JSON and its checks of outside
// texts, open to its tests and fuzz target.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "data/external/gdal_vector.hpp"

namespace orvella::data {

// One item of the "layers" list of ogrinfo's JSON output; none unless it is
// an object with a text "name" and a non-empty "geometryFields" list.
std::optional<GdalLayerInfo> ogrinfo_layer_entry(const nlohmann::json& item);

// True when the opened file yields at least one feature on its first read; a
// file that cannot be opened or read has none.
bool chunked_source_has_features(const std::filesystem::path& path);

namespace gdal {

inline constexpr std::size_t kMaxListedLayers = 64;

// The readable entries of ogrinfo's "layers" array, in order, at most 64
// (unreadable entries skipped, not counted). Not an array: none.
std::vector<GdalLayerInfo> ogrinfo_layers(const nlohmann::json& layers);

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
