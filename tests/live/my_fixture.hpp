#pragma once
// The live tests' MariaDB server: what tests/tools/mariadb_fixture.sh wrote
// about it (ctest starts it before the live tests and stops it after), the
// superuser's own way in for setting up and inspecting a test's state, and
// private servers of a test's own (to restart without TLS, say).
#include <string>
#include <string_view>

namespace live {

// The lines of a fixture's fixture.env.
struct MyFixture {
    std::string host;       // 127.0.0.1
    int port = 0;           // the server's TCP port on host
    std::string user;       // the login the tests connect as (gis)
    std::string password;   // its password
    std::string ca;         // the authority that signed the server's certificate; empty: no TLS
    std::string other_ca;   // an unrelated authority
    std::string socket;     // the server's local socket (the superuser's way in)
    std::string superuser;  // root (socket authentication)
    std::string bin;        // the folder of the mariadb client programs
    std::string dir;        // the fixture's folder
};

// The shared server of this run, read once. A missing or incomplete
// fixture.env fails the calling test (and throws): a live test never passes
// without its server.
const MyFixture& my_fixture();

// Runs `sql` as the superuser over the local socket with the mariadb client
// and gives its batch output (tab-separated, no column names, NULL as
// "NULL") without its last line break: `mariadb_super("SELECT count(*) FROM
// gis.roads")` is "100". Throws std::runtime_error with the client's error
// text when the client fails or a statement does.
std::string mariadb_super(std::string_view sql);
// The same on another fixture's server.
std::string mariadb_super(const MyFixture& fixture, std::string_view sql);

// "mysql://gis@127.0.0.1:PORT/db?query": an address with no password; no
// "/db" when `db` is empty, no "?query" when `query` is.
std::string my_url(std::string_view user = "gis", std::string_view db = "gis",
                   std::string_view query = "");
std::string my_url(const MyFixture& fixture, std::string_view user, std::string_view db,
                   std::string_view query);
// "ssl-mode=verify_ca&ssl-ca=CA": the query of a connection that checks the
// server's certificate against the fixture's own authority.
std::string my_verified_query(const MyFixture& fixture);

// A server of the calling test's own under `dir` (made by the script; any
// previous one there is stopped first), with the same databases as the
// shared one (but a fresh port, password and authority), with TLS or
// without. It is stopped when the test program ends without stopping it.
// Throws std::runtime_error with the script's output when it fails.
MyFixture start_private_mariadb(const std::string& dir, bool no_tls);
// Stops the server of `dir` and starts it again on the same port with the
// same data and password, with TLS (the same authority) or without.
MyFixture restart_private_mariadb(const std::string& dir, bool no_tls);
// Stops the server of `dir` and removes its files. Never throws.
void stop_private_mariadb(const std::string& dir);

}  // namespace live
