// File geodatabase folders: the catalogue, the tables a read takes or leaves
// out, item coordinate systems and the datasets, over folders built here.
#include "data/filegdb/filegdb.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "gdb_writer.hpp"
#include "temp_dir.hpp"

namespace orvella {
namespace {

namespace fg = data::filegdb;
namespace w = tests::gdbw;
using w::Bytes;
using V = data::Value;

// A point table: OBJECTID, name, SHAPE; rows of (name, x, y) in units of 1/1000.
w::Table point_table(
    const std::vector<std::optional<std::tuple<std::string, std::uint64_t, std::uint64_t>>>& rows,
    std::string wkt = "") {
    w::TableSpec spec;
    spec.geometry_type = 1;
    spec.crs_wkt = std::move(wkt);
    // OBJECTID is not nullable and has no value in the row bytes; the reader takes it from the
    // row's position. That leaves name and SHAPE as the two nullable fields, which is why the
    // bodies below use RowBody(2).
    spec.fields = {{"OBJECTID", 6, false}, {"name", 4, true, "Place name"}, {"SHAPE", 7}};
    std::vector<std::optional<Bytes>> bodies;
    for (const auto& r : rows) {
        if (!r) {
            // An empty optional makes a deleted row: it gets offset 0 in the index but still uses
            // up an object id.
            bodies.emplace_back();
            continue;
        }
        const auto& [name, x, y] = *r;
        // A stored coordinate is one more than the scaled value, so 1001 reads back as (1001 - 1)
        // / 1000 = 1.0, and a stored 0 means an empty point.
        bodies.push_back(w::RowBody(2).text(name).blob(w::point_shape(x, y)).bytes());
    }
    return w::make_table(spec, bodies);
}

// A geodatabase folder inside a temporary directory it owns. `dir` must stay declared before
// `folder`, since members are initialised in that order and `folder` is built from it. Writing the
// same table number again replaces both of its files, which the failure tests use to mend or
// change a folder between reads.
struct GdbFolder {
    tests::TempDir dir;
    std::filesystem::path folder;
    explicit GdbFolder(const std::string& name = "city.gdb") : folder(dir.dir / name) {
        std::filesystem::create_directories(folder);
    }
    // The position of an entry is its table number, counted from 1. The catalogue is table 1
    // itself, so the lists start with GDB_SystemCatalog and the first user table is number 2.
    void catalog(const std::vector<std::pair<std::string, std::int32_t>>& entries) {
        const auto t = w::catalog_table(entries);
        w::write_table_files(folder, 1, t, w::make_index(t.offsets));
    }
    void table(std::uint64_t number, const w::Table& t) {
        w::write_table_files(folder, number, t, w::make_index(t.offsets));
    }
    std::string path() const { return folder.string(); }
};

TEST(FileGdbFolder, RecognisedFolders) {
    tests::TempDir dir;
    const auto make = [&](const std::string& name, bool catalogue, bool as_folder) {
        const auto f = dir.dir / name;
        std::filesystem::create_directories(f);
        // A folder with the catalogue file's name, to show that the name alone is not enough.
        if (catalogue && as_folder) std::filesystem::create_directories(f / "a00000001.gdbtable");
        if (catalogue && !as_folder) dir.put(name + "/a00000001.gdbtable", "x");
        return f.string();
    };
    // The .gdb ending matches in any case and a trailing slash does no harm, but both the ending
    // and a catalogue that is a file are required.
    EXPECT_TRUE(fg::is_geodatabase_folder(make("roads.GDB", true, false)));
    EXPECT_TRUE(fg::is_geodatabase_folder(make("roads.GDB", true, false) + "/"));
    EXPECT_FALSE(fg::is_geodatabase_folder(make("roads", true, false)));
    EXPECT_FALSE(fg::is_geodatabase_folder(make("empty.gdb", false, false)));
    EXPECT_FALSE(fg::is_geodatabase_folder(make("folder.gdb", true, true)));
    // Both kinds of separator end a folder name on every platform, and an empty path falls back to
    // a fixed name.
    EXPECT_EQ(fg::geodatabase_name("C:\\data\\parcels.gdb"), "parcels");
    EXPECT_EQ(fg::geodatabase_name("/data/parcels.gdb/"), "parcels");
    EXPECT_EQ(fg::geodatabase_name(""), "geodatabase");
}

TEST(FileGdbFolder, ListingAndReadingChooseTables) {
    GdbFolder g;
    // These become tables 1 to 7. Tables 4 and 5 get no files at all, so what is said of Packed
    // and Future has to come from their file format in the catalogue.
    g.catalog({{"GDB_SystemCatalog", 0},
               {"Roads", 0},
               {"gdb_lower", 0},
               {"Packed", 1},
               {"Future", 2},
               {"Empty", 0},
               {"Bare", 0}});
    g.table(2, point_table({std::tuple{"a", 1001, 2001}}));
    g.table(3, point_table({std::tuple{"b", 3001, 4001}}));
    // Table 6 has neither rows nor fields; table 7 has fields but no rows.
    g.table(6, w::make_table(w::TableSpec{}, {}));
    g.table(7, point_table({}));
    auto names = fg::list_layers(g.path());
    ASSERT_TRUE(names) << names.error().to_text();
    // Listing goes by the catalogue rows: the GDB_ prefix is matched with regard to case, so
    // gdb_lower stays; format 2 is dropped; Packed and Empty are still named although a read gives
    // no table for them.
    EXPECT_EQ(*names, (std::vector<std::string>{"Roads", "gdb_lower", "Packed", "Empty", "Bare"}));

    auto read = fg::read_folder(g.path(), std::nullopt);
    ASSERT_TRUE(read) << read.error().to_text();
    std::vector<std::string> tables;
    for (const auto& t : read->tables) {
        tables.push_back(t.dataset.name);
        EXPECT_EQ(t.dataset.source, g.path());
    }
    // A read drops Empty without a note, since it has no fields and no rows, but keeps Bare, whose
    // fields make it a valid dataset of no features. Packed is reported in left_out, and Future is
    // reported nowhere.
    EXPECT_EQ(tables, (std::vector<std::string>{"Roads", "gdb_lower", "Bare"}));
    EXPECT_EQ(read->left_out, (std::vector<fg::LeftOut>{{"Packed", "it is compressed"}}));
    EXPECT_EQ(read->tables[2].dataset.feature_count(), 0u);
    EXPECT_EQ(read->tables[2].dataset.geometry_type, geom::GeometryType::Point);

    // A requested layer matches without regard to case.
    auto one = fg::read_folder(g.path(), "ROADS");
    ASSERT_TRUE(one);
    ASSERT_EQ(one->tables.size(), 1u);
    EXPECT_EQ(one->tables[0].dataset.name, "Roads");
    auto none = fg::read_folder(g.path(), "Lanes");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), data::DataError::message("city: no layer 'Lanes'"));
    // Asked for by name, a compressed table is an error; in a read of the whole folder it is only
    // a note.
    auto packed = fg::read_folder(g.path(), "packed");
    ASSERT_FALSE(packed);
    EXPECT_EQ(packed.error().to_text(), "unsupported file type: city: Packed: it is compressed");
}

