#pragma once
// How a raster layer is drawn: the renderer that turns band values into
// colours, the stretch that says which value range spans the colour scale, a
// mask that hides values, brightness, contrast, gamma and the resampling of
// the drawn picture. The drawing itself (display statistics, stretch ranges,
// look-up tables and pixel colours) lives in map/raster_stats.hpp.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "data/raster.hpp"
#include "map/style/classify.hpp"
#include "map/style/color.hpp"
#include "map/style/ramp.hpp"

namespace orvella::map {

struct StretchRange;
struct PreparedRaster;

// Which value range of a band spans the colour scale.
struct Stretch {
    // 0..255 for bands of sample type "UInt8", otherwise the band's min..max.
    struct None {
        bool operator==(const None&) const = default;
    };
    // The band's min..max.
    struct MinMax {
        bool operator==(const MinMax&) const = default;
    };
    // A fixed range; `bands`, when present, gives the ranges of band
    // positions 0, 1 and 2 (red, green, blue).
    struct Custom {
        double min = 0.0;
        double max = 0.0;
        std::optional<std::array<std::pair<double, double>, 3>> bands;
        bool operator==(const Custom&) const = default;
    };
    // Cuts `low` percent of the values at the bottom and `high` at the top.
    struct PercentClip {
        double low = 0.5;
        double high = 0.5;
        bool operator==(const PercentClip&) const = default;
    };
    // mean +/- n standard deviations, within min..max.
    struct StandardDeviation {
        double n = 2.0;
        bool operator==(const StandardDeviation&) const = default;
    };
    // min..max with the cumulative histogram as transfer curve.
    struct HistogramEqualize {
        bool operator==(const HistogramEqualize&) const = default;
    };
    using Variant =
        std::variant<None, MinMax, Custom, PercentClip, StandardDeviation, HistogramEqualize>;

    Variant v = PercentClip{};

    Stretch() = default;
    template <class T>
    requires std::is_constructible_v<Variant, T&&> Stretch(T&& alt) : v(std::forward<T>(alt)) {}

    template <class T>
    bool is() const {
        return std::holds_alternative<T>(v);
    }
    template <class T>
    const T* get() const {
        return std::get_if<T>(&v);
    }

    // The saved key: "none", "minMax", "custom", "percentClip",
    // "standardDeviation", "histogramEqualize".
    std::string_view key() const;
    // "None", "Minimum Maximum", "Custom Min/Max", "Percent Clip",
    // "Standard Deviation", "Histogram Equalize".
    std::string_view label() const;

    // A stretch from a name given by the user: trimmed, ASCII lower-cased,
    // spaces, underscores and hyphens removed. Custom takes the given ends or
    // else those of `stats` (nothing without either); the standard deviation
    // count defaults to 2 and is clamped to 0.1..10; the clip percentages
    // default to 0.5 and are clamped to 0..49. Nothing for an unknown name.
    static std::optional<Stretch> parse(std::string_view name,
                                        std::optional<double> low = std::nullopt,
                                        std::optional<double> high = std::nullopt,
                                        std::optional<double> n = std::nullopt,
                                        std::optional<double> min = std::nullopt,
                                        std::optional<double> max = std::nullopt,
                                        const data::BandStats* stats = nullptr);

    bool operator==(const Stretch&) const = default;
};

// Sampling of the drawn picture.
enum class Resampling : std::uint8_t { Nearest = 0, Bilinear = 1 };

// "Nearest Neighbor", "Bilinear".
std::string_view resampling_label(Resampling r);
// The saved variant name: "Nearest", "Bilinear".
std::string_view resampling_name(Resampling r);
// A name given by the user, normalised like stretch names: a prefix of the
// label without spaces ("nearestneighbor", "bilinear"; an empty name gives
// Nearest) or the variant name in any ASCII case. Nothing otherwise.
std::optional<Resampling> parse_resampling(std::string_view name);

// Values that are not drawn. `values` is kept ascending by whoever sets it
// (lookups bisect it). A range is set when `min`, `max` or both are present (a
// missing end is open); `inside` says whether the values within the range
// (bounds included) or those outside it are hidden.
struct RasterMask {
    std::vector<double> values;
    std::optional<double> min;
    std::optional<double> max;
    bool inside = false;

    bool empty() const { return values.empty() && !min && !max; }
    // Whether a value is hidden. NaN is never hidden by the mask; the value
    // is rounded to a 32-bit float before it is tested, and listed values
    // compare as 32-bit floats (-0 equal to 0).
    bool hides(double v) const;
    // "1, 2.5; inside 10 to 20", "< 3", "≤ 7", ...; empty text for an empty mask.
    std::string describe() const;

    bool operator==(const RasterMask&) const = default;
};

struct UniqueValue {
    double value = 0.0;
    Color color;
    bool operator==(const UniqueValue&) const = default;
};

// How band values become colours. Band numbers are 0-based.
struct RasterRenderer {
    // One band stretched over a colour ramp.
    struct Stretch {
        std::uint64_t band = 0;
        RampName ramp = Preset::Greys;
        bool invert = false;
        bool operator==(const Stretch&) const = default;
    };
    // Three bands as red, green and blue.
    struct Rgb {
        std::uint64_t red = 0;
        std::uint64_t green = 1;
        std::uint64_t blue = 2;
        bool operator==(const Rgb&) const = default;
    };
    // Classes of a band, one colour per class; `breaks` holds one ascending
    // upper bound per class, `classes` the requested number of classes.
    struct Classify {
        std::uint64_t band = 0;
        Classification method = Classification::NaturalBreaks;
        RampName ramp;
        std::vector<double> breaks;
        std::uint64_t classes = 0;
        bool operator==(const Classify&) const = default;
    };
    // One colour per distinct value, ascending by value.
    struct UniqueValues {
        std::uint64_t band = 0;
        RampName ramp;
        std::vector<UniqueValue> values;
        bool operator==(const UniqueValues&) const = default;
    };
    // The raster's own colour table.
    struct Colormap {
        bool operator==(const Colormap&) const = default;
    };
    // Hill shading, tinted by the ramp when there is one.
    struct ShadedRelief {
        std::uint64_t band = 0;
        std::optional<RampName> ramp;
        double azimuth = 315.0;
        double altitude = 45.0;
        double z_factor = 1.0;
        bool operator==(const ShadedRelief&) const = default;
    };
    using Variant = std::variant<Stretch, Rgb, Classify, UniqueValues, Colormap, ShadedRelief>;

