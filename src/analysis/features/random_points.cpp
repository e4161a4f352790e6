/*
 * Rejection sampling over polygon features: each candidate is placed in a feature's bounding box
 * by two fractions from one generator, and kept if some part of the multipolygon contains it. The
 * generator and the draw budget run on through the whole call, so the points a feature gets depend
 * on the draws spent on the features before it. The shorter overload forwards to the one that also
 * reports the draws.
 */
#include "analysis/features/random_points.hpp"

#include <variant>

#include "base/saturate.hpp"
#include "base/xorshift.hpp"
#include "geom/geometry.hpp"

namespace orvella::analysis {

namespace {

// Marsaglia's xorshift generator (shifts 13, 7, 17) from a state that is
// never zero: the seed through one linear congruential step, its lowest bit
// set.
class Xorshift {
  public:
    // Zero maps to itself under xorshift, so a zero state would give zeros for ever.
    explicit Xorshift(std::uint64_t seed)
        : state_((seed * 6364136223846793005ULL + 1442695040888963407ULL) | 1ULL) {}

    // The next state as a fraction in [0, 1) from its top 53 bits.
    double next_fraction() {
        // The shift leaves 53 bits, which a double holds exactly, so the largest result is 1 -
        // 2^-53 and 1 is never reached.
        return static_cast<double>(base::xorshift64_step(state_) >> 11) * 0x1p-53;
    }

  private:
    std::uint64_t state_;
};

bool inside_any(const geom::MultiPolygon& shape, double x, double y) {
    for (const geom::Polygon& polygon : shape.polygons)
        if (geom::rings_contain_point(polygon, x, y)) return true;
    return false;
}

}  // namespace

std::vector<RandomPoint> random_points_in_polygons(const data::Dataset& dataset,
                                                   std::span<const std::uint64_t> indices,
                                                   std::uint64_t count, std::uint64_t seed) {
    RandomPointStats stats;
    return random_points_in_polygons(dataset, indices, count, seed, stats);
}

std::vector<RandomPoint> random_points_in_polygons(const data::Dataset& dataset,
                                                   std::span<const std::uint64_t> indices,
                                                   std::uint64_t count, std::uint64_t seed,
                                                   RandomPointStats& stats) {
    Xorshift random(seed);
    std::uint64_t budget = kRandomPointDrawBudget;
    // Past 64 bits the per-feature limit saturates, which no draw count reaches.
    const std::uint64_t feature_draws = base::sat_mul_u64(count, kRandomPointDrawsPerPoint);
    const std::vector<data::Feature>& features = dataset.features();
    std::vector<RandomPoint> points;
    stats = {};
    for (const std::uint64_t index : indices) {
        if (index >= features.size() || !features[index].geometry) continue;
        const auto* shape = std::get_if<geom::MultiPolygon>(&features[index].geometry->value);
        if (!shape) continue;
        const geom::Extent e = features[index].geometry->extent();
        // An inverted or NaN extent fails these comparisons, and its candidates then all fall on
        // the minimum corner.
        const bool usable = e.max_x >= e.min_x && e.max_y >= e.min_y;
        std::uint64_t accepted = 0;
        std::uint64_t drawn = 0;
        // With a count of 10 and 200 draws per point, a feature ends at 10 points or 2000 draws,
        // unless a limit of the whole call comes first.
        while (accepted < count && drawn < feature_draws && budget > 0 &&
               points.size() < kMostRandomPoints) {
            --budget;
            ++drawn;
            ++stats.draws;
            // Both fractions are taken before any test, so every draw moves the generator on by
            // two steps whether its candidate is kept or not.
            const double u = random.next_fraction();
            const double v = random.next_fraction();
            if (shape->polygons.empty()) continue;
            const double x = usable ? e.min_x + u * (e.max_x - e.min_x) : e.min_x;
            const double y = usable ? e.min_y + v * (e.max_y - e.min_y) : e.min_y;
            if (!inside_any(*shape, x, y)) continue;
            points.push_back({index, x, y});
            ++accepted;
        }
    }
    return points;
}

}  // namespace orvella::analysis
