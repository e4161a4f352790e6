// The colour key of a raster layer: its styling condensed into the ramp, the
// classes or the single values a colour bar shows.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "base/order.hpp"
#include "map/style/raster_source.hpp"
#include "map/style/raster_stats.hpp"

namespace orvella::map {

namespace {

// Fully transparent: the ramp's mark for a value drawn without a colour.
constexpr Color kNoColor = Color::from_packed(0);

// How the key asks the prepared style for the colour of one value.
struct KeyColors {
    const PreparedRaster& prepared;
    std::optional<float> nodata;

    // The colour the drawing gives a pixel of value v, or none. The drawing
    // leaves the raster's no-data value out before it asks the style, so the
    // key does the same.
    std::optional<Color> of(double v) const {
        const float f = base::f64_to_f32(v);
        if (nodata && f == *nodata) return std::nullopt;
        return RasterStyle::stretch_values(prepared, std::span<const float>(&f, 1), false, 0);
    }
};

ColorKey ramp_key(const KeyColors& colors, const RasterStyle& working, const data::BandStats& stats,
                  const data::RasterGrid& grid) {
    const StretchRange range =
        RasterStyle::stretch_range(working.stretch, 0, stats, grid.sample_type);
    ColorKey::Ramp ramp;
    ramp.min = range.lo;
    ramp.max = range.hi;
    ramp.colors.reserve(256);
    for (int i = 0; i < 256; ++i) {
        const double v = range.lo + static_cast<double>(i) * (range.hi - range.lo) / 255.0;
        ramp.colors.push_back(colors.of(v).value_or(kNoColor));
    }
    return ColorKey{std::move(ramp)};
}

std::optional<ColorKey> classes_key(const PreparedRaster& prepared,
                                    const RasterRenderer::Classify& classify,
                                    const data::BandStats& stats) {
    if (classify.breaks.empty()) return std::nullopt;
    const double first = classify.breaks.front();
    // A band without a single valid sample has no minimum (its statistics
    // read 0): the first break starts the key then.
    const bool has_min = stats.count > 0 && std::isfinite(stats.min);
    double lower = 0.0;
    if (std::isnan(first)) {
        lower = stats.min;
    } else if (!has_min) {
        lower = first;
    } else {
        lower = std::min(stats.min, first);
    }
    ColorKey::Classes classes;
    classes.bounds.reserve(classify.breaks.size() + 1);
    classes.bounds.push_back(lower);
    classes.bounds.insert(classes.bounds.end(), classify.breaks.begin(), classify.breaks.end());
    // Each class probed at its middle (its upper bound when the bounds don't
    // rise), falling back to the renderer's class colour.
    classes.colors = RasterStyle::legend_class_colors(prepared, false, 0, classify.ramp,
                                                      classes.bounds, classify.breaks.size());
    return ColorKey{std::move(classes)};
}

std::optional<ColorKey> values_key(ColorKey::Values values) {
    if (values.entries.empty()) return std::nullopt;
    return ColorKey{std::move(values)};
}

}  // namespace

std::optional<ColorKey> RasterLayer::color_key() const {
    if (!raster) return std::nullopt;
    const data::RasterGrid& grid = *raster;

    // Renderers that have no key are told apart before any statistics or
    // tables are worked out for them.
    const RasterRenderer::Variant& renderer = style.renderer.v;
    if (std::holds_alternative<RasterRenderer::Rgb>(renderer)) return std::nullopt;
    const auto* relief = std::get_if<RasterRenderer::ShadedRelief>(&renderer);
    if (relief && !relief->ramp) return std::nullopt;
    const auto* classify = std::get_if<RasterRenderer::Classify>(&renderer);
    if (classify && classify->breaks.empty()) return std::nullopt;

    // Colours come from the style with nothing hidden; the layer's own mask
    // only leaves values out of the value lists.
    RasterStyle working = style;
    working.mask = RasterMask{};

    const std::vector<std::uint64_t> bands = style.renderer.bands();
    const std::uint64_t key_band = bands.empty() ? 0 : bands.front();

    data::BandStats stats;
    const DisplayStatsCache::Stats shown = display_stats();
    if (shown && !shown->empty()) {
        stats = shown->front();
    } else if (const data::RasterBand* band = grid.band(key_band)) {
        stats = band->stats;
    } else {
        return std::nullopt;
    }

    const PreparedRaster prepared =
        working.prepare(grid, std::span<const data::BandStats>(&stats, 1));
    const KeyColors colors{prepared, grid.nodata_f32()};

    if (relief) return ramp_key(colors, working, stats, grid);
    if (std::holds_alternative<RasterRenderer::Stretch>(renderer))
        return ramp_key(colors, working, stats, grid);
    if (classify) return classes_key(prepared, *classify, stats);
    if (const auto* unique = std::get_if<RasterRenderer::UniqueValues>(&renderer)) {
        ColorKey::Values values;
        for (const UniqueValue& entry : unique->values) {
            if (values.entries.size() >= kMaxColorKeyValues) break;
            if (style.mask.hides(entry.value)) continue;
            values.entries.push_back({entry.value, colors.of(entry.value).value_or(entry.color)});
        }
        return values_key(std::move(values));
    }
    // The raster's own colour table: the values its first band holds.
    const data::RasterBand* first = grid.band(0);
    if (!first || !first->stats.distinct) return std::nullopt;
    ColorKey::Values values;
    for (const double v : *first->stats.distinct) {
        if (values.entries.size() >= kMaxColorKeyValues) break;
        if (style.mask.hides(v)) continue;
        if (const auto c = colors.of(v)) values.entries.push_back({v, *c});
    }
    return values_key(std::move(values));
}

}  // namespace orvella::map
