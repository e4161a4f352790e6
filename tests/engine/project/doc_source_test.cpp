/*
 * Pins down how coordinate systems and layer sources pass between memory and the project document:
 * the JSON forms taken, the exact written text, and fault messages with line and column. Custom
 * definitions go into a registry that outlives a single test, so the tests compare its size before
 * and after a step instead of expecting a fixed count. A registration journal opened around a
 * reading takes back what was registered, unless it is committed before its scope ends. The last
 * test catches log warnings through a sink that it sets at its start and clears at its end.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "base/log.hpp"
#include "engine/project/doc_data.hpp"
#include "engine/project/doc_testing.hpp"

namespace orvella::engine::doc_source_test {

namespace doc = engine::doc;
using data::Crs;
using map::SourceLayer;
using OptCrs = std::optional<data::Crs>;

using doc::testing::expect_faults;
using doc::testing::read_ok;

OptCrs read_crs(std::string_view text) {
    return read_ok<OptCrs, doc::CrsCodec>(text);
}

// The codec works on the optional, so the plain Crs is wrapped on the way in; an empty optional
// cannot be written through this helper.
std::string write_crs(const Crs& c) {
    return doc::to_text<OptCrs, doc::CrsCodec>(c);
}

// A transverse Mercator text of its own per test, so that tests do not find
// each other's registry entries.
std::string tmerc(int lon) {
    // Longitudes 11 to 15 are taken by the tests below. A new test needs another number, or its
    // text may already be registered and its size checks come out one short.
    return "+proj=tmerc +lat_0=0 +lon_0=" + std::to_string(lon) +
           " +k=0.9996 +x_0=500000 +y_0=0 +ellps=GRS80 +units=m +no_defs";
}
// Neither string is escaped, so quotes and backslashes must stay out of both. The key order, proj4
// before label, is also the writer's, which lets a test use the result as the expected output.
std::string proj_json(const std::string& proj4, const std::string& label) {
    return R"({"Proj":{"proj4":")" + proj4 + R"(","label":")" + label + R"("}})";
}

TEST(DocSource, SavedCrsForms) {
    // A variant without content can be a bare name or an object with that name as its one key and
    // null as the value; writing gives the bare name.
    EXPECT_EQ(read_crs(R"("LonLat")"), Crs::lonlat());
    EXPECT_EQ(read_crs(R"({"LonLat":null})"), Crs::lonlat());
    EXPECT_EQ(read_crs(R"("WebMercator")"), Crs::web_mercator());
    EXPECT_EQ(read_crs(R"({ "WebMercator" : null })"), Crs::web_mercator());
    EXPECT_EQ(read_crs("null"), std::nullopt);
    // 3857 stays an EPSG code, not Web Mercator.
    EXPECT_EQ(read_crs(R"({"Epsg":3857})"), Crs::epsg(3857));
    // Both ends of the u16 range are read, 0 included; 65536 is the first number refused below.
    EXPECT_EQ(read_crs(R"({"Epsg":65535})"), Crs::epsg(65535));
    EXPECT_EQ(read_crs(R"({"Epsg":0})"), Crs::epsg(0));
    EXPECT_EQ(write_crs(Crs::epsg(3857)), R"({"Epsg":3857})");
    EXPECT_EQ(write_crs(Crs::lonlat()), R"("LonLat")");
    EXPECT_EQ(write_crs(Crs::web_mercator()), R"("WebMercator")");
    // Columns count from 1 and mostly name the last byte taken in. In {"Epsg":65536} the number
    // fills columns 9 to 13, so the fault says 13; a missing field is noticed at the closing
    // brace, column 21 in the proj4 example.
    expect_faults<OptCrs, doc::CrsCodec>({
        {R"({"Epsg":65536})", "invalid value: integer `65536`, expected u16 at line 1 column 13"},
        {R"({"Epsg":70000})", "invalid value: integer `70000`, expected u16 at line 1 column 13"},
        {R"({"Epsg":-1})", "invalid value: integer `-1`, expected u16 at line 1 column 10"},
        {R"({"Epsg":4326.0})",
         "invalid type: floating point `4326.0`, expected u16 at line 1 column 14"},
        {R"({"Epsg":"4326"})", "invalid type: string \"4326\", expected u16 at line 1 column 14"},
        {R"("Epsg")", "invalid type: unit variant, expected newtype variant at line 1 column 6"},
        {R"("Proj")", "invalid type: unit variant, expected struct variant at line 1 column 6"},
        {R"("lonlat")",
         "unknown variant `lonlat`, expected one of `LonLat`, `WebMercator`, `Epsg`, `Proj` at "
         "line 1 column 8"},
        {R"({"LonLat":0})", "invalid type: integer `0`, expected unit at line 1 column 11"},
        {R"({"Epsg":1,"LonLat":null})", "expected value at line 1 column 9"},
        {R"({"Proj":{"proj4":"x"}})", "missing field `label` at line 1 column 21"},
        {R"({"Proj":["x"]})",
         "invalid length 1, expected struct variant SavedCrs::Proj with 2 elements at line 1 "
         "column 13"},
        {R"({"Proj":"x"})",
         "invalid type: string \"x\", expected struct variant SavedCrs::Proj at line 1 column 11"},
        {"4326", "expected value at line 1 column 1"},
    });
}

TEST(DocSource, ProjIsRegisteredOnce) {
    const std::string p = tmerc(11);
    const OptCrs first = read_crs(proj_json(p, "Zone A"));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->kind(), data::CrsKind::Custom);
    // The same text with another label is the same system; the first label stays.
    EXPECT_EQ(read_crs(proj_json(p, "Zone B")), first);
    // The array form goes by position, proj4 first and label second. The next line shows that the
    // object form takes its keys in any order and skips a key it does not know.
    EXPECT_EQ(read_crs(R"({"Proj":[")" + p + R"(","Zone C"]})"), first);
    EXPECT_EQ(read_crs(R"({"Proj":{"label":"Zone D","extra":[1],"proj4":")" + p + R"("}})"), first);
    EXPECT_EQ(write_crs(*first), proj_json(p, "Zone A"));

    // A definition the library refuses fails the reading with its message.
    auto bad = doc::from_text<OptCrs, doc::CrsCodec>(proj_json("+proj=nonsense_projection", "x"));
    // The text is 58 bytes long and column 58 is its outer closing brace, so a refused definition
    // shows up after the whole variant has been read.
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().starts_with("+proj=nonsense_projection: ")) << bad.error();
    // Unpositioned, the fault takes the place the reading reached.
    EXPECT_TRUE(bad.error().ends_with(" at line 1 column 58")) << bad.error();
}

TEST(DocSource, FailedReadingTakesBackItsRegistrations) {
    const std::string kept_before = tmerc(12);
    const OptCrs before = read_crs(proj_json(kept_before, "before"));
    ASSERT_TRUE(before);
    const std::string fresh = tmerc(13);
    // Taken after the first definition is in, so that from here on only the fresh one can raise
    // the count.
    const std::size_t size0 = data::crs::registry_size();

    // A dataset naming the old and a new definition, failing after both.
    const std::string failing =
        R"({"name":"d","geometry_type":"None","fields":[],"features":[],"crs":)" +
        proj_json(fresh, "fresh") + R"(,"crs_incomplete":1})";
    {
        data::crs::RegistrationJournal journal;
        // Finds the entry made above and adds nothing, which is why the count rises by one below
        // and not by two.
        EXPECT_TRUE(read_crs(proj_json(kept_before, "again")));
        auto r = doc::from_text<data::Dataset>(failing);
        ASSERT_FALSE(r);
        // The fault itself undoes nothing: crs stands before the bad crs_incomplete, so its
        // definition is registered by then and stays until the journal goes out of scope.
        EXPECT_EQ(data::crs::registry_size(), size0 + 1);
    }
    EXPECT_EQ(data::crs::registry_size(), size0);
    EXPECT_TRUE(before->custom()) << "an entry that existed before stays";

    // A reading that succeeds and commits keeps what it added.
    const std::string ok =
        R"({"name":"d","geometry_type":"None","fields":[],"features":[],"crs":)" +
        proj_json(fresh, "fresh") + "}";
    // Declared outside the block so that the handle can still be checked once the journal is gone.
    OptCrs kept;
    {
        data::crs::RegistrationJournal journal;
        auto r = doc::from_text<data::Dataset>(ok);
        ASSERT_TRUE(r) << r.error();
        kept = r->crs;
        // Without this call the journal would take the fresh entry back at the closing brace, as
        // in the failing case above.
        journal.commit();
    }
    EXPECT_EQ(data::crs::registry_size(), size0 + 1);
    ASSERT_TRUE(kept);
    ASSERT_TRUE(kept->custom());
    EXPECT_EQ(kept->custom()->label, "fresh");
}

TEST(DocSource, RollbackSparesEntriesOthersFound) {
    const std::string shared = tmerc(14);
    const std::string inner_only = tmerc(15);
    // The count runs from size0 to size0 + 2 once both texts are read, then to size0 + 1 when the
    // outer journal ends: the inner_only entry goes, the shared one stays.
    const std::size_t size0 = data::crs::registry_size();
    {
        data::crs::RegistrationJournal outer;
        {
            data::crs::RegistrationJournal inner;
            ASSERT_TRUE(read_crs(proj_json(shared, "s")));
            ASSERT_TRUE(read_crs(proj_json(inner_only, "i")));
            inner.commit();  // handed to the outer journal
        }
        EXPECT_EQ(data::crs::registry_size(), size0 + 2);
        // Another thread, outside any journal, finds the shared entry: it now
        // holds a handle to it, so it must stay.
        std::thread other([&] {
            data::CustomCrs entry;
            entry.proj4 = shared;
            entry.label = "other";
            EXPECT_TRUE(Crs::register_custom(entry, false));
        });
        // The join has to come before the outer journal's scope ends, so that the other thread has
        // found the entry by the time the rollback decides what to remove.
        other.join();
    }
    EXPECT_EQ(data::crs::registry_size(), size0 + 1);
    const OptCrs again = read_crs(proj_json(shared, "later"));
    ASSERT_TRUE(again && again->custom());
    // Neither "other" nor "later" replaces the label, which proves that the entry survived and was
    // not registered anew.
    EXPECT_EQ(again->custom()->label, "s");
    // The slot freed by the rollback is used again.
    const std::size_t size1 = data::crs::registry_size();
    ASSERT_TRUE(read_crs(proj_json(inner_only, "i2")));
    EXPECT_EQ(data::crs::registry_size(), size1 + 1);
}

TEST(DocSource, SourceLayerWriting) {
    // The first three fields are written even when empty, as null. The rest, from shapefile_crs
    // on, are left out when unset.
    EXPECT_EQ(doc::to_text(SourceLayer{}), R"({"path":null,"file_name":null,"table":null})");
    SourceLayer path_only;
    path_only.path = "/d/a.fgb";
    EXPECT_EQ(doc::to_text(path_only), R"({"path":"/d/a.fgb","file_name":null,"table":null})");

    SourceLayer full;
    full.path = "/d/b.parquet";
    full.file_name = "b.parquet";
    full.table = "t";
    full.shapefile_crs = Crs::epsg(2263);
    // Four bytes make one full Base64 group and one leftover byte, hence the two padding signs in
    // YWJjZA== below.
    full.embedded = std::make_shared<const std::vector<std::uint8_t>>(
        std::vector<std::uint8_t>{'a', 'b', 'c', 'd'});
    full.gdal = map::GdalOrigin{"/d/x.gpkg", "roads", map::GeometryFamily::Lines, "EPSG:4326"};
    full.duckdb = map::DuckdbOrigin{"SELECT 1", std::nullopt, "t", std::nullopt,
                                    map::GeometryFamily::Polygons};
    full.postgis =
        map::PostgisOrigin{{"postgresql://h/db", "public.t", std::nullopt, std::nullopt}};
    full.mysql = map::MysqlOrigin{{"mysql://h/db", "t", map::GeometryFamily::Points, "4326"}};
    full.sqlserver = map::SqlServerOrigin{{"mssql://h/db", "dbo.t", std::nullopt, std::nullopt}};
    // Fixes the field order as well as the values. Inside an origin record an empty field is
    // written as null, unlike an unset origin, which is left out.
    const std::string golden =
        R"({"path":"/d/b.parquet","file_name":"b.parquet","table":"t","shapefile_crs":{"Epsg":2263},)"
        R"("embedded":"YWJjZA==","gdal":{"path":"/d/x.gpkg","layer":"roads","family":"Lines","crs":"EPSG:4326"},)"
        R"("duckdb":{"sql":"SELECT 1","database":null,"table":"t","crs":null,"family":"Polygons"},)"
        R"("postgis":{"database":"postgresql://h/db","table":"public.t","family":null,"crs":null},)"
        R"("mysql":{"database":"mysql://h/db","table":"t","family":"Points","crs":"4326"},)"
        R"("sqlserver":{"database":"mssql://h/db","table":"dbo.t","family":null,"crs":null}})";
    EXPECT_EQ(doc::to_text(full), golden);
    auto back = doc::from_text<SourceLayer>(golden);
    ASSERT_TRUE(back) << back.error();
    // The two records hold separate buffers, so this equality cannot rest on the pointers being
    // the same; the bytes are also compared on their own below.
    EXPECT_EQ(*back, full);
    ASSERT_TRUE(back->embedded);
    EXPECT_EQ(*back->embedded, *full.embedded);
    EXPECT_EQ(doc::to_text(*back), golden);
}

TEST(DocSource, SourceLayerReading) {
    auto empty = doc::from_text<SourceLayer>("{}");
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, SourceLayer{});
    // By position the sixth element is gdal. The array may stop early, and so may the inner one:
    // fields not reached stay empty.
    auto arr = doc::from_text<SourceLayer>(R"(["/p",null,"t",null,null,["/g","l"]])");
    ASSERT_TRUE(arr) << arr.error();
    EXPECT_EQ(arr->path, "/p");
    EXPECT_EQ(arr->table, "t");
    ASSERT_TRUE(arr->gdal);
    EXPECT_EQ(arr->gdal->layer, "l");
    EXPECT_FALSE(arr->gdal->family);

    // An unknown key may even come twice. Only a known one is refused as a duplicate, as path is
    // below.
    auto pg =
        doc::from_text<SourceLayer>(R"({"postgis":{"database":"d","table":"t"},"x":1,"x":2})");
    ASSERT_TRUE(pg) << pg.error();
    EXPECT_EQ(
        doc::to_text(*pg),
        R"({"path":null,"file_name":null,"table":null,"postgis":{"database":"d","table":"t","family":null,"crs":null}})");
    auto pg_arr = doc::from_text<SourceLayer>(R"({"postgis":["d","t"]})");
    ASSERT_TRUE(pg_arr);
    EXPECT_EQ(*pg_arr, *pg);
    auto lines = doc::from_text<SourceLayer>(
        R"({"mysql":{"database":"d","table":"t","family":{"Lines":null}}})");
    ASSERT_TRUE(lines);
    EXPECT_EQ(lines->mysql->family, map::GeometryFamily::Lines);
    auto duck = doc::from_text<SourceLayer>(R"({"duckdb":{"family":"Points"},"gdal":null})");
    ASSERT_TRUE(duck);
    // The default record already has the Points family, so naming that family alone gives an equal
    // one.
    EXPECT_EQ(duck->duckdb, (map::DuckdbOrigin{}));
    EXPECT_FALSE(duck->gdal);

    // The origins differ in strictness: duckdb must name its family and needs five array elements,
    // while postgis does with two of its four. A source has ten fields, so in the row of nulls the
    // eleventh starts at column 52, after the bracket and ten groups of five bytes.
    expect_faults<SourceLayer>({
        {R"({"duckdb":{"sql":"q"}})", "missing field `family` at line 1 column 21"},
        {R"({"duckdb":[null,null,null,null]})",
         "invalid length 4, expected struct DuckdbOrigin with 5 elements at line 1 column 31"},
        {R"({"duckdb":{"family":null}})", "expected value at line 1 column 21"},
        {R"({"postgis":{"database":"d","table":"t","family":"points"}})",
         "unknown variant `points`, expected one of `Points`, `Lines`, `Polygons` at line 1 column "
         "56"},
        {R"({"gdal":{"path":"p"}})", "missing field `layer` at line 1 column 20"},
        {R"({"path":"a","path":"b"})", "duplicate field `path` at line 1 column 18"},
        {R"({"postgis":["d"]})",
         "invalid length 1, expected struct PostgisOrigin with 4 elements at line 1 column 16"},
        {R"({"sqlserver":{"table":"t"}})", "missing field `database` at line 1 column 26"},
        {R"([null,null,null,null,null,null,null,null,null,null,null])",
         "trailing characters at line 1 column 52"},
        {R"({"embedded":5})", "invalid type: integer `5`, expected a string at line 1 column 13"},
        {R"({"shapefile_crs":"Proj"})",
         "invalid type: unit variant, expected struct variant at line 1 column 24"},
        {R"({"shapefile_crs":"Epsg"})",
         "invalid type: unit variant, expected newtype variant at line 1 column 24"},
        {R"("p")", "invalid type: string \"p\", expected struct SourceLayer at line 1 column 3"},
    });
}

TEST(DocSource, BadEmbeddedIsDroppedWithANotice) {
    std::vector<std::string> warnings;
    base::log::set_warning_sink([&](std::string_view w) { warnings.emplace_back(w); });
    // In order: one padding sign too few, one too many, spare bits not zero, a foreign character,
    // a space. In YWJjZB== the B stands for 1, but its low four bits belong to no byte and have to
    // be 0.
    const char* bad[] = {"YWJjZA=", "YWJjZA===", "YWJjZB==", "YW*jZA==", "YWJj ZA=="};
    for (const char* b : bad) {
        warnings.clear();
        auto r = doc::from_text<SourceLayer>(std::string(R"({"path":"/d/a.parquet","embedded":")") +
                                             b + "\"}");
        // Bad content costs only the content: the reading succeeds and the rest of the source is
        // kept.
        ASSERT_TRUE(r) << b;
        EXPECT_FALSE(r->embedded) << b;
        ASSERT_EQ(warnings.size(), 1u) << b;
        EXPECT_EQ(
            warnings[0],
            "layer source /d/a.parquet: the embedded content is not valid Base64 and was left out");
    }
    warnings.clear();
    auto none = doc::from_text<SourceLayer>(R"({"embedded":null})");
    ASSERT_TRUE(none);
    // An explicit null counts as no content and raises no notice; a buffer that is present but
    // empty is a different state, checked next.
    EXPECT_FALSE(none->embedded);
    auto ok = doc::from_text<SourceLayer>(R"({"embedded":""})");
    ASSERT_TRUE(ok);
    ASSERT_TRUE(ok->embedded);
    EXPECT_TRUE(ok->embedded->empty());
    EXPECT_TRUE(warnings.empty());
    // A password in the source's address never reaches the notice.
    auto secret =
        doc::from_text<SourceLayer>(R"({"path":"https://u:hunter2@h/d.fgb","embedded":"@@"})");
    ASSERT_TRUE(secret);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].find("hunter2"), std::string::npos) << warnings[0];
    warnings.clear();
    // Outside a layer source the notice names no source.
    auto alone = doc::from_text<doc::Embedded::Bytes, doc::Embedded>(R"("@@")");
    ASSERT_TRUE(alone);
    // The first check was for the reading, this one is for the content it gave, which is an empty
    // pointer.
    EXPECT_FALSE(*alone);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], "embedded content is not valid Base64 and was left out");
    // The sink holds a reference to the local warnings vector, so it has to be gone before the
    // vector is.
    base::log::set_warning_sink({});
}

}  // namespace orvella::engine::doc_source_test
