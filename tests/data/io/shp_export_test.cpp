// Exports to .shp and .zip: the files of the set and their names, the
// transaction over an existing set, the zip members, and a World Atlas layer
// exported zipped and opened again with the same features.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "data/crs/wkt.hpp"
#include "data/io/vector_io.hpp"
#include "data/shp/write.hpp"
#include "data/zip/zip.hpp"
#include "temp_dir.hpp"

namespace shp_export_test {

namespace fs = std::filesystem;
namespace od = orvella::data;
namespace io = orvella::data::io;
namespace geom = orvella::geom;
using orvella::tests::TempDir;
using Bytes = std::vector<std::uint8_t>;

// Opens in binary mode so that no platform translates line ends and the comparison is byte for
// byte. A file that can't be opened gives an empty vector, not an error, so callers compare
// against bytes they know aren't empty.
Bytes file_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Three features, of which the second has no geometry: that one can't become a shape, so exports
// of this dataset report 1 feature left out. The third has a null in the integer column, so the
// table also has to store an empty number.
od::Dataset roads(std::string name = "roads") {
    od::Dataset d(std::move(name), geom::GeometryType::Polyline,
                  {{"name", od::FieldType::Text, std::nullopt},
                   {"lanes", od::FieldType::Integer, std::nullopt}});
    d.push_feature(geom::Geometry(geom::MultiLineString{{{{4.8, 45.7}, {4.9, 45.8}}}}),
                   {od::Value::text("A7"), od::Value::integer(3)});
    d.push_feature(std::nullopt, {od::Value::text("planned"), od::Value::integer(2)});
    d.push_feature(geom::Geometry(geom::MultiLineString{{{{5.0, 45.0}, {5.1, 45.2}, {5.3, 45.1}}}}),
                   {od::Value::text("N6"), od::Value::null()});
    return d;
}

// The set write_dataset makes, by extension.
std::vector<od::io::WrittenPiece> expected_set(const od::Dataset& d, const od::Crs& crs) {
    // Converts to the target system before writing, because write_dataset gets the coordinates as
    // they are to be stored and the system only to describe them. The tests hold export_dataset to
    // the same two steps.
    auto converted = io::dataset_to_crs(d, crs);
    EXPECT_TRUE(converted);
    auto set = od::shp::write_dataset(*converted, crs);
    EXPECT_TRUE(set);
    // An empty list makes the callers' loops compare nothing; the failure is already recorded by
    // the expectation above, so the test still fails.
    return set ? set->files : std::vector<od::io::WrittenPiece>{};
}

TEST(ShpExport, SetBesideThePathReplacingStaleSideFiles) {
    TempDir t;
    // The old set mixes letter cases and holds side files that a new set doesn't write (.qix,
    // .sbn, .sbx), which would describe the old shapes if they stayed. Other.prj has another stem
    // and must survive.
    for (const char* n : {"Roads.SHP", "Roads.shx", "Roads.dbf", "Roads.PRJ", "Roads.cpg",
                          "Roads.qix", "Roads.sbn", "Roads.sbx", "Other.prj"})
        t.put(n, "old");
    const od::Dataset d = roads();
    auto left = io::export_dataset(d, t.dir / "Roads.SHP", od::Crs::lonlat());
    ASSERT_TRUE(left) << left.error().to_text();
    // The result counts the features left out, here the "planned" road without geometry.
    EXPECT_EQ(*left, 1u);
    // The main file keeps its letters; the others take lower-case extensions.
    EXPECT_EQ(t.names(), (std::vector<std::string>{"Other.prj", "Roads.SHP", "Roads.cpg",
                                                   "Roads.dbf", "Roads.prj", "Roads.shx"}));
    for (const auto& p : expected_set(d, od::Crs::lonlat())) {
        // The path given was Roads.SHP, so only the main file is looked up in capitals; "dbf"
        // becomes "Roads.dbf".
        const fs::path on_disk = t.dir / (p.ext == "shp" ? "Roads.SHP" : "Roads." + p.ext);
        // Each stale file held the text "old", so equal bytes also prove that it was replaced and
        // not kept.
        EXPECT_EQ(file_bytes(on_disk), p.bytes) << p.ext;
    }

    // Again in a system without a WKT form: the old .prj must not describe the new data.
    auto robinson = od::Crs::parse("+proj=robin +lon_0=0 +datum=WGS84 +units=m +no_defs");
    ASSERT_TRUE(robinson);
    // The rest of the test depends on this: if the projection gained a WKT form, a .prj would
    // rightly be written and the list of names below would be wrong.
    ASSERT_FALSE(od::crs::to_wkt(*robinson));
    auto again = io::export_dataset(d, t.dir / "Roads.SHP", *robinson);
    ASSERT_TRUE(again) << again.error().to_text();
    // The same list as after the first export, less Roads.prj; the export has to delete that file,
    // not merely skip writing it.
    EXPECT_EQ(t.names(), (std::vector<std::string>{"Other.prj", "Roads.SHP", "Roads.cpg",
                                                   "Roads.dbf", "Roads.shx"}));
    for (const auto& p : expected_set(d, *robinson)) {
        const fs::path on_disk = t.dir / (p.ext == "shp" ? "Roads.SHP" : "Roads." + p.ext);
        EXPECT_EQ(file_bytes(on_disk), p.bytes) << p.ext;
    }
}

TEST(ShpExport, FailuresLeaveTheOldSetAsItWas) {
    TempDir t;
    const od::Dataset d = roads();
    ASSERT_TRUE(io::export_dataset(d, t.dir / "set.shp", od::Crs::lonlat()));
    // Names and contents are recorded after a successful export, and each failing export below is
    // held against this one snapshot.
    const std::vector<std::string> names = t.names();
    std::vector<Bytes> before;
    for (const auto& n : names) before.push_back(file_bytes(t.dir / n));

    // The two datasets fail for different reasons: this one declares polygons but has none to
    // draw, while the table below declares no geometry at all, and each has its own message.
    od::Dataset empty("nothing", geom::GeometryType::Polygon, {});
    empty.push_feature(std::nullopt, {});
    od::Dataset table("table", geom::GeometryType::None, {});
    table.push_feature(std::nullopt, {});
    struct Case {
        const od::Dataset* d;
        const char* file;
        std::string text;
    };
    const Case cases[] = {
        {&empty, "set.shp",
         "unsupported file type: a layer with no features to draw as a Shapefile"},
        {&empty, "set.zip",
         "unsupported file type: a layer with no features to draw as a Shapefile"},
        {&table, "set.shp", "unsupported file type: a table without geometry as a Shapefile"},
    };
    for (const Case& c : cases) {
        auto r = io::export_dataset(*c.d, t.dir / c.file, od::Crs::lonlat());
        // Stops the test here, since the error can't be read from a result that holds a value.
        ASSERT_FALSE(r) << c.file;
        EXPECT_EQ(r.error().to_text(), c.text);
        // Equal names show that nothing was added either: no half-written set.zip and no temporary
        // file left beside the set.
        EXPECT_EQ(t.names(), names);
        for (std::size_t i = 0; i < names.size(); ++i)
            EXPECT_EQ(file_bytes(t.dir / names[i]), before[i]) << names[i];
    }
    // The dataset is exportable, so the only obstacle is that the directory "no" doesn't exist;
    // that has to come back as an Io error and not as an unsupported type.
    for (const char* missing : {"no/set.shp", "no/set.zip"}) {
        auto r = io::export_dataset(d, t.dir / missing, od::Crs::lonlat());
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind(), od::DataError::Kind::Io) << missing;
    }
    EXPECT_EQ(t.names(), names);
}

