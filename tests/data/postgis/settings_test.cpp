#include "data/postgis/settings.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/log.hpp"
#include "captured_warnings.hpp"
#include "data/db/session_passwords.hpp"
#include "temp_dir.hpp"

namespace orvella::data::postgres {
namespace {

using PgsVars = std::map<std::string, std::string, std::less<>>;

Environment pgs_env(PgsVars vars) {
    return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
        const auto it = vars.find(name);
        if (it == vars.end()) return std::nullopt;
        return it->second;
    };
}

// What an address with nothing but a host gives without any variable.
PostgresSettings pgs_defaults(std::vector<std::string> hosts = {"localhost"}) {
    PostgresSettings s;
    s.hosts = std::move(hosts);
    s.user = "postgres";
    s.application_name = "Orvella";
    s.connect_timeout = std::chrono::seconds(10);
    return s;
}

PostgresTls pgs_tls(PostgresTls::Kind kind, std::string root = {}) {
    return PostgresTls{kind, std::move(root)};
}

struct PgsCase {
    const char* address;
    PgsVars vars;
    std::function<void(PostgresSettings&)> change;  // from pgs_defaults()
    PostgresTls tls;
};

TEST(PostgresSettings, AddressesResolve) {
    using K = PostgresTls::Kind;
    const std::vector<PgsCase> cases = {
        {"host=a,b port=5432,,5433",
         {},
         [](auto& s) {
             s.hosts = {"a", "b"};
             s.ports = {5432, 5432, 5433};
         },
         pgs_tls(K::Unverified)},
        {"  host=localhost  ", {}, [](auto&) {}, pgs_tls(K::Unverified)},
        {"", {}, [](auto&) {}, pgs_tls(K::Unverified)},
        {"host=h port=+5433",
         {},
         [](auto& s) {
             s.hosts = {"h"};
             s.ports = {5433};
         },
         pgs_tls(K::Unverified)},
        {"host=h sslmode=Require",
         {},
         [](auto& s) {
             s.hosts = {"h"};
             s.ssl_mode = SslMode::Require;
         },
         pgs_tls(K::Unverified)},
        {"host=h sslmode=disable",
         {},
         [](auto& s) {
             s.hosts = {"h"};
             s.ssl_mode = SslMode::Disable;
         },
         pgs_tls(K::Off)},
        {"host=h sslmode=allow", {}, [](auto& s) { s.hosts = {"h"}; }, pgs_tls(K::Unverified)},
        {"host=h",
         {{"PGSSLMODE", "VERIFY-FULL"}, {"PGSSLROOTCERT", "/etc/ca.pem"}},
         [](auto& s) {
             s.hosts = {"h"};
             s.ssl_mode = SslMode::Require;
         },
         pgs_tls(K::RootFile, "/etc/ca.pem")},
        {"host=h",
         {{"PGSSLMODE", "VERIFY-FULL"}},
         [](auto& s) {
             s.hosts = {"h"};
             s.ssl_mode = SslMode::Require;
         },
         pgs_tls(K::BuiltInRoots)},
        {"host=h sslmode=verify-ca",
         {{"PGSSLROOTCERT", "system"}},
         [](auto& s) {
             s.hosts = {"h"};
             s.ssl_mode = SslMode::Require;
         },
         pgs_tls(K::BuiltInRoots)},
        // libpq decodes query names: an encoded sslmode is the mode.
        {"postgres://h/db?ssl%6Dode=verify-full",
         {},
         [](auto& s) {
             s.hosts = {"h"};
             s.dbname = "db";
             s.ssl_mode = SslMode::Require;
         },
         pgs_tls(K::BuiltInRoots)},
        // The address's own mode wins over the variable's.
        {"host=h sslmode=require",
         {{"PGSSLMODE", "disable"}},
         [](auto& s) {
             s.hosts = {"h"};
             s.ssl_mode = SslMode::Require;
         },
         pgs_tls(K::Unverified)},
        // A variable that is not UTF-8 is no variable.
        {"host=h",
         {{"PGSSLMODE", "\xff"}},
         [](auto& s) { s.hosts = {"h"}; },
         pgs_tls(K::Unverified)},
        {"postgres://gis:p%40ss@127.0.0.1:5433/"
         "gis?sslmode=verify-ca&sslrootcert=%2Ftmp%2Fca%20x.pem"
         "&sslcert=%2Fc.pem&SSLKEY=k&application_name=app",
         {{"PGSSLROOTCERT", "/other.pem"}},
         [](auto& s) {
             s.hosts = {"127.0.0.1"};
             s.ports = {5433};
             s.user = "gis";
             s.password = "p@ss";
             s.dbname = "gis";
             s.application_name = "app";
             s.ssl_mode = SslMode::Require;
         },
         pgs_tls(K::RootFile, "/tmp/ca x.pem")},
        // The root file is only for the verifying modes.
        {"postgresql://h/db?sslrootcert=%2Ftmp%2Fca.pem&sslmode=require",
         {},
         [](auto& s) {
             s.hosts = {"h"};
             s.dbname = "db";
             s.ssl_mode = SslMode::Require;
         },
         pgs_tls(K::Unverified)},
        {"POSTGRESQL://[::1]:5432,other:5433/db?connect_timeout=3",
         {},
         [](auto& s) {
             s.hosts = {"::1", "other"};
             s.ports = {5432, 5433};
             s.dbname = "db";
             s.connect_timeout = std::chrono::seconds(3);
         },
         pgs_tls(K::Unverified)},
        {"postgres:///db?host=a,b&port=6000",
         {{"PGHOST", "envhost"}},
         [](auto& s) {
             s.hosts = {"a", "b"};
             s.ports = {6000};
             s.dbname = "db";
         },
         pgs_tls(K::Unverified)},
        {"postgres://u@/",
         {{"PGHOST", "a,b"}, {"PGDATABASE", "d"}},
         [](auto& s) {
             s.hosts = {"a,b"};
             s.user = "u";
             s.dbname = "d";
         },
         pgs_tls(K::Unverified)},
        {"hostaddr=' 127.0.0.1 ,bogus,::1,'",
         {},
         [](auto& s) {
             s.hosts = {};
             s.host_addresses = {"127.0.0.1", "::1"};
         },
         pgs_tls(K::Unverified)},
        {"HOST=h User=a user=b DBNAME=d options='-c x=1' application_name=me connect_timeout=-5",
         {{"PGUSER", "envuser"}},
         [](auto& s) {
             s.hosts = {"h"};
             s.user = "b";
             s.dbname = "d";
             s.options = "-c x=1";
             s.application_name = "me";
         },
         pgs_tls(K::Unverified)},
        // A limit that does not read is passed over: the earlier one stays.
        {"host=h connect_timeout=+7 connect_timeout=0 connect_timeout=x",
         {},
         [](auto& s) {
             s.hosts = {"h"};
             s.connect_timeout = std::chrono::seconds(7);
         },
         pgs_tls(K::Unverified)},
        {"host=h connect_timeout=0", {}, [](auto& s) { s.hosts = {"h"}; }, pgs_tls(K::Unverified)},
        {"host=h connect_timeout=+7",
         {},
         [](auto& s) {
             s.hosts = {"h"};
             s.connect_timeout = std::chrono::seconds(7);
         },
         pgs_tls(K::Unverified)},
        {"host=h",
         {{"PGPORT", " 5433"}, {"PGUSER", ""}, {"USER", "me"}},
         [](auto& s) {
             s.hosts = {"h"};
             s.user = "me";
         },
         pgs_tls(K::Unverified)},
        {"host=h",
         {{"PGPORT", "+5433"}, {"USERNAME", "win"}},
         [](auto& s) {
             s.hosts = {"h"};
             s.ports = {5433};
             s.user = "win";
         },
         pgs_tls(K::Unverified)},
        {"host=h port=5434",
         {{"PGPORT", "5433"}},
         [](auto& s) {
             s.hosts = {"h"};
             s.ports = {5434};
         },
         pgs_tls(K::Unverified)},
    };
    for (const PgsCase& c : cases) {
        SCOPED_TRACE(c.address);
        auto got = resolve_settings(c.address, false, pgs_env(c.vars));
        ASSERT_TRUE(got.has_value()) << got.error().text();
        PostgresSettings want = pgs_defaults();
        c.change(want);
        EXPECT_EQ(got->settings.hosts, want.hosts);
        EXPECT_EQ(got->settings.host_addresses, want.host_addresses);
        EXPECT_EQ(got->settings.ports, want.ports);
        EXPECT_EQ(got->settings.user, want.user);
        EXPECT_EQ(got->settings.password, want.password);
        EXPECT_EQ(got->settings.dbname, want.dbname);
        EXPECT_EQ(got->settings.options, want.options);
        EXPECT_EQ(got->settings.application_name, want.application_name);
        EXPECT_EQ(got->settings.connect_timeout, want.connect_timeout);
        EXPECT_EQ(got->settings.ssl_mode, want.ssl_mode);
        EXPECT_EQ(got->settings, want);
        EXPECT_EQ(got->tls, c.tls);
    }
    // No environment at all reads as one without variables.
    auto bare = resolve_settings("host=localhost", true, Environment{});
    ASSERT_TRUE(bare.has_value());
    EXPECT_EQ(bare->settings, pgs_defaults());
}

TEST(PostgresSettings, UnreadableAddressesFail) {
    const std::vector<std::tuple<const char*, PgsVars, std::string>> cases = {
        {"host=h port= 70000", {}, "the connection: port '70000'"},
        {"host=h port=' 5432, 12x ,5433'", {}, "the connection: port '12x'"},
        {"port=+", {}, "the connection: port '+'"},
        {"port=-", {}, "the connection: port '-'"},
        {"port=-1", {}, "the connection: port '-1'"},
        {"postgres://h:99999/db", {}, "the connection: port '99999'"},
        {"postgres://h/db?sslmode=Require", {}, "the connection: sslmode 'Require'"},
        {"postgres://h/db?sslmode=", {}, "the connection: sslmode ''"},
        {"host=h sslmode=''", {}, "the connection: sslmode ''"},
        {"host=h sslmode=VERIFY_FULL", {}, "the connection: sslmode 'verify_full'"},
        {"host=h", {{"PGSSLMODE", "Bogus"}}, "the connection: sslmode 'bogus'"},
        {"postgres://h/db?nosuch=1", {}, "the connection: invalid URI query parameter: \"nosuch\""},
    };
    for (const auto& [address, vars, message] : cases) {
        SCOPED_TRACE(address);
        auto got = resolve_settings(address, true, pgs_env(vars));
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error().kind(), DataError::Kind::Message);
        EXPECT_EQ(got.error().text(), message);
    }
    // libpq's reader quotes what it cannot read: a password in it is masked.
    for (const char* address :
         {"postgres://u:pa%zzss@h/db", "postgres://u:s3cr3t@[::1/db",
          "postgres://h/db?password=s3cr%zz3t&x=1", "postgres://u:s3cr3t@h/db?password=s3cr%00zz3t",
          "postgresql://h/db?pass%77ord=s3cr%zz3t"}) {
        SCOPED_TRACE(address);
        auto bad = resolve_settings(address, true, pgs_env({}));
        ASSERT_FALSE(bad.has_value());
        const std::string& text = bad.error().text();
        EXPECT_TRUE(text.starts_with("the connection: ")) << text;
        EXPECT_NE(text.find("********"), std::string::npos) << text;
        EXPECT_EQ(text.find("s3cr"), std::string::npos) << text;
        EXPECT_EQ(text.find("pa%zz"), std::string::npos) << text;
    }
    // A long piece is quoted by a short prefix only, and no password is shown.
    const std::string long_port(5000, '9');
    auto got = resolve_settings("password=sekrit port=" + long_port, true, pgs_env({}));
    ASSERT_FALSE(got.has_value());
    EXPECT_LT(got.error().text().size(), 200U);
    EXPECT_EQ(got.error().text().find("sekrit"), std::string::npos);
}

