// The MariaDB server the live tests share is what they rely on: its tables
// hold their rows, the login gis reads them over TLS that the fixture's own
// authority verifies for the address 127.0.0.1 only, and a test can run and
// restart a server of its own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/program_runner.hpp"
#include "data/external/runner.hpp"
#include "live/my_fixture.hpp"

namespace {

// The mariadb client logging in over TCP as the tests' login at `host` with
// these extra options, the password passed as MYSQL_PWD to the client alone.
orvella::tests::ProgramRan myfx_login(const live::MyFixture& f, const std::string& host,
                                      std::vector<std::string> options, const std::string& password,
                                      const std::string& sql) {
    // The client accepts --no-defaults only as its first argument; it keeps option files on the
    // machine from changing the result. TCP is forced because the client would otherwise take
    // "localhost" to mean the Unix socket. Batch mode without column names prints bare values
    // separated by tabs, which the tests compare exactly.
    std::vector<std::string> args = {"--no-defaults",    "--protocol=tcp",
                                     "--host=" + host,   "--port=" + std::to_string(f.port),
                                     "--user=" + f.user, "--connect-timeout=30",
                                     "--batch",          "--skip-column-names"};
    // The caller's options follow the fixed ones, so a repeated option takes the caller's value.
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {"--execute", sql});
    return orvella::tests::run_command_line(
        orvella::data::ProgramCommand{f.bin + "/mariadb", args, {{"MYSQL_PWD", password}}});
}

// Prints the variable's name, a tab and the cipher in use. On an unencrypted connection the value
// is empty, so the reply itself tells whether TLS was used.
const char* const kMyfxCipher = "SHOW STATUS LIKE 'Ssl_cipher'";

TEST(MysqlFixture, NamesAServerOnLoopbackWithItsFiles) {
    const live::MyFixture& f = live::my_fixture();
    EXPECT_EQ(f.host, "127.0.0.1");
    EXPECT_GT(f.port, 0);
    EXPECT_EQ(f.user, "gis");
    EXPECT_FALSE(f.password.empty());
    EXPECT_FALSE(f.superuser.empty());
    for (const std::string& file : {f.ca, f.other_ca, f.bin + "/mariadb"}) {
        EXPECT_TRUE(std::filesystem::is_regular_file(file)) << file;
    }
    // A socket is not a regular file, so it can't be checked in the loop above.
    EXPECT_TRUE(std::filesystem::is_socket(f.socket)) << f.socket;
    const std::string port = std::to_string(f.port);
    // With no arguments the login and the database are both gis. An empty database drops the path,
    // and a query is appended after a question mark.
    EXPECT_EQ(live::my_url(), "mysql://gis@127.0.0.1:" + port + "/gis");
    EXPECT_EQ(live::my_url("gis", "", ""), "mysql://gis@127.0.0.1:" + port);
    EXPECT_EQ(live::my_url("other", "gis", live::my_verified_query(f)),
              "mysql://other@127.0.0.1:" + port + "/gis?ssl-mode=verify_ca&ssl-ca=" + f.ca);
}

