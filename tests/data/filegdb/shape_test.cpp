// File geodatabase shape blobs: points, lines, polygons and multipatch
// footprints, over blobs built here.
#include "data/filegdb/shape.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include "gdb_writer.hpp"

namespace orvella {
namespace {

namespace fg = data::filegdb;
namespace w = tests::gdbw;
using w::Bytes;
using P3 = data::Point3;

fg::GeometryFieldInfo unit_info() {
    fg::GeometryFieldInfo info;
    info.xy_scale = 1.0;
    return info;
}

fg::DecodedShape decode(const Bytes& blob, std::uint64_t budget = fg::kFootprintBudget) {
    return fg::read_shape({blob.data(), blob.size()}, unit_info(), budget);
}

const geom::MultiPolygon& polygons_of(const fg::DecodedShape& s) {
    return std::get<geom::MultiPolygon>(s.geometry->value);
}

TEST(FileGdbShapes, PointsLinesAndUndecodableBlobs) {
    // Points: (X - 1) / scale + origin; an X of 0 is an empty point, not an error.
    fg::GeometryFieldInfo info;
    info.x_origin = -10;
    info.y_origin = 20;
    info.xy_scale = 4;
    std::uint64_t budget = fg::kFootprintBudget;
    const Bytes p = w::point_shape(9, 5);
    auto point = fg::read_shape({p.data(), p.size()}, info, budget);
    ASSERT_TRUE(point.geometry);
    EXPECT_EQ(*point.geometry, geom::Geometry::point(-8, 21));
    const auto empty = decode(w::point_shape(0, 5));
    EXPECT_FALSE(empty.undecodable);
    EXPECT_FALSE(empty.geometry);
    // A null shape has no geometry; unknown codes and cut blobs are undecodable.
    EXPECT_FALSE(decode({0}).undecodable);
    EXPECT_TRUE(decode({2}).undecodable);
    EXPECT_TRUE(decode({55}).undecodable);
    EXPECT_TRUE(decode({1, 5}).undecodable);
    // A multipoint whose count exceeds half the bytes after it.
    EXPECT_TRUE(decode({8, 3, 0, 0, 0, 0, 2}).undecodable);
    Bytes mp = {8, 2, 0, 0, 0, 0};
    w::put_points(mp, {{1, 2}, {3, 4}});
    ASSERT_TRUE(decode(mp).geometry);
    EXPECT_EQ(*decode(mp).geometry, geom::Geometry(geom::MultiPoint{{{1, 2}, {3, 4}}}));

    // Lines: parts split in order, a part count of 0 gives nothing.
    const auto line = decode(w::parts_shape(3, {{{0, 0}, {5, 5}}, {{1, 1}, {2, 2}, {3, 1}}}));
    ASSERT_TRUE(line.geometry);
    EXPECT_EQ(*line.geometry,
              geom::Geometry(geom::MultiLineString{{{{0, 0}, {5, 5}}, {{1, 1}, {2, 2}, {3, 1}}}}));
    const auto no_parts = decode(w::parts_shape(3, {}));
    EXPECT_FALSE(no_parts.undecodable);
    EXPECT_FALSE(no_parts.geometry);
    // Part sizes beyond the point count.
    Bytes bad = {3, 2, 2, 0, 0, 0, 0, 5};
    w::put_points(bad, {{0, 0}, {1, 1}});
    EXPECT_TRUE(decode(bad).undecodable);
    // An overflowing coordinate sum.
    Bytes overflow = {8, 2, 0, 0, 0, 0};
    for (int k = 0; k < 2; ++k) {
        w::put_varint(overflow, std::numeric_limits<std::int64_t>::max());
        w::put_varint(overflow, 0);
    }
    EXPECT_TRUE(decode(overflow).undecodable);
}

TEST(FileGdbShapes, PolygonRingsAndCurves) {
    const w::Part cw_outer = {{0, 0}, {0, 10}, {10, 10}, {10, 0}, {0, 0}};
    const w::Part ccw_inner = {{2, 2}, {4, 2}, {4, 4}, {2, 4}, {2, 2}};
    const w::Part cw_other = {{20, 0}, {20, 5}, {25, 5}, {25, 0}, {20, 0}};
    const w::Part flat = {{1, 1}, {1, 1}, {1, 1}};
    const struct {
        std::vector<w::Part> parts;
        std::vector<std::size_t> rings_per_polygon;
    } cases[] = {
        {{cw_outer, ccw_inner}, {2}},
        {{cw_outer, cw_other}, {1, 1}},
        {{cw_outer, flat, ccw_inner}, {2}},  // the zero-area ring is dropped
        {{flat}, {}},
    };
    for (const auto& c : cases) {
        const auto s = decode(w::parts_shape(5, c.parts));
        EXPECT_FALSE(s.undecodable);
        if (c.rings_per_polygon.empty()) {
            EXPECT_FALSE(s.geometry);
            continue;
        }
        ASSERT_TRUE(s.geometry);
        const auto& mp = polygons_of(s);
        ASSERT_EQ(mp.polygons.size(), c.rings_per_polygon.size());
        for (std::size_t i = 0; i < mp.polygons.size(); ++i)
            EXPECT_EQ(mp.polygons[i].size(), c.rings_per_polygon[i]);
    }
    // A general polygon carries a curve count only with bit 29.
    EXPECT_EQ(decode(w::parts_shape(51, {cw_outer})).curves, 0u);
    const auto curved = decode(w::parts_shape(51 | 0x20000000u, {cw_outer}, 2));
    ASSERT_TRUE(curved.geometry);
    EXPECT_EQ(curved.curves, 2u);
}

TEST(FileGdbShapes, ShapeSteps) {
    const geom::Ring ccw = {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}};
    geom::Ring cw(ccw.rbegin(), ccw.rend());
    auto rings =
        fg::oriented_rings({ccw, cw, {{0, 0}, {1, 1}, {2, 2}, {0, 0}}, {{0, 0}, {NAN, 1}, {1, 0}}});
    ASSERT_EQ(rings.size(), 2u);
    EXPECT_FALSE(rings[0].second);
    EXPECT_TRUE(rings[1].second);
    const std::vector<geom::Coord> xy = {{1, 2}, {3, 4}, {5, 6}};
    const std::vector<double> z = {7, 8};
    EXPECT_EQ(fg::points_with_z(xy, z), (std::vector<P3>{{1, 2, 7}, {3, 4, 8}, {5, 6, 0}}));
    const std::vector<P3> fan = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {-1, 1, 0}};
    // A centre and four points: three triangles, each one open ring of the
    // centre and two consecutive points.
    const auto tris = fg::fan_faces(fan, 10);
    ASSERT_EQ(tris.size(), 3u);
    for (std::size_t i = 0; i < tris.size(); ++i) {
        EXPECT_EQ(tris[i], fg::fan_triangles(fan[0], fan[i + 1], fan[i + 2]));
        EXPECT_EQ(tris[i], (fg::Face{{fan[0], fan[i + 1], fan[i + 2]}}));
    }
    EXPECT_EQ(fg::fan_faces(fan, 1).size(), 1u);
    EXPECT_TRUE(fg::fan_faces({fan.data(), 2}, 10).empty());
    EXPECT_EQ(fg::part_points_2d(std::vector<std::vector<P3>>{{{1, 2, 3}}, {{4, 5, 6}}}),
              (std::vector<geom::Coord>{{1, 2}, {4, 5}}));
    // Polygons of ring groups need an outline of at least 4 points.
    const auto groups = fg::polygons_from_rings({{ccw}, {{{0, 0}, {1, 0}, {0, 0}}}});
    EXPECT_EQ(groups.size(), 1u);
}

