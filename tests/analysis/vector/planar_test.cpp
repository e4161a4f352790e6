/*
 * Checks the way from longitude and latitude to the Web Mercator plane and back, and the gathering
 * of planar polygons from the rows of a layer. Projected points are first compared with PROJ's
 * answers; later tests take their expected corners from web_mercator_forward. Shapes go forward
 * through the mercator functions, which close rings and skip polygons without rings, and return
 * through the lonlat functions, which drop lines of fewer than two points. The layer tests pick
 * rows by position, where positions past the end and rows without polygons add no polygon. The
 * tests share helpers that build input, but no state.
 */
#include "analysis/vector/planar.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "analysis/analysis_peers.hpp"
#include "analysis/planar/geos.hpp"
#include "testing.hpp"

namespace orvella::analysis {
namespace {

using geom::Coord;
using nlohmann::json;

// The points as PROJ's own Mercator on the same sphere puts them, longitudes
// not wrapped (+over), or the inverse with `inverse`.
std::vector<Coord> proj_mercator(const std::vector<Coord>& points, bool inverse) {
    std::vector<std::string> args = {"+proj=merc", "+R=6378137", "+over", "-f", "%.12f"};
    if (inverse) args.insert(args.begin(), "-I");
    const auto coords = tests::proj_points(args, points);
    // An ASSERT cannot be used in a function that returns a value, so a failed PROJ run is
    // recorded here and an empty list returned. Callers must therefore assert the size before they
    // index the result.
    EXPECT_TRUE(coords) << coords.error();
    if (!coords) return {};
    EXPECT_EQ(coords->size(), points.size());
    return *coords;
}

// Corners run counter-clockwise from the lower left, and `closed` repeats the first as a fifth.
// With (5, 5, 1, true) the ring is (5,5), (6,5), (6,6), (5,6), (5,5), so index 2 is the corner
// opposite the start.
geom::Polygon square_ring_lonlat(double x, double y, double side, bool closed) {
    geom::Ring ring = {{x, y}, {x + side, y}, {x + side, y + side}, {x, y + side}};
    if (closed) ring.push_back(ring.front());
    return {ring};
}

TEST(Mercator, ForwardAndInverseAgreeWithProj) {
    // 190 and -250.5 lie outside the usual -180 to 180, so wrapping on either side would show as a
    // jump of a whole turn. 85.05 stays just under the latitude at which the projection is held.
    const std::vector<Coord> lonlat = {{0, 0},        {13.4, 52.52}, {-74.006, 40.7128},
                                       {179.9, -45},  {-180, 85.05}, {190, 10},
                                       {-250.5, -60}, {2.35, 48.85}};
    const std::vector<Coord> peer = proj_mercator(lonlat, false);
    ASSERT_EQ(peer.size(), lonlat.size());
    std::vector<planar::Point> ours;
    for (std::size_t i = 0; i < lonlat.size(); ++i) {
        const auto points = mercator_points(geom::Geometry::point(lonlat[i].x, lonlat[i].y));
        ASSERT_TRUE(points && points->size() == 1);
        ours.push_back(points->front());
        EXPECT_NEAR(ours[i].x, peer[i].x, 1e-6) << i;
        EXPECT_NEAR(ours[i].y, peer[i].y, 1e-6) << i;
    }
    // The planar points go back as one line of eight points, so its indices still match lonlat.
    // Both PROJ's inverse and the starting values are compared: the longitude 190 has to return as
    // 190, not as -170.
    const std::vector<Coord> back = proj_mercator(ours, true);
    ASSERT_EQ(back.size(), ours.size());
    const std::vector<geom::Line> ours_back = lonlat_lines(std::vector<planar::Line>{ours});
    ASSERT_EQ(ours_back.size(), 1u);
    for (std::size_t i = 0; i < ours.size(); ++i) {
        EXPECT_NEAR(ours_back[0][i].x, back[i].x, 1e-9) << i;
        EXPECT_NEAR(ours_back[0][i].y, back[i].y, 1e-9) << i;
        EXPECT_NEAR(ours_back[0][i].x, lonlat[i].x, 1e-9) << i;
        EXPECT_NEAR(ours_back[0][i].y, lonlat[i].y, 1e-9) << i;
    }
}

TEST(Mercator, LatitudesBeyondTheLimitAreHeldAtIt) {
    // PROJ supplies the y of the limit itself, north first and south second, so the cases below
    // are held against an outside figure and not against the code under test.
    const std::vector<Coord> limit = proj_mercator({{10, 85.05112878}, {10, -85.05112878}}, false);
    ASSERT_EQ(limit.size(), 2u);
    struct Case {
        double lat;
        double limit_y;
    };
    // An infinite latitude is held at the northern limit like 90 or 89.9; it is not refused and
    // gives no infinite y.
    for (const Case c : {Case{90, limit[0].y}, Case{89.9, limit[0].y}, Case{-90, limit[1].y},
                         Case{tests::kInf, limit[0].y}}) {
        const auto shape = mercator_geometry(geom::Geometry::point(10, c.lat));
        const auto* p = std::get_if<planar::Point>(&shape);
        ASSERT_NE(p, nullptr);
        EXPECT_NEAR(p->y, c.limit_y, 1e-6) << c.lat;
        // The point is doubled because lonlat_lines drops a line with fewer than two points; a
        // single point would come back as nothing.
        const auto back = lonlat_lines(std::vector<planar::Line>{{*p, *p}});
        ASSERT_EQ(back.size(), 1u);
        // Back at about 85.0511 degrees, not at the pole.
        EXPECT_NEAR(std::abs(back[0][0].y), 85.05112878, 1e-8) << c.lat;
    }
}

TEST(MercatorPolygon, ClosesEveryRingAndKeepsTheOrder) {
    // Three rings in three states: an open outer ring of four corners, a hole that is already
    // closed, and an empty hole. The outer ring gains a fifth point, the closed hole stays at five
    // rather than growing to six, and the empty one stays empty but keeps its place among the
    // holes.
    geom::Polygon polygon = square_ring_lonlat(0, 0, 10, false);
    polygon.push_back(square_ring_lonlat(2, 2, 2, true).front());
    polygon.push_back({});
    const auto planar = mercator_polygon(polygon);
    ASSERT_TRUE(planar);
    ASSERT_EQ(planar->outer.size(), 5u);
    EXPECT_EQ(planar->outer.front(), planar->outer.back());
    EXPECT_EQ(planar->outer[1], geom::web_mercator_forward(10, 0));
    ASSERT_EQ(planar->holes.size(), 2u);
    EXPECT_EQ(planar->holes[0].size(), 5u);
    EXPECT_EQ(planar->holes[0][2], geom::web_mercator_forward(4, 4));
    EXPECT_TRUE(planar->holes[1].empty());
    // A polygon without even an outer ring has no planar form, so the result holds no value. This
    // is what lets mercator_polygons leave such parts out.
    EXPECT_FALSE(mercator_polygon(geom::Polygon{}));

    // The middle polygon has no rings and is skipped, so the result is shorter than the input and
    // its indices shift: both[1] is the third polygon, the square that starts at (5, 5).
    const geom::MultiPolygon many{
        {square_ring_lonlat(0, 0, 1, true), {}, square_ring_lonlat(5, 5, 1, true)}};
    const std::vector<planar::Polygon> both = mercator_polygons(many);
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(both[1].outer[0], geom::web_mercator_forward(5, 5));

    const std::vector<geom::Polygon> back = lonlat_polygons(both);
    ASSERT_EQ(back.size(), 2u);
    ASSERT_EQ(back[1].size(), 1u);
    EXPECT_NEAR(back[1][0][2].x, 6, 1e-12);
    EXPECT_NEAR(back[1][0][2].y, 6, 1e-12);
    const auto geometry = lonlat_multipolygon(both);
    ASSERT_TRUE(geometry);
    // Exact equality holds because both calls turn the same planar polygons back. An empty list
    // gives no geometry at all, rather than a multipolygon with no parts.
    EXPECT_EQ(std::get<geom::MultiPolygon>(geometry->value).polygons, back);
    EXPECT_FALSE(lonlat_multipolygon({}));
}

TEST(MercatorGeometry, KeepsTheKindOfEveryGeometry) {
    const geom::Geometry points(geom::MultiPoint{{{1, 2}, {3, 4}}});
    const geom::Geometry lines(geom::MultiLineString{{{{0, 0}, {1, 1}}, {{5, 5}}}});
    const geom::Geometry polygons(geom::MultiPolygon{{square_ring_lonlat(0, 0, 1, true)}});

    const auto mp = std::get<planar::MultiPoint>(mercator_geometry(points));
    EXPECT_EQ(mp.points, (std::vector<Coord>{geom::web_mercator_forward(1, 2),
                                             geom::web_mercator_forward(3, 4)}));
    // mercator_points answers for point geometries only. For lines and polygons it returns no
    // value instead of handing out their vertices as points.
    EXPECT_EQ(*mercator_points(points), mp.points);
    EXPECT_FALSE(mercator_points(lines));
    EXPECT_FALSE(mercator_points(polygons));

    const auto ls = std::get<planar::Lines>(mercator_geometry(lines));
    // Going forward, the one-point line is kept, so the planar lines still match the input one for
    // one. Only the way back applies the two-point minimum.
    ASSERT_EQ(ls.lines.size(), 2u);
    EXPECT_EQ(ls.lines[1], (planar::Line{geom::web_mercator_forward(5, 5)}));
    // Back to degrees, the one-point line is dropped.
    EXPECT_EQ(lonlat_lines(ls.lines).size(), 1u);

    const auto mpoly = std::get<planar::MultiPolygon>(mercator_geometry(polygons));
    ASSERT_EQ(mpoly.polygons.size(), 1u);
    EXPECT_EQ(mpoly.polygons[0].outer.size(), 5u);
}

// Rows by position: 0 holds one square, 1 has no geometry, 2 is a point in spite of the layer's
// polygon type, and 3 holds two squares with a ringless polygon between them. That makes three
// usable polygons in four rows.
data::Dataset polygon_layer() {
    data::Dataset ds("zones", geom::GeometryType::Polygon, {});
    ds.add_feature(geom::Geometry(geom::MultiPolygon{{square_ring_lonlat(0, 0, 1, true)}}), {});
    ds.add_feature(std::nullopt, {});
    ds.add_feature(geom::Geometry::point(5, 5), {});
    ds.add_feature(
        geom::Geometry(geom::MultiPolygon{
            {square_ring_lonlat(10, 0, 1, true), {}, square_ring_lonlat(20, 0, 1, true)}}),
        {});
    return ds;
}

TEST(LayerPolygons, TakesThePolygonsOfTheRowsInRowOrder) {
    const data::Dataset ds = polygon_layer();
    // Row 3 gives the squares at 10 and 20, rows 1 and 2 give nothing, row 0 gives the square at
    // 0, and 99 is past the end and ignored. The output follows the order of this list, not the
    // order of the layer.
    const std::vector<std::uint64_t> rows = {3, 1, 2, 0, 99};
    const std::vector<planar::Polygon> got = layer_polygons(rows, ds);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].outer[0], geom::web_mercator_forward(10, 0));
    EXPECT_EQ(got[1].outer[0], geom::web_mercator_forward(20, 0));
    EXPECT_EQ(got[2].outer[0], geom::web_mercator_forward(0, 0));
    EXPECT_TRUE(layer_polygons({}, ds).empty());
}

