#pragma once
// MBTiles archives: tiles in an SQLite database, a "tiles" table (or view) of
// zoom_level, tile_column, tile_row and tile_data and a "metadata" table of
// name/value rows. A file on disk is read in place through the SQLite library
// over a pool of read-only connections; an archive that exists only as bytes
// is read whole by our own page reader. Both turn the archive's TMS rows
// (row 0 at the south) into rows counted from the north: y = 2^z - 1 - row.
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/json_value.hpp"
#include "base/result.hpp"

namespace orvella::data::mbtiles {

enum class TileFormat : std::uint8_t { Png, Jpeg, Webp, Vector, Undetermined };

// Tiles longer than this are refused (library reader) or skipped (bytes).
inline constexpr std::uint64_t kMaxTileBytes = 16'777'216;
// An archive read from bytes holds at most this many tiles.
inline constexpr std::uint64_t kMaxTiles = 4'000'000;

// (name, value) pairs as read, at most 1,000; names compare ASCII case
// ignored and the first entry of a name wins.
using Metadata = std::vector<std::pair<std::string, std::string>>;

// The description of an archive; shared read-only once made.
struct MbtilesInfo {
    std::string name;         // trimmed, at most 120 characters
    std::string attribution;  // trimmed, at most 500 characters
    base::JsonValue json;     // the "json" entry parsed; null when absent or not JSON
    std::array<double, 4> bounds{-180.0, -85.06, 180.0, 85.06};  // west, south, east, north
    // Whether `bounds` came from a usable "bounds" entry (else it is the world).
    bool bounds_given = false;
    // The "center" entry: longitude, latitude and, when it has one, a zoom.
    struct Center {
        double lon = 0;
        double lat = 0;
        std::optional<double> zoom;
        bool operator==(const Center&) const = default;
    };
    std::optional<Center> center;
    TileFormat format = TileFormat::Undetermined;
    std::uint8_t min_zoom = 0;
    std::uint8_t max_zoom = 24;

    static MbtilesInfo from_metadata(
        const Metadata& metadata, std::optional<std::pair<std::uint8_t, std::uint8_t>> zoom_range,
        std::optional<std::span<const std::uint8_t>> sample);
    // The "id" texts of json's "vector_layers" objects (at most 256), in order.
    std::vector<std::string> vector_layer_ids() const;
};
using SharedInfo = std::shared_ptr<const MbtilesInfo>;

// (Whether a path names an MBTiles file: `data::is_mbtiles_path`, beside the
// other extension tests of the format table.)
// A "minzoom"/"maxzoom" entry read as a number, rounded down, in 0..24.
std::optional<std::uint8_t> metadata_zoom(const Metadata& metadata, std::string_view name);
// "png", "jpg"/"jpeg", "webp", "pbf"/"mvt" (trimmed, ASCII case ignored).
TileFormat format_from_name(std::string_view name);

// The library reader (files on disk).
base::Result<MbtilesInfo> describe(const std::string& path);
// A tile by XYZ address: its bytes, none when the archive lacks it, or the error.
base::Result<std::optional<std::vector<std::uint8_t>>> read_tile(const std::string& path,
                                                                 std::uint8_t z, std::uint32_t x,
                                                                 std::uint32_t y);
// Closes every pooled connection; those in use are closed when they come back.
void close_all();

namespace testing {
// Idle pooled connections of a path.
std::size_t idle_connections(const std::string& path);
// How long one library query may run before it is stopped, before the
// allowance of the file's size, for connections opened from now on
// (kQueryTimeBase of data/read_limits.hpp by default).
void set_query_time_limit(std::chrono::milliseconds limit);
// Called on the reading thread with every connection taken for a query, before
// the query runs (empty: none). Not for use while other threads read.
void set_taken_hook(std::function<void()> hook);
}  // namespace testing

// Key of an archive read from bytes: (z, x, y counted from the north).
struct TileKey {
    std::uint8_t z = 0;
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    bool operator==(const TileKey&) const = default;
};
struct TileKeyHash {
    std::size_t operator()(const TileKey& k) const noexcept {
        return std::hash<std::uint64_t>{}((std::uint64_t{k.z} << 58) ^ (std::uint64_t{k.x} << 29) ^
                                          k.y);
    }
};
using SharedBytes = std::shared_ptr<const std::vector<std::uint8_t>>;

// An archive read whole from its bytes by the built-in page reader.
struct MbtilesReader {
    MbtilesInfo info;
    std::unordered_map<TileKey, SharedBytes, TileKeyHash> tiles;

    static base::Result<MbtilesReader> from_bytes(std::span<const std::uint8_t> image);
};

}  // namespace orvella::data::mbtiles
