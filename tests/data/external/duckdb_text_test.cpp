// The DuckDB bridge's pure steps: query checking, quoting, the select lists,
// the cache-file names, the error excerpt of a failed run, the reading of
// result rows and the key files of converted tables.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "data/external/duckdb.hpp"
#include "data/external/duckdb_internal.hpp"
#include "temp_dir.hpp"

namespace duckdb_text_test_ns {

namespace fs = std::filesystem;
namespace dd = orvella::data::duckdb;
using nlohmann::json;
using orvella::data::DataError;
using orvella::data::QueryParts;
using orvella::data::SourceFingerprint;
using orvella::data::TableRef;
using orvella::data::db::SourceKind;

// Gives the error's full rendered text, so the tests below compare the whole message and not just
// the part that names the cause.
std::string message_of(const DataError& e) {
    return e.to_text();
}

// Blanks and semicolons are stripped from the end in any mix, so "SELECT 1; ;" comes back as
// "SELECT 1". Only the tail is touched: the semicolon inside the quoted ';' stays.
TEST(DuckdbText, CheckQueryTrimsAndRefuses) {
    struct Case {
        std::string query;
        // An empty value can stand for a refusal because a query that trims to nothing is itself
        // an error, so no accepted query is ever empty.
        std::string checked;  // empty: refused with `message`
        std::string message;
    };
    // The NUL case passes the length 9 explicitly, since a string built from the bare literal
    // would stop at the NUL and lose it. The last case is 12002 characters long before trimming
    // and still passes, so the limit of 12000 applies to the trimmed text.
    const std::vector<Case> cases = {
        {"SELECT 1 ;;", "SELECT 1", ""},
        {"  \tSELECT 2\n", "SELECT 2", ""},
        {"SELECT ';' AS a;", "SELECT ';' AS a", ""},
        {"SELECT 1; ;", "SELECT 1", ""},
        {"   ", "", "the query is empty"},
        {"  ; ;;  ", "", "the query is empty"},
        {std::string("SELECT 1\0", 9) + " x", "", "the query holds a NUL character"},
        {std::string(12000, 'a'), std::string(12000, 'a'), ""},
        {std::string(12001, 'a'), "", "the query is longer than 12000 characters"},
        {std::string(12000, 'a') + " ;", std::string(12000, 'a'), ""},
    };
    for (const auto& c : cases) {
        const auto got = dd::check_query(c.query);
        if (c.checked.empty()) {
            // The query is cut to 40 characters in the failure message, since two of the refused
            // or accepted texts run to thousands.
            ASSERT_FALSE(got) << c.query.substr(0, 40);
            EXPECT_EQ(got.error().kind(), DataError::Kind::Message);
            EXPECT_EQ(message_of(got.error()), c.message);
        } else {
            // The error is read only when the assertion fails, because gtest evaluates the
            // streamed text on the failure path alone. Reading it from a successful result would
            // be invalid.
            ASSERT_TRUE(got) << message_of(got.error());
            EXPECT_EQ(*got, c.checked);
        }
    }
}

TEST(DuckdbText, LiteralQuotingDoublesTheQuote) {
    EXPECT_EQ(dd::quote_literal("it's"), "'it''s'");
    // All three quotes in the input are doubled, so the text stays one literal: the quote after x
    // can't end it and the COPY is never parsed as a statement.
    EXPECT_EQ(dd::quote_literal("x'); COPY (SELECT 1) TO '/tmp/x'; --"),
              "'x''); COPY (SELECT 1) TO ''/tmp/x''; --'");
    EXPECT_EQ(dd::quote_literal(""), "''");
}

// A name must match in full: 16 hex digits in either letter case, then ".key", a family with
// ".parquet", or two numeric fields followed by a temporary ending. Anything else in the folder,
// such as init.sql or a spill folder, must not be taken for a cache file.
TEST(DuckdbText, CacheFileNames) {
    // The refused names are near misses: 15 digits, a "g" among the digits, 17 digits, an unknown
    // family, an empty, absent or non-numeric field, and extra letters after a valid ending.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"0123456789abcdef.key", true},
        {"0123456789ABCDEF.points.parquet", true},
        {"0123456789abcdef.lines.parquet", true},
        {"0123456789abcdef.polygons.parquet", true},
        {"0123456789abcdef.12.7.rows.tmp.json", true},
        {"0123456789abcdef.12.7.polygons.tmp.parquet", true},
        {"0123456789abcdef.12.7.lines.tmp.parquet", true},
        {"0123456789abcde.key", false},
        {"0123456789abcdeg.key", false},
        {"0123456789abcdef0.key", false},
        {"0123456789abcdef.keys", false},
        {"0123456789abcdef.areas.parquet", false},
        {"0123456789abcdef..7.rows.tmp.json", false},
        {"0123456789abcdef.12.rows.tmp.json", false},
        {"0123456789abcdef.12.x.rows.tmp.json", false},
        {"0123456789abcdef.12.7.rows.tmp.jsonx", false},
        {"0123456789abcdef.12.7.areas.tmp.parquet", false},
        {"0123456789abcdef.12.7.tmp.parquet", false},
        {"init.sql", false},
        {"spill", false},
        {"spill-a1B2c3", false},
        {"", false},
    };
    for (const auto& [name, ok] : cases) EXPECT_EQ(dd::is_cache_file_name(name), ok) << name;
}

