/*
 * Checks parse_ewkt through tables of text with the expected outcome: the geometry and SRID, the
 * notes about curves and left-out members, or the exact refusal message. A result can succeed and
 * yet hold no geometry, which is how EMPTY text reads, so success and presence are checked
 * separately. Expected geometries are built in the same multi-part form the reader gives for lines
 * and polygons. The last tests pin the limits on nesting and coordinate count, and which error
 * wins when a text has several.
 */
#include "data/wkt/wkt.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "geom/arcs.hpp"

namespace {

using orvella::data::wkt::parse_ewkt;
using orvella::geom::Coord;
using orvella::geom::Geometry;
using orvella::geom::MultiLineString;
using orvella::geom::MultiPoint;
using orvella::geom::MultiPolygon;
using orvella::geom::Point;

Geometry pt(double x, double y) {
    return Geometry::point(x, y);
}
// A LINESTRING is read as a multi-line with a single part, so the expected value needs the same
// wrapping to compare equal.
Geometry line(std::vector<Coord> c) {
    return Geometry(MultiLineString{{std::move(c)}});
}

// One accepted text. A missing geometry here means the text is valid but empty, and a missing srid
// means there was no prefix, which differs from an explicit SRID=0.
struct Good {
    std::string text;
    std::optional<Geometry> geometry;
    std::optional<std::uint32_t> srid;
};

// Z and M values are read and dropped, so POINTM (1 2 5) equals POINT (1 2). Without a comma,
// LINESTRING (0 0 1 1) is one four-number coordinate and leaves the single vertex 0 0. A ring is
// kept as written, neither closed nor refused for having two positions.
TEST(WktGeometry, ReadsTheSevenKindsAndPrefix) {
    const MultiPolygon poly_with_hole{
        {{{{0, 0}, {4, 0}, {4, 4}, {0, 0}}, {{1, 1}, {2, 1}, {2, 2}, {1, 1}}}}};
    const MultiPoint two_points{{{1, 2}, {3, 4}}};
    const std::vector<Good> cases = {
        {"POINT (1 2)", pt(1, 2), {}},
        {"point(1 2)", pt(1, 2), {}},
        {"Point[1 2]", pt(1, 2), {}},
        {"POINT(1 2)", pt(1, 2), {}},
        {"  \t POINT(1 2)\u00a0\n", pt(1, 2), {}},
        {"POINT Z (1 2 3)", pt(1, 2), {}},
        {"POINTZ (1 2 3)", pt(1, 2), {}},
        {"POINT ZM (1 2 3 4)", pt(1, 2), {}},
        {"POINTM (1 2 5)", pt(1, 2), {}},
        {"POINT (-.5 +3e0)", pt(-0.5, 3), {}},
        {"POINT (1e-5 2)", pt(1e-5, 2), {}},
        {"LINESTRING (0 0, 1 1)", line({{0, 0}, {1, 1}}), {}},
        {"LINESTRING (0 0 1 1)", line({{0, 0}}), {}},
        {"LINESTRINGM (0 0 9, 1 1 9)", line({{0, 0}, {1, 1}}), {}},
        {"POLYGON ((0 0, 4 0, 4 4, 0 0), (1 1, 2 1, 2 2, 1 1))", Geometry(poly_with_hole), {}},
        {"POLYGON ((0 0, 1 1))", Geometry(MultiPolygon{{{{{0, 0}, {1, 1}}}}}), {}},
        {"MULTIPOINT (1 2, 3 4)", Geometry(two_points), {}},
        {"MULTIPOINT ((1 2), (3 4))", Geometry(two_points), {}},
        {"MULTIPOINT ((1 2), 3 4)", Geometry(two_points), {}},
        {"MULTILINESTRING ((0 0, 1 1), (2 2, 3 3))",
         Geometry(MultiLineString{{{{0, 0}, {1, 1}}, {{2, 2}, {3, 3}}}}),
         {}},
        {"MULTIPOLYGON (((0 0, 1 0, 1 1, 0 0)), ((5 5, 6 5, 6 6, 5 5)))",
         Geometry(MultiPolygon{
             {{{{0, 0}, {1, 0}, {1, 1}, {0, 0}}}, {{{{5, 5}, {6, 5}, {6, 6}, {5, 5}}}}}}),
         {}},
        {"GEOMETRYCOLLECTION (POINT EMPTY, LINESTRING (0 0, 1 1), POINT (5 5))",
         line({{0, 0}, {1, 1}}),
         {}},
        {"GEOMETRYCOLLECTION (POINT EMPTY)", std::nullopt, {}},
        {"POINT EMPTY", std::nullopt, {}},
        {"GEOMETRYCOLLECTION EMPTY", std::nullopt, {}},
        {"CIRCULARSTRING EMPTY", std::nullopt, {}},
        {"POLYGON Z EMPTY", std::nullopt, {}},
        {"SRID=4326;POINT(1 2)", pt(1, 2), 4326u},
        {"srid=4326;point(1 2)", pt(1, 2), 4326u},
        {"SRID= 4326 ;POINT(1 2)", pt(1, 2), 4326u},
        {"SRID=+4326;POINT(1 2)", pt(1, 2), 4326u},
        {"SRID=4294967295;POINT EMPTY", std::nullopt, 4294967295u},
        {"SRID=0;POINT(1 2)", pt(1, 2), 0u},
        {"POINT(1 2 3 4)", pt(1, 2), {}},
    };
    for (const auto& c : cases) {
        const auto r = parse_ewkt(c.text);
        // The message goes to the failure output, so a text refused by mistake shows why.
        ASSERT_TRUE(r.has_value()) << c.text << ": " << r.error();
        // Both sides are optional, so a row with nullopt passes only if the reader found nothing
        // to keep.
        EXPECT_EQ(r->geometry, c.geometry) << c.text;
        EXPECT_EQ(r->srid, c.srid) << c.text;
    }
}

// One refused text and its message. An empty message turns the row round: that text must be read.
struct Bad {
    std::string text;
    std::string message;
};

// Curves and collections: the kind kept, its part count, the vertex count
// beside what geom/arcs draws for the same arcs, and the notes.
TEST(WktGeometry, CurvesAndCollectionsGatherTheirParts) {
    using orvella::geom::GeometryType;
    // Counts the vertices that the arc code draws for a chain of points, so the expected totals
    // follow its step size and need no change when that does.
    auto arc = [](std::vector<Coord> points) {
        std::vector<Coord> out;
        EXPECT_TRUE(orvella::geom::linearise_arc_chain(points, out));
        return out.size();
    };
    // The arc through 0 0, 1 1 and 2 0 is a half circle of radius 1 about 1 0.
    const std::size_t half = arc({{0, 0}, {1, 1}, {2, 0}});
    // Five points are two arcs that share 2 0; together they close the circle.
    const std::size_t circle = arc({{0, 0}, {1, 1}, {2, 0}, {1, -1}, {0, 0}});
    // Parts are counted in whichever multi-part list the geometry holds; anything else, such as a
    // plain point, counts as one.
    auto parts = [](const Geometry& g) -> std::size_t {
        if (const auto* mp = std::get_if<MultiPoint>(&g.value)) return mp->points.size();
        if (const auto* ml = std::get_if<MultiLineString>(&g.value)) return ml->lines.size();
        if (const auto* ma = std::get_if<MultiPolygon>(&g.value)) return ma->polygons.size();
        return 1;
    };
    struct Case {
        std::string text;
        GeometryType kind;
        std::size_t parts;
        std::size_t vertices;
        bool curved;
        std::uint64_t left_out;
    };
    // Joined curves keep a shared end once: the compound curve adds only -1 0 and 3 0 to the arc,
    // hence half + 2. Empty members add no part and aren't counted as left out. A collection keeps
    // the kind of its first non-empty member, so the one starting with POINT (1 1) gathers three
    // points and leaves out the line and the nested polygon. In the last row curved is true
    // although the arc itself is left out.
    const std::vector<Case> cases = {
        {"CIRCULARSTRING (0 0, 1 1, 2 0)", GeometryType::Polyline, 1, half, true, 0},
        {"CIRCULARSTRING ZM (0 0 1 2, 1 1 1 2, 2 0 1 2)", GeometryType::Polyline, 1, half, true, 0},
        {"COMPOUNDCURVE ((-1 0, 0 0), CIRCULARSTRING (0 0, 1 1, 2 0), LINESTRING (2 0, 3 0))",
         GeometryType::Polyline, 1, half + 2, true, 0},
        {"CURVEPOLYGON (CIRCULARSTRING (0 0, 1 1, 2 0, 1 -1, 0 0), (0.5 0, 1 0.5, 1 0, 0.5 0))",
         GeometryType::Polygon, 1, circle + 4, true, 0},
        {"MULTICURVE ((5 5, 6 6), CIRCULARSTRING (0 0, 1 1, 2 0), COMPOUNDCURVE EMPTY)",
         GeometryType::Polyline, 2, 2 + half, true, 0},
        {"MULTISURFACE Z (((0 0 1, 1 0 1, 1 1 1, 0 0 1)), POLYGON EMPTY,"
         " CURVEPOLYGON (CIRCULARSTRING (0 0, 1 1, 2 0, 1 -1, 0 0)))",
         GeometryType::Polygon, 2, 4 + circle, true, 0},
        {"GEOMETRYCOLLECTION (POINT EMPTY, LINESTRING (0 0, 1 1), POINT (5 5))",
         GeometryType::Polyline, 1, 2, false, 1},
        {"GEOMETRYCOLLECTION (POINT (1 1), MULTIPOINT (2 2, 3 3), LINESTRING (0 0, 1 1),"
         " GEOMETRYCOLLECTION (POLYGON ((0 0, 1 0, 1 1, 0 0))))",
         GeometryType::Point, 3, 3, false, 2},
        {"GEOMETRYCOLLECTION (POLYGON ((0 0, 1 0, 1 1, 0 0)), CIRCULARSTRING (0 0, 1 1, 2 0))",
         GeometryType::Polygon, 1, 4, true, 1},
    };
    for (const auto& c : cases) {
        const auto r = parse_ewkt(c.text);
        ASSERT_TRUE(r.has_value()) << c.text << ": " << r.error();
        // Guards the dereferences below, since a successful read may hold no geometry.
        ASSERT_TRUE(r->geometry.has_value()) << c.text;
        EXPECT_EQ(r->geometry->layer_kind(), c.kind) << c.text;
        EXPECT_EQ(parts(*r->geometry), c.parts) << c.text;
        EXPECT_EQ(r->geometry->vertex_count(), c.vertices) << c.text;
        EXPECT_EQ(r->notes.curved, c.curved) << c.text;
        EXPECT_EQ(r->notes.left_out, c.left_out) << c.text;
    }
}

TEST(WktGeometry, RefusesWithTheSystemsWords) {
    // X and Y must fit a double, but an overflowing third number passes because it is dropped.
    // Spaces around the name's '=' stop the text from counting as a prefix, so the tokenizer
    // refuses the '=' itself. 4294967296 is one past the largest 32-bit SRID. A byte that isn't
    // valid UTF-8 is shown as the replacement character, and the Z of TRIANGLEZ is cut from the
    // name in the message.
    const std::vector<Bad> cases = {
        {"POINT (1)", "a coordinate needs two to four numbers"},
        {"POINT (1 2 3 4 5)", "a coordinate needs two to four numbers"},
        {"POINT (1,2)", "a coordinate needs two to four numbers"},
        {"POINT (1e999 2)", "a coordinate needs two to four numbers"},
        {"POINT (1 2 1e999)", std::string()},  // a dropped Z may be anything that reads
        {"POINT 1 2", "expected Open"},
        {"POINT (1 2", "expected Close"},
        {"POINT", "expected Open"},
        {"LINESTRING (0 0, 1 1", "expected ',' or ')'"},
        {"LINESTRING (0 0 1 1 1)", "a coordinate needs two to four numbers"},
        {"LINESTRING (0 0; 1 1)", "an unexpected ';'"},
        {"MULTIPOINT (EMPTY)", "a coordinate needs two to four numbers"},
        {"MULTIPOINT ((1 2) (3 4))", "expected ',' or ')'"},
        {"GEOMETRYCOLLECTION ()", "expected a geometry type"},
        {"CIRCULARSTRING (0 0, 1 1)",
         "a circular string needs an odd number of positions, at least 3"},
        {"COMPOUNDCURVE ((0 0, 1 1), POINT (1 1))",
         "a compound curve has line strings and circular strings"},
        {"COMPOUNDCURVE (COMPOUNDCURVE ((0 0, 1 1)))",
         "a compound curve has line strings and circular strings"},
        {"MULTICURVE (POINT (1 1))", "expected a curve"},
        {"MULTISURFACE (LINESTRING (0 0, 1 1))", "expected a surface"},
        {"CURVEPOLYGON (CIRCULARSTRING (0 0, 1 1, 2 0)", "expected ',' or ')'"},
        {"GEOMETRYCOLLECTION (CIRCLE (1 2))", "'CIRCLE' geometries aren't read"},
        {"TRIANGLEZ ((0 0, 1 0, 0 1, 0 0))", "'TRIANGLE' geometries aren't read"},
        {"SRID = 4326;POINT(1 2)", "an unexpected '='"},
        {"SRID=4326 POINT(1 2)", "an SRID= without the ';' before its geometry"},
        {"SRID=;POINT(1 2)", "a bad SRID"},
        {"SRID=-1;POINT(1 2)", "a bad SRID"},
        {"SRID=4294967296;POINT(1 2)", "a bad SRID"},
        {"SRID=43 26;POINT(1 2)", "a bad SRID"},
        {"SRID=4326;", "expected a geometry type"},
        {"POINT (1 2) x", "text after the geometry"},
        {"POINT (1 2) POINT (3 4)", "text after the geometry"},
        {"POINT (1;2)", "an unexpected ';'"},
        {"POINT (1 - 2)", "a bad number '-'"},
        {"POINT (1-2 3)", "a bad number '1-2'"},
        {"POINT (1.2.3 3)", "a bad number '1.2.3'"},
        {"POINT 1 2 ;", "an unexpected ';'"},
        {"POINT (1 2) \xc3\xa9", "an unexpected '\xc3\xa9'"},
        {"POINT (1 2) \xff", "an unexpected '\xef\xbf\xbd'"},
        {"", "expected a geometry type"},
        {"  \t\n ", "expected a geometry type"},
        {"(1 2)", "expected a geometry type"},
    };
    for (const auto& c : cases) {
        const auto r = parse_ewkt(c.text);
        // An empty message marks a text that must be read; there is no error to compare.
        if (c.message.empty()) {
            EXPECT_TRUE(r.has_value()) << c.text;
            continue;
        }
        ASSERT_FALSE(r.has_value()) << c.text;
        EXPECT_EQ(r.error(), c.message) << c.text;
    }
}

// Wraps the inner text in the given number of collections: two around POINT EMPTY give
// GEOMETRYCOLLECTION (GEOMETRYCOLLECTION (POINT EMPTY)).
std::string nested(int collections, const std::string& inner) {
    std::string s;
    for (int i = 0; i < collections; ++i) s += "GEOMETRYCOLLECTION (";
    s += inner;
    for (int i = 0; i < collections; ++i) s += ")";
    return s;
}

// Eight collections around a geometry are the deepest that read, and the ninth is refused.
TEST(WktGeometry, CollectionNestingLimit) {
    const auto eight = parse_ewkt(nested(8, "POINT (1 2)"));
    ASSERT_TRUE(eight.has_value()) << eight.error();
    // The collections leave no trace in the result: a lone point comes out as a plain point, not
    // as a multipoint of one.
    EXPECT_EQ(eight->geometry, pt(1, 2));
    const auto eight_empty = parse_ewkt(nested(8, "POINT EMPTY"));
    ASSERT_TRUE(eight_empty.has_value());
    EXPECT_FALSE(eight_empty->geometry.has_value());
    // The depth is refused whatever lies inside, so an empty innermost geometry doesn't get round
    // the limit.
    for (const char* inner : {"POINT (1 2)", "POINT EMPTY"}) {
        const auto nine = parse_ewkt(nested(9, inner));
        ASSERT_FALSE(nine.has_value());
        EXPECT_EQ(nine.error(), "geometry collections nested too deep");
    }
}

TEST(WktGeometry, CoordinateLimitCountsWhileReading) {
    // Five million coordinates are read; one more is refused.
    std::string text = "MULTIPOINT (";
    // A later pair such as ",1 2" takes four bytes, so five per coordinate leaves room to spare
    // and the string isn't reallocated while it grows to about 20 MB.
    text.reserve(5'000'001 * 5 + 20);
    // The first pair has no comma before it.
    for (int i = 0; i < 5'000'000; ++i) text += i ? ",1 2" : "1 2";
    // The closing bracket goes on a copy, which leaves text open for the longer list below.
    const auto ok = parse_ewkt(text + ")");
    ASSERT_TRUE(ok.has_value()) << ok.error();
    EXPECT_EQ(std::get<MultiPoint>(ok->geometry->value).points.size(), 5'000'000u);
    // The limit is met while reading, before the leftover text is seen.
    const auto over = parse_ewkt(text + ",1 2) x");
    ASSERT_FALSE(over.has_value());
    // If the count were checked only after the whole text was read, the stray x would give "text
    // after the geometry" instead.
    EXPECT_EQ(over.error(), "too many coordinates");
}

TEST(WktGeometry, TokenizingErrorsComeBeforeGrammarErrors) {
    // The grammar would fail at the first token, but a bad character later in
    // the text is reported first.
    const auto r = parse_ewkt("LINESTRING 0 0, 1 1 @");
    ASSERT_FALSE(r.has_value());
    // Without the '@' the missing bracket would be the error, as "POINT 1 2" shows in the refusal
    // table.
    EXPECT_EQ(r.error(), "an unexpected '@'");
    const auto n = parse_ewkt("POINT 1 2 (3 4 5e)");
    ASSERT_FALSE(n.has_value());
    // The number has an exponent mark with no digits. It sits well past the missing bracket, and
    // still its error is the one reported.
    EXPECT_EQ(n.error(), "a bad number '5e'");
}

}  // namespace
