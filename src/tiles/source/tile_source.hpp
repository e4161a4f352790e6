#pragma once
// A web tile layer resolved into the one style document it is drawn from:
// raster and vector tile templates, tile services, style documents, PMTiles
// and MBTiles archives and cloud-optimised GeoTIFFs all become a `MapStyle`
// whose sources name every tile address to fetch, resolved and checked.
// Resolution may wait for documents and headers (Pending: ask again on a
// later drawing); finished ones are kept under a key of every field they
// depend on.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json_value.hpp"
#include "base/result.hpp"
#include "data/mbtiles/mbtiles.hpp"
#include "tiles/fetch/entry.hpp"
#include "tiles/source/tile_url.hpp"
#include "tiles/vector/style.hpp"

namespace orvella::tiles {

// What a tile layer serves; the same values as the map model's kinds.
enum class SourceKind : std::uint8_t {
    Raster = 0,
    Vector = 1,
    Style = 2,
    PmTiles = 3,
    MbTiles = 4,
    Cog = 5
};

// The fields of a tile layer that its source is resolved from.
struct TileSourceSpec {
    std::string url;
    std::vector<std::string> subdomains;
    std::string attribution;
    std::vector<std::string> layers;
    std::string style_layers;  // a JSON array of style layers, or empty
    std::uint32_t tile_size = 256;
    bool tms = false;
    SourceKind kind = SourceKind::Raster;
    std::uint8_t min_zoom = 0;
    std::uint8_t max_zoom = 19;
    bool operator==(const TileSourceSpec&) const = default;
};

struct TileSource {
    MapStyle style;
    std::vector<std::string> attributions;
    std::optional<std::string> sprite;
};
using SharedSource = std::shared_ptr<const TileSource>;

struct SourcePending {};
using Resolution = std::variant<SharedSource, SourcePending, std::string>;

Resolution resolve_tile_source(const TileSourceSpec& layer);

namespace tile_source {
std::string key(const TileSourceSpec& layer);
void clear_cache();
std::size_t cache_size();

// Generated styles, as JSON documents ready for `MapStyle::from_json`.
struct ArchiveDescription {
    std::string templ;
    std::string attribution;
    std::vector<std::string> vector_layer_ids;
    bool is_vector = false;
    std::uint8_t min_zoom = 0;
    std::uint8_t max_zoom = 0;
};
// One raster source drawn by one raster layer; the source names an
// attribution only when one is given.
base::JsonValue raster_style(std::vector<std::string> templates, std::uint32_t tile_size,
                             std::uint8_t min_zoom, std::uint8_t max_zoom,
                             std::optional<std::string_view> attribution);
std::optional<base::JsonValue> builtin_style();
std::optional<base::JsonValue> style_from_layers(std::string_view style_layers,
                                                 const base::JsonValue& source);
base::JsonValue palette_style(std::string_view url, const base::JsonValue& source,
                              std::span<const std::string> names);
std::optional<base::JsonValue> archive_style(const TileSourceSpec& layer,
                                             const ArchiveDescription& description);
}  // namespace tile_source

// MBTiles archives as tile sources: files on this computer by full path or
// "file://" address, and uploads ("upload:{name}") held in memory.
namespace mbtiles {
base::Result<void> check_address(std::string_view address);
struct ArchiveTile {
    TileAddress tile;  // y counted from the north
    std::string archive;
};
std::optional<ArchiveTile> parse_tile_address(std::string_view address);
base::Result<data::mbtiles::SharedInfo> open_source(std::string_view address);
void fetch_tile(std::string address, fetch::ReplyFn reply);
// The same tile read on the calling thread (the web fetch's reader of
// "mbtiles:" addresses): an upload's from memory, a file's through SQLite.
base::Result<fetch::Bytes> read_tile_now(std::string_view address);
base::Result<std::string> store_upload(std::string_view name, std::span<const std::uint8_t> bytes);
std::shared_ptr<const data::mbtiles::MbtilesReader> find_upload(std::string_view address);
void clear_caches();
// The file sources held (Ready or Failed) and the uploads stored, for tests.
std::size_t source_cache_size();
std::size_t upload_count();
namespace testing {
// A monotonic clock for the failure memory (an empty function restores the real one).
void set_clock(std::function<std::chrono::steady_clock::time_point()> now);
// Empties the source cache and the uploads.
void reset();
}  // namespace testing
}  // namespace mbtiles

// Installs the archive tile readers ("pmtiles:", "mbtiles:", "cog:") with
// the fetch cache and the web fetch, and the tile system's reload and forget
// steps. The first session calls it; calling it again changes nothing (the
// reload and forget steps are registered once per process).
void install_sources();

}  // namespace orvella::tiles