// A password file of the test's own, readable by its owner only.
std::string pgs_put_file(const tests::TempDir& dir, const std::string& name,
                         std::string_view contents, mode_t mode = 0600) {
    const std::string path = dir.put(name, contents).string();
    ::chmod(path.c_str(), mode);
    return path;
}

TEST(PostgresSettings, PasswordPrecedence) {
    tests::TempDir dir;
    const std::string file = pgs_put_file(dir, "pgpass", "h:5432:postgres:postgres:fromfile\n");
    const std::string tag = "pgs-precedence";
    const std::string stored = " host=h ";  // the key is the text exactly as given
    db::SessionPasswords::set_or_clear(stored, tag, std::string("fromstore"));
    struct Case {
        std::string address;
        bool explicit_connect;
        PgsVars vars;
        std::optional<std::string> want;
    };
    const std::vector<Case> cases = {
        {stored, true, {{"PGPASSWORD", "fromenv"}, {"PGPASSFILE", file}}, "fromstore"},
        {stored, false, {}, "fromstore"},
        {"host=h", true, {{"PGPASSWORD", "fromenv"}, {"PGPASSFILE", file}}, "fromenv"},
        {"host=h password=own", true, {{"PGPASSWORD", "fromenv"}}, "fromenv"},
        {"host=h password=own", true, {{"PGPASSFILE", file}}, "fromfile"},
        {"host=h", true, {{"PGPASSWORD", ""}, {"PGPASSFILE", file}}, "fromfile"},
        {"host=h", true, {{"HOME", dir.dir.string()}}, std::nullopt},
        {"host=h", false, {{"PGPASSWORD", "fromenv"}, {"PGPASSFILE", file}}, std::nullopt},
        {"host=h password=own", false, {{"PGPASSWORD", "fromenv"}, {"PGPASSFILE", file}}, "own"},
        {"host=h password=own", true, {{"PGPASSFILE", dir.at("missing")}}, "own"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address + (c.explicit_connect ? " explicit" : ""));
        auto got = resolve_settings(c.address, c.explicit_connect, pgs_env(c.vars));
        ASSERT_TRUE(got.has_value()) << got.error().text();
        EXPECT_EQ(got->settings.password, c.want);
    }
    db::SessionPasswords::forget_tagged(tag);
    EXPECT_FALSE(db::SessionPasswords::get(stored));
}

