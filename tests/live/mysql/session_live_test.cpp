// The MySQL client and session against a real MariaDB server: the TLS modes
// and certificate checks, refused logins (the password never shown), the
// refusal of local-file requests, typed and text values, the one
// reconnection after a killed connection, a session that began encrypted
// on a server that later offers no TLS, and the session registry.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "data/mysql/client.hpp"
#include "data/mysql/session.hpp"
#include "live/my_fixture.hpp"

namespace orvella::data::mysql {
namespace {

MysqlSettings mys_settings(const live::MyFixture& f, TlsMode tls,
                           std::optional<std::string> ca = std::nullopt) {
    MysqlSettings s;
    s.host = f.host;
    s.port = static_cast<std::uint16_t>(f.port);
    s.user = f.user;
    s.database = "gis";
    s.tls = tls;
    s.ca_file = std::move(ca);
    return s;
}

Environment mys_env(std::optional<std::string> password) {
    return [password](std::string_view name) -> std::optional<std::string> {
        if (name == "MYSQL_PWD") return password;
        return std::nullopt;
    };
}

std::shared_ptr<MysqlSession> mys_session(const std::string& address,
                                          const live::MyFixture& f = live::my_fixture()) {
    auto s = connect_with(address, true, mys_env(f.password));
    if (!s) throw std::runtime_error("connect: " + s.error().text());
    return *s;
}

std::string mys_text(MysqlSession& s, std::string_view sql) {
    auto rows = s.query(sql);
    if (!rows) return "error: " + rows.error().text();
    if (rows->empty() || rows->front().empty()) return "(no row)";
    return mysql_value_text(rows->front().front()).value_or("(null)");
}

TEST(MysqlSessionLive, TlsModes) {
    const live::MyFixture& f = live::my_fixture();
    ASSERT_FALSE(f.ca.empty()) << "the shared server runs with TLS";
    struct Case {
        std::string what;
        MysqlSettings settings;
        bool plaintext;
    };
    MysqlSettings identity = mys_settings(f, TlsMode::Verify, f.ca);
    identity.verify_host = true;
    const std::vector<Case> cases = {
        {"preferred", mys_settings(f, TlsMode::Preferred), false},
        {"disabled", mys_settings(f, TlsMode::Disabled), true},
        {"required", mys_settings(f, TlsMode::Required), false},
        {"verify_ca", mys_settings(f, TlsMode::Verify, f.ca), false},
        {"verify_identity", identity, false},
    };
    for (const Case& c : cases) {
        auto opened = open_connection(c.settings, f.password);
        ASSERT_TRUE(opened) << c.what << ": " << opened.error().text();
        EXPECT_EQ(opened->plaintext, c.plaintext) << c.what;
        EXPECT_TRUE(opened->version.is_mariadb) << c.what;
        EXPECT_GE(opened->version.major, 10u);
        // Every connection reads only and carries the session's limit.
        auto rows = opened->connection->query(
            "SELECT @@SESSION.tx_read_only, @@SESSION.max_statement_time");
        ASSERT_TRUE(rows) << rows.error().text;
        ASSERT_EQ(rows->size(), 1u);
        EXPECT_EQ(mysql_value_text((*rows)[0][0]), "1") << c.what;
        EXPECT_EQ(mysql_value_as_f64((*rows)[0][1]), 120.0) << c.what;
        auto cipher = opened->connection->query("SHOW SESSION STATUS LIKE 'Ssl_cipher'");
        ASSERT_TRUE(cipher);
        ASSERT_EQ(cipher->size(), 1u);
        const std::string name = mysql_value_text((*cipher)[0][1]).value_or("");
        if (c.plaintext)
            EXPECT_EQ(name, "") << c.what;
        else
            EXPECT_EQ(name, "TLS_AES_256_GCM_SHA384") << c.what;  // the first suite offered
    }
}

TEST(MysqlSessionLive, CertificateChecks) {
    const live::MyFixture& f = live::my_fixture();
    // Another authority's certificate is refused, with or without the host check.
    for (bool host : {false, true}) {
        MysqlSettings s = mys_settings(f, TlsMode::Verify, f.other_ca);
        s.verify_host = host;
        auto opened = open_connection(s, f.password);
        ASSERT_FALSE(opened) << host;
        EXPECT_EQ(opened.error().kind(), DataError::Kind::Message);
        // The handshake's refusal, not any failure on the way.
        EXPECT_TRUE(opened.error().text().starts_with("TLS/SSL error")) << opened.error().text();
    }
    // The certificate names 127.0.0.1 only. libmariadb refuses a server
    // without TLS before logging in only when it checks names as well, so
    // a checked connection always checks the host name: "localhost" is
    // refused even when only the authority was asked for.
    for (bool host : {false, true}) {
        MysqlSettings s = mys_settings(f, TlsMode::Verify, f.ca);
        s.host = "localhost";
        s.verify_host = host;
        auto refused = open_connection(s, f.password);
        ASSERT_FALSE(refused) << host;
        EXPECT_TRUE(refused.error().text().starts_with("TLS/SSL error")) << refused.error().text();
    }
    // Without the check "localhost" is fine, and is reached over TCP (the
    // server sees the loopback address, not its local socket).
    MysqlSettings unchecked = mys_settings(f, TlsMode::Required);
    unchecked.host = "localhost";
    auto opened = open_connection(unchecked, f.password);
    ASSERT_TRUE(opened) << opened.error().text();
    auto rows = opened->connection->query("SELECT @@port = " + std::to_string(f.port) +
                                          ", USER() LIKE '%@127.0.0.1'");
    ASSERT_TRUE(rows);
    EXPECT_EQ(mysql_value_text((*rows)[0][0]), "1");
    EXPECT_EQ(mysql_value_text((*rows)[0][1]), "1");
}

TEST(MysqlSessionLive, MissingAuthorityFile) {
    const live::MyFixture& f = live::my_fixture();
    const std::string missing = f.dir + "/no-such-ca.pem";
    const std::string folder = f.dir;
    for (const std::string& path : {missing, folder}) {
        auto opened = open_connection(mys_settings(f, TlsMode::Verify, path), f.password);
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error(), DataError::message("ssl-ca " + path + ": no such file"));
    }
    // The same path given to a mode without checks is not looked at.
    EXPECT_TRUE(open_connection(mys_settings(f, TlsMode::Required, missing), f.password));
}

TEST(MysqlSessionLive, RefusedLoginShowsNoPassword) {
    const live::MyFixture& f = live::my_fixture();
    // A wrong password that the server's message happens to contain (the
    // login's own name) must not show through.
    const std::string wrong = f.user;
    auto s = connect_with(live::my_url(), true, mys_env(wrong));
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().kind(), DataError::Kind::PasswordRequired);
    EXPECT_TRUE(s.error().text().starts_with("Access denied for user '********'@'"))
        << s.error().text();
    EXPECT_EQ(s.error().text().find("'" + wrong + "'"), std::string::npos);
    // No password at all: refused as well (an empty one is sent, never the
    // environment's).
    auto none = connect_with(live::my_url(), false, mys_env(f.password));
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().kind(), DataError::Kind::PasswordRequired);
    EXPECT_NE(none.error().text().find("using password: NO"), std::string::npos)
        << none.error().text();
}