// Plain types are those that select_list passes through uncast; the rest become text there. The
// match is exact on upper case, and DECIMAL counts only with its precision, so "varchar" and a
// bare "DECIMAL" are both refused.
TEST(DuckdbText, PlainColumnTypes) {
    for (const char* t : {"BOOLEAN", "TINYINT", "SMALLINT", "INTEGER", "BIGINT", "UTINYINT",
                          "USMALLINT", "UINTEGER", "FLOAT", "DOUBLE", "VARCHAR", "DECIMAL(18,3)"})
        EXPECT_TRUE(dd::is_plain_column_type(t)) << t;
    // UBIGINT is refused although BIGINT and UINTEGER are plain, which is why select_list casts
    // column "u" to text in the next test.
    for (const char* t :
         {"HUGEINT", "UBIGINT", "DATE", "TIMESTAMP", "BLOB", "varchar", "DECIMAL", "GEOMETRY"})
        EXPECT_FALSE(dd::is_plain_column_type(t)) << t;
}

TEST(DuckdbText, SelectListItems) {
    const std::vector<dd::Column> cols = {
        {"a\"b", "INTEGER"},   {"geom", "GEOMETRY"}, {"other", "GEOMETRY('EPSG:4326')"},
        {"d", "DATE"},         {"u", "UBIGINT"},     {"g2", "geometry"},
        {"m", "DECIMAL(18,3)"}};
    // Index 1 marks the column to convert: its value is replaced by the given expression,
    // flattened to two dimensions, and it keeps its own name. The other GEOMETRY column turns into
    // text, while "g2", whose type is in lower case, isn't recognised as geometry and gets the
    // ordinary cast.
    const auto items = dd::select_list(cols, 1, "EXPR");
    const std::vector<std::string> want = {"\"a\"\"b\"",
                                           "ST_Force2D(EXPR) AS \"geom\"",
                                           "ST_AsText(\"other\") AS \"other\"",
                                           "CAST(\"d\" AS VARCHAR) AS \"d\"",
                                           "CAST(\"u\" AS VARCHAR) AS \"u\"",
                                           "CAST(\"g2\" AS VARCHAR) AS \"g2\"",
                                           "\"m\""};
    EXPECT_EQ(items, want);
}

