// Geodatabases written by GDAL's ogr2ogr (its OpenFileGDB driver), read here
// and compared with what GDAL itself reads back: counts, values and
// coordinates.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "data/filegdb/filegdb.hpp"
#include "data/ogrinfo_values.hpp"
#include "gdal_fixtures.hpp"
#include "temp_dir.hpp"

namespace orvella {
namespace {

namespace fg = data::filegdb;
using nlohmann::json;

// The World Atlas layers the program carries (assets/world-atlas).
const std::string kAtlas = std::string(ORVELLA_TEST_DATA) + "/../../assets/world-atlas/";

// Each test has ogr2ogr write a geodatabase into dir, reads it with the filegdb reader, and hands
// that dataset to expect_same or expect_same_bytes together with what a GDAL program reports for
// the same folder.
class FileGdbPeer : public ::testing::Test {
  protected:
    // A skip raised in SetUp keeps the test body from running, so a machine without ogr2ogr
    // reports these tests as skipped and not as failed.
    void SetUp() override {
        if (!tests::gdal_program("ogr2ogr")) GTEST_SKIP() << "gdal-bin (ogr2ogr) is not installed";
    }
    // Runs ogr2ogr; a failure fails the test.
    void ogr2ogr(const std::vector<std::string>& args) {
        // ASSERT_TRUE returns from this helper only: the failure is recorded, but the calling test
        // goes on with its next statement.
        auto r = tests::run_gdal("ogr2ogr", args);
        ASSERT_TRUE(r) << r.error();
    }
    // ogr2ogr writes GeoJSON to standard output through /vsistdout/, and the captured text is
    // parsed. A failed run is recorded with EXPECT_TRUE, because ASSERT_TRUE cannot be used in a
    // function that returns a value, and gives a null json.
    json gdal_read(const std::string& gdb, const std::string& layer, bool to_lonlat = false) {
        std::vector<std::string> args = {"-f", "GeoJSON", "/vsistdout/", gdb, layer};
        // Needed for geodatabases in a projected system: our reader hands out longitude/latitude
        // for them, so GDAL's side has to be converted before the coordinates can be compared.
        if (to_lonlat) args.insert(args.begin(), {"-t_srs", "EPSG:4326"});
        auto r = tests::run_gdal("ogr2ogr", args);
        EXPECT_TRUE(r) << r.error();
        return r ? json::parse(*r) : json();
    }
    // GoogleTest builds a new fixture object for each test, so file names need to be unique only
    // within one test.
    tests::TempDir dir;
};

using Rings = std::vector<std::vector<std::pair<double, double>>>;

// Rings ordered by their coordinates rounded to 1e-6, so that conversions
// differing in the last bits still pair the same rings.
void sort_rings(Rings& rings) {
    // The rounded key serves the ordering alone: 2.0000000001 and 2.0 both become 2000000. The
    // rings keep their full coordinates for the later tolerance check, and the points inside a
    // ring are not reordered.
    const auto key = [](const std::vector<std::pair<double, double>>& r) {
        std::vector<std::pair<long long, long long>> k;
        for (const auto& [x, y] : r) k.emplace_back(std::llround(x * 1e6), std::llround(y * 1e6));
        return k;
    };
    std::sort(rings.begin(), rings.end(),
              [&](const auto& a, const auto& b) { return key(a) < key(b); });
}

// Every ring or line of a geometry as coordinate lists, sorted.
Rings rings_of(const geom::Geometry& g) {
    Rings out;
    const auto add = [&](const std::vector<geom::Coord>& coords) {
        auto& r = out.emplace_back();
        for (const auto& c : coords) r.emplace_back(c.x, c.y);
    };
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            // The alternatives are told apart at compile time. The last branch takes whatever the
            // first three do not and expects a polygons member, so a new geometry type without one
            // fails to compile here.
            if constexpr (std::is_same_v<T, geom::Point>) {
                add({v.c});
            } else if constexpr (std::is_same_v<T, geom::MultiPoint>) {
                // Each point becomes a list of its own, so sorting makes the order of the points
                // irrelevant. The JSON overload splits a MultiPoint the same way.
                for (const auto& c : v.points) add({c});
            } else if constexpr (std::is_same_v<T, geom::MultiLineString>) {
                for (const auto& l : v.lines) add(l);
            } else {
                // Outer rings and holes go into one flat list, so the comparison covers ring
                // coordinates and not which polygon a hole belongs to.
                for (const auto& p : v.polygons)
                    for (const auto& r : p) add(r);
            }
        },
        g.value);
    sort_rings(out);
    return out;
}