TEST(FileGdbShapes, FaceFootprints) {
    const auto tilted = [](double degrees) {
        const double r = degrees * M_PI / 180.0;
        // A unit square turned about the x axis.
        return std::vector<std::vector<P3>>{
            {{0, 0, 0}, {1, 0, 0}, {1, std::cos(r), std::sin(r)}, {0, std::cos(r), std::sin(r)}}};
    };
    EXPECT_TRUE(fg::face_footprint(tilted(0), 1.0));
    EXPECT_TRUE(fg::face_footprint(tilted(85), 1.0));
    EXPECT_FALSE(fg::face_footprint(tilted(88), 1.0));
    const std::vector<std::vector<P3>> wall = {{{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}}};
    EXPECT_FALSE(fg::face_footprint(wall, 1.0));
    // A sliver against the size of the multipatch.
    EXPECT_FALSE(fg::face_footprint(tilted(0), 1e5));
    // A clockwise outline comes out anticlockwise and closed, its hole clockwise.
    const std::vector<std::vector<P3>> roof = {{{0, 0, 3}, {0, 4, 3}, {4, 4, 3}, {4, 0, 3}},
                                               {{1, 1, 3}, {2, 1, 3}, {2, 2, 3}, {1, 2, 3}}};
    const auto poly = fg::face_footprint(roof, 4.0);
    ASSERT_TRUE(poly);
    ASSERT_EQ(poly->size(), 2u);
    EXPECT_EQ((*poly)[0].front(), (*poly)[0].back());
    EXPECT_GT(geom::ring_shoelace_sum((*poly)[0], geom::RingEdges::StoredOnly), 0);
    EXPECT_LT(geom::ring_shoelace_sum((*poly)[1], geom::RingEdges::StoredOnly), 0);
}

// A box of 4 vertical walls (outer rings) and, optionally, a roof.
std::vector<w::PatchPart> box(std::int64_t x0, bool roof) {
    std::vector<w::PatchPart> parts;
    const std::int64_t x1 = x0 + 10;
    const std::vector<std::array<std::int64_t, 2>> corners = {{x0, 0}, {x1, 0}, {x1, 10}, {x0, 10}};
    for (std::size_t i = 0; i < 4; ++i) {
        const auto a = corners[i], b = corners[(i + 1) % 4];
        parts.push_back({2,
                         {{a[0], a[1], 0},
                          {b[0], b[1], 0},
                          {b[0], b[1], 5},
                          {a[0], a[1], 5},
                          {a[0], a[1], 0}}});
    }
    if (roof) parts.push_back({2, {{x0, 0, 5}, {x0, 10, 5}, {x1, 10, 5}, {x1, 0, 5}, {x0, 0, 5}}});
    return parts;
}

