#pragma once
// The one check every web tile layer passes on its way into a project (the
// add-tiles command and project loading): addresses the tile code cannot use
// are refused with a message naming the problem; every other malformed or
// oversized field is repaired or dropped silently, so that a hand-edited or
// hostile project document cannot carry them into rendering. Also the kind
// guesses of the add-tiles command and the small address tests shared with
// the tile, time-window and catalog clients.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "map/map.hpp"

namespace orvella::map {

// Most tile layers a map keeps when a project is loaded.
inline constexpr std::size_t kMaxTileLayers = 32;

// A kind name, trimmed and ASCII case ignored: "xyz", "tms", "wms", "raster";
// "mvt", "pbf", "vector"; "style", "mapbox", "maplibre"; "pmtiles";
// "mbtiles"; "cog", "geotiff". Nothing for any other text.
std::optional<TileKind> tile_kind_parse(std::string_view text);

// The kind an address most likely serves, judged by its path (query and
// fragment cut off, ASCII case ignored): archives by extension, vector tiles
// by ".pbf", ".mvt" or "/{z}/{x}/{y}.vector", style documents by
// "style.json" or a "/styles/" path without "{z}"; raster otherwise.
TileKind tile_kind_from_address(std::string_view address);

// True unless the text begins with "orvella-s3:" (exact case) or, ASCII case
// ignored, "http://", "https://" or "s3://". An empty text is local.
bool is_local_archive_address(std::string_view text);

// A local archive path, bare or after "file://": at most 4096 bytes without
// control characters, absolute on this computer (a network path is not) and
// ending in "." + `kind_name` ("pmtiles" or "mbtiles"), ASCII case ignored.
base::Result<void> check_archive_path(std::string_view address, std::string_view kind_name);

// A MapLibre style-layer list: at most 64 KB of JSON (at most 128 levels
// deep) holding an array of at most 256 objects. Gives the text unchanged.
base::Result<std::string_view> check_style_layers(std::string_view text);

// The host of a web address (the address a saved S3 address wraps, when it
// parses): the authority after "://" up to '/', '?' or '#', after its last
// '@', up to its first ':'. May be empty; nothing without "://".
std::optional<std::string> address_host(std::string_view address);

// A web or S3 tile address (a saved S3 address is checked by the address it
// wraps): at most 4096 bytes, https://, http:// or s3://, with a host, and
// without white space or control characters.
base::Result<void> check_tile_address(std::string_view address);

// The check of one tile layer, in place. Fails only on the address; then the
// address is already trimmed and the time fields cleaned, the rest untouched.
base::Result<void> sanitize_tile_layer(TileLayer& layer);

// The load step of a map's tile layers: each is checked in list order, a
// refused one is removed with the warning "{map}: {error}", and only the first
// `kMaxTileLayers` are kept.
void sanitize_tile_layers(Map& map, std::vector<std::string>& warnings);

}  // namespace orvella::map