// depth is the number of array levels above a single position: 0 is one position, 1 a list of
// positions that becomes one ring, and more recurses. A Polygon starts at 2, so each of its rings
// arrives here with depth 1. Only the first two numbers of a position are read, so a Z value is
// ignored.
void collect(const json& coords, int depth, Rings& out) {
    if (depth == 0) {
        out.push_back({{coords[0].get<double>(), coords[1].get<double>()}});
        return;
    }
    if (depth == 1) {
        auto& r = out.emplace_back();
        for (const auto& c : coords) r.emplace_back(c[0].get<double>(), c[1].get<double>());
        return;
    }
    for (const auto& c : coords) collect(c, depth - 1, out);
}

Rings rings_of(const json& g) {
    Rings out;
    const std::string type = g["type"];
    // The final 3 suits a MultiPolygon (polygons, rings, positions), and any type name not listed
    // above it falls there too.
    const int depth = type == "Point"                                  ? 0
                      : type == "MultiPoint" || type == "LineString"   ? 1
                      : type == "MultiLineString" || type == "Polygon" ? 2
                                                                       : 3;
    // Passing the whole array at depth 1 would give one list of many points, which could not match
    // the one-point lists made from our MultiPoint.
    if (type == "MultiPoint") {
        for (const auto& c : g["coordinates"]) collect(c, 0, out);
    } else {
        collect(g["coordinates"], depth, out);
    }
    sort_rings(out);
    return out;
}

// The dataset against GDAL's reading: the same features in order, every
// property GDAL gives equal to our field of that name, the same rings.
void expect_same(const data::Dataset& ours, const json& theirs, double tolerance) {
    const auto& features = theirs["features"];
    // The counts must agree before the loop, which uses GDAL's index to reach into our features.
    ASSERT_EQ(ours.feature_count(), features.size()) << ours.name;
    for (std::size_t i = 0; i < features.size(); ++i) {
        const data::Feature& f = ours.features()[i];
        // The loop follows GDAL's properties, so a field that only our dataset has is not compared
        // here.
        for (const auto& [key, value] : features[i]["properties"].items()) {
            const auto at = ours.field_index(key);
            ASSERT_TRUE(at) << key;
            // A feature may hold fewer attributes than the dataset has fields; the rest are
            // compared as a default Value. The conditional yields a temporary, which the reference
            // keeps alive for this pass of the loop.
            const data::Value& v = *at < f.attrs.size() ? f.attrs[*at] : data::Value();
            if (value.is_null()) {
                EXPECT_TRUE(v.is_null()) << key << " " << i;
            } else if (value.is_number_integer()) {
                EXPECT_EQ(v, data::Value::integer(value.get<std::int64_t>())) << key << " " << i;
            } else if (value.is_number()) {
                // is_number is true for integers as well, so the integer branch has to come first;
                // only floating-point numbers get this far.
                ASSERT_TRUE(v.as_float()) << key << " " << i;
                EXPECT_DOUBLE_EQ(*v.as_float(), value.get<double>()) << key;
            } else {
                // For example "2021-03-04T05:06:07Z" has 20 characters with the T at index 10, and
                // loses its Z before the comparison. A property that is neither null, a number nor
                // a string makes get throw.
                std::string text = value.get<std::string>();
                // GDAL marks its date-times as UTC.
                if (text.size() == 20 && text.back() == 'Z' && text[10] == 'T') text.pop_back();
                EXPECT_EQ(v.to_text(), text) << key << " " << i;
                // Checked apart from the text, so that a value of another kind that merely prints
                // the same still fails.
                EXPECT_EQ(v.kind(), data::Value::Kind::Text) << key << " " << i;
            }
        }
        const json& g = features[i]["geometry"];
        if (g.is_null()) {
            EXPECT_FALSE(f.geometry) << i;
            continue;
        }
        ASSERT_TRUE(f.geometry) << ours.name << " " << i;
        // Both lists are sorted by the same key, so index r pairs the same ring on both sides.
        // Within a ring the points must agree in starting point and direction too.
        const Rings a = rings_of(*f.geometry), b = rings_of(g);
        ASSERT_EQ(a.size(), b.size()) << ours.name << " " << i;
        for (std::size_t r = 0; r < a.size(); ++r) {
            ASSERT_EQ(a[r].size(), b[r].size())
                << ours.name << " " << i << " ring " << r << " at " << a[r][0].first << ","
                << a[r][0].second << " / " << b[r][0].first << "," << b[r][0].second;
            for (std::size_t k = 0; k < a[r].size(); ++k) {
                EXPECT_NEAR(a[r][k].first, b[r][k].first, tolerance) << ours.name << " " << i;
                EXPECT_NEAR(a[r][k].second, b[r][k].second, tolerance) << ours.name << " " << i;
            }
        }
    }
}