TEST(LayerPolygonsUnion, MergesTheTargetRowsOfAPolygonLayer) {
    tests::FakeToolHost host;
    host.layers.push_back(polygon_layer());
    data::Dataset points("pts", geom::GeometryType::Point, {});
    points.add_feature(geom::Geometry::point(0, 0), {});
    host.layers.push_back(points);
    host.layers.push_back(data::Dataset("empty", geom::GeometryType::Polygon, {}));

    // With no selection every row counts. The three squares lie apart, so the union still has
    // three polygons.
    const auto all = layer_polygons_union(host, json{{"clip", "zones"}}, "clip");
    ASSERT_TRUE(all) << all.error();
    EXPECT_EQ(all->polygons.size(), 3u);

    // Once the layer has a selection, only its rows are merged. Position 7 does not exist in a
    // layer of four rows and is passed over, which leaves the one square of row 0.
    host.selections.push_back({"zones", {0, 7}});
    const auto selected = layer_polygons_union(host, json{{"clip", "zones"}}, "clip");
    ASSERT_TRUE(selected) << selected.error();
    ASSERT_EQ(selected->polygons.size(), 1u);
    auto area = planar::area(*planar::to_geos(*selected));
    ASSERT_TRUE(area);
    const Coord a = geom::web_mercator_forward(0, 0), b = geom::web_mercator_forward(1, 1);
    // Mercator draws meridians and parallels as straight lines along the axes, so the degree
    // square becomes a rectangle and its area is width times height.
    EXPECT_NEAR(*area, (b.x - a.x) * (b.y - a.y), 1e-6);

    const auto none = layer_polygons_union(host, json{{"clip", "empty"}}, "clip");
    ASSERT_TRUE(none) << none.error();
    EXPECT_TRUE(none->polygons.empty());

    // The layer is found although the case differs, and the error quotes its own name, 'pts', not
    // the 'PTS' asked for. A name that matches no layer is quoted as it was given.
    const auto not_polygons = layer_polygons_union(host, json{{"clip", "PTS"}}, "clip");
    ASSERT_FALSE(not_polygons);
    EXPECT_EQ(not_polygons.error(), "'pts' is not a polygon layer");
    const auto missing = layer_polygons_union(host, json{{"clip", "nope"}}, "clip");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "no layer named 'nope'");
}