// Each column is renamed by position (c0, c1 and so on), which are the keys result_rows looks up,
// so odd or repeated column names can't clash. Text is cut to 300 characters to keep a preview
// small.
TEST(DuckdbText, PreviewExpressions) {
    const std::vector<dd::Column> cols = {{"a\"b", "VARCHAR"},
                                          {"x", "DOUBLE"},
                                          {"n", "UINTEGER"},
                                          {"d", "DECIMAL(18,3)"},
                                          {"g", "GEOMETRY('EPSG:3857')"},
                                          {"gx", "GEOMETRYX"},
                                          {"f", "FLOAT"},
                                          {"g0", "GEOMETRY"}};
    const auto items = dd::preview_expressions(cols, 0);
    // The CASE has no ELSE, so an infinite or NaN value becomes NULL; JSON has no number for
    // either. A DECIMAL is turned into text here, unlike in select_list, and "GEOMETRYX" shows
    // that a mere prefix doesn't make a type a geometry.
    const std::vector<std::string> want = {
        "left(CAST(\"a\"\"b\" AS VARCHAR), 300) AS c0",
        "CASE WHEN isfinite(\"x\") THEN \"x\" END AS c1",
        "\"n\" AS c2",
        "left(CAST(\"d\" AS VARCHAR), 300) AS c3",
        "left(ST_AsText(\"g\"), 300) AS c4",
        "left(CAST(\"gx\" AS VARCHAR), 300) AS c5",
        "CASE WHEN isfinite(\"f\") THEN \"f\" END AS c6",
        "left(ST_AsText(\"g0\"), 300) AS c7",
    };
    EXPECT_EQ(items, want);
    // The second argument is the number of the first alias, so a single column starting at 5 is
    // named c5.
    EXPECT_EQ(dd::preview_expressions({{"v", "BIGINT"}}, 5),
              std::vector<std::string>{"\"v\" AS c5"});
}

TEST(DuckdbText, GeometrySelectTransformsByDeclaredSystem) {
    struct Case {
        std::string type;
        // A system given here wins over the one declared in the column type. GEOMETRY('EPSG:4326')
        // with "EPSG:2263" is still transformed, from 2263, after a cast to plain GEOMETRY.
        std::optional<std::string> crs;
        std::string expression;
    };
    // EPSG:4326 and OGC:CRS84, the latter in either letter case, need no transform, and a type
    // with no system or an empty one is taken as it stands. With only a declared system the
    // two-argument ST_Transform is enough, since the type carries the source; an explicit one
    // needs the three-argument form.
    const std::vector<Case> cases = {
        {"GEOMETRY('EPSG:4326')", std::nullopt, "\"geom\""},
        {"GEOMETRY('OGC:CRS84')", std::nullopt, "\"geom\""},
        {"GEOMETRY('ogc:crs84')", std::nullopt, "\"geom\""},
        {"GEOMETRY", std::nullopt, "\"geom\""},
        {"GEOMETRY('')", std::nullopt, "\"geom\""},
        {"GEOMETRY('EPSG:3857')", std::nullopt, "ST_Transform(\"geom\", 'EPSG:4326')"},
        {"GEOMETRY('EPSG:4326')", "EPSG:2263",
         "ST_Transform(\"geom\"::GEOMETRY, 'EPSG:2263', 'EPSG:4326')"},
        {"GEOMETRY", "EPSG:3857", "ST_Transform(\"geom\"::GEOMETRY, 'EPSG:3857', 'EPSG:4326')"},
    };
    for (const auto& c : cases) {
        // The geometry column sits second, so it has to be found by its type and not by its
        // position.
        const auto got = dd::geometry_select({{"id", "INTEGER"}, {"geom", c.type}}, c.crs, "R");
        ASSERT_TRUE(got) << c.type;
        EXPECT_EQ(got->geometry, "geom");
        // The dimension is computed in the outer query, on the converted geometry. ST_Dimension
        // gives 0 for points, 1 for lines and 2 for areas, the same numbers that name the part
        // files.
        EXPECT_EQ(
            got->select,
            "SELECT *, ST_Dimension(\"geom\") AS __orvella_dim FROM (SELECT \"id\", ST_Force2D(" +
                c.expression + ") AS \"geom\" FROM R)")
            << c.type;
    }
}

// Having no columns at all and having only a lower-case "geometry" type give the same error,
// because the type name is matched by case.
TEST(DuckdbText, GeometrySelectNeedsAGeometryColumn) {
    for (const std::vector<dd::Column>& cols :
         {std::vector<dd::Column>{},
          std::vector<dd::Column>{{"a", "VARCHAR"}, {"g", "geometry"}}}) {
        const auto got = dd::geometry_select(cols, std::nullopt, "R");
        ASSERT_FALSE(got);
        EXPECT_EQ(message_of(got.error()),
                  "the query returns no geometry column: select one (such as ST_Point(lon, lat) AS "
                  "geom)");
    }
    // The first geometry column is the one converted; a later one becomes text.
    const auto got = dd::geometry_select({{"b", "GEOMETRY"}, {"a", "GEOMETRY"}}, std::nullopt, "R");
    ASSERT_TRUE(got);
    EXPECT_EQ(got->geometry, "b");
    EXPECT_NE(got->select.find("ST_AsText(\"a\") AS \"a\""), std::string::npos);
}

