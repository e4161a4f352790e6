// GeoTIFF files whose GeoKeys name their system in the ways other tools write
// them (a projection code over a geographic base, an ESRI projection text in
// a citation, the old "Google Maps Global Mercator" keys, a linear unit other
// than the system's own), placed by our reader and by `gdalinfo -json`: the
// corners in WGS 84 must agree within 3 m.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "data/raster.hpp"
#include "data/raster/geotiff.hpp"
#include "gdal_fixtures.hpp"
#include "temp_dir.hpp"
#include "tiny_tiff.hpp"

namespace geokeys_gdal_test {

namespace od = orvella::data;
namespace ot = orvella::tests;
namespace tt = orvella::tests::tiny_tiff;

using Key = std::array<std::uint16_t, 4>;

// A 4 x 4 grey image with the given keys, its corner at (x0, y0) and square
// cells of `cell` map units.
std::vector<std::uint8_t> keyed_tiff(const std::vector<Key>& keys, const std::vector<double>& dbl,
                                     const std::string& ascii, double x0, double y0, double cell) {
    // The four header values come first: directory version 1, key revision 1.0 and the number of
    // keys. Each key then adds four more values, so six keys give 4 + 6 * 4 = 28.
    std::vector<std::uint16_t> dir = {1, 1, 0, static_cast<std::uint16_t>(keys.size())};
    // The cases list keys in any order, for instance 2048 after 3092 in the Mercator ones, while a
    // GeoTIFF directory must ascend by key. Arrays compare element by element, so sorting puts the
    // key number first. The copy leaves the caller's list as it was.
    std::vector<Key> sorted = keys;
    std::sort(sorted.begin(), sorted.end());
    for (const auto& k : sorted) dir.insert(dir.end(), k.begin(), k.end());
    // Tag 33550 is the cell size, 33922 ties raster point (0, 0) to (x0, y0), and 34735 is the key
    // directory.
    std::vector<tt::Entry> tags =
        tt::gray8_tags(4, 4, 8, 16) +
        std::vector<tt::Entry>{tt::doubles(33550, {cell, cell, 0}),
                               tt::doubles(33922, {0, 0, 0, x0, y0, 0}), tt::shorts(34735, dir)};
    // The two parameter tags are left out when they would hold no values.
    if (!dbl.empty()) tags.push_back(tt::doubles(34736, dbl));
    if (!ascii.empty()) tags.push_back(tt::ascii(34737, ascii));
    return tt::build({tags}, std::vector<std::uint8_t>(16, 7));
}

// An ASCII key entry over the whole ASCII parameters.
Key text_key(std::uint16_t key, const std::string& ascii) {
    // The offset is 0 and the count is the full length, closing bar included, so this fits only a
    // file whose ASCII parameters are this one text.
    return {key, 34737, static_cast<std::uint16_t>(ascii.size()), 0};
}

// GDAL's one-line ESRI text of a system.
std::string esri_text(const std::string& srs) {
    // A failed run gives an empty string rather than a test failure; the length check in the test
    // catches that for the first text.
    auto out = ot::run_gdal("gdalsrsinfo", {"--single-line", "-o", "wkt_esri", srs});
    if (!out) return {};
    // The line break the program prints would otherwise end up inside the citation, before its
    // closing bar.
    std::string s = *out;
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    while (!s.empty() && (s.front() == '\n' || s.front() == ' ')) s.erase(s.begin());
    return s;
}

// The corners (upper left, lower left, lower right, upper right) gdalinfo
// places in WGS 84.
std::vector<std::array<double, 2>> gdal_corners(const std::string& path) {
    // No output or no extent gives an empty list, which the test reports as no corners placed.
    auto info = ot::gdalinfo_json(path);
    std::vector<std::array<double, 2>> out;
    if (!info || !info->contains("wgs84Extent")) return out;
    // A GeoJSON ring repeats its first point at the end, so the first four points are the distinct
    // corners.
    const auto& ring = (*info)["wgs84Extent"]["coordinates"][0];
    for (std::size_t i = 0; i < 4 && i < ring.size(); ++i)
        out.push_back({ring[i][0].get<double>(), ring[i][1].get<double>()});
    return out;
}

// The same corners as our reader places them.
std::vector<std::array<double, 2>> our_corners(const od::RasterGrid& g) {
    // The far edges are the origin plus the signed cell size times the cell count. With x0 =
    // 500000, cells of 30 and 4 columns, x1 is 500120; a negative dy puts y1 below y0.
    const double x1 = g.georef.x0 + g.georef.dx * g.width;
    const double y1 = g.georef.y0 + g.georef.dy * g.height;
    std::vector<std::array<double, 2>> out;
    // The order must match the ring in gdal_corners, because the test compares the two lists index
    // by index.
    for (auto [x, y] : {std::array<double, 2>{g.georef.x0, g.georef.y0},
                        {g.georef.x0, y1},
                        {x1, y1},
                        {x1, g.georef.y0}}) {
        // A corner that can't be converted is dropped, so the list comes out short and the size
        // check in the test fails.
        auto c = g.transform.to_lonlat(x, y);
        if (c) out.push_back({c->x, c->y});
    }
    return out;
}

// Flat approximation for points close together: longitude differences shrink by the cosine of the
// first point's latitude. The limit of 3 m is about 0.000027 degrees of latitude. Longitudes
// aren't wrapped at 180 degrees.
double metres_between(const std::array<double, 2>& a, const std::array<double, 2>& b) {
    constexpr double kMetresPerDegree = 111320.0;
    const double dx = (a[0] - b[0]) * std::cos(a[1] * M_PI / 180.0) * kMetresPerDegree;
    const double dy = (a[1] - b[1]) * kMetresPerDegree;
    return std::hypot(dx, dy);
}

struct Case {
    const char* name;
    std::vector<Key> keys;
    // Entries that point to tag 34736 index into this list, so its order is tied to the indices
    // written in the keys.
    std::vector<double> doubles;
    std::string ascii;
    // Corner and cell size are in the map units the keys declare, feet in some cases, not
    // necessarily metres.
    double x0, y0, cell;
    // The keys GDAL is given instead, when it reads the same system only
    // from other keys.
    std::vector<Key> peer_keys = {};
};

TEST(GeoKeysGdal, SystemsPlacedAsGdalPlacesThem) {
    // Both programs are needed: gdalsrsinfo writes the ESRI texts that go into the files, gdalinfo
    // gives the expected corners.
    if (!ot::gdal_program("gdalinfo") || !ot::gdal_program("gdalsrsinfo"))
        GTEST_SKIP() << "gdal-bin missing";
    ot::TempDir dir;
    // The bar ends a string within the ASCII parameters, so it belongs to the text and is counted
    // by text_key.
    const std::string texas = "ESRI PE String = " + esri_text("EPSG:2276") + "|";
    const std::string own_lcc =
        "ESRI PE String = " +
        esri_text(
            "+proj=lcc +lat_1=33 +lat_2=45 +lat_0=39 +lon_0=-96 +x_0=0 +y_0=0 "
            "+datum=NAD83 +units=us-ft +no_defs") +
        "|";
    const std::string mercator = "Google Maps Global Mercator|";
    // Prefix and bar alone make 18 characters, so a length above 40 shows that gdalsrsinfo really
    // returned a text.
    ASSERT_GT(texas.size(), 40u);
    // Value 32767 means user-defined. The last four keys take indices 0 to 3 of the case's doubles
    // {0, 0, 0, 1}: longitude of origin, false easting, false northing and scale.
    const std::vector<Key> user_mercator = {
        {1024, 0, 1, 1},     {1025, 0, 1, 1},    {3072, 0, 1, 32767}, {3074, 0, 1, 32767},
        {3075, 0, 1, 7},     {3076, 0, 1, 9001}, {3080, 34736, 1, 0}, {3082, 34736, 1, 1},
        {3083, 34736, 1, 2}, {3092, 34736, 1, 3}};
    // The first list is taken by value, so user_mercator stays unchanged for its second use.
    const auto plus = [](std::vector<Key> a, const std::vector<Key>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };

    // Three cases pair a user-defined system with a projection code over a geographic base, four
    // rest on ESRI text, two on the Mercator keys, and three give a system code a linear unit of
    // its own. In those last ones the unit decides the place: x = 820000 in feet is about 249936
    // m, so reading it as metres would miss by some 570 km.
    const std::vector<Case> cases = {
        {"utm_code_wgs84",
         {{1024, 0, 1, 1},
          {1025, 0, 1, 1},
          {2048, 0, 1, 4326},
          {3072, 0, 1, 32767},
          {3074, 0, 1, 16018},
          {3076, 0, 1, 9001}},
         {},
         "",
         500000,
         4500000,
         30},
        {"utm_south_code_nad83",
         {{1024, 0, 1, 1},
          {1025, 0, 1, 1},
          {2048, 0, 1, 4269},
          {3072, 0, 1, 32767},
          {3074, 0, 1, 16118}},
         {},
         "",
         400000,
         8000000,
         30},
        {"state_plane_code_us_feet",
         {{1024, 0, 1, 1},
          {1025, 0, 1, 1},
          {2048, 0, 1, 4269},
          {3072, 0, 1, 32767},
          {3074, 0, 1, 12401},
          {3076, 0, 1, 9003}},
         {},
         "",
         800000,
         1000000,
         100},
        {"esri_text_in_projection_citation",
         {{1024, 0, 1, 32767}, {1025, 0, 1, 1}, {3072, 0, 1, 32767}, text_key(3073, texas)},
         {},
         texas,
         2000000,
         7000000,
         100},
        {"own_esri_text_in_projection_citation",
         {{1024, 0, 1, 32767}, {1025, 0, 1, 1}, {3072, 0, 1, 32767}, text_key(3073, own_lcc)},
         {},
         own_lcc,
         500000,
         300000,
         100},
        {"esri_text_without_model",
         {{1025, 0, 1, 1}, {2048, 0, 1, 4269}, text_key(3073, texas)},
         {},
         texas,
         2000000,
         7000000,
         100},
        {"esri_text_in_file_citation",
         {{1024, 0, 1, 32767}, {1025, 0, 1, 1}, text_key(1026, texas)},
         {},
         texas,
         2000000,
         7000000,
         100,
         {{1024, 0, 1, 32767}, {1025, 0, 1, 1}, {3072, 0, 1, 32767}, text_key(3073, texas)}},
        {"google_mercator_file_citation",
         plus(user_mercator, {text_key(1026, mercator), {2048, 0, 1, 4326}}),
         {0, 0, 0, 1},
         mercator,
         -10000000,
         4500000,
         1000},
        {"google_mercator_projection_citation_ellipsoid",
         plus(user_mercator, {text_key(3073, mercator),
                              {2048, 0, 1, 32767},
                              {2050, 0, 1, 32767},
                              {2056, 0, 1, 32767},
                              {2057, 34736, 1, 4},
                              {2059, 34736, 1, 5}}),
         {0, 0, 0, 1, 6378137.0, 298.257223563},
         mercator,
         2000000,
         -3000000,
         1000},
        {"epsg_system_in_us_feet",
         {{1024, 0, 1, 1}, {1025, 0, 1, 1}, {3072, 0, 1, 26995}, {3076, 0, 1, 9003}},
         {},
         "",
         820000,
         1050000,
         30},
        {"epsg_system_in_feet",
         {{1024, 0, 1, 1}, {1025, 0, 1, 1}, {3072, 0, 1, 26995}, {3076, 0, 1, 9002}},
         {},
         "",
         820000,
         1050000,
         30},
        {"feet_system_in_metres",
         {{1024, 0, 1, 1}, {1025, 0, 1, 1}, {3072, 0, 1, 2276}, {3076, 0, 1, 9001}},
         {},
         "",
         600000,
         2100000,
         30},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Our reader gets these bytes from memory; the file on disk is for gdalinfo alone.
        const auto bytes = keyed_tiff(c.keys, c.doubles, c.ascii, c.x0, c.y0, c.cell);
        // With peer keys the two images differ in their directory only; doubles, text, corner and
        // cell size are shared, so the corners stay comparable.
        const auto peer_bytes =
            c.peer_keys.empty() ? bytes
                                : keyed_tiff(c.peer_keys, c.doubles, c.ascii, c.x0, c.y0, c.cell);
        // The length is passed explicitly because TIFF data contains zero bytes.
        const auto path = dir.put(
            std::string(c.name) + ".tif",
            std::string_view(reinterpret_cast<const char*>(peer_bytes.data()), peer_bytes.size()));
        const auto want = gdal_corners(path.string());
        // A failed ASSERT leaves the whole test, so later cases don't run; a corner that is too
        // far off is only recorded and the loop goes on.
        ASSERT_EQ(want.size(), 4u) << "gdalinfo placed no corners";
        auto grid = od::open_geotiff_bytes(bytes, c.name);
        ASSERT_TRUE(grid.has_value()) << grid.error();
        const auto got = our_corners(*grid);
        ASSERT_EQ(got.size(), 4u);
        for (std::size_t i = 0; i < 4; ++i) {
            EXPECT_LT(metres_between(got[i], want[i]), 3.0)
                << "corner " << i << ": ours " << got[i][0] << " " << got[i][1] << ", GDAL's "
                << want[i][0] << " " << want[i][1];
        }
    }
}

}  // namespace geokeys_gdal_test