TEST(PostgresSettings, PasswordFileIsFoundAndMatched) {
    tests::TempDir dir;
    pgs_put_file(dir, ".pgpass",
                 "# a comment\n"
                 "other:*:*:*:wrong\n"
                 "127.0.0.1:5432:alice:alice:byaddress\n"
                 "h:6000:gis:bob:byport\n");
    const PgsVars home = {{"HOME", dir.dir.string()}};
    const auto password = [&](const std::string& address, PgsVars vars) {
        auto got = resolve_settings(address, true, pgs_env(std::move(vars)));
        EXPECT_TRUE(got.has_value());
        return got ? got->settings.password : std::nullopt;
    };
    // No host name: the first host address; no database: the user's name.
    EXPECT_EQ(password("hostaddr=127.0.0.1 user=alice", home), "byaddress");
    EXPECT_EQ(password("host=h port=6000,5432 dbname=gis user=bob", home), "byport");
    EXPECT_EQ(password("host=h port=5432 dbname=gis user=bob", home), std::nullopt);
    // PGPASSFILE wins over HOME, even when empty.
    EXPECT_EQ(
        password("hostaddr=127.0.0.1 user=alice", {{"HOME", dir.dir.string()}, {"PGPASSFILE", ""}}),
        std::nullopt);
    // A HOME ending in "/" still names the same file.
    EXPECT_EQ(password("hostaddr=127.0.0.1 user=alice", {{"HOME", dir.dir.string() + "/"}}),
              "byaddress");
    EXPECT_EQ(password_file_path(pgs_env({})), std::nullopt);
    EXPECT_EQ(password_file_path(pgs_env({{"HOME", "/home/x"}})), "/home/x/.pgpass");
    EXPECT_EQ(password_file_path(pgs_env({{"HOME", ""}})), std::nullopt);
    EXPECT_EQ(password_file_path(pgs_env({{"HOME", "/home/x"}, {"PGPASSFILE", ""}})), "");

    // Not UTF-8: nothing.
    const std::string bad = pgs_put_file(dir, "bad", "*:*:*:*:p\xff\n");
    EXPECT_EQ(password("host=h", {{"PGPASSFILE", bad}}), std::nullopt);
    const std::string good = pgs_put_file(dir, "good", "*:*:*:*:p\xc3\xa9\n");
    EXPECT_EQ(password("host=h", {{"PGPASSFILE", good}}), "p\xc3\xa9");
}

