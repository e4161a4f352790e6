// The MapInfo interchange reader against files GDAL's ogr2ogr writes from the
// World Atlas sample data, in longitude/latitude and in projected systems,
// with GDAL's own longitude/latitude reading of the same files (ogr2ogr to
// GeoJSON) as the reference for coordinates, extents and attributes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "data/mif/mif.hpp"
#include "gdal_fixtures.hpp"
#include "geom/geometry.hpp"
#include "temp_dir.hpp"

namespace mif_peer_test {

namespace od = orvella::data;
namespace mif = orvella::data::mif;
namespace geom = orvella::geom;
using orvella::tests::TempDir;
using Json = nlohmann::json;

// The World Atlas sample data kept with the program.
const std::filesystem::path kAtlas =
    std::filesystem::path(ORVELLA_TEST_DATA).parent_path().parent_path() / "assets/world-atlas";
// Applied to x and y of each point and to the four edges of the extent. On the ground 1e-6 degrees
// is about 0.11 m of latitude, room for two independent inversions of the same projection.
constexpr double kTolerance = 1e-6;  // degrees

// A shape as comparable parts: each part a list of coordinate lists (a
// polygon's rings, a line, or the points of a point geometry).
using Part = std::vector<std::vector<geom::Coord>>;
using Parts = std::vector<Part>;

// Must lay shapes out as the GeoJSON overload below does, since compare() matches the two results
// part by part. The last branch takes each remaining alternative of the variant and needs a
// `polygons` member, so adding a geometry type without one stops the build here.
Parts parts_of(const geom::Geometry& g) {
    Parts out;
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, geom::Point>) {
                out.push_back({{v.c}});
            } else if constexpr (std::is_same_v<T, geom::MultiPoint>) {
                out.push_back({v.points});
            } else if constexpr (std::is_same_v<T, geom::MultiLineString>) {
                // One part per line, so a single line compares equal whether GeoJSON calls it a
                // LineString or a MultiLineString.
                for (const auto& line : v.lines) out.push_back({line});
            } else {
                // A polygon is already a list of rings, outer ring first, and so is a part as it
                // stands.
                for (const auto& polygon : v.polygons) out.push_back(polygon);
            }
        },
        g.value);
    return out;
}

// Takes the first two numbers of each position and ignores a height after them; a position with
// fewer than two throws and ends the test.
std::vector<geom::Coord> coords_of(const Json& list) {
    std::vector<geom::Coord> out;
    for (const Json& c : list) out.push_back({c.at(0).get<double>(), c.at(1).get<double>()});
    return out;
}

// Single and multi types give the same layout: a Polygon is a MultiPolygon of one part. A type not
// named here gives no parts, which compare() then reports as a differing part count.
Parts parts_of(const Json& g) {
    const std::string type = g.at("type");
    const Json& c = g.at("coordinates");
    Parts out;
    auto rings = [](const Json& polygon) {
        Part p;
        for (const Json& ring : polygon) p.push_back(coords_of(ring));
        return p;
    };
    // Wraps the lone position in a list so that coords_of can read it: [1, 2] becomes [[1, 2]].
    if (type == "Point") out.push_back({coords_of(Json::array({c}))});
    if (type == "MultiPoint") out.push_back({coords_of(c)});
    if (type == "LineString") out.push_back({coords_of(c)});
    if (type == "MultiLineString") {
        for (const Json& line : c) out.push_back({coords_of(line)});
    }
    if (type == "Polygon") out.push_back(rings(c));
    if (type == "MultiPolygon") {
        for (const Json& polygon : c) out.push_back(rings(polygon));
    }
    return out;
}

// Part and hole order depend on how each reader groups rings: compare them
// sorted by size and first point.
void canonical(Parts& parts) {
    // Rounds to 1e-4 degrees, a hundred times coarser than the tolerance, so that tiny differences
    // between the readers seldom change the order: 12.345678 and 12.345679 both give 123457. An
    // empty ring gets a default point because front() needs an element.
    auto key = [](const std::vector<geom::Coord>& ring) {
        const geom::Coord first = ring.empty() ? geom::Coord{} : ring.front();
        return std::make_tuple(ring.size(), std::round(first.x * 1e4), std::round(first.y * 1e4));
    };
    for (Part& p : parts) {
        // Sorting starts at the second ring: the first is the outer one and must stay in front.
        // The points inside a ring keep their order, so a ring that starts at another point still
        // counts as different.
        if (p.size() > 1)
            std::sort(p.begin() + 1, p.end(), [&](auto& a, auto& b) { return key(a) < key(b); });
    }
    // Orders parts by their outer ring, so each part must hold at least one ring.
    std::sort(parts.begin(), parts.end(),
              [&](const Part& a, const Part& b) { return key(a.front()) < key(b.front()); });
}

