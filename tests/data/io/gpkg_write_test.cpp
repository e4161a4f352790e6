// The GeoPackage writer: the schema and trigger texts to the byte, names,
// values and row ids as stored, files checked by GDAL and SQLite and read
// back by GDAL and by our reader, and exports that refuse to replace.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <map>
#include <nlohmann/json.hpp>

#include "data/crs/crs.hpp"
#include "data/crs/wkt.hpp"
#include "data/db/sql.hpp"
#include "data/gpkg/gpkg.hpp"
#include "data/gpkg/gpkg_fixtures.hpp"
#include "data/gpkg/write.hpp"
#include "data/io/vector_io.hpp"
#include "temp_dir.hpp"

namespace gpkg_write_test {

namespace od = orvella::data;
namespace gpkg = orvella::data::gpkg;
namespace geom = orvella::geom;
using orvella::tests::TempDir;
using namespace orvella::tests::gpkg_fixtures;
using nlohmann::json;

// Lines (indent, text) joined with line feeds.
std::string lines(const std::vector<std::pair<int, std::string>>& rows) {
    std::string out;
    // The line feed goes before every row but the first, so the text does not end in one.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (i) out += '\n';
        out += std::string(static_cast<std::size_t>(rows[i].first), ' ') + rows[i].second;
    }
    return out;
}

std::string replace(std::string s, const std::string& from, const std::string& to) {
    // The search goes on behind the inserted text, so a replacement that contains the searched
    // text is not replaced again. The searched text must not be empty: it would match everywhere
    // and the loop would not end.
    for (std::size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size())
        s.replace(at, from.size(), to);
    return s;
}

TEST(GeoPackageWrite, SchemaTextToTheByte) {
    // The journal and sync settings must come before BEGIN, because SQLite does not change them
    // inside a transaction. The text ends with that BEGIN, so whoever runs it has to commit after
    // adding the rows. The application id is the four letters GPKG read as one big-endian number.
    const std::string want = lines({
        {0, "PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF;"},
        {8, "PRAGMA application_id = 1196444487; PRAGMA user_version = 10400;"},
        {8,
         "CREATE TABLE gpkg_spatial_ref_sys (srs_name TEXT NOT NULL, srs_id INTEGER PRIMARY KEY, "
         "organization TEXT NOT NULL,"},
        {12,
         "organization_coordsys_id INTEGER NOT NULL, definition TEXT NOT NULL, description TEXT);"},
        {8,
         "CREATE TABLE gpkg_contents (table_name TEXT NOT NULL PRIMARY KEY, data_type TEXT NOT "
         "NULL, identifier TEXT UNIQUE,"},
        {12,
         "description TEXT DEFAULT '', last_change DATETIME NOT NULL DEFAULT "
         "(strftime('%Y-%m-%dT%H:%M:%fZ','now')),"},
        {12, "min_x DOUBLE, min_y DOUBLE, max_x DOUBLE, max_y DOUBLE, srs_id INTEGER,"},
        {12,
         "CONSTRAINT fk_gc_r_srs_id FOREIGN KEY (srs_id) REFERENCES "
         "gpkg_spatial_ref_sys(srs_id));"},
        {8,
         "CREATE TABLE gpkg_geometry_columns (table_name TEXT NOT NULL, column_name TEXT NOT NULL, "
         "geometry_type_name TEXT NOT NULL,"},
        {12, "srs_id INTEGER NOT NULL, z TINYINT NOT NULL, m TINYINT NOT NULL,"},
        {12, "CONSTRAINT pk_geom_cols PRIMARY KEY (table_name, column_name),"},
        {12, "CONSTRAINT uk_gc_table_name UNIQUE (table_name),"},
        {12, "CONSTRAINT fk_gc_tn FOREIGN KEY (table_name) REFERENCES gpkg_contents(table_name),"},
        {12,
         "CONSTRAINT fk_gc_srs FOREIGN KEY (srs_id) REFERENCES gpkg_spatial_ref_sys (srs_id));"},
        {8,
         "CREATE TABLE gpkg_extensions (table_name TEXT, column_name TEXT, extension_name TEXT NOT "
         "NULL, definition TEXT NOT NULL,"},
        {12,
         "scope TEXT NOT NULL, CONSTRAINT ge_tce UNIQUE (table_name, column_name, "
         "extension_name));"},
        {8, "BEGIN;"},
    });
    EXPECT_EQ(gpkg::schema_text(), want);
    // The length is a second check that does not depend on the literal above: an edit made to both
    // texts alike would still show here.
    EXPECT_EQ(gpkg::schema_text().size(), 1557u);
}