TEST(PostgresSettings, PasswordFileOthersCanReadIsIgnored) {
    tests::TempDir dir;
    tests::CapturedWarnings captured;
    std::vector<std::string>& warnings = captured.texts;
    for (mode_t mode : {0640, 0604, 0620, 0601}) {
        warnings.clear();
        const std::string file = pgs_put_file(dir, "pgpass", "*:*:*:*:topsecret\n", mode);
        auto got = resolve_settings("host=h", true, pgs_env({{"PGPASSFILE", file}}));
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(got->settings.password, std::nullopt) << mode;
        ASSERT_EQ(warnings.size(), 1U);
        EXPECT_NE(warnings[0].find(file), std::string::npos);
        EXPECT_EQ(warnings[0].find("topsecret"), std::string::npos);
    }
    warnings.clear();
    const std::string file = pgs_put_file(dir, "pgpass", "*:*:*:*:topsecret\n", 0400);
    auto got = resolve_settings("host=h", true, pgs_env({{"PGPASSFILE", file}}));
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->settings.password, "topsecret");
    EXPECT_TRUE(warnings.empty());
}

TEST(PostgresSettings, PasswordFileLines) {
    struct Case {
        const char* contents;
        const char* host;
        std::optional<std::string> want;
    };
    const std::vector<Case> cases = {
        {"h:5432:db:u:pa:ss:word\n", "h", "pa:ss:word"},
        {"h:5432:db:u\n", "h", std::nullopt},
        {"h:5432:db:u", "h", std::nullopt},
        {"a\\:b:5432:db:u:colon\n", "a:b", "colon"},
        {"a\\:b:5432:db:u:colon\n", "a", std::nullopt},
        {"h:5432:db:u:first\nh:5432:db:u:second\n", "h", "first"},
        {"*:*:*:*:any\n", "h", "any"},
        {"\\*:*:*:*:star\n", "h", std::nullopt},
        {"\\*:*:*:*:star\n", "*", "star"},
        {"  # h:5432:db:u:commented\nh:5432:db:u:real\n", "h", "real"},
        {"h:5432:db:u:crlf\r\n", "h", "crlf"},
        {"h:5432:db:u:two\r\r\n", "h", "two\r"},
        {"h:5432:db:u:last\r", "h", "last\r"},
        {" h:5432:db:u:untrimmed\n", "h", std::nullopt},
        {"h :5432:db:u:untrimmed\n", "h", std::nullopt},
        {"h:5432:db:u: spaced \n", "h", " spaced "},
        {"h:5432:db:u:back\\\\slash\\\n", "h", "back\\slash"},
        {"h:5432:db:u:\n", "h", ""},
        {"h:5432:db:user:wronguser\nh:5433:db:u:wrongport\nh:5432:db:u:right", "h", "right"},
        {"", "h", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.contents);
        EXPECT_EQ(password_file_lookup(c.contents, c.host, "5432", "db", "u"), c.want);
    }
}