// A code may hold letters, digits, underscores, dots and colons, from 1 to 64 characters. Blanks
// and quotes are refused, which matters because geometry_select places the code inside a quoted
// SQL literal.
TEST(DuckdbText, CrsCodes) {
    EXPECT_TRUE(dd::is_crs_code("EPSG:2263"));
    EXPECT_TRUE(dd::is_crs_code("OGC:CRS84"));
    EXPECT_TRUE(dd::is_crs_code("a_b.c"));
    EXPECT_TRUE(dd::is_crs_code(std::string(64, 'x')));
    EXPECT_FALSE(dd::is_crs_code(std::string(65, 'x')));
    EXPECT_FALSE(dd::is_crs_code("EPSG: 2263"));
    EXPECT_FALSE(dd::is_crs_code("EPSG:2263'"));
    EXPECT_FALSE(dd::is_crs_code(""));
}

// The name joins the key, the process id, a number given by the caller and the family, so that two
// processes working on the same key don't write to the same file.
TEST(DuckdbText, PartFilePaths) {
    // The families 0 and 2 give points and polygons, in the order asked for.
    const auto paths = dd::part_file_paths("/c", "0011223344556677", 9, {0, 2});
    const std::string pid = std::to_string(::getpid());
    ASSERT_EQ(paths.size(), 2u);
    EXPECT_EQ(paths[0], fs::path("/c/0011223344556677." + pid + ".9.points.tmp.parquet"));
    EXPECT_EQ(paths[1], fs::path("/c/0011223344556677." + pid + ".9.polygons.tmp.parquet"));
    // The names built here must also pass is_cache_file_name. A change to the pattern on one side
    // only would leave part files that are no longer recognised.
    for (const auto& p : paths) EXPECT_TRUE(dd::is_cache_file_name(p.filename().string()));
}

TEST(DuckdbText, PreambleByTarget) {
    orvella::tests::TempDir tmp;
    const fs::path cache = tmp.dir / "cache";
    // The spill folder is each run's own: it isn't part of the head.
    const std::string head =
        "INSTALL spatial; LOAD spatial; SET geometry_always_xy = true; SET enable_progress_bar = "
        "false;";
    auto plain = dd::preamble(cache, std::nullopt, false);
    ASSERT_TRUE(plain);
    EXPECT_EQ(*plain, head);

    // The order of the settings matters. The extension is loaded and the folder allowed while
    // external access is still on, and the lock comes last because no setting can be changed after
    // it.
    auto confined = dd::preamble(cache, std::nullopt, true);
    ASSERT_TRUE(confined);
    EXPECT_EQ(*confined,
              head + " SET allowed_directories = ['" + cache.string() +
                  "/']; SET enable_external_access = false; SET lock_configuration = true;");

    // The connection text is quoted as a literal, so the quote in o'k is doubled. USE src lets a
    // query name the attached tables without a prefix, and READ_ONLY keeps it from changing them.
    auto pg = dd::preamble(cache, SourceKind{SourceKind::Postgres{"host=db dbname=o'k"}}, false);
    ASSERT_TRUE(pg);
    EXPECT_EQ(
        *pg,
        head +
            " INSTALL postgres; LOAD postgres; ATTACH 'host=db dbname=o''k' AS src (TYPE postgres, "
            "READ_ONLY); USE src;");

    // The file holds just "x" and is still accepted, so the preamble checks the path and doesn't
    // open the database.
    const fs::path db = tmp.put("it's.duckdb", "x");
    auto file = dd::preamble(cache, SourceKind{SourceKind::File{db.string()}}, false);
    ASSERT_TRUE(file);
    std::string quoted = db.string();
    // Only the first quote is doubled, so the expected text holds as long as the temporary
    // folder's own path has no quote in it.
    quoted.replace(quoted.find('\''), 1, "''");
    EXPECT_EQ(*file, head + " ATTACH '" + quoted + "' AS src (READ_ONLY); USE src;");

    auto missing = dd::preamble(cache, SourceKind{SourceKind::File{"nowhere/x.duckdb"}}, false);
    ASSERT_FALSE(missing);
    EXPECT_EQ(message_of(missing.error()), "nowhere/x.duckdb: no such database");
    // A folder exists but isn't a database file, so existence alone is not enough.
    auto folder = dd::preamble(cache, SourceKind{SourceKind::File{tmp.dir.string()}}, false);
    ASSERT_FALSE(folder);
    // A path that isn't UTF-8 would be quoted as another path.
    const fs::path latin1 = tmp.put("caf\xe9.duckdb", "x");
    auto not_utf8 = dd::preamble(cache, SourceKind{SourceKind::File{latin1.string()}}, false);
    ASSERT_FALSE(not_utf8);
    // The message shows the path decoded with replacement characters, which keeps the error text
    // itself valid UTF-8.
    EXPECT_EQ(message_of(not_utf8.error()),
              orvella::base::text::decode_lossy(latin1.string()) + ": the path is not valid UTF-8");

    // These two kinds are refused before any SQL is built, with a kind of their own that lets a
    // caller tell them from an ordinary message.
    for (const SourceKind& k : {SourceKind{SourceKind::Mysql{"mysql://a@b/c"}},
                                SourceKind{SourceKind::Sqlserver{"mssql://a@b/c"}}}) {
        auto refused = dd::preamble(cache, k, true);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().kind(), DataError::Kind::UnsupportedFileType);
        EXPECT_EQ(refused.error().text(), dd::kNotForMysql);
    }
}