    Variant v = Stretch{};

    RasterRenderer() = default;
    template <class T>
    requires std::is_constructible_v<Variant, T&&> RasterRenderer(T&& alt)
        : v(std::forward<T>(alt)) {}

    template <class T>
    bool is() const {
        return std::holds_alternative<T>(v);
    }
    template <class T>
    const T* get() const {
        return std::get_if<T>(&v);
    }
    template <class T>
    T* get() {
        return std::get_if<T>(&v);
    }

    // The band numbers drawn: [red, green, blue] for Rgb, [0] for Colormap,
    // [band] otherwise.
    std::vector<std::uint64_t> bands() const;
    // A copy of the ramp; none for Rgb, Colormap and ShadedRelief without one.
    std::optional<RampName> ramp() const;
    // Stretch, Classify and ShadedRelief take the ramp; UniqueValues takes it
    // and recolours every entry with its class colour; Rgb and Colormap
    // ignore it.
    void set_ramp(const RampName& ramp);

    bool operator==(const RasterRenderer&) const = default;
};

// The style a new raster layer starts from; the engine may hold the user's own.
struct RasterDefaults {
    Stretch stretch = Stretch::PercentClip{0.5, 0.5};
    RampName ramp = Preset::Greys;
    bool invert = true;
    Resampling resampling = Resampling::Nearest;

    bool operator==(const RasterDefaults&) const = default;
};

struct RasterStyle {
    RasterRenderer renderer;
    Stretch stretch;
    // Dynamic range adjustment: kept here, interpreted by the raster drawing.
    bool dra = false;
    Resampling resampling = Resampling::Nearest;
    // -100..100 take effect.
    double brightness = 0.0;
    // -100..100 take effect.
    double contrast = 0.0;
    // 0.1..10 take effect.
    double gamma = 1.0;
    // Degrees clockwise; interpreted by the raster drawing.
    double rotation = 0.0;
    RasterMask mask;

    // The style a freshly opened raster gets: its colour table, its RGB bands,
    // unique values of a small integer band, or else a stretch of band 0 with
    // the defaults' ramp, stretch and resampling.
    static RasterStyle default_for(const data::RasterGrid& raster, const RasterDefaults& defaults);
    // Lowers every band number to the raster's last band; a Colormap style on
    // a raster without a colour table becomes the raster's default style.
    void fit_bands(const data::RasterGrid& raster);

    // The value range a band of the list is stretched over (map/raster_stats.hpp).
    static StretchRange stretch_range(const Stretch& stretch, std::size_t position,
                                      const data::BandStats& stats, std::string_view sample_type);
    // The look-up tables of one drawing. `display_stats` (possibly empty) gives
    // the statistics of each drawn band in band-list order; missing entries
    // fall back to the raster's own band statistics. The result carries a
    // copy of this style.
    PreparedRaster prepare(const data::RasterGrid& raster,
                           std::span<const data::BandStats> display_stats) const;
    // The colour of one pixel (values in band-list order), or none when it is
    // transparent. `shade` is the hill-shade level when `has_shade`.
    static std::optional<Color> stretch_values(const PreparedRaster& prepared,
                                               std::span<const float> values, bool has_shade,
                                               std::uint8_t shade);
    // One colour per pair of neighbouring class edges, for legends.
    static std::vector<Color> legend_class_colors(const PreparedRaster& prepared, bool has_shade,
                                                  std::uint8_t shade, const RampName& ramp,
                                                  std::span<const double> edges,
                                                  std::size_t class_count);

    bool operator==(const RasterStyle&) const = default;
};

// Whether a sample counts for statistics and class breaks: finite, not the
// raster's no-data value (compared as 32-bit floats) and not hidden by the mask.
bool sample_counts(float sample, std::optional<float> nodata, const RasterMask& mask);

// Most classes a raster classification makes.
inline constexpr std::uint64_t kMaxRasterClasses = 32;
// Most entries of a unique-value raster renderer.
inline constexpr std::size_t kMaxUniqueValues = 256;
// A raster gets unique values by default only with at most this many.
inline constexpr std::size_t kMaxDefaultUniqueValues = 16;

// A Classify renderer for a band: breaks from a sample of fewer than 100,000
// filtered values; the class count is raised to 1 and lowered to 32.
RasterRenderer raster_class_breaks(const data::RasterGrid& raster, std::uint64_t band,
                                   std::uint64_t classes, Classification method,
                                   const RampName& ramp, const RasterMask& mask);
// A UniqueValues renderer from the band's distinct values (at most 256).
RasterRenderer raster_unique_values(const data::RasterGrid& raster, std::uint64_t band,
                                    const RampName& ramp);

}  // namespace orvella::map
