#pragma once
// Cloud-optimised GeoTIFFs on the web or in an object store, read in place:
// the header in a few range reads into one shared `CogFile` per address (its
// display fragment stripped), file tiles by range into a process-wide decoded
// tile cache, the automatic colour stretch per file and band choice, and
// 256-pixel Web Mercator map tiles ("cog:{z}/{x}/{y}@{address}") reprojected
// and coloured for the fetch cache. Callbacks run on the thread that
// completes the work, never under a lock of this file.
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "data/crs/crs.hpp"
#include "data/raster/cog.hpp"
#include "data/raster/kept_parts.hpp"
#include "tiles/fetch/entry.hpp"
#include "tiles/source/tile_url.hpp"

namespace orvella::tiles::cog {

using Clock = std::chrono::steady_clock;

// (min, max) per stretched band, in the stretch key's order.
using Stretch = std::vector<std::pair<float, float>>;

// The first three effective bands and the dequantize flag.
struct StretchKey {
    std::vector<std::uint64_t> bands;
    bool dequantize = false;
    auto operator<=>(const StretchKey&) const = default;
};

using StretchCallback = std::move_only_function<void(Stretch)>;

// One opened file; shared read-only but for its three stretch caches.
struct CogFile {
    data::CogInfo layout;
    // The header bytes read so far, and the reader the tile decoding runs over.
    data::geotiff::KeptPartsReader header;
    data::CrsTransform transform = data::CrsTransform::identity();
    bool web_mercator = false;  // transform is the Web Mercator one
    // West, south, east, north in degrees, clamped to +-180 and +-85.05.
    std::array<double, 4> lonlat_bounds{};
    // min_x, min_y, max_x, max_y in Web Mercator metres.
    std::array<double, 4> mercator_bounds{};
    bool has_colour = false;
    bool alpha_fourth = false;
    std::uint8_t min_zoom = 0;
    std::uint8_t max_zoom = 18;

    // Stretch caches, each behind its own lock, never held together.
    mutable std::mutex results_mutex;
    mutable std::map<StretchKey, Stretch> results;
    mutable std::mutex progress_mutex;
    mutable std::map<StretchKey, std::vector<StretchCallback>> in_progress;
    mutable std::mutex failures_mutex;
    mutable std::map<StretchKey, Clock::time_point> failures;

