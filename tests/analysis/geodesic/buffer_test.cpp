#include "analysis/geodesic/buffer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <numbers>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "analysis/analysis_peers.hpp"
#include "analysis/geodesic/azimuthal.hpp"
#include "analysis/planar/geos.hpp"
#include "analysis/vector/measure_peers.hpp"
#include "geom/bodies.hpp"
#include "temp_dir.hpp"

namespace orvella::analysis::geodesic {
namespace {

using geom::Coord;
using geom::Geometry;

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

Geometry line(std::vector<Coord> points) {
    return Geometry(geom::MultiLineString{{std::move(points)}});
}
Geometry polygon(std::vector<geom::Ring> rings) {
    return Geometry(geom::MultiPolygon{{std::move(rings)}});
}
// A square ring of `side` degrees about the point, anticlockwise.
geom::Ring square(double lon, double lat, double side) {
    const double h = side / 2;
    return {{lon - h, lat - h},
            {lon + h, lat - h},
            {lon + h, lat + h},
            {lon - h, lat + h},
            {lon - h, lat - h}};
}

const geom::MultiPolygon& polygons_of(const std::optional<Geometry>& g) {
    static const geom::MultiPolygon none;
    if (!g) return none;
    return std::get<geom::MultiPolygon>(g->value);
}

std::vector<Coord> all_vertices(const std::optional<Geometry>& g) {
    std::vector<Coord> out;
    for (const geom::Polygon& p : polygons_of(g).polygons) {
        for (const geom::Ring& r : p) out.insert(out.end(), r.begin(), r.end());
    }
    return out;
}

std::string number(double v) {
    return tests::exact_text(v);
}

std::string ring_text(const std::vector<Coord>& ring) {
    std::string out = "(";
    for (std::size_t i = 0; i < ring.size(); ++i) {
        if (i) out += ", ";
        out += number(ring[i].x) + " " + number(ring[i].y);
    }
    return out + ")";
}

// PROJ's azimuthal equidistant plane about (lon0, lat0) on the sphere.
std::vector<Coord> aeqd(double lon0, double lat0, const std::vector<Coord>& points) {
    const auto coords = tests::proj_points({"+proj=aeqd", "+R=6371008.8", "+lat_0=" + number(lat0),
                                            "+lon_0=" + number(lon0), "+over", "-f", "%.9f"},
                                           points);
    EXPECT_TRUE(coords) << coords.error();
    EXPECT_EQ(coords ? coords->size() : 0, points.size());
    return coords ? *coords : std::vector<Coord>{};
}

// What geosop answers for `op` on the WKT geometry (one line).
std::string geosop(const std::string& a_wkt, const std::vector<std::string>& op,
                   const std::string& b_wkt = "") {
    tests::TempDir dir;
    std::vector<std::string> args = {"-a", dir.put("a.wkt", a_wkt).string()};
    if (!b_wkt.empty()) args.insert(args.end(), {"-b", dir.put("b.wkt", b_wkt).string()});
    args.insert(args.end(), {"-f", "wkt", "--"});
    args.insert(args.end(), op.begin(), op.end());
    auto out = tests::run_peer("geosop", args);
    EXPECT_TRUE(out) << out.error();
    return out ? *out : std::string();
}

double geosop_number(const std::string& a_wkt, const std::vector<std::string>& op,
                     const std::string& b_wkt = "") {
    const std::vector<double> n = tests::numbers_in(geosop(a_wkt, op, b_wkt));
    EXPECT_EQ(n.size(), 1u);
    return n.empty() ? kNan : n.front();
}

// The shortest distance on the ground from the point to the lines: the lines
// in PROJ's azimuthal plane about the point, where distances from it are
// true, and GEOS's distance from the origin to them.
double ground_distance(Coord from, const std::vector<std::vector<Coord>>& lines) {
    // One run of proj for all the lines' points.
    std::vector<std::vector<Coord>> dense;
    std::vector<Coord> all;
    for (const auto& l : lines) {
        dense.push_back(densify_geodesic(l));
        all.insert(all.end(), dense.back().begin(), dense.back().end());
    }
    const std::vector<Coord> plane = aeqd(from.x, from.y, all);
    if (plane.size() != all.size()) return kNan;
    std::string wkt = "MULTILINESTRING (";
    std::size_t at = 0;
    for (std::size_t i = 0; i < dense.size(); ++i) {
        if (i) wkt += ", ";
        const std::vector<Coord> part(plane.begin() + at, plane.begin() + at + dense[i].size());
        at += dense[i].size();
        wkt += ring_text(part);
    }
    return geosop_number("POINT (0 0)", {"distance"}, wkt + ")");
}

// The result's polygons in the plane PROJ's `project` puts them in, as WKT.
template <class Project>
std::string projected_wkt(const std::optional<Geometry>& g, Project project) {
    std::string out = "MULTIPOLYGON (";
    bool first = true;
    for (const geom::Polygon& p : polygons_of(g).polygons) {
        out += first ? "(" : ", (";
        first = false;
        for (std::size_t r = 0; r < p.size(); ++r) {
            if (r) out += ", ";
            out += ring_text(project(p[r]));
        }
        out += ")";
    }
    return first ? "MULTIPOLYGON EMPTY" : out + ")";
}

// The result's polygons in PROJ's plane about (lon0, lat0) as WKT.
std::string planar_wkt(const std::optional<Geometry>& g, double lon0, double lat0) {
    return projected_wkt(g, [&](const geom::Ring& r) { return aeqd(lon0, lat0, r); });
}

// The area in square metres on the sphere, by PROJ's Lambert azimuthal
// equal-area plane about the pole and GEOS's planar area there.
double polar_area(const std::optional<Geometry>& g, double pole) {
    const auto laea = [&](const geom::Ring& r) {
        const auto coords =
            tests::proj_points({"+proj=laea", "+R=6371008.8", "+lat_0=" + number(pole), "+lon_0=0",
                                "+over", "-f", "%.9f"},
                               r);
        EXPECT_TRUE(coords) << coords.error();
        EXPECT_EQ(coords ? coords->size() : 0, r.size());
        return coords ? *coords : std::vector<Coord>{};
    };
    return geosop_number(projected_wkt(g, laea), {"area"});
}

bool covers_point(const std::optional<Geometry>& g, Coord c) {
    planar::MultiPolygon degrees;
    for (const geom::Polygon& p : polygons_of(g).polygons)
        degrees.polygons.push_back({p.front(), {p.begin() + 1, p.end()}});
    auto area = planar::to_geos(degrees);
    auto point = planar::to_geos(planar::Point{c});
    EXPECT_TRUE(area && point);
    if (!area || !point) return false;
    auto prepared = planar::Prepared::make(std::move(*area));
    EXPECT_TRUE(prepared);
    if (!prepared) return false;
    auto answer = prepared->covers(*point);
    return answer && *answer;
}

bool valid_in_degrees(const std::optional<Geometry>& g) {
    planar::MultiPolygon degrees;
    for (const geom::Polygon& p : polygons_of(g).polygons)
        degrees.polygons.push_back({p.front(), {p.begin() + 1, p.end()}});
    auto made = planar::to_geos(degrees);
    if (!made) return false;
    auto answer = planar::is_valid(*made);
    return answer && *answer;
}

TEST(GeodesicBuffer, ADistanceThatIsNotFiniteGivesNothingForEveryKind) {
    const std::vector<Geometry> kinds = {
        Geometry::point(10, 10), Geometry(geom::MultiPoint{{{10, 10}, {11, 11}}}),
        line({{10, 10}, {10.01, 10}}), polygon({square(10, 10, 0.1)})};
    for (const Geometry& g : kinds) {
        for (const double d : {kNan, kInf, -kInf})
            EXPECT_FALSE(geodesic_buffer(g, d)) << g.tag() << " " << d;
        EXPECT_TRUE(geodesic_buffer(g, 1000)) << g.tag();
    }
}

// Each vertex of the circle lies where geod's direct problem puts the point
// at the distance in its direction: the first due west, then anticlockwise.
TEST(GeodesicBuffer, APointsCircleHas32VerticesAtTheDistanceFirstDueWest) {
    const std::vector<Coord> centres = {{13.4, 52.5}, {0, 0}, {-70.5, -33.4}, {179.99, 10}};
    for (const Coord centre : centres) {
        for (const double d : {1000.0, 250000.0}) {
            const auto made = geodesic_buffer(Geometry::point(centre.x, centre.y), d);
            ASSERT_EQ(polygons_of(made).polygons.size(), 1u);
            const geom::Polygon& p = polygons_of(made).polygons[0];
            ASSERT_EQ(p.size(), 1u);
            const geom::Ring& ring = p[0];
            ASSERT_EQ(ring.size(), 33u);
            EXPECT_EQ(ring.front(), ring.back());
            std::ostringstream in;
            in.precision(17);
            std::vector<std::pair<Coord, Coord>> legs;
            for (int j = 0; j < 32; ++j) {
                const double azimuth = 90.0 - (180.0 + 360.0 * j / 32);
                in << centre.y << ' ' << centre.x << ' ' << azimuth << ' ' << d << '\n';
                legs.emplace_back(centre, ring[j]);
            }
            tests::TempDir dir;
            const auto direct =
                tests::run_peer("geod", {"+a=6371008.8", "+b=6371008.8", "+units=m", "-f", "%.12f",
                                         dir.put("in.txt", in.str()).string()});
            ASSERT_TRUE(direct) << direct.error();
            const std::vector<double> n = tests::numbers_in(*direct);
            ASSERT_EQ(n.size(), 96u);
            for (int j = 0; j < 32; ++j) {
                double dlon = ring[j].x - n[3 * j + 1];
                dlon -= 360.0 * std::round(dlon / 360.0);
                EXPECT_NEAR(dlon, 0, 1e-9) << centre.x << " " << d << " #" << j;
                EXPECT_NEAR(ring[j].y, n[3 * j], 1e-9) << centre.x << " " << d << " #" << j;
            }
            const std::vector<double> far = tests::geod_legs(legs);
            ASSERT_EQ(far.size(), 32u);
            for (int j = 0; j < 32; ++j) EXPECT_NEAR(far[j], d, 1e-6) << centre.x << " #" << j;
        }
    }
}

TEST(GeodesicBuffer, NothingIsLeftOfAPointOrLineWithoutADistanceOrAFinitePoint) {
    for (const double d : {0.0, -0.0, -100.0}) {
        EXPECT_FALSE(geodesic_buffer(Geometry::point(1, 2), d)) << d;
        EXPECT_FALSE(geodesic_buffer(line({{1, 2}, {1.01, 2}}), d)) << d;
    }
    EXPECT_FALSE(geodesic_buffer(Geometry::point(kNan, 2), 100));
    EXPECT_FALSE(geodesic_buffer(Geometry::point(1, kInf), 100));
    EXPECT_FALSE(geodesic_buffer(line({{kNan, 1}, {2, kInf}}), 100));
    EXPECT_FALSE(geodesic_buffer(Geometry(geom::MultiPoint{}), 100));
    EXPECT_FALSE(geodesic_buffer(polygon({}), -100));
    // Two antipodal points have no centre to build a frame about.
    EXPECT_FALSE(geodesic_buffer(line({{0, 0}, {180, 0}}), 100));
}

TEST(GeodesicBuffer, MultipointCirclesMergeWhereTheyOverlap) {
    // 10 m apart, then 100 km apart.
    const auto close = geodesic_buffer(Geometry(geom::MultiPoint{{{5, 45}, {5.000127, 45}}}), 1000);
    EXPECT_EQ(polygons_of(close).polygons.size(), 1u);
    const auto apart = geodesic_buffer(Geometry(geom::MultiPoint{{{5, 45}, {6.27, 45}}}), 1000);
    EXPECT_EQ(polygons_of(apart).polygons.size(), 2u);
    // A point that is not finite adds no circle.
    const auto one = geodesic_buffer(Geometry(geom::MultiPoint{{{5, 45}, {kNan, 45}}}), 1000);
    EXPECT_EQ(polygons_of(one).polygons.size(), 1u);
}

// Every vertex of a line's buffer lies at the distance from the line on the
// ground: for a short line in one frame to the millimetre, for a long one
// built stretch by stretch within what the rounded joins cut off
// (d (1 - cos(pi / 32)), under 0.5 % of d) and the frames' stretch.
TEST(GeodesicBuffer, LineBuffersLieAtTheDistanceFromTheLine) {
    struct Case {
        std::string name;
        std::vector<std::vector<Coord>> lines;
        double distance;
        double below;  // how much nearer a vertex may be
        double above;
        std::size_t samples;
    };
    const std::vector<Case> cases = {
        {"1 km line", {{{10, 45}, {10.0127, 45}}}, 100, 1e-3, 1e-3, 64},
        {"two short lines",
         {{{10, 45}, {10.0127, 45}}, {{10.05, 45.02}, {10.05, 45.03}}},
         300,
         1e-3,
         1e-3,
         24},
        {"one point and a NaN", {{{-3, 40}, {kNan, 40}}}, 500, 1e-3, 1e-3, 8},
        {"equator 0 to 10", {{{0, 0}, {10, 0}}}, 1000, 5, 0.5, 16},
        {"across the antimeridian", {{{175, 60}, {185, 62}}}, 20000, 100, 5, 12},
    };
    for (const Case& c : cases) {
        std::vector<geom::Line> given(c.lines.begin(), c.lines.end());
        const auto made = geodesic_buffer(Geometry(geom::MultiLineString{given}), c.distance);
        ASSERT_TRUE(made) << c.name;
        std::vector<std::vector<Coord>> finite;
        for (const auto& l : c.lines) {
            std::vector<Coord> kept;
            for (const Coord p : l) {
                if (geom::is_finite(p)) kept.push_back(p);
            }
            if (kept.size() == 1) kept.push_back(kept.front());
            finite.push_back(kept);
        }
        const std::vector<Coord> vertices = all_vertices(made);
        ASSERT_GE(vertices.size(), 8u) << c.name;
        const std::size_t step = std::max<std::size_t>(1, vertices.size() / c.samples);
        for (std::size_t i = 0; i < vertices.size(); i += step) {
            const double d = ground_distance(vertices[i], finite);
            EXPECT_GE(d, c.distance - c.below) << c.name << " #" << i;
            EXPECT_LE(d, c.distance + c.above) << c.name << " #" << i;
        }
        // Longitudes run on from the line's without a jump.
        for (const geom::Polygon& p : polygons_of(made).polygons) {
            for (const geom::Ring& r : p) {
                for (std::size_t i = 1; i < r.size(); ++i)
                    EXPECT_LT(std::fabs(r[i].x - r[i - 1].x), 5.0) << c.name;
            }
        }
    }
}

TEST(GeodesicBuffer, ALongLineIsBufferedInStretchesThatOverlapAndMerge) {
    const std::vector<geom::Line> lines = {{{0, 0}, {10, 0}}};
    const std::vector<Coord> dense = densify_geodesic(lines[0]);
    // 1112 km in 10 km steps: 112 of them, and stretches reaching at most
    // 300 km from their first point take 30 steps each.
    ASSERT_EQ(dense.size(), 113u);
    const std::vector<Polygons> pieces = buffer_far_lines(lines, 1000);
    EXPECT_EQ(pieces.size(), 4u);
    for (const Polygons& piece : pieces) EXPECT_EQ(piece.size(), 1u);
    EXPECT_EQ(union_pieces(pieces).size(), 1u);
    EXPECT_EQ(union_pieces(std::span(pieces.data(), 1)), pieces[0]);
    EXPECT_TRUE(union_pieces({}).empty());
    const auto made = geodesic_buffer(Geometry(geom::MultiLineString{lines}), 1000);
    ASSERT_EQ(polygons_of(made).polygons.size(), 1u);
}

TEST(DensifyGeodesic, InsertsGreatCirclePointsAndKeepsTheGivenOnes) {
    EXPECT_TRUE(densify_geodesic({}).empty());
    const std::vector<Coord> one = {{3, 4}};
    EXPECT_EQ(densify_geodesic(one), one);
    // 25 km: three steps of 10 km at most.
    const std::vector<Coord> short_line = {{0, 0}, {0.2248, 0}};
    const std::vector<Coord> dense = densify_geodesic(short_line);
    ASSERT_EQ(dense.size(), 4u);
    EXPECT_EQ(dense.front(), short_line.front());
    EXPECT_EQ(dense.back(), short_line.back());
    // A long line gets at most 16000 parts in all, each at most T / 16000.
    std::vector<Coord> long_line;
    for (int i = 0; i < 13; ++i) long_line.push_back(i % 2 ? Coord{0, 70} : Coord{-170, -60});
    const std::vector<Coord> many = densify_geodesic(long_line);
    EXPECT_LE(many.size(), 16000u + long_line.size());
    const double step = geom::path_length(long_line) / 16000;
    ASSERT_GT(step, 10000);
    for (std::size_t i = 1; i < many.size(); ++i) {
        EXPECT_LE(geom::haversine_distance(many[i - 1].x, many[i - 1].y, many[i].x, many[i].y),
                  step * 1.0001);
    }
    // A point that is not finite inserts nothing next to it.
    const std::vector<Coord> broken = {{0, 0}, {kNan, 0}, {1, 0}};
    EXPECT_EQ(densify_geodesic(broken).size(), 3u);
}

// Near polygons are offset in one frame about their centre: what GEOS's own
// buffer makes of the same rings in PROJ's plane.
TEST(GeodesicBuffer, NearPolygonsOffsetAsGeosOffsetsThemInTheFrame) {
    struct Case {
        std::string name;
        std::vector<geom::Ring> rings;
        double distance;
    };
    geom::Ring hole = square(20, 50, 0.02);
    std::reverse(hole.begin(), hole.end());
    const std::vector<Case> cases = {
        {"shrunk", {square(20, 50, 0.1)}, -500},
        {"grown", {square(20, 50, 0.1)}, 500},
        {"with a hole, grown", {square(20, 50, 0.1), hole}, 300},
        {"with a hole, shrunk", {square(20, 50, 0.1), hole}, -300},
        {"unchanged", {square(20, 50, 0.1)}, 0},
    };
    for (const Case& c : cases) {
        const auto made = geodesic_buffer(polygon(c.rings), c.distance);
        ASSERT_TRUE(made) << c.name;
        std::vector<Coord> all;
        for (const auto& r : c.rings) all.insert(all.end(), r.begin(), r.end());
        const Coord centre = *spherical_centre(all);
        std::string given = "POLYGON (";
        for (std::size_t r = 0; r < c.rings.size(); ++r)
            given += (r ? ", " : "") + ring_text(aeqd(centre.x, centre.y, c.rings[r]));
        given += ")";
        const std::string peer = geosop(given, {"buffer", number(c.distance)});
        const double want = geosop_number(peer, {"area"});
        const double got = geosop_number(planar_wkt(made, centre.x, centre.y), {"area"});
        EXPECT_NEAR(got, want, want * 1e-7) << c.name;
    }
    // Shrunk past its inradius (about 5.6 km), nothing is left.
    EXPECT_FALSE(geodesic_buffer(polygon({square(20, 50, 0.1)}), -6000));
}

// A polygon too large for one frame loses a band along every ring: every
// vertex left lies about the distance from the nearest ring, inside it.
TEST(GeodesicBuffer, FarPolygonsLoseABandAlongEveryRing) {
    geom::Ring hole = square(2, 2, 1);
    std::reverse(hole.begin(), hole.end());
    const std::vector<geom::Ring> rings = {square(2, 2, 3), hole};
    const auto made = geodesic_buffer(polygon(rings), -1000);
    ASSERT_TRUE(made);
    std::vector<std::vector<Coord>> lines(rings.begin(), rings.end());
    const std::vector<Coord> vertices = all_vertices(made);
    ASSERT_GT(vertices.size(), 16u);
    for (std::size_t i = 0; i < vertices.size(); i += vertices.size() / 12) {
        const double d = ground_distance(vertices[i], lines);
        EXPECT_GE(d, 995) << i;
        EXPECT_LE(d, 1000.5) << i;
    }
    const auto grown = geodesic_buffer(polygon(rings), 1000);
    ASSERT_TRUE(grown);
    EXPECT_EQ(polygons_of(grown).polygons.size(), 1u);
    EXPECT_EQ(polygons_of(grown).polygons[0].size(), 2u);
    // The shrunk polygon lies inside the original, the grown one around it.
    const std::string given = "POLYGON (" + ring_text(rings[0]) + ", " + ring_text(rings[1]) + ")";
    auto wkt = [](const std::optional<Geometry>& g) {
        std::string out = "MULTIPOLYGON (";
        for (std::size_t p = 0; p < polygons_of(g).polygons.size(); ++p) {
            out += p ? ", (" : "(";
            const geom::Polygon& polygon = polygons_of(g).polygons[p];
            for (std::size_t r = 0; r < polygon.size(); ++r)
                out += (r ? ", " : "") + ring_text(polygon[r]);
            out += ")";
        }
        return out + ")";
    };
    EXPECT_NE(geosop(given, {"covers"}, wkt(made)).find("true"), std::string::npos);
    EXPECT_NE(geosop(wkt(grown), {"covers"}, given).find("true"), std::string::npos);
}

TEST(GeodesicBuffer, ACircleNearThePoleIsACapReachingThePole) {
    const auto made = geodesic_buffer(Geometry::point(30, 89.9), 50000);
    ASSERT_EQ(polygons_of(made).polygons.size(), 1u);
    const geom::Ring& ring = polygons_of(made).polygons[0][0];
    double top = -90;
    double west = 180;
    double east = -180;
    for (const Coord c : ring) {
        top = std::max(top, c.y);
        west = std::min(west, c.x);
        east = std::max(east, c.x);
    }
    EXPECT_EQ(top, 90);
    EXPECT_EQ(west, -180);
    EXPECT_EQ(east, 180);
    EXPECT_EQ(ring.front(), ring.back());
}

TEST(GeodesicBuffer, AGeometryCentredOnAPoleStaysByThatPole) {
    // The opposite pole is where the frame's projection has no one place; it
    // must not be taken for a pole the outline goes round.
    struct Case {
        const char* what;
        Geometry geometry;
        double pole;
    };
    const Case cases[] = {
        {"a point on the south pole", Geometry::point(0, -90), -90},
        {"a point on the north pole", Geometry::point(0, 90), 90},
        {"points on the south pole", Geometry(geom::MultiPoint{{{0, -90}, {10, -90}}}), -90},
        {"a line across the south pole", Geometry(geom::MultiLineString{{{{0, -89}, {180, -89}}}}),
         -90},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<Coord> vertices = all_vertices(geodesic_buffer(c.geometry, 10000));
        ASSERT_FALSE(vertices.empty());
        for (const Coord v : vertices) EXPECT_GT(v.y * c.pole, 88.0 * 90.0) << v.x << " " << v.y;
    }
}

TEST(GeodesicBuffer, LongitudesRunOnPastTheAntimeridian) {
    const auto made = geodesic_buffer(Geometry::point(179.99, 0), 10000);
    const std::vector<Coord> ring = all_vertices(made);
    ASSERT_EQ(ring.size(), 33u);
    double east = -180;
    for (std::size_t i = 0; i < ring.size(); ++i) {
        east = std::max(east, ring[i].x);
        if (i) EXPECT_LT(std::fabs(ring[i].x - ring[i - 1].x), 1.0);
    }
    EXPECT_GT(east, 180);
}

// A bow tie and overlapping polygons are offset as the area they cover.
TEST(GeodesicBuffer, InvalidPolygonsAreOffsetAsTheAreaTheyCover) {
    const geom::Ring bow = {{0, 0}, {0.1, 0.1}, {0.1, 0}, {0, 0.1}, {0, 0}};
    const auto made = geodesic_buffer(polygon({bow}), 100);
    ASSERT_TRUE(made);
    EXPECT_EQ(polygons_of(made).polygons.size(), 1u);
    const Geometry overlapping(geom::MultiPolygon{{{square(0, 0, 0.1)}, {square(0.05, 0, 0.1)}}});
    const auto merged = geodesic_buffer(overlapping, -100);
    ASSERT_TRUE(merged);
    EXPECT_EQ(polygons_of(merged).polygons.size(), 1u);
    EXPECT_EQ(polygons_of(merged).polygons[0].size(), 1u);
}

// ---- polygons stored along the 180th meridian or up to a pole ----

// An edge joining two points on the same side of the 180th meridian along it,
// or two corners at the same pole, bounds nothing on the ground.
bool on_seam(Coord a, Coord b) {
    return (a.x == b.x && std::fabs(a.x) == 180) || (a.y == b.y && std::fabs(a.y) == 90);
}

// The polygons' edges that bound them on the ground, as two-point lines.
std::vector<std::vector<Coord>> ground_edges(const geom::MultiPolygon& polygons) {
    std::vector<std::vector<Coord>> out;
    for (const geom::Polygon& p : polygons.polygons) {
        for (const geom::Ring& r : p) {
            for (std::size_t i = 1; i < r.size(); ++i) {
                if (!on_seam(r[i - 1], r[i])) out.push_back({r[i - 1], r[i]});
            }
        }
    }
    return out;
}

geom::MultiPolygon antarctica() {
    std::ifstream in(std::filesystem::path(ORVELLA_TEST_DATA).parent_path().parent_path() /
                     "assets/world-atlas/countries-default.geojson");
    const nlohmann::json atlas = nlohmann::json::parse(in);
    geom::MultiPolygon out;
    for (const nlohmann::json& f : atlas.at("features")) {
        if (f.at("properties").value("name", "") != "Antarctica") continue;
        for (const nlohmann::json& polygon : f.at("geometry").at("coordinates")) {
            geom::Polygon rings;
            for (const nlohmann::json& ring : polygon) {
                geom::Ring coords;
                for (const nlohmann::json& c : ring) coords.push_back({c[0], c[1]});
                rings.push_back(std::move(coords));
            }
            out.polygons.push_back(std::move(rings));
        }
    }
    return out;
}

// Shrunk, the continent loses a band along its coast only: the meridian and
// the pole it is stored against are no coast. A place stays exactly when it
// lies farther than the distance from the coast on the ground.
TEST(GeodesicBuffer, AShrunkPolygonAlongTheMeridianAndThePoleLosesOnlyItsCoast) {
    const geom::MultiPolygon land = antarctica();
    ASSERT_EQ(land.polygons.size(), 8u);
    const auto made = geodesic_buffer(Geometry(land), -50000);
    ASSERT_TRUE(made);
    EXPECT_TRUE(valid_in_degrees(made));
    std::vector<std::vector<Coord>> coast;
    double coast_length = 0;
    for (const auto& edge : ground_edges(land)) {
        coast.push_back(edge);
        coast_length += geom::haversine_distance(edge[0].x, edge[0].y, edge[1].x, edge[1].y);
    }
    const std::vector<Coord> probes = {{0, -89.8},    {90, -89.9},  {179.9, -86},
                                       {-179.9, -86}, {179.9, -85}, {-179.9, -85},
                                       {90, -85},     {0, -70.5},   {-60, -64.5}};
    for (const Coord probe : probes) {
        const double d = ground_distance(probe, coast);
        SCOPED_TRACE(std::to_string(probe.x) + " " + std::to_string(probe.y) + " at " +
                     std::to_string(d));
        ASSERT_GT(std::fabs(d - 50000), 2000) << "a probe too near the band's edge";
        EXPECT_EQ(covers_point(made, probe), d > 50000 && covers_point(Geometry(land), probe));
    }
    // The loss is about the coast's length times the distance (corners and
    // small islands taken whole make it differ a little), far less than what
    // a band along the meridian and round the pole would add.
    const double before = polar_area(Geometry(land), -90);
    const double after = polar_area(made, -90);
    const double band = coast_length * 50000;
    EXPECT_GT(before - after, 0.8 * band);
    EXPECT_LT(before - after, 1.1 * band);
}

// A cap stored as a ring of latitude closed through two corners at the pole:
// shrunk, a smaller cap, of the area GEOS gives the ring offset in PROJ's
// plane about the pole.
TEST(GeodesicBuffer, AShrunkPolarCapIsASmallerCap) {
    geom::Ring ring;
    for (int lon = -180; lon <= 180; lon += 10) ring.push_back({double(lon), 89.5});
    ring.push_back({180, 90});
    ring.push_back({-180, 90});
    ring.push_back(ring.front());
    const auto made = geodesic_buffer(polygon({ring}), -10000);
    ASSERT_TRUE(made);
    EXPECT_TRUE(valid_in_degrees(made));
    for (const Coord c : all_vertices(made)) {
        EXPECT_GE(c.x, -180);
        EXPECT_LE(c.x, 180);
        EXPECT_GT(c.y, 89.5);
    }
    const std::vector<Coord> circle(ring.begin(), ring.end() - 3);
    const std::string given = "POLYGON (" + ring_text(aeqd(0, 90, circle)) + ")";
    const double want = geosop_number(geosop(given, {"buffer", "-10000"}), {"area"});
    const double got = geosop_number(planar_wkt(made, 0, 90), {"area"});
    EXPECT_NEAR(got, want, want * 0.01);
    // Grown, the cap reaches that much farther from the pole.
    const auto grown = geodesic_buffer(polygon({ring}), 10000);
    ASSERT_TRUE(grown);
    EXPECT_TRUE(valid_in_degrees(grown));
    const double wider = geosop_number(geosop(given, {"buffer", "10000"}), {"area"});
    EXPECT_NEAR(geosop_number(planar_wkt(grown, 0, 90), {"area"}), wider, wider * 0.01);
}

// A line round a pole buffers to a band whose outer ring and hole both go
// round it: one valid polygon in degrees, of the area GEOS gives the line's
// buffer in PROJ's plane about the pole.
TEST(GeodesicBuffer, ABandRoundAPoleIsOneValidPolygon) {
    for (const double pole : {90.0, -90.0}) {
        SCOPED_TRACE(pole);
        geom::Line around;
        for (int lon = -180; lon <= 180; lon += 10)
            around.push_back({double(lon), pole * 89.5 / 90});
        const auto made = geodesic_buffer(line(around), 10000);
        ASSERT_TRUE(made);
        EXPECT_TRUE(valid_in_degrees(made));
        EXPECT_FALSE(covers_point(made, {0, pole}));
        EXPECT_TRUE(covers_point(made, {45, pole * 89.5 / 90}));
        const std::string given = "LINESTRING " + ring_text(aeqd(0, pole, around));
        const double want = geosop_number(geosop(given, {"buffer", "10000"}), {"area"});
        const double got = geosop_number(planar_wkt(made, 0, pole), {"area"});
        EXPECT_NEAR(got, want, want * 0.01);
    }
}

}  // namespace
}  // namespace orvella::analysis::geodesic
