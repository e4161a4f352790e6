#pragma once
// The ".prj" side file that names the coordinate system of a shapefile, an
// ASCII grid or any other file set: its text, and the system it reads as.
#include <optional>
#include <string>
#include <string_view>

#include "data/crs/crs.hpp"

namespace orvella::data {

namespace raster {
// The coordinate system of the ".prj" file beside a path, when it reads.
std::optional<Crs> prj_crs(std::string_view path);
}  // namespace raster

namespace shp {
// The text of the path's ".prj" side file, its name in any letter case
// (`shp::side_file`): a regular file of at most 1,048,576 bytes of UTF-8;
// none otherwise.
std::optional<std::string> read_prj(std::string_view path);
// The text of a ".prj" side file for a system: for an EPSG system the ESRI
// WKT that GIS packages write, with ESRI's names for the system and its
// datum; for others the WKT1 of `crs::to_wkt`. None when neither can express
// the system.
std::optional<std::string> prj_text(const Crs& crs);
}  // namespace shp

}  // namespace orvella::data