TEST(MysqlSessionLive, LocalFileRequestsAreRefused) {
    const live::MyFixture& f = live::my_fixture();
    auto s = mys_session(live::my_url());
    const std::string path = f.dir + "/mys-local-file.txt";
    {
        std::ofstream out(path);
        out << "mys-marker-line\n";
    }
    std::filesystem::permissions(path, std::filesystem::perms::all);
    ClientError last;
    auto failure = s->with_connection(
        [&](Connection& c) -> std::optional<ClientError> {
            // The session reads only; the scratch table takes rows once
            // this connection may write.
            if (auto e = c.execute("SET SESSION TRANSACTION READ WRITE")) return e;
            return c.execute("LOAD DATA LOCAL INFILE '" + path + "' INTO TABLE gis.scratch (txt)");
        },
        &last);
    ASSERT_TRUE(failure);
    EXPECT_EQ(*failure, DataError::message("Orvella sends the server no local file"));
    EXPECT_EQ(last.kind, ClientError::Kind::Io);
    EXPECT_EQ(last.io, ClientError::IoKind::PermissionDenied);
    EXPECT_EQ(live::mariadb_super("SELECT COUNT(*) FROM gis.scratch WHERE txt LIKE 'mys-marker%'"),
              "0");
    // The session goes on, on a new read-only connection.
    EXPECT_EQ(mys_text(*s, "SELECT @@SESSION.tx_read_only"), "1");
    std::filesystem::remove(path);
}