// The pointer leads into read.tables, so it is valid only while read lives and its tables are
// unchanged. The name must match exactly, case included; without a match the result is null.
const data::Dataset* table_named(const fg::FileGdbRead& read, const std::string& name) {
    for (const auto& t : read.tables)
        if (t.dataset.name == name) return &t.dataset;
    return nullptr;
}

TEST_F(FileGdbPeer, WorldAtlasPolygonsLinesAndPoints) {
    const std::string gdb = dir.at("atlas.gdb");
    ogr2ogr({"-f", "OpenFileGDB", gdb, kAtlas + "countries-default.geojson", "-nln", "countries",
             "-nlt", "MULTIPOLYGON"});
    // -update adds a layer to the geodatabase made by the call before, so the creating call has to
    // come first. The order of these calls is also the order expected from list_layers.
    ogr2ogr({"-f", "OpenFileGDB", "-update", gdb, kAtlas + "rivers.geojson", "-nln", "rivers",
             "-nlt", "MULTILINESTRING"});
    ogr2ogr({"-f", "OpenFileGDB", "-update", gdb, kAtlas + "cities.geojson", "-nln", "cities",
             "-nlt", "POINT"});
    ogr2ogr({"-f", "OpenFileGDB", "-update", gdb, kAtlas + "lakes.geojson", "-nln", "lakes", "-nlt",
             "MULTIPOLYGON"});
    auto names = fg::list_layers(gdb);
    ASSERT_TRUE(names) << names.error().to_text();
    EXPECT_EQ(*names, (std::vector<std::string>{"countries", "rivers", "cities", "lakes"}));
    auto read = fg::read_folder(gdb, std::nullopt);
    ASSERT_TRUE(read) << read.error().to_text();
    EXPECT_TRUE(read->left_out.empty());
    for (const std::string name : {"countries", "rivers", "cities", "lakes"}) {
        const data::Dataset* d = table_named(*read, name);
        ASSERT_TRUE(d) << name;
        EXPECT_FALSE(d->crs) << name;  // longitude/latitude already
        expect_same(*d, gdal_read(gdb, name), 1e-9);
    }
    for (const auto& t : read->tables) EXPECT_EQ(t.skipped, 0u);
}

TEST_F(FileGdbPeer, NullsDatesGuidsUtf16AndDeletedRows) {
    // Row 2 leaves everything between id and gid empty, row 3 is there to be deleted, row 4 has
    // non-ASCII text, negative numbers and no geometry, and row 5 has dates at the Unix epoch.
    dir.put("t.csv",
            "id,name,amount,ratio,when,day,gid,WKT\n"
            "1,alpha,10,1.5,2021-03-04 "
            "05:06:07,2021-03-04,{12345678-ABCD-EF01-2345-6789ABCDEF01},\"POINT (1 2)\"\n"
            "2,,,,,,{00000000-0000-0000-0000-000000000002},\"POINT (3 4)\"\n"
            "3,gone,1,1,2000-01-01 "
            "00:00:00,2000-01-01,{00000000-0000-0000-0000-000000000003},\"POINT (0 0)\"\n"
            "4,Zürich ünïcode,-7,-0.25,1999-12-31 "
            "23:59:59,2010-06-15,{00000000-0000-0000-0000-000000000004},\n"
            "5,echo,5,5.5,1970-01-01 "
            "00:00:00,1970-01-01,{00000000-0000-0000-0000-000000000005},\"POINT (-7.25 8)\"\n");
    // One type for each of the eight CSV columns, in order. gid is a plain string here and becomes
    // a GUID through the COLUMN_TYPES option below.
    dir.put("t.csvt", "Integer,String,Integer,Real,DateTime,Date,String,String\n");
    for (const std::string keyword : {"DEFAULTS", "TEXT_UTF16"}) {
        const std::string gdb = dir.at(keyword + ".gdb");
        // The WKT column becomes the geometry, and KEEP_GEOM_COLUMNS=NO stops it from also being
        // written as an attribute.
        ogr2ogr({"-f", "OpenFileGDB", gdb, dir.at("t.csv"), "-oo", "GEOM_POSSIBLE_NAMES=WKT", "-oo",
                 "KEEP_GEOM_COLUMNS=NO", "-nlt", "POINT", "-nln", "t", "-lco",
                 "COLUMN_TYPES=gid=esriFieldTypeGUID", "-lco", "CONFIGURATION_KEYWORD=" + keyword});
        auto deleted = tests::run_gdal("ogrinfo", {"-update", gdb, "-dialect", "SQLite", "-sql",
                                                   "DELETE FROM t WHERE id = 3"});
        ASSERT_TRUE(deleted) << deleted.error();
        // The layer was written as "t"; asking for "T" shows that the requested name is matched
        // without regard to case.
        auto read = fg::read_folder(gdb, "T");
        ASSERT_TRUE(read) << read.error().to_text();
        ASSERT_EQ(read->tables.size(), 1u);
        const data::Dataset& d = read->tables[0].dataset;
        expect_same(d, gdal_read(gdb, "t"), 1e-12);
        // The deleted row leaves a gap in the object ids.
        const auto oid = d.field_index("OBJECTID");
        ASSERT_TRUE(oid);
        std::vector<std::int64_t> ids;
        for (const auto& f : d.features()) ids.push_back(*f.attrs[*oid].as_int());
        EXPECT_EQ(ids, (std::vector<std::int64_t>{1, 2, 4, 5}));
        // The feature id is not the object id: the fourth and last feature has id 4 but OBJECTID
        // 5.
        EXPECT_EQ(d.features().back().id, 4u);
    }
}

