/*
 * Tests bulk conversion of coordinates, lists of coordinate lists and whole geometries between a
 * projected system and longitude/latitude. Expected values come from the transform's own
 * single-pair calls, so the tests pin how the bulk functions treat position, shape, axis order and
 * failure rather than the projection formulas. A pair that can't be converted becomes a pair of
 * quiet NaNs while its neighbours convert as usual. The axis-ordered functions swap first and
 * transform second, and with a null transform they pass values through without a finiteness check.
 * The coordinate helpers at the top serve both the list tests and the geometry tests.
 */
#include "data/crs/reproject.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "crs_helpers.hpp"
#include "testing.hpp"

namespace {

using orvella::data::CrsTransform;
using orvella::geom::Coord;
using orvella::geom::Geometry;
using orvella::geom::MultiLineString;
using orvella::geom::MultiPoint;
using orvella::geom::MultiPolygon;
using orvella::geom::Point;
using namespace orvella::data;

using orvella::tests::kInf;
using orvella::tests::kNaN;
// Sign bit clear, exponent all ones and only the top fraction bit set. The failure marker is
// compared as bits because a NaN never equals itself under ==.
constexpr std::uint64_t kQuietNaNBits = 0x7FF8000000000000ull;

// Both ordinates must carry the exact marker. A pair with one NaN, or with a NaN of another
// payload, does not count as failed.
bool is_failed(Coord c) {
    return std::bit_cast<std::uint64_t>(c.x) == kQuietNaNBits &&
           std::bit_cast<std::uint64_t>(c.y) == kQuietNaNBits;
}

// Same value bit for bit, or both the failed NaN pair.
void expect_coord(Coord got, Coord want, const std::string& where) {
    // Only want.x picks the branch, so an expected failure has to be written with NaN in x.
    if (std::isnan(want.x)) {
        EXPECT_TRUE(is_failed(got)) << where << ": got " << got.x << "," << got.y;
    } else {
        EXPECT_EQ(got, want) << where;
    }
}

// Compares position by position, so a result that dropped a failed pair and moved the later ones
// up would be caught by the size check or by the index in the message.
void expect_coords(const std::vector<Coord>& got, const std::vector<Coord>& want,
                   const std::string& where) {
    // A fatal assertion leaves only this helper, which keeps the loop below from reading past the
    // end of want. The calling test carries on.
    ASSERT_EQ(got.size(), want.size()) << where;
    for (std::size_t i = 0; i < got.size(); ++i)
        expect_coord(got[i], want[i], where + " #" + std::to_string(i));
}

using orvella::tests::wgs84_sinusoidal;

// Pins the exact bit pattern, since is_failed relies on it in the other tests.
TEST(FailedCoordinate, IsTheQuietNaN) {
    EXPECT_EQ(std::bit_cast<std::uint64_t>(failed_coordinate_value()), kQuietNaNBits);
}

TEST(CoordLists, ConvertEachPairAtItsOwnPosition) {
    const auto ident = CrsTransform::identity();
    const auto wm = CrsTransform::web_mercator();
    const auto sinu = CrsTransform::sinusoidal(wgs84_sinusoidal());
    const Coord F{kNaN, kNaN};  // expected failure
    // The single-pair calls return an optional that is dereferenced unchecked, so these two
    // helpers may only be given points the transform accepts.
    auto to = [](const CrsTransform& t, double x, double y) { return *t.to_lonlat(x, y); };
    auto from = [](const CrsTransform& t, double x, double y) { return *t.from_lonlat(x, y); };

    enum class Op { To, From, Axis };
    // One row of the table. The swap flag is read only for Op::Axis, and t may be null only there,
    // because the other two operations dereference it.
    struct Case {
        const char* name;
        Op op;
        const CrsTransform* t;
        bool swap;
        std::vector<Coord> in, want;
    };
    // Failing rows place the bad pair beside good ones to show that it fails alone. An easting for
    // longitude 1e308 needs a factor of about 111319 metres per degree, which exceeds the largest
    // double, about 1.8e308. The northing 2e7 is about twice the 1e7 metres from equator to pole.
    // In the swap row {2e6, 1e6} becomes (1e6, 2e6) before the transform sees it, so the opposite
    // order would give another point.
    const Case cases[] = {
        {"empty to", Op::To, &wm, false, {}, {}},
        {"empty from", Op::From, &wm, false, {}, {}},
        {"empty axis", Op::Axis, nullptr, true, {}, {}},
        {"identity keeps finite, fails non-finite",
         Op::To,
         &ident,
         false,
         {{1, 2}, {kNaN, 0}, {-3.5, 1e300}, {0, kInf}},
         {{1, 2}, F, {-3.5, 1e300}, F}},
        {"identity given to the axis form still fails non-finite",
         Op::Axis,
         &ident,
         false,
         {{1, 2}, {kNaN, 3}},
         {{1, 2}, F}},
        {"no transform passes non-finite through",
         Op::Axis,
         nullptr,
         false,
         {{kInf, 1}, {2, 3}},
         {{kInf, 1}, {2, 3}}},
        {"swap without transform exchanges every pair",
         Op::Axis,
         nullptr,
         true,
         {{52.1, 4.3}, {-1, 2}, {kNaN, 7}},
         {{4.3, 52.1}, {2, -1}, {7, kNaN}}},
        {"web mercator to",
         Op::To,
         &wm,
         false,
         {{1e6, 2e6}, {kNaN, 0}, {-5e5, 0}},
         {to(wm, 1e6, 2e6), F, to(wm, -5e5, 0)}},
        {"web mercator from, overflowing easting fails alone",
         Op::From,
         &wm,
         false,
         {{10, 20}, {1e308, 0}, {-30, -40}},
         {from(wm, 10, 20), F, from(wm, -30, -40)}},
        {"swap happens before the transform",
         Op::Axis,
         &wm,
         true,
         {{2e6, 1e6}},
         {to(wm, 1e6, 2e6)}},
        {"sinusoidal beyond the pole fails alone",
         Op::To,
         &sinu,
         false,
         {{1e5, 1e5}, {0, 2e7}, {-1e5, -1e5}},
         {to(sinu, 1e5, 1e5), F, to(sinu, -1e5, -1e5)}},
    };
    for (const auto& c : cases) {
        std::vector<Coord> got;
        switch (c.op) {
            case Op::To:
                got = coords_to_lonlat(c.in, *c.t);
                break;
            case Op::From:
                got = coords_from_lonlat(c.in, *c.t);
                break;
            case Op::Axis:
                got = coords_to_lonlat_axis_ordered(c.in, c.swap, c.t);
                break;
        }
        // A copied pair may hold a single NaN, as when {NaN, 7} is swapped to {7, NaN}. That is
        // not the failure pair expect_coord knows, so these rows are compared ordinate by
        // ordinate.
        if (c.op == Op::Axis && !c.t) {
            // Without a transform the values are copied, NaN payloads included.
            ASSERT_EQ(got.size(), c.want.size()) << c.name;
            for (std::size_t i = 0; i < got.size(); ++i) {
                // Comparing bits lets a NaN match itself, which == on doubles would refuse.
                EXPECT_EQ(std::bit_cast<std::uint64_t>(got[i].x),
                          std::bit_cast<std::uint64_t>(c.want[i].x))
                    << c.name;
                EXPECT_EQ(std::bit_cast<std::uint64_t>(got[i].y),
                          std::bit_cast<std::uint64_t>(c.want[i].y))
                    << c.name;
            }
        } else {
            expect_coords(got, c.want, c.name);
        }
    }
}

TEST(CoordLists, ListsOfListsKeepTheirShape) {
    const auto wm = CrsTransform::web_mercator();
    EXPECT_TRUE(coord_lists_to_lonlat({}, wm).empty());
    EXPECT_TRUE(coord_lists_from_lonlat({}, wm).empty());
    EXPECT_TRUE(coord_lists_to_lonlat_axis_ordered({}, true, nullptr).empty());

    // The empty middle list must survive as an empty list so that the third keeps index 2. The
    // third holds one pair with an infinite latitude, which fails without removing the list.
    const std::vector<std::vector<Coord>> lists{{{10, 20}, {30, 40}}, {}, {{-10, kInf}}};
    const auto from = coord_lists_from_lonlat(lists, wm);
    ASSERT_EQ(from.size(), 3u);
    expect_coords(from[0], {*wm.from_lonlat(10, 20), *wm.from_lonlat(30, 40)}, "from 0");
    EXPECT_TRUE(from[1].empty());
    expect_coords(from[2], {{kNaN, kNaN}}, "from 2");

    const auto back = coord_lists_to_lonlat(from, wm);
    ASSERT_EQ(back.size(), 3u);
    ASSERT_EQ(back[0].size(), 2u);
    // The round trip goes through rounded floating-point steps, so the result is held to 1e-9
    // degrees instead of exact equality.
    EXPECT_NEAR(back[0][1].x, 30, 1e-9);
    EXPECT_NEAR(back[0][1].y, 40, 1e-9);
    // The failed pair from the first conversion is fed back in and has to come out as the failure
    // marker again.
    EXPECT_TRUE(is_failed(back[2][0]));

    const auto swapped = coord_lists_to_lonlat_axis_ordered(lists, true, nullptr);
    ASSERT_EQ(swapped.size(), 3u);
    EXPECT_EQ(swapped[0], (std::vector<Coord>{{20, 10}, {40, 30}}));
    EXPECT_TRUE(swapped[1].empty());
    // {-10, inf} becomes {inf, -10}. Infinity survives because there is no transform to reject it.
    EXPECT_EQ(swapped[2][0].x, kInf);
}

TEST(GeometryConversion, MiddlePointOutsideTheDomainBecomesNaN) {
    const auto wm = CrsTransform::web_mercator();
    const Geometry g = geometry_from_lonlat(Geometry(MultiPoint{{{1, 2}, {1e308, 0}, {3, 4}}}), wm);
    const auto* mp = std::get_if<MultiPoint>(&g.value);
    ASSERT_NE(mp, nullptr);
    expect_coords(mp->points, {*wm.from_lonlat(1, 2), {kNaN, kNaN}, *wm.from_lonlat(3, 4)},
                  "multipoint");
}

TEST(GeometryConversion, EveryVariantKeepsItsShapeAndOrder) {
    const auto wm = CrsTransform::web_mercator();
    auto f = [&](double x, double y) { return *wm.from_lonlat(x, y); };
    // Each expected geometry is built point by point with f. Empty lines, an empty polygon and a
    // polygon with two rings show that no nesting level is dropped or merged.
    const std::vector<std::pair<Geometry, Geometry>> cases = {
        {Geometry::point(5, 6), Geometry(Point{f(5, 6)})},
        {Geometry(MultiPoint{}), Geometry(MultiPoint{})},
        {Geometry(MultiLineString{}), Geometry(MultiLineString{})},
        {Geometry(MultiLineString{{{{0, 0}, {1, 1}}, {}, {{2, 2}}}}),
         Geometry(MultiLineString{{{f(0, 0), f(1, 1)}, {}, {f(2, 2)}}})},
        {Geometry(MultiPolygon{
             {{{{0, 0}, {4, 0}, {4, 4}, {0, 0}}, {{1, 1}, {2, 1}, {1, 1}}}, {}, {{{9, 9}}}}}),
         Geometry(MultiPolygon{{{{f(0, 0), f(4, 0), f(4, 4), f(0, 0)}, {f(1, 1), f(2, 1), f(1, 1)}},
                                {},
                                {{f(9, 9)}}}})},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // No tolerance is allowed here: geometry conversion must give the same doubles as the
        // single-pair call. This works because the inputs are all finite and no NaN has to compare
        // equal.
        EXPECT_EQ(geometry_from_lonlat(cases[i].first, wm), cases[i].second) << "case " << i;
    }
}

TEST(GeometryConversion, AxisOrderedSwapsThenConverts) {
    const Geometry swapped =
        geometry_to_lonlat_axis_ordered(Geometry::point(52.1, 4.3), true, nullptr);
    EXPECT_EQ(swapped, Geometry::point(4.3, 52.1));
    const Geometry kept =
        geometry_to_lonlat_axis_ordered(Geometry::point(52.1, 4.3), false, nullptr);
    EXPECT_EQ(kept, Geometry::point(52.1, 4.3));

    const auto wm = CrsTransform::web_mercator();
    // The first vertex {2e6, 1e6} is swapped to (1e6, 2e6) and then converted. The origin is the
    // same either way round.
    const Geometry lines = geometry_to_lonlat_axis_ordered(
        Geometry(MultiLineString{{{{2e6, 1e6}, {0, 0}}}}), true, &wm);
    EXPECT_EQ(lines, Geometry(MultiLineString{{{*wm.to_lonlat(1e6, 2e6), *wm.to_lonlat(0, 0)}}}));

    const auto ident = CrsTransform::identity();
    // A non-null identity transform still checks for finite values, so {NaN, 3} fails as a pair
    // and its valid 3 is lost too.
    const Geometry poly = geometry_to_lonlat_axis_ordered(
        Geometry(MultiPolygon{{{{{1, 2}, {kNaN, 3}}}}}), false, &ident);
    const auto& ring = std::get<MultiPolygon>(poly.value).polygons.at(0).at(0);
    EXPECT_EQ(ring[0], (Coord{1, 2}));
    EXPECT_TRUE(is_failed(ring[1]));
}

TEST(GeometryConversion, ToLonLatInvertsFromLonLat) {
    const auto wm = CrsTransform::web_mercator();
    const Geometry g(MultiPolygon{{{{{10, 50}, {11, 50}, {11, 51}, {10, 50}}}}});
    const Geometry back = geometry_to_lonlat(geometry_from_lonlat(g, wm), wm);
    const auto& a = std::get<MultiPolygon>(g.value).polygons[0][0];
    const auto& b = std::get<MultiPolygon>(back.value).polygons[0][0];
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        EXPECT_NEAR(a[i].x, b[i].x, 1e-9);
        EXPECT_NEAR(a[i].y, b[i].y, 1e-9);
    }
}

TEST(GeometryConversion, ReusesTheGeometrysOwnLists) {
    const auto wm = CrsTransform::web_mercator();
    Geometry lines(MultiLineString{{{{0, 0}, {1, 1}}, {{2, 2}, {3, 3}, {4, 4}}}});
    auto& ml = std::get<MultiLineString>(lines.value);
    // The addresses are taken before the move and later only compared, never dereferenced. A
    // conversion that built new vectors would show other addresses.
    const void* outer = ml.lines.data();
    const void* inner = ml.lines[1].data();
    // The move is essential: passing lines as an lvalue would copy the vectors and give them new
    // storage.
    const Geometry out = geometry_from_lonlat(std::move(lines), wm);
    const auto& res = std::get<MultiLineString>(out.value);
    EXPECT_EQ(static_cast<const void*>(res.lines.data()), outer);
    EXPECT_EQ(static_cast<const void*>(res.lines[1].data()), inner);
}

}  // namespace
