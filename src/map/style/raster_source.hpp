#pragma once
// The raster part of a layer and the loading of its source: bytes embedded in
// the project, a local path, or an object-store address fetched by the host.
// A remote load completes later on another thread into a shared slot that the
// layer polls.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "data/raster.hpp"
#include "map/style/raster_stats.hpp"
#include "map/style/raster_style.hpp"

namespace orvella::map {

// A raster bound to the steps of one variable of a Zarr store.
struct ZarrTime {
    std::string store;
    std::string variable;
    // Steps held fixed on the variable's other dimensions: (dimension, step).
    std::vector<std::pair<std::string, std::uint64_t>> index;
    std::string dim;
    std::uint64_t offset = 0;
    // Milliseconds since 1970 of the steps the layer follows.
    std::vector<double> dates;
    std::optional<std::string> crs;
    // The step whose slice is loaded now; run-time state, never saved and
    // not part of equality.
    std::optional<std::uint64_t> loaded_step;

    static constexpr std::size_t kMaxDates = 20'000;
    static constexpr std::size_t kMaxIndex = 32;
    static constexpr std::size_t kMaxNameChars = 4'096;

    // Brings a binding read from a project or given by a command into range:
    // at most kMaxDates dates, and none at all unless every kept one is finite
    // and they strictly increase; at most kMaxIndex fixed dimensions; store,
    // variable and dimension names cut to kMaxNameChars characters. Clears
    // `loaded_step` so the next slider update reads its slice again.
    void sanitize();
    // "variable[dim=offset+step,other=index,...]": the fixed dimensions other
    // than `dim`, in order; offset + step stops at the largest 64-bit value.
    std::string slice_label(std::uint64_t step) const;

    bool operator==(const ZarrTime& o) const {
        return store == o.store && variable == o.variable && index == o.index && dim == o.dim &&
               offset == o.offset && dates == o.dates && crs == o.crs;
    }
};

// The result of a remote load: pending, a raster, or an error text. Filled
// once by the completion job; both sides take the lock for every access.
class PendingRasterLoad {
  public:
    using Outcome =
        std::variant<std::monostate, std::shared_ptr<const data::RasterGrid>, std::string>;

    void fill_raster(std::shared_ptr<const data::RasterGrid> raster);
    void fill_error(std::string text);
    bool is_pending() const;
    // The outcome, leaving the slot pending again; pending (monostate) while
    // nothing has arrived.
    Outcome take();

  private:
    mutable std::mutex mutex_;
    Outcome outcome_;
};

// A box of four numbers: west, south, east, north.
using PlacementBox = std::array<double, 4>;

// The outcome of a fetch: the bytes, or the fetcher's message (empty when it
// gave none).
using FetchResult = base::Result<std::vector<std::uint8_t>>;
using FetchDone = std::function<void(FetchResult)>;

// What loading a source needs from the raster readers and the host. Every
// member is supplied by the program's wiring; a reader that is missing makes
// the load fail with a message rather than pretend.
struct RasterSourceServices {
    // Opens a raster file's bytes; the kind is told by the name and content.
    std::function<base::Result<data::RasterGrid>(std::string_view name,
                                                 std::span<const std::uint8_t> bytes)>
        open;
    // Opens the raster a layer path names (with its subdataset and a
    // coordinate-system text for files that state none).
    std::function<base::Result<data::RasterGrid>(std::string_view path,
                                                 const std::optional<std::string>& subdataset,
                                                 const std::optional<std::string>& crs)>
        open_source;
    // Works out the location of a raster marked as not yet located.
    std::function<base::Result<void>(data::RasterGrid&)> locate;
    // Places a raster without coordinates into a box.
    std::function<base::Result<void>(data::RasterGrid&, const PlacementBox&)> place_in_box;
    // The object address a saved S3 address ("orvella-s3:...") wraps; none
    // when the text does not parse as one.
    std::function<std::optional<std::string>(std::string_view)> s3_object_address;
    // Hands an address and a completion to the host's fetch hook; the hook
    // calls the completion later, possibly on another thread. Without a hook a
    // fetch fails at once with "no fetcher installed".
    std::function<void(std::string address, FetchDone done)> fetch_bytes;
    // The map model's change notice, signalled after a remote load completes.
    std::function<void()> changed;
};

// Whether a layer path is read from object storage: it begins with
// "orvella-s3:" exactly or with "s3://" in any ASCII letter case.
bool is_remote_raster_path(std::string_view path);
// The file name a remote raster is opened under: the object address inside a
// saved S3 address (or the path itself when it does not parse as one), cut
// before the first '?' or '#'.
std::string remote_raster_name(std::string_view path, const RasterSourceServices& services);

// Locates and places a raster into a layer's saved box; without a box the
// raster is left as it is.
base::Result<void> apply_placement(data::RasterGrid& raster,
                                   const std::optional<PlacementBox>& placement,
                                   const RasterSourceServices& services);

// The completion job of a remote load: opens the fetched bytes under `name`,
// applies the placement and fills the slot (or fills it with the error text,
// "The raster could not be downloaded." for a failed fetch without a message),
// then signals the change notice.
FetchDone raster_load_completion(std::shared_ptr<const RasterSourceServices> services,
                                 std::optional<PlacementBox> placement, std::string name,
                                 std::shared_ptr<PendingRasterLoad> slot);

// The readers of the build and the host's fetch hook (`remote::fetch_whole`):
// what loading a layer's source uses when the caller gives no services.
std::shared_ptr<const RasterSourceServices> standard_raster_services();

// How a raster layer's values map to colours, condensed for a colour bar.
struct ColorKey {
    // A continuous ramp: 256 colours from the value `min` to `max`; a colour
    // of 0 (fully transparent) where the style draws none.
    struct Ramp {
        std::vector<Color> colors{};
        double min = 0.0;
        double max = 0.0;
        bool operator==(const Ramp&) const = default;
    };
    // Classes between consecutive bounds (one more bound than colours).
    struct Classes {
        std::vector<double> bounds{};
        std::vector<Color> colors{};
        bool operator==(const Classes&) const = default;
    };
    struct Entry {
        double value = 0.0;
        Color color{};
        bool operator==(const Entry&) const = default;
    };
    // Single values with their colours, at most 64.
    struct Values {
        std::vector<Entry> entries{};
        bool operator==(const Values&) const = default;
    };
    std::variant<Ramp, Classes, Values> value;
    bool operator==(const ColorKey&) const = default;
};

// Most swatches a value key holds.
inline constexpr std::size_t kMaxColorKeyValues = 64;

// The raster part of a layer.
struct RasterLayer {
    // A layer over an opened raster whose file contents are kept with it
    // (`file_name` and `embedded` set), styled with the raster's default style.
    static RasterLayer from_contents(std::shared_ptr<const data::RasterGrid> raster,
                                     std::string file_name,
                                     std::shared_ptr<const std::vector<std::uint8_t>> contents);
    // A layer over an opened raster read from `path` (kept; no contents).
    static RasterLayer from_path(std::shared_ptr<const data::RasterGrid> raster, std::string path);

