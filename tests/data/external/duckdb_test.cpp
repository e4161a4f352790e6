// The DuckDB bridge against a stand-in duckdb program
// (tests/fixtures/external/fake_duckdb.py): it answers the scripts the bridge
// sends from a scenario file and logs every run, so the tests see the scripts,
// the environment and how often the program ran.
#include "data/external/duckdb.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "data/db/session_passwords.hpp"
#include "data/external/duckdb_internal.hpp"
#include "db_test_names.hpp"
#include "fake_duckdb.hpp"
#include "scoped_env.hpp"
#include "temp_dir.hpp"

namespace duckdb_bridge_test_ns {

using namespace orvella::tests::db_test_names;
namespace dd = orvella::data::duckdb;
using orvella::data::DuckDbBridge;
using orvella::data::QueryRequest;
using orvella::tests::FakeDuckdb;
using orvella::tests::TempDir;

using orvella::tests::ScopedEnv;

// Drives the bridge from call to result: a test sets the fake's scenario, makes the call, then
// compares the returned parts, rows or error text with the files left in the cache folder and the
// log of runs. Converting a query or table takes two runs, the description and then the
// conversion, so counts in the log mostly grow by two; a cache hit or an early refusal adds none.
// The log keeps growing within a test, so later counts include the earlier calls. A scenario has
// to be in place before the call it answers.
const json& kColumns = orvella::tests::kFakeDuckdbColumns;

// Gives each test a folder and a fake program of its own. The order of the members matters: duckdb
// is built from tmp.dir, and cache is a reference into duckdb, so each one needs those above it to
// exist first and to be destroyed after it.
class DuckdbBridge : public ::testing::Test {
  protected:
    TempDir tmp;
    FakeDuckdb duckdb{tmp.dir};
    const fs::path& cache = duckdb.cache;

    // Names in the cache folder that only live during one call.
    std::vector<std::string> leftovers() const {
        std::vector<std::string> out;
        // Iterating over a folder that doesn't exist throws, and a call refused early may not have
        // made the cache folder, so a missing folder counts as having no leftovers.
        if (!fs::exists(cache)) return out;
        for (const auto& e : fs::directory_iterator(cache)) {
            // The marker ".tmp." sits in the middle of temporary names such as
            // key.pid.7.lines.tmp.parquet. Finished parts end in .points.parquet or the like,
            // without it, and so aren't listed.
            const std::string name = e.path().filename().string();
            if (name.find(".tmp.") != std::string::npos) out.push_back(name);
        }
        return out;
    }
};

TEST_F(DuckdbBridge, QueryGivesOnePartPerFamilyInOrder) {
    // The groups arrive as polygons, no geometry, points. The parts still come out by family,
    // points (3) before polygons (2), while the single null row goes to skipped. No group has
    // dimension 1, so there is no lines part, although the conversion writes a file for that
    // family too.
    duckdb.conversion(
        json::parse(R"([{"dim": 2, "n": 2}, {"dim": null, "n": 1}, {"dim": 0, "n": 3}])"));
    // The trailing semicolons have to go before the text is put inside query('...'), which takes a
    // single statement; the scripts checked below hold the query without them.
    const auto got = dd::run_query(QueryRequest{"SELECT * FROM pts;;", std::nullopt, std::nullopt});
    ASSERT_TRUE(got) << got.error().to_text();
    ASSERT_EQ(got->parts.size(), 2u);
    EXPECT_EQ(got->parts[0].family, 0);
    EXPECT_EQ(got->parts[0].count, 3u);
    EXPECT_EQ(got->parts[1].family, 2);
    EXPECT_EQ(got->parts[1].count, 2u);
    EXPECT_EQ(got->skipped, 1u);
    for (const auto& p : got->parts) {
        EXPECT_EQ(p.path.parent_path(), cache);
        EXPECT_TRUE(fs::is_regular_file(p.path)) << p.path;
        EXPECT_TRUE(dd::is_cache_file_name(p.path.filename().string()));
    }
    EXPECT_TRUE(got->parts[0].path.string().ends_with(".points.parquet"));
    EXPECT_TRUE(got->parts[1].path.string().ends_with(".polygons.parquet"));
    EXPECT_TRUE(leftovers().empty());
    EXPECT_TRUE(fs::is_regular_file(cache / "init.sql"));

    const auto log = duckdb.runs();
    ASSERT_EQ(log.size(), 2u);  // the description, then the conversion
    // With -init DuckDB reads the named file in place of the user's own ~/.duckdbrc, so personal
    // settings there don't change what the runs do or print.
    EXPECT_EQ(log[0]["args"][0], "-init");
    EXPECT_EQ(log[0]["args"][1], (cache / "init.sql").string());
    EXPECT_EQ(log[0]["copies"][0]["inner"],
              "SELECT column_name, column_type FROM (DESCRIBE FROM query('SELECT * FROM pts'))");
    const std::string script = log[1]["script"];
    EXPECT_EQ(script.find("allowed_directories"),
              std::string::npos);  // free queries are not confined
    // The query's result is stored once in r together with each row's dimension. The copies
    // checked below read r, so the parts and the counts describe the same rows even if the query
    // would give others when run again.
    EXPECT_NE(
        script.find(" CREATE TEMP TABLE r AS SELECT *, ST_Dimension(\"geom\") AS __orvella_dim "
                    "FROM (SELECT "
                    "\"id\", ST_Force2D(\"geom\") AS \"geom\" FROM query('SELECT * FROM pts'));"),
        std::string::npos);
    const auto copies = log[1]["copies"];
    // One copy for each of the three families, then the counts. The counts tell the bridge which
    // of the three files hold rows, and so which ones become parts.
    ASSERT_EQ(copies.size(), 4u);
    // The helper column is left out of the part. The box column and the Hilbert order work
    // together: neighbouring features land in the same row group, so a reader can skip groups by
    // their box range.
    EXPECT_EQ(copies[0]["inner"],
              "SELECT * EXCLUDE (__orvella_dim), struct_pack(xmin := ST_XMin(\"geom\"), ymin := "
              "ST_YMin(\"geom\"), "
              "xmax := ST_XMax(\"geom\"), ymax := ST_YMax(\"geom\")) AS \"geom_bbox\" FROM r WHERE "
              "__orvella_dim = 0 "
              "ORDER BY ST_Hilbert(\"geom\", {'min_x': -180, 'min_y': -90, 'max_x': 180, 'max_y': "
              "90}::BOX_2D)");
    EXPECT_EQ(copies[3]["inner"],
              "SELECT __orvella_dim AS dim, count(*)::BIGINT AS n FROM r GROUP BY ALL");
    EXPECT_NE(script.find("(FORMAT parquet, ROW_GROUP_SIZE 16384);"), std::string::npos);
}

TEST_F(DuckdbBridge, ExistingBoxColumnIsKept) {
    // DuckDB's names ignore ASCII case: "GEOM_BBOX" is the same column.
    for (const char* box : {"geom_bbox", "GEOM_BBOX"}) {
        json columns = kColumns;
        columns.push_back({{"column_name", box}, {"column_type", "STRUCT(xmin DOUBLE)"}});
        duckdb.conversion(json::parse(R"([{"dim": 1, "n": 4}])"), columns);
        // The log carries over from one pass of the loop to the next, so the conversion of this
        // pass is the second entry after the count taken here: before is the description, before +
        // 1 the conversion.
        const std::size_t before = duckdb.run_count();
        const auto got = dd::run_query(QueryRequest{"FROM t", std::nullopt, std::nullopt});
        ASSERT_TRUE(got) << got.error().to_text();
        ASSERT_EQ(got->parts.size(), 1u);
        EXPECT_EQ(got->parts[0].family, 1);
        const std::string first = duckdb.runs()[before + 1]["copies"][0]["inner"];
        // FROM follows straight after the EXCLUDE list, so no second box is computed. Adding one
        // would give the file two columns whose names DuckDB treats as equal.
        EXPECT_TRUE(first.starts_with("SELECT * EXCLUDE (__orvella_dim) FROM r WHERE"))
            << box << ": " << first;
    }
}

TEST_F(DuckdbBridge, RowsWithoutGeometryAreReported) {
    // A single group with a null dimension: there are rows but no part can be made, so the call
    // fails and reports how many rows there were.
    duckdb.conversion(json::parse(R"([{"dim": null, "n": 7}])"));
    auto none = dd::run_query(QueryRequest{"FROM t", std::nullopt, std::nullopt});
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().to_text(), "none of the query's 7 rows has a geometry");
    EXPECT_TRUE(leftovers().empty());  // the fake wrote three temporary parts