TEST(DuckdbText, ErrorExcerptOfFailedRun) {
    // The lines are trimmed and blank ones dropped, so the six pieces of this output leave four
    // lines, and the indented caret becomes a bare "^".
    const auto lines = dd::output_lines(
        "Catalog Error: Table with name x does not exist!\r\n"
        "Did you mean \"y\"?\n\n"
        "LINE 1: SELECT * FROM x\n"
        "                      ^\n");
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[3], "^");
    EXPECT_EQ(dd::error_excerpt(lines, 0),
              (std::vector<std::string>{"Catalog Error: Table with name x does not exist!",
                                        "Did you mean \"y\"?"}));
    EXPECT_TRUE(dd::error_excerpt(dd::output_lines("LINE 1: x\nsomething\n"), 0).empty());
    // The second argument is the index to start from, and at most three lines are taken: from 1,
    // "b" to "d"; from 0, five lines are cut to three. A start past the end gives an empty list.
    EXPECT_EQ(dd::error_excerpt({"a", "b", "c", "d"}, 1),
              (std::vector<std::string>{"b", "c", "d"}));
    EXPECT_EQ(dd::error_excerpt({"a", "b", "c", "d", "e"}, 0).size(), 3u);
    EXPECT_TRUE(dd::error_excerpt({"a"}, 4).empty());
}

TEST(DuckdbText, FailureTextSkipsBannerAndEscapes) {
    // The colour codes are removed first, then the progress lines are skipped up to the one that
    // names an error. The LINE echo is left out, as in error_excerpt.
    EXPECT_EQ(dd::failure_text("\x1b[32mLoading spatial\x1b[0m\n100% done\n"
                               "\x1b[31mBinder Error\x1b[0m: column \"z\" not found\n"
                               "LINE 1: SELECT z\n",
                               1),
              "DuckDB: Binder Error: column \"z\" not found");
    // With no line that reads as a DuckDB error the text starts at the first line, and three lines
    // are joined with blanks, so "fourth" is dropped.
    EXPECT_EQ(dd::failure_text("no error word here\nsecond\nthird\nfourth", 2),
              "DuckDB: no error word here second third");
    // When the output leaves nothing to quote, whether it is blank or holds only the LINE echo,
    // the exit status is reported so the message is never bare.
    EXPECT_EQ(dd::failure_text("   \n\n", 3), "DuckDB: duckdb failed (3)");
    EXPECT_EQ(dd::failure_text("LINE 1: x", 139), "DuckDB: duckdb failed (139)");
    // The byte 0xFF can't occur in UTF-8 and is replaced by U+FFFD, written here as its three
    // bytes.
    EXPECT_EQ(dd::failure_text("IO Error: \xff bad", 1), "DuckDB: IO Error: \xEF\xBF\xBD bad");
}