TEST(MysqlFixture, TablesHoldTheirRows) {
    struct Case {
        const char* table;
        const char* rows;
    };
    // Counts are text because they are compared with the client's output. In the quoted name the
    // doubled backtick stands for a single one inside the name. The tests that open these tables
    // as layers depend on several of these counts.
    const std::vector<Case> cases = {
        {"gis.parcels", "1000000"},
        {"gis.five_k", "5000"},
        {"gis.roads", "100"},
        {"gis.sites", "20"},
        {"gis.mixed", "10"},
        {"gis.nosrid", "5"},
        {"gis.ny", "6"},
        {"gis.ny_declared", "4"},
        {"gis.keyless", "10"},
        {"gis.two", "10"},
        {"gis.empty_lines", "0"},
        {"gis.attrs", "3"},
        {"gis.`we``ird`", "3"},
        {"other.sites", "7"},
    };
    for (const Case& c : cases) {
        // Names the table in a failure message, which would otherwise show two numbers alone.
        SCOPED_TRACE(c.table);
        EXPECT_EQ(live::mariadb_super(std::string("SELECT count(*) FROM ") + c.table), c.rows);
    }
    // The first and the last parcel fix the whole grid: each is 0.02 wide and 0.015 high, and 20 /
    // 0.02 = 1000 columns times 15 / 0.015 = 1000 rows make the million.
    EXPECT_EQ(live::mariadb_super("SELECT ST_AsText(ST_Envelope(geom)) FROM gis.parcels WHERE id "
                                  "IN (1, 1000000) ORDER BY id"),
              "POLYGON((-100 30,-99.98 30,-99.98 30.015,-100 30.015,-100 30))\n"
              "POLYGON((-80.02 44.985,-80 44.985,-80 45,-80.02 45,-80.02 44.985))");
    // The benchmark's box.
    EXPECT_EQ(live::mariadb_super("SELECT count(*) FROM gis.parcels WHERE MBRIntersects(geom, "
                                  "ST_GeomFromText('POLYGON((-99.99 30.005,-96.01 30.005,-96.01 "
                                  "44.99,-99.99 44.99,-99.99 30.005))', 4326))"),
              "200000");
    // Sorting inside GROUP_CONCAT and by the first column makes the text the same on each run.
    // These are the ids that the split by family must return.
    EXPECT_EQ(live::mariadb_super("SELECT ST_GeometryType(geom), count(*), GROUP_CONCAT(id ORDER "
                                  "BY id) FROM gis.mixed GROUP BY 1 ORDER BY 1"),
              "POINT\t6\t1,2,4,5,7,8\nPOLYGON\t4\t3,6,9,10");
    // Each row has SRID 2263 although the catalogue query below gives 0 for this column. That
    // difference is what makes a reader look at the rows to learn the system.
    EXPECT_EQ(live::mariadb_super("SELECT ST_SRID(geom), count(*) FROM gis.ny GROUP BY 1"),
              "2263\t6");
    EXPECT_EQ(live::mariadb_super("SELECT DISTINCT ST_SRID(geom) FROM gis.nosrid"), "0");
    // Declared systems (0: none) and geometry types as the catalogue gives them.
    EXPECT_EQ(live::mariadb_super(
                  "SELECT G_TABLE_NAME, G_GEOMETRY_COLUMN, SRID, GEOMETRY_TYPE FROM "
                  "information_schema.GEOMETRY_COLUMNS WHERE G_TABLE_SCHEMA = 'gis' AND "
                  "G_TABLE_NAME IN ('parcels', 'mixed', 'ny', 'ny_declared', 'two') ORDER BY 1, 2"),
              "mixed\tgeom\t4326\t0\n"
              "ny\tgeom\t0\t0\n"
              "ny_declared\tgeom\t2263\t1\n"
              "parcels\tgeom\t4326\t3\n"
              "two\tcentre\t4326\t1\n"
              "two\tgeom\t4326\t3");
    EXPECT_EQ(live::mariadb_super("SELECT COLUMN_NAME FROM information_schema.STATISTICS WHERE "
                                  "TABLE_SCHEMA = 'gis' AND TABLE_NAME = 'parcels' AND "
                                  "INDEX_TYPE = 'SPATIAL'"),
              "geom");
    // No index at all means no primary key either, so a reader has no key to take ids from and
    // must number the rows.
    EXPECT_EQ(live::mariadb_super("SELECT count(*) FROM information_schema.STATISTICS WHERE "
                                  "TABLE_SCHEMA = 'gis' AND TABLE_NAME = 'keyless'"),
              "0");
    // The sampled read relies on the rows lying in id order.
    EXPECT_EQ(live::mariadb_super("SELECT GROUP_CONCAT(id) FROM (SELECT id FROM gis.five_k LIMIT "
                                  "4) s"),
              "1,2,3,4");
    // The blob is printed as hex because its raw bytes, a zero among them, wouldn't compare well
    // as text. The last row is NULL in each column read here.
    EXPECT_EQ(live::mariadb_super("SELECT c_bigint_u, c_bool, c_time, c_set, HEX(c_blob) FROM "
                                  "gis.attrs ORDER BY id"),
              "1234567890123\t1\t12:34:56\ta,c\tDEADBEEF\n"
              "18446744073709551615\t127\t-838:59:59\ta,b,c\t00FF\n"
              "NULL\tNULL\tNULL\tNULL\tNULL");
}