    // No group at all means that no row came back, which gets a message of its own, apart from
    // rows that lack a geometry.
    duckdb.conversion(json::array());
    auto empty = dd::run_query(QueryRequest{"FROM t", std::nullopt, std::nullopt});
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().to_text(), "the query returned no rows");
    EXPECT_TRUE(leftovers().empty());

    // Odd counts: an empty group makes no part, a dimension outside 0 to 2 counts as rows without
    // geometry, and a negative count is ignored. That leaves 0 + 2 + 0 = 2 rows in the message.
    duckdb.conversion(
        json::parse(R"([{"dim": 0, "n": 0}, {"dim": 5, "n": 2}, {"dim": 1, "n": -4}])"));
    auto odd = dd::run_query(QueryRequest{"FROM t", std::nullopt, std::nullopt});
    ASSERT_FALSE(odd);
    EXPECT_EQ(odd.error().to_text(), "none of the query's 2 rows has a geometry");
}

TEST_F(DuckdbBridge, QueryStaysInsideItsLiteral) {
    duckdb.conversion(json::parse(R"([{"dim": 0, "n": 1}])"));
    const fs::path target = tmp.dir / "pwned";
    // The quote after geom would end the literal in query('...') if it weren't doubled, and the
    // COPY behind it would then run as a statement of its own and write target.
    const std::string query =
        "SELECT 1 AS geom'); COPY (SELECT 42) TO '" + target.string() + "'; --";
    const auto got = dd::run_query(QueryRequest{query, std::nullopt, std::nullopt});
    ASSERT_TRUE(got) << got.error().to_text();
    EXPECT_FALSE(fs::exists(target));
    const auto log = duckdb.runs();
    ASSERT_FALSE(log.empty());
    // The copies the fake found in the scripts must all write into the cache folder; a COPY that
    // had got out of the literal would show up here with another destination.
    for (const auto& run : log)
        for (const auto& copy : run["copies"])
            EXPECT_EQ(fs::path(copy["to"].get<std::string>()).parent_path(), cache) << copy;
    std::string doubled = query;
    // Inserting at the quote's position moves the original one place on, so the search resumes two
    // further. The first quote is at 16: the pair then fills 16 and 17, and the search goes on
    // from 18. A step of one would find the same quote again without end.
    for (std::size_t at = 0; (at = doubled.find('\'', at)) != std::string::npos; at += 2)
        doubled.insert(at, "'");
    EXPECT_EQ(log[0]["copies"][0]["inner"],
              "SELECT column_name, column_type FROM (DESCRIBE FROM query('" + doubled + "'))");
}

TEST_F(DuckdbBridge, RefusalsBeforeAnyRun) {
    // The scenario would let a conversion succeed, so a failure in the loop comes from the
    // bridge's own checks and not from the fake.
    duckdb.conversion(json::parse(R"([{"dim": 0, "n": 1}])"));
    struct Case {
        QueryRequest request;
        std::string message;
    };
    // The 65-character crs is cut to its first 64 and an ellipsis in the message. An empty crs is
    // an error too, unlike nullopt, which means that none was given. A query of blanks and
    // semicolons has nothing left once they are stripped.
    const std::vector<Case> cases = {
        {{"FROM t", std::nullopt, std::string(65, 'E')},
         "crs '" + std::string(64, 'E') + "…': give a code such as EPSG:2263"},
        {{"FROM t", std::nullopt, std::string("EPSG 4326")},
         "crs 'EPSG 4326': give a code such as EPSG:2263"},
        {{"FROM t", std::nullopt, std::string("")}, "crs '': give a code such as EPSG:2263"},
        {{" ;; ", std::nullopt, std::nullopt}, "the query is empty"},
        {{"FROM t", SourceKind{SourceKind::File{(tmp.dir / "none.duckdb").string()}}, std::nullopt},
         (tmp.dir / "none.duckdb").string() + ": no such database"},
    };
    for (const auto& c : cases) {
        auto got = dd::run_query(c.request);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().to_text(), c.message);
    }
    EXPECT_TRUE(duckdb.runs().empty());
}

