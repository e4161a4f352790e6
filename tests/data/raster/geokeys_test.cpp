/*
 * Checks reading and writing of GeoTIFF keys: single key lookup, placement from the model tags,
 * PROJ texts built from user-defined keys, and directories built from a coordinate system. Most
 * tests are tables of cases that describe keys as a KeySet; lists() lays these out as the
 * directory, doubles and ASCII text that the functions under test take, and tags_of() wraps them
 * for read_georeferencing. The write tests feed their output back through user_projection and
 * same_projection, so both directions have to agree. The last test does the same with files made
 * by gdal_translate and is skipped when that program isn't installed.
 */
#include "data/raster/geokeys.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "../../gdal_fixtures.hpp"
#include "../../temp_dir.hpp"
#include "data/crs/crs.hpp"
#include "data/raster/tiff_decoder.hpp"

namespace orvella::data::geotiff {
namespace geokeys_test_h {

// A key directory from SHORT keys, DOUBLE keys (stored in the order given) and
// ASCII keys (text appended, bar included, in the order given).
struct KeySet {
    // Key and value; the value sits in the directory entry itself, with location 0 and count 1.
    std::vector<std::pair<std::uint16_t, std::uint16_t>> shorts;
    // Key and value; the position in this list becomes the index stored in the directory entry.
    std::vector<std::pair<std::uint16_t, double>> doubles;
    std::vector<std::pair<std::uint16_t, std::string>> texts;
};

// The three arrays as a file stores them in tags 34735, 34736 and 34737.
struct Lists {
    std::vector<std::uint16_t> dir;
    std::vector<double> doubles;
    std::string ascii;
};

// Lays the keys out in the order short, double, text, without sorting them by number. Shorts
// {1024, 1}, double {3080, 15} and text {3073, "A|"} give the directory 1 1 0 3, 1024 0 1 1, 3080
// 34736 1 0, 3073 34737 2 0, with doubles {15} and ASCII "A|".
Lists lists(const KeySet& k) {
    Lists out;
    std::vector<std::array<std::uint16_t, 4>> entries = short_key_entries(k.shorts);
    // The index i is right only as long as double_key_values keeps the given order, which
    // ShortEntriesAndDoubleValues checks.
    for (std::size_t i = 0; i < k.doubles.size(); ++i) {
        entries.push_back({k.doubles[i].first, 34736, 1, static_cast<std::uint16_t>(i)});
    }
    out.doubles = double_key_values(k.doubles);
    for (const auto& [key, text] : k.texts) {
        // The offset is the length of the text so far, so the entry has to be made before the text
        // is appended.
        entries.push_back({key, 34737, static_cast<std::uint16_t>(text.size()),
                           static_cast<std::uint16_t>(out.ascii.size())});
        out.ascii += text;
    }
    // The header's fourth value is the key count, known only once the three kinds have been added.
    out.dir = {1, 1, 0, static_cast<std::uint16_t>(entries.size())};
    for (const auto& e : entries) out.dir.insert(out.dir.end(), e.begin(), e.end());
    return out;
}

// Fills the key parts only; pixel scale, tie point, matrix and no-data text stay unset for the
// tests to add.
GeoTags tags_of(const Lists& l) {
    GeoTags t;
    t.key_directory = l.dir;
    t.doubles = l.doubles;
    t.ascii = l.ascii;
    t.has_key_directory = !l.dir.empty();
    return t;
}

// Folds value and error into one string, so that a table can expect either a PROJ text or "error:
// ..." in the same column.
std::string projection_of(const KeySet& k) {
    const Lists l = lists(k);
    auto r = user_projection(l.dir, l.doubles, l.ascii);
    return r ? r->first : "error: " + r.error();
}

// As projection_of, but for the second half of the result, the name.
std::string name_of(const KeySet& k) {
    const Lists l = lists(k);
    auto r = user_projection(l.dir, l.doubles, l.ascii);
    return r ? r->second : "error: " + r.error();
}

// A projected file over WGS 84 in metres whose system and projection are both user-defined
// (32767); 3075 = 1 selects Transverse Mercator. Tests add the parameters as doubles.
const std::vector<std::pair<std::uint16_t, std::uint16_t>> kUserTmerc = {
    {1024, 1}, {1025, 1}, {2048, 4326}, {3072, 32767}, {3074, 32767}, {3075, 1}, {3076, 9001}};

TEST(GeoKeyValue, ScansEveryCompleteGroupAndChecksLocations) {
    // Header claims two keys; three complete groups follow, then a stray value.
    const std::vector<std::uint16_t> dir = {1,     1, 0, 2,    1024,  0, 1, 2,   2057,
                                            34736, 1, 1, 3073, 34737, 6, 0, 9999};
    const std::vector<double> doubles = {1.5, 6378137.0};
    const std::string ascii = "Name||more";
    EXPECT_EQ(key_value(dir, doubles, ascii, 1024), (GeoKeyValue{std::uint16_t{2}}));
    // Index 1 picks the second double; the value comes from the doubles, not from the entry.
    EXPECT_EQ(key_value(dir, doubles, ascii, 2057), (GeoKeyValue{6378137.0}));
    // This is the third group although the header claims two, so the lookup goes by the
    // directory's length and not by its count. Six characters from offset 0 are "Name||", and the
    // closing bars are cut off.
    EXPECT_EQ(key_value(dir, doubles, ascii, 3073), (GeoKeyValue{std::string("Name")}));
    EXPECT_EQ(key_value(dir, doubles, ascii, 9999), std::nullopt);  // not a complete group

    struct Case {
        const char* what;
        std::vector<std::uint16_t> dir;
        std::vector<double> doubles;
        std::string ascii;
        std::optional<GeoKeyValue> want;
    };
    // Each directory is searched for key 7. Bounds are taken as offset plus count: offset 2 and
    // count 5 end at 7, past the six characters of "abcdef". In "a\xC3\xA9|" the accented letter
    // takes bytes 1 and 2, so a count of 2 from either offset 0 or 2 cuts into it and the text is
    // refused. The case with a NUL gives its length, 5, because a plain literal would stop at the
    // NUL.
    const std::vector<Case> cases = {
        {"fewer than four values", {1, 1, 0}, {}, "", std::nullopt},
        {"header only", {1, 1, 0, 0}, {}, "", std::nullopt},
        {"double index past the end", {1, 1, 0, 1, 7, 34736, 1, 2}, {1.0, 2.0}, "", std::nullopt},
        {"text past the end", {1, 1, 0, 1, 7, 34737, 5, 2}, {}, "abcdef", std::nullopt},
        {"text that ends inside a character",
         {1, 1, 0, 1, 7, 34737, 2, 0},
         {},
         "a\xC3\xA9|",
         std::nullopt},
        {"text that starts inside a character",
         {1, 1, 0, 1, 7, 34737, 2, 2},
         {},
         "a\xC3\xA9|",
         std::nullopt},
        {"whole characters",
         {1, 1, 0, 1, 7, 34737, 4, 0},
         {},
         "a\xC3\xA9|",
         GeoKeyValue{std::string("a\xC3\xA9")}},
        {"bars and NULs trimmed",
         {1, 1, 0, 1, 7, 34737, 5, 0},
         {},
         std::string("ab|\0|", 5),
         GeoKeyValue{std::string("ab")}},
        {"other location", {1, 1, 0, 1, 7, 34735, 1, 0}, {}, "", std::nullopt},
        {"first match decides",
         {1, 1, 0, 2, 7, 0, 1, 3, 7, 0, 1, 4},
         {},
         "",
         GeoKeyValue{std::uint16_t{3}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(key_value(c.dir, c.doubles, c.ascii, 7), c.want) << c.what;
}

TEST(GeoReferencingRead, TransformsFromModelTags) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::uint16_t, std::uint16_t>> shorts;
        // Unset means the tag is absent from the file, which differs from a tag that is present
        // but too short.
        std::optional<std::vector<double>> scale, tie, matrix;
        bool rotated;
        // Expected for rotated grids too, where it is the plain origin and cell size without the
        // cross terms.
        std::array<double, 4> north_up;  // origin x, origin y, pixel width, pixel height
        // With column c and row r, x = x0 + a * c + b * r and y = y0 + d * c + e * r.
        std::array<double, 6> affine;    // x0, a, b, y0, d, e (rotated only)
    };
    // A 4 x 4 matrix by rows: x = 10 * column + 100 and y = -10 * row + 200.
    const std::vector<double> north = {10, 0, 0, 100, 0, -10, 0, 200, 0, 0, 0, 0, 0, 0, 0, 1};
    // A single non-zero cross term, x growing by 2 with each row, is enough to make the grid
    // rotated.
    std::vector<double> turned = north;
    turned[1] = 2;
    // A tie point counts back to the corner: at column 5, row 4 with cells 2 x 3 the origin is 100
    // - 5 * 2 = 90 and 200 + 4 * 3 = 212. With 1025 = 2 it names a cell centre, so the origin
    // moves by half a cell, from 100, 200 to 95, 205. In the rotated case x0 also loses half the
    // cross term, 100 - 5 - 1 = 94, while origin_x stays at 95. A matrix of seven values is passed
    // over and scale and tie point are used.
    const std::vector<Case> cases = {
        {"scale and tie point",
         {},
         std::vector<double>{10, 10, 0},
         std::vector<double>{0, 0, 0, 100, 200, 0},
         std::nullopt,
         false,
         {100, 200, 10, -10},
         {}},
        {"pixel is point",
         {{1025, 2}},
         std::vector<double>{10, 10, 0},
         std::vector<double>{0, 0, 0, 100, 200, 0},
         std::nullopt,
         false,
         {95, 205, 10, -10},
         {}},
        {"tie point away from the corner",
         {},
         std::vector<double>{2, 3},
         std::vector<double>{5, 4, 0, 100, 200, 0},
         std::nullopt,
         false,
         {90, 212, 2, -3},
         {}},
        {"north-up matrix", {}, std::nullopt, std::nullopt, north, false, {100, 200, 10, -10}, {}},
        {"rotated matrix",
         {},
         std::nullopt,
         std::nullopt,
         turned,
         true,
         {100, 200, 10, -10},
         {100, 10, 2, 200, 0, -10}},
        {"rotated matrix, pixel is point",
         {{1025, 2}},
         std::nullopt,
         std::nullopt,
         turned,
         true,
         {95, 205, 10, -10},
         {94, 10, 2, 205, 0, -10}},
        {"matrix wins over scale and tie point",
         {},
         std::vector<double>{1, 1},
         std::vector<double>{0, 0, 0, 0, 0, 0},
         north,
         false,
         {100, 200, 10, -10},
         {}},
        {"short matrix ignored",
         {},
         std::vector<double>{1, 1},
         std::vector<double>{0, 0, 0, 7, 8, 0},
         std::vector<double>{10, 0, 0, 100, 0, -10, 0},
         false,
         {7, 8, 1, -1},
         {}},
    };
    for (const Case& c : cases) {
        GeoTags t;
        // Without shorts the tags have no key directory at all, which shows that placement doesn't
        // depend on keys.
        if (!c.shorts.empty()) t = tags_of(lists(KeySet{c.shorts, {}, {}}));
        t.pixel_scale = c.scale;
        t.tiepoint = c.tie;
        t.transformation = c.matrix;
        auto g = read_georeferencing(t);
        ASSERT_TRUE(g) << c.what << ": " << g.error();
        EXPECT_TRUE(g->georeferenced) << c.what;
        EXPECT_EQ(g->rotated, c.rotated) << c.what;
        // Exact comparison works here because the inputs and half-cell shifts are whole numbers
        // that doubles hold exactly.
        EXPECT_EQ(
            (std::array<double, 4>{g->origin_x, g->origin_y, g->pixel_width, g->pixel_height}),
            c.north_up)
            << c.what;
        // The affine terms are compared for rotated grids only; the other cases leave their
        // expected values at zero.
        if (c.rotated) {
            EXPECT_EQ((std::array<double, 6>{g->x0, g->a, g->b, g->y0, g->d, g->e}), c.affine)
                << c.what;
        }
    }
}

TEST(GeoReferencingRead, UnplacedAndBrokenFiles) {
    // Nothing at all: an unplaced image.
    auto plain = read_georeferencing(GeoTags{});
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->georeferenced);
    // An unplaced image gets pixel coordinates: origin 0, 0 and cells of 1 by -1, so y falls as
    // rows go down.
    EXPECT_EQ((std::array<double, 4>{plain->origin_x, plain->origin_y, plain->pixel_width,
                                     plain->pixel_height}),
              (std::array<double, 4>{0, 0, 1, -1}));
    EXPECT_FALSE(plain->crs);

    // Files that mean to be placed but cannot be.
    std::vector<GeoTags> broken(4);
    // A system but no placement: keys alone don't say where the pixels lie.
    broken[0] = tags_of(lists(KeySet{{{1024, 2}, {2048, 4326}}, {}, {}}));
    // Scale without a tie point.
    broken[1].pixel_scale = std::vector<double>{1, 1};
    // A tie point of five values, one short of the six it needs, and no scale.
    broken[2].tiepoint = std::vector<double>{0, 0, 0, 1, 2};
    // A matrix with only its first row, so nothing gives y.
    broken[3].transformation = std::vector<double>{1, 0, 0, 0};
    for (const GeoTags& t : broken) {
        auto g = read_georeferencing(t);
        // One trace of georeferencing is enough to turn the result from an unplaced image into an
        // error, unlike the empty tags above.
        ASSERT_FALSE(g);
        EXPECT_EQ(g.error(), "GeoTIFF: the file isn't georeferenced");
    }
}

TEST(GeoReferencingRead, CodesAndNoData) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::uint16_t, std::uint16_t>> shorts;
        // The code as the file gives it, kept even when no system is known for it.
        std::optional<std::uint32_t> code;
        std::optional<Crs> crs;
        // Follows the model key 1024 = 2 and not the kind of code that was found.
        bool geographic_model;
    };
    // A projected code in 3072 goes before a geographic one in 2048, whatever the model key says.
    // 32767 is no code: with 3072 = 32767 the search moves on to 4269, and with 2048 = 32767 there
    // is none left. Code 1 is reported but yields no system.
    const std::vector<Case> cases = {
        {"geographic", {{1024, 2}, {1025, 1}, {2048, 4326}}, 4326, Crs::lonlat(), true},
        {"projected", {{1024, 1}, {1025, 1}, {3072, 32633}}, 32633, Crs::epsg(32633), false},
        {"projected code without a model key",
         {{3072, 3857}, {2048, 4326}},
         3857,
         Crs::web_mercator(),
         false},
        {"projected code under a geographic model",
         {{1024, 2}, {3072, 32633}},
         32633,
         Crs::epsg(32633),
         true},
        {"user-defined projected code falls back",
         {{1024, 3}, {3072, 32767}, {2048, 4269}},
         4269,
         Crs::epsg(4269),
         false},
        {"code unknown to the table", {{1024, 1}, {3072, 1}}, 1, std::nullopt, false},
        {"no code", {{1024, 2}, {2048, 32767}}, std::nullopt, std::nullopt, true},
    };
    for (const Case& c : cases) {
        GeoTags t = tags_of(lists(KeySet{c.shorts, {}, {}}));
        // A unit scale and a tie point at the origin make the file placed; with keys alone the
        // read would fail.
        t.pixel_scale = std::vector<double>{1, 1, 0};
        t.tiepoint = std::vector<double>{0, 0, 0, 0, 0, 0};
        // The tag is text, so the number has to be read despite the spaces around it.
        t.gdal_nodata = " -9999 ";
        auto g = read_georeferencing(t);
        ASSERT_TRUE(g) << c.what;
        EXPECT_EQ(g->epsg_code, c.code) << c.what;
        EXPECT_EQ(g->crs, c.crs) << c.what;
        EXPECT_EQ(g->geographic_model, c.geographic_model) << c.what;
        // An unknown or absent code isn't a problem in this sense; that field is for user-defined
        // projections that can't be built.
        EXPECT_FALSE(g->problem) << c.what;
        EXPECT_EQ(g->nodata, -9999.0) << c.what;
    }
    GeoTags t;
    t.gdal_nodata = "none";
    // Text that isn't a number leaves the value unset instead of failing the read.
    EXPECT_FALSE(read_georeferencing(t)->nodata);
}