TEST(MysqlFixture, SuperuserStatementsFailLoudly) {
    // A try block instead of EXPECT_THROW, so that the message can be checked as well: it has to
    // name the table that the statement failed on.
    try {
        live::mariadb_super("SELECT * FROM gis.no_such_table");
        ADD_FAILURE() << "a failing statement gave no error";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("no_such_table"), std::string::npos) << e.what();
    }
}

TEST(MysqlFixture, LoginsTakeTheirPasswordOverVerifiedTls) {
    const live::MyFixture& f = live::my_fixture();
    const std::vector<std::string> verify = {"--ssl-verify-server-cert", "--ssl-ca=" + f.ca};

    const auto verified = myfx_login(f, f.host, verify, f.password, kMyfxCipher);
    EXPECT_EQ(verified.code, 0) << verified.err;
    // Only the start is compared, since the exact cipher depends on the TLS libraries at both
    // ends. The suites of TLS 1.3 have names beginning with TLS_.
    EXPECT_TRUE(verified.out.starts_with("Ssl_cipher\tTLS")) << verified.out;

    // The server doesn't insist on TLS: the same login works unencrypted, and the cipher's value
    // is empty.
    const auto plain = myfx_login(f, f.host, {"--skip-ssl"}, f.password, kMyfxCipher);
    EXPECT_EQ(plain.code, 0) << plain.err;
    EXPECT_EQ(plain.out, "Ssl_cipher\t\n");

    // The second authority didn't sign the server's certificate, so verification fails. Error 2026
    // is the client's own code for a failed TLS connection, which sets this apart from a refused
    // password.
    const auto other = myfx_login(f, f.host, {"--ssl-verify-server-cert", "--ssl-ca=" + f.other_ca},
                                  f.password, kMyfxCipher);
    EXPECT_NE(other.code, 0);
    EXPECT_NE(other.err.find("ERROR 2026"), std::string::npos) << other.err;

    // The certificate names 127.0.0.1 only: the chain holds, the name not.
    const auto by_name = myfx_login(f, "localhost", verify, f.password, kMyfxCipher);
    EXPECT_NE(by_name.code, 0);
    EXPECT_NE(by_name.err.find("Validation of SSL server certificate failed"), std::string::npos)
        << by_name.err;

    // The refusal comes from the server, so the connection itself was made and the password alone
    // was at fault.
    const auto wrong = myfx_login(f, f.host, {"--ssl"}, "not-the-password", "SELECT 1");
    EXPECT_NE(wrong.code, 0);
    EXPECT_NE(wrong.err.find("Access denied for user 'gis'@'127.0.0.1'"), std::string::npos)
        << wrong.err;
}

