// Named stops of a directions request and the map position of a map link.
#include "engine/cmd/route_link.hpp"

#include <array>
#include <nlohmann/json.hpp>

#include "base/numparse.hpp"
#include "base/text.hpp"
#include "tiles/catalogs/lat_lon.hpp"

namespace orvella::engine {

namespace route {

namespace {

// A stop the directions service must look up by name.
bool is_named_stop(const nlohmann::json& stop) {
    if (!stop.is_string()) return false;
    const std::string_view text = base::text::trim(stop.get_ref<const std::string&>());
    return !text.empty() && !tiles::catalogs::parse_lat_lon(text);
}

}  // namespace

// Each text stop counts separately, so a place given twice counts twice. With from "Oslo", to
// [10.7, 59.9] and via ["Bergen", ""], the result is 2. A value that isn't an object gives 0.
std::size_t count_named_stops(const nlohmann::json& params) {
    if (!params.is_object()) return 0;
    std::size_t count = 0;
    for (const char* key : {"from", "to"}) {
        const auto it = params.find(key);
        if (it != params.end() && is_named_stop(*it)) ++count;
    }
    const auto via = params.find("via");
    // A "via" that is a single text adds nothing, whatever it says.
    if (via != params.end() && via->is_array()) {
        for (const nlohmann::json& stop : *via) {
            if (is_named_stop(stop)) ++count;
        }
    }
    return count;
}

}  // namespace route

namespace link {

namespace {

std::optional<MapPosition> read_position(std::string_view value) {
    // Bearing and pitch have no range to check, so no piece may be infinite.
    base::NumberOptions options;
    options.allow_inf_nan = false;
    options.overflow_to_inf = false;
    std::array<double, 5> n{};
    std::size_t count = 0;
    std::size_t start = 0;
    while (true) {
        const std::size_t slash = value.find('/', start);
        const std::string_view piece = value.substr(start, slash - start);
        // Tested before the write below, so a sixth piece refuses the value instead of running
        // past the array. Pieces left out keep their 0, which is how "12/59.9/10.7" gets bearing
        // and pitch 0.
        if (count == n.size()) return std::nullopt;
        const auto number = base::parse_f64(piece, options);
        if (!number) return std::nullopt;
        n[count++] = *number;
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    if (count < 3) return std::nullopt;
    const MapPosition p{n[0], n[1], n[2], n[3], n[4]};
    // The ranges are written as negated tests so that a NaN would fail them too.
    if (!(p.zoom >= 0.0 && p.zoom <= 30.0)) return std::nullopt;
    if (!(p.lat >= -90.0 && p.lat <= 90.0)) return std::nullopt;
    if (!(p.lon >= -180.0 && p.lon <= 180.0)) return std::nullopt;
    return p;
}

bool is_map_part(const LinkPart& part) {
    return !part.first || *part.first == "map";
}

}  // namespace

// Two passes over the same parts: bare and "map" parts first, the rest second. With q=3/10/20
// before map=5/1/2, the answer has zoom 5. A part that doesn't read as a position is passed over,
// not an error.
std::optional<MapPosition> map_position(std::span<const LinkPart> parts) {
    for (const bool map_parts : {true, false}) {
        for (const LinkPart& part : parts) {
            if (is_map_part(part) != map_parts) continue;
            if (auto p = read_position(part.second)) return p;
        }
    }
    return std::nullopt;
}

}  // namespace link

}  // namespace orvella::engine