TEST_F(DuckdbBridge, MysqlAndSqlServerAreRefusedFirst) {
    duckdb.conversion(json::parse(R"([{"dim": 0, "n": 1}])"));
    for (const SourceKind& target : {SourceKind{SourceKind::Mysql{"mysql://root@localhost/shop"}},
                                     SourceKind{SourceKind::Sqlserver{"mssql://sa@db/x"}}}) {
        // Errors are collected first and counted afterwards: a call that succeeds by mistake adds
        // nothing, so the count of six falls short. The loop below couldn't notice that by itself.
        std::vector<DataError> errors;
        if (auto r = DuckDbBridge::open_table(target, TableRef{"main", "t"}, std::nullopt); !r)
            errors.push_back(r.error());
        if (auto r = dd::run_query(QueryRequest{"FROM t", target, std::nullopt}); !r)
            errors.push_back(r.error());
        if (auto r = dd::preview(QueryRequest{"FROM t", target, std::nullopt}, 5); !r)
            errors.push_back(r.error());
        if (auto r = dd::list_geometry_tables(target); !r) errors.push_back(r.error());
        if (auto r = dd::list_columns(target); !r) errors.push_back(r.error());
        if (auto r = dd::find_table(target, "t"); !r) errors.push_back(r.error());
        ASSERT_EQ(errors.size(), 6u);
        for (const auto& e : errors) {
            // Kind and text are compared apart, and the text must equal the constant, so nothing
            // of the target's address gets into the message.
            EXPECT_EQ(e.kind(), DataError::Kind::UnsupportedFileType);
            EXPECT_EQ(e.text(), dd::kNotForMysql);
        }
    }
    EXPECT_TRUE(duckdb.runs().empty());
}

TEST_F(DuckdbBridge, NoCacheFolderRefusesEverything) {
    // All four variables are unset together, because any one left in place could still lead the
    // bridge to a cache folder and let the calls go on.
    ScopedEnv c1("ORVELLA_DUCKDB_CACHE", std::nullopt);
    ScopedEnv c2("ORVELLA_CACHE_DIR", std::nullopt);
    ScopedEnv c3("XDG_CACHE_HOME", std::nullopt);
    ScopedEnv c4("HOME", std::nullopt);
    const SourceKind file{SourceKind::File{duckdb.database().string()}};
    const QueryRequest request{"FROM t", std::nullopt, std::nullopt};
    std::vector<DataError> errors;
    if (auto r = DuckDbBridge::open_table(file, TableRef{"main", "t"}, std::nullopt); !r)
        errors.push_back(r.error());
    // A MySQL target gets the cache folder's message here, not kNotForMysql: open_table looks for
    // the folder before it looks at the kind of source.
    if (auto r = DuckDbBridge::open_table(SourceKind{SourceKind::Mysql{"mysql://a@b/c"}},
                                          TableRef{"main", "t"}, std::nullopt);
        !r)
        errors.push_back(r.error());
    if (auto r = dd::run_query(request); !r) errors.push_back(r.error());
    if (auto r = dd::preview(request, 3); !r) errors.push_back(r.error());
    if (auto r = dd::list_geometry_tables(file); !r) errors.push_back(r.error());
    if (auto r = dd::list_file_tables(file.address()); !r) errors.push_back(r.error());
    if (auto r = dd::list_columns(file); !r) errors.push_back(r.error());
    if (auto r = dd::find_table(file, "t"); !r) errors.push_back(r.error());
    // One error from each of the eight calls above; a call that got through would leave the list
    // short.
    ASSERT_EQ(errors.size(), 8u);
    for (const auto& e : errors) EXPECT_EQ(e.to_text(), "no cache folder for DuckDB results");
    EXPECT_TRUE(duckdb.runs().empty());
}

TEST_F(DuckdbBridge, MissingProgram) {
    // The object needs a name so that it lives to the end of the test. An unnamed temporary would
    // be destroyed at the end of this statement, before the first call.
    orvella::tests::NoOutsidePrograms hidden;
    std::vector<DataError> errors;
    if (auto r = dd::run_query(QueryRequest{"FROM t", std::nullopt, std::nullopt}); !r)
        errors.push_back(r.error());
    if (auto r = dd::preview(QueryRequest{"FROM t", std::nullopt, std::nullopt}, 1); !r)
        errors.push_back(r.error());
    if (auto r = dd::list_file_tables(duckdb.database().string()); !r) errors.push_back(r.error());
    if (auto r = DuckDbBridge::open_table(SourceKind{SourceKind::File{duckdb.database().string()}},
                                          TableRef{"main", "t"}, std::nullopt);
        !r)
        errors.push_back(r.error());
    // A free query, a preview, a listing and a table must all report the missing program in the
    // same way, with a kind of its own rather than as a failed run.
    ASSERT_EQ(errors.size(), 4u);
    for (const auto& e : errors) {
        EXPECT_EQ(e.kind(), DataError::Kind::UnsupportedFileType);
        EXPECT_EQ(e.text(), dd::kMissing);
    }
}

