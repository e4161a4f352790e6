/*
 * Reads what the fixture script wrote about a MariaDB server and gives the tests their ways to
 * reach it. The shared server's file is parsed on first use and kept behind a mutex; the overloads
 * without a fixture argument pass that shared one on to those that take one. Private servers are
 * started and restarted through the script, and their file is read again afterwards, so each
 * returned MyFixture is a snapshot of that moment. Failures are thrown as std::runtime_error,
 * except in stopping a server, which records a test failure instead.
 */
#include "live/my_fixture.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <vector>

#include "data/external/runner.hpp"

namespace live {
namespace {

std::string myfx_env_path(const std::string& dir) {
    return dir + "/fixture.env";
}

// A fixture from its file; the reason it is unusable otherwise.
std::optional<MyFixture> myfx_read(const std::string& dir, std::string& why) {
    const std::string path = myfx_env_path(dir);
    std::ifstream in(path);
    if (!in) {
        why = "no " + path +
              ": the MariaDB fixture did not start (ctest runs "
              "tests/tools/mariadb_fixture.sh start first; run the live tests through ctest)";
        return std::nullopt;
    }
    std::map<std::string, std::string, std::less<>> values;
    for (std::string line; std::getline(in, line);) {
        // Splitting at the first = keeps later ones in the value: A=b=c gives key A and value b=c.
        // Lines without = are skipped, and a repeated key keeps its last value.
        const auto eq = line.find('=');
        if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    // Missing keys are gathered rather than reported one at a time, as in "PATH lacks MYFIX_USER,
    // MYFIX_BIN". This needs why to be empty on entry: leftover text would lose the path and make
    // a complete file count as unusable. With may_be_empty the value may be empty, but the key
    // must still be there.
    const auto take = [&](std::string_view key, std::string& into, bool may_be_empty = false) {
        const auto it = values.find(key);
        if (it == values.end() || (it->second.empty() && !may_be_empty)) {
            why += (why.empty() ? path + " lacks " : ", ") + std::string(key);
            return;
        }
        into = it->second;
    };
    MyFixture f;
    std::string port;
    take("MYFIX_HOST", f.host);
    take("MYFIX_PORT", port);
    take("MYFIX_USER", f.user);
    take("MYFIX_PASSWORD", f.password);
    take("MYFIX_CA", f.ca, true);  // empty: the server runs without TLS
    take("MYFIX_OTHER_CA", f.other_ca);
    take("MYFIX_SOCKET", f.socket);
    take("MYFIX_SUPERUSER", f.superuser);
    take("MYFIX_BIN", f.bin);
    take("MYFIX_DIR", f.dir);
    // Leaving before the port is parsed means an absent port is reported as lacking, not as a bad
    // number.
    if (!why.empty()) return std::nullopt;
    // The whole text must be a number: "3306x" parses but stops short of the end, "70000" is read
    // in full and fails the range check, and 0 is refused as well.
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), f.port);
    if (ec != std::errc() || end != port.data() + port.size() || f.port <= 0 || f.port > 65535) {
        why = path + ": MYFIX_PORT '" + port + "' is no port";
        return std::nullopt;
    }
    return f;
}

// Reads the file on every call, unlike my_fixture, because a restart can change what a private
// server's file says.
MyFixture myfx_read_or_throw(const std::string& dir) {
    std::string why;
    auto fixture = myfx_read(dir, why);
    if (!fixture) throw std::runtime_error(why);
    return *fixture;
}

// The fixture script with these arguments; its output when it fails.
void myfx_script(const std::vector<std::string>& args) {
    // The script's path comes first and args follow it, giving for example /bin/bash SCRIPT stop
    // DIR. args must not be empty, since the error text below takes its first entry as the
    // action's name.
    orvella::data::ProgramCommand command{"/bin/bash", {ORVELLA_MY_FIXTURE_SCRIPT}, {}};
    command.args.insert(command.args.end(), args.begin(), args.end());
    orvella::data::RunOptions options;
    options.limit_seconds = 300;
    options.display_name = "mariadb_fixture.sh";
    auto ran = orvella::data::ProgramRunner::run(command, options);
    if (!ran) throw std::runtime_error("mariadb_fixture.sh: " + ran.error().to_text());
    if (ran->exit_code != 0) {
        throw std::runtime_error("mariadb_fixture.sh " + args.front() + " (" +
                                 orvella::data::exit_status_text(*ran) +
                                 "): " + std::string(ran->err.begin(), ran->err.end()));
    }
}

}  // namespace

