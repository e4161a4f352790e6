// The cell tools' shared steps: which outer rings an A5 cover takes, which outline
// pieces become polygons, and the rows and centres of the Tissot grid.
#include "analysis/vector/cells.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "testing.hpp"

namespace orvella::analysis {
namespace cells_test {

using geom::Coord;
using geom::Ring;

// The count of coordinates alone can't decide: three are enough in an open ring but not in a
// closed one, whose last corner repeats the first.
TEST(A5UsableOutline, OuterRingsACoverCanTake) {
    struct Case {
        std::string what;
        Ring ring;
        bool usable;
    };
    // The bounds are inclusive: latitude 90 and longitude -360 pass, while 90.0000001 and 360.5
    // fail. One bad vertex refuses the whole ring. NaN needs its own case because every ordered
    // comparison with it is false, so a test for "too large" alone would let it through.
    const Case cases[] = {
        {"closed triangle", {{0, 0}, {1, 0}, {0, 1}, {0, 0}}, true},
        {"closed two corners", {{0, 0}, {1, 0}, {0, 0}}, false},
        {"open three corners", {{0, 0}, {1, 0}, {0, 1}}, true},
        {"open two corners", {{0, 0}, {1, 0}}, false},
        {"empty", {}, false},
        {"latitude past the pole", {{0, 0}, {1, 0}, {0, 90.0000001}, {0, 0}}, false},
        {"latitude at the pole", {{0, 0}, {1, 0}, {0, 90}, {0, 0}}, true},
        {"longitude 200", {{200, 0}, {201, 0}, {200, 1}, {200, 0}}, true},
        {"longitude -360", {{-360, 0}, {1, 0}, {0, 1}}, true},
        {"longitude 360.5", {{360.5, 0}, {1, 0}, {0, 1}}, false},
        {"nan", {{0, 0}, {tests::kNaN, 0}, {0, 1}, {0, 0}}, false},
        {"infinite", {{0, 0}, {1, 0}, {0, tests::kInf}, {0, 0}}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(a5_usable_outline(c.ring), c.usable) << c.what;
}

TEST(A5CellPieces, PiecesOfMoreThanThreeCoordinates) {
    // Four coordinates are the least a closed triangle can have, so this is the smallest piece
    // kept. The next ring only runs out and back between two corners.
    const Ring four = {{179, 0}, {180, 0}, {180, 1}, {179, 0}};
    const Ring three = {{-180, 0}, {-179, 0}, {-180, 0}};
    const Ring five = {{-180, 0}, {-179, 0}, {-179, 1}, {-180, 1}, {-180, 0}};
    struct Case {
        std::string what;
        std::vector<std::optional<Ring>> pieces;
        std::vector<geom::Polygon> polygons;
    };
    // Pieces are judged one by one and keep their order, each becoming a polygon of a single ring.
    // An absent piece is passed over without affecting its neighbour.
    const Case cases[] = {
        {"both kept", {four, five}, {{four}, {five}}},
        {"three dropped", {four, three}, {{four}}},
        {"second only", {std::nullopt, five}, {{five}}},
        {"nothing left", {std::nullopt, three}, {}},
        {"none", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(a5_cell_pieces(c.pieces), c.polygons);
    }
}

TEST(TissotGrid, RowsAndCentres) {
    // This comes to about 4.497, in the degrees that the rows are counted in.
    const double radius = 500000 / 111195.08023353292;
    struct Case {
        std::string what;
        std::int64_t lo;
        std::int64_t hi;
        double spacing;
        double radius;
        std::vector<double> rows;
    };
    // A row is its index times the spacing, and it stays only if the circle around it fits.
    // Indices -3 to 3 at 30 degrees give -90 to 90, but 90 + 4.497 is past the pole, so the outer
    // two go. The cut-off itself lies short of the pole: 89 + 0.4 passes and 89 + 0.5 does not, in
    // the south as in the north.
    const Case cases[] = {
        {"30 degrees, 500 km", -3, 3, 30, radius, {-60, -30, 0, 30, 60}},
        {"empty range", 3, -3, 30, radius, {}},
        {"tenths", 3, 3, 0.1, 0, {0.3}},
        {"edge passes", 89, 89, 1, 0.4, {89}},
        {"edge fails", 89, 89, 1, 0.5, {}},
        {"negative edge fails", -89, -89, 1, 0.5, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The rows are compared exactly, without a tolerance, so a rounding error in the last bit
        // fails the case.
        const std::vector<double> rows = tissot_rows(c.lo, c.hi, c.spacing, c.radius);
        EXPECT_EQ(rows, c.rows);
    }
    // Exactly 0.3, not the product's binary neighbour.
    EXPECT_EQ(tissot_rows(3, 3, 0.1, 0)[0], 0.3);

    // Row by row, west to east.
    const std::vector<double> rows = {-0.3, 0.3};
    EXPECT_EQ(tissot_centres(rows, -1, 1, 0.1),
              (std::vector<Coord>{
                  {-0.1, -0.3}, {0, -0.3}, {0.1, -0.3}, {-0.1, 0.3}, {0, 0.3}, {0.1, 0.3}}));
    // A first index above the last is an empty range and no error, and the same holds for an empty
    // list of rows.
    EXPECT_TRUE(tissot_centres(rows, 1, 0, 0.1).empty());
    EXPECT_TRUE(tissot_centres({}, -1, 1, 0.1).empty());
    // The largest index ends the walk without stepping past it.
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    // A spacing of 0 turns even the largest index into coordinate 0, so only the counting is
    // tested. Stepping a signed 64-bit index past its maximum would be undefined behaviour.
    EXPECT_EQ(tissot_centres(std::vector<double>{0.0}, kMax, kMax, 0).size(), 1u);
    EXPECT_EQ(tissot_rows(kMax - 1, kMax, 0, 0).size(), 2u);
}

}  // namespace cells_test
}  // namespace orvella::analysis