// The triggers keep the R-tree in step with the table. With an unchanged row id, update6 handles a
// shape replaced by a shape, update7 a shape where there was none, and update2 a shape that went
// away. With a changed row id, update5 moves the entry and update4 removes it. Together the
// conditions must cover each change once, or the index would get stale or duplicate rows.
TEST(GeoPackageWrite, TriggerTextToTheByte) {
    // Written with the placeholders of the trigger forms, then filled in.
    const std::string forms = lines({
        {0,
         "CREATE TRIGGER {insert} AFTER INSERT ON {t} WHEN (new.{c} NOT NULL AND NOT "
         "ST_IsEmpty(NEW.{c}))"},
        {12,
         "BEGIN INSERT OR REPLACE INTO {r} VALUES (NEW.{i}, ST_MinX(NEW.{c}), ST_MaxX(NEW.{c}), "
         "ST_MinY(NEW.{c}), ST_MaxY(NEW.{c})); END;"},
        {12, "CREATE TRIGGER {update6} AFTER UPDATE OF {c} ON {t} WHEN OLD.{i} = NEW.{i}"},
        {16,
         "AND (NEW.{c} NOTNULL AND NOT ST_IsEmpty(NEW.{c})) AND (OLD.{c} NOTNULL AND NOT "
         "ST_IsEmpty(OLD.{c}))"},
        {12,
         "BEGIN UPDATE {r} SET minx = ST_MinX(NEW.{c}), maxx = ST_MaxX(NEW.{c}), miny = "
         "ST_MinY(NEW.{c}), maxy = ST_MaxY(NEW.{c})"},
        {16, "WHERE id = NEW.{i}; END;"},
        {12, "CREATE TRIGGER {update7} AFTER UPDATE OF {c} ON {t} WHEN OLD.{i} = NEW.{i}"},
        {16,
         "AND (NEW.{c} NOTNULL AND NOT ST_IsEmpty(NEW.{c})) AND (OLD.{c} ISNULL OR "
         "ST_IsEmpty(OLD.{c}))"},
        {12,
         "BEGIN INSERT INTO {r} VALUES (NEW.{i}, ST_MinX(NEW.{c}), ST_MaxX(NEW.{c}), "
         "ST_MinY(NEW.{c}), ST_MaxY(NEW.{c})); END;"},
        {12,
         "CREATE TRIGGER {update2} AFTER UPDATE OF {c} ON {t} WHEN OLD.{i} = NEW.{i} AND (NEW.{c} "
         "ISNULL OR ST_IsEmpty(NEW.{c}))"},
        {12, "BEGIN DELETE FROM {r} WHERE id = OLD.{i}; END;"},
        {12,
         "CREATE TRIGGER {update5} AFTER UPDATE ON {t} WHEN OLD.{i} != NEW.{i} AND (NEW.{c} "
         "NOTNULL AND NOT ST_IsEmpty(NEW.{c}))"},
        {12, "BEGIN DELETE FROM {r} WHERE id = OLD.{i};"},
        {16,
         "INSERT INTO {r} VALUES (NEW.{i}, ST_MinX(NEW.{c}), ST_MaxX(NEW.{c}), ST_MinY(NEW.{c}), "
         "ST_MaxY(NEW.{c})); END;"},
        {12,
         "CREATE TRIGGER {update4} AFTER UPDATE ON {t} WHEN OLD.{i} != NEW.{i} AND (NEW.{c} ISNULL "
         "OR ST_IsEmpty(NEW.{c}))"},
        {12, "BEGIN DELETE FROM {r} WHERE id IN (OLD.{i}, NEW.{i}); END;"},
        {12, "CREATE TRIGGER {delete} AFTER DELETE ON {t} WHEN old.{c} NOT NULL"},
        {12, "BEGIN DELETE FROM {r} WHERE id = OLD.{i}; END;"},
    });
    std::string want = forms;
    // The trigger's name is the R-tree's name plus a suffix inside one pair of quotes, so the
    // suffix has to be added before the closing quote. None of the inserted texts contains a
    // brace, so the order of the replacements does not matter.
    for (const char* s :
         {"insert", "update6", "update7", "update2", "update5", "update4", "delete"})
        want = replace(want, std::string("{") + s + "}",
                       "\"rtree_ro\"\"ad_geom_" + std::string(s) + "\"");
    want = replace(want, "{t}", "\"ro\"\"ad\"");
    want = replace(want, "{c}", "\"geom\"");
    want = replace(want, "{i}", "\"fid\"");
    want = replace(want, "{r}", "\"rtree_ro\"\"ad_geom\"");
    // The table name contains a double quote on purpose. It has to be doubled in every place the
    // name appears, also inside the trigger and index names, or the SQL would break off there.
    EXPECT_EQ(gpkg::trigger_text("ro\"ad", "geom", "fid", "rtree_ro\"ad_geom"), want);
}

od::Field field(std::string name, od::FieldType t = od::FieldType::Text) {
    return {std::move(name), t, std::nullopt};
}