// Empty text when the parts agree within the tolerance, else what differs.
std::string compare(Parts ours, Parts theirs) {
    // Both lists came in by value, so sorting them leaves the caller's copies as they were.
    canonical(ours);
    canonical(theirs);
    // Sizes are compared at each level before the loop below it, which indexes both sides with the
    // bounds of ours.
    if (ours.size() != theirs.size()) {
        return std::to_string(ours.size()) + " parts, GDAL " + std::to_string(theirs.size());
    }
    for (std::size_t p = 0; p < ours.size(); ++p) {
        if (ours[p].size() != theirs[p].size())
            return "part " + std::to_string(p) + " ring count differs";
        for (std::size_t r = 0; r < ours[p].size(); ++r) {
            const auto& a = ours[p][r];
            const auto& b = theirs[p][r];
            if (a.size() != b.size())
                return "part " + std::to_string(p) + " ring " + std::to_string(r) + " size";
            for (std::size_t k = 0; k < a.size(); ++k) {
                // A plain difference on each axis with no wrap at the date line: 180 against -180
                // is reported as a mismatch.
                if (std::abs(a[k].x - b[k].x) > kTolerance ||
                    std::abs(a[k].y - b[k].y) > kTolerance) {
                    return "point " + std::to_string(k) + " of part " + std::to_string(p) + ": " +
                           std::to_string(a[k].x) + " " + std::to_string(a[k].y) + " vs " +
                           std::to_string(b[k].x) + " " + std::to_string(b[k].y);
                }
            }
        }
    }
    return {};
}

// One conversion to run and what must come out of it; `stem` names the files in the temporary
// directory and is also the expected dataset name.
struct Fixture {
    const char* stem;
    const char* source;  // a World Atlas file
    const char* srs;     // the system the .mif is written in
    // Handed to ogr2ogr word for word. The four numbers after -spat are min x, min y, max x and
    // max y, here in the degrees of the source data.
    std::vector<std::string> filter;
    geom::GeometryType kind;
    // Keeps a filter that matches nothing from passing as an agreement between two empty files.
    std::size_t min_features;
    // GDAL 3.6 reads false origins given in feet as metres (while its writer
    // writes them in feet): for such files the source data itself is the
    // reference.
    bool gdal_misreads = false;
};

