/*
 * Checks listing, looking up, moving, deleting and inserting vertices of points, multipoints,
 * lines and polygon rings. A closed ring stores its first vertex again at the end; the tables pin
 * down that this copy cannot be addressed, yet follows vertex 0 when that one is moved or deleted.
 * Lookups and edits take an address of part, ring and index. Edits return a new geometry or a
 * refusal, and the table loops compare the source with a copy taken beforehand. The last test
 * chains deletions by feeding one result into the next call.
 */
#include <gtest/gtest.h>

#include <string>

#include "geom/geometry.hpp"

namespace orvella::geom {
namespace {

// A closed square: five stored vertices, the fifth repeating the first.
const Ring kClosedSquare = {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}};
// The same corners without the closing copy, so all four stored vertices, index 3 included, can be
// addressed.
const Ring kOpenSquare = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
// Four stored vertices but only three distinct ones: already the minimum for a ring, so a deletion
// here is refused.
const Ring kClosedTriangle = {{0, 0}, {10, 0}, {10, 10}, {0, 0}};
// A line whose ends meet is never treated as closed.
const Line kLoopLine = {{0, 0}, {10, 0}, {10, 10}, {0, 0}};

// The ring becomes the outline of a single polygon and is therefore addressed as part 0, ring 0.
Geometry ring_geometry(const Ring& r) {
    return Geometry(MultiPolygon{{{r}}});
}
// The line becomes part 0. Lines have no rings, so the ring number in their addresses has to be 0.
Geometry line_geometry(const Line& l) {
    return Geometry(MultiLineString{{l}});
}
// The result refers into g and has to be fetched again once g is assigned. std::get throws if g
// holds anything but polygons, and the first polygon needs a ring.
const Ring& ring_of(const Geometry& g) {
    return std::get<MultiPolygon>(g.value).polygons[0][0];
}

TEST(VertexLists, OneListPerRunInOrder) {
    const Geometry pt = Geometry::point(1, 2);
    auto l = pt.vertex_lists();
    ASSERT_EQ(l.size(), 1u);
    EXPECT_EQ(l[0].size(), 1u);
    EXPECT_EQ(l[0].at(0), (Coord{1, 2}));
    EXPECT_FALSE(l[0].is_ring);

    const Geometry mp(MultiPoint{{{1, 1}, {2, 2}}});
    l = mp.vertex_lists();
    ASSERT_EQ(l.size(), 1u);
    EXPECT_EQ(l[0].size(), 2u);

    const Geometry ml(MultiLineString{{{{0, 0}, {1, 1}}, {{2, 2}, {3, 3}, {4, 4}}}});
    l = ml.vertex_lists();
    ASSERT_EQ(l.size(), 2u);
    EXPECT_EQ(l[1].part, 1u);
    EXPECT_EQ(l[1].ring, 0u);
    EXPECT_EQ(l[1].size(), 3u);
    EXPECT_FALSE(l[1].is_ring);

    // Polygons give one list per ring, numbered by polygon and by ring within it: the hole is (0,
    // 1) and the second polygon's outline (1, 0).
    const Geometry polys(MultiPolygon{{{kClosedSquare, kOpenSquare}, {kClosedTriangle}}});
    l = polys.vertex_lists();
    ASSERT_EQ(l.size(), 3u);
    EXPECT_EQ((std::pair{l[1].part, l[1].ring}), (std::pair<std::uint64_t, std::uint64_t>{0, 1}));
    EXPECT_EQ((std::pair{l[2].part, l[2].ring}), (std::pair<std::uint64_t, std::uint64_t>{1, 0}));
    EXPECT_TRUE(l[2].is_ring);
    // A list shows the vertices as stored, closing copy included: index 3 of the closed triangle
    // is readable here although vertex_at refuses it.
    EXPECT_EQ(l[2].at(3), (Coord{0, 0}));
}

TEST(VertexLists, PolygonsWithoutRingsKeepTheirPositions) {
    // The middle polygon has no rings and yields no list, but it still uses up part number 1, so
    // the lists after it carry part 2. Renumbering would make their addresses point at the wrong
    // polygon.
    const std::vector<Polygon> polygons{{kClosedSquare}, {}, {kClosedTriangle, kOpenSquare}};
    const auto l = polygon_ring_paths(polygons);
    ASSERT_EQ(l.size(), 3u);
    const std::pair<std::uint64_t, std::uint64_t> want[] = {{0, 0}, {2, 0}, {2, 1}};
    for (std::size_t i = 0; i < l.size(); ++i) {
        EXPECT_EQ((std::pair{l[i].part, l[i].ring}), want[i]) << i;
        EXPECT_TRUE(l[i].is_ring);
    }
    EXPECT_EQ(l[2].coords, &polygons[2][1]);  // a view, not a copy
    EXPECT_TRUE(polygon_ring_paths({}).empty());
}

TEST(VertexAt, Table) {
    const Geometry multi(MultiPolygon{{{kClosedSquare}, {kOpenSquare, kClosedTriangle}}});
    struct Case {
        std::string name;
        Geometry g;
        VertexAddress a;
        std::optional<Coord> want;
    };
    // Addresses read part, ring, index. A closed square stores five vertices but accepts indices 0
    // to 3 only, the same range as the open one. Address {1, 1, 2} selects the second polygon, its
    // second ring, and there the third vertex, (10, 10). A number out of range at any of the three
    // levels gives nullopt.
    const Case cases[] = {
        {"point", Geometry::point(1, 2), {0, 0, 0}, Coord{1, 2}},
        {"point index 1", Geometry::point(1, 2), {0, 0, 1}, std::nullopt},
        {"point with part index 1", Geometry::point(1, 2), {1, 0, 0}, std::nullopt},
        {"multipoint", Geometry(MultiPoint{{{1, 1}, {2, 2}}}), {0, 0, 1}, Coord{2, 2}},
        {"multipoint ring 1", Geometry(MultiPoint{{{1, 1}, {2, 2}}}), {0, 1, 1}, std::nullopt},
        {"line vertex", line_geometry(kLoopLine), {0, 0, 3}, Coord{0, 0}},
        {"line ring 1", line_geometry(kLoopLine), {0, 1, 0}, std::nullopt},
        {"closed ring last addressable", ring_geometry(kClosedSquare), {0, 0, 3}, Coord{0, 10}},
        {"closing copy not addressable", ring_geometry(kClosedSquare), {0, 0, 4}, std::nullopt},
        {"open ring last", ring_geometry(kOpenSquare), {0, 0, 3}, Coord{0, 10}},
        {"second polygon's hole", multi, {1, 1, 2}, Coord{10, 10}},
        {"no such polygon", multi, {2, 0, 0}, std::nullopt},
        {"no such ring", multi, {0, 1, 0}, std::nullopt},
        {"empty multipoint", Geometry(MultiPoint{}), {0, 0, 0}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.g.vertex_at(c.a), c.want);
    }
}

TEST(MoveVertex, KeepsClosedRingsClosed) {
    struct Case {
        std::string name;
        Geometry g;
        VertexAddress a;
        std::optional<Geometry> want;
    };
    // Each move goes to (7, 8). Moving vertex 0 of a closed ring has to write both ends, or the
    // ring would come apart; moving vertex 2 changes one entry. The loop line also has equal ends,
    // but only its first vertex moves.
    const Case cases[] = {
        {"point becomes the new point", Geometry::point(1, 2), {0, 0, 0}, Geometry::point(7, 8)},
        {"closed ring vertex 0 moves the copy",
         ring_geometry(kClosedSquare),
         {0, 0, 0},
         ring_geometry({{7, 8}, {10, 0}, {10, 10}, {0, 10}, {7, 8}})},
        {"closed ring vertex 2",
         ring_geometry(kClosedSquare),
         {0, 0, 2},
         ring_geometry({{0, 0}, {10, 0}, {7, 8}, {0, 10}, {0, 0}})},
        {"line ends that meet: first only",
         line_geometry(kLoopLine),
         {0, 0, 0},
         line_geometry({{7, 8}, {10, 0}, {10, 10}, {0, 0}})},
        {"multipoint",
         Geometry(MultiPoint{{{1, 1}, {2, 2}}}),
         {0, 0, 1},
         Geometry(MultiPoint{{{1, 1}, {7, 8}}})},
        {"closing copy is no vertex", ring_geometry(kClosedSquare), {0, 0, 4}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Geometry before = c.g;
        EXPECT_EQ(c.g.move_vertex(c.a, 7, 8), c.want);
        EXPECT_EQ(c.g, before);
    }
}

TEST(DeleteVertex, RulesAndMessages) {
    struct Case {
        std::string name;
        Geometry g;
        VertexAddress a;
        base::Result<Geometry> want;
    };
    const Geometry mp2(MultiPoint{{{1, 1}, {2, 2}}});
    // The address is checked before the kind: part 1 of a point reports a missing vertex, not the
    // rule about points. Ring minimums count distinct vertices, so a closed ring of four stored
    // vertices is refused while an open one of four may shrink to three. Deleting vertex 0 of the
    // closed square makes (10, 0) the new start, and the closing copy changes to match.
    const Case cases[] = {
        {"no such vertex", ring_geometry(kClosedSquare), {0, 0, 4}, base::fail("no such vertex")},
        {"no such part first", Geometry::point(0, 0), {1, 0, 0}, base::fail("no such vertex")},
        {"point", Geometry::point(0, 0), {0, 0, 0}, base::fail("a point has only one vertex")},
        {"closed triangle",
         ring_geometry(kClosedTriangle),
         {0, 0, 1},
         base::fail("a polygon ring keeps at least three vertices")},
        {"open ring of four",
         ring_geometry(kOpenSquare),
         {0, 0, 1},
         ring_geometry({{0, 0}, {10, 10}, {0, 10}})},
        {"closed square vertex 0",
         ring_geometry(kClosedSquare),
         {0, 0, 0},
         ring_geometry({{10, 0}, {10, 10}, {0, 10}, {10, 0}})},
        {"closed square vertex 3",
         ring_geometry(kClosedSquare),
         {0, 0, 3},
         ring_geometry({{0, 0}, {10, 0}, {10, 10}, {0, 0}})},
        {"two-vertex line",
         line_geometry({{0, 0}, {1, 1}}),
         {0, 0, 0},
         base::fail("a line keeps at least two vertices")},
        {"three-vertex line",
         line_geometry({{0, 0}, {1, 1}, {2, 2}}),
         {0, 0, 1},
         line_geometry({{0, 0}, {2, 2}})},
        // A line whose ends meet loses its first vertex only.
        {"loop line vertex 0",
         line_geometry(kLoopLine),
         {0, 0, 0},
         line_geometry({{10, 0}, {10, 10}, {0, 0}})},
        {"only point of a multipoint",
         Geometry(MultiPoint{{{1, 1}}}),
         {0, 0, 0},
         base::fail("a multipoint keeps at least one point")},
        {"multipoint of two", mp2, {0, 0, 0}, Geometry(MultiPoint{{{2, 2}}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Geometry before = c.g;
        EXPECT_EQ(c.g.delete_vertex(c.a), c.want);
        EXPECT_EQ(c.g, before);
    }
}

TEST(InsertVertex, AfterTheAddressedVertex) {
    struct Case {
        std::string name;
        Geometry g;
        VertexAddress a;
        std::optional<Geometry> want;
    };
    // The new vertex goes to index + 1. After index 3 of the closed square that is position 4, in
    // front of the closing copy, so the ring stays closed; in the open ring the same address
    // appends at the end. Points and multipoints refuse insertion even at a valid address.
    const Case cases[] = {
        {"after the last addressable of a closed square",
         ring_geometry(kClosedSquare),
         {0, 0, 3},
         ring_geometry({{0, 0}, {10, 0}, {10, 10}, {0, 10}, {7, 8}, {0, 0}})},
        {"after vertex 0 of a line",
         line_geometry({{0, 0}, {1, 1}}),
         {0, 0, 0},
         line_geometry({{0, 0}, {7, 8}, {1, 1}})},
        {"after the last of an open ring",
         ring_geometry(kOpenSquare),
         {0, 0, 3},
         ring_geometry({{0, 0}, {10, 0}, {10, 10}, {0, 10}, {7, 8}})},
        {"multipoint", Geometry(MultiPoint{{{1, 1}}}), {0, 0, 0}, std::nullopt},
        {"point", Geometry::point(1, 1), {0, 0, 0}, std::nullopt},
        {"closing copy", ring_geometry(kClosedSquare), {0, 0, 4}, std::nullopt},
        {"no such line", line_geometry({{0, 0}, {1, 1}}), {1, 0, 0}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Geometry before = c.g;
        EXPECT_EQ(c.g.insert_vertex(c.a, 7, 8), c.want);
        EXPECT_EQ(c.g, before);
    }
}

TEST(VertexEditing, DeletingVertexZeroRepeatedlyKeepsRingClosed) {
    // Five distinct vertices plus the copy. The first deletion leaves a ring starting and ending
    // at (1, 0), the second one starting and ending at (2, 1), so the copy has to be renewed both
    // times.
    Geometry g = ring_geometry({{0, 0}, {1, 0}, {2, 1}, {1, 2}, {0, 1}, {0, 0}});
    for (int i = 0; i < 2; ++i) {
        base::Result<Geometry> next = g.delete_vertex({0, 0, 0});
        ASSERT_TRUE(next.has_value());
        g = *next;
        // Taken only after the assignment, because replacing g may replace the ring that an
        // earlier reference pointed to.
        const Ring& r = ring_of(g);
        EXPECT_EQ(r.front(), r.back());
    }
    // Three distinct vertices and the copy remain, so a third deletion hits the minimum.
    EXPECT_EQ(ring_of(g).size(), 4u);
    EXPECT_EQ(g.delete_vertex({0, 0, 0}).error(), "a polygon ring keeps at least three vertices");
}

}  // namespace
}  // namespace orvella::geom