TEST(GeoReferencingRead, RegistersTheFileOwnProjection) {
    // Only longitude, false easting and scale are given; the latitude of origin and false northing
    // are missing and come out as 0 in the text below.
    KeySet k{kUserTmerc, {{3080, 15}, {3082, 500000}, {3092, 0.9996}}, {{3073, "Test TM 15|"}}};
    GeoTags t = tags_of(lists(k));
    t.pixel_scale = std::vector<double>{30, 30, 0};
    t.tiepoint = std::vector<double>{0, 0, 0, 400000, 5000000, 0};
    auto g = read_georeferencing(t);
    ASSERT_TRUE(g);
    EXPECT_FALSE(g->problem);
    // Key 2048 holds 4326, but that is the base under the projection and must not be reported as
    // the code of the file's system.
    EXPECT_FALSE(g->epsg_code);
    ASSERT_TRUE(g->crs);
    auto entry = g->crs->custom();
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->proj4,
              "+proj=tmerc +lat_0=0 +lon_0=15 +k_0=0.9996 +x_0=500000 +y_0=0 +datum=WGS84 +units=m "
              "+no_defs");
    EXPECT_EQ(entry->label, "Test TM 15");
    // The entry keeps the file's raw keys beside the PROJ text, so writing can repeat them instead
    // of deriving new ones.
    EXPECT_EQ(entry->geotiff_keys, t.key_directory);
    EXPECT_EQ(entry->geotiff_doubles, t.doubles);
    EXPECT_EQ(entry->geotiff_ascii, t.ascii);

    // The same keys come back for writing, unchanged.
    auto keys = keys_for_crs(*g->crs);
    ASSERT_TRUE(keys);
    EXPECT_EQ(keys->directory, t.key_directory);
    EXPECT_EQ(keys->doubles(), t.doubles);
    EXPECT_EQ(keys->ascii(), t.ascii);

    // Problems do not fail the read.
    struct Case {
        std::vector<std::pair<std::uint16_t, std::uint16_t>> shorts;
        const char* problem;
    };
    // The first has no key 3075, so there is nothing to build from; the second names a method
    // outside the supported ones, and its number goes into the message.
    const std::vector<Case> cases = {
        {{{1024, 1}, {3072, 32767}},
         "GeoTIFF: the file's own projection isn't described in its keys"},
        {{{1024, 1}, {3075, 4}},
         "GeoTIFF: the file's own projection (coordinate transformation 4) isn't supported"},
    };
    for (const Case& c : cases) {
        GeoTags bad = tags_of(lists(KeySet{c.shorts, {}, {}}));
        // Eight values, the first two rows, are enough for a matrix, so the placement succeeds and
        // only the projection is in doubt.
        bad.transformation = std::vector<double>{1, 0, 0, 0, 0, -1, 0, 0};
        auto r = read_georeferencing(bad);
        ASSERT_TRUE(r);
        // The message goes into the result and the system stays empty, so a caller can still use
        // the placement.
        EXPECT_EQ(r->problem, std::optional<std::string>(c.problem));
        EXPECT_FALSE(r->crs);
        EXPECT_TRUE(r->georeferenced);
    }
}

