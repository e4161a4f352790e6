/*
 * Converts shapes to GEOS geometries and back, runs operations on them and checks how refusals are
 * reported. Calls hand back either a value or an error text, and the thread's latest error text
 * can also be read separately. Repair and predicates are compared with the answers of the geosop
 * program, which gets its input as WKT files in a temporary directory. The last test repeats one
 * union on several threads to show that they do not disturb each other.
 */
#include "analysis/planar/geos.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "analysis/analysis_peers.hpp"
#include "geom/wkb.hpp"
#include "temp_dir.hpp"

namespace orvella::analysis::planar {
namespace {

// The ring is closed and runs counter-clockwise from the lower left corner: square(2, 2, 2) gives
// (2,2), (4,2), (4,4), (2,4), (2,2). It has to be closed here, because conversion closes open
// rings and the round trip would otherwise not compare equal.
Ring square(double x0, double y0, double side) {
    return {{x0, y0}, {x0 + side, y0}, {x0 + side, y0 + side}, {x0, y0 + side}, {x0, y0}};
}

std::string point_wkt(Point p) {
    return "POINT (" + tests::exact_text(p.x) + " " + tests::exact_text(p.y) + ")";
}

TEST(GeosShapes, GoInAndComeBackVertexForVertex) {
    const Polygon holed{square(0, 0, 10), {square(2, 2, 2), square(5, 5, 1)}};
    const MultiPolygon both{{holed, Polygon{square(20, 0, 1), {}}}};
    auto g = to_geos(both);
    ASSERT_TRUE(g) << g.error();
    auto back = polygons_of(*g);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, both);

    // An open ring is closed on the way in.
    const Polygon open{{{0, 0}, {4, 0}, {4, 4}}, {}};
    auto closed = polygons_of(*to_geos(open));
    ASSERT_TRUE(closed);
    ASSERT_EQ(closed->polygons.size(), 1u);
    EXPECT_EQ(closed->polygons[0].outer, (Ring{{0, 0}, {4, 0}, {4, 4}, {0, 0}}));

    const Lines lines{{{{0, 0}, {1, 2}, {3, 3}}, {{-1, -1}, {5, 5}}}};
    auto lg = to_geos(lines);
    ASSERT_TRUE(lg) << lg.error();
    EXPECT_EQ(*lines_of(*lg), lines);
    // Asking lines for their polygons is no error; it succeeds with an empty list.
    EXPECT_TRUE(polygons_of(*lg)->polygons.empty());

    // The point (1, 2) is there twice to show that duplicates survive and the order is kept.
    const MultiPoint points{{{1, 2}, {3, 4}, {1, 2}}};
    EXPECT_EQ(*points_of(*to_geos(points)), points);
    EXPECT_EQ(points_of(*to_geos(Shape{Point{7, 8}}))->points, (std::vector<Point>{{7, 8}}));

