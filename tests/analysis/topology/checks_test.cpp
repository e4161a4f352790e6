// The topology checks over fixtures laid out in Web Mercator metres (where
// the checks measure) and stored in longitude/latitude, with GEOS's geosop
// as the peer for overlap areas, union holes and line crossings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "analysis/analysis_peers.hpp"
#include "analysis/planar/geos.hpp"
#include "analysis/topology/topology.hpp"
#include "data/dataset.hpp"
#include "data/wkt/wkt.hpp"
#include "geom/web_mercator.hpp"
#include "temp_dir.hpp"

namespace orvella {
namespace {

namespace an = analysis;
using geom::Coord;
using Path = std::vector<Coord>;

Coord lonlat(Coord metres) {
    return geom::web_mercator_inverse(metres.x, metres.y);
}
Coord metres(Coord lonlat) {
    return geom::web_mercator_forward(lonlat.x, lonlat.y);
}
Path metres_path(const Path& path) {
    Path out;
    for (const Coord c : path) out.push_back(metres(c));
    return out;
}
double segment_distance(Coord e, Coord a, Coord b) {
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double length2 = dx * dx + dy * dy;
    const double t =
        length2 > 0 ? std::clamp(((e.x - a.x) * dx + (e.y - a.y) * dy) / length2, 0.0, 1.0) : 0.0;
    return std::hypot(e.x - a.x - t * dx, e.y - a.y - t * dy);
}
Path lonlat_path(const Path& path) {
    Path out;
    for (const Coord c : path) out.push_back(lonlat(c));
    return out;
}
// A box ring in metres, anticlockwise and closed.
Path box_ring(double x0, double y0, double x1, double y1) {
    return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}, {x0, y0}};
}
// A polygon feature of rings in metres (outer ring first).
geom::Geometry polygon_of(const std::vector<Path>& rings) {
    geom::Polygon polygon;
    for (const Path& ring : rings) polygon.push_back(lonlat_path(ring));
    return geom::Geometry(geom::MultiPolygon{{polygon}});
}
geom::Geometry lines_of(const std::vector<Path>& lines) {
    geom::MultiLineString out;
    for (const Path& line : lines) out.lines.push_back(lonlat_path(line));
    return geom::Geometry(out);
}
data::Dataset layer_of(std::vector<geom::Geometry> geometries) {
    data::Dataset out("layer", geom::GeometryType::Polygon, {});
    for (geom::Geometry& geometry : geometries) out.add_feature(std::move(geometry), {});
    return out;
}
std::vector<std::uint64_t> every(const data::Dataset& dataset) {
    std::vector<std::uint64_t> out(dataset.feature_count());
    std::iota(out.begin(), out.end(), std::uint64_t{0});
    return out;
}

// The feature's stored polygons back in metres, as the checks see them.
std::vector<an::planar::Polygon> metre_polygons(const geom::Geometry& geometry) {
    std::vector<an::planar::Polygon> out;
    for (const geom::Polygon& polygon : std::get<geom::MultiPolygon>(geometry.value).polygons) {
        an::planar::Polygon plane;
        for (const Coord c : polygon.front()) plane.outer.push_back(metres(c));
        for (std::size_t i = 1; i < polygon.size(); ++i) {
            plane.holes.emplace_back();
            for (const Coord c : polygon[i]) plane.holes.back().push_back(metres(c));
        }
        out.push_back(std::move(plane));
    }
    return out;
}

an::planar::Geometry geos_polygons(const std::vector<an::planar::Polygon>& polygons) {
    auto made = an::planar::to_geos(an::planar::MultiPolygon{polygons});
    EXPECT_TRUE(made) << made.error();
    return made ? std::move(*made) : an::planar::Geometry{};
}

// Whether GEOS finds the point (metres) strictly inside the polygons.
bool geos_contains(const std::vector<an::planar::Polygon>& polygons, Coord point) {
    auto prepared = an::planar::Prepared::make(geos_polygons(polygons));
    auto probe = an::planar::to_geos(an::planar::Point{point});
    EXPECT_TRUE(prepared && probe);
    auto inside = prepared->contains(*probe);
    EXPECT_TRUE(inside);
    return inside && *inside;
}

