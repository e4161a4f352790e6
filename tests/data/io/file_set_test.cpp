// Zip archives of shapefile sets, MIF/MID pairs and other vector files
// imported as layers, and picked files sorted into sets.
#include "data/io/file_set.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text.hpp"
#include "data/io/vector_io.hpp"
#include "data/shp/shp_set_builder.hpp"
#include "data/zip/zip.hpp"

namespace file_set_test {

namespace data = orvella::data;
namespace io = orvella::data::io;
namespace zip = orvella::data::zip;
namespace sets = orvella::tests::shp_sets;
using data::Value;

// Each char becomes one byte and no terminator is added, so the length given to the archive is
// that of the text itself.
std::vector<std::uint8_t> bytes_of(std::string_view s) {
    return {s.begin(), s.end()};
}

// A failed write is reported with EXPECT, since ASSERT cannot be used in a function that returns a
// value. The caller then gets an empty vector, and its own import check fails next.
std::vector<std::uint8_t> archive(const std::vector<zip::ZipMember>& members) {
    auto a = zip::write_archive(members);
    EXPECT_TRUE(a) << (a ? "" : a.error());
    return a ? *a : std::vector<std::uint8_t>{};
}

// The members of a one-point shapefile set named `stem`, with the extensions given.
std::vector<zip::ZipMember> shapefile(const std::string& stem, double x, double y,
                                      const std::vector<std::string>& extensions) {
    // All three parts are built on every call and the extensions only pick among them. The table
    // has one numeric column, id, and one row holding 7, the value tests look for to see that the
    // table was joined.
    const auto files = sets::shp_files(sets::Header{}, {sets::point(x, y)});
    const auto table = sets::dbf_bytes({{"id", 'N', 4}}, {{{"7"}}});
    std::vector<zip::ZipMember> out;
    for (const std::string& ext : extensions) {
        // The extension is compared in lower case but written as given, so "SHX" selects the .shx
        // bytes and still makes an entry ending in .SHX. Whatever is neither shp nor shx gets the
        // table's bytes; a .prj therefore has to be added by hand.
        const std::string lower = orvella::base::text::ascii_lowercase(ext);
        const std::vector<std::uint8_t>& b = lower == "shp"   ? files.shp
                                             : lower == "shx" ? files.shx
                                                              : table;
        out.push_back({stem + "." + ext, b});
    }
    return out;
}

// The y coordinate is fixed at 1, and std::to_string writes x with six decimals, so 3 becomes
// 3.000000.
std::string geojson_point(double x) {
    return R"({"type":"FeatureCollection","features":[{"type":"Feature","properties":{},"geometry":{"type":"Point","coordinates":[)" +
           std::to_string(x) + ",1]}}]}";
}

TEST(FileSet, ShapefileSetWithCompanionsInAnyLetterCase) {
    // Two differences in case are tried together: the index differs in its extension, and the
    // table added next differs in its stem, Roads against roads. The 0, 0 given for the table has
    // no effect, because a .dbf holds no coordinates.
    auto members = shapefile("maps/roads", 10, 50, {"shp", "SHX"});
    auto dbf = shapefile("maps/Roads", 0, 0, {"dbf"});
    members.push_back(dbf[0]);
    members.push_back(
        {"maps/roads.prj",
         bytes_of("GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\",SPHEROID[\"WGS 84\",6378137,"
                  "298.257223563]],PRIMEM[\"Greenwich\",0],UNIT[\"degree\",0.0174532925199433]]")});
    auto r = io::import_file_set("a.zip", archive(members), std::nullopt);
    ASSERT_TRUE(r) << r.error().to_text();
    // Four entries give one layer: the companions are used up by the set and do not turn into
    // layers or notes.
    ASSERT_EQ(r->size(), 1u);
    const auto& layer = (*r)[0];
    // The layer name drops folder and extension, while the source keeps the archive name and the
    // entry's full path.
    EXPECT_EQ(layer.dataset.name, "roads");
    EXPECT_EQ(layer.dataset.source, "a.zip/maps/roads.shp");
    EXPECT_TRUE(layer.warnings.empty());
    ASSERT_EQ(layer.dataset.feature_count(), 1u);
    // The 7 can only come from maps/Roads.dbf, so this is the check that the table was matched
    // despite its capital letter.
    EXPECT_EQ(layer.dataset.features()[0].attrs[0], Value::integer(7));
}

TEST(FileSet, OverrideAppliesToShapefileSets) {
    // There is no .prj in this set, so the override alone says what the coordinates mean. An
    // easting of 500000 lies on the central meridian of UTM zone 33N, 15 degrees east, so the x
    // expected below is exactly 15.
    auto r =
        io::import_file_set("a.zip", archive(shapefile("utm", 500000, 5000000, {"shp", "dbf"})),
                            data::Crs::epsg(32633));
    ASSERT_TRUE(r) << r.error().to_text();
    const auto& ds = (*r)[0].dataset;
    // The dataset remembers the system it was read in, although its geometry has already been
    // turned into longitude and latitude.
    EXPECT_EQ(ds.crs, data::Crs::epsg(32633));
    EXPECT_NEAR(std::get<orvella::geom::Point>(ds.features()[0].geometry->value).c.x, 15.0, 1e-9);

    // An override that cannot be used fails the import as a whole; the set is not read without it.
    auto bad = io::import_file_set("a.zip", archive(shapefile("utm", 1, 1, {"shp", "dbf"})),
                                   data::Crs::from_packed(9));
    EXPECT_FALSE(bad);
}

TEST(FileSet, EntriesThatCannotBeReadBecomeNotes) {
    auto members = shapefile("a/good", 1, 1, {"shp", "dbf"});
    auto lonely = shapefile("a/lonely", 1, 1, {"shp"});
    auto elsewhere = shapefile("b/lonely", 1, 1, {"dbf"});  // another folder: not its companion
    members.insert(members.end(), lonely.begin(), lonely.end());
    members.insert(members.end(), elsewhere.begin(), elsewhere.end());
    members.push_back({"z/broken.geojson", bytes_of("{not json")});
    auto r = io::import_file_set("set.zip", archive(members), std::nullopt);
    ASSERT_TRUE(r) << r.error().to_text();
    // Three main entries go in and only a/good comes out. One readable layer is enough for
    // success, and the failures move into its warnings.
    ASSERT_EQ(r->size(), 1u);
    const auto& w = (*r)[0].warnings;
    ASSERT_FALSE(w.empty());
    // The text in the last brackets comes from the reader of the broken file, so only the
    // beginning and the closing bracket are compared. The stray b/lonely.dbf gets no note, since
    // the list goes straight from a/lonely.shp to z/broken.geojson.
    EXPECT_TRUE(w.back().starts_with(
        "set.zip: skipped a/lonely.shp (no .dbf beside it); z/broken.geojson ("))
        << w.back();
    EXPECT_TRUE(w.back().ends_with(")")) << w.back();
}

TEST(FileSet, MainEntriesAreReadFromThemselves) {
    // a.shp and A.SHP share a key. A.SHP sorts first, but a.shp comes first in
    // the archive: each layer must still read its own entry's shapes, while
    // the .dbf files go by key in archive order.
    std::vector<zip::ZipMember> members;
    // The x coordinate tells the two shapes apart: 1 for a.shp and 2 for A.SHP. Both tables are
    // identical, so the test shows which shapes were read, not which table went with them.
    for (auto& m : shapefile("a", 1, 1, {"shp"})) members.push_back(m);
    for (auto& m : shapefile("A", 2, 2, {"SHP", "DBF"})) members.push_back(m);
    for (auto& m : shapefile("a", 0, 0, {"dbf"})) members.push_back(m);
    members.push_back(
        {"m.mif", bytes_of("Version 300\nColumns 1\n  id Integer\nData\nPoint 5 6\n")});
    members.push_back(
        {"M.MIF", bytes_of("Version 300\nColumns 1\n  id Integer\nData\nPoint 7 8\n")});
    auto r = io::import_file_set("c.zip", archive(members), std::nullopt);
    ASSERT_TRUE(r) << r.error().to_text();
    ASSERT_EQ(r->size(), 4u);
    // Capitals sort before small letters, but a plain sort of all four names would give A, M, a,
    // m. The order here also has the shapefiles as a group ahead of the MIF files. Neither MIF has
    // a .mid, and both still become layers.
    const struct {
        std::string name, source;
        double x;
    } want[] = {{"A", "c.zip/A.SHP", 2},
                {"a", "c.zip/a.shp", 1},
                {"M", "c.zip/M.MIF", 7},
                {"m", "c.zip/m.mif", 5}};
    // The index into want stays in range because the size was asserted to be 4 above.
    for (std::size_t i = 0; i < r->size(); ++i) {
        const auto& ds = (*r)[i].dataset;
        EXPECT_EQ(ds.name, want[i].name);
        EXPECT_EQ(ds.source, want[i].source);
        ASSERT_EQ(ds.feature_count(), 1u) << ds.name;
        EXPECT_EQ(std::get<orvella::geom::Point>(ds.features()[0].geometry->value).c.x, want[i].x)
            << ds.name;
    }
}

TEST(FileSet, MainEntryNamesThatWereNotUtf8GiveTheLayerLayer) {
    // The zip reader replaces what is not UTF-8 in a name with U+FFFD.
    std::vector<zip::ZipMember> members;
    // A lone E9 byte is é in Latin-1 but not valid UTF-8. It stands in the .shp and the .dbf name
    // alike, so the two still pair up after the replacement.
    for (auto& m : shapefile("caf\xE9", 1, 1, {"shp", "dbf"})) members.push_back(m);
    members.push_back(
        {"d\xFF/m.mif", bytes_of("Version 300\nColumns 1\n  id Integer\nData\nPoint 5 6\n")});
    members.push_back(
        {"n\xFF.mif", bytes_of("Version 300\nColumns 1\n  id Integer\nData\nPoint 5 6\n")});
    auto r = io::import_file_set("u.zip", archive(members), std::nullopt);
    ASSERT_TRUE(r) << r.error().to_text();
    ASSERT_EQ(r->size(), 3u);
    // The source shows the replaced name, with EF BF BD as the UTF-8 form of U+FFFD, but a layer
    // name containing it is given up for the plain word "layer".
    EXPECT_EQ((*r)[0].dataset.name, "layer");
    EXPECT_EQ((*r)[0].dataset.source, "u.zip/caf\xEF\xBF\xBD.shp");
    EXPECT_EQ((*r)[0].dataset.feature_count(), 1u);
    // Only the file name counts: a folder name that was not UTF-8 leaves it.
    EXPECT_EQ((*r)[1].dataset.name, "m");
    EXPECT_EQ((*r)[2].dataset.name, "layer");
}

TEST(FileSet, AtMostThirtyTwoLayersInNameOrder) {
    std::vector<zip::ZipMember> members;
    // The entries are written from 39 down to 0, so an ascending result must come from sorting and
    // not from archive order.
    for (int i = 39; i >= 0; --i) {
        char name[32];
        // Two digits make name order equal number order; without the padding p10 would sort before
        // p2.
        std::snprintf(name, sizeof name, "p%02d.geojson", i);
        members.push_back({name, bytes_of(geojson_point(i))});
    }
    auto r = io::import_file_set("many.zip", archive(members), std::nullopt);
    ASSERT_TRUE(r) << r.error().to_text();
    ASSERT_EQ(r->size(), 32u);
    EXPECT_EQ((*r)[0].dataset.name, "p00");
    EXPECT_EQ((*r)[31].dataset.name, "p31");
    EXPECT_EQ((*r)[0].dataset.source, "many.zip/p00.geojson");
    std::string notes;
    // The eight names past the limit, p32 to p39, need no padding. They are joined into one
    // warning on the first layer, and comparing the whole vector shows that there is no second
    // one.
    for (int i = 32; i < 40; ++i)
        notes += (notes.empty() ? "" : "; ") + std::string("p") + std::to_string(i) +
                 ".geojson (past the 32-layer limit)";
    EXPECT_EQ((*r)[0].warnings, std::vector<std::string>{"many.zip: skipped " + notes});
}

TEST(FileSet, SetsComeBeforeOtherFiles) {
    // The names run against the alphabet, z, m, a, so the expected order can only come from the
    // kind of file: shapefiles, then MIF, then the rest.
    std::vector<zip::ZipMember> members = {{"a.geojson", bytes_of(geojson_point(3))}};
    for (auto& m : shapefile("z", 1, 1, {"shp", "dbf"})) members.push_back(m);
    members.push_back(
        {"m.mif", bytes_of("Version 300\nColumns 1\n  id Integer\nData\nPoint 5 6\n")});
    members.push_back({"m.mid", bytes_of("4\n")});
    auto r = io::import_file_set("o.zip", archive(members), std::nullopt);
    ASSERT_TRUE(r) << r.error().to_text();
    ASSERT_EQ(r->size(), 3u);
    EXPECT_EQ((*r)[0].dataset.name, "z");
    EXPECT_EQ((*r)[1].dataset.name, "m");
    EXPECT_EQ((*r)[1].dataset.source, "o.zip/m.mif");
    ASSERT_EQ((*r)[1].dataset.feature_count(), 1u);
    // The 4 is the row of m.mid, which shows that the pair was joined; the .mid makes no layer of
    // its own.
    EXPECT_EQ((*r)[1].dataset.features()[0].attrs[0], Value::integer(4));
    EXPECT_EQ((*r)[2].dataset.name, "a");
}

TEST(FileSet, ArchivesWithoutLayersFail) {
    // Tables without a .shp are not candidates, so the first message ends without a list. A .shp
    // without its table is one, so the second message names it and gives the reason.
    const struct {
        std::vector<zip::ZipMember> members;
        std::string error;
    } cases[] = {
        {{{"a.dbf", sets::dbf_bytes({{"id", 'N', 4}}, {})},
          {"b.DBF", sets::dbf_bytes({{"id", 'N', 4}}, {})}},
         "e.zip: no Shapefile or other vector data in the archive could be read"},
        {shapefile("x", 1, 1, {"shp"}),
         "e.zip: no Shapefile or other vector data in the archive could be read: x.shp (no .dbf "
         "beside it)"},
    };
    for (const auto& c : cases) {
        auto r = io::import_file_set("e.zip", archive(c.members), std::nullopt);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().to_text(), c.error);
    }
    auto r =
        io::import_file_set("e.zip", bytes_of("not a zip at all, not even close"), std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_text(), "e.zip: not a zip archive (or a damaged one)");
}

