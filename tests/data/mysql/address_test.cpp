#include "data/mysql/address.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "data/db/session_passwords.hpp"

namespace orvella::data::mysql {
namespace {

using MyaVars = std::map<std::string, std::string, std::less<>>;

Environment mya_env(MyaVars vars) {
    return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
        const auto it = vars.find(name);
        if (it == vars.end()) return std::nullopt;
        return it->second;
    };
}

// The settings of a bare address with USER=tester.
MysqlSettings mya_defaults() {
    MysqlSettings s;
    s.host = "localhost";
    s.user = "tester";
    return s;
}

struct MyaCase {
    const char* address;
    std::function<void(MysqlSettings&)> change;  // from mya_defaults()
};

TEST(MysqlAddress, AddressesGiveSettings) {
    const std::vector<MyaCase> cases = {
        {"mysql://", [](auto&) {}},
        {"  MySQL://\t", [](auto&) {}},
        {"\u00a0mariadb://dbhost/gis\u3000",
         [](auto& s) {
             s.host = "dbhost";
             s.database = "gis";
         }},
        {"mysql://alice@[::1]:3307/gis",
         [](auto& s) {
             s.user = "alice";
             s.host = "::1";
             s.port = 3307;
             s.database = "gis";
         }},
        {"mysql://[::1]/gis",
         [](auto& s) {
             s.host = "::1";
             s.database = "gis";
         }},
        // Whatever follows the "]" other than ":" is ignored.
        {"mysql://[fe80::1]x9/gis",
         [](auto& s) {
             s.host = "fe80::1";
             s.database = "gis";
         }},
        {"mysql://[::1]:", [](auto& s) { s.host = "::1"; }},
        {"mysql://dbhost:", [](auto& s) { s.host = "dbhost"; }},
        {"mysql://dbhost:+3307",
         [](auto& s) {
             s.host = "dbhost";
             s.port = 3307;
         }},
        {"mysql://dbhost:65535",
         [](auto& s) {
             s.host = "dbhost";
             s.port = 65535;
         }},
        {"mysql://dbhost:0",
         [](auto& s) {
             s.host = "dbhost";
             s.port = 0;
         }},
        // The last ":" splits host and port.
        {"mysql://a:b:3310",
         [](auto& s) {
             s.host = "a:b";
             s.port = 3310;
         }},
        {"mysql://:3310/", [](auto& s) { s.port = 3310; }},
        {"mysql://al%40ice@dbhost",
         [](auto& s) {
             s.user = "al@ice";
             s.host = "dbhost";
         }},
        {"mysql://@dbhost", [](auto& s) { s.host = "dbhost"; }},
        // A password in the address never reaches the settings.
        {"mysql://bob:s3cret@dbhost:3306/gis?password=other",
         [](auto& s) {
             s.user = "bob";
             s.host = "dbhost";
             s.database = "gis";
         }},
        {"mysql://h//gis/?x=1",
         [](auto& s) {
             s.host = "h";
             s.database = "gis";
         }},
        {"mysql://h/my%20db#frag",
         [](auto& s) {
             s.host = "h";
             s.database = "my db";
         }},
        {"mysql://h?SSL_MODE=Verify-Identity&ssl_ca=C%3A%5Cca.pem",
         [](auto& s) {
             s.host = "h";
             s.tls = TlsMode::Verify;
             s.verify_host = true;
             s.ca_file = "C:\\ca.pem";
         }},
        {"mysql://h?ssl-mode=verify_ca&ssl-ca=system",
         [](auto& s) {
             s.host = "h";
             s.tls = TlsMode::Verify;
         }},
        {"mysql://h?ssl-mode=VERIFY-CA&ssl-ca=",
         [](auto& s) {
             s.host = "h";
             s.tls = TlsMode::Verify;
         }},
        // "system" is a path in any other letter case.
        {"mysql://h?sslmode=verify_full&sslrootcert=System",
         [](auto& s) {
             s.host = "h";
             s.tls = TlsMode::Verify;
             s.verify_host = true;
             s.ca_file = "System";
         }},
        {"mysql://h?ssl-ca=ca.pem", [](auto& s) { s.host = "h"; }},
        {"mysql://h?ssl-ca=ca.pem&ssl-mode=required",
         [](auto& s) {
             s.host = "h";
             s.tls = TlsMode::Required;
         }},
        {"mysql://h?ssl-mode=disabled&&",
         [](auto& s) {
             s.host = "h";
             s.tls = TlsMode::Disabled;
         }},
        {"mysql://h?sslmode=disable",
         [](auto& s) {
             s.host = "h";
             s.tls = TlsMode::Disabled;
         }},
        {"mysql://h?ssl-mode=require",
         [](auto& s) {
             s.host = "h";
             s.tls = TlsMode::Required;
         }},
        // The last of a key given twice counts.
        {"mysql://h?ssl-mode=disabled&ssl_mode=prefer", [](auto& s) { s.host = "h"; }},
        {"mysql://h?ssl-mode=preferred", [](auto& s) { s.host = "h"; }},
        // Keys are not decoded: this is no mode option.
        {"mysql://h?ssl%2Dmode=bogus", [](auto& s) { s.host = "h"; }},
        {"mysql://h?unknown=1&flag", [](auto& s) { s.host = "h"; }},
        {"mysql://h?connect_timeout=0", [](auto& s) { s.host = "h"; }},
        {"mysql://h?connect-timeout=abc", [](auto& s) { s.host = "h"; }},
        {"mysql://h?connect-timeout=-5", [](auto& s) { s.host = "h"; }},
        {"mysql://h?connect-timeout=%2B", [](auto& s) { s.host = "h"; }},
        {"mysql://h?connect-timeout=99999999999999999999", [](auto& s) { s.host = "h"; }},
        {"mysql://h?connect-timeout=+30",
         [](auto& s) {
             s.host = "h";
             s.connect_timeout = 30;
         }},
        {"mysql://h?Connect_Timeout=%2045%20",
         [](auto& s) {
             s.host = "h";
             s.connect_timeout = 45;
         }},
    };
    const Environment env = mya_env({{"USER", "tester"}, {"USERNAME", "other"}});
    for (const MyaCase& c : cases) {
        MysqlSettings want = mya_defaults();
        c.change(want);
        const auto got = parse_mysql_address(c.address, env);
        ASSERT_TRUE(got.has_value()) << c.address << ": " << got.error().text();
        EXPECT_EQ((*got), want) << c.address;
    }
}

TEST(MysqlAddress, FailuresTellTheConnection) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"postgres://h/gis", "not a mysql:// address"},
        {"mysql:/h", "not a mysql:// address"},
        {"", "not a mysql:// address"},
        {" mysqlx://h", "not a mysql:// address"},
        {"mysql://[::1", "an unterminated [address]"},
        {"mysql://u@[::1/gis", "an unterminated [address]"},
        {"mysql://dbhost:65536", "port '65536'"},
        {"mysql://dbhost:-1", "port '-1'"},
        {"mysql://dbhost:+", "port '+'"},
        {"mysql://dbhost:-", "port '-'"},
        {"mysql://dbhost:++1", "port '++1'"},
        {"mysql://dbhost:33a", "port '33a'"},
        {"mysql://[::1]:99999/gis", "port '99999'"},
        {"mysql://dbhost:00000000000000000000001x", "port '00000000000000000000001x'"},
        {"mysql://h?sslmode=allow", "ssl-mode 'allow'"},
        {"mysql://h?ssl-mode=Verify-Something", "ssl-mode 'verify_something'"},
        {"mysql://h?ssl-mode", "ssl-mode ''"},
        // A scheme failure comes before a port failure.
        {"http://h:99999", "not a mysql:// address"},
        // The port is read before the options.
        {"mysql://h:x?ssl-mode=allow", "port 'x'"},
    };
    for (const auto& [address, detail] : cases) {
        const auto got = parse_mysql_address(address, mya_env({}));
        ASSERT_FALSE(got.has_value()) << address;
        EXPECT_EQ(got.error().kind(), DataError::Kind::Message) << address;
        EXPECT_EQ(got.error().text(), "the connection: " + detail) << address;
    }
}