TEST(FileGdbFolder, FolderFailures) {
    GdbFolder g;
    // The folder exists but holds no files yet. Reading and listing word this failure differently,
    // so both texts are pinned.
    auto missing = fg::read_folder(g.path(), std::nullopt);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(),
              data::DataError::message("city: not a File Geodatabase (no system catalog)"));
    auto listed = fg::list_layers(g.path());
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error(),
              data::DataError::message("city: not a File Geodatabase (no a00000001.gdbtable)"));

    g.catalog({{"GDB_SystemCatalog", 0}, {"Roads", 0}});
    // The catalogue's table file stays, so the failure must be told apart from a folder with no
    // catalogue.
    std::filesystem::remove(g.folder / "a00000001.gdbtablx");
    auto no_index = fg::read_folder(g.path(), std::nullopt);
    ASSERT_FALSE(no_index);
    EXPECT_EQ(no_index.error(),
              data::DataError::message("city: the system catalog has no row index"));
    EXPECT_EQ(fg::list_layers(g.path()).error(),
              data::DataError::message("city: not a File Geodatabase (no a00000001.gdbtablx)"));

    // The only table without its index file.
    g.catalog({{"GDB_SystemCatalog", 0}, {"Roads", 0}});
    const auto t = point_table({std::tuple{"a", 1, 1}});
    g.table(2, t);
    std::filesystem::remove(g.folder / "a00000002.gdbtablx");
    // With no other table to return, the reason for leaving out the only one becomes the error of
    // the whole read, instead of an empty result with a note.
    auto lone = fg::read_folder(g.path(), std::nullopt);
    ASSERT_FALSE(lone);
    EXPECT_EQ(lone.error(), data::DataError::unsupported_file_type(
                                "city: Roads: its file a00000002.gdbtablx is missing"));
    // Now both files are gone, and the message has to name both and change to the plural.
    std::filesystem::remove(g.folder / "a00000002.gdbtable");
    EXPECT_EQ(fg::read_folder(g.path(), std::nullopt).error().text(),
              "city: Roads: its files a00000002.gdbtable and a00000002.gdbtablx are missing");
    // No user table at all.
    g.catalog({{"GDB_SystemCatalog", 0}, {"GDB_Items", 0}});
    EXPECT_EQ(fg::read_folder(g.path(), std::nullopt).error(),
              data::DataError::message("city: no feature classes or tables"));
    // A catalogue without a Name field.
    w::TableSpec spec;
    spec.fields = {{"Label", 4}};
    const auto bad = w::make_table(spec, {});
    w::write_table_files(g.folder, 1, bad, w::make_index(bad.offsets));
    EXPECT_EQ(fg::read_folder(g.path(), std::nullopt).error(),
              data::DataError::message("city: the system catalog has no Name field"));
}