TEST(DuckdbText, ResultRowsByPosition) {
    // The width 3 fixes the length of each row. A missing key becomes null, c9 lies outside the
    // width and is ignored, and the bare 5 still yields a row of nulls, so the rows keep their
    // count and positions.
    const auto rows =
        dd::result_rows(json::parse(R"([{"c0": 1, "c2": "a"}, 5, {"c1": null, "c9": 2}])"), 3);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(json(rows[0]), json::parse(R"([1, null, "a"])"));
    EXPECT_EQ(json(rows[1]), json::parse(R"([null, null, null])"));
    EXPECT_EQ(json(rows[2]), json::parse(R"([null, null, null])"));
    EXPECT_TRUE(dd::result_rows(json::parse(R"({"c0": 1})"), 3).empty());
}

TEST(DuckdbText, CatalogueRows) {
    // A row is kept only when both names are present and are strings; other keys do no harm. Of
    // these five entries the first and the last survive.
    const json tables =
        json::parse(R"([{"schema_name": "main", "table_name": "t"}, {"schema_name": 1,
        "table_name": "x"}, {"table_name": "y"}, "z", {"schema_name": "s", "table_name": "u", "more": 1}])");
    EXPECT_EQ(dd::table_rows(tables),
              (std::vector<std::pair<std::string, std::string>>{{"main", "t"}, {"s", "u"}}));
    EXPECT_TRUE(
        dd::table_rows(json::parse(R"({"schema_name": "main", "table_name": "t"})")).empty());

    json columns = json::array();
    for (int i = 0; i < 600; ++i)
        columns.push_back({{"column_name", "c" + std::to_string(i)}, {"column_type", "INTEGER"}});
    // The row without a type goes in at index 3, ahead of the limit, to show that the limit counts
    // accepted rows. Were it counted, the limited list would end at c498 instead of c499.
    columns.insert(columns.begin() + 3, json{{"column_name", "bad"}});
    EXPECT_EQ(dd::column_rows(columns, std::nullopt).size(), 600u);
    const auto limited = dd::column_rows(columns, 500);
    ASSERT_EQ(limited.size(), 500u);
    EXPECT_EQ(limited[3].first, "c3");
    EXPECT_EQ(limited[499].first, "c499");

    // Table names follow display_name: "main" is left off and "land" is kept. The last row has no
    // column name and is dropped.
    const json both =
        json::parse(R"([{"schema_name": "main", "table_name": "t", "column_name": "a"},
        {"schema_name": "land", "table_name": "roads", "column_name": "b"},
        {"schema_name": "land", "table_name": "roads"}])");
    EXPECT_EQ(dd::table_column_rows(both),
              (std::vector<std::pair<std::string, std::string>>{{"t", "a"}, {"land.roads", "b"}}));
}

TEST(DuckdbText, TableNamesAndDatabasePaths) {
    // The outer parentheses are needed because the preprocessor would otherwise split the macro's
    // arguments at the comma inside the braces.
    EXPECT_EQ((TableRef{"main", "t"}.display_name()), "t");
    EXPECT_EQ((TableRef{"land", "roads"}.display_name()), "land.roads");
    // Only the exact name "main" is left off, so a schema called "Main" stays visible.
    EXPECT_EQ((TableRef{"Main", "t"}.display_name()), "Main.t");
    // Both endings match in any letter case, but they need a name before them and must close the
    // path: ".duckdb" and "x.ddb/" are refused.
    for (const char* p : {"a.duckdb", "/x/b.DDB", "c.DuckDB", "dir.d/e.ddb"})
        EXPECT_TRUE(dd::is_database_path(p)) << p;
    for (const char* p : {".duckdb", "a.duckdb.bak", "ddb", "a.db", "x.ddb/"})
        EXPECT_FALSE(dd::is_database_path(p)) << p;
}

