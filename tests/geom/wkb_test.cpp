/*
 * Tests the WKB reader and writer against byte strings that a small builder assembles by hand, so
 * mistakes shared by reader and writer do not cancel out. Reading has three outcomes: an error for
 * malformed bytes, success without a geometry for well-formed records that hold nothing usable,
 * and a geometry. A cursor runs through the bytes and has to stop exactly behind a record that was
 * read, even when it gave no geometry, so that the next one can follow. The later tests compare
 * written bytes with the hand-made ones, read them back, and cut records short at each length.
 */
#include "geom/wkb.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "geom/arcs.hpp"
#include "testing.hpp"

namespace orvella::geom::wkb {
namespace {

using orvella::tests::kInf;
using orvella::tests::kNaN;
using Bytes = std::vector<std::uint8_t>;

// Builds WKB bytes by hand in either byte order.
class B {
  public:
    // The flag decides both the order marker that head writes and the order of the bytes in u32
    // and f64, so a record stays consistent within itself.
    explicit B(bool big = false) : big_(big) {}
    B& byte(std::uint8_t v) {
        b_.push_back(v);
        return *this;
    }
    B& u32(std::uint32_t v) {
        // The shift picks the byte and the cast keeps its low eight bits. For v = 1, little-endian
        // shifts by 0, 8, 16, 24 and gives 01 00 00 00; big-endian shifts by 24, 16, 8, 0 and
        // gives 00 00 00 01. Working on the value keeps the result independent of the host's byte
        // order.
        for (int i = 0; i < 4; ++i) b_.push_back(std::uint8_t(v >> (big_ ? 24 - 8 * i : 8 * i)));
        return *this;
    }
    B& f64(double d) {
        // Copies the bit pattern unchanged, so NaN, infinity and the sign of -0.0 reach the output
        // exactly.
        const auto v = std::bit_cast<std::uint64_t>(d);
        for (int i = 0; i < 8; ++i) b_.push_back(std::uint8_t(v >> (big_ ? 56 - 8 * i : 8 * i)));
        return *this;
    }
    // Five bytes: the order marker, 1 for little-endian or 0 for big-endian, then the type in that
    // order. The type is not checked, which lets tests write flagged and invalid ones.
    B& head(std::uint32_t type) { return byte(big_ ? 0 : 1).u32(type); }
    B& xy(double x, double y) { return f64(x).f64(y); }
    // Writes a true count and two ordinates per vertex. Cases with Z or M, or with a wrong count,
    // spell out their bytes with u32, xy and f64 instead.
    B& coords(const std::vector<Coord>& v) {
        u32(static_cast<std::uint32_t>(v.size()));
        for (const Coord& c : v) xy(c.x, c.y);
        return *this;
    }
    // Appends finished bytes as they are, so a member keeps its own byte order inside a container
    // of the other order.
    B& raw(const Bytes& r) {
        b_.insert(b_.end(), r.begin(), r.end());
        return *this;
    }
    Bytes done() const { return b_; }

