/*
 * Builds, parses and adapts the settings a raster is drawn with, and decides which samples are
 * hidden or counted. A new layer starts at default_for, which picks renderer and stretch from the
 * raster's interpretation, band count and distinct values; fit_bands later adapts an existing
 * style to a raster and falls back on default_for when a colour table is lacking.
 * RasterMask::hides tests single values, sample_counts adds the finite and no-data checks to it,
 * and raster_class_breaks filters its sample through that. Renderer and stretch are variants, so
 * most choices here follow the alternative held.
 */
#include "map/style/raster_style.hpp"

#include <algorithm>
#include <cmath>

#include "base/numtext.hpp"
#include "base/order.hpp"
#include "base/text.hpp"
#include "map/style/class_colors.hpp"

namespace orvella::map {

namespace {

// Trimmed, ASCII lower-cased, with every space, underscore and hyphen removed.
std::string normalise_name(std::string_view name) {
    // The slash is kept, so the label "Custom Min/Max" becomes "custommin/max", while "Std-Dev"
    // and "std_dev" both become "stddev".
    std::string out;
    for (char c : base::text::trim(name)) {
        if (c == ' ' || c == '_' || c == '-') continue;
        out.push_back(base::text::ascii_lower(c));
    }
    return out;
}

// Clamps into lo..hi; a NaN takes `fallback`.
double clamp_or(double v, double lo, double hi, double fallback) {
    // Tested first because std::clamp would hand a NaN back unchanged: its comparisons with both
    // bounds are false.
    if (std::isnan(v)) return fallback;
    return std::clamp(v, lo, hi);
}

std::uint64_t lower_band(std::uint64_t band, std::size_t count) {
    // Without this test, count - 1 would wrap round to the largest number and let any band
    // through. With 3 bands, band 7 becomes 2 and band 1 stays.
    if (count == 0) return 0;
    return std::min<std::uint64_t>(band, count - 1);
}

}  // namespace

// ---------------------------------------------------------------------------
// Stretch

std::string_view Stretch::key() const {
    // Indexed by the position of the alternative in Stretch::Variant, so the order here and in
    // label() must follow the order of that list. parse() accepts each of these keys and labels
    // once normalised; a new alternative needs an entry in all three.
    static constexpr std::string_view keys[] = {
        "none", "minMax", "custom", "percentClip", "standardDeviation", "histogramEqualize"};
    return keys[v.index()];
}

std::string_view Stretch::label() const {
    static constexpr std::string_view labels[] = {
        "None",         "Minimum Maximum",    "Custom Min/Max",
        "Percent Clip", "Standard Deviation", "Histogram Equalize"};
    return labels[v.index()];
}

std::optional<Stretch> Stretch::parse(std::string_view name, std::optional<double> low,
                                      std::optional<double> high, std::optional<double> n,
                                      std::optional<double> min, std::optional<double> max,
                                      const data::BandStats* stats) {
    const std::string key = normalise_name(name);
    if (key == "none") return Stretch(None{});
    if (key == "minmax" || key == "minimummaximum") return Stretch(MinMax{});
    if (key == "custom" || key == "custommin/max") {
        // A missing end is read from stats below, so without stats both ends have to be given.
        // With min 5 and stats of 0..90 the range is 5..90.
        if (!stats && (!min || !max)) return std::nullopt;
        const double lo = min ? *min : stats->min;
        const double hi = max ? *max : stats->max;
        return Stretch(Custom{lo, hi, std::nullopt});
    }
    if (key == "stddev" || key == "standarddeviation") {
        // A missing or NaN count gives 2, and 25 is lowered to 10.
        return Stretch(StandardDeviation{clamp_or(n.value_or(2.0), 0.1, 10.0, 2.0)});
    }
    if (key == "percentclip") {
        // With at most 49 percent cut at either end, at least 2 percent of the values remain
        // between the two cuts.
        return Stretch(PercentClip{clamp_or(low.value_or(0.5), 0.0, 49.0, 0.5),
                                   clamp_or(high.value_or(0.5), 0.0, 49.0, 0.5)});
    }
    if (key == "histogramequalize" || key == "histogramequalization")
        return Stretch(HistogramEqualize{});
    return std::nullopt;
}

// ---------------------------------------------------------------------------
// Resampling

std::string_view resampling_label(Resampling r) {
    return r == Resampling::Bilinear ? "Bilinear" : "Nearest Neighbor";
}

std::string_view resampling_name(Resampling r) {
    return r == Resampling::Bilinear ? "Bilinear" : "Nearest";
}

std::optional<Resampling> parse_resampling(std::string_view name) {
    const std::string key = normalise_name(name);
    // Nearest is tried first, which is why an empty name, a prefix of both labels, gives Nearest.
    // "near" also gives Nearest and "bil" gives Bilinear.
    for (Resampling r : {Resampling::Nearest, Resampling::Bilinear}) {
        std::string label;
        for (char c : resampling_label(r)) {
            if (c != ' ') label.push_back(base::text::ascii_lower(c));
        }
        if (label.starts_with(key) || base::text::eq_ignore_ascii_case(key, resampling_name(r)))
            return r;
    }
    return std::nullopt;
}

// ---------------------------------------------------------------------------
// RasterMask

bool RasterMask::hides(double v) const {
    if (std::isnan(v)) return false;
    // The mask is tested at the precision raster samples are stored in, so a
    // value given as a 64-bit number is judged like the same pixel value.
    // Infinities are ordinary values here: beyond any bound, and equal to a
    // listed value that overflows a 32-bit float.
    const float key = base::f64_to_f32(v);
    if (!values.empty()) {
        // Rounding to float keeps the order of an ascending list, so bisection still works on the
        // rounded items. Both sides have to be rounded: a listed 0.1 would not equal the pixel
        // value 0.1f as 64-bit numbers, since the latter is about 0.1000000015.
        auto it = std::lower_bound(values.begin(), values.end(), key,
                                   [](double item, float k) { return base::f64_to_f32(item) < k; });
        if (it != values.end() && base::f64_to_f32(*it) == key) return true;
    }
    if (min || max) {
        const double x = key;
        // A bound that is not a number excludes nothing.
        const bool outside = (min && x < *min) || (max && x > *max);
        // Hides the value when its side of the range is the one chosen. For 10 to 20, the value 15
        // has outside false and is hidden with inside true; 25 has outside true and is hidden with
        // inside false. A value on a bound counts as within.
        if (outside != inside) return true;
    }
    return false;
}

std::string RasterMask::describe() const {
    // The text names the values that are hidden, not those that stay visible. The two parts are
    // built apart so that the "; " appears when both exist.
    std::string values_part;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) values_part += ", ";
        base::append_plain_number(values_part, values[i]);
    }
    std::string range_part;
    if (min && max) {
        range_part = inside ? "inside " : "outside ";
        base::append_plain_number(range_part, *min);
        range_part += " to ";
        base::append_plain_number(range_part, *max);
    } else if (min) {
        // An open range is written as a comparison. With min 3 alone, inside hides 3 and above,
        // while outside hides what lies below 3, so the bound itself belongs to the inside form.
        range_part = inside ? "\u2265 " : "< ";
        base::append_plain_number(range_part, *min);
    } else if (max) {
        range_part = inside ? "\u2264 " : "> ";
        base::append_plain_number(range_part, *max);
    }
    if (values_part.empty()) return range_part;
    if (range_part.empty()) return values_part;
    return values_part + "; " + range_part;
}

