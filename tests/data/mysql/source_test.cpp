/*
 * Checks how a MySQL or MariaDB table is opened as a layer, by comparing the statements sent with
 * the exact texts expected. Opening first checks the server's version, then finds the coordinate
 * system, columns, spatial index and row count from the catalogue, and last reads some features in
 * a transaction to measure the extent. Each test scripts the answers to those steps by the
 * beginning of the statement; a step left unscripted gets no rows, which is itself a case under
 * test. The results are read from the source's info, its warnings and the pieces of SQL it keeps
 * for later queries.
 */
#include "data/mysql/source.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/numtext.hpp"
#include "base/text.hpp"
#include "data/mysql/scripted_connection.hpp"
#include "data/mysql/session.hpp"
#include "data/mysql/source_script.hpp"

namespace orvella::data::mysql {
namespace {

using scripted::Script;
using source_script::column;
using source_script::feature_row;
using source_script::one_value;
using source_script::point_wkb;
using source_script::table_of;

using source_script::kMaria;
using source_script::kMysql;

// Opens a source and records a failure if that doesn't work, but a failure recorded in a helper
// doesn't stop the calling test. The null returned then must be caught by the caller, which is why
// ASSERT_TRUE follows each use.
std::shared_ptr<MysqlSource> mys_open(const std::shared_ptr<MysqlSession>& session,
                                      MysqlTable table,
                                      std::optional<GeometryFamily> family = std::nullopt,
                                      std::optional<std::string_view> crs = std::nullopt) {
    auto opened = MysqlSource::open(session, std::move(table), family, crs);
    if (!opened) ADD_FAILURE() << opened.error().to_text();
    return opened ? *opened : nullptr;
}

// An old server is turned away on the version the session already holds, so the log must still be
// empty.
TEST(MysqlSourceOpen, RefusesOldServersBeforeAnyStatement) {
    struct Case {
        const char* version;
        bool accepted;
    };
    // The major number decides before the minor one: 11.0 passes although its minor is below the 2
    // that 10.2 needs. The two kinds have their own limits, so MariaDB 10.2 is accepted while
    // MySQL 5.7 is not.
    const std::vector<Case> cases = {
        {"5.7.44", false},        {"10.1.48-MariaDB", false}, {"10.2.0-MariaDB", true},
        {"11.0.2-MariaDB", true}, {"8.0.36", true},           {"10.0.38-MariaDB", false},
    };
    for (const Case& c : cases) {
        auto script = std::make_shared<Script>();
        auto session = scripted::scripted_session(script, c.version);
        auto opened = MysqlSource::open(session, table_of("parcels", "geom", "polygon"),
                                        std::nullopt, std::nullopt);
        // The accepted servers have no scripted answers at all, so this also shows that empty
        // answers from the catalogue don't prevent opening.
        EXPECT_EQ(opened.has_value(), c.accepted) << c.version;
        if (!c.accepted) {
            EXPECT_TRUE(script->log.empty()) << c.version;
            EXPECT_EQ(opened.error().kind(), DataError::Kind::UnsupportedFileType);
            EXPECT_EQ(opened.error().to_text(),
                      "unsupported file type: MySQL tables are read from MySQL 8 or MariaDB 10.2 "
                      "and later");
        }
    }
}

// MariaDB, a column that declares no SRID: the first row's decides and
// filters, and every statement of the opening is as written here.
TEST(MysqlSourceOpen, MariadbStatementsOfAnUndeclaredColumn) {
    auto script = std::make_shared<Script>();
    // The catalogue query for the SRID is left unscripted, so it gives no row and the column
    // counts as undeclared. That is what makes the source ask the first row.
    script->on_rows("SELECT ST_SRID", one_value(std::int64_t{2263}));
    script->on_rows("SELECT COLUMN_NAME",
                    {column("id", "int", "int(11)", "PRI"), column("name", "varchar", "varchar(9)"),
                     column("shape", "geometry", "geometry")});
    script->on_rows("SELECT 1 FROM information_schema.STATISTICS", one_value(std::int64_t{1}));
    // One below 2000000, the figure from which the statistics are taken as they are, so the
    // opening counts the rows itself.
    script->on_rows("SELECT TABLE_ROWS", one_value(std::int64_t{1999999}));
    // This one rule answers two statements: the count made for the layer's info and the count that
    // begins the first read.
    script->on_rows("SET STATEMENT max_statement_time = 10 FOR SELECT COUNT(*)",
                    one_value(std::int64_t{1}));
    // A point of New York City in US feet.
    script->on_rows("SET STATEMENT max_statement_time = 10 FOR SELECT `id`",
                    {feature_row(std::int64_t{7}, point_wkb(988000, 194000),
                                 {std::int64_t{7}, std::string("x")})});
    auto session = scripted::scripted_session(script, kMaria, {}, std::nullopt, true);
    // The column has the generic type, so the family Points has to become a condition on the
    // dimension. The requested EPSG:3857 is passed to show that it gives way to the SRID found in
    // the row.
    auto source = mys_open(session, table_of("ny", "shape", "geometry"), GeometryFamily::Points,
                           std::string_view("EPSG:3857"));
    ASSERT_TRUE(source);

    const std::string where =
        "`shape` IS NOT NULL AND ST_SRID(`shape`) = 2263 AND ST_Dimension(`shape`) = 0";
    // The key appears twice on purpose: c0 is the feature's id, c1 the geometry, and the fields
    // begin at c2, where `id` is an ordinary field again.
    const std::string select =
        "SELECT `id` AS c0, ST_AsBinary(`shape`) AS c1, `id` AS c2, "
        "CAST(`name` AS CHAR) AS c3 FROM `gis`.`ny` WHERE " +
        where + " LIMIT 20000";
    // The catalogue is read first, then the rows are counted, then the first read runs between
    // START TRANSACTION and COMMIT. The consistent snapshot makes its count and its rows describe
    // the same state of the table. SET TRANSACTION applies to the next transaction, so it has to
    // come before the start.
    const std::vector<std::string> want = {
        "SELECT NULLIF(SRID, 0) FROM information_schema.GEOMETRY_COLUMNS WHERE G_TABLE_SCHEMA = ? "
        "AND G_TABLE_NAME = ? AND G_GEOMETRY_COLUMN = ?",
        "SELECT ST_SRID(`shape`) FROM `gis`.`ny` WHERE `shape` IS NOT NULL LIMIT 1",
        "SELECT COLUMN_NAME, DATA_TYPE, COLUMN_TYPE, COLUMN_KEY FROM information_schema.COLUMNS "
        "WHERE TABLE_SCHEMA = ? AND TABLE_NAME = ? ORDER BY ORDINAL_POSITION",
        "SELECT 1 FROM information_schema.STATISTICS WHERE TABLE_SCHEMA = ? AND TABLE_NAME = ? AND "
        "COLUMN_NAME = ? AND INDEX_TYPE = 'SPATIAL' LIMIT 1",
        "SELECT TABLE_ROWS FROM information_schema.TABLES WHERE TABLE_SCHEMA = ? AND TABLE_NAME = "
        "?",
        "SET STATEMENT max_statement_time = 10 FOR SELECT COUNT(*) FROM `gis`.`ny` WHERE " + where,
        "SET TRANSACTION READ ONLY",
        "START TRANSACTION WITH CONSISTENT SNAPSHOT",
        "SET STATEMENT max_statement_time = 10 FOR SELECT COUNT(*) FROM `gis`.`ny` WHERE " + where,
        "SET STATEMENT max_statement_time = 10 FOR " + select,
        "COMMIT",
    };
    // The whole list is compared, so an additional, missing or reordered statement fails the test.
    EXPECT_EQ(script->texts(), want);
    ASSERT_GE(script->log.size(), 5u);
    const std::vector<std::string> three = {"gis", "ny", "shape"};
    EXPECT_EQ(script->log[0].params, three);
    EXPECT_TRUE(script->log[0].prepared);
    // Table and column names can't be bound as parameters, so this statement carries them in
    // backquotes and runs unprepared. The catalogue statements compare the names as values and
    // bind them.
    EXPECT_FALSE(script->log[1].prepared);
    EXPECT_EQ(script->log[2].params, (std::vector<std::string>{"gis", "ny"}));
    EXPECT_EQ(script->log[3].params, three);
    EXPECT_EQ(script->log[4].params, (std::vector<std::string>{"gis", "ny"}));

    const SourceInfo& info = source->info();
    EXPECT_EQ(source->srid(), 2263u);
    EXPECT_FALSE(source->srid_declared());
    EXPECT_EQ(info.crs, "EPSG:2263");  // the requested system is not looked at
    EXPECT_EQ(info.kind, "MariaDB");
    EXPECT_EQ(info.name, "ny");
    EXPECT_TRUE(info.has_index);
    EXPECT_EQ(info.feature_count, std::optional<std::uint64_t>(1));
    // The column's own type is generic, so the type shown for the layer comes from the requested
    // family.
    EXPECT_EQ(info.geometry_type, geom::GeometryType::Point);
    const std::vector<std::string> warnings = {
        "the column doesn't fix a coordinate system: rows in one other than EPSG:2263 are left out",
        "the connection isn't encrypted: the server offers no TLS (ssl-mode=REQUIRED refuses such "
        "a server)"};
    EXPECT_EQ(info.warnings, warnings);
    // The extent is in longitude/latitude, in New York.
    EXPECT_NEAR(info.extent.min_x, -73.97, 0.05);
    // The single feature lies at 988000, 194000 in feet. Values near -73.97 and 40.70 show that
    // the extent was converted from EPSG:2263 and not copied.
    EXPECT_NEAR(info.extent.min_y, 40.70, 0.05);
    // The alias t belongs to the inner table of the numbered form of the query, so these two
    // pieces only fit into a statement that names the table t.
    EXPECT_EQ(source->order_by(), "ORDER BY t.`id`");
    EXPECT_EQ(source->inner_columns(), "t.`shape`, t.`id`, t.`name`");
}

// MySQL 8: the declared SRID's statement, the axis order and the time-limit
// hint; a composite key numbers the features.
TEST(MysqlSourceOpen, MysqlStatementsOfADeclaredColumn) {
    auto script = std::make_shared<Script>();
    // A declared SRID settles the matter: the first row is not asked and the WHERE clause needs no
    // SRID condition.
    script->on_rows("SELECT SRS_ID", one_value(std::int64_t{4326}));
    // Two columns are marked PRI, so neither identifies a row by itself and the features are
    // numbered instead.
    script->on_rows("SELECT COLUMN_NAME",
                    {column("a", "int", "int(11)", "PRI"), column("b", "int", "int(11)", "PRI"),
                     column("geom", "multipolygon", "multipolygon")});
    script->on_rows("SELECT TABLE_ROWS", one_value(std::int64_t{1999999}));
    // 30000 rows are more than the 20000 that the first read takes, so it keeps every second one:
    // 30000 / 20000 rounds up to a step of 2.
    script->on_rows("SELECT /*+ MAX_EXECUTION_TIME(10000) */ COUNT(*)",
                    one_value(std::int64_t{30000}));
    auto session = scripted::scripted_session(script, kMysql);
    auto source =
        mys_open(session, table_of("parcels", "geom", "multipolygon"), GeometryFamily::Lines);
    ASSERT_TRUE(source);
    const std::string where = "`geom` IS NOT NULL";
    // The numbering has to happen in an inner SELECT, because a window function can't be used in
    // the WHERE of its own level. MOD(`orvella rn` - 1, 2) = 0 then keeps rows 1, 3, 5 and so on,
    // 15000 of the 30000, spread over the table instead of taken from its beginning.
    const std::vector<std::string> want = {
        "SELECT SRS_ID FROM information_schema.ST_GEOMETRY_COLUMNS WHERE TABLE_SCHEMA = ? AND "
        "TABLE_NAME = ? AND COLUMN_NAME = ?",
        "SELECT COLUMN_NAME, DATA_TYPE, COLUMN_TYPE, COLUMN_KEY FROM information_schema.COLUMNS "
        "WHERE TABLE_SCHEMA = ? AND TABLE_NAME = ? ORDER BY ORDINAL_POSITION",
        "SELECT 1 FROM information_schema.STATISTICS WHERE TABLE_SCHEMA = ? AND TABLE_NAME = ? AND "
        "COLUMN_NAME = ? AND INDEX_TYPE = 'SPATIAL' LIMIT 1",
        "SELECT TABLE_ROWS FROM information_schema.TABLES WHERE TABLE_SCHEMA = ? AND TABLE_NAME = "
        "?",
        "SELECT /*+ MAX_EXECUTION_TIME(10000) */ COUNT(*) FROM `gis`.`parcels` WHERE " + where,
        "SET TRANSACTION READ ONLY",
        "START TRANSACTION WITH CONSISTENT SNAPSHOT",
        "SELECT /*+ MAX_EXECUTION_TIME(10000) */ COUNT(*) FROM `gis`.`parcels` WHERE " + where,
        "SELECT /*+ MAX_EXECUTION_TIME(10000) */ `orvella rn` AS c0, ST_AsBinary(`geom`, "
        "'axis-order=long-lat') AS c1, `a` AS c2, `b` AS c3, `orvella total` FROM (SELECT "
        "t.`geom`, t.`a`, t.`b`, ROW_NUMBER() OVER () AS `orvella rn`, 0 AS `orvella total` FROM "
        "`gis`.`parcels` t WHERE `geom` IS NOT NULL) s WHERE MOD(`orvella rn` - 1, 2) = 0 LIMIT "
        "20000",
        "COMMIT",
    };
    EXPECT_EQ(script->texts(), want);
    const SourceInfo& info = source->info();
    EXPECT_TRUE(source->srid_declared());
    EXPECT_TRUE(source->numbered_ids());
    EXPECT_EQ(source->order_by(), "");
    EXPECT_EQ(info.kind, "MySQL");
    // The index query is unscripted, and no row means no spatial index.
    EXPECT_FALSE(info.has_index);
    EXPECT_EQ(info.feature_count, std::optional<std::uint64_t>(30000));
    EXPECT_EQ(info.crs, "EPSG:4326");
    // The declared type settles the family's kind: no dimension condition.
    EXPECT_EQ(source->where_clause(std::nullopt), where);
    // The select of the first read is unscripted too and yields no features, so there is nothing
    // to measure and the extent warning appears although the count worked.
    const std::vector<std::string> warnings = {
        "no single-column integer key: features are numbered as read, so their ids can change "
        "from one read to the next",
        "the table's extent couldn't be measured in time: zooming to the layer does nothing"};
    EXPECT_EQ(info.warnings, warnings);
}

// Warnings are listed in a fixed order and not by when the problem was noticed: coordinate system,
// encryption, then key. The same session serves both openings, so the encryption warning shows up
// in both.
TEST(MysqlSourceOpen, WarningsComeInTheirOrder) {
    auto script = std::make_shared<Script>();
    // A failed catalogue query for the SRID is only a warning, and the server's text goes into it.
    // The first row is asked next; it gives no answer either, so longitude/latitude is assumed.
    script->on_fail("SELECT SRS_ID", Script::server(1146, "Table 'x' doesn't exist"));
    script->on_rows("SELECT COLUMN_NAME", {column("geom", "geometry", "geometry")});
    // Zero is below the figure from which statistics are relied on, so the table is still counted
    // before it is treated as empty.
    script->on_rows("SELECT TABLE_ROWS", one_value(std::int64_t{0}));
    script->on_rows("SELECT /*+ MAX_EXECUTION_TIME(10000) */ COUNT(*)", one_value(std::int64_t{0}));
    auto session = scripted::scripted_session(script, kMysql, {}, std::nullopt, true);
    // EPSG:4807 has no definition in the program.
    auto none = mys_open(session, table_of("t", "geom", "geometry"));
    ASSERT_TRUE(none);
    const std::vector<std::string> want = {
        "the column's coordinate system couldn't be read (Table 'x' doesn't exist): the first "
        "row's is used",
        "the geometry doesn't say its coordinate system; read as longitude/latitude (add it again "
        "with \"crs\", such as EPSG:2263)",
        "the connection isn't encrypted: the server offers no TLS (ssl-mode=REQUIRED refuses such "
        "a server)",
        "no single-column integer key: features are numbered as read, so their ids can change "
        "from one read to the next"};
    EXPECT_EQ(none->info().warnings, want);
    // An empty table: counted 0, no first read, no extent warning.
    EXPECT_EQ(none->info().feature_count, std::optional<std::uint64_t>(0));
    // The count is the last statement, which shows that a table counted as empty starts no
    // transaction for a first read.
    EXPECT_EQ(script->texts().back(),
              "SELECT /*+ MAX_EXECUTION_TIME(10000) */ COUNT(*) FROM `gis`.`t` WHERE `geom` IS "
              "NOT NULL");
    EXPECT_EQ(none->info().crs, "EPSG:4326");

    // A first-row system without a definition warns after the connection.
    script->rules.clear();
    // This time the catalogue query gives no row instead of failing, so the warning about an
    // unreadable system is gone and the row's own SRID is used.
    script->on_rows("SELECT ST_SRID", one_value(std::int64_t{64999}));
    // A single bigint key gives stable ids, which is why the numbering warning is missing from the
    // second list.
    script->on_rows("SELECT COLUMN_NAME", {column("id", "bigint", "bigint(20)", "PRI")});
    script->on_rows("SELECT TABLE_ROWS", one_value(std::int64_t{0}));
    script->on_rows("SELECT /*+ MAX_EXECUTION_TIME(10000) */ COUNT(*)", one_value(std::int64_t{0}));
    auto unknown = mys_open(session, table_of("t", "geom", "geometry"));
    ASSERT_TRUE(unknown);
    const std::vector<std::string> want2 = {
        "the column doesn't fix a coordinate system: rows in one other than EPSG:64999 are left "
        "out",
        "the connection isn't encrypted: the server offers no TLS (ssl-mode=REQUIRED refuses such "
        "a server)",
        "unknown coordinate system EPSG:64999; read as longitude/latitude"};
    EXPECT_EQ(unknown->info().warnings, want2);
    // The code is kept as the layer's system even though its coordinates are read as
    // longitude/latitude.
    EXPECT_EQ(unknown->info().crs, "EPSG:64999");
}

// A requested system counts when the column's SRID is 0. It must be an EPSG code above 0;
// surrounding spaces are dropped, and an empty text is the same as no request.
TEST(MysqlSourceOpen, RequestedCoordinateSystem) {
    struct Case {
        std::string text;
        std::optional<std::string> crs;  // none: refused
    };
    const std::vector<Case> cases = {
        {"  EPSG:2263 ", "EPSG:2263"},
        {"EPSG:4326", "EPSG:4326"},
        {"EPSG:3857", "EPSG:3857"},
        {"", "EPSG:4326"},
        {"EPSG:0", std::nullopt},
        {" nonsense ", std::nullopt},
        {"+proj=longlat +datum=WGS84 +no_defs", std::nullopt},
    };
    for (const Case& c : cases) {
        auto script = std::make_shared<Script>();
        // MySQL reporting a declared 0 counts as declared.
        script->on_rows("SELECT SRS_ID", one_value(std::int64_t{0}));
        script->on_rows("SELECT TABLE_ROWS", one_value(std::int64_t{0}));
        auto session = scripted::scripted_session(script, kMysql);
        auto opened = MysqlSource::open(session, table_of("t", "geom", "point"), std::nullopt,
                                        std::string_view(c.text));
        ASSERT_EQ(opened.has_value(), c.crs.has_value()) << c.text;
        // A declared 0 is an answer, so the first row must not be asked for its SRID, whether the
        // request is accepted or refused.
        for (const std::string& s : script->texts())
            EXPECT_FALSE(s.starts_with("SELECT ST_SRID")) << c.text;
        if (c.crs) {
            EXPECT_EQ((*opened)->info().crs, *c.crs) << c.text;
            // The SRID stays that of the column, 0, while the requested system goes only into the
            // info. The two differ here, so SQL built from the SRID must not use the requested
            // code.
            EXPECT_EQ((*opened)->srid(), 0u);
            EXPECT_TRUE((*opened)->srid_declared());
            EXPECT_EQ((*opened)->where_clause(std::nullopt), "`geom` IS NOT NULL");
        } else {
            EXPECT_EQ(opened.error().kind(), DataError::Kind::Message);
            // The refusal quotes the text after trimming, so " nonsense " appears without its
            // spaces.
            EXPECT_EQ(opened.error().text(), "'" + std::string(base::text::trim(c.text)) +
                                                 "': give the coordinate system as EPSG:<code>");
        }
    }
}

// Of the 20 catalogue rows, 12 become fields. The four binary columns, the two geometry columns
// and the two malformed rows (a null name, and a row with too few values) are left out without an
// error.
TEST(MysqlSourceOpen, ColumnsBecomeFields) {
    auto script = std::make_shared<Script>();
    script->on_rows("SELECT SRS_ID", one_value(std::int64_t{4326}));
    // Type names are compared without regard to letter case. For tinyint the full column type
    // decides: a width of 1 means Boolean, signed or not, while tinyint(4) stays an Integer.
    script->on_rows(
        "SELECT COLUMN_NAME",
        {column("id", "BIGINT", "bigint(20)", "PRI"),
         column("flag", "tinyint", "TINYINT(1)"),
         column("uflag", "tinyint", "tinyint(1) unsigned"),
         column("small", "tinyint", "tinyint(4)"),
         column("b", "bit", "bit(1)"),
         column("y", "year", "year(4)"),
         column("d", "decimal", "decimal(10,2)"),
         column("f", "double", "double"),
         column("s", "varchar", "varchar(5)"),
         column("when", "datetime", "datetime"),
         column("j", "json", "json"),
         column("blob", "blob", "blob"),
         column("tb", "tinyblob", "tinyblob"),
         column("bin", "binary", "binary(4)"),
         column("vb", "varbinary", "varbinary(9)"),
         column("other", "point", "point"),
         column("geom", "geometry", "geometry"),
         column("odd`name", "int", "int(11)"),
         Script::text_row({std::nullopt, std::string("int"), std::string("int"), std::nullopt}),
         Row{std::string("short"), std::string("int")}});
    script->on_rows("SELECT TABLE_ROWS", one_value(std::int64_t{0}));
    auto source =
        mys_open(scripted::scripted_session(script, kMysql), table_of("t", "geom", "geometry"));
    ASSERT_TRUE(source);
    std::vector<std::pair<std::string, FieldType>> fields;
    for (const Field& f : source->info().fields) fields.emplace_back(f.name, f.ty);
    const std::vector<std::pair<std::string, FieldType>> want = {
        {"id", FieldType::Integer},    {"flag", FieldType::Boolean},
        {"uflag", FieldType::Boolean}, {"small", FieldType::Integer},
        {"b", FieldType::Integer},     {"y", FieldType::Integer},
        {"d", FieldType::Double},      {"f", FieldType::Double},
        {"s", FieldType::Text},        {"when", FieldType::Text},
        {"j", FieldType::Text},        {"odd`name", FieldType::Integer},
    };
    EXPECT_EQ(fields, want);
    // The id and the geometry come first, so the field at index i is found at i + 2. Bit columns
    // are cast to a number and text-like ones, dates and JSON included, to CHAR, so that they
    // arrive in a form the field types expect. A backquote inside a name is doubled to keep the
    // name in one piece.
    const std::vector<std::string> select = {"`id`",
                                             "ST_AsBinary(`geom`, 'axis-order=long-lat')",
                                             "`id`",
                                             "`flag`",
                                             "`uflag`",
                                             "`small`",
                                             "CAST(`b` AS UNSIGNED)",
                                             "`y`",
                                             "`d`",
                                             "`f`",
                                             "CAST(`s` AS CHAR)",
                                             "CAST(`when` AS CHAR)",
                                             "CAST(`j` AS CHAR)",
                                             "`odd``name`"};
    EXPECT_EQ(source->select_list(), select);
    // The inner columns are bare names without casts, because the select list around them applies
    // the conversions. The key is listed once here, although the select list uses it twice.
    EXPECT_EQ(source->inner_columns(),
              "t.`geom`, t.`id`, t.`flag`, t.`uflag`, t.`small`, t.`b`, t.`y`, t.`d`, t.`f`, "
              "t.`s`, t.`when`, t.`j`, t.`odd``name`");
    EXPECT_FALSE(source->numbered_ids());
    EXPECT_EQ(source->order_by(), "ORDER BY t.`id`");
    // With a generic column and no requested family, nothing fixes the geometry type.
    EXPECT_EQ(source->info().geometry_type, geom::GeometryType::None);
}

// The ids come from the key only when exactly one column is marked PRI and its type is an integer
// one. In the remaining cases the features are numbered as they are read.
TEST(MysqlSourceOpen, KeyRule) {
    struct Case {
        std::vector<Row> columns;
        bool numbered;
    };
    // Being an Integer field isn't enough: year and bit columns are fields of that type but are
    // not taken as keys. A unique column (UNI) doesn't count either, nor does a decimal without
    // decimal places.
    const std::vector<Case> cases = {
        {{column("k", "bigint", "bigint(20)", "PRI")}, false},
        {{column("k", "smallint", "smallint(6)", "PRI")}, false},
        {{column("k", "int", "int(11)", "pri")}, true},  // the key text is exact
        {{column("k", "year", "year(4)", "PRI")}, true},
        {{column("k", "bit", "bit(8)", "PRI")}, true},
        {{column("k", "decimal", "decimal(9,0)", "PRI")}, true},
        {{column("k", "varchar", "varchar(9)", "PRI")}, true},
        {{column("k", "int", "int(11)", "PRI"), column("l", "int", "int(11)", "PRI")}, true},
        {{column("k", "int", "int(11)", "UNI")}, true},
        {{}, true},
    };
    // The cases have no name of their own, so the index is printed to tell which one failed.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        auto script = std::make_shared<Script>();
        script->on_rows("SELECT SRS_ID", one_value(std::int64_t{4326}));
        script->on_rows("SELECT COLUMN_NAME", cases[i].columns);
        script->on_rows("SELECT TABLE_ROWS", one_value(std::int64_t{0}));
        auto source =
            mys_open(scripted::scripted_session(script, kMysql), table_of("t", "geom", "point"));
        ASSERT_TRUE(source);
        EXPECT_EQ(source->numbered_ids(), cases[i].numbered) << i;
        // The first selected expression is the feature's id, so it shows the rule at work in the
        // SQL itself: the key column, or the generated row number.
        EXPECT_EQ(source->select_list().front(), cases[i].numbered ? "`orvella rn`" : "`k`") << i;
    }
}

// From 2000000 rows on, the statistics are used and the opening spares itself a slow count. Below
// that, or when they are NULL or missing, the rows are counted, here always to 0.
TEST(MysqlSourceOpen, CountFromStatisticsOrCounted) {
    struct Case {
        std::optional<Value> table_rows;
        bool counted;
        std::optional<std::uint64_t> count;
    };
    // 1999999 and 2000000 mark the two sides of the limit. The statistics may arrive as a signed
    // or an unsigned integer, and both have to be understood.
    const std::vector<Case> cases = {
        {Value{std::int64_t{2000000}}, false, 2000000},
        {Value{std::uint64_t{5000000}}, false, 5000000},
        {Value{std::int64_t{1999999}}, true, 0},
        {Value{std::monostate{}}, true, 0},
        {std::nullopt, true, 0},
    };
    for (const Case& c : cases) {
        auto script = std::make_shared<Script>();
        script->on_rows("SELECT NULLIF", one_value(std::int64_t{4326}));
        script->on_rows("SELECT COLUMN_NAME", {column("id", "int", "int(11)", "PRI")});
        if (c.table_rows) script->on_rows("SELECT TABLE_ROWS", one_value(*c.table_rows));
        script->on_rows("SET STATEMENT max_statement_time = 10 FOR SELECT COUNT(*)",
                        one_value(std::int64_t{0}));
        auto source =
            mys_open(scripted::scripted_session(script, kMaria), table_of("t", "geom", "point"));
        ASSERT_TRUE(source);
        bool counted = false;
        // The opening's own statements, before its first read.
        for (const std::string& s : script->texts()) {
            // The first read makes a count of its own, which would make the large tables look
            // counted; the search therefore stops where that read begins.
            if (s == "SET TRANSACTION READ ONLY") break;
            counted = counted || s.find("COUNT(*)") != std::string::npos;
        }
        EXPECT_EQ(counted, c.counted);
        // For the large tables the scripted count of 0 in the first read must not replace the
        // figure from the statistics.
        EXPECT_EQ(source->info().feature_count, c.count);
    }
}

// A count stopped by the limit leaves the count unknown; a failed first read
// leaves the extent empty with its warning; the layer opens all the same.
TEST(MysqlSourceOpen, DegradesWithoutFailing) {
    auto script = std::make_shared<Script>();
    script->on_rows("SELECT NULLIF", one_value(std::int64_t{4326}));
    script->on_rows("SELECT COLUMN_NAME", {column("id", "int", "int(11)", "PRI")});
    // A refused index query is treated like a missing index, and the refused statistics below
    // merely lead on to a count.
    script->on_fail("SELECT 1 FROM information_schema.STATISTICS", Script::server(1142, "denied"));
    script->on_fail("SELECT TABLE_ROWS", Script::server(1142, "denied"));
    // The rule stays in force, so both the opening's count and the one inside the first read are
    // stopped.
    script->on_fail("SET STATEMENT max_statement_time = 10 FOR SELECT COUNT(*)",
                    Script::server(1969, "Query execution was interrupted (max_statement_time)"));
    auto session = scripted::scripted_session(script, kMaria);
    auto source = mys_open(session, table_of("t", "geom", "point"));
    ASSERT_TRUE(source);
    EXPECT_FALSE(source->info().feature_count);
    EXPECT_FALSE(source->info().has_index);
    EXPECT_TRUE(source->info().extent.is_empty());
    EXPECT_EQ(source->info().warnings.back(),
              "the table's extent couldn't be measured in time: zooming to the layer does nothing");
    // The first read failed after its transaction had begun, so the transaction is rolled back and
    // not left open on a connection that later statements share. A server error keeps that
    // connection, as the next line confirms.
    EXPECT_EQ(script->texts().back(), "ROLLBACK");
    EXPECT_TRUE(session->connected());
}

// Two refusals are fatal: reading the SRID of the first row, which touches the table itself, and
// listing its columns. Without either there is no layer to show, so the server's own text is
// returned as the error.
TEST(MysqlSourceOpen, FailsWhenTheTableCannotBeRead) {
    // For the first prefix to be reached, the SRID must be undeclared; the unscripted catalogue
    // query takes care of that.
    for (const char* prefix : {"SELECT ST_SRID", "SELECT COLUMN_NAME"}) {
        auto script = std::make_shared<Script>();
        script->on_fail(prefix, Script::server(1142, "SELECT command denied to user 'gis'"));
        auto opened = MysqlSource::open(scripted::scripted_session(script, kMaria),
                                        table_of("t", "geom", "point"), std::nullopt, std::nullopt);
        ASSERT_FALSE(opened.has_value()) << prefix;
        EXPECT_EQ(opened.error().text(), "SELECT command denied to user 'gis'");
    }
}

// The conditions keep a fixed order: geometry present, SRID, box, dimension. The SRID condition
// stands before the box test, whose polygon is built with that same SRID.
TEST(MysqlSourceWhere, ConditionsInTheirOrder) {
    // The undeclared SRID of the first row, a family on a generic column.
    auto script = std::make_shared<Script>();
    script->on_rows("SELECT ST_SRID", one_value(std::int64_t{2263}));
    script->on_rows("SELECT TABLE_ROWS", one_value(std::int64_t{0}));
    // Polygons on a generic column become dimension 2, as Points became 0 in the MariaDB opening
    // test.
    auto maria = mys_open(scripted::scripted_session(script, kMaria),
                          table_of("t", "shape", "geometry"), GeometryFamily::Polygons);
    ASSERT_TRUE(maria);
    EXPECT_EQ(maria->where_clause(std::nullopt),
              "`shape` IS NOT NULL AND ST_SRID(`shape`) = 2263 AND ST_Dimension(`shape`) = 2");
    EXPECT_EQ(maria->where_clause(std::string_view("POLYGON((0 0, 1 0, 1 1, 0 1, 0 0))")),
              "`shape` IS NOT NULL AND ST_SRID(`shape`) = 2263 AND MBRIntersects(`shape`, "
              "ST_GeomFromText('POLYGON((0 0, 1 0, 1 1, 0 1, 0 0))', 2263)) AND "
              "ST_Dimension(`shape`) = 2");

    // A declared SRID never filters; MySQL reads the polygon in long-lat order.
    auto script2 = std::make_shared<Script>();
    // The SRID still appears inside ST_GeomFromText when it is declared; only the separate
    // condition on the rows is dropped.
    script2->on_rows("SELECT SRS_ID", one_value(std::int64_t{2263}));
    script2->on_rows("SELECT TABLE_ROWS", one_value(std::int64_t{0}));
    // The column is declared as point, so the family Lines adds no dimension condition: the
    // declared type wins over the request.
    auto mysql = mys_open(scripted::scripted_session(script2, kMysql),
                          table_of("t", "shape", "point"), GeometryFamily::Lines);
    ASSERT_TRUE(mysql);
    EXPECT_EQ(mysql->where_clause(std::string_view("POLYGON((0 0, 1 0, 1 1, 0 1, 0 0))")),
              "`shape` IS NOT NULL AND MBRIntersects(`shape`, ST_GeomFromText('POLYGON((0 0, 1 "
              "0, 1 1, 0 1, 0 0))', 2263, 'axis-order=long-lat'))");
    EXPECT_EQ(mysql->info().crs, "EPSG:2263");
}

TEST(MysqlSourceOpen, ProviderSlots) {
    // The extent is scripted as two features at its corners, (1, 2) and (3, 4). The first read has
    // to join them to arrive at the values checked below, and with SRID 4326 they need no
    // conversion.
    auto opened = source_script::open_parcels(kMaria, source_script::parcel_columns(),
                                              geom::Extent{1, 2, 3, 4});
    ASSERT_TRUE(opened.source);
    // The calls go through the base class, as they would from code that doesn't know which kind of
    // source it holds.
    const FeatureProvider& p = *opened.source;
    EXPECT_FALSE(p.supports_chunks());
    EXPECT_EQ(p.remote_file(), nullptr);
    auto chunks = p.for_each_chunk(FeatureQuery{std::nullopt, 10}, 1 << 20,
                                   [](std::vector<Feature>&&) { return std::nullopt; });
    // A source that doesn't support chunks answers the call with an error instead of an empty
    // result, so a caller can't take it for a table without features.
    ASSERT_TRUE(std::holds_alternative<DataError>(chunks));
    EXPECT_EQ(std::get<DataError>(chunks).to_text(), kNoChunkTraversal);
    EXPECT_EQ(p.info().extent.min_x, 1);
    EXPECT_EQ(p.info().extent.max_y, 4);
    EXPECT_EQ(p.info().geometry_type, geom::GeometryType::Polygon);
}

}  // namespace
}  // namespace orvella::data::mysql
