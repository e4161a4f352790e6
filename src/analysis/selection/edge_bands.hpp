#pragma once
// Segments filed by horizontal bands of the plane, so that a test of a point
// or a short segment looks only at the segments whose heights it shares. The
// answers are exact: they rest on the exact orientation of three points.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "geom/geometry.hpp"

namespace orvella::analysis::selection {

// Items with a span of heights filed by horizontal bands of the plane: an
// item is in the band of every height it spans, each band in the order
// `before` gives. The count of bands keeps the filed copies within a few
// times the count of items however tall the items are.
template <class Item>
class HeightBands {
  public:
    HeightBands() = default;
    template <class Low, class High, class Before>
    HeightBands(const std::vector<Item>& items, Low low, High high, Before before) {
        if (items.empty()) return;
        min_y_ = low(items.front());
        max_y_ = high(items.front());
        for (const Item& item : items) {
            min_y_ = std::min(min_y_, low(item));
            max_y_ = std::max(max_y_, high(item));
        }
        const std::uint64_t count = items.size();
        bands_ = static_cast<std::uint32_t>(std::clamp<std::uint64_t>(count, 1, kMostBands));
        // Fewer bands until the copies fit: halving at most twenty times.
        for (;;) {
            per_unit_ = max_y_ > min_y_ ? static_cast<double>(bands_) / (max_y_ - min_y_) : 0.0;
            if (!std::isfinite(per_unit_)) per_unit_ = 0.0;
            std::uint64_t copies = 0;
            for (const Item& item : items) copies += band_of(high(item)) - band_of(low(item)) + 1;
            if (bands_ == 1 || copies <= kCopiesPerItem * count) break;
            bands_ = (bands_ + 1) / 2;
        }
        starts_.assign(static_cast<std::size_t>(bands_) + 1, 0);
        for (const Item& item : items) {
            for (std::uint32_t b = band_of(low(item)), last = band_of(high(item)); b <= last; ++b)
                ++starts_[b + 1];
        }
        for (std::size_t i = 1; i < starts_.size(); ++i) starts_[i] += starts_[i - 1];
        filed_.resize(starts_.back());
        std::vector<std::size_t> next(starts_.begin(), starts_.end() - 1);
        for (const Item& item : items) {
            for (std::uint32_t b = band_of(low(item)), last = band_of(high(item)); b <= last; ++b)
                filed_[next[b]++] = item;
        }
        for (std::uint32_t b = 0; b < bands_; ++b) {
            std::sort(filed_.begin() + static_cast<std::ptrdiff_t>(starts_[b]),
                      filed_.begin() + static_cast<std::ptrdiff_t>(starts_[b + 1]), before);
        }
    }

    bool empty() const { return bands_ == 0; }
    // The lowest and highest heights of the items.
    double min_y() const { return min_y_; }
    double max_y() const { return max_y_; }
    // Monotone in y, so an item filed from the band of its lowest height to
    // that of its highest is in the band of every height between. Only for
    // a set that is not empty.
    std::uint32_t band_of(double y) const {
        const double at = (y - min_y_) * per_unit_;
        if (!(at > 0.0)) return 0;
        if (at >= static_cast<double>(bands_)) return bands_ - 1;
        return static_cast<std::uint32_t>(at);
    }
    std::span<const Item> band(std::uint32_t b) const {
        return std::span<const Item>(filed_).subspan(starts_[b], starts_[b + 1] - starts_[b]);
    }

  private:
    static constexpr std::uint32_t kMostBands = 1u << 20;
    // Filed copies allowed per item before the bands are made fewer and taller.
    static constexpr std::uint64_t kCopiesPerItem = 4;

    double min_y_ = 0.0;
    double max_y_ = 0.0;
    double per_unit_ = 0.0;
    std::uint32_t bands_ = 0;  // 0 while nothing is filed
    // The items of band i are filed[starts[i]] up to filed[starts[i + 1]].
    std::vector<std::size_t> starts_;
    std::vector<Item> filed_;
};

struct BandEdge {
    geom::Coord a;
    geom::Coord b;
};

// Where a point lies against a set of closed rings given as their edges.
enum class RingSide : std::uint8_t { Outside, Inside, Boundary };

class EdgeBands {
  public:
    EdgeBands() = default;
    // Files finite edges; the count of bands keeps the filed copies within a
    // few times the count of edges however long the edges are.
    explicit EdgeBands(const std::vector<BandEdge>& edges);

    // A point or segment with a coordinate that is not finite is outside and
    // meets nothing.
    // Even-odd over every edge: Inside when the ray from p towards +x crosses
    // an odd number of them, Boundary when p lies on one.
    RingSide locate(geom::Coord p) const;
    // Whether p lies on an edge: on its line and within its x and y ranges.
    bool on_edge(geom::Coord p) const;
    // Whether the closed segment a-b has a point in common with an edge.
    bool meets(geom::Coord a, geom::Coord b) const;

  private:
    HeightBands<BandEdge> bands_;
};

}  // namespace orvella::analysis::selection