bool sample_counts(float sample, std::optional<float> nodata, const RasterMask& mask) {
    // Comes first so that NaN and infinities are dropped whatever the mask says; hides() lets NaN
    // pass and treats infinities as ordinary values.
    if (!std::isfinite(sample)) return false;
    if (nodata && sample == *nodata) return false;
    return !mask.hides(sample);
}

// ---------------------------------------------------------------------------
// RasterRenderer

std::vector<std::uint64_t> RasterRenderer::bands() const {
    // The order red, green, blue is what gives a band its position in the list, and statistics and
    // stretch ranges are matched to bands by that position.
    if (const auto* rgb = get<Rgb>()) return {rgb->red, rgb->green, rgb->blue};
    if (is<Colormap>()) return {0};
    return std::visit(
        [](const auto& r) -> std::vector<std::uint64_t> {
            // The visitor is compiled for each alternative, including Rgb and Colormap, which have
            // no band member. The other branch exists for them, although both have returned before
            // this point.
            if constexpr (requires { r.band; }) {
                return {r.band};
            } else {
                return {0};
            }
        },
        v);
}

std::optional<RampName> RasterRenderer::ramp() const {
    // Inside RasterRenderer, Stretch means its nested ramp renderer, not the value-range type of
    // the same name in the namespace.
    if (const auto* s = get<Stretch>()) return s->ramp;
    if (const auto* c = get<Classify>()) return c->ramp;
    if (const auto* u = get<UniqueValues>()) return u->ramp;
    if (const auto* h = get<ShadedRelief>()) return h->ramp;
    return std::nullopt;
}

void RasterRenderer::set_ramp(const RampName& ramp) {
    if (auto* s = get<Stretch>()) {
        s->ramp = ramp;
    } else if (auto* c = get<Classify>()) {
        c->ramp = ramp;
    } else if (auto* u = get<UniqueValues>()) {
        u->ramp = ramp;
        // Unique values store a colour per entry, so a new ramp has no effect on them until each
        // is recoloured. The full count goes into class_color along with the position, as the
        // colour depends on both.
        const std::size_t n = u->values.size();
        for (std::size_t i = 0; i < n; ++i) u->values[i].color = ramp.class_color(i, n);
    } else if (auto* h = get<ShadedRelief>()) {
        h->ramp = ramp;
    }
}

// ---------------------------------------------------------------------------
// RasterStyle

