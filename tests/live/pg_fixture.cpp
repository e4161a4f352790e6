/*
 * Turns the key=value file that describes the run's PostgreSQL server into one PgFixture and
 * builds the ways to reach that server on top of it. The first successful read is kept for the
 * whole process behind a mutex, and psql_super, pg_url and pg_settings all go through that
 * accessor, so an unusable file stops whichever is called first. psql_super runs the psql program
 * over the local socket; the two address builders only format text for the TCP host and leave the
 * password out.
 */
#include "live/pg_fixture.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <charconv>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "data/external/runner.hpp"

namespace live {
namespace {

std::string pgfix_env_path() {
    return std::string(ORVELLA_PG_FIXTURE_DIR) + "/fixture.env";
}

// The fixture from its file; the reason it is unusable otherwise.
std::optional<PgFixture> pgfix_read(std::string& why) {
    const std::string path = pgfix_env_path();
    std::ifstream in(path);
    if (!in) {
        why = "no " + path +
              ": the PostgreSQL fixture did not start (ctest runs "
              "tests/tools/postgres_fixture.sh start first; run the live tests through ctest)";
        return std::nullopt;
    }
    std::map<std::string, std::string, std::less<>> values;
    // Splits at the first '=', so a value may contain further ones. A line without '=' is skipped,
    // a repeated key keeps its last value, and nothing is trimmed or unquoted.
    for (std::string line; std::getline(in, line);) {
        const auto eq = line.find('=');
        if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    // Gathers every missing or empty key into one message instead of stopping at the first:
    // without port and CA it reads "<path> lacks PGFIX_PORT, PGFIX_CA". This needs why to be empty
    // on entry, since any text in it counts as a failure below.
    const auto take = [&](std::string_view key, std::string& into) {
        const auto it = values.find(key);
        if (it == values.end() || it->second.empty()) {
            why += (why.empty() ? path + " lacks " : ", ") + std::string(key);
            return;
        }
        into = it->second;
    };
    PgFixture f;
    std::string port;
    take("PGFIX_HOST", f.host);
    take("PGFIX_PORT", port);
    take("PGFIX_USER", f.user);
    take("PGFIX_PASSWORD", f.password);
    take("PGFIX_CA", f.ca);
    take("PGFIX_OTHER_CA", f.other_ca);
    take("PGFIX_SOCKET", f.socket);
    take("PGFIX_SUPERUSER", f.superuser);
    take("PGFIX_BIN", f.bin);
    if (!why.empty()) return std::nullopt;
    // The number must use up the whole string, so "5432x" and " 5432" are refused as well as 0 and
    // 70000. The range check also lets the tests narrow the port to 16 bits without loss.
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), f.port);
    if (ec != std::errc() || end != port.data() + port.size() || f.port <= 0 || f.port > 65535) {
        why = path + ": PGFIX_PORT '" + port + "' is no port";
        return std::nullopt;
    }
    return f;
}

// runuser, which starts psql as the server's user when the tests run as root.
std::string pgfix_runuser() {
    for (const char* p : {"/usr/sbin/runuser", "/sbin/runuser", "/usr/bin/runuser"}) {
        if (::access(p, X_OK) == 0) return p;
    }
    throw std::runtime_error(
        "psql_super: running as root needs runuser to start psql as the server's user");
}

}  // namespace

const PgFixture& pg_fixture() {
    static std::mutex mutex;
    static std::optional<PgFixture> fixture;
    std::lock_guard lock(mutex);
    // Only a success is stored. After a failure the next caller reads the file again and records a
    // failure for its own test.
    if (!fixture) {
        std::string why;
        fixture = pgfix_read(why);
        if (!fixture) {
            // Recorded before the throw, so the test fails even where the exception is caught.
            ADD_FAILURE() << why;
            throw std::runtime_error(why);
        }
    }
    return *fixture;
}

std::string psql_super(std::string_view db, std::string_view sql) {
    const PgFixture& f = pg_fixture();
    std::vector<std::string> psql = {f.bin + "/psql",
                                     "-X",
                                     "-A",
                                     "-t",
                                     "-q",
                                     "-v",
                                     "ON_ERROR_STOP=1",
                                     "-h",
                                     f.socket,
                                     "-p",
                                     std::to_string(f.port),
                                     "-U",
                                     f.superuser,
                                     "-d",
                                     std::string(db),
                                     "-c",
                                     std::string(sql)};
    orvella::data::ProgramCommand command;
    // The superuser's name serves both as the system account for runuser and as the database role.
    // "--" ends runuser's own options, so "-X" and the rest reach psql.
    if (::geteuid() == 0) {
        command.program = pgfix_runuser();
        command.args = {"-u", f.superuser, "--"};
        command.args.insert(command.args.end(), psql.begin(), psql.end());
    } else {
        command.program = psql.front();
        command.args.assign(psql.begin() + 1, psql.end());
    }
    orvella::data::RunOptions options;
    options.limit_seconds = 600;
    options.display_name = "psql";
    auto ran = orvella::data::ProgramRunner::run(command, options);
    if (!ran) throw std::runtime_error("psql_super: " + ran.error().to_text());
    std::string out(ran->out.begin(), ran->out.end());
    if (ran->exit_code != 0) {
        const std::string err(ran->err.begin(), ran->err.end());
        throw std::runtime_error("psql_super (" + orvella::data::exit_status_text(*ran) +
                                 "): " + err);
    }
    // Takes off one line break only: rows stay separated by the inner ones, and a statement
    // without rows gives "".
    if (out.ends_with('\n')) out.pop_back();
    return out;
}

std::string pg_url(std::string_view db) {
    const PgFixture& f = pg_fixture();
    // Nothing is percent-encoded, so db has to be a plain name.
    return "postgres://" + f.user + "@" + f.host + ":" + std::to_string(f.port) + "/" +
           std::string(db);
}

std::string pg_settings(std::string_view db) {
    const PgFixture& f = pg_fixture();
    return "host=" + f.host + " port=" + std::to_string(f.port) + " dbname=" + std::string(db) +
           " user=" + f.user;
}

}  // namespace live