TEST(MifPeer, ReadsWhatGdalReads) {
    if (!orvella::tests::gdal_program("ogr2ogr")) GTEST_SKIP() << "gdal-bin is not installed";
    const Fixture fixtures[] = {
        {"cities", "cities.geojson", "EPSG:4326", {}, geom::GeometryType::Point, 200},
        // Transverse Mercator, WGS 84.
        {"rivers",
         "rivers.geojson",
         "EPSG:32633",
         {"-spat", "-20", "-40", "60", "70"},
         geom::GeometryType::Polyline,
         3},
        // Lambert conformal conic on GRS 80, with South Africa's hole.
        {"africa",
         "countries-default.geojson",
         "EPSG:2154",
         {"-where", "continent = 'Africa'"},
         geom::GeometryType::Polygon,
         50},
        // Albers equal-area on NAD83.
        {"lakes",
         "lakes.geojson",
         "EPSG:5070",
         {"-spat", "-170", "10", "-50", "75"},
         geom::GeometryType::Polygon,
         10},
        // Lambert conformal conic in US survey feet.
        {"west",
         "cities.geojson",
         "EPSG:2227",
         {"-spat", "-130", "25", "-100", "50"},
         geom::GeometryType::Point,
         3,
         true},
        // UTM on NAD83.
        {"east",
         "cities.geojson",
         "EPSG:26918",
         {"-spat", "-90", "20", "-60", "50"},
         geom::GeometryType::Point,
         3},
    };
    TempDir dir;
    for (const Fixture& f : fixtures) {
        SCOPED_TRACE(f.stem);
        ASSERT_TRUE(std::filesystem::exists(kAtlas / f.source)) << kAtlas / f.source;
        const std::string mif_path = dir.at(std::string(f.stem) + ".mif");
        // The driver writes TAB files unless told FORMAT=MIF. ogr2ogr takes the destination before
        // the source, hence the order of the two paths pushed below.
        std::vector<std::string> args = {"-f",         "MapInfo File", "-dsco",
                                         "FORMAT=MIF", "-t_srs",       f.srs};
        args.insert(args.end(), f.filter.begin(), f.filter.end());
        args.push_back(mif_path);
        args.push_back((kAtlas / f.source).string());
        auto written = orvella::tests::run_gdal("ogr2ogr", args);
        ASSERT_TRUE(written) << written.error();
        const std::string json_path = dir.at(std::string(f.stem) + ".json");
        std::vector<std::string> oracle = {"-f", "GeoJSON", "-t_srs", "EPSG:4326"};
        // The source data holds all features, so the filter has to be repeated to get the same
        // ones in the same order; the .mif was already filtered when written.
        if (f.gdal_misreads) oracle.insert(oracle.end(), f.filter.begin(), f.filter.end());
        oracle.push_back(json_path);
        oracle.push_back(f.gdal_misreads ? (kAtlas / f.source).string() : mif_path);
        auto converted = orvella::tests::run_gdal("ogr2ogr", oracle);
        ASSERT_TRUE(converted) << converted.error();
        const Json reference = Json::parse(TempDir::read(json_path));

        const std::string mif_text = TempDir::read(mif_path);
        const std::string mid_text = TempDir::read(dir.at(std::string(f.stem) + ".mid"));
        const std::vector<std::uint8_t> mif_bytes(mif_text.begin(), mif_text.end());
        const std::vector<std::uint8_t> mid_bytes(mid_text.begin(), mid_text.end());
        auto r = mif::read(mif_bytes, std::span<const std::uint8_t>(mid_bytes), f.stem);
        ASSERT_TRUE(r) << r.error().text();
        // The message is built only when the check fails, so front() is never called on an empty
        // list.
        EXPECT_TRUE(r->warnings.empty()) << r->warnings.front();
        const od::Dataset& ds = r->dataset;
        EXPECT_EQ(ds.name, f.stem);
        EXPECT_EQ(ds.geometry_type, f.kind);

        const Json& features = reference.at("features");
        // Features are paired by position, so the counts must match before the loop indexes both
        // lists.
        ASSERT_EQ(ds.feature_count(), features.size());
        ASSERT_GE(ds.feature_count(), f.min_features);
        geom::Extent expected_extent;
        std::size_t holes = 0;
        for (std::size_t k = 0; k < features.size(); ++k) {
            const od::Feature& ours = ds.features()[k];
            const Json& theirs = features[k];
            ASSERT_TRUE(ours.geometry.has_value()) << k;
            Parts reference_parts = parts_of(theirs.at("geometry"));
            for (const Part& p : reference_parts) {
                // Whatever follows the first list of a part is a hole. Points and lines have one
                // list per part and add 0.
                holes += p.size() - 1;
                for (const auto& ring : p) {
                    for (geom::Coord c : ring) expected_extent.include(c);
                }
            }
            // Comparing with empty text makes a failure print the description of the first
            // difference.
            EXPECT_EQ(compare(parts_of(*ours.geometry), reference_parts), "") << "feature " << k;

            const Json& props = theirs.at("properties");
            ASSERT_EQ(ours.attrs.size(), ds.fields.size());
            for (std::size_t i = 0; i < ds.fields.size(); ++i) {
                const od::Field& field = ds.fields[i];
                const od::Value& v = ours.attrs[i];
                // A property GeoJSON leaves out is treated like one written as null: the reader
                // must give null for both.
                const Json& expected = props.contains(field.name) ? props.at(field.name) : Json();
                if (expected.is_null()) {
                    EXPECT_TRUE(v.is_null()) << field.name;
                } else if (expected.is_string()) {
                    // Stops the test before a value that isn't text is dereferenced on the next
                    // line.
                    ASSERT_NE(v.as_text(), nullptr) << field.name;
                    EXPECT_EQ(*v.as_text(), expected.get<std::string>()) << field.name;
                } else if (expected.is_number_integer()) {
                    // The JSON parser keeps 12 as an integer and 12.0 as a float, so the way GDAL
                    // wrote the number picks between this check and the one below.
                    EXPECT_EQ(v.as_int(), expected.get<std::int64_t>()) << field.name;
                } else {
                    ASSERT_TRUE(v.as_float().has_value()) << field.name;
                    EXPECT_DOUBLE_EQ(*v.as_float(), expected.get<double>()) << field.name;
                }
            }
        }
        // Compared with the box grown from the reference points above, not with one of the
        // reader's own making.
        const geom::Extent extent = ds.extent();
        EXPECT_NEAR(extent.min_x, expected_extent.min_x, kTolerance);
        EXPECT_NEAR(extent.min_y, expected_extent.min_y, kTolerance);
        EXPECT_NEAR(extent.max_x, expected_extent.max_x, kTolerance);
        EXPECT_NEAR(extent.max_y, expected_extent.max_y, kTolerance);
        // Made a std::string first, because == between two char pointers would compare addresses.
        if (std::string(f.stem) == "africa") {
            EXPECT_GE(holes, 1u);  // South Africa around Lesotho
        }
    }
}

}  // namespace mif_peer_test