RasterStyle RasterStyle::default_for(const data::RasterGrid& raster,
                                     const RasterDefaults& defaults) {
    RasterStyle style;
    const std::size_t bands = raster.band_count();
    // The order of these tests matters: a palette raster keeps its colour table whatever its band
    // count, and an Rgb raster with fewer than three bands falls through to the single-band cases.
    if (raster.interpretation.kind == data::BandInterpretation::Kind::Palette) {
        style.renderer = RasterRenderer::Colormap{};
        style.stretch = Stretch::None{};
    } else if (raster.interpretation.kind == data::BandInterpretation::Kind::Rgb && bands >= 3) {
        style.renderer = RasterRenderer::Rgb{0, 1, 2};
        // Bytes marked as RGB are shown as stored, since Stretch::None maps 0..255. Wider sample
        // types have no such fixed range and get half a percent clipped at each end.
        if (raster.sample_type == "UInt8") {
            style.stretch = Stretch::None{};
        } else {
            style.stretch = Stretch::PercentClip{0.5, 0.5};
        }
    } else if (bands >= 3) {
        style.renderer = RasterRenderer::Rgb{0, 1, 2};
        style.stretch = Stretch::PercentClip{0.5, 0.5};
    } else if (bands >= 1 && raster.bands[0].stats.distinct &&
               raster.bands[0].stats.distinct->size() <= kMaxDefaultUniqueValues &&
               raster.sample_type.find("Int") != std::string::npos) {
        // Reached with one or two bands, at most 16 distinct values and a sample type whose name
        // contains "Int", such as "UInt8". A raster with no band fails the first test and never
        // touches bands[0].
        style.renderer = raster_unique_values(raster, 0, Preset::Harbour);
        style.stretch = Stretch::None{};
    } else {
        // The one branch that uses the caller's defaults. It returns at once so that the Nearest
        // set below does not replace the chosen resampling.
        style.renderer = RasterRenderer::Stretch{0, defaults.ramp, defaults.invert};
        style.stretch = defaults.stretch;
        style.resampling = defaults.resampling;
        return style;
    }
    style.resampling = Resampling::Nearest;
    return style;
}

void RasterStyle::fit_bands(const data::RasterGrid& raster) {
    const std::size_t count = raster.band_count();
    std::visit(
        [count](auto& r) {
            // Rgb is told apart by its red member and lowers three numbers; Colormap has neither
            // red nor band and is left alone.
            if constexpr (requires { r.red; }) {
                r.red = lower_band(r.red, count);
                r.green = lower_band(r.green, count);
                r.blue = lower_band(r.blue, count);
            } else if constexpr (requires { r.band; }) {
                r.band = lower_band(r.band, count);
            }
        },
        renderer.v);
    // The entire style is replaced, mask, brightness and rotation included. The result cannot be
    // another Colormap, because default_for picks that for palette rasters alone.
    if (renderer.is<RasterRenderer::Colormap>() &&
        raster.interpretation.kind != data::BandInterpretation::Kind::Palette) {
        *this = default_for(raster, RasterDefaults{});
    }
}

// ---------------------------------------------------------------------------
// Renderers built from a band

namespace {
// Class breaks look at fewer than this many values: every s-th value with
// s = max(1, n / kBreakSampleStep).
constexpr std::size_t kBreakSampleStep = 50'000;
}  // namespace

RasterRenderer raster_class_breaks(const data::RasterGrid& raster, std::uint64_t band,
                                   std::uint64_t classes, Classification method,
                                   const RampName& ramp, const RasterMask& mask) {
    std::vector<double> sample;
    if (const data::RasterBand* b = raster.band(band)) {
        const auto nodata = raster.nodata_f32();
        const std::size_t n = b->samples.size();
        // Integer division keeps the sample below 100,000: 99,999 values give step 1 and are all
        // looked at, while 149,999 give step 2 and 75,000 looks. Skipped samples still count as
        // looks, so fewer may be kept.
        const std::size_t step = std::max<std::size_t>(1, n / kBreakSampleStep);
        sample.reserve(n / step + 1);
        for (std::size_t i = 0; i < n; i += step) {
            const float s = b->samples[i];
            if (sample_counts(s, nodata, mask)) sample.push_back(static_cast<double>(s));
        }
        std::sort(sample.begin(), sample.end());
    }
    // A request for 0 classes becomes 1 and one for 100 becomes 32. The clamped request is stored
    // in classes, apart from the breaks actually found. A band that does not exist leaves the
    // sample empty.
    const std::uint64_t count = std::clamp<std::uint64_t>(classes, 1, kMaxRasterClasses);
    RasterRenderer::Classify c;
    c.band = band;
    c.method = method;
    c.ramp = ramp;
    c.breaks = symbology::class_breaks(sample, static_cast<std::size_t>(count), method);
    c.classes = count;
    return c;
}

RasterRenderer raster_unique_values(const data::RasterGrid& raster, std::uint64_t band,
                                    const RampName& ramp) {
    RasterRenderer::UniqueValues u;
    u.band = band;
    u.ramp = ramp;
    // A missing band, or one without a list of distinct values, gives a renderer with its band and
    // ramp set but no entries.
    if (const data::RasterBand* b = raster.band(band); b && b->stats.distinct) {
        const auto& distinct = *b->stats.distinct;
        const std::size_t n = std::min(distinct.size(), kMaxUniqueValues);
        symbology::append_break_classes(distinct, 0, n, ramp, n, u.values);
    }
    return u;
}

}  // namespace orvella::map