    // An empty multipolygon is a real geometry without parts. It differs from a default-made
    // Geometry, which the operations refuse in a later test.
    auto empty = to_geos(MultiPolygon{});
    ASSERT_TRUE(empty);
    EXPECT_TRUE(*is_empty(*empty));
    EXPECT_TRUE(polygons_of(*empty)->polygons.empty());
}

TEST(GeosShapes, WriteTheWkbTheGeometryReaderReadsBack) {
    const Polygon holed{square(0, 0, 10), {square(2, 2, 2)}};
    auto bytes = to_wkb(*to_geos(MultiPolygon{{holed}}));
    ASSERT_TRUE(bytes) << bytes.error();
    const auto read = geom::wkb::parse(std::span<const std::uint8_t>(*bytes));
    ASSERT_TRUE(read);
    // The expected polygon lists its rings in one sequence, the outer ring first and then the
    // hole.
    const geom::Geometry expected(geom::MultiPolygon{{{holed.outer, holed.holes[0]}}});
    EXPECT_EQ(*read, expected);

    // One list of vertices goes in, and the value read back equals a multi-line with a single
    // part.
    auto line_bytes = to_wkb(*line_to_geos({{0, 0}, {1, 1}}));
    ASSERT_TRUE(line_bytes);
    EXPECT_EQ(*geom::wkb::parse(std::span<const std::uint8_t>(*line_bytes)),
              geom::Geometry(geom::MultiLineString{{{{0, 0}, {1, 1}}}}));
}

TEST(GeosShapes, RefusalsBecomeErrorsNotCrashes) {
    struct Case {
        std::string what;
        base::Result<Geometry> made;
    };
    std::vector<Case> cases;
    cases.push_back({"a ring of one point", to_geos(Polygon{{{5, 5}}, {}})});
    cases.push_back({"a hole of one point", to_geos(Polygon{square(0, 0, 1), {{{1, 1}}}})});
    cases.push_back({"a line of one point", line_to_geos({{0, 0}})});
    cases.push_back({"holes without an outer ring", to_geos(Polygon{{}, {square(0, 0, 1)}})});
    for (Case& c : cases) {
        ASSERT_FALSE(c.made) << c.what;
        // Calling rfind with position 0 can only match at the start, so a result of 0 means the
        // text begins with this prefix.
        EXPECT_EQ(c.made.error().rfind("planar geometry: ", 0), 0u) << c.made.error();
    }
    EXPECT_FALSE(last_geos_error().empty());

    // One geometry that is not a polygon is enough to refuse the whole collection; two polygons
    // are accepted and both come back.
    std::vector<Geometry> mixed;
    mixed.push_back(std::move(*to_geos(Polygon{square(0, 0, 1), {}})));
    mixed.push_back(std::move(*to_geos(Point{3, 3})));
    EXPECT_FALSE(collect_polygons(std::move(mixed)));
    std::vector<Geometry> squares;
    squares.push_back(std::move(*to_geos(Polygon{square(0, 0, 1), {}})));
    squares.push_back(std::move(*to_geos(Polygon{square(5, 0, 1), {}})));
    auto collected = collect_polygons(std::move(squares));
    ASSERT_TRUE(collected) << collected.error();
    EXPECT_EQ(polygons_of(*collected)->polygons.size(), 2u);

    // A default-made Geometry holds nothing, and each of these calls has to answer with an error
    // instead of passing it on to GEOS.
    const Geometry none;
    EXPECT_FALSE(area(none));
    EXPECT_FALSE(unary_union(none));
    EXPECT_FALSE(polygons_of(none));
    EXPECT_FALSE(Prepared::make(Geometry{}));
    // A later call that works leaves no stale error behind.
    ASSERT_TRUE(to_geos(Point{0, 0}));
    EXPECT_TRUE(last_geos_error().empty());
}

TEST(GeosOperations, RepairAndPredicatesAgreeWithGeosop) {
    tests::TempDir dir;
    // The edges (0,0)-(10,10) and (10,0)-(0,10) cross at (5, 5), which makes the ring invalid
    // until it is repaired.
    const Polygon bow{{{0, 0}, {10, 10}, {10, 0}, {0, 10}, {0, 0}}, {}};
    const std::string bow_file = dir.put("bow.wkt", tests::multipolygon_wkt({bow})).string();
    auto peer = tests::run_peer("geosop", {"-a", bow_file, "-f", "wkt", "makeValid"});
    ASSERT_TRUE(peer) << peer.error();
    auto bow_geos = to_geos(bow);
    ASSERT_TRUE(bow_geos);
    EXPECT_FALSE(*is_valid(*bow_geos));
    auto repaired = make_valid(*bow_geos);
    ASSERT_TRUE(repaired) << repaired.error();
    EXPECT_TRUE(*is_valid(*repaired));
    const std::string peer_file = dir.put("peer.wkt", *peer).string();
    const std::string ours_file =
        dir.put("ours.wkt", tests::multipolygon_wkt(polygons_of(*repaired)->polygons)).string();
    // The two repairs are compared as shapes by geosop, not as text, since equal areas may list
    // their rings or vertices in a different order.
    auto same =
        tests::run_peer("geosop", {"-a", ours_file, "-b", peer_file, "-f", "txt", "equals"});
    ASSERT_TRUE(same) << same.error();
    EXPECT_EQ(base::text::trim(*same), "true");

    const Polygon holed{square(0, 0, 10), {square(4, 4, 2)}};
    const std::string area_file = dir.put("area.wkt", tests::multipolygon_wkt({holed})).string();
    // The geometry passed in is a temporary that is gone after this statement, so the prepared
    // object must keep whatever it needs for the probes below.
    auto prepared = Prepared::make(*to_geos(holed));
    ASSERT_TRUE(prepared) << prepared.error();
    // In order: inside, on the outer edge, in the hole, on the hole's edge, outside, and on a
    // corner. Points on an edge tell contains from covers: (0, 5) is covered by the area but not
    // contained in it.
    const std::vector<Point> probes = {{1, 1}, {0, 5}, {5, 5}, {4, 5}, {20, 20}, {10, 10}};
    for (const Point p : probes) {
        const std::string probe = dir.put("probe.wkt", point_wkt(p)).string();
        auto point = to_geos(p);
        ASSERT_TRUE(point);
        struct Test {
            const char* op;
            base::Result<bool> ours;
        };
        const Test tests_of[] = {{"intersectsPrep", prepared->intersects(*point)},
                                 {"containsPrep", prepared->contains(*point)},
                                 {"covers", prepared->covers(*point)}};
        for (const Test& t : tests_of) {
            auto theirs =
                tests::run_peer("geosop", {"-a", area_file, "-b", probe, "-f", "txt", t.op});
            ASSERT_TRUE(theirs) << theirs.error();
            ASSERT_TRUE(t.ours) << t.ours.error();
            EXPECT_EQ(*t.ours ? "true" : "false", base::text::trim(*theirs))
                << t.op << " " << point_wkt(p);
        }
    }
}

TEST(GeosContext, EachThreadWorksWithItsOwn) {
    // The squares overlap in a 5 by 5 patch, so the union has the area 100 + 100 - 25 = 175.
    const MultiPolygon input{{Polygon{square(0, 0, 10), {}}, Polygon{square(5, 5, 10), {}}}};
    auto here = unary_union(*to_geos(input));
    ASSERT_TRUE(here);
    const double expected = *area(*here);
    // Each thread writes only to its own slot, and the vectors keep their size while threads run,
    // so no lock is needed. A thread that gives up early leaves 0.0, which fails the comparison.
    std::vector<double> areas(4, 0.0);
    std::vector<std::string> errors(4);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < areas.size(); ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 50; ++round) {
                // A refusal on one thread leaves the others' texts alone.
                if (t == 0) (void)to_geos(Polygon{{{5, 5}}, {}});
                auto g = to_geos(input);
                if (!g) return;
                auto u = unary_union(*g);
                if (!u) return;
                areas[t] = *area(*u);
            }
            // The text is read on the worker itself, because the main thread would see its own
            // last error instead.
            errors[t] = last_geos_error();
        });
    }
    for (std::thread& th : threads) th.join();
    for (std::size_t t = 0; t < areas.size(); ++t) EXPECT_EQ(areas[t], expected) << t;
    EXPECT_TRUE(errors[1].empty());
    EXPECT_TRUE(errors[2].empty());
}

}  // namespace
}  // namespace orvella::analysis::planar