TEST(MysqlSessionLive, ValuesOfBothProtocols) {
    auto s = mys_session(live::my_url());
    const std::string select =
        "SELECT CAST(-5 AS SIGNED), CAST(18446744073709551615 AS UNSIGNED), CAST(2.5 AS DOUBLE), "
        "CAST(1.5 AS FLOAT), DATE '2024-02-29', TIMESTAMP '2024-02-29 13:14:15.250000', "
        "CAST('-50:01:02' AS TIME), NULL, UNHEX('0001FF00'), REPEAT('x', 100000), ?, "
        "CAST(12.50 AS DECIMAL(6,2))";
    const std::vector<std::string> params = {"pré"};
    auto typed = s->prepared(select, params);
    ASSERT_TRUE(typed) << typed.error().text();
    ASSERT_EQ(typed->size(), 1u);
    const Row& r = (*typed)[0];
    ASSERT_EQ(r.size(), 12u);
    EXPECT_EQ(r[0], Value(std::int64_t{-5}));
    EXPECT_EQ(r[1], Value(std::uint64_t{18446744073709551615ull}));
    EXPECT_EQ(r[2], Value(2.5));
    EXPECT_EQ(r[3], Value(1.5f));
    EXPECT_EQ(r[4], Value(Date{2024, 2, 29, 0, 0, 0, 0}));
    EXPECT_EQ(r[5], Value(Date{2024, 2, 29, 13, 14, 15, 250000}));
    EXPECT_EQ(r[6], Value(Time{true, 2, 2, 1, 2, 0}));
    EXPECT_EQ(r[7], Value(std::monostate{}));
    EXPECT_EQ(r[8], Value(std::string("\x00\x01\xff\x00", 4)));
    EXPECT_EQ(r[9], Value(std::string(100000, 'x')));
    EXPECT_EQ(r[10], Value(std::string("pré")));
    EXPECT_EQ(r[11], Value(std::string("12.50")));

    auto text = s->query("SELECT CAST(-5 AS SIGNED), NULL, UNHEX('0001FF00'), 'pré'");
    ASSERT_TRUE(text) << text.error().text();
    ASSERT_EQ(text->size(), 1u);
    EXPECT_EQ((*text)[0], (Row{std::string("-5"), std::monostate{},
                               std::string("\x00\x01\xff\x00", 4), std::string("pré")}));
    // A refused statement leaves the connection as it was.
    const std::string id = mys_text(*s, "SELECT CONNECTION_ID()");
    auto bad = s->query("SELEC 1");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind(), DataError::Kind::Message);
    EXPECT_TRUE(s->connected());
    EXPECT_EQ(mys_text(*s, "SELECT CONNECTION_ID()"), id);
    // Parameters that do not fit the statement are refused before it runs.
    auto unfit = s->prepared("SELECT ?", {});
    ASSERT_FALSE(unfit);
    EXPECT_EQ(unfit.error(), DataError::message("the statement takes 1 values, 0 given"));
}

TEST(MysqlSessionLive, KilledConnectionIsReplacedOnce) {
    auto s = mys_session(live::my_url());
    const std::string first = mys_text(*s, "SELECT CONNECTION_ID()");
    ASSERT_FALSE(first.starts_with("error"));
    live::mariadb_super("KILL " + first);
    const std::string second = mys_text(*s, "SELECT CONNECTION_ID()");
    ASSERT_FALSE(second.starts_with("error")) << second;
    EXPECT_NE(second, first);
    EXPECT_EQ(mys_text(*s, "SELECT @@SESSION.tx_read_only"), "1");
}