// A key file's entry is read back only when it is complete and its parts are
// real files of the cache folder.
TEST(DuckdbText, KeyEntries) {
    orvella::tests::TempDir tmp;
    const fs::path cache = tmp.dir;
    // The key has eight lines: path, schema, table, system, then two numbers for each fingerprint.
    // A change in any of them gives a different key, so an older entry no longer matches. Writing
    // None or Some("...") keeps an absent system apart from a given one.
    const std::string key =
        dd::table_key_text("/d/x.duckdb", TableRef{"main", "t"}, std::string("EPSG:3857"),
                           SourceFingerprint{10, 20}, SourceFingerprint{});
    EXPECT_EQ(key, "/d/x.duckdb\nmain\nt\nSome(\"EPSG:3857\")\n10\n20\n0\n0");
    EXPECT_EQ(dd::table_key_text("/d/x.duckdb", TableRef{"main", "t"}, std::nullopt,
                                 SourceFingerprint{1, 2}, SourceFingerprint{3, 4}),
              "/d/x.duckdb\nmain\nt\nNone\n1\n2\n3\n4");

    // These one-letter files aren't Parquet, yet the entry below is accepted: reading it checks
    // that the parts exist, not what they hold.
    tmp.put("00112233445566aa.points.parquet", "p");
    tmp.put("00112233445566aa.polygons.parquet", "q");
    QueryParts parts;
    // The fields are the path, the row count and the family number, which the entry writes as a
    // word: 0 as points and 2 as polygons.
    parts.parts.push_back({cache / "00112233445566aa.points.parquet", 3, 0});
    parts.parts.push_back({cache / "00112233445566aa.polygons.parquet", 2, 2});
    parts.skipped = 1;
    const std::string entry = dd::key_entry_text(key, parts);
    EXPECT_EQ(entry, key +
                         "\npart points 3 00112233445566aa.points.parquet\npart polygons 2 "
                         "00112233445566aa.polygons.parquet\nskipped 1");

    // The entry stores bare file names, and the reader joins them to the cache folder it is given.
    auto hit = dd::read_key_entry(entry, key, cache);
    ASSERT_TRUE(hit);
    ASSERT_EQ(hit->parts.size(), 2u);
    EXPECT_EQ(hit->parts[1].path, cache / "00112233445566aa.polygons.parquet");
    EXPECT_EQ(hit->parts[1].count, 2u);
    EXPECT_EQ(hit->parts[1].family, 2);
    EXPECT_EQ(hit->skipped, 1u);

    // Carriage returns end lines too; later words of a part line are ignored;
    // no skipped line counts 0.
    auto crlf = dd::read_key_entry(
        key + "\r\npart points 3 00112233445566aa.points.parquet extra\r\n", key, cache);
    EXPECT_FALSE(crlf);  // the key line itself must end with a bare line feed
    auto loose = dd::read_key_entry(
        key + "\npart points 3 00112233445566aa.points.parquet extra\r\n", key, cache);
    ASSERT_TRUE(loose);
    EXPECT_EQ(loose->skipped, 0u);

    // An entry is taken whole or not at all. It needs at least one part, the family word must
    // agree with the file name, the name can't lead out of the folder, and one stray, blank or
    // malformed line spoils it even after a good part. In the third case the key is followed by
    // "x", so a matching beginning is not enough.
    const std::vector<std::string> misses = {
        key,
        key + "\n",
        key + "x\npart points 3 00112233445566aa.points.parquet",
        key + "\nskipped 1",
        key + "\npart points 3 00112233445566aa.points.parquet\nskipped x",
        key + "\npart points 3 00112233445566aa.points.parquet\nother line",
        key + "\npart points 3 00112233445566aa.points.parquet\n\nskipped 1",
        key + "\npart lines 3 00112233445566aa.points.parquet",
        key + "\npart points -3 00112233445566aa.points.parquet",
        key + "\npart points 3 00112233445566aa.lines.parquet",
        key + "\npart points 3 ../00112233445566aa.points.parquet",
        key + "\npart points 3",
        "/d/y.duckdb\nmain\nt\nSome(\"EPSG:3857\")\n10\n20\n0\n0\npart points 3 "
        "00112233445566aa.points.parquet",
    };
    for (const auto& m : misses) EXPECT_FALSE(dd::read_key_entry(m, key, cache)) << m;

    // A part that is a link is not taken, even to a real file.
    fs::create_symlink(cache / "00112233445566aa.points.parquet",
                       cache / "00112233445566bb.points.parquet");
    // The link's name has the right shape and its target exists, so being a link is the only
    // ground left for the refusal.
    EXPECT_FALSE(
        dd::read_key_entry(key + "\npart points 3 00112233445566bb.points.parquet", key, cache));
}

}  // namespace duckdb_text_test_ns