TEST_F(FileGdbPeer, ProjectedSystemsConvertToLonLat) {
    // Each system over land inside its area of use (so the datum shifts agree).
    const struct {
        std::string code;
        std::vector<std::string> box;
    } cases[] = {{"EPSG:3857", {"-9", "37", "-1", "40"}},
                 {"EPSG:32633", {"12", "36", "18", "40.5"}},
                 {"EPSG:27700", {"-3", "51", "0", "54"}}};
    for (const auto& [code, box] : cases) {
        SCOPED_TRACE(code);
        // substr(5) cuts off "EPSG:", so "EPSG:3857" gives p3857.gdb and each system gets its own
        // folder.
        const std::string gdb = dir.at("p" + code.substr(5) + ".gdb");
        // ogr2ogr applies -spat in the source's coordinates, here degrees, as xmin, ymin, xmax,
        // ymax. It selects the countries that meet the box and does not clip them.
        ogr2ogr({"-f", "OpenFileGDB", gdb, kAtlas + "countries-default.geojson", "-nln", "c",
                 "-nlt", "MULTIPOLYGON", "-t_srs", code, "-spat", box[0], box[1], box[2], box[3]});
        auto read = fg::read_folder(gdb, std::nullopt);
        ASSERT_TRUE(read) << read.error().to_text();
        ASSERT_EQ(read->tables.size(), 1u);
        const data::Dataset& d = read->tables[0].dataset;
        ASSERT_TRUE(d.crs) << code;
        // Two empty datasets would compare equal, so at least one feature is required.
        EXPECT_GE(d.feature_count(), 1u);
        // The tolerance is in degrees and wider than the 1e-9 used for the atlas, because each
        // side does its own conversion from projected coordinates.
        expect_same(d, gdal_read(gdb, "c", true), 1e-7);
    }
}

TEST_F(FileGdbPeer, BinaryFieldsHoldGdalsBytes) {
    // Bytes set by GDAL's SQL in a GeoPackage, carried by ogr2ogr into a
    // Binary field of the geodatabase.
    const std::string gpkg = dir.at("b.gpkg");
    ogr2ogr({"-f", "GPKG", gpkg, kAtlas + "cities.geojson", "-nln", "cities"});
    // The column must exist before the UPDATE, so the statements run in this order. The bytes
    // appended to each name include a zero and 0xFF, which never occurs in UTF-8, so treating the
    // value as a C string or as text would show. Rows whose fid is a multiple of 3 stay null.
    for (const char* sql :
         {"ALTER TABLE cities ADD COLUMN payload BLOB",
          "UPDATE cities SET payload = CAST(name AS BLOB) || X'00FF10' WHERE fid % 3 <> 0"}) {
        auto r = tests::run_gdal("ogrinfo", {"-q", gpkg, "-sql", sql});
        ASSERT_TRUE(r) << r.error();
    }
    const std::string gdb = dir.at("b.gdb");
    ogr2ogr({"-f", "OpenFileGDB", gdb, gpkg, "cities"});
    auto values = tests::ogrinfo_values(gdb, "cities");
    ASSERT_TRUE(values);
    auto read = fg::read_folder(gdb, std::nullopt);
    ASSERT_TRUE(read) << read.error().to_text();
    const data::Dataset* d = table_named(*read, "cities");
    ASSERT_TRUE(d);
    const auto payload = d->field_index("payload");
    ASSERT_TRUE(payload);
    // A Binary field appears in our dataset as a Text field.
    EXPECT_EQ(d->fields[*payload].ty, data::FieldType::Text);
    EXPECT_GT(tests::expect_same_bytes(d->features(), *payload, *values, "payload"), 0u);
}

}  // namespace
}  // namespace orvella
