/*
 * Turns raster samples into display colours and legend swatches, and summarises bands whose values
 * are partly masked. `prepare` picks a stretch range for each drawn band and bakes ranges, ramps,
 * palette, class colours and tone adjustment into tables. `stretch_values` then colours one pixel
 * at a time from those tables, so a PreparedRaster has to be built again after the style, raster
 * or statistics change. With a mask set, `display_stats_for` yields statistics in drawn-band
 * order, the order `prepare` reads them in, and keeps the latest result in a mutex-guarded cache
 * of one entry.
 */
#include "map/style/raster_stats.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/order.hpp"

namespace orvella::map {

namespace {

// round(x) clamped to 0..255, halves away from zero; NaN gives 0.
std::uint8_t byte_of(double x) {
    // The negated test also catches NaN, and the 255 test comes before the cast; converting NaN or
    // an out-of-range double to an integer is undefined.
    if (!(x > 0.0)) return 0;
    const double r = std::round(x);
    return r >= 255.0 ? std::uint8_t{255} : static_cast<std::uint8_t>(r);
}

// A percentage clamped to 0..100; NaN counts as 0.
double percent(double p) {
    return std::isnan(p) ? 0.0 : std::clamp(p, 0.0, 100.0);
}

// A whole value 0..255 as an index, or -1.
int byte_index(double v) {
    // Rejects NaN and out-of-range values before the cast. A fraction such as 12.5 also ends as
    // -1, which sends `level` to the exact calculation.
    if (!(v >= 0.0 && v <= 255.0)) return -1;
    const int i = static_cast<int>(v);
    return static_cast<double>(i) == v ? i : -1;
}

// Equals 0.25 + 0.75 * 180 / 255, so a pixel without a shade value comes out as one with shade 180
// would.
constexpr double kUnshadedFactor = 0.7794117647058824;

}  // namespace

// Maps `v` linearly over lo..hi to 0..255, optionally through the lookup table. With 10..20 and no
// table, 15 gives t = 0.5, then 127.5, which rounds to 128. A span that is zero, negative or NaN
// gives t = 0.5 for every value.
std::uint8_t display_level(const StretchRange& range, double v) {
    const double span = range.hi - range.lo;
    double t = span > 0.0 ? (v - range.lo) / span : 0.5;
    // `std::clamp` passes NaN through, so it is replaced here, before t can become a table index.
    if (std::isnan(t)) t = 0.0;
    t = std::clamp(t, 0.0, 1.0);
    if (range.lut && !range.lut->empty()) {
        const std::size_t m = range.lut->size();
        // Takes the nearest table entry without interpolating: with 256 entries, t = 0.5 gives
        // position 127.5 and so entry 128.
        const double pos = std::round(t * static_cast<double>(m - 1));
        const std::size_t idx = std::min(static_cast<std::size_t>(pos), m - 1);
        t = (*range.lut)[idx];
    }
    return byte_of(t * 255.0);
}

// Whole values 0..255 come straight from the table `prepare` filled with `display_level`, so both
// routes give the same level. `k` is the position among the drawn bands, not a band number; a
// position without a range gives 0.
std::uint8_t PreparedRaster::level(std::size_t k, double v) const {
    if (k < byte_tables.size()) {
        const int i = byte_index(v);
        if (i >= 0) return byte_tables[k][static_cast<std::size_t>(i)];
    }
    if (k < ranges.size()) return display_level(ranges[k], v);
    return 0;
}

// ---------------------------------------------------------------------------
// Stretch ranges

StretchRange RasterStyle::stretch_range(const Stretch& stretch, std::size_t position,
                                        const data::BandStats& stats,
                                        std::string_view sample_type) {
    // Starts from the band's own minimum and maximum; the branches below override one or both
    // ends, or add a lookup table over them.
    StretchRange r;
    r.lo = stats.min;
    r.hi = stats.max;
    if (stretch.is<Stretch::None>()) {
        // Over 0..255 an 8-bit sample becomes its own level, so 37 stays 37. Other sample types
        // are still spread over min..max.
        if (sample_type == "UInt8") {
            r.lo = 0.0;
            r.hi = 255.0;
        }
    } else if (const auto* c = stretch.get<Stretch::Custom>()) {
        // The separate pairs serve the first three drawn positions; later ones, or a stretch
        // without pairs, share one min and max.
        if (c->bands && position < 3) {
            r.lo = (*c->bands)[position].first;
            r.hi = (*c->bands)[position].second;
        } else {
            r.lo = c->min;
            r.hi = c->max;
        }
    } else if (const auto* p = stretch.get<Stretch::PercentClip>()) {
        const auto& hist = stats.histogram;
        if (hist.empty()) {
            // Equal ends make the span zero, so `display_level` gives the middle level, 128, for
            // every value.
            r.lo = r.hi = stats.min;
        } else {
            std::uint64_t total = 0;
            for (std::uint64_t c : hist) total += c;
            const double t = static_cast<double>(total);
            // `low` and `high` are both shares to cut, one from each end: with 1000 samples and 2
            // for each, the running count has to reach 20 for the lower end and 980 for the upper.
            const double want_lo = t * percent(p->low) / 100.0;
            const double want_hi = t * percent(100.0 - p->high) / 100.0;
            // Dividing by 255 puts bin 0 at the minimum and bin 255 at the maximum: for 0..510 the
            // width is 2 and bin 10 stands for 20.
            const double bin_width = (stats.max - stats.min) / 255.0;
            auto bin_value = [&](std::size_t k) {
                return stats.min + bin_width * static_cast<double>(k);
            };
            std::optional<double> lo, hi;
            std::uint64_t running = 0;
            // Each end is the first bin where the running count reaches its threshold. A threshold
            // of 0 is met at bin 0 even when that bin is empty.
            for (std::size_t k = 0; k < hist.size() && !(lo && hi); ++k) {
                running += hist[k];
                const double run = static_cast<double>(running);
                if (!lo && run >= want_lo) lo = bin_value(k);
                if (!hi && run >= want_hi) hi = bin_value(k);
            }
            // Every threshold is at most the total, so the last bin reaches it.
            r.lo = lo.value_or(bin_value(hist.size() - 1));
            r.hi = hi.value_or(bin_value(hist.size() - 1));
        }
    } else if (const auto* s = stretch.get<Stretch::StandardDeviation>()) {
        // Spreads n deviations either side of the mean but not beyond the data: mean 100,
        // deviation 20, n = 2, minimum 70 and maximum 200 give 70..140, as 60 is raised to 70. A
        // NaN fails both comparisons and is caught by the finite check at the end.
        const double g = s->n * stats.stddev;
        r.lo = stats.mean - g;
        if (r.lo < stats.min) r.lo = stats.min;
        r.hi = stats.mean + g;
        if (r.hi > stats.max) r.hi = stats.max;
    } else if (stretch.is<Stretch::HistogramEqualize>()) {
        const auto& hist = stats.histogram;
        if (!hist.empty()) {
            std::uint64_t total = 0;
            for (std::uint64_t c : hist) total += c;
            // Dividing by 1 when there are no counts avoids 0/0 and leaves a table of zeros.
            const double t = total == 0 ? 1.0 : static_cast<double>(total);
            std::vector<double> lut;
            lut.reserve(hist.size());
            std::uint64_t running = 0;
            // Each entry is the share of samples up to and including its bin: counts 1, 1, 2 give
            // 0.25, 0.5, 1.0. `display_level` replaces its linear position with this share, so
            // crowded value ranges get more levels.
            for (std::uint64_t c : hist) {
                running += c;
                lut.push_back(static_cast<double>(running) / t);
            }
            r.lut = std::move(lut);
        }
    }
    // MinMax keeps min..max as set above.
    if (!std::isfinite(r.lo) || !std::isfinite(r.hi)) {
        r.lo = 0.0;
        r.hi = 1.0;
    }
    return r;
}

// ---------------------------------------------------------------------------
// Preparing a style

PreparedRaster RasterStyle::prepare(const data::RasterGrid& raster,
                                    std::span<const data::BandStats> display_stats) const {
    // The style is copied, so later edits to the original do not reach the prepared result.
    PreparedRaster p;
    p.style = *this;

    const std::vector<std::uint64_t> bands = renderer.bands();
    p.ranges.reserve(bands.size());
    // Given statistics are matched by position, the raster's own by band number. A band the raster
    // lacks still gets a default range, which keeps later ranges at their own positions.
    for (std::size_t i = 0; i < bands.size(); ++i) {
        const data::BandStats* stats = nullptr;
        if (i < display_stats.size()) {
            stats = &display_stats[i];
        } else if (const data::RasterBand* b = raster.band(bands[i])) {
            stats = &b->stats;
        }
        p.ranges.push_back(stats ? stretch_range(stretch, i, *stats, raster.sample_type)
                                 : StretchRange{});
    }

    // Must follow the ranges. The entries come from `display_level` rather than `level`, which
    // would read these tables while they are still being filled.
    p.byte_tables.resize(p.ranges.size());
    for (std::size_t k = 0; k < p.ranges.size(); ++k) {
        for (int v = 0; v < 256; ++v)
            p.byte_tables[k][static_cast<std::size_t>(v)] = display_level(p.ranges[k], v);
    }

    // With 256 entries, any 8-bit level is a valid index. Inverting swaps the ends, so level 0
    // takes the colour at 1.0.
    if (const auto* s = renderer.get<RasterRenderer::Stretch>()) {
        p.ramp_table.reserve(256);
        for (int i = 0; i < 256; ++i) {
            const double t = static_cast<double>(i) / 255.0;
            p.ramp_table.push_back(s->ramp.color_at(s->invert ? 1.0 - t : t));
        }
    } else if (const auto* h = renderer.get<RasterRenderer::ShadedRelief>(); h && h->ramp) {
        // Without a ramp the table stays empty, which `stretch_values` takes as a white base.
        p.ramp_table.reserve(256);
        for (int i = 0; i < 256; ++i)
            p.ramp_table.push_back(h->ramp->color_at(static_cast<double>(i) / 255.0));
    }

    // Depends on the raster, not the renderer: a colormap style over a raster without a palette
    // gets an empty table and draws nothing.
    if (raster.interpretation.kind == data::BandInterpretation::Kind::Palette) {
        p.color_table.reserve(raster.interpretation.table.size());
        for (const auto& e : raster.interpretation.table)
            p.color_table.push_back(Color::rgba(e.r, e.g, e.b, e.a));
    }

    if (const auto* c = renderer.get<RasterRenderer::Classify>()) {
        const std::size_t n = c->breaks.size();
        p.class_colors.reserve(n);
        for (std::size_t m = 0; m < n; ++m) p.class_colors.push_back(c->ramp.class_color(m, n));
        for (std::size_t m = 0; m < n; ++m) {
            // Binary search needs ascending breaks, and NaN has no place in that order; either
            // problem switches `stretch_values` to a linear scan. Equal neighbours still count as
            // sorted.
            if (std::isnan(c->breaks[m]) || (m > 0 && c->breaks[m] < c->breaks[m - 1])) {
                p.breaks_sorted = false;
                break;
            }
        }
    }

    const double c = (std::isnan(contrast) ? 0.0 : std::clamp(contrast, -100.0, 100.0)) / 100.0;
    // Contrast pivots on 127.5, with a factor from 0 at -100 through 1 at 0 to 4 at 100. At 50 the
    // factor is 2.5, so level 150 becomes 183.75 and, with brightness 0 and gamma 1, is stored as
    // 184.
    const double factor = c >= 0.0 ? 1.0 + 3.0 * c : 1.0 + c;
    const double shift =
        (std::isnan(brightness) ? 0.0 : std::clamp(brightness, -100.0, 100.0)) / 100.0 * 255.0;
    // The lower limit of 0.1 keeps the exponent 1 / g finite. Gamma above 1 lightens: at 2, level
    // 64 becomes 128.
    const double g = std::isfinite(gamma) ? std::clamp(gamma, 0.1, 10.0) : 1.0;
    for (int v = 0; v < 256; ++v) {
        const double x =
            std::clamp((static_cast<double>(v) - 127.5) * factor + 127.5 + shift, 0.0, 255.0) /
            255.0;
        p.adjust[static_cast<std::size_t>(v)] = byte_of(std::pow(x, 1.0 / g) * 255.0);
    }
    // Lets `stretch_values` skip the table for a neutral style; gamma is compared with a small
    // tolerance.
    p.identity = brightness == 0.0 && contrast == 0.0 && std::abs(gamma - 1.0) < 1e-9;
    return p;
}

// ---------------------------------------------------------------------------
// The colour of a pixel

std::optional<Color> RasterStyle::stretch_values(const PreparedRaster& p,
                                                 std::span<const float> values, bool has_shade,
                                                 std::uint8_t shade) {
    // `values` holds one sample per drawn band, in the order of the prepared ranges. An empty
    // result means the pixel is not drawn.
    const RasterStyle& style = p.style;

    // A pixel with a hidden value is coloured from its first three values,
    // the hidden ones made missing.
    std::array<float, 3> masked{};
    if (!style.mask.empty()) {
        bool hidden = false;
        for (float v : values) {
            if (style.mask.hides(v)) {
                hidden = true;
                break;
            }
        }
        if (hidden) {
            const std::size_t n = std::min<std::size_t>(values.size(), 3);
            for (std::size_t i = 0; i < n; ++i) {
                masked[i] = style.mask.hides(values[i]) ? std::numeric_limits<float>::quiet_NaN()
                                                        : values[i];
            }
            // The span now points into `masked`, which is why that array is declared at function
            // level and not inside this block.
            values = std::span<const float>(masked.data(), n);
        }
    }

    Color out;
    const RasterRenderer::Variant& r = style.renderer.v;
    if (std::holds_alternative<RasterRenderer::Rgb>(r)) {
        // A pixel is skipped only when all its values are missing, which includes an empty span; a
        // single missing channel is drawn as 0.
        if (std::all_of(values.begin(), values.end(), [](float v) { return std::isnan(v); }))
            return std::nullopt;
        std::uint8_t ch[3] = {0, 0, 0};
        for (std::size_t k = 0; k < 3 && k < values.size(); ++k) {
            if (!std::isnan(values[k])) ch[k] = p.level(k, values[k]);
        }
        out = Color::rgba(ch[0], ch[1], ch[2], 255);
    } else {
        // The remaining renderers colour from the first value alone.
        if (values.empty() || std::isnan(values[0])) return std::nullopt;
        const double v = values[0];
        if (std::holds_alternative<RasterRenderer::Stretch>(r)) {
            out = p.ramp_table[p.level(0, v)];
            if (out.a == 0) return std::nullopt;
        } else if (const auto* c = std::get_if<RasterRenderer::Classify>(&r)) {
            const auto& breaks = c->breaks;
            // Leaves before `breaks.size() - 1` below could wrap around on an empty list.
            if (breaks.empty()) return std::nullopt;
            std::size_t m;
            // Each break is the inclusive upper bound of its class, and both searches find the
            // first break not below the value. With breaks 10, 20, 30, the value 20 falls in class
            // 1 and 20.5 in class 2; 35 lies past the end and joins the last class.
            if (p.breaks_sorted) {
                m = static_cast<std::size_t>(std::lower_bound(breaks.begin(), breaks.end(), v) -
                                             breaks.begin());
            } else {
                m = 0;
                while (m < breaks.size() && !(v <= breaks[m])) ++m;
            }
            if (m >= breaks.size()) m = breaks.size() - 1;
            out = p.class_colors[m];
            if (out.a == 0) return std::nullopt;
        } else if (const auto* u = std::get_if<RasterRenderer::UniqueValues>(&r)) {
            // The binary search relies on the entries being in ascending order of value. A value
            // matches only when exactly equal; otherwise nothing is drawn.
            const auto it =
                std::lower_bound(u->values.begin(), u->values.end(), v,
                                 [](const UniqueValue& e, double x) { return e.value < x; });
            if (it == u->values.end() || it->value != v || it->color.a == 0) return std::nullopt;
            out = it->color;
        } else if (std::holds_alternative<RasterRenderer::Colormap>(r)) {
            // Fractions are dropped, so 3.7 uses entry 3. The range test precedes the cast, so
            // negative, infinite or too large indices draw nothing.
            const double index = std::trunc(v);
            if (!(index >= 0.0 && index < static_cast<double>(p.color_table.size())))
                return std::nullopt;
            out = p.color_table[static_cast<std::size_t>(index)];
            if (out.a == 0) return std::nullopt;
        } else {
            const Color base =
                p.ramp_table.empty() ? Color::rgb(255, 255, 255) : p.ramp_table[p.level(0, v)];
            // Shade 0 keeps a quarter of the base colour and 255 keeps all of it, so relief never
            // turns a colour fully black by itself. The result is opaque whatever the ramp's
            // alpha.
            const double f =
                has_shade ? 0.25 + 0.75 * static_cast<double>(shade) / 255.0 : kUnshadedFactor;
            out = Color::rgba(byte_of(base.r * f), byte_of(base.g * f), byte_of(base.b * f), 255);
        }
    }

    // Applied last and to the colour channels only; alpha stays as the renderer gave it.
    if (!p.identity) {
        out.r = p.adjust[out.r];
        out.g = p.adjust[out.g];
        out.b = p.adjust[out.b];
    }
    return out;
}

std::vector<Color> RasterStyle::legend_class_colors(const PreparedRaster& prepared, bool has_shade,
                                                    std::uint8_t shade, const RampName& ramp,
                                                    std::span<const double> edges,
                                                    std::size_t class_count) {
    // Colours each class by running a sample value through `stretch_values`, so swatches carry the
    // same stretch, shading and tone adjustment as the map. N edges give N - 1 swatches.
    std::vector<Color> out;
    if (edges.size() < 2) return out;
    out.reserve(edges.size() - 1);
    for (std::size_t k = 0; k + 1 < edges.size(); ++k) {
        const double lo = edges[k];
        const double hi = edges[k + 1];
        // Edges 0, 10, 20 are sampled at 5 and 15; a class of zero width uses its upper edge.
        const float v = base::f64_to_f32(lo < hi ? (lo + hi) / 2.0 : hi);
        const auto c = stretch_values(prepared, std::span<const float>(&v, 1), has_shade, shade);
        // A sample that draws nothing, for instance because the mask hides it, still gets a
        // swatch, taken from the ramp by class number.
        out.push_back(c ? *c : ramp.class_color(k, class_count));
    }
    return out;
}

// ---------------------------------------------------------------------------
// Display statistics

data::BandStats raster::band_summary(const data::RasterGrid& raster, const RasterMask& mask,
                                     std::uint64_t band) {
    const data::RasterBand* b = raster.band(band);
    if (!b || b->samples.empty()) return data::sample_statistics({});
    const std::size_t n = b->samples.size();
    // Rounds up so that at most `kDisplaySampleLimit` samples are picked: one sample over the
    // limit already makes the step 2. The early return for an empty band keeps the step at 1 or
    // more.
    const std::size_t step = (n + kDisplaySampleLimit - 1) / kDisplaySampleLimit;
    const auto nodata = raster.nodata_f32();
    std::vector<float> picked;
    picked.reserve(n / step + 1);
    for (std::size_t i = 0; i < n; i += step) {
        const float s = b->samples[i];
        // Samples that do not count become NaN instead of being left out, so `picked` has one
        // entry per step.
        picked.push_back(sample_counts(s, nodata, mask) ? s
                                                        : std::numeric_limits<float>::quiet_NaN());
    }
    return data::sample_statistics(picked);
}

DisplayStatsCache::Stats DisplayStatsCache::lookup(
    const RasterMask& mask, const std::vector<std::uint64_t>& bands,
    const std::shared_ptr<const data::RasterGrid>& raster) const {
    std::lock_guard lock(mutex_);
    if (!key_ || !result_) return nullptr;
    const Key& k = *key_;
    // Any difference in the mask or in the order of the bands is a miss, since results are stored
    // by band position.
    if (k.values != mask.values || k.min != mask.min || k.max != mask.max ||
        k.inside != mask.inside || k.bands != bands) {
        return nullptr;
    }
    // The key holds the raster weakly, so the cache does not keep it alive. Locking first matters:
    // a new raster placed at a freed one's address cannot pass as the old one.
    const auto held = k.raster.lock();
    if (!held || held.get() != raster.get()) return nullptr;
    return result_;
}

void DisplayStatsCache::store(const RasterMask& mask, std::vector<std::uint64_t> bands,
                              const std::shared_ptr<const data::RasterGrid>& raster, Stats result) {
    // The key is built before the lock is taken, which keeps the copying out of the critical
    // section. Storing replaces the single earlier entry.
    Key k{mask.values, mask.min, mask.max, mask.inside, std::move(bands), raster};
    std::lock_guard lock(mutex_);
    key_ = std::move(k);
    result_ = std::move(result);
}

DisplayStatsCache::Stats display_stats_for(DisplayStatsCache& cache,
                                           const std::shared_ptr<const data::RasterGrid>& raster,
                                           const RasterStyle& style) {
    // Null tells the caller that no masked statistics apply.
    if (!raster || style.mask.empty()) return nullptr;
    std::vector<std::uint64_t> bands = style.renderer.bands();
    // The lock is not held between lookup and store, so two threads that both miss may each
    // compute the result; the later store stays.
    if (auto hit = cache.lookup(style.mask, bands, raster)) return hit;
    auto stats = std::make_shared<std::vector<data::BandStats>>();
    stats->reserve(bands.size());
    for (std::uint64_t b : bands) stats->push_back(raster::band_summary(*raster, style.mask, b));
    DisplayStatsCache::Stats result = std::move(stats);
    cache.store(style.mask, std::move(bands), raster, result);
    return result;
}

}  // namespace orvella::map
