/*
 * Turns a layer's saved source (embedded bytes, a local path or a remote address) into an opened
 * raster and keeps the layer's state in step with it. Embedded and local sources open at once
 * inside resolve_source. A remote one leaves a shared slot in the layer, which the fetch
 * completion fills, possibly from another thread, and poll_load empties on the layer's side. Both
 * roads apply the placement before the raster is shared as const, and fit the style's bands just
 * before the layer takes it.
 */
#include "map/style/raster_source.hpp"

#include <cmath>
#include <exception>

#include "base/saturate.hpp"
#include "base/text.hpp"

namespace orvella::map {

namespace {

constexpr std::string_view kSavedS3Prefix = "orvella-s3:";
constexpr std::string_view kS3Scheme = "s3://";
// Stands in as the name when embedded bytes come without a file name, since the reader is handed a
// name along with the bytes.
constexpr std::string_view kEmbeddedName = "raster.tif";
// Shown when a program is built without the raster readers wired in.
constexpr std::string_view kNoReader = "no raster reader is installed";

}  // namespace

// ---------------------------------------------------------------------------
// Zarr time binding

void ZarrTime::sanitize() {
    // Cut before the order check, so a bad date beyond the limit does not cost the layer its
    // dates. Equal neighbours count as disorder: 1, 2, 2 clears the list.
    if (dates.size() > kMaxDates) dates.resize(kMaxDates);
    bool ordered = true;
    for (std::size_t i = 0; i < dates.size() && ordered; ++i) {
        // A non-finite date or one not after the previous makes the steps
        // meaningless; the layer then follows no dates at all.
        ordered = std::isfinite(dates[i]) && (i == 0 || dates[i - 1] < dates[i]);
    }
    if (!ordered) dates.clear();
    if (index.size() > kMaxIndex) index.resize(kMaxIndex);
    base::text::keep_first_chars(store, kMaxNameChars);
    base::text::keep_first_chars(variable, kMaxNameChars);
    base::text::keep_first_chars(dim, kMaxNameChars);
    loaded_step.reset();
}

// The stepped dimension comes first and its own entry in index is skipped, as offset plus step
// replaces it. With variable t, dim time, offset 10, step 3 and index time=0, level=2 the label is
// "t[time=13,level=2]". The sum saturates instead of wrapping to a small step.
std::string ZarrTime::slice_label(std::uint64_t step) const {
    std::string out = variable + "[" + dim + "=" + std::to_string(base::sat_add_u64(offset, step));
    for (const auto& [name, at] : index) {
        if (name != dim) out += "," + name + "=" + std::to_string(at);
    }
    out += "]";
    return out;
}

// ---------------------------------------------------------------------------
// Pending slot

void PendingRasterLoad::fill_raster(std::shared_ptr<const data::RasterGrid> raster) {
    // The pointer must not be null, because poll_load dereferences it. The lock lets the fetching
    // thread fill the slot while the layer polls it.
    std::lock_guard lock(mutex_);
    outcome_ = std::move(raster);
}

void PendingRasterLoad::fill_error(std::string text) {
    std::lock_guard lock(mutex_);
    outcome_ = std::move(text);
}

bool PendingRasterLoad::is_pending() const {
    std::lock_guard lock(mutex_);
    return std::holds_alternative<std::monostate>(outcome_);
}

// Taking an outcome leaves the slot looking pending again, so whoever takes a real one has to let
// go of the slot, as poll_load does.
PendingRasterLoad::Outcome PendingRasterLoad::take() {
    std::lock_guard lock(mutex_);
    return std::exchange(outcome_, std::monostate{});
}

// ---------------------------------------------------------------------------
// Names and placement

bool is_remote_raster_path(std::string_view path) {
    if (path.starts_with(kSavedS3Prefix)) return true;
    return path.size() >= kS3Scheme.size() &&
           base::text::eq_ignore_ascii_case(path.substr(0, kS3Scheme.size()), kS3Scheme);
}

std::string remote_raster_name(std::string_view path, const RasterSourceServices& services) {
    std::string name(path);
    if (path.starts_with(kSavedS3Prefix) && services.s3_object_address) {
        if (auto inner = services.s3_object_address(path)) name = std::move(*inner);
    }
    const auto cut = name.find_first_of("?#");
    if (cut != std::string::npos) name.resize(cut);
    return name;
}

base::Result<void> apply_placement(data::RasterGrid& raster,
                                   const std::optional<PlacementBox>& placement,
                                   const RasterSourceServices& services) {
    if (!placement) return {};
    // Missing hooks are reported before the raster is touched. Locating is needed only for a
    // raster that is already georeferenced.
    if (!services.place_in_box || (raster.georeferenced && !services.locate))
        return base::fail(std::string(kNoReader));
    // A failure here can leave the raster moved from, so callers discard it and keep just the
    // error text.
    if (raster.georeferenced) {
        if (auto located = services.locate(raster); !located)
            return base::fail(std::move(located.error()));
    }
    return services.place_in_box(raster, *placement);
}

// The completion owns all it needs and never touches the layer, which may be gone or reloading by
// the time it runs. The style is therefore fitted later, in poll_load.
FetchDone raster_load_completion(std::shared_ptr<const RasterSourceServices> services,
                                 std::optional<PlacementBox> placement, std::string name,
                                 std::shared_ptr<PendingRasterLoad> slot) {
    return [services = std::move(services), placement, name = std::move(name),
            slot = std::move(slot)](FetchResult fetched) {
        // The job runs on the host's thread: whatever happens, the slot is
        // filled, so the layer never waits forever.
        try {
            if (!fetched) {
                std::string text = std::move(fetched.error());
                slot->fill_error(text.empty() ? std::string("The raster could not be downloaded.")
                                              : std::move(text));
            } else if (!services || !services->open) {
                slot->fill_error(std::string(kNoReader));
            } else {
                auto opened = services->open(name, *fetched);
                if (!opened) {
                    slot->fill_error(std::move(opened.error()));
                } else if (auto placed = apply_placement(*opened, placement, *services); !placed) {
                    slot->fill_error(std::move(placed.error()));
                } else {
                    slot->fill_raster(std::make_shared<const data::RasterGrid>(std::move(*opened)));
                }
            }
        } catch (const std::exception& e) {
            slot->fill_error(e.what());
        }
        // Called after the slot is filled and its lock released, on success and failure alike, so
        // a layer polled in response finds the outcome.
        if (services && services->changed) services->changed();
    };
}

// ---------------------------------------------------------------------------
// RasterLayer

base::Result<void> RasterLayer::resolve_source(
    std::shared_ptr<const RasterSourceServices> services) {
    // A layer bound to a time series is left exactly as it is, including its raster and any
    // pending load.
    if (time_zarr) return {};
    pending.reset();
    last_error.reset();
    if (!services) services = standard_raster_services();

    // Starts as a failure so that a missing hook falls through to the common error handling below.
    base::Result<data::RasterGrid> opened = base::fail(std::string(kNoReader));
    if (embedded) {
        const std::string name = file_name ? *file_name : std::string(kEmbeddedName);
        if (services->open) opened = services->open(name, *embedded);
    } else if (!path) {
        return base::fail("the raster has no source");
    } else if (is_remote_raster_path(*path)) {
        // Each call gets a fresh slot. A job from an earlier call still fills its own old slot,
        // which the layer no longer looks at, so a late result cannot replace a newer one.
        auto slot = std::make_shared<PendingRasterLoad>();
        pending = slot;
        raster.reset();
        auto done =
            raster_load_completion(services, placement, remote_raster_name(*path, *services), slot);
        if (services->fetch_bytes) {
            services->fetch_bytes(*path, std::move(done));
        } else {
            done(base::fail("no fetcher installed"));
        }
        // Success here means only that the load was started; its result or error arrives through
        // poll_load.
        return {};
    } else if (services->open_source) {
        opened = services->open_source(*path, subdataset, crs);
    }

    if (opened) {
        if (auto placed = apply_placement(*opened, placement, *services); !placed)
            opened = base::fail(placed.error());
    }
    if (!opened) {
        last_error = opened.error();
        raster.reset();
        return base::fail(opened.error());
    }
    // Must come before the next line, which moves the grid away.
    style.fit_bands(*opened);
    raster = std::make_shared<const data::RasterGrid>(std::move(*opened));
    return {};
}

namespace {

// A layer over an opened raster with the raster's built-in default style.
RasterLayer over_raster(std::shared_ptr<const data::RasterGrid> raster) {
    RasterLayer layer;
    // The default style is worked out from the raster, so this precedes the move; a null raster
    // keeps the plain default style.
    if (raster) layer.style = RasterStyle::default_for(*raster, RasterDefaults{});
    layer.raster = std::move(raster);
    return layer;
}

}  // namespace

RasterLayer RasterLayer::from_contents(std::shared_ptr<const data::RasterGrid> raster,
                                       std::string file_name,
                                       std::shared_ptr<const std::vector<std::uint8_t>> contents) {
    RasterLayer layer = over_raster(std::move(raster));
    layer.file_name = std::move(file_name);
    layer.embedded = std::move(contents);
    return layer;
}

RasterLayer RasterLayer::from_path(std::shared_ptr<const data::RasterGrid> raster,
                                   std::string path) {
    RasterLayer layer = over_raster(std::move(raster));
    layer.path = std::move(path);
    return layer;
}

// The position counts within the renderer's bands and is not a band number: with bands 3 and 1,
// position 1 means band 1. Display statistics are indexed by position, the grid by band number.
std::optional<std::pair<double, double>> RasterLayer::drawn_range(const data::RasterGrid& grid,
                                                                  std::size_t position) const {
    const auto bands = style.renderer.bands();
    if (position >= bands.size()) return std::nullopt;
    const data::BandStats* stats = nullptr;
    // Held until the range is computed, because stats may point into it.
    const auto shown = display_stats();
    if (shown && position < shown->size()) {
        stats = &(*shown)[position];
    } else if (const data::RasterBand* band = grid.band(bands[position])) {
        stats = &band->stats;
    }
    if (!stats) return std::nullopt;
    const StretchRange range =
        RasterStyle::stretch_range(style.stretch, position, *stats, grid.sample_type);
    return std::make_pair(range.lo, range.hi);
}

bool RasterLayer::poll_load() {
    if (!pending) return false;
    auto outcome = pending->take();
    // Nothing has arrived yet, so the slot stays and the caller is told to keep polling.
    if (std::holds_alternative<std::monostate>(outcome)) return true;
    pending.reset();
    if (auto* grid = std::get_if<std::shared_ptr<const data::RasterGrid>>(&outcome)) {
        style.fit_bands(**grid);
        raster = std::move(*grid);
    } else {
        last_error = std::move(std::get<std::string>(outcome));
    }
    return false;
}

DisplayStatsCache::Stats RasterLayer::display_stats() const {
    // Null makes callers fall back on the band's own statistics.
    if (!stats_cache) return nullptr;
    return display_stats_for(*stats_cache, raster, style);
}

// Compares what defines the layer, leaving out the opened raster, the pending load, the last error
// and the statistics cache. Embedded contents are equal when shared or when their bytes match; the
// pointer test comes first to spare the byte comparison.
bool RasterLayer::operator==(const RasterLayer& o) const {
    const bool same_bytes =
        embedded == o.embedded || (embedded && o.embedded && *embedded == *o.embedded);
    return same_bytes && placement == o.placement && style == o.style && time_zarr == o.time_zarr &&
           path == o.path && file_name == o.file_name && subdataset == o.subdataset && crs == o.crs;
}

}  // namespace orvella::map