std::optional<std::string> pgs_keyword(const std::vector<std::pair<std::string, std::string>>& kw,
                                       std::string_view key) {
    std::optional<std::string> found;
    int seen = 0;
    for (const auto& [k, v] : kw)
        if (k == key) {
            found = v;
            ++seen;
        }
    EXPECT_LE(seen, 1) << key;
    return found;
}

TEST(PostgresSettings, LibpqKeywords) {
    using K = PostgresTls::Kind;
    PostgresSettings s = pgs_defaults({"a", "b"});
    s.ports = {5432, 5433};
    s.host_addresses = {"127.0.0.1", "::1"};
    s.dbname = "gis";
    s.options = "";  // an empty value would make libpq look elsewhere
    s.password = "";
    struct Case {
        PostgresTls tls;
        SslMode mode;
        const char* sslmode;
        std::string root;
    };
    const std::vector<Case> cases = {
        {pgs_tls(K::Off), SslMode::Disable, "disable", std::string(kNoFile)},
        {pgs_tls(K::Unverified), SslMode::Prefer, "prefer", std::string(kNoFile)},
        {pgs_tls(K::Unverified), SslMode::Require, "require", std::string(kNoFile)},
        {pgs_tls(K::BuiltInRoots), SslMode::Require, "verify-full", std::string(kSystemRoots)},
        {pgs_tls(K::RootFile, "/etc/my ca.pem"), SslMode::Require, "verify-full", "/etc/my ca.pem"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sslmode);
        s.ssl_mode = c.mode;
        const auto kw = libpq_keywords(s, c.tls);
        for (const auto& [k, v] : kw) EXPECT_FALSE(v.empty()) << k;
        EXPECT_EQ(pgs_keyword(kw, "sslmode"), c.sslmode);
        EXPECT_EQ(pgs_keyword(kw, "sslrootcert"), c.root);
        for (std::string_view key : {"passfile", "sslcert", "sslkey", "sslcrl", "sslcrldir"})
            EXPECT_EQ(pgs_keyword(kw, key), std::string(kNoFile)) << key;
        EXPECT_EQ(pgs_keyword(kw, "host"), "a,b");
        EXPECT_EQ(pgs_keyword(kw, "hostaddr"), "127.0.0.1,::1");
        EXPECT_EQ(pgs_keyword(kw, "port"), "5432,5433");
        EXPECT_EQ(pgs_keyword(kw, "user"), "postgres");
        EXPECT_EQ(pgs_keyword(kw, "dbname"), "gis");
        EXPECT_EQ(pgs_keyword(kw, "application_name"), "Orvella");
        EXPECT_EQ(pgs_keyword(kw, "connect_timeout"), "10");
        EXPECT_EQ(pgs_keyword(kw, "password"), std::nullopt);
        EXPECT_EQ(pgs_keyword(kw, "options"), std::nullopt);
        EXPECT_EQ(pgs_keyword(kw, "gssencmode"), "disable");
        EXPECT_EQ(pgs_keyword(kw, "ssl_min_protocol_version"), "TLSv1.2");
        EXPECT_EQ(pgs_keyword(kw, "client_encoding"), "UTF8");
        EXPECT_EQ(pgs_keyword(kw, "keepalives"), "1");
        EXPECT_EQ(pgs_keyword(kw, "keepalives_idle"), "30");
        EXPECT_EQ(pgs_keyword(kw, "keepalives_interval"), "10");
        EXPECT_EQ(pgs_keyword(kw, "keepalives_count"), "3");
    }
    PostgresSettings bare;
    bare.password = "pw";
    const auto kw = libpq_keywords(bare, pgs_tls(K::Unverified));
    EXPECT_EQ(pgs_keyword(kw, "password"), "pw");
    for (std::string_view key : {"host", "hostaddr", "port", "user", "dbname", "connect_timeout"})
        EXPECT_EQ(pgs_keyword(kw, key), std::nullopt) << key;
}