// geosop's answer for the operation on A (and B) as WKT lines; `collect`
// takes every geometry of A as one.
std::string geosop(const std::vector<std::string>& inputs, const std::string& op,
                   bool collect = false) {
    tests::TempDir dir;
    std::vector<std::string> args;
    const char* flags[] = {"-a", "-b"};
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        args.push_back(flags[i]);
        args.push_back(dir.put("g" + std::to_string(i) + ".wkt", inputs[i]).string());
    }
    if (collect) args.push_back("-c");
    args.insert(args.end(), {"-f", "wkt", op});
    auto out = tests::run_peer("geosop", args);
    EXPECT_TRUE(out) << out.error();
    return out ? *out : std::string{};
}

std::vector<an::planar::Polygon> wkt_polygons(const std::string& wkt) {
    auto read = data::wkt::parse_ewkt(wkt);
    EXPECT_TRUE(read) << read.error();
    if (!read || !read->geometry) return {};
    const auto* polygons = std::get_if<geom::MultiPolygon>(&read->geometry->value);
    std::vector<an::planar::Polygon> out;
    for (const geom::Polygon& p : polygons ? polygons->polygons : std::vector<geom::Polygon>{})
        out.push_back({p.front(), {p.begin() + 1, p.end()}});
    return out;
}

// ---- overlaps ----

