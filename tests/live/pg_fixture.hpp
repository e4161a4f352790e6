#pragma once
// The live tests' PostgreSQL + PostGIS server: what tests/tools/postgres_fixture.sh
// wrote about it (ctest starts it before the live tests and stops it after),
// and the superuser's own way in for setting up and inspecting a test's state.
#include <string>
#include <string_view>

namespace live {

// The lines of the fixture's fixture.env.
struct PgFixture {
    std::string host;       // 127.0.0.1
    int port = 0;           // the server's TCP port on host
    std::string user;       // the login the tests connect as (gis)
    std::string password;   // its password
    std::string ca;         // the authority that signed the server's certificate
    std::string other_ca;   // an unrelated authority
    std::string socket;     // the folder of the server's local socket
    std::string superuser;  // postgres
    std::string bin;        // the folder of psql, pg_ctl ...
};

// The server of this run, read once. A missing or incomplete fixture.env
// fails the calling test (and throws): a live test never passes without its
// server.
const PgFixture& pg_fixture();

// Runs `sql` in database `db` as the superuser over the local socket (as the
// server's user when the tests run as root) and gives psql's unaligned,
// tuples-only output without its last line break: `psql_super("gis",
// "SELECT count(*) FROM roads")` is "100". Throws std::runtime_error with
// psql's error text when psql fails or the statement does.
std::string psql_super(std::string_view db, std::string_view sql);

// "postgres://gis@127.0.0.1:PORT/db": an address with no password.
std::string pg_url(std::string_view db);
// "host=127.0.0.1 port=PORT dbname=db user=gis": the same as settings.
std::string pg_settings(std::string_view db);

}  // namespace live
