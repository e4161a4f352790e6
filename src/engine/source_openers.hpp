#pragma once
// The openers that make the files of converted layers again when a saved
// project is reopened after the conversion cache lost them, and the small
// steps the GDAL roads share: the geometry-family codes of converted layers
// and the choice of GDAL for OpenStreetMap extracts too large to read here.
#include <cstdint>
#include <optional>
#include <string>

#include "map/source.hpp"

namespace orvella::engine {

// Installs them once per process; later calls do nothing.
void install_source_openers();

// The family of a converted layer's code (0 points, 1 lines, 2 polygons);
// none for any other code.
std::optional<map::GeometryFamily> geometry_family_of_code(std::uint8_t code);
// The inverse: data::kFamilyNone for none.
std::uint8_t geometry_family_code(std::optional<map::GeometryFamily> family);

// An OpenStreetMap extract (".pbf") above this is read, and listed, by GDAL
// when its programs are installed.
inline constexpr std::uint64_t kLargeOsmPbf = 268435456;  // 256 MiB
// True for a ".pbf" file larger than kLargeOsmPbf with GDAL's vector
// programs found.
bool gdal_reads_large_osm_pbf(const std::string& path);

}  // namespace orvella::engine
