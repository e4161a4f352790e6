#include "analysis/selection/edge_bands.hpp"

#include <algorithm>
#include <cstddef>

#include "analysis/selection/orientation.hpp"

namespace orvella::analysis::selection {
namespace {

constexpr std::uint32_t kMostBands = 1u << 20;
// Filed copies allowed per edge before the bands are made fewer and taller.
constexpr std::uint64_t kCopiesPerEdge = 4;

bool finite_edge(const BandEdge& e) {
    return geom::is_finite(e.a) && geom::is_finite(e.b);
}

double low_y(const BandEdge& e) {
    return std::min(e.a.y, e.b.y);
}
double high_y(const BandEdge& e) {
    return std::max(e.a.y, e.b.y);
}
double high_x(const BandEdge& e) {
    return std::max(e.a.x, e.b.x);
}

}  // namespace

std::uint32_t EdgeBands::band_of(double y) const {
    // Monotone in y, so an edge filed from the band of its lowest point to
    // that of its highest is in the band of every height between.
    const double at = (y - min_y_) * per_unit_;
    if (!(at > 0.0)) return 0;
    if (at >= static_cast<double>(bands_)) return bands_ - 1;
    return static_cast<std::uint32_t>(at);
}

EdgeBands::EdgeBands(const std::vector<BandEdge>& edges) {
    std::vector<BandEdge> kept;
    kept.reserve(edges.size());
    double lo = 0.0;
    double hi = 0.0;
    for (const BandEdge& e : edges) {
        if (!finite_edge(e)) continue;
        lo = kept.empty() ? low_y(e) : std::min(lo, low_y(e));
        hi = kept.empty() ? high_y(e) : std::max(hi, high_y(e));
        kept.push_back(e);
    }
    if (kept.empty()) return;
    min_y_ = lo;
    max_y_ = hi;
    const std::uint64_t count = kept.size();
    bands_ = static_cast<std::uint32_t>(std::clamp<std::uint64_t>(count, 1, kMostBands));
    // Fewer bands until the copies fit: halving at most twenty times.
    for (;;) {
        per_unit_ = hi > lo ? static_cast<double>(bands_) / (hi - lo) : 0.0;
        std::uint64_t copies = 0;
        for (const BandEdge& e : kept) copies += band_of(high_y(e)) - band_of(low_y(e)) + 1;
        if (bands_ == 1 || copies <= kCopiesPerEdge * count) break;
        bands_ = (bands_ + 1) / 2;
    }
    starts_.assign(static_cast<std::size_t>(bands_) + 1, 0);
    for (const BandEdge& e : kept) {
        for (std::uint32_t b = band_of(low_y(e)), last = band_of(high_y(e)); b <= last; ++b)
            ++starts_[b + 1];
    }
    for (std::size_t i = 1; i < starts_.size(); ++i) starts_[i] += starts_[i - 1];
    filed_.resize(starts_.back());
    std::vector<std::size_t> next(starts_.begin(), starts_.end() - 1);
    for (const BandEdge& e : kept) {
        for (std::uint32_t b = band_of(low_y(e)), last = band_of(high_y(e)); b <= last; ++b)
            filed_[next[b]++] = e;
    }
    // Rightmost first in each band: a walk stops at the first edge wholly to
    // the left of what it tests.
    for (std::uint32_t b = 0; b < bands_; ++b) {
        std::sort(filed_.begin() + static_cast<std::ptrdiff_t>(starts_[b]),
                  filed_.begin() + static_cast<std::ptrdiff_t>(starts_[b + 1]),
                  [](const BandEdge& l, const BandEdge& r) { return high_x(l) > high_x(r); });
    }
}

RingSide EdgeBands::locate(geom::Coord p) const {
    if (bands_ == 0 || !geom::is_finite(p) || !(p.y >= min_y_ && p.y <= max_y_))
        return RingSide::Outside;
    const std::uint32_t band = band_of(p.y);
    bool odd = false;
    for (std::size_t i = starts_[band], end = starts_[band + 1]; i < end; ++i) {
        const BandEdge& e = filed_[i];
        if (p.x > high_x(e)) break;
        if (p.y < low_y(e) || p.y > high_y(e)) continue;
        const bool straddles = (e.a.y > p.y) != (e.b.y > p.y);
        if (p.x < std::min(e.a.x, e.b.x)) {
            odd ^= straddles;
            continue;
        }
        const int side = orientation(e.a, e.b, p);
        if (side == 0) return RingSide::Boundary;
        // The ray crosses an upward edge that has p on its left, a downward
        // one that has p on its right.
        if (straddles && (side > 0) == (e.b.y > e.a.y)) odd = !odd;
    }
    return odd ? RingSide::Inside : RingSide::Outside;
}

bool EdgeBands::on_edge(geom::Coord p) const {
    if (bands_ == 0 || !geom::is_finite(p) || !(p.y >= min_y_ && p.y <= max_y_)) return false;
    const std::uint32_t band = band_of(p.y);
    for (std::size_t i = starts_[band], end = starts_[band + 1]; i < end; ++i) {
        const BandEdge& e = filed_[i];
        if (p.x > high_x(e)) break;
        if (p.y < low_y(e) || p.y > high_y(e) || p.x < std::min(e.a.x, e.b.x)) continue;
        if (orientation(e.a, e.b, p) == 0) return true;
    }
    return false;
}

bool EdgeBands::meets(geom::Coord a, geom::Coord b) const {
    const double lo = std::min(a.y, b.y);
    const double hi = std::max(a.y, b.y);
    if (bands_ == 0 || !geom::is_finite(a) || !geom::is_finite(b) ||
        !(lo <= max_y_ && hi >= min_y_))
        return false;
    const double left = std::min(a.x, b.x);
    const double right = std::max(a.x, b.x);
    for (std::uint32_t band = band_of(lo), last = band_of(hi); band <= last; ++band) {
        for (std::size_t i = starts_[band], end = starts_[band + 1]; i < end; ++i) {
            const BandEdge& e = filed_[i];
            if (left > high_x(e)) break;
            if (hi < low_y(e) || lo > high_y(e) || right < std::min(e.a.x, e.b.x)) continue;
            if (segments_meet(a, b, e.a, e.b)) return true;
        }
    }
    return false;
}

}  // namespace orvella::analysis::selection
