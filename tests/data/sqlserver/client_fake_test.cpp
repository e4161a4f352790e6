// The shared client, the runner and the catalogue against the loopback fake
// TDS server: a real login over TLS, the setup and probe statements, and the
// server's failures as a real session meets them.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "data/db/session_passwords.hpp"
#include "data/sqlserver/address.hpp"
#include "data/sqlserver/catalog.hpp"
#include "data/sqlserver/client.hpp"
#include "tds_fake.hpp"

namespace orvella::data::sqlserver {
namespace {

using nlohmann::json;

// Reports every variable as unset, so a password can come only from SessionPasswords and the shell
// that runs the tests can't change a result.
const db::Environment kMssfNoEnv = [](std::string_view) -> std::optional<std::string> {
    return std::nullopt;
};

// The script shared by these tests: one SQL login, the session facts that the probe reports, and
// the statements with their replies. A test that needs another server changes its own copy before
// starting the fake.
json mssf_script() {
    json catalogue = {
        {"sql", catalog_query()},
        {"columns",
         {{{"name", "TABLE_SCHEMA"}, {"type", "nvarchar(128)"}},
          {{"name", "TABLE_NAME"}, {"type", "nvarchar(128)"}},
          {{"name", "COLUMN_NAME"}, {"type", "nvarchar(128)"}},
          {{"name", "DATA_TYPE"}, {"type", "nvarchar(128)"}},
          {{"name", "in_default"}, {"type", "int"}}}},
        {"rows",
         {{"dbo", "roads", "geom", "geometry", 1},
          {"sales", "roads", "geom", "geometry", 0},
          {"sales", "roads", "shape", "geography", 0},
          {"dbo", "parcels", "g", "geometry", 1}}},
    };
    json one = {
        {"sql", "SELECT 1 AS n"}, {"columns", {{{"name", "n"}, {"type", "int"}}}}, {"rows", {{1}}}};
    // A copy of the entry above that breaks the connection instead of answering, one time. It has
    // the same SQL, so it must stand before the plain entry in the list: the first SELECT 1 AS n
    // meets the drop, the next one falls through to the row.
    json reset_once = one;
    reset_once["drop"] = "before_reply";
    reset_once["times"] = 1;
    reset_once.erase("rows");
    // The 2.5 s delay has to stay well above the 1 s limit that the runner test gives this
    // statement.
    json slow = {{"sql", "SELECT slow"},
                 {"columns", {{{"name", "n"}, {"type", "int"}}}},
                 {"rows", {{1}}},
                 {"delay_ms", 2500}};
    json missing = {{"sql", "SELECT * FROM nowhere"},
                    {"error",
                     {{"number", 208},
                      {"message", "Invalid object name 'nowhere'."},
                      {"severity", 16},
                      {"state", 1}}}};
    return {
        {"tls", "ca"},
        {"logins", {{{"user", "sa"}, {"password", "Secret#1"}}}},
        {"version", "16.0.1000.6"},
        {"default_schema", "dbo"},
        {"compatibility_level", 150},
        {"database", "gis"},
        {"statements", {catalogue, reset_once, one, slow, missing}},
    };
}

// Counts sign-ins, not sockets: a connection that ends in the TLS handshake writes no login event
// and isn't counted.
std::size_t mssf_connections(const tdsfake::TdsFake& fake) {
    std::size_t n = 0;
    for (const json& event : fake.log())
        if (event.value("event", "") == "login") ++n;
    return n;
}

TEST(SqlServerClientFake, ConnectProbeAndCatalogue) {
    tdsfake::TdsFake fake(mssf_script());
    const std::string address = fake.address("sa", "gis");
    db::SessionPasswords::remember(address, "Secret#1");
    auto client = connect_with(address, true, kMssfNoEnv);
    ASSERT_TRUE(client) << client.error().text();
    // The major version is the first part of the scripted 16.0.1000.6.
    EXPECT_EQ((*client)->server_major_version(), 16u);
    EXPECT_EQ((*client)->default_schema(), "dbo");
    EXPECT_EQ((*client)->compatibility_level(), 150u);

    auto tables = list_tables(**client);
    ASSERT_TRUE(tables) << tables.error().text();
    std::vector<std::string> labels;
    for (const auto& t : *tables) labels.push_back(t.label());
    // A label is as short as it can be while staying distinct. dbo is the default schema, so
    // dbo.roads is just "roads"; sales.roads needs its schema, and also the column, because it has
    // both geom and shape. The order is that of the catalogue rows.
    EXPECT_EQ(labels, (std::vector<std::string>{"roads", "sales.roads:geom", "sales.roads:shape",
                                                "parcels"}));
    // The label is given in capitals while the script has it in lower case, so this also checks
    // that the lookup ignores case. The type tells the shape column from geom.
    auto found = find_table(**client, "SALES.ROADS:SHAPE");
    ASSERT_TRUE(found) << found.error().text();
    EXPECT_EQ(found->type, "geography");

    // The order is part of the contract: session setup, then the probe, then the catalogue query.
    // The size is asserted first because the indexing below would otherwise run past the end.
    const std::vector<std::string> statements = fake.statements();
    ASSERT_GE(statements.size(), 3u);
    EXPECT_EQ(statements[0], kSetupBatch);
    EXPECT_EQ(statements[1], kProbeStatement);
    EXPECT_EQ(statements[2], catalog_query());
    // Without this flag the loop would pass on a log that holds no login at all.
    bool logged_in = false;
    for (const json& event : fake.log()) {
        if (event.value("event", "") != "login") continue;
        logged_in = true;
        EXPECT_EQ(event.value("user", ""), "sa");
        EXPECT_EQ(event.value("database", ""), "gis");
        EXPECT_EQ(event.value("app", ""), "Orvella");
    }
    EXPECT_TRUE(logged_in);
}

TEST(SqlServerClientFake, RefusedLoginMasksThePassword) {
    tdsfake::TdsFake fake(mssf_script());
    // A password that the server's own message repeats.
    const std::string address = fake.address("sa", "gis", "connect-timeout=5");
    // The user name serves as the wrong password. The server's text "Login failed for user 'sa'."
    // then contains the password, and the mask replaces it even though it stands there as the
    // name.
    db::SessionPasswords::remember(address, "sa");
    auto client = connect_with(address, true, kMssfNoEnv);
    ASSERT_FALSE(client);
    EXPECT_EQ(client.error().kind(), DataError::Kind::PasswordRequired);
    EXPECT_EQ(client.error().text(), "Login failed for user '********'.");
}

TEST(SqlServerClientFake, SilentServerHitsTheConnectTimeLimit) {
    json script = mssf_script();
    // The fake accepts the connection but sends nothing, so only the client's own limit can end
    // the attempt. The 3 in the address comes back in the message.
    script["silent"] = true;
    tdsfake::TdsFake fake(script);
    auto client = connect_with(fake.address("sa", "gis", "connect-timeout=3"), true, kMssfNoEnv);
    ASSERT_FALSE(client);
    EXPECT_EQ(client.error(), DataError::message("couldn't connect within 3 s"));
}

TEST(SqlServerClientFake, RunnerRetriesAResetAndKeepsTheSessionAfterARefusal) {
    tdsfake::TdsFake fake(mssf_script());
    const std::string address = fake.address("sa", "gis", "app=runner");
    db::SessionPasswords::remember(address, "Secret#1");
    auto client = connect_with(address, true, kMssfNoEnv);
    ASSERT_TRUE(client) << client.error().text();
    // The baseline for the counts below: each further login means that the client opened a new
    // session by itself.
    ASSERT_EQ(mssf_connections(fake), 1u);

    // The first reply never comes: the session is gone, the statement goes
    // again on a new one.
    auto rows = required_rows(**client, "SELECT 1 AS n", {}, 30);
    ASSERT_TRUE(rows) << rows.error().text();
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ(cell_integer(cell((*rows)[0], 0)), 1);
    EXPECT_EQ(mssf_connections(fake), 2u);

    // A refusal comes back at once, on the same session.
    auto missing = required_rows(**client, "SELECT * FROM nowhere", {}, 30);
    ASSERT_FALSE(missing);
    // Two things matter here: the server's text arrives unchanged, and the login count stays at 2,
    // so a refused statement isn't mistaken for a lost connection and sent again.
    EXPECT_EQ(missing.error().text(), "Invalid object name 'nowhere'.");
    EXPECT_TRUE((*client)->connected());
    EXPECT_EQ(mssf_connections(fake), 2u);

    // Past its limit: time-out, the session dropped; the next statement
    // signs in again.
    const StatementOutcome late = run_statement(**client, "SELECT slow", {}, 1);
    // With a limit of 1 s against a 2.5 s delay the outcome is TimedOut, not an error. The session
    // is given up because a late reply could still arrive on it and be read as the answer to the
    // next statement.
    EXPECT_TRUE(std::holds_alternative<TimedOut>(late));
    EXPECT_FALSE((*client)->connected());
    auto after = required_rows(**client, "SELECT 1 AS n", {}, 30);
    ASSERT_TRUE(after) << after.error().text();
    EXPECT_EQ(mssf_connections(fake), 3u);
}

TEST(SqlServerClientFake, SelfSignedCertificateNeedsTrust) {
    json script = mssf_script();
    script["tls"] = "self-signed";
    tdsfake::TdsFake fake(script);
    // The fake's own CA does not vouch for a self-signed certificate.
    const std::string checked = fake.address("sa", "gis");
    db::SessionPasswords::remember(checked, "Secret#1");
    // The address carries the fake's CA file, so this covers a CA that is present but didn't sign
    // the certificate.
    auto refused = connect_with(checked, true, kMssfNoEnv);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().text().find("certificate verify failed"), std::string::npos)
        << refused.error().text();