TEST(GeoUserProjection, BuildsTexts) {
    using S = std::vector<std::pair<std::uint16_t, std::uint16_t>>;
    struct Case {
        const char* what;
        KeySet keys;
        std::string want;
    };
    // PROJ takes x_0 and y_0 in metres while keys store them in map units: 1000 ft gives 304.8,
    // 1000 US survey feet 304.8006096012192, and 10 units of size 2 give 20. For method 15 the
    // sign of the latitude picks the pole, so -71 gives lat_0=-90 with lat_ts=-71. A NaN in 3081
    // counts as missing, so the latitude comes from 3085. Inverse flattening 2059 goes before the
    // minor axis 2058. A method stored as a double isn't accepted as a method code.
    const std::vector<Case> cases = {
        {"feet",
         {S{{3075, 1}, {3076, 9002}, {2048, 4326}}, {{3082, 1000}}, {}},
         "+proj=tmerc +lat_0=0 +lon_0=0 +k_0=1 +x_0=304.8 +y_0=0 +datum=WGS84 +units=ft +no_defs"},
        {"US survey feet",
         {S{{3075, 7}, {3076, 9003}}, {{3083, 1000}, {3080, -3.5}}, {}},
         "+proj=merc +lon_0=-3.5 +k_0=1 +x_0=0 +y_0=304.8006096012192 +datum=WGS84 +units=us-ft "
         "+no_defs"},
        {"unit size",
         {S{{3075, 10}, {2050, 6269}}, {{3077, 2}, {3082, 10}, {3081, 52}, {3080, 10}}, {}},
         "+proj=laea +lat_0=52 +lon_0=10 +x_0=20 +y_0=0 +ellps=GRS80 +towgs84=0,0,0 +to_meter=2 "
         "+no_defs"},
        {"polar stereographic south",
         {S{{3075, 15}, {2056, 7030}}, {{3081, -71}, {3095, 0}}, {}},
         "+proj=stere +lat_0=-90 +lat_ts=-71 +lon_0=0 +k_0=1 +x_0=0 +y_0=0 +datum=WGS84 +units=m "
         "+no_defs"},
        {"lcc 2SP, later keys and defaults",
         {S{{3075, 8}, {2048, 4267}},
          {{3078, 33}, {3079, 45}, {3085, 23}, {3084, -96}, {3086, 1}},
          {}},
         "+proj=lcc +lat_1=33 +lat_2=45 +lat_0=23 +lon_0=-96 +x_0=1 +y_0=0 +ellps=clrk66 +units=m "
         "+no_defs"},
        {"lcc 1SP, ellipsoid by axes",
         {S{{3075, 9}, {2048, 32767}},
          {{3081, 46.5}, {3092, 0.99987742}, {2057, 6378137}, {2058, 6356752.5}},
          {}},
         "+proj=lcc +lat_1=46.5 +lat_0=46.5 +lon_0=0 +k_0=0.99987742 +x_0=0 +y_0=0 +a=6378137 "
         "+b=6356752.5 "
         "+units=m +no_defs"},
        {"flattening wins over the minor axis",
         {S{{3075, 24}}, {{2057, 6371000}, {2059, 298.257223563}, {2058, 1}, {3088, 20}}, {}},
         "+proj=sinu +lon_0=20 +x_0=0 +y_0=0 +a=6371000 +rf=298.257223563 +units=m +no_defs"},
        {"non-finite keys are skipped",
         {S{{3075, 12}}, {{3081, NAN}, {3085, 10}, {2057, INFINITY}}, {}},
         "+proj=aeqd +lat_0=10 +lon_0=0 +x_0=0 +y_0=0 +datum=WGS84 +units=m +no_defs"},
        {"unsupported",
         {S{{3075, 2}}, {}, {}},
         "error: GeoTIFF: the file's own projection (coordinate transformation 2) isn't supported"},
        {"described by a double",
         {S{}, {{3075, 1}}, {}},
         "error: GeoTIFF: the file's own projection isn't described in its keys"},
    };
    for (const Case& c : cases) EXPECT_EQ(projection_of(c.keys), c.want) << c.what;
}