TEST(FileGdbFolder, RowsValuesAndNotes) {
    GdbFolder g;
    g.catalog({{"GDB_SystemCatalog", 0}, {"Places", 0}, {"More", 0}, {"Broken", 0}});
    // Deleted rows leave gaps in the object ids; the feature ids count on.
    g.table(2, point_table({std::tuple{"a", 1001, 2001}, std::nullopt, std::tuple{"c", 0, 0},
                            std::tuple{"d", 5001, 6001}},
                           "NOTWKT[\"bogus\"]"));
    g.table(3, point_table({std::tuple{"e", 1, 1}}, "NOTWKT[\"bogus\"]"));
    // A table of geometry type 5 is refused; the others are still read.
    w::TableSpec odd;
    odd.geometry_type = 5;
    odd.fields = {{"SHAPE", 7}};
    g.table(4, w::make_table(odd, {}));
    auto read = fg::read_folder(g.path(), std::nullopt);
    ASSERT_TRUE(read) << read.error().to_text();
    ASSERT_EQ(read->tables.size(), 2u);
    EXPECT_EQ(read->left_out,
              (std::vector<fg::LeftOut>{{"Broken", "unsupported file type: geometry type 5"}}));
    const data::Dataset& d = read->tables[0].dataset;
    // SHAPE becomes the geometry and is not listed as a field, so three stored fields give two
    // here.
    ASSERT_EQ(d.fields.size(), 2u);
    EXPECT_EQ(d.fields[0], (data::Field{"OBJECTID", data::FieldType::Integer, std::nullopt}));
    EXPECT_EQ(d.fields[1], (data::Field{"name", data::FieldType::Text, "Place name"}));
    ASSERT_EQ(d.feature_count(), 3u);
    const auto& f = d.features();
    // Feature ids count the rows that were read, 1 to 3, while OBJECTID keeps the row position:
    // the last feature has id 3 but OBJECTID 4, because row 2 is deleted.
    EXPECT_EQ(f[0].id, 1u);
    EXPECT_EQ(f[2].id, 3u);
    EXPECT_EQ(f[0].attrs, (std::vector<V>{V::integer(1), V::text("a")}));
    EXPECT_EQ(f[1].attrs, (std::vector<V>{V::integer(3), V::text("c")}));
    EXPECT_EQ(f[2].attrs, (std::vector<V>{V::integer(4), V::text("d")}));
    ASSERT_TRUE(f[0].geometry);
    EXPECT_EQ(*f[0].geometry, geom::Geometry::point(1.0, 2.0));
    EXPECT_FALSE(f[1].geometry);  // an empty point
    // A coordinate-system text that does not convert is said once, by the first table.
    ASSERT_EQ(read->tables[0].warnings.size(), 1u);
    EXPECT_TRUE(read->tables[0].warnings[0].starts_with("coordinate system: "))
        << read->tables[0].warnings[0];
    EXPECT_TRUE(
        read->tables[0].warnings[0].ends_with("; coordinates are read as longitude/latitude"))
        << read->tables[0].warnings[0];
    // This table holds the same bad text and would give the same note, which is dropped because an
    // earlier table already gave it.
    EXPECT_TRUE(read->tables[1].warnings.empty());
}