// The keywords written as settings text read back as the same settings.
TEST(PostgresSettings, LibpqKeywordsReadBack) {
    auto got =
        resolve_settings("postgres://u:pw@h1,h2:5433/db?sslmode=verify-full", true, pgs_env({}));
    ASSERT_TRUE(got.has_value());
    std::string conninfo;
    for (const auto& [k, v] : libpq_keywords(got->settings, got->tls))
        conninfo += k + "='" + v + "' ";
    auto reread = resolve_settings(conninfo, false, pgs_env({}));
    ASSERT_TRUE(reread.has_value()) << reread.error().text();
    EXPECT_EQ(reread->settings, got->settings);
    EXPECT_EQ(reread->tls, pgs_tls(PostgresTls::Kind::RootFile, std::string(kSystemRoots)));
}

int pgs_run(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str());
}

TEST(PostgresSettings, RootFileProblems) {
    tests::TempDir dir;
    const std::string ca = dir.at("ca.pem");
    const std::string key = dir.at("key.pem");
    ASSERT_EQ(pgs_run("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=pgs-test-ca"
                      " -keyout '" +
                      key + "' -out '" + ca + "'"),
              0);
    EXPECT_EQ(root_file_problem(ca), std::nullopt);
    // Other PEM items are passed over.
    const std::string both =
        dir.put("both.pem", tests::TempDir::read(key) + tests::TempDir::read(ca)).string();
    EXPECT_EQ(root_file_problem(both), std::nullopt);

    const auto problem = [](const std::string& path) {
        const auto p = root_file_problem(path);
        return p ? p->text() : std::string("(none)");
    };
    EXPECT_EQ(problem(key), "sslrootcert " + key + ": no certificates");
    const std::string empty = dir.put("empty.pem", "").string();
    EXPECT_EQ(problem(empty), "sslrootcert " + empty + ": no certificates");
    const std::string missing = dir.at("missing.pem");
    EXPECT_EQ(problem(missing), "sslrootcert " + missing + ": No such file or directory");
    EXPECT_EQ(problem(dir.dir.string()),
              "sslrootcert " + dir.dir.string() + ": not a regular file");

    const std::string garbage =
        dir.put(
               "garbage.pem",
               "-----BEGIN CERTIFICATE-----\nbm90IGEgY2VydGlmaWNhdGU=\n-----END CERTIFICATE-----\n")
            .string();
    const std::string g = problem(garbage);
    EXPECT_TRUE(g.starts_with("sslrootcert " + garbage + ": ")) << g;
    EXPECT_NE(g, "sslrootcert " + garbage + ": no certificates");
    EXPECT_NE(g, "sslrootcert " + garbage + ": unknown error");

    const std::string cut_text = tests::TempDir::read(ca);
    const std::string cut = dir.put("cut.pem", cut_text.substr(0, cut_text.size() / 2)).string();
    const std::string c = problem(cut);
    EXPECT_TRUE(c.starts_with("sslrootcert " + cut + ": ")) << c;
    EXPECT_NE(c, "sslrootcert " + cut + ": no certificates");
}

// The variables are taken out of the process in a child, which the test's
// own environment does not outlive.
TEST(PostgresSettings, IsolateEnvironmentTakesPgVariables) {
    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        ::setenv("PGPGS_TEST", "secret value", 1);
        ::setenv("PGPASSWORD", "pw", 1);
        ::setenv("NOTPG_PGS", "kept", 1);
        const Environment before = process_environment();
        int failures = before("PGPGS_TEST") == "secret value" ? 0 : 1;
        isolate_environment();
        isolate_environment();
        const Environment env = process_environment();
        if (std::getenv("PGPGS_TEST") || std::getenv("PGPASSWORD")) failures |= 2;
        if (env("PGPGS_TEST") != "secret value" || env("PGPASSWORD") != "pw") failures |= 4;
        if (std::getenv("NOTPG_PGS") == nullptr || env("NOTPG_PGS") != "kept") failures |= 8;
        // Set after isolation: libpq could read it, the program does not.
        ::setenv("PGLATE_PGS", "late", 1);
        if (env("PGLATE_PGS")) failures |= 16;
        ::_exit(failures);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace orvella::data::postgres