TEST(GeoUserProjection, Names) {
    using T = std::vector<std::pair<std::uint16_t, std::string>>;
    struct Case {
        T texts;
        const char* want;
    };
    // The projection citation 3073 goes before the general one, 1026. A 3073 that is present but
    // blank still counts as found, so the result is the default name and not "General".
    const std::vector<Case> cases = {
        {{{3073, "My grid|"}}, "My grid"},
        {{{1026, "General|"}}, "General"},
        {{{3073, "Own|"}, {1026, "General|"}}, "Own"},
        {{{3073, "   |"}, {1026, "General|"}}, "Custom projection"},
        {{}, "Custom projection"},
    };
    for (const Case& c : cases) {
        // Method 1 alone is enough for the projection to succeed, because its parameters have
        // defaults; an error would show here as the name.
        EXPECT_EQ(name_of(KeySet{{{3075, 1}}, {}, c.texts}), c.want);
    }
}

TEST(GeoKeysForCrs, BuiltInSystems) {
    struct Case {
        Crs crs;
        std::vector<std::uint16_t> want;
    };
    // Systems with a code need three keys: the model, pixel is area, and the code. Projected
    // systems get model 1 and key 3072, geographic ones model 2 and key 2048.
    const std::vector<Case> cases = {
        {Crs::epsg(32633), {1, 1, 0, 3, 1024, 0, 1, 1, 1025, 0, 1, 1, 3072, 0, 1, 32633}},
        {Crs::lonlat(), {1, 1, 0, 3, 1024, 0, 1, 2, 1025, 0, 1, 1, 2048, 0, 1, 4326}},
        {Crs::web_mercator(), {1, 1, 0, 3, 1024, 0, 1, 1, 1025, 0, 1, 1, 3072, 0, 1, 3857}},
        {Crs::epsg(4269), {1, 1, 0, 3, 1024, 0, 1, 2, 1025, 0, 1, 1, 2048, 0, 1, 4269}},
    };
    for (const Case& c : cases) {
        auto k = keys_for_crs(c.crs);
        ASSERT_TRUE(k) << c.crs.code_text();
        EXPECT_EQ(k->directory, c.want) << c.crs.code_text();
        // There is no registry entry behind a built-in system, so doubles() and ascii() have to
        // cope without one and return empty lists.
        EXPECT_FALSE(k->custom);
        EXPECT_TRUE(k->doubles().empty());
        EXPECT_TRUE(k->ascii().empty());
    }
}