TEST(FileGdbFolder, ItemsGiveTheCoordinateSystem) {
    GdbFolder g;
    g.catalog({{"GDB_SystemCatalog", 0}, {"GDB_Items", 0}, {"Metric", 0}, {"Clash", 0}});
    w::TableSpec items;
    items.fields = {{"OBJECTID", 6, false}, {"Name", 4}, {"Definition", 12}};
    // One GDB_Items row; Name and Definition are its two nullable fields, and OBJECTID is again
    // not stored.
    const auto item = [](std::string name, std::string def) {
        return w::RowBody(2).text(name).text(def).bytes();
    };
    g.table(
        2, w::make_table(items,
                         {item("metric", "<x><WKID>4326</WKID><LatestWKID> 3857 </LatestWKID></x>"),
                          item("Clash", "<WKID>3857</WKID>"), item("Clash", "<WKID>4326</WKID>")}));
    // Web Mercator metres of (10 E, 0 N) and of the origin.
    const std::uint64_t x = static_cast<std::uint64_t>(1113194.9079327357 * 1000) + 1;
    // Neither table carries a coordinate-system text of its own, so the system can come only from
    // the items. The item "metric" has to match the layer Metric without regard to case, and its
    // LatestWKID, 3857, has to win over its WKID, 4326.
    g.table(3, point_table({std::tuple{"p", x, 1}}));
    g.table(4, point_table({std::tuple{"q", x, 1}}));
    auto read = fg::read_folder(g.path(), std::nullopt);
    ASSERT_TRUE(read) << read.error().to_text();
    ASSERT_EQ(read->tables.size(), 2u);
    const auto& metric = read->tables[0].dataset;
    // The dataset still records the system it was stored in, though its coordinates have been
    // converted to degrees: 1113194.907 metres become 10. Cutting the value to whole millimetres
    // shifts it by about 1e-8 degrees, well inside the tolerance.
    EXPECT_EQ(metric.crs, data::Crs::web_mercator());
    const auto& p = std::get<geom::Point>(metric.features()[0].geometry->value).c;
    EXPECT_NEAR(p.x, 10.0, 1e-6);
    EXPECT_NEAR(p.y, 0.0, 1e-6);
    // Items of one name that disagree give no system: the coordinates stay.
    EXPECT_FALSE(read->tables[1].dataset.crs);
    // No conversion took place, so this is the stored value in metres: 1113194907 whole
    // thousandths, once the added one is taken off.
    EXPECT_NEAR(std::get<geom::Point>(read->tables[1].dataset.features()[0].geometry->value).c.x,
                1113194.907, 1e-3);
}