TEST(GeoPackageWrite, TableAndColumnNames) {
    // Control characters and blanks at the ends are removed first, and a name with nothing left
    // becomes "layer". Names starting with gpkg_, sqlite_ or rtree_ in any letter case get the
    // prefix "layer_". The underscore is part of the test, so plain "rtree" stays.
    const std::pair<std::string, std::string> tables[] = {{"GPKG_roads", "layer_GPKG_roads"},
                                                          {" \x01\t \x7f", "layer"},
                                                          {"", "layer"},
                                                          {"  Roads\x02 ", "Roads"},
                                                          {"sqlite_x", "layer_sqlite_x"},
                                                          {"RTree_y", "layer_RTree_y"},
                                                          {"rtree", "rtree"},
                                                          {"caf\xc3\xa9", "caf\xc3\xa9"}};
    for (const auto& [name, want] : tables) EXPECT_EQ(gpkg::table_name_of(name), want) << name;

    // SQLite compares column names without regard to case, so FID and fid would clash. With a
    // geometry column, the dataset's fields keep their names and the two added columns give way:
    // fid and FID_1 are both taken in the fourth case, which leaves fid_2. Among the fields the
    // earlier one wins: the second a takes a_1, so the real a_1 becomes a_1_1.
    const struct {
        std::vector<od::Field> fields;
        std::string fid, geometry;
        std::vector<std::string> columns;
    } cases[] = {
        {{field("FID")}, "fid_1", "geom", {"FID"}},
        {{field("Name"), field("name")}, "fid", "geom", {"Name", "name_1"}},
        {{field("GEOM")}, "fid", "geom_1", {"GEOM"}},
        {{field("fid"), field("FID_1"), field("geom")},
         "fid_2",
         "geom_1",
         {"fid", "FID_1", "geom"}},
        {{field("a"), field("a"), field("a_1")}, "fid", "geom", {"a", "a_1", "a_1_1"}},
    };
    for (const auto& c : cases) {
        const gpkg::ColumnNames names = gpkg::column_names(c.fields, true);
        EXPECT_EQ(names.fid, c.fid);
        EXPECT_EQ(names.geometry, c.geometry);
        EXPECT_EQ(names.fields, c.columns);
    }
    // In an attribute table the geometry column's name is only held back.
    const std::vector<od::Field> table_fields = {field("GEOM"), field("FID")};
    // The roles turn round for the geometry name: above, a field GEOM kept its name and the column
    // became geom_1, but here the field becomes GEOM_1. The row id column still gives way to the
    // field FID.
    const gpkg::ColumnNames table = gpkg::column_names(table_fields, false);
    EXPECT_EQ(table.fid, "fid_1");
    EXPECT_EQ(table.fields, (std::vector<std::string>{"GEOM_1", "FID"}));
    // Both fid and fid_1 are taken here, the first one in another letter case, so counting goes on
    // to 2.
    EXPECT_EQ(gpkg::unique_column_name(std::vector<od::Field>{field("Fid"), field("fid_1")}, "fid"),
              "fid_2");
    const std::vector<std::string> fields = {"name", "si\"ze"};
    // The order is row id, geometry if there is one, then the fields, and the values bound to an
    // insert have to follow it. The names come back already quoted, with an inner quote doubled.
    EXPECT_EQ(gpkg::insert_columns("fid", std::nullopt, fields),
              (std::vector<std::string>{"\"fid\"", "\"name\"", "\"si\"\"ze\""}));
    EXPECT_EQ(gpkg::insert_columns("fid", std::string("geom"), fields),
              (std::vector<std::string>{"\"fid\"", "\"geom\"", "\"name\"", "\"si\"\"ze\""}));
}

// Exports and fails the test on error.
void export_ok(const od::Dataset& ds, const std::string& path,
               const od::Crs& crs = od::Crs::lonlat()) {
    // The export returns an error or nothing, so an empty optional means success. The ASSERT
    // leaves only this helper; the calling test goes on and may then fail on the missing file as
    // well.
    auto e = od::export_geopackage(ds, path, crs);
    ASSERT_FALSE(e.has_value()) << e->to_text();
}

