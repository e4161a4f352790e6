#include "data/sqlserver/address.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "data/db/session_passwords.hpp"

namespace orvella::data::sqlserver {
namespace {

using Sign = SqlServerSignIn;
using Enc = SqlServerEncryption;

SqlServerSettings mssa_settings(Sign sign, std::string user, std::string host,
                                std::optional<std::uint16_t> port,
                                std::optional<std::string> database) {
    SqlServerSettings s;
    s.sign_in = sign;
    s.user = std::move(user);
    s.host = std::move(host);
    s.port = port;
    s.database = std::move(database);
    return s;
}

TEST(SqlServerAddress, Settings) {
    struct Case {
        std::string address;
        SqlServerSettings want;
    };
    std::vector<Case> cases;
    cases.push_back({"mssql://", mssa_settings(Sign::Integrated, "", "localhost", 1433, {})});
    cases.push_back({"MSSQL://", mssa_settings(Sign::Integrated, "", "localhost", 1433, {})});
    {
        auto s = mssa_settings(Sign::SqlLogin, "sa", "db1", 1444, "gis");
        s.encryption = Enc::Off;
        s.trust_server_certificate = true;
        cases.push_back({"mssql://sa@db1:1444/gis?encrypt=no&TrustServerCertificate=yes", s});
    }
    cases.push_back({"mssql://CORP%5Cjane@[::1]/gis",
                     mssa_settings(Sign::WindowsLogin, "CORP\\jane", "::1", 1433, "gis")});
    {
        auto s = mssa_settings(Sign::Integrated, "", "srv", std::nullopt, "gis");
        s.instance = "SQLEXPRESS";
        cases.push_back({"mssql://srv/gis?instance=SQLEXPRESS", s});
        s.port = 1500;
        cases.push_back({"mssql://srv:1500/gis?instance=SQLEXPRESS", s});
    }
    cases.push_back({"mssql://srv:/gis", mssa_settings(Sign::Integrated, "", "srv", 1433, "gis")});
    cases.push_back(
        {"mssql://[::1]x/gis", mssa_settings(Sign::Integrated, "", "::1", 1433, "gis")});
    cases.push_back({"mssql://[fe80::1]:1500",
                     mssa_settings(Sign::Integrated, "", "fe80::1", 1500, std::nullopt)});
    cases.push_back({"mssql://srv:0/gis", mssa_settings(Sign::Integrated, "", "srv", 0, "gis")});
    cases.push_back(
        {"mssql://srv:+65535/gis", mssa_settings(Sign::Integrated, "", "srv", 65535, "gis")});
    // The password written into the address is no part of the settings.
    cases.push_back({"mssql://sa:Secret%231@db1/gis%20x/more",
                     mssa_settings(Sign::SqlLogin, "sa", "db1", 1433, "gis x")});
    // An empty user signs in as the running user; the host is kept as written.
    cases.push_back({"mssql://@Db%31/", mssa_settings(Sign::Integrated, "", "Db%31", 1433, {})});
    {
        auto s = mssa_settings(Sign::SqlLogin, "sa", "h", 1433, "gis");
        s.connect_timeout = 300;
        cases.push_back({"mssql://sa@h/gis?connect_timeout=900", s});
        cases.push_back({"mssql://sa@h/gis?connect-timeout=99999999999999999999999", s});
        s.connect_timeout = 10;
        cases.push_back({"mssql://sa@h/gis?connect-timeout=0", s});
        cases.push_back({"mssql://sa@h/gis?connect-timeout=ten", s});
        cases.push_back({"mssql://sa@h/gis?connect-timeout=", s});
        cases.push_back({"mssql://sa@h/gis?connect-timeout=-5", s});
        s.connect_timeout = 3;
        cases.push_back({"mssql://sa@h/gis?Connect_Timeout=%203%20", s});
        cases.push_back({"mssql://sa@h/gis?connect-timeout=7&connect-timeout=+3", s});
        cases.push_back({"mssql://sa@h/gis?connect-timeout=3&connect-timeout=x", s});
    }
    {
        auto s = mssa_settings(Sign::SqlLogin, "sa", "h", 1433, "gis");
        s.encryption = Enc::Strict;
        cases.push_back({"mssql://sa@h/gis?encrypt=Strict", s});
        s.encryption = Enc::Required;
        cases.push_back({"mssql://sa@h/gis?encrypt=no&ENCRYPT=Mandatory", s});
        s.encryption = Enc::Off;
        cases.push_back({"mssql://sa@h/gis?encrypt=optional", s});
        cases.push_back({"mssql://sa@h/gis?encrypt=FALSE", s});
    }
    {
        auto s = mssa_settings(Sign::SqlLogin, "sa", "h", 1433, "gis");
        s.trust_server_certificate = true;
        cases.push_back({"mssql://sa@h/gis?trust_server_certificate=TRUE", s});
        cases.push_back({"mssql://sa@h/gis?trust-server-certificate=1", s});
        s.trust_server_certificate = false;
        cases.push_back({"mssql://sa@h/gis?trustservercertificate=1&TrustServerCertificate=no", s});
    }
    {
        auto s = mssa_settings(Sign::SqlLogin, "sa", "h", 1433, "gis");
        s.ca_file = "/tmp/a b.pem";
        s.host_name_in_certificate = "db.example";
        cases.push_back(
            {"mssql://sa@h/gis?app=x&&ca=/tmp/a%20b.pem&Hostname_In_Certificate=db.example", s});
        s.ca_file = "two.pem";
        cases.push_back(
            {"mssql://sa@h/gis?ssl-ca=one.pem&Trust_Server_Certificate_CA=two.pem"
             "&hostname-in-certificate=db.example",
             s});
        // Keys are not percent-decoded.
        s.ca_file.reset();
        s.host_name_in_certificate.reset();
        cases.push_back({"mssql://sa@h/gis?c%61=x.pem", s});
        // A password parameter never reaches the settings.
        cases.push_back({"mssql://sa@h/gis?password=Secret", s});
    }
    for (const Case& c : cases) {
        auto got = parse_address(c.address);
        ASSERT_TRUE(got) << c.address << ": " << got.error().text();
        EXPECT_EQ(*got, c.want) << c.address;
    }
}

TEST(SqlServerAddress, Failures) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"postgres://h/gis", "the connection: not a mssql:// address"},
        {"mssql:/h/gis", "the connection: not a mssql:// address"},
        {"", "the connection: not a mssql:// address"},
        {"mssql://[::1/gis", "the connection: an unterminated [address]"},
        {"mssql://srv:abc/gis", "the connection: port 'abc'"},
        {"mssql://srv:70000/gis", "the connection: port '70000'"},
        {"mssql://srv:65536", "the connection: port '65536'"},
        {"mssql://srv:+/gis", "the connection: port '+'"},
        {"mssql://srv:-/gis", "the connection: port '-'"},
        {"mssql://srv:-1/gis", "the connection: port '-1'"},
        {"mssql://srv: 1/gis", "the connection: port ' 1'"},
        {"mssql://[::1]:x1", "the connection: port 'x1'"},
        {"mssql://srv/gis?encrypt=on", "the connection: encrypt 'on'"},
        {"mssql://srv/gis?encrypt", "the connection: encrypt ''"},
        {"mssql://srv/gis?encrypt=%4Fn", "the connection: encrypt 'On'"},
        {"mssql://srv/gis?trust-server-certificate=on",
         "the connection: trust-server-certificate 'on'"},
        // The first failing piece ends the parse.
        {"mssql://srv/gis?encrypt=x&trust-server-certificate=y", "the connection: encrypt 'x'"},
        // A value from the address is quoted short and printable.
        {"mssql://srv/gis?encrypt=a%0Ab", "the connection: encrypt 'a\\nb'"},
    };
    for (const auto& [address, message] : cases) {
        auto got = parse_address(address);
        ASSERT_FALSE(got) << address;
        EXPECT_EQ(got.error().kind(), DataError::Kind::Message) << address;
        EXPECT_EQ(got.error().text(), message) << address;
    }
    auto longer = parse_address("mssql://srv/gis?encrypt=" + std::string(5000, 'x'));
    ASSERT_FALSE(longer);
    EXPECT_LT(longer.error().text().size(), 200u);
}