TEST(FileGdbFolder, MultipatchTablesAndFieldNames) {
    GdbFolder g;
    g.catalog({{"GDB_SystemCatalog", 0}, {"Buildings", 0}, {"Towers", 0}});
    w::TableSpec spec;
    spec.geometry_type = 9;
    spec.has_z = true;
    // With scale 1 the patch points below are whole units. The table also has a z_min field of its
    // own, to clash with the one the reader adds for multipatches.
    spec.xy_scale = 1;
    spec.fields = {{"OBJECTID", 6, false}, {"z_min", 3}, {"SHAPE", 7}};
    // A flat face at Z 2 with an upright one below it: the first has an area seen from above, and
    // the two together span Z 0 to 2.
    const std::vector<w::PatchPart> roof = {
        {2, {{0, 0, 2}, {0, 10, 2}, {10, 10, 2}, {10, 0, 2}, {0, 0, 2}}},
        {2, {{0, 0, 0}, {10, 0, 0}, {10, 0, 2}, {0, 0, 2}, {0, 0, 0}}}};
    // Two upright faces, which have no area seen from above, so the footprint has to fall back on
    // the outline of the points. Z runs from 0 to 9.
    const std::vector<w::PatchPart> wall = {
        {2, {{0, 0, 0}, {10, 0, 0}, {10, 0, 2}, {0, 0, 2}, {0, 0, 0}}},
        {2, {{10, 0, 0}, {10, 5, 0}, {10, 5, 9}, {10, 0, 9}, {10, 0, 0}}}};
    // The third shape is two bytes that both say another byte follows, so even its first number
    // never ends and the shape cannot be read.
    const auto rows = std::vector<std::optional<Bytes>>{
        w::RowBody(2).num<double>(7.0).blob(w::multipatch_shape(roof)).bytes(),
        w::RowBody(2).num<double>(8.0).blob(w::multipatch_shape(wall)).bytes(),
        w::RowBody(2).num<double>(9.0).blob({0xFF, 0xFF}).bytes()};
    g.table(2, w::make_table(spec, rows));
    g.table(3, w::make_table(spec, rows));
    auto read = fg::read_folder(g.path(), std::nullopt);
    ASSERT_TRUE(read) << read.error().to_text();
    const auto& t = read->tables[0];
    std::vector<std::string> names;
    for (const auto& f : t.dataset.fields) names.push_back(f.name);
    // The table's own z_min keeps its name and the added one gives way as z_min_1; z_max and
    // height are free.
    EXPECT_EQ(names, (std::vector<std::string>{"OBJECTID", "z_min", "z_min_1", "z_max", "height"}));
    EXPECT_EQ(t.dataset.geometry_type, geom::GeometryType::Polygon);
    ASSERT_EQ(t.dataset.feature_count(), 3u);
    // Object id, the stored 7, then lowest Z, highest Z and their difference: 0, 2 and 2.
    EXPECT_EQ(t.dataset.features()[0].attrs,
              (std::vector<V>{V::integer(1), V::real(7), V::real(0), V::real(2), V::real(2)}));
    EXPECT_EQ(t.dataset.features()[1].attrs,
              (std::vector<V>{V::integer(2), V::real(8), V::real(0), V::real(9), V::real(9)}));
    // A shape that cannot be read costs the feature its geometry, not its place: the row still
    // counts among the three features, and `skipped` records it.
    EXPECT_FALSE(t.dataset.features()[2].geometry);
    EXPECT_EQ(t.skipped, 1u);
    EXPECT_EQ(t.warnings,
              (std::vector<std::string>{"3D multipatches are drawn as their footprints, with their "
                                        "lowest and highest Z in z_min and "
                                        "z_max, and the difference in height",
                                        "1 multipatches with no faces seen from above are drawn as "
                                        "the outline of their points"}));
    // The second table repeats the same notes: they are given once.
    EXPECT_TRUE(read->tables[1].warnings.empty());
}

