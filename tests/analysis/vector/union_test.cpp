/*
 * Checks `union_polygons` against an independent union made by the geosop command line tool. Each
 * test builds polygons from small helpers, passes them to `union_polygons` directly and to geosop
 * as WKT in a temporary file, then turns both results into GEOS geometries to compare them. The
 * small hand-made cases must be equal as shapes, while the large ones are compared by polygon
 * count, area and leftover difference. The last tests need no geosop: they cover self-crossing
 * rings that GEOS itself refuses, and inputs with no area at all.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

#include "analysis/analysis_peers.hpp"
#include "analysis/planar/geos.hpp"
#include "analysis/vector/planar.hpp"
#include "data/wkt/wkt.hpp"
#include "temp_dir.hpp"
#include "testing.hpp"

namespace orvella::analysis {
namespace {

using planar::Polygon;

// Runs counter-clockwise when x0 < x1 and y0 < y1, and repeats the first corner so that the ring
// is closed.
planar::Ring box_ring(double x0, double y0, double x1, double y1) {
    return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}, {x0, y0}};
}

// The polygons of a WKT text as planar shapes (coordinates as written).
planar::MultiPolygon planar_of_wkt(const std::string& text) {
    auto read = data::wkt::parse_ewkt(text);
    EXPECT_TRUE(read) << read.error() << ": " << text;
    planar::MultiPolygon out;
    // The expectations above and below only record a failure and carry on, so these returns keep a
    // failed parse from being dereferenced. An empty result is then compared like any other.
    if (!read || !read->geometry) return out;
    const auto* polygons = std::get_if<geom::MultiPolygon>(&read->geometry->value);
    EXPECT_NE(polygons, nullptr) << text;
    if (!polygons) return out;
    for (const geom::Polygon& p : polygons->polygons) {
        // The first ring is the outer boundary and all later ones are holes. `front()` needs at
        // least one ring, so an empty polygon must not get this far.
        Polygon polygon{p.front(), {p.begin() + 1, p.end()}};
        out.polygons.push_back(std::move(polygon));
    }
    return out;
}

// geosop's union of the polygons (one per line, collected), repaired first
// by geosop's make-valid when asked.
std::expected<planar::MultiPolygon, std::string> geosop_union(const std::vector<Polygon>& polygons,
                                                              bool repair_first) {
    tests::TempDir dir;
    std::string lines;
    for (const Polygon& p : polygons) {
        std::string one = tests::multipolygon_wkt({p});
        lines += one + "\n";
    }
    std::string input = dir.put("in.wkt", lines).string();
    // The repair is a separate geosop run whose output becomes the input file of the union,
    // because the union of rings that cross themselves would fail.
    if (repair_first) {
        auto valid = tests::run_peer("geosop", {"-a", input, "-f", "wkt", "makeValid"});
        if (!valid) return std::unexpected(valid.error());
        input = dir.put("valid.wkt", *valid).string();
    }
    // `-c` gathers the lines into one geometry. Without it each polygon would be unioned alone and
    // overlaps between lines would remain.
    auto out = tests::run_peer("geosop", {"-a", input, "-c", "-f", "wkt", "unaryUnion"});
    if (!out) return std::unexpected(out.error());
    return planar_of_wkt(std::string(base::text::trim(*out)));
}

struct UnionCase {
    std::string what;
    std::vector<Polygon> input;       // what union_polygons gets
    std::vector<Polygon> peer_input;  // the same area as geosop is given it
    bool repair_first = false;        // geosop repairs before the union
};

std::vector<UnionCase> union_cases() {
    const Polygon a{box_ring(0, 0, 10, 10), {}};
    const Polygon b{box_ring(5, 5, 15, 15), {}};
    // The hole spans 2 to 8 and `into_hole` starts at 6, so it fills a 2 by 2 corner of the hole
    // and also reaches past the outer edge. The union's area is 64 + 36 - 12 = 88.
    const Polygon holed{box_ring(0, 0, 10, 10), {box_ring(2, 2, 8, 8)}};
    const Polygon into_hole{box_ring(6, 6, 12, 12), {}};
    const Polygon right{box_ring(10, 0, 20, 10), {}};
    const Polygon far{box_ring(100, 100, 101, 101), {}};
    const Polygon inner{box_ring(2, 2, 3, 3), {}};
    // The same corners as `a` and `b` without the closing point; geosop is given the closed
    // versions, as its WKT rings must be closed.
    const Polygon open_a{{{0, 0}, {10, 0}, {10, 10}, {0, 10}}, {}};
    const Polygon open_b{{{5, 5}, {15, 5}, {15, 15}, {5, 15}}, {}};
    // The two diagonals cross at (5, 5), leaving two triangles of area 25 each, so the repaired
    // area is 50 and not the 100 of the surrounding square.
    const Polygon bow1{{{0, 0}, {10, 10}, {10, 0}, {0, 10}, {0, 0}}, {}};
    const Polygon bow2{{{2, 0}, {12, 10}, {12, 0}, {2, 10}, {2, 0}}, {}};
    // Two points enclose no area, so the peer gets only `a` and the sliver must add nothing.
    const Polygon sliver{{{50, 50}, {60, 60}}, {}};
    const Polygon mercator_like{box_ring(1113194.9, 0, 2226389.8, 1118889.97), {}};
    const Polygon mercator_next{box_ring(2000000, 500000, 3000000, 1500000), {}};
    return {
        {"overlapping squares", {a, b}, {a, b}},
        {"a square over a hole", {holed, into_hole}, {holed, into_hole}},
        {"squares sharing an edge", {a, right}, {a, right}},
        {"disjoint squares", {a, far}, {a, far}},
        {"a square inside another", {a, inner}, {a, inner}},
        {"rings left open", {open_a, open_b}, {a, b}},
        {"a lone ring crossing itself", {bow1}, {bow1}, true},
        {"two rings crossing themselves", {bow1, bow2}, {bow1, bow2}, true},
        {"a ring of two points", {sliver, a}, {a}},
        {"metre-sized coordinates", {mercator_like, mercator_next}, {mercator_like, mercator_next}},
    };
}

TEST(UnionPolygons, MatchesGeosopsUnion) {
    for (const UnionCase& c : union_cases()) {
        SCOPED_TRACE(c.what);
        const planar::MultiPolygon ours = union_polygons(c.input);
        const auto peer = geosop_union(c.peer_input, c.repair_first);
        // ASSERT leaves the whole test, so a geosop failure also ends the cases still to come; a
        // failed EXPECT lets them run.
        ASSERT_TRUE(peer) << peer.error();
        auto ours_geos = planar::to_geos(ours);
        auto peer_geos = planar::to_geos(*peer);
        ASSERT_TRUE(ours_geos && peer_geos);
        EXPECT_TRUE(*planar::is_valid(*ours_geos));
        const auto same = planar::equals(*ours_geos, *peer_geos);
        ASSERT_TRUE(same) << same.error();
        EXPECT_TRUE(*same) << tests::multipolygon_wkt(ours.polygons) << "\n"
                           << tests::multipolygon_wkt(peer->polygons);
        const double our_area = *planar::area(*ours_geos);
        const double peer_area = *planar::area(*peer_geos);
        // The tolerance is relative, so it suits unit squares and metre-sized coordinates alike:
        // for the overlapping squares, 100 + 100 - 25 = 175 allows an error of 1.75e-7.
        EXPECT_NEAR(our_area, peer_area, 1e-9 * peer_area);
    }
}

// union_polygons covers what geosop's union of the repaired polygons covers:
// as many polygons, the same area, and what either covers beyond the other
// is rounding.
void expect_geosops_union(const std::vector<Polygon>& polygons) {
    const planar::MultiPolygon ours = union_polygons(polygons);
    const auto peer = geosop_union(polygons, true);
    ASSERT_TRUE(peer) << peer.error();
    auto ours_geos = planar::to_geos(ours);
    auto peer_geos = planar::to_geos(*peer);
    ASSERT_TRUE(ours_geos && peer_geos);
    EXPECT_TRUE(*planar::is_valid(*ours_geos));
    EXPECT_EQ(ours.polygons.size(), peer->polygons.size());
    const double peer_area = *planar::area(*peer_geos);
    EXPECT_NEAR(*planar::area(*ours_geos), peer_area, 1e-9 * peer_area);
    // Takes the difference in both directions. Equal areas alone would not show a missing piece
    // balanced by an extra one of the same size.
    for (const auto* pair : {&ours_geos, &peer_geos}) {
        const auto& other = pair == &ours_geos ? peer_geos : ours_geos;
        auto beyond = planar::difference(**pair, *other);
        ASSERT_TRUE(beyond) << beyond.error();
        EXPECT_LT(*planar::area(*beyond), 1e-9 * peer_area);
    }
}

// Many overlapping circles, enough that the union is made in spatial parts
// merged afterwards, with a few rings crossing themselves among them.
std::vector<Polygon> many_circles(std::size_t count) {
    std::vector<Polygon> out;
    std::uint64_t seed = 99;
    auto next = [&seed] {
        // A generator with a fixed seed, relying on unsigned wrap-around, gives the same circles
        // on every run and platform.
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        // Dropping 11 bits leaves 53, as many as a double holds exactly; dividing by 2^53 gives a
        // value from 0 up to but not including 1.
        return static_cast<double>(seed >> 11) / 9007199254740992.0;
    };
    // Each circle gets 1200 by 1200 of the square, against its own area of about 3.12 million, so
    // the plane is covered about twice over at any count. For 3000 circles the side is about
    // 65,727.
    const double side = std::sqrt(static_cast<double>(count)) * 1200.0;
    for (std::size_t i = 0; i < count; ++i) {
        const double cx = next() * side, cy = next() * side;
        planar::Ring ring;
        for (int k = 0; k <= 32; ++k) {
            // The modulo makes the last angle exactly 0 again, so the closing point equals the
            // first one bit for bit.
            const double a = 2 * std::numbers::pi * (k % 32) / 32;
            ring.push_back({cx + 1000 * std::cos(a), cy + 1000 * std::sin(a)});
        }
        out.push_back({std::move(ring), {}});
    }
    // With 3000 circles this replaces numbers 0, 997, 1994 and 2991 by bow ties 500 wide, starting
    // at the circle's easternmost point.
    for (std::size_t i = 0; i < count; i += 997) {
        const double x = out[i].outer[0].x, y = out[i].outer[0].y;
        out[i] = {{{x, y}, {x + 500, y + 500}, {x + 500, y}, {x, y + 500}, {x, y}}, {}};
    }
    return out;
}

TEST(UnionPolygons, ManyPolygonsMergedInPartsCoverWhatGeosopsUnionCovers) {
    expect_geosops_union(many_circles(3000));
}

TEST(UnionPolygons, AHoleOutsideItsRingStillMeetsItsNeighboursAmongMany) {
    // Repair turns a "hole" lying outside its outer ring into a polygon of
    // its own: the square over it must merge with it, also when so many
    // polygons are merged that they go in groups.
    std::vector<Polygon> polygons;
    // Unit squares 3 apart in 30 columns and 20 rows, none touching another. They only raise the
    // count, and lie far from the two polygons added below.
    for (int i = 0; i < 600; ++i) {
        const double x = 1000 + 3.0 * (i % 30), y = 1000 + 3.0 * (i / 30);
        polygons.push_back({box_ring(x, y, x + 1, y + 1), {}});
    }
    polygons.push_back({box_ring(0, 50, 1, 51), {box_ring(10, 50, 11, 51)}});
    // Overlaps the repaired hole by 0.5 by 0.5, so the two merge into one polygon of area 1.75.
    // Together with the 600 squares and the outer ring at (0, 50) that makes 602 polygons.
    polygons.push_back({box_ring(10.5, 50.5, 11.5, 51.5), {}});
    expect_geosops_union(polygons);
}

TEST(UnionPolygons, RepairsWhatGeosRefuses) {
    // GEOS's own union of two rings crossing themselves fails; ours repairs
    // them first (compared with geosop above).
    const Polygon bow1{{{0, 0}, {10, 10}, {10, 0}, {0, 10}, {0, 0}}, {}};
    const Polygon bow2{{{2, 0}, {12, 10}, {12, 0}, {2, 10}, {2, 0}}, {}};
    auto both = planar::to_geos(planar::MultiPolygon{{bow1, bow2}});
    ASSERT_TRUE(both);
    // Pins the premise of the test: if GEOS accepted this input, the repair would not be shown to
    // matter.
    EXPECT_FALSE(planar::unary_union(*both));
    const planar::MultiPolygon ours = union_polygons(std::vector<Polygon>{bow1, bow2});
    EXPECT_FALSE(ours.polygons.empty());
    EXPECT_TRUE(*planar::is_valid(*planar::to_geos(ours)));
}

TEST(UnionPolygons, GivesNothingForNothing) {
    EXPECT_TRUE(union_polygons({}).polygons.empty());
    const Polygon sliver{{{0, 0}, {1, 1}}, {}};
    // The other three corners would still form a triangle of area 0.5, so an empty result means
    // that the polygon is dropped whole rather than losing just its bad corner.
    const Polygon nan_corner{{{0, 0}, {tests::kNaN, 0}, {1, 1}, {0, 1}}, {}};
    EXPECT_TRUE(
        union_polygons(std::vector<Polygon>{sliver, nan_corner, Polygon{}}).polygons.empty());
}

}  // namespace
}  // namespace orvella::analysis
