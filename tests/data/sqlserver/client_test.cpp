/*
 * Tests the client layer without a network: how clients are shared, where the password comes from,
 * when Windows sign-in is allowed, how a session starts and how errors are sorted. A Script holds
 * the planned replies and records what was sent; scripted_opener or a ScriptedConnection puts it
 * in place of a real TDS connection. The opens counter shows whether a call reused a client or
 * made a new one. Remembered passwords and allowed sign-ins outlive a single test, so the connect
 * tests use host names of their own.
 */
#include "data/sqlserver/client.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "data/db/session_passwords.hpp"
#include "scripted_connection.hpp"

namespace orvella::data::sqlserver {
namespace {

using mss_test::Script;
using K = tds::Error::Kind;
using Io = tds::Error::IoKind;

// An environment the test forbids reading.
const db::Environment kMsscNoEnv = [](std::string_view name) -> std::optional<std::string> {
    // Marks the test as failed but doesn't stop it; the call under test carries on as if the
    // variable were unset.
    ADD_FAILURE() << "read " << name;
    return std::nullopt;
};
// An environment without variables.
const db::Environment kMsscEmptyEnv = [](std::string_view) -> std::optional<std::string> {
    return std::nullopt;
};

TEST(SqlServerClient, SharedByAddressAndPassword) {
    auto script = std::make_shared<Script>();
    const auto opener = mss_test::scripted_opener(script);
    const std::string address = "mssql://sa@mssc-share/gis";
    // With the password remembered there is no reason to look at the environment, and kMsscNoEnv
    // fails the test if that happens.
    db::SessionPasswords::remember(address, "pw1");

    auto first = connect_with(address, false, kMsscNoEnv, opener);
    ASSERT_TRUE(first) << first.error().text();
    auto again = connect_with(address, false, kMsscNoEnv, opener);
    ASSERT_TRUE(again);
    // Compares the pointers: both callers hold the very same client, and one open served both.
    EXPECT_EQ(first->get(), again->get());
    EXPECT_EQ(script->opens, 1);
    EXPECT_EQ((*first)->password(), "pw1");
    EXPECT_EQ((*first)->settings().host, "mssc-share");

    // The same database written otherwise, or another password: another client.
    auto written_otherwise = connect_with("mssql://sa@MSSC-share/gis", false, kMsscNoEnv, opener);
    ASSERT_TRUE(written_otherwise);
    // The host differs only in case, yet the client is another one: the address is compared as
    // text, not by what it means.
    EXPECT_NE(written_otherwise->get(), first->get());
    db::SessionPasswords::remember(address, "pw2");
    auto other_password = connect_with(address, false, kMsscNoEnv, opener);
    ASSERT_TRUE(other_password);
    EXPECT_NE(other_password->get(), first->get());
    EXPECT_EQ(script->opens, 3);

    // Once every holder let go, the next connect opens a new client.
    db::SessionPasswords::remember(address, "pw1");
    // Assigning an error drops the client that the result held. Both holders have to let go, since
    // one remaining owner would keep the client alive and the next connect would return it. The
    // two other clients still held were opened under another address text or password and don't
    // count here.
    first = DataError::message("released");
    again = DataError::message("released");
    auto fresh = connect_with(address, false, kMsscNoEnv, opener);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(script->opens, 4);
}

TEST(SqlServerClient, FirstSessionFactsAndPasswordFromTheEnvironment) {
    auto script = std::make_shared<Script>();
    // In the order of the probe's columns: major version, default schema, compatibility level. The
    // three differ from the usual values, so a fallback can't pass for them.
    script->facts = {11, "gis", 110};
    const std::string address = "mssql://sa@mssc-facts/gis";
    const db::Environment env = [](std::string_view name) -> std::optional<std::string> {
        if (name == "SQLCMDPASSWORD") return std::string("envpw");
        return std::nullopt;
    };
    auto client = connect_with(address, true, env, mss_test::scripted_opener(script));
    ASSERT_TRUE(client);
    EXPECT_EQ((*client)->password(), "envpw");
    EXPECT_EQ((*client)->server_major_version(), 11u);
    EXPECT_EQ((*client)->default_schema(), "gis");
    EXPECT_EQ((*client)->compatibility_level(), 110u);
    EXPECT_TRUE((*client)->connected());
}

TEST(SqlServerClient, ParseAndOpenFailuresLeaveNothing) {
    auto script = std::make_shared<Script>();
    const auto opener = mss_test::scripted_opener(script);
    auto bad = connect_with("mssql://srv:70000/gis", true, kMsscEmptyEnv, opener);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().text(), "the connection: port '70000'");
    // Port 70000 lies above 65535, so parsing already fails and the opener isn't reached.
    EXPECT_EQ(script->opens, 0);