TEST(FileGdbSteps, RowsOfCatalogueAndItems) {
    const std::vector<V> row = {V::text("Roads"), V::text(" 2 ")};
    // The arguments are the row number, which becomes the table number, the values, and the
    // columns of the name and the file format. Text is accepted as a format once its blanks are
    // trimmed, so " 2 " gives 2.0.
    EXPECT_EQ(fg::catalog_entry(4, row, 0, 1), (fg::CatalogEntry{"Roads", 4, 2.0}));
    const std::vector<V> abc = {V::text("Roads"), V::text("abc")};
    // A format that is no number leaves the entry without one; it does not drop the entry.
    EXPECT_EQ(fg::catalog_entry(4, abc, 0, 1), (fg::CatalogEntry{"Roads", 4, std::nullopt}));
    // Without a text name, whether null or a number, there is no entry at all.
    EXPECT_EQ(fg::catalog_entry(4, std::vector<V>{V(), V::integer(0)}, 0, 1), std::nullopt);
    EXPECT_EQ(fg::catalog_entry(4, std::vector<V>{V::integer(3)}, 0, std::nullopt), std::nullopt);
    EXPECT_EQ(
        fg::catalog_entry(5, std::vector<V>{V::text("x"), V::boolean(true)}, 0, 1)->file_format,
        1.0);

    // LatestWKID is preferred, but one that does not parse falls back to WKID. Blanks and a plus
    // sign are allowed, tags match with regard to case, and 4294967296 is 2^32, one more than 32
    // bits can hold.
    const struct {
        std::string definition;
        std::optional<std::uint32_t> wkid;
    } cases[] = {
        {"<WKID>4326</WKID><LatestWKID>3857</LatestWKID>", 3857},
        {"<WKID> 2193 </WKID>", 2193},
        {"<WKID>+2193</WKID>", 2193},
        {"<LatestWKID>abc</LatestWKID><WKID>27700</WKID>", 27700},
        {"<WKID>4294967296</WKID>", std::nullopt},
        {"<wkid>4326</wkid>", std::nullopt},
        {"nothing", std::nullopt},
    };
    for (const auto& c : cases) {
        const std::vector<V> item = {V::text("n"), V::text(c.definition)};
        const auto got = fg::item_wkid(item, 0, 1);
        EXPECT_EQ(got ? std::optional(got->wkid) : std::nullopt, c.wkid) << c.definition;
    }
    // The two flags say whether the table file and the index file are missing, in that order.
    EXPECT_EQ(fg::missing_file_names("a00000002", true, false),
              (std::vector<std::string>{"a00000002.gdbtable"}));
    // The number is written in hexadecimal with eight digits: 26 is 1a.
    EXPECT_EQ(fg::table_base_name(26), "a0000001a");

    std::vector<data::TableRead> tables(2);
    tables[0].warnings = {"x", "y"};
    tables[1].warnings = {"y", "z", "z"};
    // Only notes that an earlier table gave are dropped: "y" goes, while the two "z" of the second
    // table both stay, since no table before it has them.
    fg::drop_repeated_notes(tables);
    EXPECT_EQ(tables[1].warnings, (std::vector<std::string>{"z", "z"}));

    const std::vector<data::Field> fields = {{"NAME", data::FieldType::Text, {}},
                                             {"Name_1", data::FieldType::Text, {}}};
    // Names are compared without regard to case, so Name clashes with NAME, then Name_1 is taken
    // as well, and the count moves on to 2.
    EXPECT_EQ(data::Dataset::unique_field_name(fields, "Name"), "Name_2");
    EXPECT_EQ(data::Dataset::unique_field_name(fields, "other"), "other");
}

TEST(FileGdbTable, RowsSharingBytesAndWideHeadersAreBounded) {
    // An index naming one row three times reads it once; the other two
    // entries are counted as unreadable.
    w::Table t = point_table({std::make_tuple("a", 1001, 2001), std::make_tuple("b", 3001, 4001)});
    // Entries 1, 3 and 4 all point at row "a", and entry 2 points at "b".
    const std::vector<std::uint64_t> offsets{t.offsets[0], t.offsets[1], t.offsets[0],
                                             t.offsets[0]};
    const Bytes index = w::make_index(offsets);
    auto read = fg::read_table("pts", t.table, index, std::nullopt);
    ASSERT_TRUE(read) << read.error().to_text();
    ASSERT_TRUE(*read);
    const auto& ds = (*read)->dataset;
    ASSERT_EQ(ds.features().size(), 2u);
    EXPECT_EQ(ds.features()[1].attrs[1], V::text("b"));
    EXPECT_EQ((*read)->skipped, 2u);

    // 4,000 object-id fields take no bytes in a row: 4,096 rows of a length
    // word alone would make 16 million cells from 16 KB of rows.
    w::TableSpec wide;
    for (int i = 0; i < 4000; ++i) wide.fields.push_back({"f" + std::to_string(i), 6, false});
    // Each element holds an empty body, which is a live row; an empty optional would be a deleted
    // one and leave nothing to count.
    std::vector<std::optional<Bytes>> empty_rows(4096, Bytes{});
    w::Table wt = w::make_table(wide, empty_rows);
    auto refused = fg::read_table("wide", wt.table, w::make_index(wt.offsets), std::nullopt);
    // 4096 × 4000 is 16,384,000 cells, so the read is refused by the size of the result, which the
    // size of the file does not reveal.
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().to_text().starts_with(
        "the attribute table would hold 4096 rows × 4000 columns, more than"))
        << refused.error().to_text();
}

}  // namespace
}  // namespace orvella