TEST(ShpExport, ZipMembersNamedAfterTheDataset) {
    TempDir t;
    struct Case {
        std::string dataset_name;
        std::string stem;
    };
    // A slash and a colon each become an underscore, and a name of blanks alone falls back to
    // "layer". The last case shows that spaces around a name and non-ASCII letters are kept.
    const Case cases[] = {{"Roads/Rivers: 2024", "Roads_Rivers_ 2024"},
                          {"  ", "layer"},
                          {" caf\xC3\xA9 ", " caf\xC3\xA9 "}};
    const auto lambert = od::Crs::parse("EPSG:2154");
    ASSERT_TRUE(lambert);
    for (const Case& c : cases) {
        const od::Dataset d = roads(c.dataset_name);
        // The archive has the same name for each case, so a member stem can only come from the
        // dataset. Later cases also replace the archive of the one before.
        const fs::path out = t.dir / "out.zip";
        auto left = io::export_dataset(d, out, *lambert);
        ASSERT_TRUE(left) << left.error().to_text();
        EXPECT_EQ(*left, 1u);
        const Bytes archive = file_bytes(out);
        // The filter accepts every name, so a stray member would show up in the count compared
        // below.
        auto members = od::zip::read_members(archive, od::zip::kMaxBudget,
                                             [](std::string_view) { return true; });
        ASSERT_TRUE(members) << members.error();
        const auto set = expected_set(d, *lambert);
        ASSERT_EQ(members->size(), set.size());
        // Members are matched by position, so their order in the archive must also be that of the
        // written set.
        for (std::size_t i = 0; i < set.size(); ++i) {
            EXPECT_EQ((*members)[i].name, c.stem + "." + set[i].ext);
            EXPECT_EQ((*members)[i].bytes, set[i].bytes) << set[i].ext;
        }
    }
    // Only the archive remains: the pieces of the set must not be left beside it.
    EXPECT_EQ(t.names(), (std::vector<std::string>{"out.zip"}));
}