    const std::string address = "mssql://mssc-down/gis";
    script->open_failure = DataError::message("couldn't connect within 3 s");
    auto down = connect_with(address, true, kMsscEmptyEnv, opener);
    ASSERT_FALSE(down);
    EXPECT_EQ(down.error().text(), "couldn't connect within 3 s");
    // A failed integrated connect does not allow later silent ones.
    EXPECT_FALSE(windows_sign_in_allowed(address));
    script->open_failure.reset();
    auto up = connect_with(address, true, kMsscEmptyEnv, opener);
    ASSERT_TRUE(up);
    // The failed open counts as well: one for the attempt that failed and one for the success. A
    // failure kept in the share would have left the count at 1.
    EXPECT_EQ(script->opens, 2);
}

TEST(SqlServerClient, WindowsSignInNeedsAnExplicitConnectFirst) {
    auto script = std::make_shared<Script>();
    const auto opener = mss_test::scripted_opener(script);
    const std::string address = "mssql://mssc-windows/gis";
    auto silent = connect_with(address, false, kMsscNoEnv, opener);
    ASSERT_FALSE(silent);
    EXPECT_EQ(silent.error().text(), kWindowsSignInNeedsAdding);
    EXPECT_EQ(script->opens, 0) << "refused before any connection";
    EXPECT_FALSE(windows_sign_in_allowed(address));

    {
        // The inner scope lets the client go at its end. The connect after it can't reuse that
        // client and has to rely on the remembered permission, hence the two opens.
        auto asked = connect_with(address, true, kMsscEmptyEnv, opener);
        ASSERT_TRUE(asked);
        EXPECT_TRUE(windows_sign_in_allowed(address));
    }
    // Remembered for the run, also once the client is gone.
    auto later = connect_with(address, false, kMsscNoEnv, opener);
    ASSERT_TRUE(later) << later.error().text();
    EXPECT_EQ(script->opens, 2);
    // Only for that text; and a SQL login never needs it.
    EXPECT_FALSE(connect_with("mssql://mssc-windows/gis?x=1", false, kMsscNoEnv, opener));
    // No password is remembered for this address, yet kMsscNoEnv stays unread: a silent connect
    // does not turn to the environment.
    EXPECT_TRUE(connect_with("mssql://sa@mssc-windows/gis", false, kMsscNoEnv, opener));
}

TEST(SqlServerClient, ProbeFacts) {
    struct Case {
        std::string name;
        std::vector<SqlServerRow> rows;
        std::uint32_t version;
        std::string schema;
        std::uint32_t level;
    };
    // Each fact falls back on its own: 0 for a number that is missing, null or out of range, "dbo"
    // for a schema that isn't text. 4294967296 is one more than 32 unsigned bits hold and gives 0,
    // while the text "4294967295" just fits.
    const std::vector<Case> cases = {
        {"no row", {}, 0, "dbo", 0},
        {"a row", {{std::int32_t{16}, std::string("gis"), std::int32_t{160}}}, 16, "gis", 160},
        {"nulls", {{NullCell{}, NullCell{}, NullCell{}}}, 0, "dbo", 0},
        {"short row", {{std::int32_t{15}}}, 15, "dbo", 0},
        {"out of range",
         {{std::int64_t{-1}, std::int32_t{3}, std::int64_t{4294967296}}},
         0,
         "dbo",
         0},
        {"texts",
         {{std::string("12"), std::string(""), std::string("4294967295")}},
         12,
         "",
         4294967295u},
        {"first row only", {{std::int32_t{13}}, {std::int32_t{14}}}, 13, "dbo", 0},
    };
    for (const Case& c : cases) {
        auto script = std::make_shared<Script>();
        script->on_rows(std::string(kProbeStatement), c.rows);
        auto started = start_session(std::make_unique<mss_test::ScriptedConnection>(script), 10,
                                     std::nullopt, tds::deadline_after(10));
        ASSERT_TRUE(started) << c.name << ": " << started.error().text();
        EXPECT_EQ(started->server_major_version, c.version) << c.name;
        EXPECT_EQ(started->default_schema, c.schema) << c.name;
        EXPECT_EQ(started->compatibility_level, c.level) << c.name;
        // Exactly two statements, setup first: an additional round trip at session start would
        // fail here.
        ASSERT_EQ(script->log.size(), 2u);
        EXPECT_TRUE(script->log[0].batch);
        EXPECT_EQ(script->log[0].sql, kSetupBatch);
        EXPECT_FALSE(script->log[1].batch) << "the probe goes through sp_executesql";
        EXPECT_TRUE(script->log[1].params.empty());
    }
}

TEST(SqlServerClient, SessionStartFailures) {
    auto script = std::make_shared<Script>();
    // The server's message repeats the password given to start_session, which must come back
    // masked. The number is not 18456, so the error stays a plain message and doesn't ask for a
    // password.
    script->then_fail(std::string(kSetupBatch), Script::server(2812, "no Secret#1 here"));
    auto failed = start_session(std::make_unique<mss_test::ScriptedConnection>(script), 10,
                                std::string("Secret#1"), tds::deadline_after(10));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), DataError::message("no ******** here"));

    // A deadline that passes during the setup is the connect-time message.
    script->then_time_out(std::string(kSetupBatch));
    // The limit is passed twice, as seconds and as a deadline. Keep the two equal, because the
    // expected message names the 3 s.
    auto late = start_session(std::make_unique<mss_test::ScriptedConnection>(script), 3,
                              std::nullopt, tds::deadline_after(3));
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().text(), "couldn't connect within 3 s");
}