TEST(MysqlSessionLive, RegistrySharesByAddressAndPassword) {
    const live::MyFixture& f = live::my_fixture();
    const std::string address = live::my_url();
    auto a = mys_session(address);
    auto b = mys_session(address);
    EXPECT_EQ(a.get(), b.get());
    // Another text for the same server is another session.
    auto c = mys_session(live::my_url(f, "gis", "gis", "ssl-mode=preferred"));
    EXPECT_NE(c.get(), a.get());
    auto d = mys_session("mariadb" + address.substr(std::string_view("mysql").size()));
    EXPECT_NE(d.get(), a.get());
    // Another password does not find the shared session (and is refused).
    auto wrong = connect_with(address, true, mys_env(f.password + "x"));
    EXPECT_FALSE(wrong);
    // Once every holder is gone the next connect opens a new one.
    const std::string id = mys_text(*a, "SELECT CONNECTION_ID()");
    a.reset();
    b.reset();
    auto e = mys_session(address);
    EXPECT_NE(mys_text(*e, "SELECT CONNECTION_ID()"), id);
}

// One private server: the session begins over TLS, the server comes back
// without TLS, and the session refuses to go on in the clear; new
// connections by mode then meet a server that offers no TLS.
TEST(MysqlSessionLive, ServerThatStopsOfferingTls) {
    const std::string dir = live::my_fixture().dir + "-mysession-tls";
    struct Stop {
        std::string dir;
        ~Stop() { live::stop_private_mariadb(dir); }
    } stop{dir};
    const live::MyFixture tls = live::start_private_mariadb(dir, false);
    const std::string address = live::my_url(tls, tls.user, "gis", "");
    auto s = mys_session(address, tls);
    EXPECT_FALSE(s->plaintext_accepted());
    EXPECT_EQ(mys_text(*s, "SELECT 1"), "1");

    const live::MyFixture plain = live::restart_private_mariadb(dir, true);
    ASSERT_EQ(plain.port, tls.port);
    auto r = s->query("SELECT 1");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), DataError::message(std::string(kTlsLost)));
    EXPECT_FALSE(s->connected());

    auto preferred = open_connection(mys_settings(plain, TlsMode::Preferred), plain.password);
    ASSERT_TRUE(preferred) << preferred.error().text();
    EXPECT_TRUE(preferred->plaintext);
    for (TlsMode mode : {TlsMode::Required, TlsMode::Verify}) {
        auto refused = open_connection(
            mys_settings(plain, mode,
                         mode == TlsMode::Verify ? std::optional(tls.ca) : std::nullopt),
            plain.password);
        ASSERT_FALSE(refused) << static_cast<int>(mode);
        EXPECT_EQ(refused.error().kind(), DataError::Kind::Message);
        EXPECT_TRUE(refused.error().text().starts_with("TLS/SSL error")) << refused.error().text();
    }
    // A session that began in the clear is shared as such.
    auto p = connect_with(address + "?ssl-mode=preferred", true, mys_env(plain.password));
    ASSERT_TRUE(p) << p.error().text();
    EXPECT_TRUE((*p)->plaintext_accepted());
    EXPECT_EQ(mys_text(**p, "SELECT 1"), "1");
}

}  // namespace
}  // namespace orvella::data::mysql

namespace orvella::data::mysql {
namespace {

// A login whose method would send the password itself (PAM's) is refused by
// the client wherever the connection may be plain, before anything is sent.
TEST(MysqlSessionLive, PlainLoginsNeverSendThePassword) {
    const live::MyFixture& f = live::my_fixture();
    // The fixture made the PAM login before the tests began.
    ASSERT_EQ(live::mariadb_super("SELECT COUNT(*) FROM mysql.user WHERE User = 'mys_pam'"), "1");
    for (TlsMode mode : {TlsMode::Disabled, TlsMode::Preferred, TlsMode::Required}) {
        MysqlSettings s = mys_settings(f, mode);
        s.user = "mys_pam";
        s.database.reset();
        auto opened = open_connection(s, std::string("mys-pam-secret"));
        ASSERT_FALSE(opened) << static_cast<int>(mode);
        EXPECT_EQ(opened.error().kind(), DataError::Kind::Message) << opened.error().text();
        EXPECT_FALSE(opened.error().text().starts_with("Access denied")) << opened.error().text();
    }
}

}  // namespace
}  // namespace orvella::data::mysql