TEST(GeoPackageWrite, RowsValuesAndMetadataAsStored) {
    TempDir dir;
    using FT = od::FieldType;
    // Points with one multipoint, a feature without geometry and one whose
    // geometry has no finite coordinate; values of every kind.
    od::Dataset ds("GPKG_roads", geom::GeometryType::Point,
                   {field("FID", FT::Integer), field("name"), field("n", FT::Integer),
                    field("d", FT::Double), field("b", FT::Boolean)});
    auto& fs = ds.features_mut();
    // Most values here do not match their field's type. The text "12" is stored as the integer 12,
    // NaN becomes NULL because it is no usable number, and the text "yes" becomes 1 in the boolean
    // column.
    fs.push_back({10,
                  geom::Geometry::point(1, 2),
                  {od::Value::integer(5), od::Value::text("a"), od::Value::text("12"),
                   od::Value::real(NAN), od::Value::text("yes")}});
    // The single multipoint makes the whole column MULTIPOINT, although the dataset was declared
    // as points. Among the values, 7 becomes the text '7', "abc" is no integer and becomes NULL,
    // and "2.5" is read as a number.
    fs.push_back({11,
                  geom::Geometry(geom::MultiPoint{{{3, 4}, {5, 6}}}),
                  {od::Value::null(), od::Value::integer(7), od::Value::text("abc"),
                   od::Value::text("2.5"), od::Value::boolean(true)}});
    // There is one value for five fields. The missing ones have to be stored as NULL, not shift
    // the columns or fail the row.
    fs.push_back({12, std::nullopt, {od::Value::integer(1)}});
    // Infinity becomes NULL in the integer column, the real -2 is stored as the integer -2, the
    // integer 4 as 4.0, and the text "x" counts as false.
    fs.push_back({13,
                  geom::Geometry(geom::MultiPoint{{{NAN, 1}}}),
                  {od::Value::real(INFINITY), od::Value::real(1.5), od::Value::real(-2),
                   od::Value::integer(4), od::Value::text("x")}});
    const std::string path = dir.at("out.gpkg");
    export_ok(ds, path);
    // The output is the only file left in the folder, so neither the temporary file nor a journal
    // stays behind.
    EXPECT_EQ(dir.names(), std::vector<std::string>{"out.gpkg"});

    Db db(path);
    // Each query squeezes its answer into one string. With quote() a stored text keeps its quotes,
    // so '7' and 7 can be told apart: 5'a'12NULL1 reads as 5, 'a', 12, NULL, 1. In the geometry
    // blob, 4750 is "GP", 00 the version, 03 little-endian with an x/y envelope, and E6100000 is
    // 4326 with the low byte first. The flags 11 of row 13 mean little-endian and empty. Rows 12
    // and 13 have no box, so the R-tree lists only 10 and 11.
    const struct {
        std::string sql, want;
    } checks[] = {
        {"PRAGMA application_id", "1196444487"},
        {"PRAGMA user_version", "10400"},
        {"SELECT group_concat(name, ',') FROM pragma_table_info('layer_GPKG_roads')",
         "fid_1,geom,FID,name,n,d,b"},
        {"SELECT group_concat(type, ',') FROM pragma_table_info('layer_GPKG_roads')",
         "INTEGER,MULTIPOINT,INTEGER,TEXT,INTEGER,REAL,BOOLEAN"},
        {"SELECT group_concat(fid_1, ',') FROM layer_GPKG_roads", "10,11,12,13"},
        {"SELECT geometry_type_name || srs_id || column_name FROM gpkg_geometry_columns",
         "MULTIPOINT4326geom"},
        // A single point is stored as a multipoint of itself; a geometry
        // without finite coordinates gets the empty flag and no envelope.
        {"SELECT hex(geom) FROM layer_GPKG_roads WHERE fid_1 = 10",
         "47500003E6100000000000000000F03F000000000000F03F00000000000000400000000000000040"
         "0104000000010000000101000000000000000000F03F0000000000000040"},
        {"SELECT hex(substr(geom, 1, 8)) FROM layer_GPKG_roads WHERE fid_1 = 13",
         "47500011E6100000"},
        {"SELECT typeof(geom) FROM layer_GPKG_roads WHERE fid_1 = 12", "null"},
        {"SELECT group_concat(id, ',') FROM rtree_layer_GPKG_roads_geom", "10,11"},
        {"SELECT minx || ' ' || maxx || ' ' || miny || ' ' || maxy FROM "
         "rtree_layer_GPKG_roads_geom WHERE id = 11",
         "3.0 5.0 4.0 6.0"},
        {"SELECT quote(FID) || quote(name) || quote(n) || quote(d) || quote(b) FROM "
         "layer_GPKG_roads WHERE fid_1 = 10",
         "5'a'12NULL1"},
        {"SELECT quote(FID) || quote(name) || quote(n) || quote(d) || quote(b) FROM "
         "layer_GPKG_roads WHERE fid_1 = 11",
         "NULL'7'NULL2.51"},
        {"SELECT quote(FID) || quote(name) || quote(n) || quote(d) || quote(b) FROM "
         "layer_GPKG_roads WHERE fid_1 = 12",
         "1NULLNULLNULLNULL"},
        {"SELECT quote(FID) || quote(name) || quote(n) || quote(d) || quote(b) FROM "
         "layer_GPKG_roads WHERE fid_1 = 13",
         "NULL'1.5'-24.00"},
        {"SELECT data_type || identifier || min_x || min_y || max_x || max_y || srs_id FROM "
         "gpkg_contents",
         "featureslayer_GPKG_roads1.02.05.06.04326"},
        {"SELECT group_concat(srs_id, ',') FROM gpkg_spatial_ref_sys", "-1,0,4326"},
        {"SELECT definition FROM gpkg_spatial_ref_sys WHERE srs_id = 4326",
         "GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\",SPHEROID[\"WGS "
         "84\",6378137,298.257223563,AUTHORITY[\"EPSG\",\"7030\"]],AUTHORITY[\"EPSG\",\"6326\"]],"
         "PRIMEM[\"Greenwich\",0,AUTHORITY[\"EPSG\",\"8901\"]],UNIT[\"degree\",0.0174532925199433,"
         "AUTHORITY[\"EPSG\",\"9122\"]],AXIS[\"Latitude\",NORTH],AXIS[\"Longitude\",EAST],"
         "AUTHORITY[\"EPSG\",\"4326\"]]"},
        {"SELECT table_name || column_name || extension_name || definition || scope FROM "
         "gpkg_extensions",
         "layer_GPKG_roadsgeomgpkg_rtree_indexhttp://www.geopackage.org/spec120/"
         "#extension_rtreewrite-only"},
        {"SELECT count(*) FROM sqlite_master WHERE type = 'trigger'", "7"},
        {"PRAGMA integrity_check", "ok"},
    };
    for (const auto& c : checks) EXPECT_EQ(db.scalar(c.sql), c.want) << c.sql;
}