TEST(LonlatLines, ShortLinesDropAndTheInverseHoldsItsValues) {
    // The spherical Mercator formula, y = R ln(tan(pi/4 + lat/2)), written out for 30 degrees so
    // that the inverse is checked against a value worked out apart from the library.
    const double y30 =
        6378137 * std::log(std::tan(3.141592653589793 / 4 + 30.0 / 2 * 3.141592653589793 / 180));
    const std::vector<planar::Line> lines = {{{0, 0}}, {{0, 0}, {0, y30}}, {}};
    const std::vector<geom::Line> back = lonlat_lines(lines);
    ASSERT_EQ(back.size(), 1u);
    ASSERT_EQ(back[0].size(), 2u);
    EXPECT_EQ(back[0][0], (Coord{0, 0}));
    EXPECT_NEAR(back[0][1].x, 0, 1e-12);
    EXPECT_NEAR(back[0][1].y, 30, 1e-12);
    // No clamping and no finiteness check on the way back.
    const auto far = lonlat_lines(std::vector<planar::Line>{{{4e7, 1e9}, {tests::kNaN, 0}}});
    ASSERT_EQ(far.size(), 1u);
    // An x of 4e7 m divided by the radius is about 6.27 radians, or 359 degrees, and comes back as
    // such. The NaN comes back as NaN, so a caller who needs finite values must filter the lines
    // first.
    EXPECT_GT(far[0][0].x, 180);
    EXPECT_TRUE(std::isnan(far[0][1].x));
}