const MyFixture& my_fixture() {
    static std::mutex mutex;
    static std::optional<MyFixture> fixture;
    std::lock_guard lock(mutex);
    // A failed read is not kept, so each later test tries again and fails on its own account. Once
    // set, the value is not replaced, which keeps the returned references valid.
    if (!fixture) {
        std::string why;
        fixture = myfx_read(ORVELLA_MY_FIXTURE_DIR, why);
        if (!fixture) {
            // Recorded before the throw, so the test fails even if its caller catches the
            // exception.
            ADD_FAILURE() << why;
            throw std::runtime_error(why);
        }
    }
    return *fixture;
}

std::string mariadb_super(std::string_view sql) {
    return mariadb_super(my_fixture(), sql);
}

// --no-defaults has to be the first option for the client to honour it; it keeps the machine's
// option files from changing the login or the output.
std::string mariadb_super(const MyFixture& f, std::string_view sql) {
    // Socket authentication: the account running the tests is the superuser.
    orvella::data::ProgramCommand command{
        f.bin + "/mariadb",
        {"--no-defaults", "--protocol=socket", "--socket=" + f.socket, "--user=" + f.superuser,
         "--batch", "--skip-column-names", "--execute", std::string(sql)},
        {}};
    orvella::data::RunOptions options;
    options.limit_seconds = 600;
    options.display_name = "mariadb";
    auto ran = orvella::data::ProgramRunner::run(command, options);
    if (!ran) throw std::runtime_error("mariadb_super: " + ran.error().to_text());
    std::string out(ran->out.begin(), ran->out.end());
    if (ran->exit_code != 0) {
        const std::string err(ran->err.begin(), ran->err.end());
        throw std::runtime_error("mariadb_super (" + orvella::data::exit_status_text(*ran) +
                                 "): " + err);
    }
    // One line break goes, and those between rows stay: "1\n2\n" becomes "1\n2". A statement
    // without output gives an empty string.
    if (out.ends_with('\n')) out.pop_back();
    return out;
}

std::string my_url(std::string_view user, std::string_view db, std::string_view query) {
    return my_url(my_fixture(), user, db, query);
}

std::string my_url(const MyFixture& f, std::string_view user, std::string_view db,
                   std::string_view query) {
    std::string url = "mysql://" + std::string(user) + "@" + f.host + ":" + std::to_string(f.port);
    if (!db.empty()) url += "/" + std::string(db);
    if (!query.empty()) url += "?" + std::string(query);
    return url;
}

std::string my_verified_query(const MyFixture& f) {
    return "ssl-mode=verify_ca&ssl-ca=" + f.ca;
}

MyFixture start_private_mariadb(const std::string& dir, bool no_tls) {
    std::vector<std::string> args = {"start", dir, "--small", "--stop-after-parent"};
    if (no_tls) args.emplace_back("--no-tls");
    myfx_script(args);
    return myfx_read_or_throw(dir);
}

// Take the returned fixture for later connections. A caller that still needs the old authority
// after a restart without TLS must keep the earlier copy, as that server's ca is empty.
MyFixture restart_private_mariadb(const std::string& dir, bool no_tls) {
    std::vector<std::string> args = {"restart", dir};
    if (no_tls) args.emplace_back("--no-tls");
    myfx_script(args);
    return myfx_read_or_throw(dir);
}

// Catching here lets a destructor call this: an exception escaping during unwinding would end the
// whole test program.
void stop_private_mariadb(const std::string& dir) {
    try {
        myfx_script({"stop", dir});
    } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
    }
}

}  // namespace live