TEST(GeoPackageWrite, RowIdsSystemsTablesAndEmptyDatasets) {
    TempDir dir;
    // The points lie on the x axis at their index, so they stay distinct even when their ids
    // repeat.
    auto points = [](std::vector<std::uint64_t> ids) {
        od::Dataset ds("p", geom::GeometryType::Point, {});
        for (std::size_t i = 0; i < ids.size(); ++i)
            ds.features_mut().push_back({ids[i], geom::Geometry::point(double(i), 0), {}});
        return ds;
    };
    // Feature ids become row ids only if the whole set can be used. One duplicate, or one id above
    // the signed 64-bit maximum of 2^63 - 1, and all rows are numbered from 1, so 9 turns into 3
    // in the second case. Zero is a valid row id and is kept.
    const struct {
        std::vector<std::uint64_t> ids;
        std::string fids;
    } id_cases[] = {
        {{5, 3, 9}, "3,5,9"},
        {{5, 5, 9}, "1,2,3"},
        {{1, std::uint64_t{1} << 63, 2}, "1,2,3"},  // too large for a row id
        {{0, 1}, "0,1"},
    };
    // The counter runs on through both loops and gives every export a fresh file name; an existing
    // one would be refused.
    int n = 0;
    for (const auto& c : id_cases) {
        const std::string path = dir.at("ids" + std::to_string(n++) + ".gpkg");
        export_ok(points(c.ids), path);
        Db db(path);
        // The inner ORDER BY fixes the order of the list. The features were added as 5, 3, 9, so
        // the order they were written in is not what is tested.
        EXPECT_EQ(db.scalar("SELECT group_concat(fid, ',') FROM (SELECT fid FROM p ORDER BY fid)"),
                  c.fids);
        // The R-tree rows follow the row ids SQLite gave.
        EXPECT_EQ(
            db.scalar(
                "SELECT group_concat(id, ',') FROM (SELECT id FROM rtree_p_geom ORDER BY id)"),
            c.fids);
    }

    // This projection is given by its parameters and has no EPSG number, so the writer has to
    // choose an id for it.
    auto custom = od::Crs::parse(
        "+proj=tmerc +lat_0=0 +lon_0=21 +k=0.9999 +x_0=500000 +y_0=0 +ellps=GRS80 +units=m "
        "+no_defs");
    ASSERT_TRUE(custom) << custom.error();
    // A system with an EPSG code uses that code for both ids. The custom one gets 100000 and the
    // organization NONE. Each row ends in a bar because the description is empty text: were it
    // NULL, SQLite would make the whole joined string NULL.
    const struct {
        od::Crs crs;
        std::string row;
    } systems[] = {
        {od::Crs::web_mercator(),
         "EPSG:3857|3857|EPSG|3857|" +
             od::crs::to_wkt(od::Crs::web_mercator()).value_or("undefined") + "|"},
        {*custom, custom->code_text() + "|100000|NONE|100000|" +
                      od::crs::to_wkt(*custom).value_or("undefined") + "|"},
        {*od::Crs::from_code(27700),
         "EPSG:27700|27700|EPSG|27700|" +
             od::crs::to_wkt(*od::Crs::from_code(27700)).value_or("undefined") + "|"},
    };
    for (const auto& c : systems) {
        const std::string path = dir.at("srs" + std::to_string(n++) + ".gpkg");
        export_ok(points({1}), path, c.crs);
        Db db(path);
        // The three ids left out here are the rows written to every file, so what remains is the
        // one row added for the system of this export.
        EXPECT_EQ(db.scalar("SELECT srs_name || '|' || srs_id || '|' || organization || '|' || "
                            "organization_coordsys_id || '|' || "
                            "definition || '|' || description FROM gpkg_spatial_ref_sys WHERE "
                            "srs_id NOT IN (-1, 0, 4326)"),
                  c.row);
        EXPECT_EQ(db.scalar("SELECT srs_id FROM gpkg_geometry_columns"),
                  db.scalar("SELECT srs_id FROM gpkg_contents"));
        // Bytes 5 to 8 of the blob hold the system's id with the low byte first: 3857 is 0F11 in
        // hexadecimal and appears as 110F0000, 100000 is 186A0 and appears as A0860100. They have
        // to agree with the id in the metadata tables.
        EXPECT_EQ(db.scalar("SELECT hex(substr(geom, 5, 4)) FROM p"),
                  c.crs.kind() == od::CrsKind::WebMercator ? "110F0000"
                  : c.crs.kind() == od::CrsKind::Custom    ? "A0860100"
                                                           : "346C0000");
    }

    // A table without geometry: no geometry column, R-tree or geometry rows,
    // but the extent of the geometries its features carry.
    od::Dataset table("t", geom::GeometryType::None,
                      {field("GEOM"), field("v", od::FieldType::Double)});
    // The dataset's type is None, yet its features carry points at (2, 3) and (4, 1). They are not
    // stored, but the extent written for the table spans them: 2, 1 to 4, 3.
    table.features_mut().push_back(
        {1, geom::Geometry::point(2, 3), {od::Value::text("g"), od::Value::real(0.5)}});
    // The value for v is left out here, and the row must still be written, with NULL in its place.
    table.features_mut().push_back({2, geom::Geometry::point(4, 1), {od::Value::text("h")}});
    const std::string tpath = dir.at("table.gpkg");
    export_ok(table, tpath);
    {
        Db db(tpath);
        EXPECT_EQ(db.scalar("SELECT group_concat(name, ',') FROM pragma_table_info('t')"),
                  "fid,GEOM_1,v");
        EXPECT_EQ(
            db.scalar("SELECT group_concat(name, ',') FROM sqlite_master WHERE name LIKE 'rtree%'"),
            "");
        // The two counts are joined as text, so "00" means zero rows in both tables and is not a
        // sum.
        EXPECT_EQ(db.scalar("SELECT count(*) FROM gpkg_geometry_columns") +
                      db.scalar("SELECT count(*) FROM gpkg_extensions"),
                  "00");
        // The srs_id is NULL because a table of attributes has no coordinate system, even though
        // an extent is given.
        EXPECT_EQ(db.scalar("SELECT data_type || min_x || min_y || max_x || max_y || quote(srs_id) "
                            "FROM gpkg_contents"),
                  "attributes2.01.04.03.0NULL");
        EXPECT_EQ(db.scalar("SELECT group_concat(quote(GEOM_1) || quote(v), ',') FROM t"),
                  "'g'0.5,'h'NULL");
        EXPECT_EQ(db.scalar("PRAGMA integrity_check"), "ok");
    }

    // No features at all: every table and the fixed rows, NULL extents.
    const std::string epath = dir.at("empty.gpkg");
    // With no features there is nothing to make the column a multi type, so the declared POINT is
    // kept.
    export_ok(od::Dataset("e", geom::GeometryType::Point, {}), epath);
    Db db(epath);
    EXPECT_EQ(db.scalar("SELECT count(*) FROM e") + db.scalar("SELECT count(*) FROM rtree_e_geom"),
              "00");
    EXPECT_EQ(db.scalar("SELECT geometry_type_name FROM gpkg_geometry_columns"), "POINT");
    // The extent is NULL and not zeros, which would claim a place at 0, 0. The coordinate system
    // is still recorded.
    EXPECT_EQ(db.scalar("SELECT quote(min_x) || quote(max_y) || srs_id FROM gpkg_contents"),
              "NULLNULL4326");
    EXPECT_EQ(db.scalar("SELECT count(*) FROM gpkg_spatial_ref_sys"), "3");
}