TEST(FiniteLines, KeepsOnlyFiniteCoordinates) {
    const double nan = tests::kNaN;
    const double inf = tests::kInf;
    struct Case {
        std::string what;
        std::vector<planar::Line> lines;
        std::vector<planar::Line> kept;
    };
    const Case cases[] = {
        {"all finite", {{{0, 0}, {1, 1}}}, {{{0, 0}, {1, 1}}}},
        {"all nan", {{{nan, nan}, {nan, 0}}}, {}},
        {"one finite among nans", {{{nan, 1}, {2, 3}, {0, nan}}}, {{{2, 3}}}},
        {"infinities dropped where they stand",
         {{{inf, 0}, {1, 1}, {2, -inf}, {3, 3}}},
         {{{1, 1}, {3, 3}}}},
        {"order kept, empty left out", {{{1, 1}}, {}, {{nan, 0}}, {{2, 2}}}, {{{1, 1}}, {{2, 2}}}},
    };
    // A point goes when either of its coordinates is not finite, and its neighbours then join up:
    // (1,1) runs straight to (3,3). A line left with one point stays, unlike in lonlat_lines; a
    // line left with none is removed.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(finite_lines(c.lines), c.kept);
    }
}

TEST(PolygonShapes, OneEntryPerPolygonalRow) {
    data::Dataset d("mixed", geom::GeometryType::Polygon, {});
    d.push_feature(geom::Geometry(geom::MultiPolygon{{square_ring_lonlat(0, 0, 1, true)}}), {});
    d.push_feature(geom::Geometry(geom::MultiLineString{{{{0, 0}, {1, 1}}}}), {});
    d.push_feature(std::nullopt, {});
    d.push_feature(geom::Geometry(geom::MultiPolygon{{geom::Polygon{}, geom::Polygon{}}}), {});
    d.push_feature(
        geom::Geometry(geom::MultiPolygon{{square_ring_lonlat(2, 2, 1, false), geom::Polygon{},
                                           square_ring_lonlat(4, 4, 1, true)}}),
        {});
    const auto first =
        mercator_polygons(std::get<geom::MultiPolygon>(d.features()[0].geometry->value));
    const auto last =
        mercator_polygons(std::get<geom::MultiPolygon>(d.features()[4].geometry->value));
    ASSERT_EQ(last.size(), 2u);
    // Row 3 is polygonal but holds only ringless polygons, so it gives an empty entry. Rows 1, 2
    // and 9 give no entry, and row 4, listed twice, gives two. Seven rows thus make four entries,
    // and an entry's index is not its place in `rows`.
    const std::vector<std::uint64_t> rows = {4, 1, 2, 3, 0, 9, 4};
    const auto shapes = polygon_shapes(d, rows);
    EXPECT_EQ(shapes, (std::vector<std::vector<planar::Polygon>>{last, {}, first, last}));
    EXPECT_TRUE(polygon_shapes(d, {}).empty());
}