TEST(MysqlAddress, MessagesQuoteAShortPieceOfTheAddress) {
    const std::string port(5000, '9');
    const auto got = parse_mysql_address("mysql://h:" + port, mya_env({}));
    ASSERT_FALSE(got.has_value());
    const std::string text = got.error().text();
    EXPECT_TRUE(text.starts_with("the connection: port '999")) << text;
    EXPECT_LT(text.size(), 200U);
    const auto mode =
        parse_mysql_address("mysql://h?ssl-mode=" + std::string(5000, 'x'), mya_env({}));
    ASSERT_FALSE(mode.has_value());
    EXPECT_LT(mode.error().text().size(), 200U);
}

TEST(MysqlAddress, MessagesNeverCarryTheWrittenPassword) {
    const std::vector<std::string> addresses = {
        "mysql://u:Pw9secret@h:99999/gis", "mysql://u:Pw9se@cret@h:x",
        "mysql://u:Pw9/se?cret@h:x",       "mysql://u@h:x?password=Pw9secret",
        "mysql://u@h:x?pass=Pw9secret",    "mysql://u:Pw9secret@[::1",
    };
    for (const std::string& address : addresses) {
        const auto got = parse_mysql_address(address, mya_env({}));
        ASSERT_FALSE(got.has_value()) << address;
        EXPECT_EQ(got.error().text().find("Pw9"), std::string::npos)
            << address << " gave " << got.error().text();
    }
}