TEST(SqlServerAddress, PasswordFromTheSessionThenTheEnvironment) {
    const std::string address = "mssql://sa@mssa-host-1/gis";
    int reads = 0;
    const db::Environment env = [&](std::string_view name) -> std::optional<std::string> {
        ++reads;
        EXPECT_EQ(name, "SQLCMDPASSWORD");
        return std::string("from-env");
    };
    EXPECT_EQ(resolve_password(address, true, env), "from-env");
    EXPECT_EQ(reads, 1);

    const db::Environment empty = [](std::string_view) -> std::optional<std::string> {
        return std::string();
    };
    EXPECT_EQ(resolve_password(address, true, empty), std::nullopt);

    // A connect the user did not ask for now never reads the environment,
    // even when no session password exists.
    const db::Environment forbidden = [](std::string_view name) -> std::optional<std::string> {
        ADD_FAILURE() << "read " << name;
        return std::string("x");
    };
    EXPECT_EQ(resolve_password(address, false, forbidden), std::nullopt);

    db::SessionPasswords::remember(address, "from-session");
    EXPECT_EQ(resolve_password(address, true, forbidden), "from-session");
    EXPECT_EQ(resolve_password(address, false, forbidden), "from-session");
    // Keyed by the text exactly as given.
    EXPECT_EQ(resolve_password("mssql://sa@MSSA-host-1/gis", false, forbidden), std::nullopt);
}

TEST(SqlServerAddress, ProcessEnvironmentIsReadLive) {
    const db::Environment env = process_environment();
    ::setenv("MSSA_PROBE_VARIABLE", "value", 1);
    EXPECT_EQ(env("MSSA_PROBE_VARIABLE"), "value");
    ::unsetenv("MSSA_PROBE_VARIABLE");
    EXPECT_EQ(env("MSSA_PROBE_VARIABLE"), std::nullopt);
}

}  // namespace
}  // namespace orvella::data::sqlserver
