#pragma once
// The web tile layers of the active map as the tile commands see them: which
// layer a command's parameters name, their listing as JSON, the ground a
// layer covers and finding a layer again after the list changed. The
// functions live in the tile namespace because they describe tile layers,
// though they read the session.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "base/result.hpp"
#include "map/map.hpp"

namespace orvella::engine {
class Session;
}

namespace orvella::tiles {

// The label of a kind in messages ("Raster tiles (XYZ)", ...); empty for the
// kinds that have none (pmtiles, cog).
std::string_view kind_label(map::TileKind kind);

// The index of the active map's tile layer that "index", else "name"
// (trimmed, ASCII case ignored), else "id" (exact) names; nothing when the
// parameters hold none of the three keys.
base::Result<std::optional<std::size_t>> target_index(const engine::Session& s,
                                                      const nlohmann::json& params);

// One object per tile layer appended to `out` (a JSON array the caller owns),
// the running "index" starting at `first`; addresses redacted on request.
void layer_json(std::span<const map::TileLayer> layers, std::size_t first, bool redact,
                nlohmann::json& out);

// The active map's tile layers, top first.
nlohmann::json list_json(const engine::Session& s, bool redact);

// The ground a tile layer covers: known (west, south, east, north in
// degrees, clamped to the Web Mercator latitudes), not known yet (its
// archive header is still being read) or the reason it cannot be told.
struct BoundsUnknown {};
using GeoBounds = std::variant<std::array<double, 4>, BoundsUnknown, std::string>;
GeoBounds geographic_bounds(const map::TileLayer& layer);

// What an archive layer's file says of itself (PMTiles and MBTiles): its
// zoom range and the place it suggests opening at (longitude, latitude and,
// when given, a zoom). Not known yet while a PMTiles header is being read;
// the archive's error when it cannot be read; a text for any other kind.
struct ArchiveCenter {
    double lon = 0, lat = 0;
    std::optional<double> zoom;
};
struct ArchiveFacts {
    std::uint8_t min_zoom = 0, max_zoom = 0;
    std::optional<ArchiveCenter> center;
};
using ArchiveAnswer = std::variant<ArchiveFacts, BoundsUnknown, std::string>;
ArchiveAnswer archive_facts(const map::TileLayer& layer);

// Nothing when a local archive layer's file can be read (waiting at most
// `limit` for a PMTiles header), else "{archive}: {error}". Layers of other
// kinds and archives on the web are not looked at.
std::optional<std::string> local_archive_problem(const map::TileLayer& layer,
                                                 std::chrono::nanoseconds limit);

// The active map's tile layer equal to `record` in every field nearest to
// `expected` (the upper one of two equally near); nothing without a match.
std::optional<std::size_t> find_equal_near(const engine::Session& s, const map::TileLayer& record,
                                           std::size_t expected);

}  // namespace orvella::tiles
