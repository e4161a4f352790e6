// The server the live tests share is what they rely on: its tables hold
// their rows, and it takes only SCRAM logins over TLS that its own authority
// verifies.
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/program_runner.hpp"
#include "data/external/runner.hpp"
#include "live/pg_fixture.hpp"

namespace {

// psql connecting over TCP as the tests' login with these settings, the
// password passed as PGPASSWORD to psql alone.
orvella::tests::ProgramRan fixt_login(const std::string& settings, const std::string& password) {
    const live::PgFixture& f = live::pg_fixture();
    // The conninfo string is the last argument, so psql takes its database, host and TLS mode from
    // there. -X skips any psqlrc, and -A, -t and -q leave the bare value, so out is "t\n" over TLS
    // and "f\n" in the clear. The query picks the row of the backend that serves this very
    // connection.
    return orvella::tests::run_command_line(orvella::data::ProgramCommand{
        f.bin + "/psql",
        {"-X", "-A", "-t", "-q", "-c", "SELECT ssl FROM pg_stat_ssl WHERE pid = pg_backend_pid()",
         settings + " passfile=/nonexistent connect_timeout=30"},
        {{"PGPASSWORD", password}}});
}

TEST(Fixture, NamesAServerOnLoopbackWithItsFiles) {
    const live::PgFixture& f = live::pg_fixture();
    EXPECT_EQ(f.host, "127.0.0.1");
    EXPECT_GT(f.port, 0);
    EXPECT_EQ(f.user, "gis");
    EXPECT_EQ(f.superuser, "postgres");
    EXPECT_FALSE(f.password.empty());
    for (const std::string& file : {f.ca, f.other_ca, f.bin + "/psql"}) {
        EXPECT_TRUE(std::filesystem::is_regular_file(file)) << file;
    }
    EXPECT_TRUE(std::filesystem::is_directory(f.socket)) << f.socket;
    // Both forms leave the password out; a caller hands it over separately, as fixt_login does
    // through PGPASSWORD.
    EXPECT_EQ(live::pg_url("gis"), "postgres://gis@127.0.0.1:" + std::to_string(f.port) + "/gis");
    EXPECT_EQ(live::pg_settings("plain"),
              "host=127.0.0.1 port=" + std::to_string(f.port) + " dbname=plain user=gis");
}

TEST(Fixture, TablesHoldTheirRows) {
    struct Case {
        const char* table;
        const char* rows;
    };
    // Counts are text because they are compared with what psql prints. Names go into the statement
    // as written, so one that needs quoting brings its own quotes: the last entry reaches the
    // server as "we""ird", which is the table we"ird.
    const std::vector<Case> cases = {
        {"parcels", "1000000"}, {"five_k", "5000"}, {"roads", "100"},       {"roads_view", "100"},
        {"other.sites", "20"},  {"mixed", "10"},    {"nosrid", "5"},        {"loose", "6"},
        {"geog", "10"},         {"keyless", "10"},  {"two", "10"},          {"empty_lines", "0"},
        {"utm", "50"},          {"attrs", "3"},     {"\"we\"\"ird\"", "3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.table);
        EXPECT_EQ(live::psql_super("gis", std::string("SELECT count(*) FROM ") + c.table), c.rows);
    }
    EXPECT_EQ(live::psql_super("gis", "SELECT ST_Extent(geom) FROM parcels"), "BOX(10 40,20 50)");
    // psql puts | between columns and a line break between rows; 6 points and 4 polygons make up
    // the 10 rows counted above.
    EXPECT_EQ(live::psql_super(
                  "gis", "SELECT ST_GeometryType(geom), count(*) FROM mixed GROUP BY 1 ORDER BY 1"),
              "ST_Point|6\nST_Polygon|4");
    // SRIDs are read row by row, since this table mixes them: 5 and 1 make its 6 rows.
    EXPECT_EQ(
        live::psql_super("gis", "SELECT ST_SRID(geom), count(*) FROM loose GROUP BY 1 ORDER BY 1"),
        "2263|5\n4326|1");
    // The sampled read relies on the rows lying in id order.
    EXPECT_EQ(live::psql_super(
                  "gis", "SELECT string_agg(id::text, ',') FROM (SELECT id FROM five_k LIMIT 4) s"),
              "1,2,3,4");
    EXPECT_EQ(live::psql_super("many", "SELECT count(*) FROM t01"), "3");
    EXPECT_EQ(live::psql_super("many", "SELECT count(*) FROM geometry_columns"), "70");
    // This database has to stay without PostGIS; installing the extension there would turn the
    // count to 1.
    EXPECT_EQ(
        live::psql_super("plain", "SELECT count(*) FROM pg_extension WHERE extname = 'postgis'"),
        "0");
}

TEST(Fixture, SuperuserStatementsFailLoudly) {
    try {
        live::psql_super("gis", "SELECT * FROM no_such_table");
        // ADD_FAILURE records the failure without throwing, so the handler below does not swallow
        // it.
        ADD_FAILURE() << "a failing statement gave no error";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("no_such_table"), std::string::npos) << e.what();
    }
}

TEST(Fixture, LoginsTakeTheirPasswordOverVerifiedTls) {
    const live::PgFixture& f = live::pg_fixture();
    const std::string base = live::pg_settings("gis");

    const orvella::tests::ProgramRan verified =
        fixt_login(base + " sslmode=verify-full sslrootcert=" + f.ca, f.password);
    EXPECT_EQ(verified.code, 0) << verified.err;
    EXPECT_EQ(verified.out, "t\n");

    // The same login with TLS turned off is expected to succeed, and its "f" shows that the query
    // really tells the two kinds of connection apart.
    const orvella::tests::ProgramRan plain = fixt_login(base + " sslmode=disable", f.password);
    EXPECT_EQ(plain.code, 0) << plain.err;
    EXPECT_EQ(plain.out, "f\n");

    // The password is right and just the authority differs from the first login. The message is
    // matched too, because a server out of reach would also give a nonzero code.
    const orvella::tests::ProgramRan other =
        fixt_login(base + " sslmode=verify-full sslrootcert=" + f.other_ca, f.password);
    EXPECT_NE(other.code, 0);
    EXPECT_NE(other.err.find("certificate verify failed"), std::string::npos) << other.err;

    // No authority is named here, so the refusal has to come from the password, which the message
    // confirms.
    const orvella::tests::ProgramRan wrong =
        fixt_login(base + " sslmode=require", "not-the-password");
    EXPECT_NE(wrong.code, 0);
    EXPECT_NE(wrong.err.find("password authentication failed for user \"gis\""), std::string::npos)
        << wrong.err;
}

}  // namespace