    // Neither a CA nor trust: the system's roots do not vouch for it either.
    const std::string bare =
        "mssql://sa@" + fake.host() + ":" + std::to_string(fake.port()) + "/gis";
    db::SessionPasswords::remember(bare, "Secret#1");
    auto unchecked = connect(bare, true);
    ASSERT_FALSE(unchecked);
    EXPECT_NE(unchecked.error().text().find("certificate verify failed"), std::string::npos)
        << unchecked.error().text();
    // Both attempts ended in the handshake, before any login was sent, so the password didn't
    // leave the client.
    EXPECT_EQ(mssf_connections(fake), 0u);

    const std::string trusting = fake.address("sa", "gis", "trust-server-certificate=true");
    db::SessionPasswords::remember(trusting, "Secret#1");
    // The same server and certificate as above; only the trust option differs, which shows that
    // the certificate was the sole obstacle.
    auto trusted = connect_with(trusting, true, kMssfNoEnv);
    EXPECT_TRUE(trusted) << trusted.error().text();
}

TEST(SqlServerClientFake, EmptyNameInCertificateChecksTheHost) {
    // An empty value is no value: the host itself is checked.
    auto settings = parse_address("mssql://sa@127.0.0.1:1433/gis?hostname-in-certificate=");
    ASSERT_TRUE(settings) << settings.error().text();
    EXPECT_FALSE(connect_options(*settings, std::nullopt).host_name_in_certificate);

    tdsfake::TdsFake fake(mssf_script());
    struct Case {
        const char* option;
        bool accepted;
    };
    const Case cases[] = {
        {"hostname-in-certificate=", true},  // the fake's certificate names 127.0.0.1
        {"hostname-in-certificate=localhost", true},
        {"hostname-in-certificate=db.example.com", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        // The option is part of the address text and the password is stored under that text, so it
        // has to be remembered anew for each case.
        const std::string address = fake.address("sa", "gis", c.option);
        db::SessionPasswords::remember(address, "Secret#1");
        auto client = connect_with(address, true, kMssfNoEnv);
        if (c.accepted) {
            EXPECT_TRUE(client) << client.error().text();
            continue;
        }
        ASSERT_FALSE(client);
        EXPECT_NE(client.error().text().find("certificate verify failed"), std::string::npos)
            << client.error().text();
    }
}

}  // namespace
}  // namespace orvella::data::sqlserver