TEST(GeoPackageWrite, PackedRtreeIsSoundAndEditable) {
    TempDir dir;
    // Enough boxes for three levels of nodes, some of them lines.
    od::Dataset ds("many", geom::GeometryType::Point, {});
    std::vector<geom::Coord> points;
    for (int i = 0; i < 12'345; ++i) {
        // The steps scatter the points without a random generator, so each run gets the same set.
        // For i = 100, 731 mod 360 is 11 and 377 mod 170 is 37, which gives the point (-169, -48).
        // Longitudes stay within -180 to 180 and latitudes within -85 to 85.
        const geom::Coord c{std::fmod(i * 7.31, 360.0) - 180.0, std::fmod(i * 3.77, 170.0) - 85.0};
        points.push_back(c);
        ds.features_mut().push_back(
            {static_cast<std::uint64_t>(i + 1), geom::Geometry::point(c.x, c.y), {}});
    }
    const std::string path = dir.at("many.gpkg");
    export_ok(ds, path);
    Db db(path);
    // rtreecheck is SQLite's own test of the tree: it reports boxes that do not lie within their
    // parent's and entries missing from the lookup tables.
    EXPECT_EQ(db.scalar("SELECT rtreecheck('rtree_many_geom')"), "ok");
    EXPECT_EQ(db.scalar("SELECT count(*) FROM rtree_many_geom"), "12345");
    // This shadow table maps each row id to its leaf node. A tree written in packed form has to
    // fill it too, or SQLite could not find an entry by id to delete or change it.
    EXPECT_EQ(db.scalar("SELECT count(*) FROM rtree_many_geom_rowid"), "12345");
    for (const geom::Extent& box :
         {geom::Extent{-10.05, -20.05, 30.05, 10.05}, geom::Extent{100.1, 40.1, 179.9, 84.9}}) {
        // The index holds 32-bit bounds rounded outwards: it may also list
        // points within a float's step outside the box, which the reader
        // leaves out.
        auto down = [](double d) {
            // A conversion to float rounds to the nearest value, which may lie above the double.
            // In that case one step down gives a lower bound that still includes the point.
            float f = float(d);
            return double(f) > d ? double(std::nextafter(f, -INFINITY)) : double(f);
        };
        // The mirror image for upper bounds: if the float fell below the double, take the next one
        // up.
        auto up = [](double d) {
            float f = float(d);
            return double(f) < d ? double(std::nextafter(f, INFINITY)) : double(f);
        };
        // The first count uses the exact points, the second the rounded boxes as stored. The SQL
        // query must agree with the second and the reader with the first, so the two are kept
        // apart.
        std::size_t want = 0, listed = 0;
        for (const auto& c : points) {
            want += box.contains(c.x, c.y);
            listed += up(c.x) >= box.min_x && down(c.x) <= box.max_x && up(c.y) >= box.min_y &&
                      down(c.y) <= box.max_y;
        }
        // This keeps the comparison meaningful: with an empty or nearly empty box, equal counts
        // would prove little.
        EXPECT_GT(want, 100u);
        // std::to_string writes six decimals and the box limits have two at most, so the SQL text
        // carries them without loss.
        const std::string sql =
            "SELECT count(*) FROM rtree_many_geom WHERE maxx >= " + std::to_string(box.min_x) +
            " AND minx <= " + std::to_string(box.max_x) +
            " AND maxy >= " + std::to_string(box.min_y) +
            " AND miny <= " + std::to_string(box.max_y);
        EXPECT_EQ(db.scalar(sql), std::to_string(listed));
        auto ours = open_table(path);
        ASSERT_TRUE(ours);
        EXPECT_EQ(query(*ours, 1'000'000, box).features.size(), want);
    }
    // The R-tree module edits the packed tree as one of its own.
    ASSERT_EQ(db.exec("DELETE FROM rtree_many_geom WHERE id % 3 = 0; INSERT INTO rtree_many_geom "
                      "VALUES (99999, 1, 2, 3, 4);"),
              "");
    EXPECT_EQ(db.scalar("SELECT rtreecheck('rtree_many_geom')"), "ok");
    EXPECT_EQ(db.scalar("SELECT count(*) FROM rtree_many_geom"),
              std::to_string(12'345 - 12'345 / 3 + 1));
}