// Twice the signed area of a ring: positive counter-clockwise.
double ring_turn_area(const planar::Ring& ring) {
    // Sums the cross products of neighbouring points, which needs a closed ring. The unit square
    // from (0,0) gives 0 + 1 + 1 + 0 = 2, twice its area, and the same ring reversed gives -2. An
    // empty ring gives 0, as i + 1 is never below its size.
    double sum = 0;
    for (std::size_t i = 0; i + 1 < ring.size(); ++i)
        sum += ring[i].x * ring[i + 1].y - ring[i + 1].x * ring[i].y;
    return sum;
}

TEST(OrientedPolygonShapes, OuterCounterClockwiseHolesClockwise) {
    // Outer rings both ways round, holes both ways round.
    geom::Polygon ccw = square_ring_lonlat(0, 0, 10, true);
    geom::Polygon cw = ccw;
    std::reverse(cw[0].begin(), cw[0].end());
    geom::Ring hole_ccw = square_ring_lonlat(2, 2, 1, true)[0];
    geom::Ring hole_cw = hole_ccw;
    std::reverse(hole_cw.begin(), hole_cw.end());
    // In the first geometry one polygon needs only its hole turned and the other only its outer
    // ring. The last one needs its outer ring and one of its two holes turned. The point between
    // them gets no entry, so shapes[1] belongs to the third geometry.
    const std::vector<geom::Geometry> geometries = {
        geom::Geometry(geom::MultiPolygon{{{ccw[0], hole_ccw}, {cw[0], hole_cw}}}),
        geom::Geometry::point(1, 1),
        geom::Geometry(geom::MultiPolygon{{{cw[0], hole_cw, hole_ccw}}}),
    };
    const auto shapes = oriented_polygon_shapes(geometries);
    ASSERT_EQ(shapes.size(), 2u);
    ASSERT_EQ(shapes[0].size(), 2u);
    ASSERT_EQ(shapes[1].size(), 1u);
    for (const auto& entry : shapes) {
        for (const planar::Polygon& p : entry) {
            EXPECT_GT(ring_turn_area(p.outer), 0);
            for (const planar::Ring& hole : p.holes) EXPECT_LT(ring_turn_area(hole), 0);
            // The same point set as the input: GEOS sees equal areas.
            auto made = planar::to_geos(p);
            ASSERT_TRUE(made);
            EXPECT_GT(*planar::area(*made), 0);
        }
    }
    // The same rings as polygon_shapes gives, some of them reversed.
    data::Dataset d("one", geom::GeometryType::Polygon, {});
    d.push_feature(geometries[0], {});
    const auto plain = polygon_shapes(d, std::vector<std::uint64_t>{0});
    ASSERT_EQ(plain.size(), 1u);
    // Turning a ring is a plain reversal: a closed ring begins and ends on the same point, so the
    // reversed one keeps its starting point. Rings that already run the right way are left exactly
    // as they were.
    EXPECT_EQ(shapes[0][0].outer, plain[0][0].outer);
    planar::Ring hole = plain[0][0].holes[0];
    std::reverse(hole.begin(), hole.end());
    EXPECT_EQ(shapes[0][0].holes[0], hole);
    planar::Ring reversed = plain[0][1].outer;
    std::reverse(reversed.begin(), reversed.end());
    EXPECT_EQ(shapes[0][1].outer, reversed);
}

}  // namespace
}  // namespace orvella::analysis