TEST_F(DuckdbBridge, DatabaseTableIsConvertedOnceUntilItChanges) {
    // The five polygons make the one part and the two null rows are skipped. Both numbers are
    // checked again after the cache hit.
    duckdb.conversion(json::parse(R"([{"dim": 2, "n": 5}, {"dim": null, "n": 2}])"));
    const fs::path db = duckdb.database();
    const SourceKind target{SourceKind::File{db.string()}};
    const TableRef table{"main", "parcels"};

    auto first = DuckDbBridge::open_table(target, table, std::nullopt);
    ASSERT_TRUE(first) << first.error().to_text();
    ASSERT_EQ(first->parts.size(), 1u);
    EXPECT_EQ(first->skipped, 2u);
    ASSERT_EQ(duckdb.runs().size(), 2u);
    const std::string script = duckdb.runs()[1]["script"];
    // The database is attached read-only, so a conversion can't change it. USE src makes a name
    // such as "main"."parcels" resolve inside the attached file instead of in DuckDB's own empty
    // database.
    EXPECT_NE(script.find(" ATTACH '" + db.string() + "' AS src (READ_ONLY); USE src;"),
              std::string::npos);
    // A table's conversion may touch files only under the cache folder, whereas a free query is
    // left unconfined because it may read files of its own. The closing slash is part of the
    // setting.
    EXPECT_NE(script.find("SET allowed_directories = ['" + cache.string() + "/']"),
              std::string::npos);
    EXPECT_NE(
        duckdb.runs()[0]["script"].get<std::string>().find("query('FROM \"main\".\"parcels\"')"),
        std::string::npos);

    auto again = DuckDbBridge::open_table(target, table, std::nullopt);
    ASSERT_TRUE(again) << again.error().to_text();
    EXPECT_EQ(duckdb.runs().size(), 2u);  // served from the cache
    ASSERT_EQ(again->parts.size(), 1u);
    EXPECT_EQ(again->parts[0].path, first->parts[0].path);
    // No run took place, so the count and the skipped rows must have been stored with the entry;
    // the part file alone doesn't tell how many rows were left out.
    EXPECT_EQ(again->parts[0].count, 5u);
    EXPECT_EQ(again->skipped, 2u);

    // A cache hit needs no program at all.
    {
        orvella::tests::NoOutsidePrograms hidden;
        EXPECT_TRUE(DuckDbBridge::open_table(target, table, std::nullopt));
    }

    // Another crs is another key.
    ASSERT_TRUE(DuckDbBridge::open_table(target, table, std::string("EPSG:3857")));
    // The same table with a crs isn't served from the first entry: 2 + 2 = 4 runs.
    EXPECT_EQ(duckdb.runs().size(), 4u);

    // Writing to the database converts again under a new key.
    std::ofstream(db, std::ios::app) << "more";
    auto changed = DuckDbBridge::open_table(target, table, std::nullopt);
    ASSERT_TRUE(changed);
    EXPECT_EQ(duckdb.runs().size(), 6u);
    // The new key gives the part a new path, so a reader that still holds the old path doesn't
    // find other data under it.
    EXPECT_NE(changed->parts[0].path, first->parts[0].path);
    // Opening once more shows that the new entry is itself reused: the count stays at 6.
    ASSERT_TRUE(DuckDbBridge::open_table(target, table, std::nullopt));
    EXPECT_EQ(duckdb.runs().size(), 6u);

    // So does a write-ahead file appearing.
    tmp.put("land.duckdb.wal", "w");
    ASSERT_TRUE(DuckDbBridge::open_table(target, table, std::nullopt));
    // DuckDB keeps recent changes in the write-ahead file until a checkpoint, so the database's
    // contents can change while the main file stays as it was. The key has to take that second
    // file into account.
    EXPECT_EQ(duckdb.runs().size(), 8u);
    ASSERT_TRUE(DuckDbBridge::open_table(target, table, std::nullopt));
    EXPECT_EQ(duckdb.runs().size(), 8u);

    std::size_t keys = 0;
    // The comparison gives a bool, which adds 1 for a key file and 0 for anything else.
    for (const auto& e : fs::directory_iterator(cache)) keys += e.path().extension() == ".key";
    // One key for each distinct state: the first conversion, the EPSG:3857 one, the database after
    // the write, and the database with a write-ahead file. Earlier entries stay beside the newer
    // ones.
    EXPECT_EQ(keys, 4u);
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(DuckdbBridge, BrokenCacheEntriesAreMisses) {
    duckdb.conversion(json::parse(R"([{"dim": 0, "n": 1}])"));
    const SourceKind target{SourceKind::File{duckdb.database().string()}};
    const TableRef table{"main", "t"};
    auto first = DuckDbBridge::open_table(target, table, std::nullopt);
    ASSERT_TRUE(first) << first.error().to_text();
    // The baseline: each broken entry below must cost exactly two more runs, giving 4, 6 and 8.
    ASSERT_EQ(duckdb.runs().size(), 2u);

    // A deleted part.
    fs::remove(first->parts[0].path);
    auto second = DuckDbBridge::open_table(target, table, std::nullopt);
    ASSERT_TRUE(second);
    EXPECT_EQ(duckdb.runs().size(), 4u);
    // The table and the database are unchanged, so the key is the same; the conversion has to put
    // a part back where the cache entry lacked one.
    EXPECT_TRUE(fs::is_regular_file(second->parts[0].path));

    // A part replaced by a link to a file of the same content.
    const fs::path real = tmp.put("elsewhere.parquet", "PAR1");
    // The part has to go first, as create_symlink fails on a name that exists.
    fs::remove(second->parts[0].path);
    // The link leads to a regular file of the same content, so a check that follows links would
    // accept it. The bridge must look at the entry itself to see a miss.
    fs::create_symlink(real, second->parts[0].path);
    auto third = DuckDbBridge::open_table(target, table, std::nullopt);
    ASSERT_TRUE(third);
    EXPECT_EQ(duckdb.runs().size(), 6u);

    // A key file that is a link to a valid entry.
    fs::path key;
    // All the opens so far used one table, one crs and an unchanged database, so a single key file
    // is expected and keeping the last match is enough.
    for (const auto& e : fs::directory_iterator(cache))
        if (e.path().extension() == ".key") key = e.path();
    ASSERT_FALSE(key.empty());
    const fs::path moved = tmp.dir / "moved.key";
    // Moving the key file and linking to it leaves its content valid and readable under the old
    // name, so the link is the one thing that can make this entry a miss.
    fs::rename(key, moved);
    fs::create_symlink(moved, key);
    auto fourth = DuckDbBridge::open_table(target, table, std::nullopt);
    ASSERT_TRUE(fourth);
    EXPECT_EQ(duckdb.runs().size(), 8u);
    // symlink_status doesn't follow links, where status would report the type of the target. A
    // regular file here means that the link itself was replaced.
    EXPECT_EQ(fs::symlink_status(key).type(),
              fs::file_type::regular);  // written anew, not through the link
    EXPECT_TRUE(fs::exists(moved));
}

TEST_F(DuckdbBridge, FailedConversionLeavesNoKeyFile) {
    duckdb.conversion(json::parse(R"([{"dim": 0, "n": 1}])"));
    const SourceKind target{SourceKind::File{duckdb.database().string()}};
    auto first = DuckDbBridge::open_table(target, TableRef{"main", "t"}, std::nullopt);
    ASSERT_TRUE(first);
    // The entry goes stale (its part is gone) and the new conversion fails:
    // the stale key file must not survive it.
    fs::remove(first->parts[0].path);
    // The description still succeeds. The failure is tied to GROUP BY ALL, which appears in the
    // conversion's count query, so the call gets as far as its second run before it fails.
    duckdb.scenario(json::array(
        {{{"match", "DESCRIBE"}, {"rows", kColumns}},
         {{"match", "GROUP BY ALL"},
          {"fail", {{"stderr", "Out of Memory Error: failed to allocate\n"}, {"exit", 1}}}}}));
    auto failed = DuckDbBridge::open_table(target, TableRef{"main", "t"}, std::nullopt);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().to_text(), "DuckDB: Out of Memory Error: failed to allocate");
    for (const auto& e : fs::directory_iterator(cache)) {
        // A key file left behind would name a part that no longer exists. Looking at the whole
        // folder covers the finished parts as well, which leftovers() doesn't list.
        EXPECT_NE(e.path().extension(), ".key");
        EXPECT_FALSE(e.path().string().ends_with(".parquet"))
            << e.path();  // the failed run's parts are gone too
    }
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(DuckdbBridge, FailedRunGivesTheErrorLines) {
    duckdb.failing(
        "DuckDB v1.1 banner\nloading...\nCatalog Error: Table with name t does not exist!\n"
        "Did you mean \"s\"?\nLINE 1: FROM t\n     ^\n",
        1);
    auto got = dd::run_query(QueryRequest{"FROM t", std::nullopt, std::nullopt});
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind(), DataError::Kind::Message);
    EXPECT_EQ(got.error().to_text(),
              "DuckDB: Catalog Error: Table with name t does not exist! Did you mean \"s\"?");
    EXPECT_TRUE(leftovers().empty());

    // With nothing on stderr there is no line to quote, so the exit status stands in for it.
    duckdb.failing("", 4);
    auto silent = dd::list_file_tables(duckdb.database().string());
    ASSERT_FALSE(silent);
    EXPECT_EQ(silent.error().to_text(), "DuckDB: duckdb failed (4)");
}