    CogFile(data::CogInfo info, data::geotiff::KeptPartsReader reader)
        : layout(std::move(info)), header(std::move(reader)) {}
};
using SharedFile = std::shared_ptr<const CogFile>;

// The samples of one decoded chunk: one plane per sample of the chunk, each
// tile_width x tile_height floats, rows top first, no-data as NaN.
struct DecodedTile {
    std::vector<std::vector<float>> planes;
};
using SharedTile = std::shared_ptr<const DecodedTile>;
struct BandView {
    SharedTile tile;
    std::size_t plane = 0;
};

using FileCallback = std::move_only_function<void(base::Result<SharedFile>)>;
using TilesCallback =
    std::move_only_function<void(base::Result<std::vector<std::vector<BandView>>>)>;
using BytesCallback = std::move_only_function<void(base::Result<std::vector<std::uint8_t>>)>;

void open(const std::string& address, FileCallback callback);

struct Loading {};
struct Failed {
    std::string message;
};
using Info = std::variant<SharedFile, Loading, Failed>;
// Never waits; an unknown address, or one failed 60 s ago or more, starts
// its open and answers Loading.
Info cached_info(const std::string& address);

// Blocking forms for commands: at most 120 s and 60 s.
base::Result<SharedFile> open_remote(const std::string& address);
// True: a cloud-optimised GeoTIFF; false: not one; or the message.
base::Result<bool> probe_remote(const std::string& address);

void read_file_tiles(const SharedFile& file, const std::string& address, std::size_t level,
                     std::vector<std::uint32_t> tiles, std::vector<std::uint64_t> bands,
                     TilesCallback callback);
// Values of one band of a level, row after row, NaN where the file has none.
base::Result<std::vector<float>> read_window(const SharedFile& file, const std::string& address,
                                             std::size_t level, std::uint64_t band,
                                             std::uint32_t column_start, std::uint32_t column_end,
                                             std::uint32_t row_start, std::uint32_t row_end);
void read_range(const std::string& address, std::uint64_t offset, std::uint64_t length,
                BytesCallback callback);
// The header steps of an open: the first read's bytes checked and parsed,
// further ranges asked of `more` (offset, length) while the header needs
// them, and the record built from the layout (its stretch not worked out).
using RangeReader =
    std::function<void(std::uint64_t offset, std::uint64_t length, BytesCallback callback)>;
void read_header(const std::string& address, std::vector<std::uint8_t> first, RangeReader more,
                 FileCallback done);

// The fetch cache's reader of "cog:" tile addresses: a raw RGBA picture, an
// empty answer (nothing to show there) or a message.
void fetch_tile(std::string address, fetch::ReplyFn reply);

// Map tiles, step by step. Where one pixel of a 256 x 256 map tile takes its
// value: the file tile (index within the chosen level) and the sample in it.
struct PixelSource {
    bool has_source = false;
    std::uint32_t tile = 0;
    std::uint64_t offset = 0;
};
// The level, the pixels (row after row) and the distinct file tiles they
// need, ascending.
struct TilePlan {
    std::size_t level = 0;
    std::vector<PixelSource> pixels;
    std::vector<std::uint32_t> tiles;
};
// None: the file has nothing to show in the map tile; or the message.
base::Result<std::optional<TilePlan>> plan_tile(const CogFile& file, const TileAddress& tile);
struct ColourFlags {
    bool colour = false;
    bool alpha = false;
    bool dequantize = false;
};
// The raw RGBA picture of the planned pixels, views[k] being the band views
// of tiles[k]; empty when no pixel was drawn.
std::vector<std::uint8_t> colour_tile(const std::vector<PixelSource>& pixels,
                                      const std::vector<std::uint32_t>& tiles,
                                      const std::vector<std::vector<BandView>>& views,
                                      const Stretch& stretch, ColourFlags flags);
void draw_tile(const SharedFile& file, const std::string& address, const DisplayParams& params,
               const TileAddress& tile, Stretch stretch, fetch::ReplyFn reply);

// Colour stretch.
std::vector<std::uint64_t> effective_bands(const CogFile& file, const DisplayParams& params);
void stretch(const SharedFile& file, const std::string& address, const DisplayParams& params,
             StretchCallback callback);
std::pair<float, float> percentile_range(std::vector<float> values);
std::pair<float, float> type_range(std::string_view sample_type, bool dequantize);
float dequantize(float value);
// Keeps a stretch in the file's result cache (at most 64 keys).
void store_stretch(const CogFile& file, const StretchKey& key, const Stretch& stretch);

// Forgetting: one address (after a change of S3 connections), or all.
void forget(const std::string& address);
void reset();

// Decoded samples held, for tests.
std::uint64_t decoded_samples();

// Limits of this reader.
inline constexpr std::uint64_t kFirstRead = 65536;
inline constexpr std::uint64_t kMaxRead = 16777216;
inline constexpr std::uint64_t kHeaderBudget = 33554432;
inline constexpr std::uint64_t kDecodedBudget = 67108864;
inline constexpr std::uint64_t kWindowLimit = 64000000;
inline constexpr std::uint64_t kWindowTileLimit = 4096;
// Decoded samples one window read holds at once: its tiles are read in
// batches within this many samples.
inline constexpr std::uint64_t kWindowBatchSamples = 16777216;
// Settled entries the open-file map keeps; Loading ones are never evicted.
inline constexpr std::size_t kMaxSettledFiles = 256;

// The clock of the failure memories (the tests' one when set).
Clock::time_point now();

namespace testing {
// A clock for the 60-second memories of failures (empty: the real one).
void set_clock(std::function<Clock::time_point()> now);
// The decoded-tile budget in samples (0: the usual one).
void set_decoded_budget(std::uint64_t samples);
// Entries of the open-file map, for tests.
std::size_t open_entries();
}  // namespace testing

}  // namespace orvella::tiles::cog
