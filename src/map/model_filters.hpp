#pragma once
// List filters and small conversions of the map model, shared by its parts
// and tested on their own.
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "map/map.hpp"

namespace orvella::map {

// ---------------------------------------------------------------------------
// List filters and small conversions. Filters work in place and keep the
// order of what they keep; none of them fails.
// ---------------------------------------------------------------------------

namespace features {
// Keeps exactly `keep` of the entries, spread as evenly as whole numbers
// allow; the first is always kept. Nothing changes when `keep` is not below
// the count. An accumulator starting at n - keep gains keep at each position,
// and a position stays when it reaches n (n is then taken off).
template <class T>
void keep_evenly(std::vector<T>& list, std::size_t keep) {
    const std::size_t n = list.size();
    if (keep >= n) return;
    // The spreading rule always admits the first entry; keeping none must
    // keep none.
    if (keep == 0) {
        list.clear();
        return;
    }
    // The accumulator never exceeds n - 1 + keep < 2n, so it cannot overflow.
    std::size_t acc = n - keep;
    std::size_t out = 0;
    for (std::size_t i = 0; i < n; ++i) {
        acc += keep;
        if (acc >= n) {
            acc -= n;
            if (out != i) list[out] = std::move(list[i]);
            ++out;
        }
    }
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(out), list.end());
}
}  // namespace features

namespace layer {
// One cached set of a layer's geometries (for one resolution); the list may
// be absent.
struct CachedGeometries {
    double resolution = 0.0;
    std::shared_ptr<const std::vector<std::optional<geom::Geometry>>> geometries;
};
// The estimated bytes of an entry: 32 per slot of its list's capacity plus
// each present geometry's heap estimate. Saturates.
std::uint64_t cached_geometries_size(const CachedGeometries& entry);
// Keeps, in order, the entries for which `total` plus their size stays within
// `budget`, adding each kept entry's size to `total`; an entry that does not
// fit goes, and later, smaller ones may still stay. Entries are any records
// holding a shared geometry list as `geometries` (the simplified sets too).
template <class Entry>
void retain_within_budget(std::vector<Entry>& entries, std::uint64_t& total, std::uint64_t budget) {
    std::size_t out = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::uint64_t size = LayerViewState::measure_geometries(entries[i].geometries.get());
        const std::uint64_t after = base::sat_add_u64(total, size);
        if (after > budget) {
            // Released now rather than when the list shrinks.
            entries[i].geometries.reset();
            continue;
        }
        total = after;
        if (out != i) entries[out] = std::move(entries[i]);
        ++out;
    }
    entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(out), entries.end());
}
}  // namespace layer

namespace labels {
// A label class with the state of its `where` filter.
struct ClassFilter {
    enum class State : std::uint8_t { None, Parsed, Invalid };
    LabelClass label_class;
    State state = State::None;
    // Present exactly when `state` is `Parsed`.
    std::optional<data::FilterExpression> expression;
};
// Each class, in order, with its filter: an absent or blank `where` gives no
// filter, a text that does not parse against the dataset's fields gives
// invalid (the parser's error is dropped).
std::vector<ClassFilter> class_filters(std::vector<LabelClass> classes,
                                       const data::Dataset& dataset);
}  // namespace labels

namespace geometry {
// The points whose x and y are both finite, in order.
std::vector<geom::Coord> finite_points(std::span<const geom::Coord> points);
}  // namespace geometry

namespace tile_layer {
// Names that are not blank, at most 200 bytes and free of control
// characters (U+0000..U+001F, U+007F..U+009F); kept untrimmed.
void keep_layer_names(std::vector<std::string>& names);
// 1 to 32 bytes of ASCII letters, digits and "-".
void keep_subdomains(std::vector<std::string>& subdomains);
// Finite times with a web address of at most 4096 bytes.
void keep_time_urls(std::vector<std::pair<double, std::string>>& time_urls);
// Of pairs with equal times (the list sorted by time) the first stays.
void dedup_times(std::vector<std::pair<double, std::string>>& time_urls);
}  // namespace tile_layer

namespace qgis {
// Drops the parts of a split data-source text that begin with "layerid=".
void drop_layerid_parts(std::vector<std::string>& parts);
}  // namespace qgis

namespace raster_source {
// Appends "name=number" for each pair except the one named `own_name`.
void query_pairs(std::span<const std::pair<std::string, std::uint64_t>> pairs,
                 std::string_view own_name, std::vector<std::string>& out);
}  // namespace raster_source

// Each text trimmed and read as a number (digits with optional fraction and
// exponent, or inf, infinity, nan); the first text that does not read fails
// the whole list.
base::Result<std::vector<double>> numbers_from_texts(std::span<const std::string> texts);

namespace photos {
// An EXIF directory entry: its type (2 is ASCII), count and value offset.
struct ExifEntry {
    std::uint16_t type = 0;
    std::uint32_t count = 0;
    std::uint64_t offset = 0;
};
// The trimmed text of an ASCII entry (at most 256 bytes, up to the first NUL,
// invalid UTF-8 replaced); nothing for another type, a span outside the
// buffer or an empty text.
std::optional<std::string> exif_ascii(std::span<const std::uint8_t> buffer, const ExifEntry& entry);
}  // namespace photos

namespace projection {
// The overrides that change a preset: for each of the preset's parameters,
// in its order, the first override of that name, dropped when it equals the
// preset's own value exactly.
std::vector<Override> kept_overrides(std::string_view preset_id,
                                     std::span<const PresetParam> parameters,
                                     std::span<const Override> overrides);
// The PROJ text's tokens with "+name=..." replaced by the overridden value.
std::vector<std::string> substitute_overrides(std::string_view proj_text,
                                              std::span<const Override> overrides);
// "name=value" per override, values in plain decimal form.
std::vector<std::string> override_texts(std::span<const Override> overrides);
// Per latitude, 1 when the point at longitude `lon` - 180 projects, else 0.
std::vector<std::uint8_t> seam_projects_at(const Projection& projection, double lon,
                                           std::span<const double> latitudes);
}  // namespace projection

namespace antimeridian {
// The lines cut at every coordinate that is not finite (which is dropped),
// runs of fewer than 2 coordinates dropped, and each run split at the seam of
// the window starting at `c`.
std::vector<geom::Line> split_finite_runs(std::span<const geom::Line> lines, double c,
                                          SeamMargin margin);
}  // namespace antimeridian

namespace symbology {
// The values at positions floor(i * n / 1000) for i in [from, to), skipping
// positions at or past n.
std::vector<double> sample_evenly(std::span<const double> sorted, std::uint64_t from,
                                  std::uint64_t to);
// The finite numbers, in order.
std::vector<double> finite_values(std::span<const double> values);
// min + i * (max - min) / n for i from lo to hi inclusive.
std::vector<double> equal_interval_breaks(double min, double max, std::uint64_t n, std::uint64_t lo,
                                          std::uint64_t hi);
// Legend rows for the classes at the given positions, in that order;
// positions past the classes are skipped.
std::vector<LegendRow> unique_rows_in_order(std::span<const Renderer::UniqueClass> classes,
                                            const std::map<std::string, std::string>& class_labels,
                                            std::vector<std::size_t> positions);
// Legend rows for the classes from `first` on whose flag is 1, in class order.
std::vector<LegendRow> rows_of_present_classes(
    std::span<const Renderer::UniqueClass> classes,
    const std::map<std::string, std::string>& class_labels, std::span<const std::uint8_t> flags,
    std::size_t first);
}  // namespace symbology

}  // namespace orvella::map
