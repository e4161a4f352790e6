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
}  // namespace shp

}  // namespace orvella::data