// Rings compared without regard to the way they run: shapefiles store outer
// rings clockwise, GeoJSON anticlockwise.
bool same_ring(const geom::Ring& a, geom::Ring b) {
    // Takes b by value because it is reversed in place. A closed ring begins and ends at the same
    // point, so reversing keeps its start: A B C A becomes A C B A. Rings that start at different
    // corners don't match.
    if (a == b) return true;
    std::reverse(b.begin(), b.end());
    return a == b;
}

TEST(ShpExport, WorldAtlasLayerZippedOpensAgain) {
    // Climbs two levels from the test data directory to reach the assets directory.
    const fs::path src = fs::path(ORVELLA_TEST_DATA).parent_path().parent_path() /
                         "assets/world-atlas/countries-default.geojson";
    ASSERT_TRUE(fs::exists(src)) << src;
    auto read = io::open_path(src);
    ASSERT_TRUE(read) << read.error().to_text();
    const od::Dataset& d = read->dataset;
    ASSERT_EQ(d.feature_count(), 177u);
    TempDir t;
    const fs::path out = t.dir / "world.zip";
    auto left = io::export_dataset(d, out, od::Crs::lonlat());
    ASSERT_TRUE(left) << left.error().to_text();
    // Nothing left out, so features pair up by index in the loops below.
    EXPECT_EQ(*left, 0u);

    auto back = io::open_path(out);
    ASSERT_TRUE(back) << back.error().to_text();
    const od::Dataset& b = back->dataset;
    ASSERT_EQ(b.feature_count(), d.feature_count());
    EXPECT_EQ(b.geometry_type, geom::GeometryType::Polygon);
    ASSERT_EQ(b.fields.size(), d.fields.size());
    for (std::size_t i = 0; i < d.fields.size(); ++i) EXPECT_EQ(b.fields[i].name, d.fields[i].name);
    for (std::size_t k = 0; k < d.feature_count(); ++k) {
        const od::Feature& ours = d.features()[k];
        const od::Feature& theirs = b.features()[k];
        // Attributes are compared by their text, so a column may come back with another type as
        // long as its values read the same.
        for (std::size_t i = 0; i < d.fields.size(); ++i)
            EXPECT_EQ(theirs.attrs[i].to_text(), ours.attrs[i].to_text())
                << k << " " << d.fields[i].name;
        // This std::get throws if a source geometry is anything but a MultiPolygon; the geometry
        // read back is tested with get_if instead, so that a wrong kind is reported with its
        // feature number.
        const auto& want = std::get<geom::MultiPolygon>(ours.geometry->value).polygons;
        ASSERT_TRUE(theirs.geometry) << k;
        const auto* got = std::get_if<geom::MultiPolygon>(&theirs.geometry->value);
        ASSERT_TRUE(got) << k;
        ASSERT_EQ(got->polygons.size(), want.size()) << k;
        for (std::size_t p = 0; p < want.size(); ++p) {
            // Counting rings for each polygon catches a hole that was attached to the wrong
            // polygon or turned into an outer ring of its own.
            ASSERT_EQ(got->polygons[p].size(), want[p].size()) << k;
            for (std::size_t r = 0; r < want[p].size(); ++r)
                EXPECT_TRUE(same_ring(want[p][r], got->polygons[p][r]))
                    << k << " " << p << " " << r;
        }
    }
}

}  // namespace shp_export_test