TEST(FileSet, OpenersTakeZipsThroughTheImport) {
    std::vector<zip::ZipMember> members = {{"b.geojson", bytes_of(geojson_point(2))}};
    for (auto& m : shapefile("a", 1, 1, {"shp", "dbf"})) members.push_back(m);
    const auto bytes = archive(members);
    // The folder stays in the source but not in the note below, which says just in.zip. The
    // shapefile comes first although b.geojson is the first entry.
    auto layers = io::open_by_content("d/in.zip", bytes);
    ASSERT_TRUE(layers) << layers.error().to_text();
    ASSERT_EQ(layers->size(), 2u);
    EXPECT_EQ((*layers)[0].read.dataset.source, "d/in.zip/a.shp");
    // This opener returns a single layer, so the names of the others are put in its last warning
    // instead of being dropped silently.
    auto first = io::open_vector_file("d/in.zip", bytes);
    ASSERT_TRUE(first) << first.error().to_text();
    EXPECT_EQ(first->dataset.name, "a");
    EXPECT_EQ(first->warnings.back(), "in.zip: read its first layer; it also holds b");
}

TEST(FileSet, PickedFilesSortIntoSetsAndOthers) {
    const std::vector<std::optional<std::string>> paths = {
        "d/roads.SHP", "d/roads.dbf", "notes.txt", ".shp",
        std::nullopt,  "x.Mif",       "x.mid",     "README"};
    EXPECT_EQ(io::paths_passing(paths, io::is_shp_path), std::vector<std::string>{"d/roads.SHP"});
    EXPECT_EQ(io::paths_passing(paths, io::is_mif_path), std::vector<std::string>{"x.Mif"});
    std::vector<std::pair<std::optional<std::string>, std::string>> picked;
    // Each content is its path plus "!", so a content that ended up with the wrong path would
    // show. The missing path gets "-!", which must not appear in the result.
    for (const auto& p : paths) picked.emplace_back(p, p.value_or("-") + "!");
    // The order of picking is kept. The .shp, the companions and the file without a path are left
    // out, while x.Mif stays, because a MIF file can be read by itself.
    const std::vector<std::pair<std::string, std::string>> others = {
        {"notes.txt", "notes.txt!"}, {".shp", ".shp!"}, {"x.Mif", "x.Mif!"}, {"README", "README!"}};
    EXPECT_EQ(io::other_set_files<std::string>(picked), others);
}