TEST(GeoKeysForCrs, BuildsKeysThatReadBack) {
    struct Case {
        std::string proj;
        // The method number expected in key 3075.
        std::uint16_t code;
    };
    // Some names lead to two methods. An lcc with two parallels is 8, with one parallel equal to
    // lat_0 it is 9; stere is 14 at latitude 40 but 15 at a pole, with either lat_ts or a scale.
    const std::vector<Case> cases = {
        {"+proj=tmerc +lat_0=0 +lon_0=105 +k=0.9999 +x_0=500000 +y_0=0 +ellps=WGS84 +units=m "
         "+no_defs",
         1},
        {"+proj=merc +lon_0=100 +k_0=0.99 +x_0=10 +y_0=20 +datum=WGS84 +units=m +no_defs", 7},
        {"+proj=lcc +lat_1=33 +lat_2=45 +lat_0=23 +lon_0=-96 +x_0=0 +y_0=0 +a=6378137 "
         "+rf=298.257222101",
         8},
        {"+proj=lcc +lat_1=46.8 +lat_0=46.8 +lon_0=2.337 +k_0=0.99987742 +x_0=600000 +y_0=2200000 "
         "+a=6378249.2 "
         "+b=6356515",
         9},
        {"+proj=laea +lat_0=52 +lon_0=10 +x_0=4321000 +y_0=3210000 +R=6371007", 10},
        {"+proj=aea +lat_1=29.5 +lat_2=45.5 +lat_0=37.5 +lon_0=-96 +datum=WGS84", 11},
        {"+proj=aeqd +lat_0=40 +lon_0=-100 +datum=WGS84 +units=m +no_defs", 12},
        {"+proj=stere +lat_0=40 +lon_0=10 +k=0.9995 +datum=WGS84", 14},
        {"+proj=stere +lat_0=-90 +lat_ts=-71 +lon_0=0 +k=1 +x_0=0 +y_0=0 +datum=WGS84 +units=m "
         "+no_defs",
         15},
        {"+proj=stere +lat_0=90 +lon_0=-45 +k=0.994 +datum=WGS84", 15},
        {"+proj=sterea +lat_0=52.15616055555555 +lon_0=5.38763888888889 +k=0.9999079 +x_0=155000 "
         "+y_0=463000 "
         "+ellps=WGS84",
         16},
        {"+proj=eqc +lat_ts=30 +lon_0=0 +datum=WGS84", 17},
        {"+proj=sinu +lon_0=0 +x_0=0 +y_0=0 +R=6371007.181 +units=m +no_defs", 24},
        {"+proj=cea +lat_ts=30 +lon_0=0 +x_0=0 +y_0=0 +datum=WGS84 +units=m +no_defs", 28},
    };
    for (const Case& c : cases) {
        // The label holds a bar, which would end the string early in the file, and a letter
        // outside ASCII. Both are dropped for the keys: the bar leaves two spaces and the accented
        // letter a space at the end.
        CustomCrs entry{c.proj, "Round | trip \xC3\xA9", {}, {}, {}};
        auto keys = keys_for_custom(std::make_shared<const CustomCrs>(entry));
        ASSERT_TRUE(keys) << c.proj << ": " << keys.error();
        ASSERT_TRUE(keys->custom);
        // Text and label in the entry stay as given; only the copy in the ASCII parameters is
        // reduced.
        EXPECT_EQ(keys->custom->proj4, c.proj);
        EXPECT_EQ(keys->custom->label, entry.label);
        // Keys that were built are stored in the returned entry too, so both views of them must be
        // the same.
        EXPECT_EQ(keys->directory, keys->custom->geotiff_keys);
        EXPECT_EQ(keys->ascii(), "Round  trip |");
        EXPECT_EQ(key_value(keys->directory, keys->doubles(), keys->ascii(), 3075),
                  (GeoKeyValue{c.code}))
            << c.proj;
        // Header counts the entries; entries are in key order.
        const auto& d = keys->directory;
        // The header must be there before d[3] is read, so a failure here ends the test.
        ASSERT_GE(d.size(), 4u);
        EXPECT_EQ(d[3] * 4u + 4u, d.size());
        // Starts at the second entry and compares it with the one before. Strictly rising numbers
        // also rule out a key written twice.
        for (std::size_t i = 8; i < d.size(); i += 4) EXPECT_LT(d[i - 4], d[i]) << c.proj;
        auto back = user_projection(d, keys->doubles(), keys->ascii());
        ASSERT_TRUE(back) << c.proj;
        EXPECT_EQ(back->second, "Round  trip ");
        // The texts may differ in spelling, such as +k and +k_0 or left-out defaults, so the
        // projections are compared and not the strings.
        EXPECT_TRUE(same_projection(c.proj, back->first)) << c.proj << " vs " << back->first;
    }
}