TEST_F(DuckdbBridge, UnreadableResult) {
    // The "raw" text goes out as it is: JSON that breaks off inside an object, while the program
    // itself exits normally. Parsing is the step that has to fail.
    duckdb.scenario(json::array({{{"match", "DESCRIBE"}, {"raw", "[{\"column_name\": "}}}));
    auto got = dd::preview(QueryRequest{"FROM t", std::nullopt, std::nullopt}, 3);
    ASSERT_FALSE(got);
    // The part in brackets is the parser's own wording, which can differ between library versions,
    // so only the text around it is compared.
    EXPECT_TRUE(got.error().to_text().starts_with("DuckDB: unreadable result ("))
        << got.error().to_text();
    EXPECT_TRUE(got.error().to_text().ends_with(")"));
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(DuckdbBridge, ReservedColumnAndMissingGeometry) {
    // DuckDB would treat either spelling as the helper column that the conversion adds, so both
    // are refused. The message gives the reserved name in lower case, whichever spelling came in.
    for (const char* name : {"__orvella_dim", "__ORVELLA_Dim"}) {
        json columns = kColumns;
        columns.push_back({{"column_name", name}, {"column_type", "INTEGER"}});
        duckdb.conversion(json::parse(R"([{"dim": 0, "n": 1}])"), columns);
        auto reserved = dd::run_query(QueryRequest{"FROM t", std::nullopt, std::nullopt});
        ASSERT_FALSE(reserved);
        EXPECT_EQ(reserved.error().to_text(), "the query returns a column named __orvella_dim")
            << name;
    }

    // A result without a geometry column is refused after its description, since the column types
    // are all that is needed to see it.
    duckdb.conversion(json::parse(R"([{"dim": 0, "n": 1}])"),
                      json::parse(R"([{"column_name": "a", "column_type": "VARCHAR"}])"));
    auto flat = dd::run_query(QueryRequest{"FROM t", std::nullopt, std::nullopt});
    ASSERT_FALSE(flat);
    EXPECT_EQ(
        flat.error().to_text(),
        "the query returns no geometry column: select one (such as ST_Point(lon, lat) AS geom)");
    // One run for each of the two reserved spellings and one for the flat table.
    EXPECT_EQ(duckdb.runs().size(), 3u);  // only the descriptions ran
}

TEST_F(DuckdbBridge, PreviewCountsAndTruncation) {
    // The raw string needs the delimiter j, because the type's closing bracket, quote and double
    // quote would otherwise come close to the plain terminator )" and the text must hold any such
    // mix unescaped.
    const json columns = json::parse(R"j([{"column_name": "name", "column_type": "VARCHAR"},
                                         {"column_name": "geom", "column_type": "GEOMETRY('EPSG:4326')"}])j");
    json rows = json::array();
    for (int i = 0; i < 4; ++i)
        rows.push_back({{"c0", "r" + std::to_string(i)}, {"c1", "POINT (1 2)"}});
    rows.push_back({{"c1", "POINT (3 4)"}});  // a missing member reads as null
    duckdb.scenario(json::array(
        {{{"match", "DESCRIBE"}, {"rows", columns}}, {{"match", "LIMIT"}, {"rows", rows}}}));

    // The limit asks for one row more than will be kept, and that extra row shows whether the
    // result was cut. The count is first held to 1 to 1000: 0 becomes 1 and LIMIT 2, 5000 becomes
    // 1000 and LIMIT 1001. With 4, the five rows exceed it, so four are kept and truncated is set;
    // with 5, they just fit.
    struct Case {
        std::uint64_t count;
        std::string limit;
        std::size_t kept;
        bool truncated;
    };
    // The fake returns 5 rows whatever the limit.
    const std::vector<Case> cases = {{0, "LIMIT 2", 1, true},  {1, "LIMIT 2", 1, true},
                                     {4, "LIMIT 5", 4, true},  {5, "LIMIT 6", 5, false},
                                     {6, "LIMIT 7", 5, false}, {5000, "LIMIT 1001", 5, false}};
    for (const auto& c : cases) {
        auto got = dd::preview(QueryRequest{"FROM t;", std::nullopt, std::nullopt}, c.count);
        ASSERT_TRUE(got) << got.error().to_text();
        EXPECT_EQ(got->rows.size(), c.kept) << c.count;
        EXPECT_EQ(got->truncated, c.truncated) << c.count;
        EXPECT_TRUE(got->has_geometry);
        ASSERT_EQ(got->columns.size(), 2u);
        EXPECT_EQ(got->columns[1].second, "GEOMETRY('EPSG:4326')");
        // A row is JSON text: an array in column order, without the names, which are in columns.
        EXPECT_EQ(got->rows[0], "[\"r0\",\"POINT (1 2)\"]");
        // The fifth row, the one without c0, is kept only where the count is 5 or more; indexing
        // it in the other cases would go past the end.
        if (c.kept == 5) {
            EXPECT_EQ(got->rows[4], "[null,\"POINT (3 4)\"]");
        }
        // A preview describes first and selects second, so the last run is the one with the limit.
        const std::string inner = duckdb.runs().back()["copies"][0]["inner"];
        // The aliases c0 and c1 go by position, so unusual or repeated column names can't upset
        // the result. Cells are cut at 300 characters, and the limit stands outside the quoted
        // query, which may have a LIMIT of its own.
        EXPECT_EQ(inner,
                  "SELECT left(CAST(\"name\" AS VARCHAR), 300) AS c0, left(ST_AsText(\"geom\"), "
                  "300) AS c1 "
                  "FROM query('FROM t') " +
                      c.limit);
        EXPECT_EQ(duckdb.runs().back()["script"].get<std::string>().find("allowed_directories"),
                  std::string::npos);
    }
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(DuckdbBridge, PreviewKeepsAtMost500Columns) {
    json columns = json::array();
    for (int i = 0; i < 600; ++i)
        columns.push_back({{"column_name", "c" + std::to_string(i)}, {"column_type", "INTEGER"}});
    // The description gives 600 columns and the selection no rows: the column list comes from the
    // description, so an empty result still shows its columns.
    duckdb.scenario(json::array({{{"match", "DESCRIBE"}, {"rows", columns}},
                                 {{"match", "LIMIT"}, {"rows", json::array()}}}));
    auto got = dd::preview(QueryRequest{"FROM wide", std::nullopt, std::nullopt}, 10);
    ASSERT_TRUE(got) << got.error().to_text();
    EXPECT_EQ(got->columns.size(), 500u);
    EXPECT_FALSE(got->has_geometry);
    EXPECT_TRUE(got->rows.empty());
    EXPECT_FALSE(got->truncated);

    // No columns at all is an error, not an empty preview.
    duckdb.scenario(json::array({{{"match", "DESCRIBE"}, {"rows", json::array()}}}));
    auto none = dd::preview(QueryRequest{"FROM nothing", std::nullopt, std::nullopt}, 10);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().to_text(), "the query returns no columns");
}