TEST(FileSet, PathTestsByExtension) {
    struct Case {
        std::string path;
        bool shp;
        bool mif;
        bool standalone;
    };
    // Only the last extension counts, and a leading dot starts a name and not an extension: ".shp"
    // has none, whereas "..shp" is the stem "." with the extension shp. Companions such as .mid or
    // .dbf fail all three tests, and .mif passes two.
    const std::vector<Case> cases = {
        {"ROADS.SHP", true, false, false},     {"d/roads.Shp", true, false, false},
        {"roads.shp.xml", false, false, true}, {".shp", false, false, true},
        {"d/..shp", true, false, false},       {"roads.", false, false, true},
        {"data.MID", false, false, false},     {"data.cpg", false, false, false},
        {"data.shx", false, false, false},     {"data.dbf", false, false, false},
        {"data.PRJ", false, false, false},     {"data.mif", false, true, true},
        {"d/folder", false, false, true},      {"d/..", false, false, true},
        {"d/sub.dir/", false, false, true},    {"roads.\xFFshp", false, false, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(io::is_shp_path(c.path), c.shp) << c.path;
        EXPECT_EQ(io::is_mif_path(c.path), c.mif) << c.path;
        EXPECT_EQ(io::is_standalone_file(c.path), c.standalone) << c.path;
    }
}

}  // namespace file_set_test
