#pragma once
// The fixed catalogue of planetary basemaps (web tile layers for the moon,
// Mars and nine other bodies) and the character filter every web tile layer's
// identifier goes through.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace orvella::map {

// The two tile endpoints the catalogue's paths are appended to: the system's
// planetary tile server and the public OpenPlanetaryMap map-builder service.
inline constexpr std::string_view kPlanetTileServer = "https://planetary-tiles.orvella.app";
inline constexpr std::string_view kPlanetMapBuilder = "https://cartocdn-gusc.global.ssl.fastly.net";

struct PlanetBasemap {
    std::string id;     // always begins "planet-"
    std::string body;   // lower case: "moon", "mars", ...
    std::string title;  // shown to the user
    std::string url;    // XYZ template with {z}, {x} and {y}
    std::string attribution;
    std::uint8_t max_zoom = 0;
    bool tms = false;  // rows numbered from the south: flip them
};

namespace planet_basemap {

// The whole catalogue, 20 entries in a fixed order; the first entry of a body
// is that body's default basemap.
std::span<const PlanetBasemap> catalogue();
// The entry whose identifier is the trimmed text, or "planet-" followed by
// it (case counts); null when none matches.
const PlanetBasemap* find(std::string_view text);

}  // namespace planet_basemap

// Keeps, in order, only ASCII letters, digits, '-', '.' and '_', stopping once
// `limit` characters have been kept.
std::string tile_id_chars(std::string_view text, std::size_t limit);

}  // namespace orvella::map
