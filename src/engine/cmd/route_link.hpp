#pragma once
// Two readers that commands of other families call on their parameters: how
// many stops of a directions request are place names (each needs a geocoder
// look-up, so the request is held to a few), and the map position a map link
// carries (zoom/latitude/longitude[/bearing[/pitch]]).
#include <cstddef>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace orvella::engine {

namespace route {

// The most stops a directions request may give by name.
inline constexpr std::size_t kMaxNamedStops = 5;
// The refusal of a request naming more stops than that.
inline constexpr std::string_view kTooManyNamedStops =
    "give at most 5 places by name; give the others as [lon, lat]";

// The stops among "from", "to" and the items of a "via" array that are texts,
// not blank, and not two numbers read as a place (`parse_lat_lon`). Numbers,
// [lon, lat] arrays, objects and blank texts are not named stops.
std::size_t count_named_stops(const nlohmann::json& params);

}  // namespace route

namespace link {

// The refusal of a link without a map position.
inline constexpr std::string_view kNoMapPosition =
    "the link has no map position (#zoom/lat/lon[/bearing[/pitch]])";

// One part of a link: its key (none for a bare part such as the fragment)
// and its value.
using LinkPart = std::pair<std::optional<std::string>, std::string>;

struct MapPosition {
    double zoom = 0.0;
    double lat = 0.0;
    double lon = 0.0;
    double bearing = 0.0;
    double pitch = 0.0;
    bool operator==(const MapPosition&) const = default;
};

// The first value reading as zoom/lat/lon[/bearing[/pitch]] (3 to 5 decimal
// numbers; zoom within 0..30, latitude within -90..90, longitude within
// -180..180; bearing and pitch 0 when absent), looking first at the parts
// without a key or with the key "map", then at the others, each in order.
std::optional<MapPosition> map_position(std::span<const LinkPart> parts);

}  // namespace link

}  // namespace orvella::engine