TEST(GeoPackageWrite, ExportsNeverReplace) {
    TempDir dir;
    od::Dataset ds("p", geom::GeometryType::Point, {});
    ds.features_mut().push_back({1, geom::Geometry::point(1, 1), {}});
    const std::string message_tail =
        " or its SQLite journals. Choose a new filename to preserve existing data.";
    // A journal or WAL file left beside a free name also blocks the export, since SQLite could
    // take it for part of the new database. The last case is a link to nothing: a check that
    // follows links would call the name free, so the link itself has to count as existing.
    const struct {
        std::string name;
        std::string existing;  // the file that is there already ("" for a dangling link)
    } cases[] = {{"a.gpkg", "a.gpkg"},
                 {"b.gpkg", "b.gpkg-journal"},
                 {"c.gpkg", "c.gpkg-wal"},
                 {"d.gpkg", "d.gpkg-shm"},
                 {"e.gpkg", ""}};
    for (const auto& c : cases) {
        const std::string target = dir.at(c.name);
        if (c.existing.empty())
            std::filesystem::create_symlink(dir.at("nowhere"), target);
        else
            dir.put(c.existing, "keep");
        // The listing is taken after the obstacle is in place, so comparing it with the one after
        // the call shows that a refused export leaves no temporary file either.
        const auto before = dir.names();
        auto e = od::export_geopackage(ds, target, od::Crs::lonlat());
        ASSERT_TRUE(e.has_value()) << c.name;
        EXPECT_EQ(e->to_text(), "i/o: GeoPackage export cannot replace " + target + message_tail);
        // The code lets a caller recognize the refusal without comparing message texts.
        EXPECT_EQ(e->code(), std::make_error_code(std::errc::file_exists));
        EXPECT_EQ(dir.names(), before) << c.name;
        if (!c.existing.empty()) EXPECT_EQ(TempDir::read(dir.at(c.existing)), "keep");
    }
    // Through the export dispatcher too, with the path as given.
    auto refused = od::io::export_dataset(ds, dir.at("a.gpkg"), od::Crs::lonlat());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_text(),
              "i/o: GeoPackage export cannot replace " + dir.at("a.gpkg") + message_tail);
    // A folder that does not exist: the temporary file's error, nothing made.
    auto missing = od::export_geopackage(ds, dir.at("no/such.gpkg"), od::Crs::lonlat());
    ASSERT_TRUE(missing.has_value());
    EXPECT_EQ(missing->to_text(), "i/o: No such file or directory");
    // A relative path writes into the current folder.
    const auto cwd = std::filesystem::current_path();
    // The current folder belongs to the whole process. It is put back before anything is checked,
    // so a failed check cannot leave later tests in a folder that gets deleted.
    std::filesystem::current_path(dir.dir);
    auto relative = od::export_geopackage(ds, "rel.gpkg", od::Crs::lonlat());
    std::filesystem::current_path(cwd);
    EXPECT_FALSE(relative.has_value());
    EXPECT_TRUE(std::filesystem::exists(dir.dir / "rel.gpkg"));
    // Temporary files are recognized by this prefix. The check covers all exports made so far in
    // the folder, the failed ones as well.
    for (const auto& name : dir.names()) EXPECT_FALSE(name.starts_with(".orvella-gpkg-")) << name;
    // Built private, the finished file has the permissions of any new file
    // of the user (0666 without the creation mask), not the temporary 0600.
    const mode_t old_mask = ::umask(027);
    auto masked = od::export_geopackage(ds, dir.at("masked.gpkg"), od::Crs::lonlat());
    ::umask(old_mask);
    ASSERT_FALSE(masked.has_value());
    struct stat st {};
    ASSERT_EQ(::stat(dir.at("masked.gpkg").c_str(), &st), 0);
    // The mode also holds the file type, so it is cut down to the permission bits.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST(GeoPackageWrite, WorldAtlasExportsAsGdalAndSqliteSeeThem) {
    // The test needs GDAL's programs and is skipped without them. The sqlite3 program is optional:
    // if it is missing, only the integrity check made with it is left out.
    if (!orvella::tests::gdal_program("ogrinfo"))
        GTEST_SKIP() << "ogrinfo is missing (Debian package gdal-bin)";
    const auto sqlite3_cli = orvella::tests::gdal_program("sqlite3");
    TempDir dir;
    // The cases cover points, polygons and lines, and three coordinate systems: one equal to the
    // stored degrees and two that have to be projected. The "uk" case has no atlas file of its own
    // and is cut from the cities.
    const struct {
        std::string atlas;
        od::Crs crs;
        std::string geometry;  // as ogrinfo names the layer's type
    } cases[] = {
        {"cities", od::Crs::lonlat(), "Point"},
        {"countries-default", od::Crs::lonlat(), "Multi Polygon"},
        {"rivers", od::Crs::web_mercator(), "Multi Line String"},
        {"uk", *od::Crs::from_code(27700), "Point"},
    };
    for (const auto& c : cases) {
        auto read = od::io::open_path(atlas_path(c.atlas == "uk" ? "cities" : c.atlas));
        ASSERT_TRUE(read) << read.error().to_text();
        od::Dataset source = read->dataset;
        if (c.atlas == "uk") {
            // The cities within the British grid's area of use.
            std::vector<od::Feature> kept;
            for (const auto& f : source.features())
                if (f.geometry && f.geometry->intersects_extent(geom::Extent{-8, 50, 1.7, 60.8}))
                    kept.push_back(f);
            ASSERT_FALSE(kept.empty());
            source.set_features(std::move(kept));
            // The dataset's name becomes the table's name and with it part of the R-tree's name,
            // which the queries below put together from source.name.
            source.name = "uk";
        }
        const std::string path = dir.at(c.atlas + ".gpkg");
        auto written = od::io::export_dataset(source, path, c.crs);
        ASSERT_TRUE(written) << written.error().to_text();

        auto summary = orvella::tests::ogrinfo_summary(path);
        ASSERT_TRUE(summary) << summary.error();
        EXPECT_EQ(summary->count, source.feature_count()) << c.atlas;
        EXPECT_EQ(summary->geometry, c.geometry) << c.atlas;
        // Longitude/latitude is looked for as 4326. For the others the first five characters are
        // cut off, so "EPSG:27700" is searched as "27700". A search is enough, because the number
        // may stand inside a longer text.
        EXPECT_NE(summary->srs_id.find(
                      c.crs.kind() == od::CrsKind::LonLat ? "4326" : c.crs.code_text().substr(5)),
                  std::string::npos)
            << c.atlas << " " << summary->srs_id;
        ASSERT_EQ(summary->fields.size(), source.fields.size());
        if (sqlite3_cli) {
            auto check =
                orvella::tests::run_program(*sqlite3_cli, {path, "PRAGMA integrity_check"});
            EXPECT_EQ(check.output, "ok\n") << c.atlas;
        }
        Db db(path);
        // Only features whose geometry has an extent belong in the R-tree, so the index may hold
        // fewer rows than the table. The expected number is counted from the source by that same
        // rule.
        std::uint64_t with_shape = 0;
        for (const auto& f : source.features())
            with_shape += f.geometry && !f.geometry->extent().is_empty();
        EXPECT_EQ(db.scalar("SELECT count(*) FROM " +
                            od::sql::quote_identifier("rtree_" + source.name + "_geom")),
                  std::to_string(with_shape));
        EXPECT_EQ(db.scalar("SELECT rtreecheck('rtree_" + source.name + "_geom')"), "ok");

        // GDAL reads back what we wrote, in longitude/latitude.
        const std::string back = dir.at(c.atlas + ".back.geojson");
        // -preserve_fid keeps the row ids, which are compared with the feature ids below. Twelve
        // decimals limit the rounding to 5e-13 degrees, within the tolerance of 1e-12 used for
        // unprojected data.
        ASSERT_EQ(ogr2ogr({"-f", "GeoJSON", "-preserve_fid", "-t_srs", "EPSG:4326", "-lco",
                           "COORDINATE_PRECISION=12", back, path}),
                  "");
        const json doc = json::parse(TempDir::read(back));
        ASSERT_EQ(doc["features"].size(), source.feature_count());
        std::size_t i = 0;
        for (const json& f : doc["features"]) {
            // Features are compared by position, so GDAL has to return them in the order of the
            // source. The sizes were asserted equal before, which keeps the index in range.
            const od::Feature& want = source.features()[i++];
            ASSERT_EQ(f["id"].get<std::uint64_t>(), want.id);
            for (std::size_t k = 0; k < source.fields.size(); ++k) {
                const json& v = f["properties"][source.fields[k].name];
                const od::Value& w = want.attrs[k];
                // The value's kind decides how the JSON is read. Integers are tried before
                // floating point, so they are compared exactly as 64-bit numbers and not by way of
                // a double.
                if (w.is_null())
                    EXPECT_TRUE(v.is_null());
                else if (auto t = w.as_text())
                    EXPECT_EQ(v.get<std::string>(), *t);
                else if (auto n = w.as_int())
                    EXPECT_EQ(v.get<std::int64_t>(), *n);
                else
                    EXPECT_EQ(v.get<double>(), *w.as_float());
            }
            std::vector<double> got;
            // The coordinate arrays are nested to a depth that depends on the geometry type.
            // Flattened, they are a plain run of x, y, x, y that can be compared with the source's
            // list, whatever the type.
            flatten(f["geometry"]["coordinates"], got);
            std::vector<geom::Coord> cs;
            // The geometry is used without a test, so every feature in these datasets must have
            // one.
            want.geometry->push_coords(cs);
            ASSERT_EQ(got.size(), cs.size() * 2) << c.atlas << " " << want.id;
            // Unprojected coordinates should come back nearly unchanged. Projected ones went to
            // metres and back, so 1e-7 degrees is allowed, about a centimetre on the ground.
            const double tolerance = c.crs.kind() == od::CrsKind::LonLat ? 1e-12 : 1e-7;
            for (std::size_t k = 0; k < cs.size(); ++k) {
                ASSERT_NEAR(got[2 * k], cs[k].x, tolerance) << c.atlas << " " << want.id;
                ASSERT_NEAR(got[2 * k + 1], cs[k].y, tolerance) << c.atlas << " " << want.id;
            }
        }
        // Our reader gives the same features back.
        auto ours = open_table(path);
        ASSERT_TRUE(ours);
        EXPECT_TRUE(ours->info().has_index);
        // The reader must recognize the system from the file's own metadata, since it is not told
        // which one was used for the export.
        EXPECT_EQ(ours->info().crs, c.crs.code_text());
        auto all = query(*ours, 1'000'000);
        ASSERT_EQ(all.features.size(), source.feature_count());
        for (std::size_t k = 0; k < all.features.size(); ++k) {
            ASSERT_EQ(all.features[k].id, source.features()[k].id);
            ASSERT_EQ(all.features[k].attrs, source.features()[k].attrs);
        }
    }
}

}  // namespace gpkg_write_test