TEST(GeoKeysForCrs, RefusesWhatKeysCannotSay) {
    // Each text has a part that is refused rather than silently lost: datum shifts, other datums,
    // units other than metres, a parameter that doesn't belong to the method, or a method with no
    // key number here. Any +to_meter is refused, even with the value 1. A single-parallel lcc
    // needs lat_1 equal to lat_0, and lat_ts on a stere needs a pole.
    const std::vector<std::string> refused = {
        "+proj=tmerc +lat_0=0 +lon_0=9 +k=0.9996 +x_0=500000 +ellps=intl +towgs84=-87,-98,-121 "
        "+units=m",
        "+proj=utm +zone=33 +datum=WGS84",
        "+proj=tmerc +lon_0=9 +datum=WGS84 +units=ft",
        "+proj=tmerc +lon_0=9 +datum=WGS84 +to_meter=1",
        "+proj=laea +lat_0=52 +lon_0=10 +k=0.5 +datum=WGS84",
        "+proj=tmerc +lat_ts=10 +datum=WGS84",
        "+proj=stere +lat_0=45 +lat_ts=45 +datum=WGS84",
        "+proj=lcc +lat_1=30 +lat_2=40 +lat_0=35 +k_0=0.99 +datum=WGS84",
        "+proj=lcc +lat_1=30 +lat_0=35 +datum=WGS84",
        "+proj=robin +datum=WGS84",
        "+proj=tmerc +lon_0=9 +ellps=GRS80",
        "+proj=tmerc +lon_0=9 +datum=NAD27",
    };
    for (const std::string& p : refused) {
        auto k =
            keys_for_custom(std::make_shared<const CustomCrs>(CustomCrs{p, "Mine", {}, {}, {}}));
        ASSERT_FALSE(k) << p;
        // The message opens with the label, so the user can tell which system it is about.
        EXPECT_EQ(k.error(),
                  "GeoTIFF: Mine: a coordinate system without GeoTIFF keys can't be written");
    }
    // The same text with keys from a file is written with those keys.
    const Lists l = lists(KeySet{kUserTmerc, {{3080, 9}}, {}});
    // Existing keys are used before the text is judged: this is the first refused text, with a
    // directory that doesn't even describe the same projection.
    const auto from_file =
        std::make_shared<const CustomCrs>(CustomCrs{refused[0], "Mine", l.dir, l.doubles, l.ascii});
    auto k = keys_for_custom(from_file);
    ASSERT_TRUE(k);
    EXPECT_EQ(k->directory, l.dir);
    // The entry is shared, not copied.
    EXPECT_EQ(k->custom, from_file);
}

