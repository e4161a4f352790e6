/*
 * Checks the sign that tells on which side of a line a point lies, and the segment test, on inputs
 * where plain double arithmetic rounds, overflows or underflows. The expected signs come from
 * 128-bit integers for points on a lattice and from geometry for the extreme cases. Both
 * orientation and orientation_exact must give the same sign, and a count of the wrong answers from
 * a plain double formula shows that the inputs are hard.
 */
#include "analysis/selection/orientation.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace orvella::analysis::selection {
namespace {

using geom::Coord;

// Coordinates on a lattice (2^-20 below 2^20 in magnitude, or 2^-54 below
// 2^6): their cross products are exact in 128-bit integers of lattice units.
constexpr double kLattice = 0x1p20;
// Fine enough to hold 0.5 + i * 2^-53 as a whole number of units, which the coarser lattice
// cannot.
constexpr double kFineLattice = 0x1p54;

// Multiplying by a power of two is exact, and the result must fit the 64 bits of llround: 2^20 *
// 2^20 is 2^40 and 2^6 * 2^54 is 2^60.
__int128 lattice_units(double v, double lattice) {
    return static_cast<__int128>(std::llround(v * lattice));
}

// Takes the sign of the cross product of p - t and q - t: 1 when p, q, t turn counter-clockwise,
// -1 when clockwise, 0 when straight. For (0,0), (1,0), (0,1) it is 0 * -1 - (-1 * 1) = 1. At the
// fine lattice's limit differences stay within 2^61 and products within 2^122, so nothing
// overflows.
int lattice_orientation(Coord p, Coord q, Coord t, double lattice = kLattice) {
    const auto units = [&](double v) { return lattice_units(v, lattice); };
    const __int128 px = units(p.x) - units(t.x);
    const __int128 py = units(p.y) - units(t.y);
    const __int128 qx = units(q.x) - units(t.x);
    const __int128 qy = units(q.y) - units(t.y);
    const __int128 value = px * qy - py * qx;
    return value > 0 ? 1 : (value < 0 ? -1 : 0);
}

// The same formula in plain doubles, used only to count how often rounding gives the wrong sign.
int rounded_orientation(Coord p, Coord q, Coord t) {
    const double value = (p.x - t.x) * (q.y - t.y) - (p.y - t.y) * (q.x - t.x);
    return value > 0 ? 1 : (value < 0 ? -1 : 0);
}

TEST(Orientation, AgreesWithIntegerArithmeticOnNearlyStraightLines) {
    std::mt19937_64 random(20261220);
    std::uniform_int_distribution<int> shift(0, 60);
    std::uniform_int_distribution<std::int64_t> bits(-(std::int64_t{1} << 40),
                                                     std::int64_t{1} << 40);
    std::uniform_real_distribution<double> along(0.0, 1.0);
    std::uniform_int_distribution<int> nudge(-2, 2);
    // Lattice points of mixed magnitudes, so their differences round.
    const auto lattice_value = [&] {
        // The random shift spreads the sizes from the full 2^40 units down to almost nothing.
        // Dividing by a power of two keeps the value exact.
        return static_cast<double>(bits(random) >> shift(random)) / kLattice;
    };
    int rounded_wrong = 0;
    int straight = 0;
    for (int i = 0; i < 200000; ++i) {
        const Coord p{lattice_value(), lattice_value()};
        const Coord q{lattice_value(), lattice_value()};
        const double r = along(random);
        // The third point is put between p and q, then rounded to the lattice and moved by up to
        // two units, so it lies on or very near the line and the integer answer is still exact.
        Coord t{p.x + r * (q.x - p.x), p.y + r * (q.y - p.y)};
        t = {(std::round(t.x * kLattice) + nudge(random)) / kLattice,
             (std::round(t.y * kLattice) + nudge(random)) / kLattice};
        const int expected = lattice_orientation(p, q, t);
        ASSERT_EQ(orientation_exact(p, q, t), expected) << i;
        ASSERT_EQ(orientation(p, q, t), expected) << i;
        // Swapping the first two points mirrors the turn, so the sign must flip, and zero must
        // stay zero.
        ASSERT_EQ(orientation_exact(q, p, t), -expected) << i;
        if (rounded_orientation(p, q, t) != expected) ++rounded_wrong;
        if (expected == 0) ++straight;
    }
    EXPECT_GT(straight, 0);
    // Points a few units of the last place off a line through two far
    // points: one rounded evaluation goes wrong on many of them.
    for (int i = 0; i < 256; ++i) {
        for (int j = 0; j < 256; ++j) {
            // Just above 0.5 neighbouring doubles are 2^-53 apart, so i and j move p one double at
            // a time. The other two points lie on y = x, so the sign is that of j - i: straight on
            // the diagonal, 1 above it.
            const Coord p{0.5 + i * 0x1p-53, 0.5 + j * 0x1p-53};
            const Coord q{12, 12};
            const Coord t{24, 24};
            const int expected = lattice_orientation(p, q, t, kFineLattice);
            ASSERT_EQ(orientation_exact(p, q, t), expected) << i << " " << j;
            ASSERT_EQ(orientation(p, q, t), expected) << i << " " << j;
            if (rounded_orientation(p, q, t) != expected) ++rounded_wrong;
        }
    }
    // Counts both loops; if the plain formula were mostly right, agreement here would prove
    // little.
    EXPECT_GT(rounded_wrong, 1000);
}

// Products of such coordinates reach about 1e400, past the largest double of about 1.8e308, though
// each coordinate is finite.
TEST(Orientation, ExactBeyondTheRangeOfOneProduct) {
    const double big = 1e200;
    // The gap from 3e200 to the next double, the smallest move off the diagonal possible there.
    // Points with equal x and y stay exactly on it however 3 * big is rounded.
    const double step = std::nextafter(3 * big, 4 * big) - 3 * big;
    struct Case {
        Coord p;
        Coord q;
        Coord t;
        int expected;
    };
    const std::vector<Case> cases = {
        {{big, big}, {2 * big, 2 * big}, {3 * big, 3 * big}, 0},
        {{big, big}, {2 * big, 2 * big}, {3 * big, 3 * big + step}, 1},
        {{big, big}, {2 * big, 2 * big}, {3 * big, 3 * big - step}, -1},
        // Tiny coordinates stay exact too.
        {{1e-100, 1e-100}, {2e-100, 2e-100}, {3e-100, 3e-100}, 0},
        {{0.5, 0.5}, {12, 12}, {24, 24}, 0},
        {{0.5, std::nextafter(0.5, 1.0)}, {12, 12}, {24, 24}, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(orientation_exact(c.p, c.q, c.t), c.expected) << c.t.y;
        EXPECT_EQ(orientation(c.p, c.q, c.t), c.expected) << c.t.y;
    }
}

TEST(Orientation, ExactAtEveryScaleOfDoubles) {
    // Scaling every coordinate by one power of two keeps the sign, and
    // lattice values stay exact from products far below the smallest
    // double to products far above the largest.
    std::mt19937_64 random(1220);
    std::uniform_int_distribution<int> shift(0, 40);
    std::uniform_int_distribution<std::int64_t> bits(-(std::int64_t{1} << 40),
                                                     std::int64_t{1} << 40);
    // The range keeps every scaled point exact: one unit of 2^-20 becomes 2^-1070 at the least,
    // still above the smallest double 2^-1074, and coordinates below 2^22 stay under 2^1022 at the
    // most.
    std::uniform_int_distribution<int> scale(-1050, 1000);
    std::uniform_int_distribution<int> nudge(-1, 1);
    const auto lattice_value = [&] {
        return static_cast<double>(bits(random) >> shift(random)) / kLattice;
    };
    int by_sign[3] = {0, 0, 0};
    for (int i = 0; i < 20000; ++i) {
        const Coord p{lattice_value(), lattice_value()};
        const Coord q{lattice_value(), lattice_value()};
        // Every other third point on or next to the line through p and q.
        Coord t{lattice_value(), lattice_value()};
        // p + 2 * (q - p) is p mirrored at q, exactly on the line; the nudge of -1, 0 or 1 units
        // in y leaves it there about a third of the time.
        if (i % 2 == 0)
            t = {p.x + 2 * (q.x - p.x), p.y + 2 * (q.y - p.y) + nudge(random) / kLattice};
        const int expected = lattice_orientation(p, q, t);
        // Shifts the signs -1, 0, 1 to the indices 0, 1, 2.
        ++by_sign[expected + 1];
        const int k = scale(random);
        const auto scaled = [&](Coord c) { return Coord{std::ldexp(c.x, k), std::ldexp(c.y, k)}; };
        ASSERT_EQ(orientation_exact(scaled(p), scaled(q), scaled(t)), expected) << i << " " << k;
        ASSERT_EQ(orientation(scaled(p), scaled(q), scaled(t)), expected) << i << " " << k;
    }
    // Each outcome has to occur often, or the loop could pass without really trying one of them.
    EXPECT_GT(by_sign[0], 1000);
    EXPECT_GT(by_sign[1], 1000);
    EXPECT_GT(by_sign[2], 1000);
}

TEST(Orientation, ExactWhenMagnitudesFarApartMeet) {
    struct Case {
        Coord p;
        Coord q;
        Coord t;
        int expected;
    };
    // Beside 2^1000 a double loses the 65536 entirely, so the plain formula would see 0 where the
    // true sign is 1 or -1.
    const double huge = std::ldexp(1.0, 1000);
    // Products of two such lengths are near 1e-340 and round to zero. The line runs from (s, 0) to
    // (0, s), so 0.4 * s on both axes is on the origin's side, 0.6 * s is beyond it and 0.5 * s is
    // on it.
    const double s = 1e-170;
    // The distance from -most to most is twice the largest double and becomes infinite when
    // subtracted directly.
    const double most = std::numeric_limits<double>::max();
    const double least = std::numeric_limits<double>::denorm_min();
    const std::vector<Case> cases = {
        // The cross product is 131072, beside terms of 2^1000.
        {{0, -65536}, {0, 65536}, {-1, huge}, 1},
        {{0, 65536}, {0, -65536}, {-1, huge}, -1},
        {{0, -65536}, {0, 65536}, {0, huge}, 0},
        // Tiny triangles whose products underflow.
        {{s, 0}, {0, s}, {0.6 * s, 0.6 * s}, -1},
        {{s, 0}, {0, s}, {0.4 * s, 0.4 * s}, 1},
        {{s, 0}, {0, s}, {0.5 * s, 0.5 * s}, 0},
        {{least, 0}, {0, least}, {0, 0}, 1},
        {{least, 0}, {2 * least, 0}, {3 * least, 0}, 0},
        {{least, least}, {2 * least, 2 * least}, {3 * least, 4 * least}, 1},
        // Differences that overflow.
        {{-most, 0}, {most, 0}, {0, least}, 1},
        {{-most, -most}, {most, most}, {0, 0}, 0},
        {{-most, -most}, {most, most}, {-least, 0}, 1},
        {{-most, most}, {most, -most}, {least, least}, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(orientation_exact(c.p, c.q, c.t), c.expected) << c.t.x << " " << c.t.y;
        EXPECT_EQ(orientation(c.p, c.q, c.t), c.expected) << c.t.x << " " << c.t.y;
        EXPECT_EQ(orientation(c.q, c.p, c.t), -c.expected) << c.t.x << " " << c.t.y;
    }
}

TEST(SegmentsMeet, EveryWayOfTouching) {
    struct Case {
        const char* what;
        Coord a, b, c, d;
        bool meet;
    };
    // Touching counts as meeting, and a segment may shrink to a point. For segments on one line
    // the turns are all zero, so only their extents tell the overlapping pair from the one with a
    // gap between 4 and 5. There is no tolerance: an end 1e-9 above the other segment does not
    // meet it.
    const std::vector<Case> cases = {
        {"crossing", {0, 0}, {10, 10}, {0, 10}, {10, 0}, true},
        {"sharing an end", {0, 0}, {5, 5}, {5, 5}, {9, 0}, true},
        {"end on the other's middle", {0, 0}, {10, 0}, {5, 0}, {5, 7}, true},
        {"overlapping on one line", {0, 0}, {10, 0}, {5, 0}, {15, 0}, true},
        {"one inside the other", {0, 0}, {10, 10}, {2, 2}, {3, 3}, true},
        {"apart on one line", {0, 0}, {4, 0}, {5, 0}, {9, 0}, false},
        {"parallel", {0, 0}, {10, 0}, {0, 1}, {10, 1}, false},
        {"short of crossing", {0, 0}, {10, 0}, {5, 1}, {5, 1e-9}, false},
        {"a point on the segment", {3, 3}, {3, 3}, {0, 0}, {9, 9}, true},
        {"a point off the segment", {3, 3.0000001}, {3, 3.0000001}, {0, 0}, {9, 9}, false},
        {"the same point twice", {1, 2}, {1, 2}, {1, 2}, {1, 2}, true},
        {"two points apart", {1, 2}, {1, 2}, {1, 3}, {1, 3}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(segments_meet(c.a, c.b, c.c, c.d), c.meet) << c.what;
        // Exchanging the segments and their ends at once must not change the answer.
        EXPECT_EQ(segments_meet(c.d, c.c, c.b, c.a), c.meet) << c.what << " (reversed)";
    }
}

}  // namespace
}  // namespace orvella::analysis::selection