TEST(TopologyOverlaps, FindsOverlapsOfMoreThanOneSquareMetreAsGeosMeasuresThem) {
    const std::vector<Path> a{box_ring(1000, 1000, 1010, 1010)};
    struct Case {
        const char* what;
        std::vector<Path> b;
    };
    const Case cases[] = {
        {"sharing an edge", {box_ring(1010, 1000, 1020, 1010)}},
        {"sharing a corner", {box_ring(1010, 1010, 1020, 1020)}},
        {"2 m by 2 m", {box_ring(1008, 1008, 1020, 1020)}},
        {"0.9 m by 1 m", {box_ring(1009.1, 1005, 1020, 1006)}},
        {"1.2 m by 1 m", {box_ring(1008.8, 1005, 1020, 1006)}},
        {"a triangle", {{{1005, 995}, {1030, 1004}, {1003, 1020}, {1005, 995}}}},
        {"apart", {box_ring(1030, 1000, 1040, 1010)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const data::Dataset layer = layer_of({polygon_of(a), polygon_of(c.b)});
        const an::TopologyReport report = an::topology_overlaps(layer, every(layer));
        EXPECT_TRUE(report.complete);
        const auto pa = metre_polygons(*layer.features()[0].geometry);
        const auto pb = metre_polygons(*layer.features()[1].geometry);
        const std::string shared =
            geosop({tests::multipolygon_wkt(pa), tests::multipolygon_wkt(pb)}, "intersection");
        auto areas = tests::wkt_areas(shared);
        ASSERT_TRUE(areas && areas->size() == 1) << shared;
        if (areas->front() > 1.0) {
            ASSERT_EQ(report.findings.size(), 1u) << areas->front();
            EXPECT_EQ(report.findings[0].positions, (std::vector<std::uint64_t>{0, 1}));
            EXPECT_TRUE(geos_contains(wkt_polygons(shared), metres(report.findings[0].location)));
        } else {
            EXPECT_TRUE(report.findings.empty()) << areas->front();
        }
    }
}

TEST(TopologyOverlaps, PlacesAFindingInTheWidestPartOfTheOverlap) {
    // Two boxes of one feature under one long box: overlaps 5 m and 15 m wide.
    const geom::Geometry two(
        geom::MultiPolygon{{geom::Polygon{lonlat_path(box_ring(0, 0, 10, 10))},
                            geom::Polygon{lonlat_path(box_ring(20, 0, 40, 10))}}});
    const data::Dataset layer = layer_of({two, polygon_of({box_ring(5, 5, 35, 15)})});
    const an::TopologyReport report = an::topology_overlaps(layer, every(layer));
    ASSERT_EQ(report.findings.size(), 1u);
    const Coord at = metres(report.findings[0].location);
    EXPECT_GT(at.x, 20.0);
    EXPECT_LT(at.x, 35.0);
    EXPECT_GT(at.y, 5.0);
    EXPECT_LT(at.y, 10.0);
}

TEST(TopologyOverlaps, AnOverlapWithAPolygonCrossingItselfIsNotLost) {
    // GEOS refuses to intersect the bow tie as it is (geosop fails on it);
    // repaired, its left lobe holds the box.
    const data::Dataset layer =
        layer_of({polygon_of({{{0, 0}, {20, 20}, {20, 0}, {0, 20}, {0, 0}}}),
                  polygon_of({box_ring(0, 8, 5, 12)})});
    const an::TopologyReport report = an::topology_overlaps(layer, every(layer));
    EXPECT_EQ(report.refused, 0u);
    ASSERT_EQ(report.findings.size(), 1u);
    EXPECT_EQ(report.findings[0].positions, (std::vector<std::uint64_t>{0, 1}));
}

TEST(TopologyOverlaps, ExaminesOnlyTheGivenPolygonFeatures) {
    data::Dataset layer =
        layer_of({polygon_of({box_ring(0, 0, 10, 10)}), lines_of({{{0, 0}, {10, 10}}}),
                  polygon_of({box_ring(5, 5, 15, 15)}), polygon_of({box_ring(6, 6, 16, 16)})});
    layer.add_feature(std::nullopt, {});
    // A position given again is passed over: no feature overlaps itself.
    const std::vector<std::uint64_t> chosen{4, 3, 1, 0, 99, 3, 0};
    const an::TopologyReport report = an::topology_overlaps(layer, chosen);
    ASSERT_EQ(report.findings.size(), 1u);
    EXPECT_EQ(report.findings[0].positions, (std::vector<std::uint64_t>{0, 3}));
}

TEST(TopologyOverlaps, StopsAtTheLimitOfPairTests) {
    // Boxes in one column: every pair is walked, none touches.
    std::vector<geom::Geometry> column;
    for (int i = 0; i < 10001; ++i)
        column.push_back(polygon_of({box_ring(0, 20.0 * i, 10, 20.0 * i + 10)}));
    const data::Dataset layer = layer_of(std::move(column));
    const an::TopologyReport report = an::topology_overlaps(layer, every(layer));
    EXPECT_FALSE(report.complete);
    EXPECT_TRUE(report.findings.empty());
    // One feature fewer stays within the limit.
    std::vector<std::uint64_t> fewer = every(layer);
    fewer.erase(fewer.begin());
    EXPECT_TRUE(an::topology_overlaps(layer, fewer).complete);
}

// ---- gaps ----

TEST(TopologyGaps, FindsEnclosedHolesOfTheUnionLikeGeos) {
    // Four bands around the square [20, 20 + side]².
    auto around = [](double side) {
        const double far = 20 + side;
        return std::vector<geom::Geometry>{
            polygon_of({box_ring(0, 0, far + 20, 20)}),
            polygon_of({box_ring(0, far, far + 20, far + 20)}),
            polygon_of({box_ring(0, 10, 20, far + 10)}),
            polygon_of({box_ring(far, 10, far + 20, far + 10)}),
        };
    };
    struct Case {
        const char* what;
        std::vector<geom::Geometry> polygons;
        std::size_t gaps;
    };
    std::vector<geom::Geometry> open = around(10);
    open.pop_back();
    const Case cases[] = {
        {"10 m square", around(10), 1},
        {"0.5 m square", around(0.5), 0},
        {"open on one side", open, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const data::Dataset layer = layer_of(c.polygons);
        const an::TopologyReport report = an::topology_gaps(layer, every(layer));
        EXPECT_TRUE(report.complete);
        ASSERT_EQ(report.findings.size(), c.gaps);
        std::string all;
        for (const data::Feature& f : layer.features())
            all += tests::multipolygon_wkt(metre_polygons(*f.geometry)) + "\n";
        const std::string merged = geosop({all}, "unaryUnion", true);
        std::vector<an::planar::Polygon> holes;
        for (const an::planar::Polygon& p : wkt_polygons(merged)) {
            for (const auto& hole : p.holes) holes.push_back({hole, {}});
        }
        // The peer leaves a hole every time, the small one too.
        EXPECT_EQ(holes.size(), std::string(c.what) == "open on one side" ? 0u : 1u);
        for (const an::TopologyFinding& finding : report.findings) {
            EXPECT_TRUE(finding.positions.empty());
            EXPECT_TRUE(geos_contains(holes, metres(finding.location)));
        }
    }
}

// ---- self-intersections ----

// The vertices of geosop's union of the line with itself (which nodes it)
// that the line lacks: where it crosses itself.
std::vector<Coord> geosop_nodes(const Path& line_metres) {
    std::string wkt = "LINESTRING ";
    tests::append_ring_wkt(wkt, line_metres);
    auto read = data::wkt::parse_ewkt(geosop({wkt}, "unaryUnion"));
    EXPECT_TRUE(read && read->geometry);
    std::vector<Coord> out;
    if (!read || !read->geometry) return out;
    for (const geom::Line& part : std::get<geom::MultiLineString>(read->geometry->value).lines) {
        for (const Coord c : part) {
            bool known = false;
            for (const Coord v : line_metres)
                known = known || (std::abs(v.x - c.x) < 1e-6 && std::abs(v.y - c.y) < 1e-6);
            bool seen = false;
            for (const Coord v : out)
                seen = seen || (std::abs(v.x - c.x) < 1e-6 && std::abs(v.y - c.y) < 1e-6);
            if (!known && !seen) out.push_back(c);
        }
    }
    return out;
}

TEST(TopologySelfIntersections, FindsTheFirstCrossingOfEachLineOrRing) {
    struct Case {
        const char* what;
        geom::Geometry geometry;
        bool crosses;
    };
    const Path eight{{100, 100}, {110, 107}, {110, 100}, {100, 109}, {100, 100}};
    const Case cases[] = {
        {"figure eight", lines_of({eight}), true},
        {"end touching start", lines_of({{{100, 100}, {110, 100}, {110, 110}, {100, 100}}}), false},
        {"straight", lines_of({{{100, 100}, {110, 100}, {120, 100}}}), false},
        {"ring touching itself at a vertex",
         polygon_of({{{100, 100},
                      {104, 100},
                      {102, 102},
                      {104, 104},
                      {100, 104},
                      {102, 102},
                      {100, 100}}}),
         false},
        {"bow tie ring", polygon_of({{{100, 100}, {110, 110}, {110, 100}, {100, 110}, {100, 100}}}),
         true},
        {"two lines crossing each other",
         lines_of({{{100, 100}, {110, 110}}, {{100, 110}, {110, 100}}}), false},
        {"crossing hole",
         polygon_of({box_ring(0, 0, 50, 50), {{10, 10}, {20, 20}, {20, 10}, {10, 20}, {10, 10}}}),
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const data::Dataset layer = layer_of({c.geometry});
        const an::TopologyReport report = an::topology_self_intersections(layer, every(layer));
        EXPECT_TRUE(report.complete);
        ASSERT_EQ(report.findings.size(), c.crosses ? 1u : 0u);
        if (!c.crosses) continue;
        EXPECT_EQ(report.findings[0].positions, (std::vector<std::uint64_t>{0}));
        // The peer nodes the stored line or ring at one new vertex: the crossing.
        std::vector<Path> paths;
        if (const auto* lines = std::get_if<geom::MultiLineString>(&c.geometry.value)) {
            paths = lines->lines;
        } else {
            for (const auto& ring : std::get<geom::MultiPolygon>(c.geometry.value).polygons[0])
                paths.push_back(ring);
        }
        std::vector<Coord> nodes;
        for (const Path& path : paths) {
            Path in_metres;
            for (const Coord ll : path) in_metres.push_back(metres(ll));
            for (const Coord node : geosop_nodes(in_metres)) nodes.push_back(node);
        }
        ASSERT_EQ(nodes.size(), 1u);
        const Coord found = metres(report.findings[0].location);
        EXPECT_NEAR(found.x, nodes[0].x, 1e-6);
        EXPECT_NEAR(found.y, nodes[0].y, 1e-6);
    }
}

TEST(TopologySelfIntersections, ReportsALineOfTooManyTestsAtItsFirstPoint) {
    // A zigzag whose segments all span the same x: every pair is walked,
    // and none crosses.
    Path zigzag;
    for (int i = 0; i <= 10001; ++i) zigzag.push_back({i % 2 == 0 ? 0.0 : 10.0, double(i)});
    const data::Dataset layer = layer_of({lines_of({zigzag}), lines_of({{{0, 0}, {5, 5}}})});
    const an::TopologyReport report = an::topology_self_intersections(layer, every(layer));
    EXPECT_TRUE(report.complete);
    ASSERT_EQ(report.findings.size(), 1u);
    EXPECT_EQ(report.findings[0].positions, (std::vector<std::uint64_t>{0}));
    EXPECT_NEAR(metres(report.findings[0].location).x, 0.0, 1e-6);
    EXPECT_NEAR(metres(report.findings[0].location).y, 0.0, 1e-6);
    zigzag.resize(1000);
    const data::Dataset short_one = layer_of({lines_of({zigzag})});
    EXPECT_TRUE(an::topology_self_intersections(short_one, every(short_one)).findings.empty());
}

// ---- dangles ----

bool has_finding_at(const an::TopologyReport& report, Coord at_metres) {
    for (const an::TopologyFinding& finding : report.findings) {
        const Coord m = metres(finding.location);
        if (std::abs(m.x - at_metres.x) < 1e-6 && std::abs(m.y - at_metres.y) < 1e-6) return true;
    }
    return false;
}

TEST(TopologyDangles, EndsWithinTheToleranceOfALineAreConnected) {
    // A closed loop has no dangles of its own.
    const Path loop = box_ring(0, 0, 100, 100);
    struct Case {
        const char* what;
        Path line;
        Coord end;
        bool dangles;
    };
    const Case cases[] = {
        {"0.5 m from the loop", {{50, 50}, {50, 99.5}}, {50, 99.5}, false},
        {"5 m from any line", {{50, 50}, {50, 95}}, {50, 95}, true},
        {"touching the loop", {{20, 50}, {0, 50}}, {0, 50}, false},
        {"back within 1 m of its own vertex far along",
         {{30, 30}, {40, 30}, {40, 40}, {30, 40}, {30, 30.8}},
         {30, 30.8},
         false},
        {"back near its own vertex but within twice the tolerance along",
         {{30, 30}, {30.5, 30}, {30.5, 30.5}, {30, 30.5}},
         {30, 30.5},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const data::Dataset layer = layer_of({lines_of({loop}), lines_of({c.line})});
        const an::TopologyReport report = an::topology_dangles(layer, every(layer), 1.0);
        EXPECT_TRUE(report.complete);
        EXPECT_EQ(has_finding_at(report, c.end), c.dangles);
        for (const an::TopologyFinding& finding : report.findings)
            EXPECT_EQ(finding.positions, (std::vector<std::uint64_t>{1}));
        // The line's other end lies out in the loop's middle: a dangle.
        EXPECT_TRUE(has_finding_at(report, c.line.front()) || c.line.front() == c.line.back() ||
                    std::string(c.what).starts_with("back within"));
    }
}

TEST(TopologyDangles, ALineGivenTwiceDoesNotConnectItself) {
    const data::Dataset layer = layer_of({lines_of({{{0, 0}, {50, 0}}})});
    const std::vector<std::uint64_t> twice{0, 0};
    const an::TopologyReport report = an::topology_dangles(layer, twice, 1.0);
    EXPECT_TRUE(report.complete);
    ASSERT_EQ(report.findings.size(), 2u);
    EXPECT_TRUE(has_finding_at(report, {0, 0}));
    EXPECT_TRUE(has_finding_at(report, {50, 0}));
    // Nor does a negative tolerance reach anything.
    EXPECT_EQ(an::topology_dangles(layer, twice, -5.0).findings.size(), 2u);
}

TEST(TopologyDangles, ClosedLinesHaveNone) {
    const data::Dataset layer =
        layer_of({lines_of({box_ring(0, 0, 10, 10), box_ring(100, 0, 110, 10)})});
    const an::TopologyReport report = an::topology_dangles(layer, every(layer), 1.0);
    EXPECT_TRUE(report.complete);
    EXPECT_TRUE(report.findings.empty());
}

TEST(TopologyDangles, StopsAfterTenThousandFindings) {
    std::vector<Path> apart;
    for (int i = 0; i < 5001; ++i) apart.push_back({{10.0 * i, 0}, {10.0 * i, 5}});
    std::vector<geom::Geometry> features;
    for (const Path& line : apart) features.push_back(lines_of({line}));
    const data::Dataset layer = layer_of(std::move(features));
    const an::TopologyReport report = an::topology_dangles(layer, every(layer), 1.0);
    EXPECT_FALSE(report.complete);
    EXPECT_GE(report.findings.size(), an::kTopologyMaxFindings);
    EXPECT_LE(report.findings.size(), an::kTopologyMaxFindings + 1);
}

TEST(TopologyDangles, AToleranceFarBeyondTheLayerStillFindsItsLines) {
    // 75 m over a layer of one square metre: every segment reaches some
    // three million cells of one metre.
    const data::Dataset pair =
        layer_of({lines_of({{{0, 0}, {0.5, 0}}}), lines_of({{{0, 0.5}, {0.5, 0.5}}})});
    const an::TopologyReport together = an::topology_dangles(pair, every(pair), 75.0);
    EXPECT_TRUE(together.complete);
    EXPECT_TRUE(together.findings.empty());
    const data::Dataset alone = layer_of({lines_of({{{0, 0}, {0.5, 0.5}}})});
    const an::TopologyReport lone = an::topology_dangles(alone, every(alone), 75.0);
    EXPECT_TRUE(lone.complete);
    EXPECT_EQ(lone.findings.size(), 2u);
}

TEST(TopologyDangles, AGridPastTheWorkLimitIsNeverBuilt) {
    // A tiny layer with the largest tolerance: each segment would reach
    // billions of cells.
    const data::Dataset layer = layer_of({lines_of({{{0, 0}, {0.5, 0.5}}, {{{2, 2}, {3, 3}}}})});
    const an::TopologyReport report = an::topology_dangles(layer, every(layer), 10000.0);
    EXPECT_FALSE(report.complete);
    EXPECT_TRUE(report.findings.empty());
}

TEST(TopologyDangles, CountsEachSegmentTestOfALongLineNearManyShortOnes) {
    // A serpentine of 50 rows 20 m apart, 400 points a row, and 500 short
    // lines between its rows: half 0.5 m above a row (connected), half in
    // the middle of a gap (dangling at both ends). Each short end may only
    // test the few serpentine segments near it, not the whole line.
    Path serpentine;
    for (int row = 0; row < 50; ++row) {
        for (int i = 0; i < 400; ++i) {
            const double x = 100.0 + 2.5 * (row % 2 ? 399 - i : i);
            serpentine.push_back({x, 20.0 * row});
        }
    }
    std::vector<geom::Geometry> features{lines_of({serpentine})};
    std::vector<Path> shorts;
    for (int s = 0; s < 500; ++s) {
        const double x = 150.0 + 1.5 * s;
        const double y = 20.0 * (s % 49) + (s % 2 ? 10.0 : 0.5);
        shorts.push_back({{x, y}, {x + 1.0, y}});
        features.push_back(lines_of({shorts.back()}));
    }
    const data::Dataset layer = layer_of(std::move(features));
    const an::TopologyReport report = an::topology_dangles(layer, every(layer), 1.0);
    EXPECT_TRUE(report.complete);

    // Every short end against every segment of every other line, as stored
    // (the layer lies at the equator, where a metre of ground is one of the
    // plane to well within the margins used).
    std::vector<Path> stored;
    for (const data::Feature& feature : layer.features()) {
        for (const geom::Line& line :
             std::get<geom::MultiLineString>(feature.geometry->value).lines)
            stored.push_back(metres_path(line));
    }
    std::size_t expected = 2;  // the serpentine's own two ends
    for (std::size_t l = 1; l < stored.size(); ++l) {
        for (const Coord end : {stored[l].front(), stored[l].back()}) {
            bool near = false;
            for (std::size_t o = 0; o < stored.size() && !near; ++o) {
                if (o == l) continue;
                for (std::size_t i = 0; i + 1 < stored[o].size() && !near; ++i)
                    near = segment_distance(end, stored[o][i], stored[o][i + 1]) <= 1.0;
            }
            if (!near) {
                ++expected;
                EXPECT_TRUE(has_finding_at(report, end)) << end.x << " " << end.y;
            }
        }
    }
    EXPECT_EQ(report.findings.size(), expected);
    EXPECT_EQ(expected, 2u + 500u);
    // Testing whole lines would cost each of the 1000 short ends some
    // twenty thousand segment tests; the count holds the cells the
    // segments are registered in (nine each here) and the tests made.
    const std::uint64_t whole_lines = 1000u * (serpentine.size() - 1);
    EXPECT_LT(report.work, whole_lines / 50);
}

TEST(TopologyDangles, EachSegmentTestCountsOneUnitOfWork) {
    // A zigzag of 10,000 segments packed into 5 m, and a short line 15 m
    // off it in the same grid cell (or, the second time, a cell further
    // on), beside an anchor that keeps the layer's box the same. Each end
    // of the short line near the zigzag tests every zigzag segment.
    Path zigzag;
    for (int i = 0; i <= 10000; ++i) zigzag.push_back({0.0005 * i, i % 2 ? 4.0 : 0.0});
    const Path anchor{{45, 0}, {45, 0.5}};
    auto report_with = [&](double x) {
        const data::Dataset layer =
            layer_of({lines_of({zigzag}), lines_of({anchor}), lines_of({{{x, 2}, {x + 1, 2}}})});
        const an::TopologyReport report = an::topology_dangles(layer, every(layer), 1.0);
        EXPECT_TRUE(report.complete);
        // The anchor's ends and the short line's: the zigzag's own ends
        // come back near themselves.
        EXPECT_EQ(report.findings.size(), 4u);
        EXPECT_TRUE(has_finding_at(report, {x, 2}));
        return report.work;
    };
    const std::uint64_t near = report_with(20);
    const std::uint64_t apart = report_with(32);
    // Apart, the short line and the anchor test each other's one segment
    // from each of their four ends.
    EXPECT_EQ(near + 4, apart + 2 * 10000);
}

TEST(TopologyDangles, CoordinatesThatAreNoPlaceStayOutOfTheGrid) {
    // A line with a vertex at a longitude far off the map (infinite in the
    // plane) or not a number: the rest of the layer is checked as without
    // it, and the line's finite end still dangles.
    const Path loop = box_ring(0, 0, 100, 100);
    const Path connected{{50, 50}, {50, 99.5}};
    const Coord lone_end{200, 50};
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const Coord off : {Coord{1e308, 0}, Coord{-1e308, 10}, Coord{nan, 0}, Coord{0, nan}}) {
        SCOPED_TRACE(std::to_string(off.x) + " " + std::to_string(off.y));
        geom::MultiLineString odd{{{lonlat(lone_end), off}}};
        const data::Dataset layer =
            layer_of({lines_of({loop}), lines_of({connected}), geom::Geometry(odd)});
        const an::TopologyReport report = an::topology_dangles(layer, every(layer), 1.0);
        EXPECT_TRUE(report.complete);
        ASSERT_EQ(report.findings.size(), 2u);
        EXPECT_TRUE(has_finding_at(report, connected.front()));
        EXPECT_TRUE(has_finding_at(report, lone_end));
    }
}

// ---- coverage ----

TEST(TopologyCoveredBy, PointsMustLieStrictlyInsideACoveringPolygon) {
    const data::Dataset covering =
        layer_of({polygon_of({box_ring(0, 0, 100, 100), box_ring(40, 40, 60, 60)})});
    struct Case {
        const char* what;
        Coord point;
        bool covered;
    };
    const Case cases[] = {
        {"inside", {20, 20}, true},
        {"on the outer boundary", {100, 50}, false},
        {"on an outer corner", {0, 0}, false},
        {"in the hole", {50, 50}, false},
        {"on the hole's boundary", {40, 50}, false},
        {"outside", {150, 50}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The point as stored, converted the way the check converts it.
        data::Dataset points("points", geom::GeometryType::Point, {});
        points.add_feature(geom::Geometry(geom::Point{lonlat(c.point)}), {});
        const an::TopologyReport report = an::topology_covered_by(points, every(points), covering);
        EXPECT_TRUE(report.complete);
        ASSERT_EQ(report.findings.size(), c.covered ? 0u : 1u);
        if (!c.covered) {
            EXPECT_EQ(report.findings[0].positions, (std::vector<std::uint64_t>{0}));
            EXPECT_EQ(report.findings[0].location, lonlat(c.point));
        }
    }
}

TEST(TopologyCoveredBy, EachUncoveredPointOfAMultipointIsAFinding) {
    const data::Dataset covering =
        layer_of({polygon_of({box_ring(0, 0, 10, 10)}), polygon_of({box_ring(20, 0, 30, 10)})});
    data::Dataset points("points", geom::GeometryType::Point, {});
    points.add_feature(lines_of({{{0, 0}, {50, 50}}}), {});
    points.add_feature(geom::Geometry(geom::MultiPoint{
                           {lonlat({5, 5}), lonlat({15, 5}), lonlat({25, 5}), lonlat({35, 5})}}),
                       {});
    const an::TopologyReport report = an::topology_covered_by(points, every(points), covering);
    ASSERT_EQ(report.findings.size(), 2u);
    EXPECT_EQ(report.findings[0].location, lonlat({15, 5}));
    EXPECT_EQ(report.findings[1].location, lonlat({35, 5}));
    EXPECT_EQ(report.findings[1].positions, (std::vector<std::uint64_t>{1}));
}

TEST(TopologyCoveredBy, LooksOnlyAtTheRecordsWhoseBoxesHoldAPoint) {
    // 2000 tall strips side by side and one square to their right. A point
    // in the square lies right of every strip's left edge, yet needs to be
    // compared with only a few boxes.
    std::vector<geom::Geometry> strips;
    for (int i = 0; i < 2000; ++i)
        strips.push_back(polygon_of({box_ring(20.0 * i, 0, 20.0 * i + 10, 1000)}));
    const double x0 = 2000 * 20.0 + 100;
    strips.push_back(polygon_of({box_ring(x0, 0, x0 + 1000, 1000)}));
    const data::Dataset covering = layer_of(std::move(strips));
    data::Dataset points("points", geom::GeometryType::Point, {});
    for (int i = 0; i < 500; ++i)
        points.add_feature(geom::Geometry(geom::Point{lonlat({x0 + 1 + i, 1 + i})}), {});
    // In a strip, between two strips.
    points.add_feature(geom::Geometry(geom::Point{lonlat({20.0 * 700 + 5, 500})}), {});
    points.add_feature(geom::Geometry(geom::Point{lonlat({20.0 * 700 + 15, 500})}), {});
    const an::TopologyReport report = an::topology_covered_by(points, every(points), covering);
    EXPECT_TRUE(report.complete);
    ASSERT_EQ(report.findings.size(), 1u);
    EXPECT_EQ(report.findings[0].positions, (std::vector<std::uint64_t>{501}));
    // Scanning the boxes by their left edges: 2000 per point.
    EXPECT_LT(report.work, 502u * 200u);
}

TEST(TopologyCoveredBy, StopsAtTheLimitOfBoxTests) {
    // 5000 copies of one triangle; every point lies in their shared box but
    // outside the triangle, so each point is compared with all of them.
    const geom::Geometry triangle = polygon_of({{{0, 0}, {10, 0}, {0, 10}, {0, 0}}});
    const data::Dataset covering = layer_of(std::vector<geom::Geometry>(5000, triangle));
    data::Dataset points("points", geom::GeometryType::Point, {});
    for (int i = 0; i < 10000; ++i)
        points.add_feature(geom::Geometry(geom::Point{lonlat({8, 8})}), {});
    const an::TopologyReport report = an::topology_covered_by(points, every(points), covering);
    EXPECT_FALSE(report.complete);
    EXPECT_GT(report.work, an::kTopologyMaxTests);
    // The work limit, not the finding limit, ended it, on the first point
    // past the limit.
    EXPECT_LT(report.findings.size(), an::kTopologyMaxFindings);
    EXPECT_LE(report.work - an::kTopologyMaxTests, report.work / report.findings.size());
}

TEST(TopologyCoveredBy, PointsPastTheLatitudeLimitAreJudgedOnTheFeaturesOwnRings) {
    // A cap reaching the south pole with a hole near it: the plane clamps
    // both the points and the edges there onto one line.
    const geom::Polygon cap{{{-180, -90}, {180, -90}, {180, -60}, {-180, -60}, {-180, -90}},
                            {{-10, -89.5}, {10, -89.5}, {10, -88.5}, {-10, -88.5}, {-10, -89.5}}};
    data::Dataset covering("covering", geom::GeometryType::Polygon, {});
    covering.add_feature(geom::Geometry(geom::MultiPolygon{{cap}}), {});
    struct Case {
        const char* what;
        Coord point;
        bool covered;
    };
    const Case cases[] = {
        {"near the pole", {0, -89.9}, true},
        {"near the pole, far east", {170, -87}, true},
        {"at the pole, on the edge", {0, -90}, false},
        {"in the hole", {0, -89}, false},
        {"on the hole's edge", {0, -89.5}, false},
        {"inside, within the plane", {0, -70}, true},
        {"on the cap's edge", {180, -70}, false},
        {"near the other pole", {0, 89.9}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        data::Dataset points("points", geom::GeometryType::Point, {});
        points.add_feature(geom::Geometry(geom::Point{c.point}), {});
        const an::TopologyReport report = an::topology_covered_by(points, every(points), covering);
        EXPECT_EQ(report.findings.empty(), c.covered);
    }
}

}  // namespace
}  // namespace orvella