TEST(MysqlAddress, MissingUserComesFromTheEnvironment) {
    struct UserCase {
        MyaVars vars;
        const char* user;
    };
    const std::vector<UserCase> cases = {
        {{{"USER", "u1"}, {"USERNAME", "u2"}}, "u1"},
        {{{"USER", ""}, {"USERNAME", "u2"}}, "u2"},
        {{{"USER", "bad\xff"}, {"USERNAME", "u2"}}, "u2"},
        {{{"USERNAME", "u2"}}, "u2"},
        {{{"USERNAME", "\xc3"}}, "root"},
        {{}, "root"},
    };
    for (const UserCase& c : cases) {
        const auto got = parse_mysql_address("mysql://h", mya_env(c.vars));
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ((*got).user, c.user);
        // An address's user wins over every variable.
        const auto named = parse_mysql_address("mysql://zed@h", mya_env(c.vars));
        ASSERT_TRUE(named.has_value());
        EXPECT_EQ((*named).user, "zed");
    }
}

TEST(MysqlAddress, PasswordComesFromTheSessionTableOrMysqlPwd) {
    const std::string address = "mysql://bob:written@myq-password-test-host/gis";
    const Environment env = mya_env({{"MYSQL_PWD", "from env"}});
    EXPECT_EQ(resolve_password(address, true, env), "from env");
    EXPECT_EQ(resolve_password(address, false, env), std::nullopt);
    EXPECT_EQ(resolve_password(address, true, mya_env({{"MYSQL_PWD", ""}})), std::nullopt);
    EXPECT_EQ(resolve_password(address, true, mya_env({{"MYSQL_PWD", "x\xff"}})), std::nullopt);
    EXPECT_EQ(resolve_password(address, true, mya_env({})), std::nullopt);

    // A remembered password wins, even an empty one, and only under the very
    // text given (not trimmed).
    db::SessionPasswords::remember(address, "");
    EXPECT_EQ(resolve_password(address, true, env), "");
    EXPECT_EQ(resolve_password(address, false, env), "");
    EXPECT_EQ(resolve_password(" " + address, true, env), "from env");
    db::SessionPasswords::remember(address, "remembered");
    EXPECT_EQ(resolve_password(address, false, env), "remembered");
    db::SessionPasswords::set_or_clear(address, "myq-tag", std::nullopt);
    db::SessionPasswords::remember(address, "");
    // Settings never carry the written password anywhere.
    const auto settings = parse_mysql_address(address, env);
    ASSERT_TRUE(settings.has_value());
    EXPECT_EQ((*settings).user, "bob");
    EXPECT_EQ((*settings).host, "myq-password-test-host");
}

// The variables are taken out of the process in a child, which the test's
// own environment does not outlive.
TEST(MysqlAddress, IsolateEnvironmentTakesClientVariables) {
    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        ::setenv("MYSQL_PWD", "pw", 1);
        ::setenv("MYSQL_HOST", "elsewhere", 1);
        ::setenv("LIBMYSQL_PLUGIN_DIR", "/tmp/plugins", 1);
        ::setenv("MARIADB_MYA_TEST", "m", 1);
        ::setenv("NOTMYSQL_MYA", "kept", 1);
        ::setenv("USER", "liveuser", 1);
        int failures = process_environment()("MYSQL_PWD") == "pw" ? 0 : 1;
        isolate_environment();
        isolate_environment();
        const Environment env = process_environment();
        for (const char* name :
             {"MYSQL_PWD", "MYSQL_HOST", "LIBMYSQL_PLUGIN_DIR", "MARIADB_MYA_TEST"}) {
            if (std::getenv(name)) failures |= 2;
        }
        if (env("MYSQL_PWD") != "pw" || env("MYSQL_HOST") != "elsewhere" ||
            env("LIBMYSQL_PLUGIN_DIR") != "/tmp/plugins" || env("MARIADB_MYA_TEST") != "m")
            failures |= 4;
        if (std::getenv("NOTMYSQL_MYA") == nullptr || env("NOTMYSQL_MYA") != "kept") failures |= 8;
        // Set after isolation: the client library could read it, the program
        // does not.
        ::setenv("MYSQL_LATE_MYA", "late", 1);
        if (env("MYSQL_LATE_MYA")) failures |= 16;
        // USER stays live.
        ::setenv("USER", "later", 1);
        if (env("USER") != "later") failures |= 32;
        if (resolve_password("mysql://mya-child-host", true) != "pw") failures |= 64;
        if (resolve_password("mysql://mya-child-host", false)) failures |= 64;
        ::_exit(failures);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace orvella::data::mysql