TEST(GeoKeysForCrs, RegisteredSystemWithoutKeys) {
    auto crs = Crs::register_custom(
        CustomCrs{
            "+proj=aeqd +lat_0=12.5 +lon_0=-7.25 +x_0=0 +y_0=0 +datum=WGS84 +units=m +no_defs",
            "Centred",
            {},
            {},
            {}},
        false);
    ASSERT_TRUE(crs) << crs.error();
    auto k = keys_for_crs(*crs);
    ASSERT_TRUE(k) << k.error();
    // The doubles follow key order, so the longitude (3080) comes before the latitude (3081), the
    // reverse of the PROJ text; the two zeros are false easting and northing.
    EXPECT_EQ(k->doubles(), (std::vector<double>{-7.25, 12.5, 0, 0}));
    EXPECT_EQ(k->ascii(), "Centred|");
    // Twelve entries of four values plus the header make 52. Citation 3073 has count 8, the seven
    // letters of the label and the bar, and the last four entries point to doubles 0 to 3.
    EXPECT_EQ(k->directory,
              (std::vector<std::uint16_t>{
                  1, 1,     0,     12,   1024, 0,    1,     1,    1025,  0,    1,     1,     2048,
                  0, 1,     4326,  3072, 0,    1,    32767, 3073, 34737, 8,    0,     3074,  0,
                  1, 32767, 3075,  0,    1,    12,   3076,  0,    1,     9001, 3080,  34736, 1,
                  0, 3081,  34736, 1,    1,    3082, 34736, 1,    2,     3083, 34736, 1,     3}));
    // The registry entry itself is left without keys.
    EXPECT_TRUE(crs->custom()->geotiff_keys.empty());
}

TEST(GeoSameProjection, ComparesTexts) {
    struct Case {
        std::string a, b;
        bool same;
    };
    // Zone 32 has its central meridian at 32 * 6 - 183 = 9 degrees, so it equals the tmerc text,
    // while zone 33 doesn't. x_0 is in metres whatever the units, so 0.3048 and 1 differ. A sphere
    // given as R equals equal axes a and b. A text that can't be read matches nothing, not even
    // itself.
    const std::vector<Case> cases = {
        {"+proj=tmerc +lon_0=9 +k=0.9996 +x_0=500000 +datum=WGS84",
         "+proj=utm +zone=32 +datum=WGS84", true},
        {"+proj=tmerc +lon_0=9 +k=0.9996 +x_0=500000 +datum=WGS84",
         "+proj=utm +zone=33 +datum=WGS84", false},
        {"+proj=tmerc +lon_0=9 +x_0=0.3048 +datum=WGS84 +units=m",
         "+proj=tmerc +lon_0=9 +x_0=1 +datum=WGS84 +units=ft", false},
        {"+proj=merc +datum=WGS84", "+proj=merc +ellps=WGS84", true},
        {"+proj=merc +datum=WGS84", "+proj=merc +x_0=1 +datum=WGS84", false},
        {"+proj=sinu +lon_0=0 +R=6371007.181", "+proj=sinu +lon_0=0 +a=6371007.181 +b=6371007.181",
         true},
        {"+proj=sinu +lon_0=0 +R=6371007.181", "+proj=sinu +lon_0=1 +R=6371007.181", false},
        {"+proj=sinu +lon_0=0 +datum=WGS84", "+proj=eqc +datum=WGS84", false},
        {"+proj=sinu +lon_0=0 +datum=WGS84", "+proj=sinu +k=2", false},
        {"+proj=nonsense", "+proj=nonsense", false},
        {"", "+proj=merc", false},
    };
    for (const Case& c : cases) EXPECT_EQ(same_projection(c.a, c.b), c.same) << c.a << " | " << c.b;
}

TEST(GeoKeyWriterSteps, ShortEntriesAndDoubleValues) {
    EXPECT_EQ(short_key_entries({{1024, 2}}),
              (std::vector<std::array<std::uint16_t, 4>>{{1024, 0, 1, 2}}));
    // The order given is kept, 3076 before 1025; putting entries in key order isn't this
    // function's job.
    EXPECT_EQ(short_key_entries({{3076, 9001}, {1025, 1}}),
              (std::vector<std::array<std::uint16_t, 4>>{{3076, 0, 1, 9001}, {1025, 0, 1, 1}}));
    // Only the values are kept, in the order given, because the directory entries refer to them by
    // position.
    EXPECT_EQ(double_key_values({{3082, 5.5}, {3080, -1}}), (std::vector<double>{5.5, -1}));
    EXPECT_TRUE(short_key_entries({}).empty());
    EXPECT_TRUE(double_key_values({}).empty());
}

