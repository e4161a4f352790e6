/*
 * Checks the cleaning of polygons, the mask of raster cells a zone covers and the band statistics
 * taken under such a mask, mostly against tables worked out by hand. Small rasters of one-degree
 * cells hold samples counting up from 1, so a cell's value tells its place and sums are easy to
 * follow. Cleaning takes rings as they stand or through a transform to longitude/latitude; masks
 * and statistics start from longitude/latitude rings and put them on the raster's own grid. Two
 * tests ask outside tools instead: PROJ for the coordinates and gdal_rasterize for the covered
 * cells.
 */
#include "analysis/raster/zones.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "analysis/analysis_peers.hpp"
#include "analysis/raster/zone_grids.hpp"
#include "data/crs/crs.hpp"
#include "data/raster.hpp"
#include "temp_dir.hpp"

namespace orvella::analysis::rasterops::zones_test {

using geom::Coord;
using geom::Polygon;
using geom::Ring;

// NaN compares unequal even to itself, so it stands only in inputs here; the rejected rings are
// judged by their error, never by comparing coordinates.
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

// Gives the corners counter-clockwise when x0 < x1 and y0 < y1, without repeating the first:
// box(0, 0, 2, 1) is (0,0), (2,0), (2,1), (0,1). The edge back to the start is implied.
Ring box(double x0, double y0, double x1, double y1) {
    return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
}

// A lon/lat raster of width x height one-degree cells, its north-west corner
// at (0, height), one band per sample list.
data::RasterGrid grid(std::uint32_t width, std::uint32_t height,
                      std::vector<std::vector<float>> bands, std::optional<double> nodata = {}) {
    data::GridParts parts;
    parts.name = "r";
    parts.width = width;
    parts.height = height;
    parts.bands = std::move(bands);
    // The negative row step puts row 0 in the north, so the centre of row r lies at y = height - r
    // - 0.5. With a height of 4, row 2 has its centre at y 1.5.
    parts.georef = data::GeoTransform{0.0, static_cast<double>(height), 1.0, -1.0};
    parts.nodata = nodata;
    auto made = data::RasterGrid::make(std::move(parts));
    EXPECT_TRUE(made) << made.error();
    return std::move(*made);
}

// Samples run row by row from 1, so in a raster w columns wide the cell at (row, col) holds row *
// w + col + 1. With w = 4, row 2, column 1 holds 10.
std::vector<float> ramp(std::size_t n) {
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<float>(i + 1);
    return v;
}

TEST(PolygonErrorText, ReadsAsTheCheckReportsIt) {
    EXPECT_EQ(PolygonError::no_rings().text(), "polygon has no rings");
    EXPECT_EQ(PolygonError::exterior("non-finite coordinate").text(),
              "exterior ring is invalid: non-finite coordinate");
    EXPECT_EQ(PolygonError::in_hole(2, "fewer than 3 vertices").text(),
              "hole 2 is invalid: fewer than 3 vertices");
}

// Rings are checked exterior first, then the holes counted from 1, and the first bad ring decides
// the error. "bad first hole" has a NaN in its second hole too, yet the short first hole is the
// one reported.
TEST(CleanPolygon, ChecksEveryRingInOrder) {
    using K = PolygonError::Kind;
    struct Case {
        const char* what;
        Polygon rings;
        bool ok;
        PolygonError error;
    };
    const Ring tri = {{0, 0}, {1, 0}, {0, 1}};
    // The count is of points as given, not of distinct ones: this ring has only two different
    // points but still passes the minimum of three.
    const Ring closed3 = {{0, 0}, {1, 0}, {0, 0}};
    const Ring two = {{0, 0}, {1, 1}};
    const Ring with_nan = {{0, 0}, {kNan, 0}, {0, 1}};
    const Ring with_inf = {{0, 0}, {1, 0}, {0, std::numeric_limits<double>::infinity()}};
    const Case cases[] = {
        {"three points", {tri}, true, {}},
        {"third repeats the first", {closed3}, true, {}},
        {"no rings", {}, false, {K::NoRings, 0, ""}},
        {"two points", {two}, false, {K::ExteriorInvalid, 0, "fewer than 3 vertices"}},
        {"nan", {with_nan}, false, {K::ExteriorInvalid, 0, "non-finite coordinate"}},
        {"inf", {with_inf}, false, {K::ExteriorInvalid, 0, "non-finite coordinate"}},
        {"bad first hole",
         {tri, two, with_nan},
         false,
         {K::HoleInvalid, 1, "fewer than 3 vertices"}},
        {"bad second hole",
         {tri, tri, with_nan},
         false,
         {K::HoleInvalid, 2, "non-finite coordinate"}},
        // The point check comes before the count.
        {"short ring with nan",
         {Ring{{kNan, 0}}},
         false,
         {K::ExteriorInvalid, 0, "non-finite coordinate"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Without a transform the coordinates are taken as they stand, so a good polygon must come
        // back equal to its input.
        const auto got = clean_polygon(c.rings, nullptr);
        ASSERT_EQ(static_cast<bool>(got), c.ok);
        if (c.ok) {
            EXPECT_EQ(*got, c.rings);
        } else {
            EXPECT_EQ(got.error(), c.error);
        }
    }
}

// The part number goes into the detail text and counts from 0, while holes count from 1: the third
// ring of the first part is "hole 2" with "part 0: ..." in front of the detail. An empty list and
// a part without rings both give the plain NoRings error, which names no part.
TEST(CleanPolygons, NamesThePartThatFailed) {
    using K = PolygonError::Kind;
    const Ring tri = {{0, 0}, {1, 0}, {0, 1}};
    const Ring two = {{0, 0}, {1, 1}};
    const Ring with_nan = {{0, 0}, {kNan, 0}, {0, 1}};
    struct Case {
        const char* what;
        std::vector<Polygon> parts;
        PolygonError error;
        std::string text;
    };
    const Case cases[] = {
        {"no parts", {}, {K::NoRings, 0, ""}, "polygon has no rings"},
        {"nan in the first part",
         {{with_nan}},
         {K::ExteriorInvalid, 0, "part 0: non-finite coordinate"},
         "exterior ring is invalid: part 0: non-finite coordinate"},
        {"second hole of the first part",
         {{tri, tri, two}, {tri}},
         {K::HoleInvalid, 2, "part 0: fewer than 3 vertices"},
         "hole 2 is invalid: part 0: fewer than 3 vertices"},
        {"second part short",
         {{tri}, {two}},
         {K::ExteriorInvalid, 0, "part 1: fewer than 3 vertices"},
         "exterior ring is invalid: part 1: fewer than 3 vertices"},
        {"a part without rings", {{tri}, {}}, {K::NoRings, 0, ""}, "polygon has no rings"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto got = clean_polygons(c.parts, nullptr);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error(), c.error);
        EXPECT_EQ(got.error().text(), c.text);
    }
    // A good multi-part zone, one part with a hole, keeps its parts and rings in their order.
    const std::vector<Polygon> fine = {{tri}, {tri, tri}};
    const auto ok = clean_polygons(fine, nullptr);
    ASSERT_TRUE(ok);
    EXPECT_EQ(*ok, fine);
}

// Web Mercator rings come back in degrees as PROJ's inverse puts them.
TEST(CleanPolygon, BringsRingsToLonLatAsProjDoes) {
    // These are metres, close to 10 to 11 degrees east and 50 to 51 degrees north: 1113194.9 /
    // 6378137 is about 0.17453 radians, which is 10 degrees.
    const Ring ring = {{1113194.9, 6446275.8},
                       {1224514.4, 6446275.8},
                       {1224514.4, 6621293.7},
                       {1113194.9, 6621293.7}};
    const auto transform = data::CrsTransform::make(data::Crs::epsg(3857));
    ASSERT_TRUE(transform) << transform.error();
    const auto got = clean_polygon({ring}, &*transform);
    ASSERT_TRUE(got);
    auto peer =
        tests::proj_points({"-I", "-f", "%.12f", "+proj=merc", "+a=6378137", "+b=6378137"}, ring);
    ASSERT_TRUE(peer) << peer.error();
    // Both sizes must match before the loop reads the two lists by the same index.
    ASSERT_EQ(peer->size(), ring.size());
    ASSERT_EQ((*got)[0].size(), ring.size());
    for (std::size_t i = 0; i < ring.size(); ++i) {
        // The limit is in degrees; 1e-9 of a degree is about 0.1 mm on the ground, well above the
        // last digit of the 12 decimals asked of PROJ.
        EXPECT_NEAR((*got)[0][i].x, (*peer)[i].x, 1e-9);
        EXPECT_NEAR((*got)[0][i].y, (*peer)[i].y, 1e-9);
    }
}

TEST(CleanPolygon, ReportsAPointTheSystemCannotTake) {
    // The far side of an orthographic view has no longitude/latitude.
    const auto crs = data::Crs::parse("+proj=ortho +lat_0=0 +lon_0=0 +datum=WGS84");
    ASSERT_TRUE(crs) << crs.error();
    const auto transform = data::CrsTransform::make(*crs);
    ASSERT_TRUE(transform) << transform.error();
    const Ring near = {{0, 0}, {1000, 0}, {0, 1000}};
    // The globe's disc in this view has a radius of about 6.4e6 m, and (9e6, 9e6) is some 12.7e6 m
    // from its centre, so no place on Earth projects there.
    const Ring beyond = {{0, 0}, {9e6, 9e6}, {0, 1000}};
    // The near ring passes alone first, so the failure that follows can only come from the second
    // ring.
    ASSERT_TRUE(clean_polygon({near}, &*transform));
    const auto got = clean_polygon({near, beyond}, &*transform);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(), "hole 1 is invalid: coordinate transformation failed");
}

// A mask is a window of columns col0 up to but not including col1 and rows row0 up to row1, with
// one byte per cell in row order. It is cut down to the covered cells, and there is no mask at all
// when no cell centre is covered.
TEST(PolygonMask, CoversTheCellCentresInside) {
    const data::RasterGrid r = grid(4, 4, {ramp(16)});
    struct Case {
        const char* what;
        std::vector<Polygon> parts;
        std::optional<PolygonMask> mask;
        std::vector<std::size_t> skipped;
    };
    // The 3 x 3 window with its middle cleared: the centre (1.5, 1.5) lies inside the hole from
    // 1.2 to 1.8.
    const std::vector<std::uint8_t> ring8 = {1, 1, 1, 1, 0, 1, 1, 1, 1};
    // Rings within one part follow the even-odd rule, while parts are united. On the top row,
    // boxes covering columns 0 to 2 and 1 to 3 leave 1, 0, 0, 1 as rings of one part, but would
    // cover all four columns as two parts. The triangle takes the centres with x + y below 4.2, so
    // one cell in row 0 and four in row 3.
    const Case cases[] = {
        // Rows count from the north: y 1.5 is row 2, y 0.5 row 3.
        {"a 2 x 2 block", {{box(0.2, 0.2, 1.8, 1.8)}}, PolygonMask{0, 2, 2, 4, {1, 1, 1, 1}}, {}},
        {"between centres", {{box(0.6, 0.6, 1.4, 1.4)}}, std::nullopt, {}},
        {"a hole over the middle",
         {{box(0.1, 0.1, 2.9, 2.9), box(1.2, 1.2, 1.8, 1.8)}},
         PolygonMask{0, 3, 1, 4, ring8},
         {}},
        {"partly outside", {{box(-5, -5, 1.9, 1.9)}}, PolygonMask{0, 2, 2, 4, {1, 1, 1, 1}}, {}},
        {"wholly outside", {{box(10, 10, 12, 12)}}, std::nullopt, {}},
        {"two parts united",
         {{box(0.2, 2.2, 2.8, 3.8)}, {box(1.2, 2.2, 3.8, 3.8)}},
         PolygonMask{0, 4, 0, 2, std::vector<std::uint8_t>(8, 1)},
         {}},
        {"overlapping rings of one part cut out",
         {{box(0.2, 3.2, 2.8, 3.8), box(1.2, 3.2, 3.8, 3.8)}},
         PolygonMask{0, 4, 0, 1, {1, 0, 0, 1}},
         {}},
        {"a part without rings is listed",
         {{box(0.2, 0.2, 1.8, 1.8)}, {}},
         PolygonMask{0, 2, 2, 4, {1, 1, 1, 1}},
         {1}},
        {"a short ring is ignored, not listed",
         {{Ring{{0, 0}, {4, 4}}}, {box(2.2, 2.2, 2.8, 2.8)}},
         PolygonMask{2, 3, 1, 2, {1}},
         {}},
        {"a triangle",
         {{Ring{{0.1, 0.1}, {4.1, 0.1}, {0.1, 4.1}}}},
         PolygonMask{0, 4, 0, 4, {1, 0, 0, 0, 1, 1, 0, 0, 1, 1, 1, 0, 1, 1, 1, 1}},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The list starts with an entry of its own to show that polygon_mask appends to it and
        // does not clear what the caller already gathered.
        std::vector<std::size_t> skipped = {7};
        const auto got = polygon_mask(r, c.parts, skipped);
        EXPECT_EQ(got, c.mask);
        std::vector<std::size_t> want = {7};
        want.insert(want.end(), c.skipped.begin(), c.skipped.end());
        EXPECT_EQ(skipped, want);
    }
}

// The zone is in degrees and the raster in metres, so each part has to be projected first. A part
// that cannot be is listed by its index, and the remaining parts still make the mask.
TEST(PolygonMask, ListsAPartTheRasterSystemCannotTake) {
    const auto made = tests::ortho_grid(ramp(16));
    ASSERT_TRUE(made);
    // The first part lies on the far side of the globe; the second covers
    // the cell south-east of the centre.
    const std::vector<Polygon> zone = {{box(170, -5, 175, 5)}, {box(0.1, -1.2, 1.2, -0.1)}};
    std::vector<std::size_t> skipped;
    const auto mask = polygon_mask(*made, zone, skipped);
    EXPECT_EQ(skipped, (std::vector<std::size_t>{0}));
    ASSERT_TRUE(mask);
    // A degree is about 111 km here, so the second box reaches from some 11 km to 133 km east and
    // south of the centre. Of the cell centres, at 50 and 150 km, only the one at 50 km on both
    // axes is inside.
    EXPECT_EQ(*mask, (PolygonMask{2, 3, 2, 3, {1}}));
}

TEST(ZonalStats, SumsTheValidCellsUnderTheMask) {
    // Band 1 holds 1..16, band 2 the same with no-data (-1) and NaN cells.
    std::vector<float> holey = ramp(16);
    // Indices 8, 12 and 13 are three of the four cells in the bottom-left 2 x 2 block, so in band
    // 2 only index 9, with the value 10, is left there. The infinity is left out just as NaN and
    // no-data are.
    holey[8] = -1.0f;
    holey[13] = std::numeric_limits<float>::quiet_NaN();
    holey[12] = std::numeric_limits<float>::infinity();
    const data::RasterGrid r = grid(4, 4, {ramp(16), holey}, -1.0);
    // A band with no valid cell under the zone still gets its entry, equal to a default BandStats,
    // so results stay in step with the requested bands.
    const BandStats none{};
    struct Case {
        const char* what;
        std::vector<std::size_t> bands;
        std::vector<Polygon> parts;
        std::vector<BandStats> want;
    };
    // The bottom-left 2 x 2 block holds 9, 10, 13, 14.
    const BandStats four{4, 46.0, 11.5, 9.0, 14.0, std::sqrt(4.25)};
    const BandStats one{1, 10.0, 10.0, 10.0, 10.0, 0.0};
    const Case cases[] = {
        {"both bands", {0, 1}, {{box(0.2, 0.2, 1.8, 1.8)}}, {four, one}},
        {"the given order", {1, 0}, {{box(0.2, 0.2, 1.8, 1.8)}}, {one, four}},
        {"no bands", {}, {{box(0.2, 0.2, 1.8, 1.8)}}, {}},
        {"no cell", {0, 1}, {{box(0.6, 0.6, 1.4, 1.4)}}, {none, none}},
        {"only no-data", {1}, {{box(0.2, 0.2, 0.8, 1.8)}}, {none}},
        {"top row",
         {0},
         {{box(0.1, 3.1, 3.9, 3.9)}},
         {BandStats{4, 10.0, 2.5, 1.0, 4.0, std::sqrt(1.25)}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::size_t> skipped;
        const auto got = zonal_stats(r, c.bands, c.parts, skipped);
        ASSERT_TRUE(got) << got.error();
        ASSERT_EQ(got->size(), c.want.size());
        for (std::size_t i = 0; i < c.want.size(); ++i) {
            const BandStats& g = (*got)[i];
            const BandStats& w = c.want[i];
            EXPECT_EQ(g.count, w.count);
            // Sums of small whole numbers are exact in doubles, so these may be compared without a
            // tolerance.
            EXPECT_EQ(g.sum, w.sum);
            EXPECT_EQ(g.min, w.min);
            EXPECT_EQ(g.max, w.max);
            // Both sides must agree on having a value before either is read; the checks below look
            // only at the expected side.
            ASSERT_EQ(g.mean.has_value(), w.mean.has_value());
            ASSERT_EQ(g.stddev.has_value(), w.stddev.has_value());
            if (w.mean) EXPECT_DOUBLE_EQ(*g.mean, *w.mean);
            if (w.stddev) EXPECT_NEAR(*g.stddev, *w.stddev, 1e-12);
        }
        EXPECT_TRUE(skipped.empty());
    }
}

TEST(ZonalStats, FailsOnlyWithoutCoordinatesOrForAMissingBand) {
    data::RasterGrid r = grid(2, 2, {ramp(4), ramp(4)});
    const std::vector<Polygon> parts = {{box(0.1, 0.1, 1.9, 1.9)}};
    std::vector<std::size_t> skipped;
    // Band indices count from 0 but the message counts from 1, so index 2 is reported as band 3.
    // The valid band 0 before it does not rescue the call.
    const std::vector<std::size_t> third = {0, 2};
    auto got = zonal_stats(r, third, parts, skipped);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "band index 3 is out of range: r has 2 bands");
    // Only the flag changes, the band asked for next exists, so the error must come from the
    // missing coordinates.
    r.georeferenced = false;
    const std::vector<std::size_t> first = {0};
    got = zonal_stats(r, first, parts, skipped);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "r has no coordinates: georeference it first (raster.georeference)");
}

// The cells an irregular polygon with a hole covers are the cells
// gdal_rasterize burns for it on the same grid.
TEST(PolygonMask, MatchesGdalRasterize) {
    tests::TempDir dir;
    // Vertices are uneven decimals, so that slanted edges pass between cell centres in many ways.
    // Neither ring repeats its first point.
    const Ring outer = {{0.3, 0.2}, {7.7, 1.1}, {5.2, 3.05}, {8.6, 7.9}, {1.0, 6.3}, {2.4, 3.7}};
    const Ring hole = {{3.1, 2.2}, {4.9, 2.6}, {4.2, 5.3}};
    nlohmann::json coords = nlohmann::json::array();
    for (const Ring* ring : {&outer, &hole}) {
        nlohmann::json rc = nlohmann::json::array();
        for (const Coord p : *ring) rc.push_back({p.x, p.y});
        // GeoJSON wants closed rings, so the first point is repeated for GDAL only; the rings
        // given to polygon_mask stay open.
        rc.push_back({(*ring)[0].x, (*ring)[0].y});
        coords.push_back(rc);
    }
    const nlohmann::json doc = {{"type", "FeatureCollection"},
                                {"features",
                                 {{{"type", "Feature"},
                                   {"properties", nlohmann::json::object()},
                                   {"geometry", {{"type", "Polygon"}, {"coordinates", coords}}}}}}};
    dir.put("shape.geojson", doc.dump());
    // The extent 0 0 9 8 with 9 x 8 cells gives the same one-degree grid as grid(9, 8) below. By
    // default gdal_rasterize burns a cell when its centre is inside.
    const auto burnt = tests::run_peer(
        "gdal_rasterize", {"-q", "-burn", "1", "-ot", "Byte", "-init", "0", "-te", "0", "0", "9",
                           "8", "-ts", "9", "8", dir.at("shape.geojson"), dir.at("shape.tif")});
    ASSERT_TRUE(burnt) << burnt.error();
    const auto text = tests::run_peer(
        "gdal_translate", {"-q", "-of", "AAIGrid", dir.at("shape.tif"), dir.at("shape.asc")});
    ASSERT_TRUE(text) << text.error();
    // The ASCII grid's header is six key/value lines, then the rows.
    std::vector<double> words = tests::numbers_in(tests::TempDir::read(dir.at("shape.asc")));
    // Taking the last 72 numbers (9 x 8) skips the header however many numbers it holds; there
    // must be at least that many for the step back from the end to be valid.
    ASSERT_GE(words.size(), 72u);
    const std::vector<double> cells(words.end() - 72, words.end());

    const data::RasterGrid r = grid(9, 8, {ramp(72)});
    std::vector<std::size_t> skipped;
    const std::vector<Polygon> parts = {{outer, hole}};
    const auto mask = polygon_mask(r, parts, skipped);
    ASSERT_TRUE(mask);
    std::size_t covered = 0;
    for (std::uint32_t row = 0; row < 8; ++row) {
        for (std::uint32_t col = 0; col < 9; ++col) {
            // A cell outside the window counts as not covered. The range tests come first because
            // the index into the window is only meaningful for cells within it.
            const bool inside =
                col >= mask->col0 && col < mask->col1 && row >= mask->row0 && row < mask->row1 &&
                mask->cells[(row - mask->row0) * (mask->col1 - mask->col0) + (col - mask->col0)] !=
                    0;
            EXPECT_EQ(inside, cells[row * 9 + col] == 1.0) << "column " << col << ", row " << row;
            covered += inside;
        }
    }
    // Two empty results would agree everywhere, so a fair number of covered cells is asked for as
    // well.
    EXPECT_GT(covered, 10u);
}

}  // namespace orvella::analysis::rasterops::zones_test