TEST(MysqlFixture, TheLoginReadsAndLoadsOnlyTheScratchTable) {
    const live::MyFixture& f = live::my_fixture();
    // Loading a local file has to be allowed at both ends: here by the server, and below by the
    // client's --local-infile=1.
    EXPECT_EQ(live::mariadb_super("SELECT @@local_infile, @@have_ssl"), "1\tYES");

    const auto denied = myfx_login(f, f.host, {}, f.password, "CREATE TABLE gis.nope (id INT)");
    EXPECT_NE(denied.code, 0);
    EXPECT_NE(denied.err.find("CREATE command denied"), std::string::npos) << denied.err;

    // The process id in the name keeps test runs going on at the same time from writing to one
    // file.
    const std::filesystem::path rows =
        std::filesystem::temp_directory_path() / ("myfx_rows_" + std::to_string(::getpid()));
    {
        // The inner block closes the stream, and so writes out its buffer, before the client opens
        // the file. Tabs between values and a newline after each row are the separators LOAD DATA
        // expects by default.
        std::ofstream out(rows);
        out << "1\tmyfx-loaded\n2\tmyfx-lines\n";
    }
    // Other tests load their own rows into the table: this one counts and
    // removes only its own.
    const auto loaded = myfx_login(
        f, f.host, {"--local-infile=1", "--database=gis"}, f.password,
        "LOAD DATA LOCAL INFILE '" + rows.string() +
            "' INTO TABLE scratch; SELECT count(*) FROM scratch WHERE txt LIKE 'myfx-%'; "
            "DELETE FROM scratch WHERE txt LIKE 'myfx-%'");
    // Removed before the checks, so the file is gone whether or not they pass.
    std::filesystem::remove(rows);
    EXPECT_EQ(loaded.code, 0) << loaded.err;
    // Of the three statements just the SELECT prints anything, so the output is the count of the
    // two loaded rows.
    EXPECT_EQ(loaded.out, "2\n");
    EXPECT_EQ(live::mariadb_super("SELECT count(*) FROM gis.scratch WHERE txt LIKE 'myfx-%'"), "0");
}

TEST(MysqlFixture, APrivateServerRestartsWithoutTls) {
    const std::string dir =
        (std::filesystem::temp_directory_path() / ("myfx_private_" + std::to_string(::getpid())))
            .string();
    const live::MyFixture shared = live::my_fixture();
    // The flag false starts the server with TLS, as the YES below shows; the restart passes true
    // to turn it off. This server's parcels table has 10000 rows, not the shared server's million.
    const live::MyFixture mine = live::start_private_mariadb(dir, false);
    EXPECT_NE(mine.port, shared.port);
    EXPECT_NE(mine.password, shared.password);
    EXPECT_EQ(live::mariadb_super(mine, "SELECT @@have_ssl, count(*) FROM gis.parcels"),
              "YES\t10000");
    const auto before =
        myfx_login(mine, mine.host, {"--ssl-verify-server-cert", "--ssl-ca=" + mine.ca},
                   mine.password, kMyfxCipher);
    EXPECT_EQ(before.code, 0) << before.err;

    // The restart finds the server by its directory. Port and password must survive it, so that a
    // client holding the old settings can still connect, while the path of the authority's file
    // comes back empty.
    const live::MyFixture plain = live::restart_private_mariadb(dir, true);
    EXPECT_EQ(plain.port, mine.port);
    EXPECT_EQ(plain.password, mine.password);
    EXPECT_TRUE(plain.ca.empty());
    EXPECT_EQ(live::mariadb_super(plain, "SELECT @@have_ssl"), "DISABLED");
    // The authority's files stay; the server offers no TLS to check.
    const auto after =
        myfx_login(plain, plain.host, {"--ssl-verify-server-cert", "--ssl-ca=" + mine.ca},
                   plain.password, kMyfxCipher);
    EXPECT_NE(after.code, 0);
    EXPECT_NE(after.err.find("ERROR 2026"), std::string::npos) << after.err;
    // Shows that the server is up and takes the login, so the failure above was due to the missing
    // TLS and not to a server that hadn't started.
    const auto unencrypted =
        myfx_login(plain, plain.host, {"--skip-ssl"}, plain.password, kMyfxCipher);
    EXPECT_EQ(unencrypted.out, "Ssl_cipher\t\n") << unencrypted.err;

    // Stopping also deletes the directory, so the name can be used again and nothing is left
    // behind in the temporary folder.
    live::stop_private_mariadb(dir);
    EXPECT_FALSE(std::filesystem::exists(dir));
}

}  // namespace