// GeoTIFFs placed by GDAL from a PROJ text read back as the same projection.
TEST(GeoGdalKeys, FilesWrittenByGdalReadBack) {
    if (!tests::gdal_program("gdal_translate")) GTEST_SKIP() << "gdal_translate is not installed";
    tests::TempDir tmp;
    // A 4 x 3 single-band image; GDAL copies it once per projection, and just the system and
    // placement change.
    const std::string src =
        tests::write_envi(tmp.dir, "src", 4, 3, 1, std::vector<std::uint8_t>(12, 7), 1);
    const std::vector<std::string> texts = {
        "+proj=tmerc +lat_0=0 +lon_0=15 +k=0.9996 +x_0=500000 +y_0=0 +datum=WGS84 +units=m "
        "+no_defs",
        "+proj=tmerc +lat_0=0 +lon_0=-120 +k=0.9999 +x_0=200000 +y_0=0 +datum=WGS84 +units=ft "
        "+no_defs",
        "+proj=merc +lon_0=100 +k=1 +x_0=0 +y_0=0 +datum=WGS84 +units=m +no_defs",
        "+proj=lcc +lat_1=33 +lat_2=45 +lat_0=23 +lon_0=-96 +x_0=0 +y_0=0 +ellps=clrk66 +units=m "
        "+no_defs",
        "+proj=laea +lat_0=52 +lon_0=10 +x_0=4321000 +y_0=3210000 +datum=WGS84 +units=m +no_defs",
        "+proj=aea +lat_1=29.5 +lat_2=45.5 +lat_0=37.5 +lon_0=-96 +x_0=0 +y_0=0 +datum=WGS84 "
        "+units=m +no_defs",
        "+proj=aeqd +lat_0=40 +lon_0=-100 +x_0=0 +y_0=0 +datum=WGS84 +units=m +no_defs",
        "+proj=stere +lat_0=-90 +lat_ts=-71 +lon_0=0 +k=1 +x_0=0 +y_0=0 +datum=WGS84 +units=m "
        "+no_defs",
        "+proj=sterea +lat_0=52 +lon_0=5 +k=0.9999 +x_0=155000 +y_0=463000 +datum=WGS84 +units=m "
        "+no_defs",
        "+proj=eqc +lat_ts=0 +lat_0=0 +lon_0=0 +x_0=0 +y_0=0 +datum=WGS84 +units=m +no_defs",
        "+proj=sinu +lon_0=0 +x_0=0 +y_0=0 +datum=WGS84 +units=m +no_defs",
        "+proj=cea +lat_ts=30 +lon_0=0 +x_0=0 +y_0=0 +datum=WGS84 +units=m +no_defs",
    };
    int n = 0;
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        // The counter gives each projection a file of its own.
        const std::string out = tmp.at("placed" + std::to_string(n++) + ".tif");
        // The corners (1000, 2000) and (1040, 1970) over 4 x 3 cells give cells of 10 by 10, which
        // the checks below expect. An empty string from the helper means that GDAL succeeded.
        ASSERT_EQ(tests::gdal_translate({"-of", "GTiff", "-a_srs", text, "-a_ullr", "1000", "2000",
                                         "1040", "1970", src, out}),
                  "")
            << text;
        auto source = open_file_source(out);
        ASSERT_TRUE(source) << source.error();
        auto decoder = Decoder::open(std::move(*source), DecoderLimits::whole());
        ASSERT_TRUE(decoder) << decoder.error();
        // The tags are kept apart from the georeferencing because the raw keys are needed again
        // below.
        const GeoTags tags = read_geo_tags(*decoder);
        auto g = read_georeferencing(tags);
        ASSERT_TRUE(g) << g.error();
        EXPECT_TRUE(g->georeferenced);
        EXPECT_FALSE(g->problem) << *g->problem;
        ASSERT_TRUE(g->crs) << text;
        // GDAL names the systems it recognises by code; the others by keys.
        std::string read_back;
        // Whichever way GDAL named the system, it is turned into a PROJ text here, so one
        // comparison with the original serves both.
        if (g->epsg_code) {
            auto def = crs::epsg_definition(static_cast<std::uint16_t>(*g->epsg_code));
            ASSERT_TRUE(def) << *g->epsg_code;
            read_back = std::string(*def);
        } else {
            // Building the text directly from the keys must give the same string that
            // read_georeferencing stored in the registered entry.
            auto back = user_projection(tags.key_directory, tags.doubles, tags.ascii);
            ASSERT_TRUE(back) << text << ": " << back.error();
            read_back = back->first;
            ASSERT_TRUE(g->crs->custom());
            EXPECT_EQ(g->crs->custom()->proj4, read_back);
        }
        EXPECT_TRUE(same_projection(text, read_back)) << text << " read back as " << read_back;
        EXPECT_NEAR(g->origin_x, 1000, 1e-9);
        EXPECT_NEAR(g->origin_y, 2000, 1e-9);
        EXPECT_NEAR(g->pixel_width, 10, 1e-9);
        EXPECT_NEAR(g->pixel_height, -10, 1e-9);
    }

    // A UTM zone on another ellipsoid is written as a projection code without
    // its parameters: the read keeps the placement and says why there is no
    // system.
    const std::string out = tmp.at("zone_only.tif");
    // A UTM zone on an ellipsoid given only by its axis and flattening, so the system has no code
    // of its own to be written.
    ASSERT_EQ(tests::gdal_translate({"-of", "GTiff", "-a_srs",
                                     "+proj=utm +zone=32 +a=6378388 +rf=297 +units=m +no_defs",
                                     "-a_ullr", "1000", "2000", "1040", "1970", src, out}),
              "");
    auto source = open_file_source(out);
    ASSERT_TRUE(source);
    auto decoder = Decoder::open(std::move(*source), DecoderLimits::whole());
    ASSERT_TRUE(decoder);
    // This overload takes the decoder itself, without the separate step of reading the tags.
    auto g = read_georeferencing(*decoder);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->problem, std::optional<std::string>(
                              "GeoTIFF: the file's own projection isn't described in its keys"));
    EXPECT_FALSE(g->crs);
    // No code is made up from the base or the zone, so a caller can't mistake the file for a known
    // system.
    EXPECT_FALSE(g->epsg_code);
    EXPECT_TRUE(g->georeferenced);
    EXPECT_NEAR(g->origin_x, 1000, 1e-9);
}

}  // namespace geokeys_test_h
}  // namespace orvella::data::geotiff