    // Saved fields.
    std::optional<PlacementBox> placement;
    RasterStyle style;
    std::optional<ZarrTime> time_zarr;
    std::optional<std::string> path;
    std::optional<std::string> file_name;
    std::optional<std::string> subdataset;
    std::optional<std::string> crs;
    // The raster file's bytes held in the project; shared by every copy.
    std::shared_ptr<const std::vector<std::uint8_t>> embedded;

    // Run-time fields, never saved.
    std::shared_ptr<const data::RasterGrid> raster;
    std::shared_ptr<PendingRasterLoad> pending;
    std::optional<std::string> last_error;
    std::shared_ptr<DisplayStatsCache> stats_cache = std::make_shared<DisplayStatsCache>();
    // The grid `embedded` is the plain GeoTIFF export of, byte for byte, while
    // that grid is still the layer's: a raster export may write those bytes
    // instead of encoding the grid again.
    std::weak_ptr<const data::RasterGrid> embedded_written_from;

    // The kept bytes when they are the plain GeoTIFF export of `raster`.
    std::shared_ptr<const std::vector<std::uint8_t>> kept_plain_geotiff() const {
        const auto from = embedded_written_from.lock();
        return from && from == raster ? embedded : nullptr;
    }

    // Loads the saved source into `raster` and fits the style to it. A layer
    // bound to a Zarr store is left alone. Remote sources start a fetch and
    // return at once; `poll_load` collects the result. Open, locate and place
    // errors become `last_error` and are returned; a layer with no source at
    // all gives "the raster has no source" without storing it.
    base::Result<void> resolve_source(std::shared_ptr<const RasterSourceServices> services);
    // True while a remote load is still pending; otherwise takes in its result
    // (a raster, fitted, or an error text) and gives false.
    bool poll_load();
    // The statistics of the drawn bands when the mask hides values; none when
    // there is no raster or the mask is empty.
    DisplayStatsCache::Stats display_stats() const;
    // The colour key of the layer's styling; none without a loaded raster,
    // for RGB composites, shaded relief without a ramp, a classification
    // without breaks, or when nothing is left to show.
    std::optional<ColorKey> color_key() const;
    // The value range the drawn band at `position` (0 the first) is stretched
    // over: the layer's display statistics of that band when it has them,
    // else the raster's own; none past the drawn bands or without either.
    std::optional<std::pair<double, double>> drawn_range(const data::RasterGrid& grid,
                                                         std::size_t position) const;

    // Equal when the saved fields are (embedded bytes by content); the
    // run-time state is not compared.
    bool operator==(const RasterLayer& o) const;
};

}  // namespace orvella::map