TEST(SqlServerClient, StrictEncryptionRefusedWithoutNetwork) {
    SqlServerSettings s;
    s.host = "127.0.0.1";
    s.port = 9;  // discard: nothing must be sent anyway
    s.encryption = SqlServerEncryption::Strict;
    auto opened = open_connection(s, std::nullopt);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), DataError::message("the connection: encrypt 'strict' needs TDS 8.0, "
                                                 "which this build's TDS client lacks"));
}

TEST(SqlServerClient, ConnectOptions) {
    // %5C decodes to a backslash, and a user of the form CORP\jane selects the Windows login with
    // a password instead of a SQL login.
    auto s = parse_address(
        "mssql://CORP%5Cjane@db1:1444/gis?instance=A&ca=ca.pem&hostname-in-certificate=n&"
        "encrypt=no&connect-timeout=5");
    ASSERT_TRUE(s);
    tds::ConnectOptions o = connect_options(*s, std::string("pw"));
    EXPECT_EQ(o.host, "db1");
    EXPECT_EQ(o.port, 1444);
    EXPECT_EQ(o.instance, "A");
    EXPECT_EQ(o.database, "gis");
    EXPECT_EQ(o.application_name, "Orvella");
    EXPECT_EQ(o.encryption, tds::Encryption::Off);
    EXPECT_FALSE(o.trust_server_certificate);
    EXPECT_EQ(o.ca_file, "ca.pem");
    EXPECT_EQ(o.host_name_in_certificate, "n");
    EXPECT_EQ(o.command_timeout, std::chrono::seconds(120));
    EXPECT_EQ(o.sign_in, tds::SignIn::WindowsLogin);
    EXPECT_EQ(o.user, "CORP\\jane");
    EXPECT_EQ(o.password, "pw");
    EXPECT_EQ(o.browser_port, tds::kBrowserPort);

    // Trust and a CA file are never both handed over.
    s->trust_server_certificate = true;
    // The settings still hold ca.pem from the address; it is connect_options that leaves it out
    // once trust is set. A missing password becomes an empty one.
    o = connect_options(*s, std::nullopt);
    EXPECT_TRUE(o.trust_server_certificate);
    EXPECT_EQ(o.ca_file, std::nullopt);
    EXPECT_EQ(o.password, "");
}