TEST_F(DuckdbBridge, FindTableByNameOrSchema) {
    // The third row has a number for its schema. The row reader rejects it and the listing goes
    // on, so three rows give two tables.
    duckdb.scenario(
        json::array({{{"match", "duckdb_columns()"},
                      {"rows", json::parse(R"([{"schema_name": "main", "table_name": "Parcels"},
                                                   {"schema_name": "land", "table_name": "roads"},
                                                   {"schema_name": 3, "table_name": "bad"}])")}}}));
    const SourceKind target{SourceKind::File{duckdb.database().string()}};
    auto tables = dd::list_geometry_tables(target);
    ASSERT_TRUE(tables) << tables.error().to_text();
    ASSERT_EQ(tables->size(), 2u);
    const std::string listing = duckdb.runs()[0]["copies"][0]["inner"];
    // DISTINCT, because a table with two geometry columns would otherwise be listed twice. The
    // prefix test on the type also takes in columns such as GEOMETRY('EPSG:4326'), whose type
    // carries a crs.
    EXPECT_EQ(listing,
              "SELECT DISTINCT schema_name, table_name FROM duckdb_columns() WHERE database_name = "
              "'src' AND "
              "starts_with(data_type, 'GEOMETRY') ORDER BY ALL LIMIT 10000");
    // Once the configuration is locked, later statements of the same run can't change the settings
    // made before it.
    EXPECT_NE(duckdb.runs()[0]["script"].get<std::string>().find("SET lock_configuration = true;"),
              std::string::npos);

    // The name may be the bare table or schema.table, in any ASCII case. What comes back is the
    // catalogue's spelling, as in "PARCELS" giving "Parcels", because the quoted FROM clause is
    // built from it.
    const std::vector<std::pair<std::string, TableRef>> found = {{"parcels", {"main", "Parcels"}},
                                                                 {"PARCELS", {"main", "Parcels"}},
                                                                 {"land.roads", {"land", "roads"}},
                                                                 {"LAND.Roads", {"land", "roads"}},
                                                                 {"roads", {"land", "roads"}}};
    for (const auto& [name, want] : found) {
        auto got = dd::find_table(target, name);
        ASSERT_TRUE(got) << name;
        EXPECT_EQ(*got, want) << name;
    }
    // A table in main is known by its bare name, so "main.parcels" isn't found, although
    // "land.roads" is. "roads.land" has the two halves swapped.
    for (const char* name : {"rivers", "main.parcels", "roads.land"}) {
        auto missing = dd::find_table(target, name);
        ASSERT_FALSE(missing);
        EXPECT_EQ(missing.error().to_text(),
                  "no table '" + std::string(name) + "' with a geometry column");
    }

    // The same listing by plain path instead of a source; the row with the bad schema is dropped
    // here too.
    auto by_path = dd::list_file_tables(duckdb.database().string());
    ASSERT_TRUE(by_path);
    EXPECT_EQ(by_path->size(), 2u);
}

TEST_F(DuckdbBridge, ListColumns) {
    // The last row has no column_name and is dropped, so two columns remain of three rows.
    duckdb.scenario(json::array(
        {{{"match", "duckdb_columns()"},
          {"rows", json::parse(R"([{"schema_name": "main", "table_name": "t", "column_name": "a"},
                                                   {"schema_name": "s", "table_name": "u", "column_name": "b"},
                                                   {"schema_name": "s", "table_name": "u"}])")}}}));
    auto got = dd::list_columns(SourceKind{SourceKind::File{duckdb.database().string()}});
    ASSERT_TRUE(got) << got.error().to_text();
    ASSERT_EQ(got->size(), 2u);
    EXPECT_EQ((*got)[1].schema, "s");
    EXPECT_EQ((*got)[1].table, "u");
    EXPECT_EQ((*got)[1].column, "b");
    // Ordering by column_index keeps a table's columns in their declared order instead of sorting
    // them by name, and the limit bounds the listing of a very large database.
    EXPECT_EQ(duckdb.runs()[0]["copies"][0]["inner"],
              "SELECT schema_name, table_name, column_name FROM duckdb_columns() WHERE "
              "database_name = 'src' ORDER BY "
              "schema_name, table_name, column_index LIMIT 10000");
}

TEST_F(DuckdbBridge, PostgresPasswordTravelsOnlyInTheEnvironment) {
    duckdb.scenario(json::array({{{"match", "duckdb_columns()"}, {"rows", json::array()}}}));
    // Passwords are remembered through static calls, outside the fixture, so they can outlast a
    // test. The extra parameter makes this address differ from the one in the masking test below.
    const std::string url = "postgres://ann@db.example/gis?h5=" + std::to_string(::getpid());
    SessionPasswords::remember(url, "s3cret-pw");
    ASSERT_TRUE(dd::list_geometry_tables(SourceKind{SourceKind::Postgres{url}}));
    // Key=value settings: the password is kept under the carried text.
    const std::string settings = "host=db.example dbname=gis h5=" + std::to_string(::getpid());
    SessionPasswords::remember(settings, "other-pw");
    ASSERT_TRUE(dd::list_geometry_tables(SourceKind{SourceKind::Postgres{settings}}));
    // None known: no variable at all.
    ASSERT_TRUE(dd::list_geometry_tables(SourceKind{SourceKind::Postgres{"host=nobody"}}));

    const auto log = duckdb.runs();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0]["pgpassword"], "s3cret-pw");
    EXPECT_EQ(log[1]["pgpassword"], "other-pw");
    // Null stands for a variable that isn't set, which differs from an empty password; with none
    // set, the Postgres client library can still look elsewhere, such as in a password file.
    EXPECT_TRUE(log[2]["pgpassword"].is_null());
    for (const auto& run : log) {
        // The first and the last match are the same place when the text occurs once, and both are
        // npos when it doesn't occur, so this holds for at most one occurrence in the logged run.
        EXPECT_EQ(run.dump().find("s3cret-pw"),
                  run.dump().rfind("s3cret-pw"));  // at most the variable itself
        // Neither password is in the script (its temporary paths are random
        // and may hold any two letters).
        for (const char* password : {"s3cret-pw", "other-pw"})
            EXPECT_EQ(run["script"].get<std::string>().find(password), std::string::npos);
        // Both passwords end in "-pw", so one search covers them. Arguments matter because other
        // users of the machine can often see them in the process list.
        for (const auto& arg : run["args"])
            EXPECT_EQ(arg.get<std::string>().find("-pw"), std::string::npos);
    }
    // The address itself does go into the script, in the form it was given and without the
    // password; the attachment is read-only.
    EXPECT_NE(log[0]["script"].get<std::string>().find("ATTACH '" + url +
                                                       "' AS src (TYPE postgres, READ_ONLY);"),
              std::string::npos);
    EXPECT_NE(log[1]["script"].get<std::string>().find("ATTACH '" + settings + "' AS src"),
              std::string::npos);
}

TEST_F(DuckdbBridge, PostgresPasswordQuotedInAFailureIsMasked) {
    // A failing connection may echo what it was given; the error shows the mask.
    duckdb.failing("IO Error: connection to \"host=db\" failed: password \"s3cret-pw\" rejected\n",
                   1);
    const std::string url = "postgres://ann@db.example/gis?h6=" + std::to_string(::getpid());
    // The password has to be remembered before the call: it is then known under this address and
    // can be found in the program's output.
    SessionPasswords::remember(url, "s3cret-pw");
    auto got = dd::list_geometry_tables(SourceKind{SourceKind::Postgres{url}});
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind(), DataError::Kind::Message);
    // Just the password is replaced, and the quotes and words around it stay. The mask has eight
    // stars for a password of nine characters, so it doesn't give away the length.
    EXPECT_EQ(got.error().to_text(),
              "DuckDB: IO Error: connection to \"host=db\" failed: password \"********\" rejected");
}

TEST_F(DuckdbBridge, PostgresTablesAreConvertedEveryTime) {
    duckdb.conversion(json::parse(R"([{"dim": 0, "n": 1}])"));
    const SourceKind target{SourceKind::Postgres{"host=db dbname=gis"}};
    auto first = DuckDbBridge::open_table(target, TableRef{"public", "a\"b"}, std::nullopt);
    ASSERT_TRUE(first) << first.error().to_text();
    auto second = DuckDbBridge::open_table(target, TableRef{"public", "a\"b"}, std::nullopt);
    ASSERT_TRUE(second);
    // Opening the same table twice gives two paths, so the second conversion doesn't write over a
    // part that the first caller may still be reading.
    EXPECT_NE(first->parts[0].path, second->parts[0].path);
    const auto log = duckdb.runs();
    // Two runs for each open, with no cache hit between them. A file's cached conversion is
    // dropped when the file changes; a server's table has no such file to compare.
    ASSERT_EQ(log.size(), 4u);
    // The identifier a"b has its double quote doubled. The literal around it doubles single quotes
    // only, so that pair goes into query('...') as it is.
    EXPECT_EQ(
        log[0]["copies"][0]["inner"],
        "SELECT column_name, column_type FROM (DESCRIBE FROM query('FROM \"public\".\"a\"\"b\"'))");
    EXPECT_NE(log[1]["script"].get<std::string>().find("allowed_directories"), std::string::npos);
    // Without a key file, a later open has no entry to find and so converts again.
    for (const auto& e : fs::directory_iterator(cache)) EXPECT_NE(e.path().extension(), ".key");
}

TEST_F(DuckdbBridge, StaleLinkAtATemporaryNameIsNotFollowed) {
    // A link planted where a rows file will be written is removed before the
    // run, so the program never writes through it.
    duckdb.conversion(json::parse(R"([{"dim": 0, "n": 1}])"));
    fs::create_directories(cache);
    ASSERT_TRUE(dd::run_query(QueryRequest{"FROM t", std::nullopt, std::nullopt}));
    // The first run's destination shows how temporary rows files are named in this process, which
    // the test needs to foresee the names to come.
    const std::string described = duckdb.runs()[0]["copies"][0]["to"];
    // The next run of the same query in this process takes the next numbers;
    // plant links at a run of them.
    const fs::path victim = tmp.put("victim", "keep");
    const std::string name = fs::path(described).filename().string();
    // The name has the form key.pid.number.rows.tmp.json with a key of 16 characters, so the first
    // dot is at 16 and the search from 17 finds the one after the process id. In
    // 0011223344556677.42.0.rows.tmp.json that is 19, and head becomes "0011223344556677.42.".
    const std::string head = name.substr(0, name.find('.', 17) + 1);
    for (int i = 0; i < 40; ++i) {
        // stoull stops at the first character that isn't a digit, so from "0.rows.tmp.json" it
        // reads 0. The 40 links start at the number already used; that run's own file is gone by
        // now, so its name is free.
        const std::string n = std::to_string(std::stoull(name.substr(head.size())) + i);
        fs::create_symlink(victim, cache / (head + n + ".rows.tmp.json"));
    }
    ASSERT_TRUE(dd::run_query(QueryRequest{"FROM t", std::nullopt, std::nullopt}));
    // Had the program written through one of the links, the rows would have replaced this text.
    EXPECT_EQ(TempDir::read(victim), "keep");
}

// Each run spills to a folder of its own, private, made in the cache folder
// and gone after the run, whether it succeeded or failed.
std::vector<std::string> spill_folders_in(const fs::path& cache) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(cache)) {
        const std::string name = e.path().filename().string();
        // The bare prefix, without the hyphen, also catches a folder named plain "spill" that runs
        // might share.
        if (name.starts_with("spill")) out.push_back(name);
    }
    return out;
}

TEST_F(DuckdbBridge, EachRunSpillsToItsOwnPrivateFolder) {
    duckdb.conversion(json::parse(R"([{"dim": 0, "n": 1}])"));
    ASSERT_TRUE(dd::run_query(QueryRequest{"FROM t", std::nullopt, std::nullopt}));
    const auto log = duckdb.runs();
    ASSERT_EQ(log.size(), 2u);
    std::vector<std::string> seen;
    for (const auto& run : log) {
        // The fake has to note the folder while it runs, since it is gone by the time the call
        // returns.
        ASSERT_TRUE(run["spill"].is_object()) << run["script"];
        const fs::path spill = run["spill"]["path"].get<std::string>();
        EXPECT_EQ(spill.parent_path(), cache);
        EXPECT_TRUE(spill.filename().string().starts_with("spill-")) << spill;
        // The 6 characters of "spill-" and 6 more that differ from run to run make 12.
        EXPECT_EQ(spill.filename().string().size(), 12u) << spill;
        EXPECT_TRUE(run["spill"]["dir"].get<bool>());
        // An octal literal: read, write and search for the owner and nothing for others, as
        // spilled rows can hold the user's data.
        EXPECT_EQ(run["spill"]["mode"], 0700);
        // The setting is the script's first statement, so it is in force before any work that
        // could spill.
        EXPECT_TRUE(run["script"].get<std::string>().starts_with("SET temp_directory = '" +
                                                                 spill.string() + "'; "));
        seen.push_back(spill.string());
    }
    EXPECT_NE(seen[0], seen[1]);
    EXPECT_TRUE(spill_folders_in(cache).empty());

    // A failing run must clear its folder as well, or each failure would leave spilled data in the
    // cache folder.
    duckdb.failing("Out of Memory Error: could not spill", 1);
    ASSERT_FALSE(dd::run_query(QueryRequest{"FROM t", std::nullopt, std::nullopt}));
    EXPECT_TRUE(spill_folders_in(cache).empty());
}

// A script reaches duckdb as one argument (at most 128 KiB): the conversion
// of a table too wide for that is refused with its limit, before it runs.
TEST_F(DuckdbBridge, TooWideTableIsRefusedBeforeTheConversionRuns) {
    json columns = kColumns;
    // Each name has 36 characters before its number. With the digits, two quotes, a comma and a
    // blank, listing 3000 of them once takes about 130,000 bytes, which is more than the limit by
    // itself.
    for (int i = 0; i < 3000; ++i)
        columns.push_back(
            {{"column_name", "census_population_estimate_by_tract_" + std::to_string(i)},
             {"column_type", "HUGEINT"}});
    duckdb.conversion(json::parse(R"([{"dim": 0, "n": 1}])"), columns);
    auto got = dd::run_query(QueryRequest{"FROM census", std::nullopt, std::nullopt});
    ASSERT_FALSE(got);
    // The limit of 122880 bytes is 120 KiB, which leaves 8 KiB below the 128 KiB that one argument
    // may take.
    EXPECT_EQ(got.error().to_text(),
              "the query's table has too many columns to convert: its DuckDB script is longer than "
              "122880 bytes");
    EXPECT_EQ(duckdb.run_count(), 1u);  // the description only
    EXPECT_TRUE(leftovers().empty());
    EXPECT_TRUE(spill_folders_in(cache).empty());
}

// Each kind of run reads back at most what it can need: a listing's 16 MiB.
TEST_F(DuckdbBridge, ResultOverItsCapIsRefused) {
    std::string big = "[";
    // A row is a little over 1000 bytes, so the text is built from many ordinary rows and passes
    // 17 MiB, clearly above the cap.
    const std::string row =
        R"({"schema_name": "main", "table_name": ")" + std::string(1000, 't') + R"("},)";
    while (big.size() < (17u << 20)) big += row;
    // The last row has no comma after it, so the text is valid JSON and its size is the one reason
    // left to refuse it.
    big += R"({"schema_name": "main", "table_name": "t"}])";
    duckdb.scenario(json::array({{{"match", "duckdb_columns()"}, {"raw", big}}}));
    auto got = dd::list_file_tables(duckdb.database().string());
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().to_text(), "DuckDB: the result is larger than its 16 MiB limit");
    EXPECT_TRUE(leftovers().empty());
}

// A path that isn't UTF-8 would be quoted as another path: the cache folder
// and the database are refused instead.
TEST_F(DuckdbBridge, PathsThatAreNotUtf8AreRefused) {
    duckdb.conversion(json::parse(R"([{"dim": 0, "n": 1}])"));
    // The byte E9 is an accented e in Latin-1. In UTF-8 it would begin a three-byte character, and
    // nothing follows it here, so the name is invalid.
    const fs::path latin1 = tmp.dir / "caf\xe9";
    {
        ScopedEnv moved("ORVELLA_DUCKDB_CACHE", latin1.string());
        auto got = dd::run_query(QueryRequest{"FROM t", std::nullopt, std::nullopt});
        ASSERT_FALSE(got);
        // The message must itself be valid text, so the bad byte is shown as U+FFFD, whose UTF-8
        // form is EF BF BD.
        EXPECT_EQ(got.error().to_text(),
                  (tmp.dir / "caf\xEF\xBF\xBD").string() + ": the path is not valid UTF-8");
        // The refusal comes before the cache folder is made, so no folder with that name is left
        // behind.
        EXPECT_FALSE(fs::exists(latin1));
    }
    // Now the cache folder is the fixture's own again and the database's name holds the bad byte.
    // The dot ends the hex escape, which would otherwise take in any hex digits after it.
    const fs::path db = duckdb.database("caf\xe9.duckdb");
    auto table = DuckDbBridge::open_table(SourceKind{SourceKind::File{db.string()}},
                                          TableRef{"main", "t"}, std::nullopt);
    ASSERT_FALSE(table);
    EXPECT_EQ(table.error().to_text(),
              (tmp.dir / "caf\xEF\xBF\xBD.duckdb").string() + ": the path is not valid UTF-8");
    EXPECT_EQ(duckdb.run_count(), 0u);
}

// A bad crs is refused before anything runs, by every road.
TEST_F(DuckdbBridge, BadCrsOfATableIsRefusedBeforeAnyRun) {
    duckdb.conversion(json::parse(R"([{"dim": 0, "n": 1}])"));
    // A file's table can come from the cache and a Postgres table can't, so both are tried: the
    // crs has to be checked before the two ways part.
    for (const SourceKind& target : {SourceKind{SourceKind::File{duckdb.database().string()}},
                                     SourceKind{SourceKind::Postgres{"host=db-w.h7 dbname=gis"}}}) {
        auto got =
            DuckDbBridge::open_table(target, TableRef{"main", "t"}, std::string("EPSG 4326"));
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().to_text(), "crs 'EPSG 4326': give a code such as EPSG:2263");
    }
    // Neither target got as far as a description, so a mistyped crs costs no connection to the
    // server.
    EXPECT_EQ(duckdb.run_count(), 0u);
}

}  // namespace duckdb_bridge_test_ns
