#pragma once
// Turning a raster style and a raster into colours: the statistics a style is
// drawn with when a mask hides values (sampled, cached per layer), the value
// range each drawn band is stretched over, the look-up tables of one drawing
// and the colour of one pixel.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "data/raster.hpp"
#include "map/style/color.hpp"
#include "map/style/raster_style.hpp"

namespace orvella::map {

// The range one drawn band is stretched over, with the histogram-equalisation
// transfer curve (values in 0..1, one per histogram bin) when there is one.
struct StretchRange {
    std::optional<std::vector<double>> lut;
    double lo = 0.0;
    double hi = 1.0;

    bool operator==(const StretchRange&) const = default;
};

// The display level (0..255) of a value over a range: t = (v - lo) / (hi - lo)
// (0.5 when hi - lo is not positive), clamped to 0..1, passed through the
// transfer curve when there is one, then round(t * 255).
std::uint8_t display_level(const StretchRange& range, double v);

// A style prepared for one drawing. Read-only while the drawing's worker
// threads use it. It holds its own copy of the style, so it stays valid
// whatever becomes of the layer meanwhile.
struct PreparedRaster {
    // One per drawn band, in band-list order.
    std::vector<StretchRange> ranges;
    // The display level of each whole value 0..255, one table per drawn band.
    std::vector<std::array<std::uint8_t, 256>> byte_tables;
    // 256 ramp colours (Stretch, and ShadedRelief with a ramp); else empty.
    std::vector<Color> ramp_table;
    RasterStyle style;
    // The raster's colour table (palette rasters); else empty.
    std::vector<Color> color_table;
    std::array<std::uint8_t, 256> adjust{};
    // Brightness and contrast 0 and gamma 1: the adjustment is skipped.
    bool identity = true;

    // Class colours of a Classify renderer, one per break, and whether its
    // breaks are ascending (so a class is found by bisection).
    std::vector<Color> class_colors;
    bool breaks_sorted = true;

    // The display level of value v for band position k: the byte table for
    // whole values 0..255, else the range; 0 when the position has no range.
    std::uint8_t level(std::size_t k, double v) const;
};

// Statistics of one band for display: every k-th value (at most 4,194,304 are
// examined), samples the filter excludes counted as missing. A band that does
// not exist gives empty statistics.
namespace raster {
inline constexpr std::size_t kDisplaySampleLimit = 4'194'304;
data::BandStats band_summary(const data::RasterGrid& raster, const RasterMask& mask,
                             std::uint64_t band);
}  // namespace raster

// The per-layer cache of display statistics, shared by every copy of a layer.
// The lock is never held while statistics are computed.
class DisplayStatsCache {
  public:
    using Stats = std::shared_ptr<const std::vector<data::BandStats>>;

    // The cached result when its key matches; none otherwise.
    Stats lookup(const RasterMask& mask, const std::vector<std::uint64_t>& bands,
                 const std::shared_ptr<const data::RasterGrid>& raster) const;
    // Replaces the cached key and result.
    void store(const RasterMask& mask, std::vector<std::uint64_t> bands,
               const std::shared_ptr<const data::RasterGrid>& raster, Stats result);

  private:
    struct Key {
        std::vector<double> values;
        std::optional<double> min;
        std::optional<double> max;
        bool inside = false;
        std::vector<std::uint64_t> bands;
        // Non-owning: the raster stays the layer's. A weak handle never
        // designates a later raster that happens to reuse the address.
        std::weak_ptr<const data::RasterGrid> raster;
    };
    mutable std::mutex mutex_;
    std::optional<Key> key_;
    Stats result_;
};

// The display statistics of a raster and style: none when there is no raster
// or the mask is empty (the raster's own band statistics serve); otherwise the
// cached or freshly computed statistics of each drawn band.
DisplayStatsCache::Stats display_stats_for(DisplayStatsCache& cache,
                                           const std::shared_ptr<const data::RasterGrid>& raster,
                                           const RasterStyle& style);

}  // namespace orvella::map