TEST(SqlServerClient, ErrorsClassified) {
    const DataError login = classify_error(Script::server(18456, "Login failed for user 'sa'."));
    EXPECT_EQ(login, DataError::password_required("Login failed for user 'sa'."));
    EXPECT_EQ(classify_error(Script::server(208, "Invalid object name 'x'.")),
              DataError::message("Invalid object name 'x'."));
    EXPECT_EQ(classify_error(Script::error(K::Tls, "certificate verify failed")),
              DataError::message("certificate verify failed"));
    EXPECT_EQ(classify_error(Script::io(Io::ConnectionRefused, "Connection refused")),
              DataError::message("Connection refused"));

    struct Lost {
        tds::Error e;
        bool lost;
    };
    // Lost means that an existing session broke, which is what lets the runner send a statement
    // again on a new one. A refused connection never was a session, and a time-out is reported
    // separately, so neither counts. 10053, 10054 and 233 arrive as server numbers with the same
    // meaning as a reset.
    const std::vector<Lost> cases = {
        {Script::io(Io::ConnectionReset), true}, {Script::io(Io::ConnectionAborted), true},
        {Script::io(Io::NotConnected), true},    {Script::io(Io::BrokenPipe), true},
        {Script::io(Io::UnexpectedEof), true},   {Script::io(Io::ConnectionRefused), false},
        {Script::io(Io::Other), false},          {Script::server(10053, ""), true},
        {Script::server(10054, ""), true},       {Script::server(233, ""), true},
        {Script::server(208, ""), false},        {Script::error(K::TimedOut, ""), false},
        {Script::error(K::Unusable, ""), false}, {Script::error(K::Protocol, ""), false},
    };
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(is_connection_lost(cases[i].e), cases[i].lost) << i;
    // The numbers count only from the server.
    tds::Error other = Script::error(K::Other, "");
    // Sets a number that would count as lost on a server error; the kind has to be looked at
    // before the number.
    other.number = 10054;
    EXPECT_FALSE(is_connection_lost(other));
}

TEST(SqlServerClient, StatementRowsSendsParametersAsTheyAre) {
    auto script = std::make_shared<Script>();
    // The script expects exactly these parameters. The quote in a'b must arrive single: doubling
    // it belongs to SQL literals, and here the value travels beside the statement.
    script->on_rows("SELECT @P1, @P2", {{std::string("a'b"), std::string("")}},
                    std::vector<std::string>{"a'b", ""});
    SqlServerConnection c = mss_test::scripted_session(script);
    const std::vector<std::string> params = {"a'b", ""};
    auto rows = statement_rows(c, "SELECT @P1, @P2", params, std::nullopt);
    ASSERT_TRUE(rows);
    EXPECT_EQ(rows->size(), 1u);
    // No limit was given, so none may reach the connection.
    EXPECT_FALSE(script->log[0].time_left);
    // A session without its TDS side is a lost one.
    SqlServerConnection empty;
    auto none = statement_rows(empty, "SELECT 1", {}, std::nullopt);
    ASSERT_FALSE(none);
    EXPECT_TRUE(is_connection_lost(none.error()));
}

}  // namespace
}  // namespace orvella::data::sqlserver