TEST(FileGdbShapes, MultipatchOutcomes) {
    // Walls only: the hull of the points, no face seen from above.
    const auto walls = decode(w::multipatch_shape(box(0, false)));
    ASSERT_TRUE(walls.geometry);
    EXPECT_EQ(walls.outcome, fg::FootprintOutcome::NoFacesFromAbove);
    EXPECT_EQ(walls.z_range, (std::pair<double, double>{0, 5}));
    EXPECT_EQ(polygons_of(walls).polygons.size(), 1u);
    // With a roof the faces merge into the roof's square.
    const auto house = decode(w::multipatch_shape(box(0, true)));
    ASSERT_TRUE(house.geometry);
    EXPECT_EQ(house.outcome, fg::FootprintOutcome::Merged);
    EXPECT_EQ(house.geometry->extent(), (geom::Extent{0, 0, 10, 10}));
    // Two triangles of a strip and a fan merge into one square.
    const auto strip =
        decode(w::multipatch_shape({{0, {{0, 0, 1}, {10, 0, 1}, {0, 10, 1}, {10, 10, 1}}}}));
    ASSERT_TRUE(strip.geometry);
    EXPECT_EQ(strip.outcome, fg::FootprintOutcome::Merged);
    EXPECT_EQ(polygons_of(strip).polygons.size(), 1u);
    // A general multipatch without bit 31 has no Z.
    const auto no_z = decode(w::multipatch_shape(box(0, true), 54, false));
    EXPECT_TRUE(no_z.geometry);
    EXPECT_FALSE(no_z.z_range);
    const auto with_z = decode(w::multipatch_shape(box(0, true), 54, true));
    EXPECT_EQ(with_z.z_range, (std::pair<double, double>{0, 5}));
}

TEST(FileGdbShapes, EmptyPartsKeepTheTypesBesideTheirParts) {
    // A roof, an empty ring and an inner ring: the inner ring stays a hole of
    // the roof (types are dropped with the empty parts they belong to).
    const std::vector<w::PatchPart> parts = {
        {2, {{0, 0, 5}, {0, 10, 5}, {10, 10, 5}, {10, 0, 5}, {0, 0, 5}}},
        {2, {}},
        {3, {{2, 2, 5}, {4, 2, 5}, {4, 4, 5}, {2, 4, 5}, {2, 2, 5}}}};
    const auto s = decode(w::multipatch_shape(parts));
    ASSERT_TRUE(s.geometry);
    EXPECT_EQ(s.outcome, fg::FootprintOutcome::Merged);
    ASSERT_EQ(polygons_of(s).polygons.size(), 1u);
    EXPECT_EQ(polygons_of(s).polygons[0].size(), 2u);
}

TEST(FileGdbShapes, FaceLimitAndTableBudget) {
    // A strip of one face more than the limit is marked and drawn as its outline.
    w::PatchPart strip{0, {}};
    for (std::size_t i = 0; i < fg::kMaxFaces + 3; ++i)
        strip.points.push_back({std::int64_t(i), std::int64_t(i % 2), 0});
    const auto many = decode(w::multipatch_shape({strip}));
    ASSERT_TRUE(many.geometry);
    EXPECT_EQ(many.outcome, fg::FootprintOutcome::TooManyFaces);

    // A budget smaller than the kept faces: outline; a later one that fits merges.
    std::vector<std::vector<P3>> parts;
    std::vector<std::uint8_t> types;
    for (int i = 0; i < 3; ++i) {
        const double x = i * 2.0;
        parts.push_back({{x, 0, 1}, {x, 1, 1}, {x + 1, 1, 1}, {x + 1, 0, 1}});
        types.push_back(2);
    }
    std::uint64_t budget = 2;
    auto outline = fg::multipatch_footprint(parts, types, budget);
    EXPECT_EQ(outline.outcome, fg::FootprintOutcome::TooManyFaces);
    EXPECT_EQ(budget, 2u);
    parts.pop_back();
    types.pop_back();
    auto merged = fg::multipatch_footprint(parts, types, budget);
    EXPECT_EQ(merged.outcome, fg::FootprintOutcome::Merged);
    EXPECT_EQ(budget, 0u);
    ASSERT_TRUE(merged.geometry);
    EXPECT_EQ(std::get<geom::MultiPolygon>(merged.geometry->value).polygons.size(), 2u);
    // Fewer than three points: nothing, and no outcome.
    std::uint64_t more = 10;
    auto tiny = fg::multipatch_footprint(std::vector<std::vector<P3>>{{{0, 0, 0}, {1, 1, 1}}},
                                         std::vector<std::uint8_t>{2}, more);
    EXPECT_FALSE(tiny.geometry);
    EXPECT_FALSE(tiny.outcome);
}

}  // namespace
}  // namespace orvella