  private:
    bool big_;
    Bytes b_;
};

// 21 bytes: five of header and two doubles.
Bytes point_rec(double x, double y, bool big = false) {
    return B(big).head(1).xy(x, y).done();
}
Bytes line_rec(const std::vector<Coord>& v, bool big = false) {
    return B(big).head(2).coords(v).done();
}
// Rings have no header of their own: each is a vertex count and coordinates in the byte order of
// the polygon.
Bytes polygon_rec(const std::vector<Ring>& rings, bool big = false) {
    B b(big);
    b.head(3).u32(static_cast<std::uint32_t>(rings.size()));
    for (const Ring& r : rings) b.coords(r);
    return b.done();
}
// Members are complete records with their own headers. The type is not compared with them, so a
// test can put points into a multipolygon; the count is the true number of members.
Bytes collection(std::uint32_t type, const std::vector<Bytes>& members, bool big = false) {
    B b(big);
    b.head(type).u32(static_cast<std::uint32_t>(members.size()));
    for (const Bytes& m : members) b.raw(m);
    return b.done();
}

// The geometry as a record in either byte order, written independently of the writer.
Bytes encode(const Geometry& g, bool big) {
    // A point is the one kind written as a bare record. The others become a container even when
    // they hold a single part, and the members take the same byte order as the container.
    if (const auto* p = std::get_if<Point>(&g.value)) return point_rec(p->c.x, p->c.y, big);
    std::vector<Bytes> members;
    if (const auto* mp = std::get_if<MultiPoint>(&g.value)) {
        for (const Coord& c : mp->points) members.push_back(point_rec(c.x, c.y, big));
        return collection(4, members, big);
    }
    if (const auto* ml = std::get_if<MultiLineString>(&g.value)) {
        for (const Line& l : ml->lines) members.push_back(line_rec(l, big));
        return collection(5, members, big);
    }
    for (const Polygon& p : std::get<MultiPolygon>(g.value).polygons)
        members.push_back(polygon_rec(p, big));
    return collection(6, members, big);
}

const Ring kSquare = {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}};
// Closed as well, with three distinct vertices. Some cases use it as an outline of its own, not as
// a hole.
const Ring kHole = {{4, 4}, {6, 4}, {6, 6}, {4, 4}};
Geometry mpoly(std::vector<Polygon> p) {
    return Geometry(MultiPolygon{std::move(p)});
}
Geometry mline(std::vector<Line> l) {
    return Geometry(MultiLineString{std::move(l)});
}

// Unreadable means the read fails, Nothing that it succeeds with an empty optional, and Shape that
// it yields a geometry. Keeping the first two apart matters because after Nothing the cursor can
// be used to read on.
enum class Want { Unreadable, Nothing, Shape };
struct Case {
    std::string name;
    Bytes bytes;
    Want want;
    Geometry shape{};
    std::size_t trailing = 0;  // bytes after the record that reading leaves
};

// Wraps the point in the given number of one-member collections, outermost last. Each level adds
// nine bytes, five of header and four of count.
Bytes nested(int levels) {
    Bytes b = point_rec(3, 4);
    for (int i = 0; i < levels; ++i) b = collection(7, {b});
    return b;
}

TEST(WkbRead, Table) {
    // Z and M can come from the thousands of the type or from its high flag bits, and the two are
    // combined, not added: the Z flag on 2001 makes four ordinates, while on 1001 it stays at
    // three. An SRID takes four bytes after the type. A bad outline discards the whole polygon, a
    // bad hole only itself, but the remaining rings are still parsed and can still make the record
    // unreadable. Collections flatten to the kind with the most parts. Three members claimed over
    // 21 bytes pass the size check of 15 and fail only at the second member.
    const Case cases[] = {
        {"little-endian point", point_rec(1, 2), Want::Shape, Geometry::point(1, 2)},
        {"big-endian point", point_rec(1, 2, true), Want::Shape, Geometry::point(1, 2)},
        {"nan point", point_rec(kNaN, kNaN), Want::Nothing},
        {"infinite x", point_rec(kInf, 0), Want::Nothing},
        {"iso point z", B().head(1001).xy(1, 2).f64(3).done(), Want::Shape, Geometry::point(1, 2)},
        {"ewkb point z", B().head(0x80000001u).xy(1, 2).f64(3).done(), Want::Shape,
         Geometry::point(1, 2)},
        {"ewkb point z with srid", B().head(0xA0000001u).u32(4326).xy(1, 2).f64(3).done(),
         Want::Shape, Geometry::point(1, 2)},
        {"big-endian ewkb z srid", B(true).head(0xA0000001u).u32(4326).xy(1, 2).f64(3).done(),
         Want::Shape, Geometry::point(1, 2)},
        {"iso point m", B().head(2001).xy(1, 2).f64(3).done(), Want::Shape, Geometry::point(1, 2)},
        {"iso point zm", B().head(3001).xy(1, 2).f64(3).f64(4).done(), Want::Shape,
         Geometry::point(1, 2)},
        {"ewkb z and m flags", B().head(0xC0000001u).xy(1, 2).f64(3).f64(4).done(), Want::Shape,
         Geometry::point(1, 2)},
        {"z flag on iso m is zm", B().head(0x80000000u | 2001).xy(1, 2).f64(3).f64(4).done(),
         Want::Shape, Geometry::point(1, 2)},
        {"m flag on iso z is zm", B().head(0x40000000u | 1001).xy(1, 2).f64(3).f64(4).done(),
         Want::Shape, Geometry::point(1, 2)},
        {"z flag on iso z is still z", B().head(0x80000000u | 1001).xy(1, 2).f64(3).done(),
         Want::Shape, Geometry::point(1, 2)},
        {"zm flags need four ordinates", B().head(0xC0000000u | 1001).xy(1, 2).f64(3).done(),
         Want::Unreadable},
        {"empty 3d line", B().head(1002).u32(0).done(), Want::Nothing},
        {"3d line keeps x y", B().head(1002).u32(2).xy(0, 0).f64(5).xy(1, 1).f64(6).done(),
         Want::Shape, mline({{{0, 0}, {1, 1}}})},
        {"type 4001", B().head(4001).xy(1, 2).done(), Want::Unreadable},
        {"base type 0", B().head(0).xy(1, 2).done(), Want::Unreadable},
        {"base type 13", B().head(13).xy(1, 2).done(), Want::Unreadable},
        {"base type 1017", B().head(1017).xy(1, 2).done(), Want::Unreadable},
        {"byte order 2", B().byte(2).u32(1).xy(1, 2).done(), Want::Unreadable},
        {"empty input", Bytes{}, Want::Unreadable},
        {"srid flag without srid", B().head(0x20000001u).done(), Want::Unreadable},
        {"line of one", line_rec({{1, 1}}), Want::Nothing},
        {"line of two", line_rec({{1, 1}, {2, 2}}), Want::Shape, mline({{{1, 1}, {2, 2}}})},
        {"line with nan", line_rec({{1, 1}, {kNaN, 2}, {3, 3}}), Want::Nothing},
        {"line count beyond bytes", B().head(2).u32(3).xy(1, 1).xy(2, 2).done(), Want::Unreadable},
        {"open triangle kept, two-vertex hole dropped",
         polygon_rec({{{0, 0}, {4, 0}, {0, 4}}, {{1, 1}, {2, 1}}}), Want::Shape,
         mpoly({{{{0, 0}, {4, 0}, {0, 4}}}})},
        {"hole with nan dropped, later hole kept",
         polygon_rec({kSquare, {{1, 1}, {kNaN, 1}, {1, 2}}, kHole}), Want::Shape,
         mpoly({{kSquare, kHole}})},
        {"polygon without rings", polygon_rec({}), Want::Nothing},
        {"outline of two", polygon_rec({{{0, 0}, {1, 1}}, kSquare}), Want::Nothing},
        {"outline with infinity", polygon_rec({{{0, 0}, {kInf, 0}, {1, 1}}}), Want::Nothing},
        {"ring count beyond bytes", B().head(3).u32(2).u32(0).done(), Want::Unreadable},
        {"bad ring after bad outline", B().head(3).u32(2).u32(0).u32(9).xy(0, 0).done(),
         Want::Unreadable},
        {"multipoint of one is a point", collection(4, {point_rec(5, 6)}), Want::Shape,
         Geometry::point(5, 6)},
        {"multipoint of nan only", collection(4, {point_rec(kNaN, kNaN)}), Want::Nothing},
        {"multipoint skips nan",
         collection(4, {point_rec(1, 1), point_rec(kNaN, 0), point_rec(2, 2)}), Want::Shape,
         Geometry(MultiPoint{{{1, 1}, {2, 2}}})},
        {"mixed byte orders", collection(4, {point_rec(1, 1, true), point_rec(2, 2)}, true),
         Want::Shape, Geometry(MultiPoint{{{1, 1}, {2, 2}}})},
        {"empty collection", collection(7, {}), Want::Nothing},
        // One part of each kind: the tie goes to the polygon.
        {"collection: line, point, polygon",
         collection(7, {line_rec({{0, 0}, {1, 1}}), point_rec(5, 5), polygon_rec({kSquare})}),
         Want::Shape, mpoly({{kSquare}})},
        {"collection skips nothing-members first",
         collection(7, {line_rec({{0, 0}}), polygon_rec({kSquare}), line_rec({{0, 0}, {1, 1}})}),
         Want::Shape, mpoly({{kSquare}})},
        {"member type not checked", collection(6, {point_rec(1, 2), point_rec(3, 4)}), Want::Shape,
         Geometry(MultiPoint{{{1, 2}, {3, 4}}})},
        {"multipoint member of a multipoint",
         collection(4, {collection(4, {point_rec(1, 1), point_rec(2, 2)}), point_rec(3, 3)}),
         Want::Shape, Geometry(MultiPoint{{{1, 1}, {2, 2}, {3, 3}}})},
        // Parts gather by kind across nesting levels.
        {"nested parts gather by kind",
         collection(
             7, {point_rec(1, 1), collection(7, {line_rec({{0, 0}, {1, 1}}), point_rec(2, 2)})}),
         Want::Shape, Geometry(MultiPoint{{{1, 1}, {2, 2}}})},
        {"polygons merge in order",
         collection(6,
                    {polygon_rec({kSquare, kHole}), polygon_rec({{{20, 20}, {21, 20}, {21, 21}}})}),
         Want::Shape, mpoly({{kSquare, kHole}, {{{20, 20}, {21, 20}, {21, 21}}}})},
        {"unreadable member", collection(4, {point_rec(1, 1), B().head(99).xy(0, 0).done()}),
         Want::Unreadable},
        {"million members in 100 bytes", B().head(4).u32(1000000).raw(Bytes(91, 0)).done(),
         Want::Unreadable},
        {"members count at the limit but truncated", B().head(4).u32(3).raw(point_rec(1, 1)).done(),
         Want::Unreadable},
        {"eight nested collections", nested(8), Want::Shape, Geometry::point(3, 4)},
        {"nine nested collections", nested(9), Want::Unreadable},
        {"trailing bytes ignored", B().raw(point_rec(1, 2)).raw(Bytes(7, 0xFF)).done(), Want::Shape,
         Geometry::point(1, 2), 7},
        // Every member is kept: the kind with the most parts, from any level.
        {"points outnumber a line",
         collection(7, {point_rec(0, 0),
                        collection(7, {line_rec({{1, 1}, {2, 2}}),
                                       collection(4, {point_rec(5, 5), point_rec(6, 6)})})}),
         Want::Shape, Geometry(MultiPoint{{{0, 0}, {5, 5}, {6, 6}}})},
        {"lines from every level",
         collection(
             7, {line_rec({{0, 0}, {1, 1}}),
                 collection(7, {point_rec(1, 1), collection(5, {line_rec({{5, 5}, {6, 6}})})})}),
         Want::Shape, mline({{{0, 0}, {1, 1}}, {{5, 5}, {6, 6}}})},
        {"polygons from every level",
         collection(7, {polygon_rec({kSquare}),
                        collection(7, {point_rec(1, 1), collection(6, {polygon_rec({kHole})})})}),
         Want::Shape, mpoly({{kSquare}, {kHole}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Cursor cur(c.bytes);
        // Depth 0 marks the outermost record; nested(8) then puts its point at depth 8, the
        // deepest level accepted.
        const auto got = read_geometry(cur, 0);
        switch (c.want) {
            case Want::Unreadable:
                EXPECT_FALSE(got.has_value());
                break;
            case Want::Nothing:
                // The message is evaluated only when the assertion fails, which is when an error
                // exists to be asked for. A failed assertion also leaves the whole test, so the
                // dereferences further down are reached only with a value.
                ASSERT_TRUE(got.has_value()) << got.error();
                EXPECT_FALSE(got->has_value());
                break;
            case Want::Shape:
                ASSERT_TRUE(got.has_value()) << got.error();
                ASSERT_TRUE(got->has_value());
                // The first star opens the result, the second the optional inside it.
                EXPECT_EQ(**got, c.shape);
                break;
        }
        // Holds for Nothing as well as for Shape: the cursor stands behind the record, with just
        // the declared trailing bytes left. After a failure its position is left unchecked.
        if (got) {
            EXPECT_EQ(cur.pos, c.bytes.size() - c.trailing);
        }
        // parse folds both other outcomes into nullopt and accepts trailing bytes, so it has a
        // value exactly for Shape.
        const std::optional<Geometry> parsed = parse(c.bytes);
        EXPECT_EQ(parsed.has_value(), c.want == Want::Shape);
        if (parsed && c.want == Want::Shape) {
            EXPECT_EQ(*parsed, c.shape);
        }
    }
}

// The line geom/arcs.hpp draws through a chain of arcs, after `lead`.
Line arc_line(const std::vector<Coord>& chain, Line lead = {}) {
    // Appends the points of the chain to lead, its first point included. EXPECT is used because an
    // ASSERT returns without a value and would not compile in a function that returns a Line.
    EXPECT_TRUE(linearise_arc_chain(chain, lead));
    return lead;
}

TEST(WkbRead, CurvesAreLinearised) {
    // The upper half of the circle around (1, 0) with radius 1, given by start, a point on the
    // way, and end.
    const std::vector<Coord> half = {{0, 0}, {1, 1}, {2, 0}};
    auto curve = [](std::uint32_t type, const std::vector<Coord>& v) {
        return B().head(type).coords(v).done();
    };
    const Bytes circular = curve(8, half);
    // Two arcs that share (2, 0) and return to the start, making a full circle from five control
    // points. Expected shapes come from the same arc routine, so this test checks how the reader
    // assembles curves, not how closely they are approximated.
    const Ring round = arc_line({{0, 0}, {1, 1}, {2, 0}, {1, -1}, {0, 0}});
    struct CurveCase {
        std::string name;
        Bytes bytes;
        std::optional<Geometry> want;
        bool curved;
    };
    // A chain of arcs needs an odd number of points, since each further arc adds two. Four points
    // therefore give no geometry, though the record still counts as curved; an empty string does
    // not. Containers that may hold curves are reported as curved only if an arc string with
    // points occurs inside: a compound curve of plain lines or a multisurface of plain polygons is
    // not. Where two pieces of a compound curve meet, the shared point appears once.
    const CurveCase cases[] = {
        {"circular string", circular, mline({arc_line(half)}), true},
        {"iso z circular string",
         B().head(1008).u32(3).xy(0, 0).f64(9).xy(1, 1).f64(9).xy(2, 0).f64(9).done(),
         mline({arc_line(half)}), true},
        {"even circular string gives nothing", curve(8, {{0, 0}, {1, 1}, {2, 0}, {3, 1}}),
         std::nullopt, true},
        {"empty circular string", curve(8, {}), std::nullopt, false},
        {"compound curve keeps each joint once",
         collection(9, {line_rec({{-1, 0}, {0, 0}}), circular, line_rec({{2, 0}, {3, 0}})}),
         mline({[&] {
             Line l = arc_line(half, {{-1, 0}});
             l.push_back({3, 0});
             return l;
         }()}),
         true},
        {"compound curve of lines only",
         collection(9, {line_rec({{0, 0}, {1, 0}}), line_rec({{1, 0}, {1, 1}, {2, 0}})}),
         mline({{{0, 0}, {1, 0}, {1, 1}, {2, 0}}}), false},
        {"curve polygon", collection(10, {curve(8, {{0, 0}, {1, 1}, {2, 0}, {1, -1}, {0, 0}})}),
         mpoly({{round}}), true},
        {"curve polygon with a straight hole",
         collection(10, {curve(8, {{0, 0}, {1, 1}, {2, 0}, {1, -1}, {0, 0}}),
                         line_rec({{0.5, 0}, {1, 0.2}, {1, -0.2}, {0.5, 0}})}),
         mpoly({{round, {{0.5, 0}, {1, 0.2}, {1, -0.2}, {0.5, 0}}}}), true},
        {"multicurve", collection(11, {line_rec({{5, 5}, {6, 6}}), circular}),
         mline({{{5, 5}, {6, 6}}, arc_line(half)}), true},
        {"multisurface",
         collection(12, {polygon_rec({kSquare}),
                         collection(10, {curve(8, {{0, 0}, {1, 1}, {2, 0}, {1, -1}, {0, 0}})})}),
         mpoly({{kSquare}, {round}}), true},
        {"multisurface of plain polygons", collection(12, {polygon_rec({kSquare})}),
         mpoly({{kSquare}}), false},
    };
    for (const CurveCase& c : cases) {
        SCOPED_TRACE(c.name);
        Cursor cur(c.bytes);
        // Fresh for each case, so a flag or count set by an earlier record cannot carry over.
        ReadNotes notes;
        const auto got = read_geometry(cur, 0, &notes);
        ASSERT_TRUE(got.has_value()) << got.error();
        // Compares optionals, so nullopt in the table covers the records that are read without a
        // geometry.
        EXPECT_EQ(*got, c.want);
        EXPECT_EQ(cur.pos, c.bytes.size());
        EXPECT_EQ(notes.curved, c.curved);
        EXPECT_EQ(notes.left_out, 0u);
        // Depends on the record's type, not on whether it holds arcs: the cases with curved set to
        // false pass here too.
        EXPECT_TRUE(is_curve_or_collection(c.bytes));
    }
    for (const Bytes& plain : {point_rec(1, 1), line_rec({{0, 0}, {1, 1}}), polygon_rec({kSquare}),
                               collection(6, {polygon_rec({kSquare})})})
        EXPECT_FALSE(is_curve_or_collection(plain));
    // A general collection counts even without members, while the multipolygon above does not.
    EXPECT_TRUE(is_curve_or_collection(collection(7, {})));
    // A compound curve holds curves only.
    const Bytes point_in_curve = collection(9, {point_rec(1, 1)});
    Cursor bad(point_in_curve);
    EXPECT_FALSE(read_geometry(bad).has_value());
}

TEST(WkbRead, MixedCollectionsCountWhatTheyLeaveOut) {
    // What is counted is parts, not members. In the first case the polygon wins the tie and the
    // line and the point are left out, giving 2. In the second the multipoint brings three parts
    // against one line, so the points win and 1 is left out.
    const struct {
        std::string name;
        Bytes bytes;
        std::uint64_t left_out;
    } cases[] = {
        {"one of each",
         collection(7, {line_rec({{0, 0}, {1, 1}}), point_rec(5, 5), polygon_rec({kSquare})}), 2},
        {"three points, one line",
         collection(7, {collection(4, {point_rec(1, 1), point_rec(2, 2), point_rec(3, 3)}),
                        line_rec({{0, 0}, {1, 1}})}),
         1},
        {"one kind", collection(7, {polygon_rec({kSquare}), polygon_rec({kHole})}), 0},
        {"plain point", point_rec(1, 1), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReadNotes notes;
        ASSERT_TRUE(parse(c.bytes, &notes).has_value());
        EXPECT_EQ(notes.left_out, c.left_out);
        EXPECT_FALSE(notes.curved);
    }
}

TEST(WkbRead, SaysWhyBytesAreUnreadable) {
    struct MCase {
        std::string name;
        Bytes bytes;
        std::string message;
    };
    // Several cases sit on the edge of a check. Two members in ten bytes satisfy the floor of five
    // each, but the first header leaves five bytes where a point needs 16, so the record ends
    // early. Three rings need at least twelve bytes for their counts and ten remain. Two rings fit
    // in eight bytes, yet the second then claims a vertex with nothing left, which gives the count
    // message from the vertex list. With nine levels the point would lie at depth 9.
    const MCase cases[] = {
        {"million members in 100 bytes", B().head(4).u32(1000000).raw(Bytes(91, 0)).done(),
         "WKB count exceeds the bytes that remain"},
        // Five bytes per member is the floor: three members need 15.
        {"three members in 14 bytes", B().head(7).u32(3).raw(Bytes(14, 1)).done(),
         "WKB count exceeds the bytes that remain"},
        {"two members in 10 bytes", B().head(7).u32(2).head(1).head(1).done(),
         "WKB record ends early"},
        {"four bytes per ring", B().head(3).u32(3).u32(0).u32(0).byte(0).byte(0).done(),
         "WKB count exceeds the bytes that remain"},
        {"rings fit their counts", B().head(3).u32(2).u32(0).u32(1).done(),
         "WKB count exceeds the bytes that remain"},
        {"point cut short", B().head(1).f64(1).done(), "WKB record ends early"},
        {"byte order", B().byte(7).u32(1).xy(1, 2).done(), "WKB byte order is neither 0 nor 1"},
        {"type", B().head(4001).xy(1, 2).done(), "unknown WKB geometry type"},
        {"depth", nested(9), "WKB collections nest deeper than 8 levels"},
    };
    for (const MCase& c : cases) {
        SCOPED_TRACE(c.name);
        Cursor cur(c.bytes);
        const auto got = read_geometry(cur);
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error(), c.message);
    }
}

TEST(WkbRead, DepthCountsFromTheGivenLevel) {
    const Bytes b = nested(2);
    Cursor a(b);
    // The point lies two levels below the start: from 6 it is at depth 8, which is accepted, and
    // from 7 it would be at depth 9, which is refused.
    EXPECT_TRUE(read_geometry(a, 6).has_value());
    Cursor c(b);
    EXPECT_FALSE(read_geometry(c, 7).has_value());
    Cursor d(point_rec(1, 1));
    EXPECT_FALSE(read_geometry(d, 9).has_value());
}

TEST(WkbRead, CursorMovesPastEachRecordEvenWithoutGeometry) {
    // Three records back to back: a point without finite coordinates, a polygon whose outline is
    // too short, and a usable line. If the cursor stopped early in either of the first two, the
    // line would be read from the wrong place.
    Bytes b = point_rec(kNaN, kNaN);
    const Bytes line = line_rec({{0, 0}, {1, 1}});
    const Bytes poly = polygon_rec({{{0, 0}, {1, 1}}, kSquare});  // no geometry, rings still passed
    b.insert(b.end(), poly.begin(), poly.end());
    b.insert(b.end(), line.begin(), line.end());
    Cursor cur(b);
    auto first = read_geometry(cur);
    ASSERT_TRUE(first.has_value());
    EXPECT_FALSE(first->has_value());
    // One order byte, four type bytes and two doubles, passed although the point gave no geometry.
    EXPECT_EQ(cur.pos, 21u);
    auto second = read_geometry(cur);
    ASSERT_TRUE(second.has_value());
    EXPECT_FALSE(second->has_value());
    // The end of the polygon, behind its second ring, even though the two-vertex outline had
    // already ruled out a geometry.
    EXPECT_EQ(cur.pos, b.size() - line.size());
    auto third = read_geometry(cur);
    ASSERT_TRUE(third.has_value() && third->has_value());
    EXPECT_EQ(**third, mline({{{0, 0}, {1, 1}}}));
    EXPECT_EQ(cur.remaining(), 0u);
    // At the end of the input another read is an error, not an empty success.
    EXPECT_FALSE(read_geometry(cur).has_value());
}

TEST(WkbReadPoints, OrdinatesOrderAndFiniteFlag) {
    struct PCase {
        std::string name;
        Bytes bytes;
        unsigned ordinates;
        ByteOrder order;
        bool readable;
        std::vector<Coord> coords;
        bool finite;
    };
    // The bytes begin at the vertex count, without a header, so the number of ordinates and the
    // byte order have to be passed in. Two to four ordinates are accepted; the cases with five and
    // with one supply enough bytes and are refused for that number alone. Two vertices of three
    // ordinates need 48 bytes and get 32, which would have been enough for two ordinates. Only x
    // and y decide the finite flag, so a NaN in Z leaves it true.
    const PCase cases[] = {
        {"2d little",
         B().u32(2).xy(1, 2).xy(3, 4).done(),
         2,
         ByteOrder::Little,
         true,
         {{1, 2}, {3, 4}},
         true},
        {"2d big",
         B(true).u32(2).xy(1, 2).xy(3, 4).done(),
         2,
         ByteOrder::Big,
         true,
         {{1, 2}, {3, 4}},
         true},
        {"3d keeps x y",
         B().u32(2).xy(1, 2).f64(9).xy(3, 4).f64(9).done(),
         3,
         ByteOrder::Little,
         true,
         {{1, 2}, {3, 4}},
         true},
        {"4d big",
         B(true).u32(1).xy(1, 2).f64(9).f64(9).done(),
         4,
         ByteOrder::Big,
         true,
         {{1, 2}},
         true},
        {"z may be nan",
         B().u32(1).xy(1, 2).f64(kNaN).done(),
         3,
         ByteOrder::Little,
         true,
         {{1, 2}},
         true},
        {"nan y",
         B().u32(2).xy(1, 2).xy(3, kNaN).done(),
         2,
         ByteOrder::Little,
         true,
         {{1, 2}, {3, kNaN}},
         false},
        {"empty", B().u32(0).done(), 2, ByteOrder::Little, true, {}, true},
        {"count beyond bytes",
         B().u32(3).xy(1, 2).xy(3, 4).done(),
         2,
         ByteOrder::Little,
         false,
         {},
         false},
        {"3d count beyond bytes",
         B().u32(2).xy(1, 2).xy(3, 4).done(),
         3,
         ByteOrder::Little,
         false,
         {},
         false},
        {"huge count",
         B().u32(0xFFFFFFFFu).xy(1, 2).done(),
         4,
         ByteOrder::Little,
         false,
         {},
         false},
        {"no count", Bytes{1, 0}, 2, ByteOrder::Little, false, {}, false},
        {"five ordinates",
         B().u32(1).xy(1, 2).xy(3, 4).f64(5).done(),
         5,
         ByteOrder::Little,
         false,
         {},
         false},
        {"one ordinate", B().u32(1).f64(1).done(), 1, ByteOrder::Little, false, {}, false},
    };
    for (const PCase& c : cases) {
        SCOPED_TRACE(c.name);
        Cursor cur(c.bytes);
        const base::Result<PointList> got = read_points(cur, c.ordinates, c.order);
        ASSERT_EQ(got.has_value(), c.readable);
        // A list that cannot be read has no coordinates or flag to compare.
        if (!got) continue;
        ASSERT_EQ(got->coords.size(), c.coords.size());
        for (std::size_t i = 0; i < c.coords.size(); ++i) {
            EXPECT_EQ(got->coords[i].x, c.coords[i].x);
            // NaN differs from itself, so both sides are first compared for being NaN and the
            // values only when they are not. A NaN is kept in the list here and merely clears the
            // flag; dropping the shape is left to the caller.
            EXPECT_EQ(std::isnan(got->coords[i].y), std::isnan(c.coords[i].y));
            if (!std::isnan(c.coords[i].y)) {
                EXPECT_EQ(got->coords[i].y, c.coords[i].y);
            }
        }
        EXPECT_EQ(got->all_finite, c.finite);
        EXPECT_EQ(cur.pos, c.bytes.size());
    }
}

// Every variant, as the writer writes it and in both byte orders by hand.
std::vector<Geometry> variants() {
    // The values are chosen to show lost bits: -0.0 differs from 0.0 only in its sign bit, which
    // the byte comparison sees although == does not, and 1e300 does not fit a float. The last ring
    // is open and has to come back open.
    return {
        Geometry::point(-1.5, 2.25),
        Geometry(MultiPoint{{{1, 2}, {3, 4}, {-0.0, 1e300}}}),
        mline({{{0, 0}, {1, 1}}, {{5, 5}, {6, 7}, {8, 9}}}),
        mpoly({{kSquare, kHole}, {{{20, 20}, {21, 20}, {21, 21}}}}),
    };
}

TEST(WkbWrite, RoundTripsEveryVariantInBothOrders) {
    for (const Geometry& g : variants()) {
        SCOPED_TRACE(g.tag());
        const base::Result<Bytes> written = write_geometry(g);
        ASSERT_TRUE(written.has_value());
        // The writer emits little-endian, so the big-endian form can come only from the hand-made
        // encoding below.
        EXPECT_EQ(*written, encode(g, false));
        // The predicted size has to match to the byte.
        EXPECT_EQ(encoded_size(g), written->size());
        EXPECT_EQ(parse(*written), g);
        EXPECT_EQ(parse(encode(g, true)), g);
        // Appending leaves what was there.
        Bytes out{0xAB};
        ASSERT_TRUE(append_geometry(g, out).has_value());
        EXPECT_EQ(out.size(), written->size() + 1);
        EXPECT_EQ(out[0], 0xAB);
        // The appended record is identical to the separately written one, just shifted by the byte
        // already present.
        EXPECT_TRUE(std::equal(written->begin(), written->end(), out.begin() + 1));
    }
}

TEST(WkbWrite, ExactBytes) {
    const Geometry g = mpoly({{{{0, 0}, {1, 0}, {1, 1}, {0, 0}}}});
    // Nine bytes for the container, five for the polygon header, four for the ring count, four for
    // the vertex count and 64 for four vertices: 86.
    const Bytes want =
        B().head(6).u32(1).head(3).u32(1).u32(4).xy(0, 0).xy(1, 0).xy(1, 1).xy(0, 0).done();
    ASSERT_EQ(want.size(), 86u);
    // The first 22 bytes, up to the coordinates, as plain literals. They check the builder itself,
    // on which the other expectations rest.
    const Bytes head = {0x01, 0x06, 0, 0,    0, 0x01, 0, 0,    0, 0x01, 0x03,
                        0,    0,    0, 0x01, 0, 0,    0, 0x04, 0, 0,    0};
    ASSERT_TRUE(std::equal(head.begin(), head.end(), want.begin()));
    EXPECT_EQ(write_geometry(g).value(), want);
    EXPECT_EQ(parse(want), g);

    // A single point is written as a bare record of type 1, not as a multipoint with one member.
    EXPECT_EQ(write_geometry(Geometry::point(1, 2)).value(), B().head(1).xy(1, 2).done());
    EXPECT_EQ(write_geometry(Geometry::point(1, 2)).value().size(), 21u);
}

TEST(WkbWrite, WritesAsStored) {
    struct WCase {
        std::string name;
        Geometry g;
        Bytes want;
    };
    // The writer neither repairs nor filters: empty containers keep a count of 0, an open ring
    // gets no closing vertex, NaN and infinity are written out, and one line still goes into a
    // container of type 5.
    const WCase cases[] = {
        {"empty multipoint", Geometry(MultiPoint{}), B().head(4).u32(0).done()},
        {"empty multilinestring", mline({}), B().head(5).u32(0).done()},
        {"empty multipolygon", mpoly({}), B().head(6).u32(0).done()},
        {"empty line and ring", mpoly({{{}}}), B().head(6).u32(1).head(3).u32(1).u32(0).done()},
        {"non-finite kept", Geometry::point(kNaN, kInf), B().head(1).xy(kNaN, kInf).done()},
        {"open ring not closed", mpoly({{{{0, 0}, {1, 0}, {1, 1}}}}),
         B().head(6).u32(1).head(3).u32(1).u32(3).xy(0, 0).xy(1, 0).xy(1, 1).done()},
        {"single line", mline({{{0, 0}, {1, 1}}}),
         B().head(5).u32(1).head(2).u32(2).xy(0, 0).xy(1, 1).done()},
    };
    for (const WCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Comparing bytes instead of geometries lets the NaN case match, since equal bit patterns
        // are equal as bytes.
        EXPECT_EQ(write_geometry(c.g).value(), c.want);
    }
    // What the reader cannot keep reads back as nothing.
    EXPECT_EQ(parse(write_geometry(Geometry::point(kNaN, kNaN)).value()), std::nullopt);
    // The record is well formed but has no parts, so writing and reading back is not an identity
    // for empty shapes.
    EXPECT_EQ(parse(write_geometry(Geometry(MultiPoint{})).value()), std::nullopt);
}

TEST(WkbRead, EveryTruncationIsUnreadable) {
    std::vector<Bytes> records;
    for (const Geometry& g : variants()) {
        records.push_back(encode(g, false));
        records.push_back(encode(g, true));
    }
    // An outline with SRID and Z, so that cuts also fall inside the SRID and between the ordinates
    // of a vertex.
    records.push_back(B().head(0xA0000003u)
                          .u32(4326)
                          .u32(1)
                          .u32(3)
                          .xy(0, 0)
                          .f64(1)
                          .xy(1, 0)
                          .f64(1)
                          .xy(0, 1)
                          .f64(1)
                          .done());
    // The deepest nesting accepted, which puts cuts into the header and count of every level.
    records.push_back(nested(8));
    // None of the members gives a geometry, so a missing tail has to be noticed by structure
    // alone, not by a lost shape.
    records.push_back(collection(7, {line_rec({{0, 0}}), point_rec(kNaN, kNaN), polygon_rec({})}));
    for (std::size_t r = 0; r < records.size(); ++r) {
        const Bytes& full = records[r];
        {
            // First makes sure that the complete record is readable and used to its last byte.
            // Only then does each shorter prefix, the empty one included, have to fail.
            Cursor cur(full);
            ASSERT_TRUE(read_geometry(cur).has_value()) << r;
            EXPECT_EQ(cur.pos, full.size()) << r;
        }
        for (std::size_t len = 0; len < full.size(); ++len) {
            // A vector of its own with exactly len bytes, so the rest is really absent and not
            // just behind a shorter view.
            const Bytes cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(len));
            Cursor cur(cut);
            EXPECT_FALSE(read_geometry(cur).has_value()) << "record " << r << " cut at " << len;
            EXPECT_EQ(parse(cut), std::nullopt);
        }
    }
}

TEST(WkbRead, ByteStringsOfEitherKind) {
    const Bytes b = point_rec(1, 2);
    // Built from iterators, because the record contains zero bytes and a C string would end at the
    // first of them; the view keeps the full length too.
    const std::string s(b.begin(), b.end());
    EXPECT_EQ(parse(std::string_view(s)), Geometry::point(1, 2));
    // The braces matter: with parentheses this line would declare a function taking a string_view
    // named s.
    Cursor cur{std::string_view(s)};
    EXPECT_TRUE(read_geometry(cur).has_value());
}

}  // namespace
}  // namespace orvella::geom::wkb
