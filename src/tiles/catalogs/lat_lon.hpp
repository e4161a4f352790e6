#pragma once
// A place typed as two numbers ("48.85, 2.35", "2.35 48.85"): the catalogue
// searches and the directions requests read a place this way before they
// ask a geocoder for it.
#include <optional>
#include <string_view>
#include <utility>

namespace orvella::tiles::catalogs {

// The text cut at commas, semicolons and ASCII white space (empty pieces
// dropped) must give exactly two decimal numbers. When the first is within
// ±90 and the second within ±180, the first is the latitude; otherwise, when
// the second is within ±90 and the first within ±180, the first is the
// longitude; otherwise the text is no place. Gives (longitude, latitude).
std::optional<std::pair<double, double>> parse_lat_lon(std::string_view text);

}  // namespace orvella::tiles::catalogs
