/*
 * Checks what running one statement gives back and what it does to the client's session, with
 * scripted connections in place of a server. A test fills a shared Script, builds a client on
 * connection 1, runs statements, then looks at the script's log and the client's state. Failures
 * fall into three groups: retried on a new session, reported with the session kept, or reported
 * with the session dropped. Connection numbers only go up, so the number in a log entry shows
 * whether the session was replaced.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "data/sqlserver/client.hpp"
#include "scripted_connection.hpp"

namespace orvella::data::sqlserver {
namespace {

using mss_test::Script;
using K = tds::Error::Kind;
using Io = tds::Error::IoKind;

const std::vector<SqlServerRow> kMssrRows = {{std::int32_t{1}, std::string("a")},
                                             {std::int32_t{2}, NullCell{}}};

// Returns a value, so it can't use the ASSERT macros, which need a void function. It records a
// failure and returns no rows instead, and the test carries on.
std::vector<SqlServerRow> mssr_rows(const StatementOutcome& o) {
    const auto* rows = std::get_if<std::vector<SqlServerRow>>(&o);
    if (!rows) {
        ADD_FAILURE() << "not rows";
        return {};
    }
    return *rows;
}

// A TimedOut outcome also counts as "not an error" here, because it is a separate alternative of
// the outcome.
DataError mssr_error(const StatementOutcome& o) {
    const auto* e = std::get_if<DataError>(&o);
    if (!e) {
        ADD_FAILURE() << "not an error";
        return DataError::message("");
    }
    return *e;
}

TEST(SqlServerRunner, RowsWithParametersUnderTheLimit) {
    auto script = std::make_shared<Script>();
    script->on_rows("SELECT a FROM t WHERE b = @P1", kMssrRows, std::vector<std::string>{"x"});
    auto client = mss_test::scripted_client(script);
    const std::vector<std::string> params = {"x"};
    EXPECT_EQ(mssr_rows(run_statement(*client, "SELECT a FROM t WHERE b = @P1", params, 10)),
              kMssrRows);
    ASSERT_EQ(script->log.size(), 1u);
    const mss_test::Call& call = script->log[0];
    EXPECT_FALSE(call.batch);
    EXPECT_EQ(call.params, params);
    ASSERT_TRUE(call.time_left);
    // The time left is measured when the call reaches the connection, a little after the 10 s
    // limit became a deadline, so the test checks a range and not an exact value.
    EXPECT_LE(*call.time_left, std::chrono::seconds(10));
    EXPECT_GT(*call.time_left, std::chrono::seconds(0));
    EXPECT_TRUE(client->connected());
    // The client's first connection is built without the opener, so zero opens means the session
    // was not replaced.
    EXPECT_EQ(script->opens, 0);
}

TEST(SqlServerRunner, LostConnectionRetriedOnceOnANewSession) {
    // Every way of losing the session counts, the server's own numbers too.
    const std::vector<tds::Error> losses = {
        Script::io(Io::ConnectionReset),        Script::io(Io::ConnectionAborted),
        Script::io(Io::NotConnected),           Script::io(Io::BrokenPipe),
        Script::io(Io::UnexpectedEof),          Script::server(10053, "aborted"),
        Script::server(10054, "reset by peer"), Script::server(233, "no process"),
    };
    for (const tds::Error& loss : losses) {
        auto script = std::make_shared<Script>();
        script->on_rows("SELECT 1", kMssrRows);
        // The first call uses up this failure, so the repeat reaches the standing rule and gets
        // rows. A scripted connection stays usable after a server error, so for 10053, 10054 and
        // 233 the move to connection 2 follows from the error's number, not from a broken
        // connection.
        script->fail_next(loss);
        auto client = mss_test::scripted_client(script);
        EXPECT_EQ(mssr_rows(run_statement(*client, "SELECT 1", {}, 120)), kMssrRows) << loss.text;
        ASSERT_EQ(script->log.size(), 2u);
        EXPECT_EQ(script->log[0].connection, 1);
        EXPECT_EQ(script->log[1].connection, 2);
        EXPECT_EQ(script->log[1].sql, "SELECT 1");
        EXPECT_EQ(script->opens, 1);
        EXPECT_TRUE(client->connected());
    }
}

TEST(SqlServerRunner, LostTwiceGivesTheSecondErrorAndNoSession) {
    auto script = std::make_shared<Script>();
    script->on_rows("SELECT 1", kMssrRows);
    // Pending failures are taken in order: connection 1 gets the first and the retry on connection
    // 2 gets the second, so the text tells which one is returned.
    script->fail_next(Script::io(Io::ConnectionReset, "first reset"));
    script->fail_next(Script::io(Io::ConnectionReset, "second reset"));
    auto client = mss_test::scripted_client(script);
    const DataError e = mssr_error(run_statement(*client, "SELECT 1", {}, 120));
    EXPECT_EQ(e.kind(), DataError::Kind::Message);
    EXPECT_EQ(e.text(), "second reset");
    EXPECT_EQ(script->log.size(), 2u);
    EXPECT_FALSE(client->connected());
    // The next statement opens a new session.
    EXPECT_EQ(mssr_rows(run_statement(*client, "SELECT 1", {}, 120)), kMssrRows);
    // Connections 1 and 2 went with the two resets, so the new session is number 3.
    EXPECT_EQ(script->log.back().connection, 3);
}

TEST(SqlServerRunner, ServerRefusalsAndConversionsKeepTheSession) {
    const std::vector<tds::Error> kept = {
        Script::server(208, "Invalid object name 'x'."),
        Script::server(18456, "Login failed for user 'sa'."),
        Script::error(K::Conversion, "a value that does not convert"),
    };
    for (const tds::Error& failure : kept) {
        auto script = std::make_shared<Script>();
        script->on_fail("SELECT * FROM x", failure);
        script->on_rows("SELECT 1", kMssrRows);
        auto client = mss_test::scripted_client(script);
        const DataError e = mssr_error(run_statement(*client, "SELECT * FROM x", {}, 120));
        EXPECT_EQ(e.text(), failure.text);
        // The failing rule stays in place, so a repeat would give the same text; the log size is
        // what shows that the statement ran once.
        EXPECT_EQ(script->log.size(), 1u) << "never repeated: " << failure.text;
        EXPECT_TRUE(client->connected());
        EXPECT_EQ(mssr_rows(run_statement(*client, "SELECT 1", {}, 120)), kMssrRows);
        EXPECT_EQ(script->log.back().connection, 1);
        EXPECT_EQ(script->opens, 0);
    }
}

TEST(SqlServerRunner, OtherFailuresDropTheSession) {
    // The last entry is an I/O failure too, but its kind is not among those that count as a lost
    // connection, so it is not retried.
    const std::vector<tds::Error> dropped = {
        Script::error(K::Protocol, "the server sent more rows than were asked for"),
        Script::error(K::Tls, "decryption failed"),
        Script::error(K::Other, "something else"),
        Script::io(Io::Other, "no route to host"),
    };
    for (const tds::Error& failure : dropped) {
        auto script = std::make_shared<Script>();
        script->on_rows("SELECT 1", kMssrRows);
        // The step is used up by its first call. A repeat would get the script's "no answer"
        // error, so both the text and the log size would show it.
        script->then_fail("SELECT * FROM x", failure);
        auto client = mss_test::scripted_client(script);
        const DataError e = mssr_error(run_statement(*client, "SELECT * FROM x", {}, 120));
        EXPECT_EQ(e.text(), failure.text);
        EXPECT_EQ(script->log.size(), 1u) << failure.text;
        // The Tls and Other failures leave the scripted connection itself usable, so here it is
        // the client that gives the session up.
        EXPECT_FALSE(client->connected()) << failure.text;
        EXPECT_EQ(mssr_rows(run_statement(*client, "SELECT 1", {}, 120)), kMssrRows);
        EXPECT_EQ(script->log.back().connection, 2);
    }
}

TEST(SqlServerRunner, TimeOutDropsTheSessionAndTheNextStatementReconnects) {
    auto script = std::make_shared<Script>();
    script->then_time_out("SELECT slow");
    script->on_rows("SELECT 1", kMssrRows);
    auto client = mss_test::scripted_client(script);
    const StatementOutcome o = run_statement(*client, "SELECT slow", {}, 10);
    EXPECT_TRUE(std::holds_alternative<TimedOut>(o));
    EXPECT_EQ(script->log.size(), 1u) << "a time-out is not retried";
    EXPECT_FALSE(client->connected());
    EXPECT_EQ(mssr_rows(run_statement(*client, "SELECT 1", {}, 120)), kMssrRows);
    EXPECT_EQ(script->log.back().connection, 2);

    // A required answer turns the time-out into the took-longer message.
    script->then_time_out("SELECT slow");
    // The script answers at once: the 120 in the message is the limit passed in, not a measured
    // time.
    auto required = required_rows(*client, "SELECT slow", {}, 120);
    ASSERT_FALSE(required);
    EXPECT_EQ(required.error().text(), "the server took longer than 120 s");
    EXPECT_EQ(took_longer(10).text(), "the server took longer than 10 s");
}

TEST(SqlServerRunner, ReopenFailureIsReturnedUnchanged) {
    auto script = std::make_shared<Script>();
    script->on_rows("SELECT 1", kMssrRows);
    script->lose_connection_once();
    // The first connection does not go through the opener, so this error is met when the lost
    // session is reopened. The caller gets it in place of the reset that led there.
    script->open_failure = DataError::message("couldn't connect within 10 s");
    auto client = mss_test::scripted_client(script);
    const DataError e = mssr_error(run_statement(*client, "SELECT 1", {}, 120));
    EXPECT_EQ(e, DataError::message("couldn't connect within 10 s"));
    EXPECT_FALSE(client->connected());
    // Still failing while the server is down; back once it is up.
    EXPECT_EQ(mssr_error(run_statement(*client, "SELECT 1", {}, 120)).text(),
              "couldn't connect within 10 s");
    script->open_failure.reset();
    EXPECT_EQ(mssr_rows(run_statement(*client, "SELECT 1", {}, 120)), kMssrRows);
}

TEST(SqlServerRunner, PasswordMaskedInEveryFailure) {
    auto script = std::make_shared<Script>();
    script->on_fail("SELECT 1", Script::server(102, "Incorrect syntax near 'Secret#1'."));
    script->on_fail("SELECT 2", Script::error(K::Other, "client: Secret#1 refused"));
    SqlServerSettings settings;
    settings.sign_in = SqlServerSignIn::SqlLogin;
    settings.user = "sa";
    auto client = mss_test::scripted_client(script, {}, settings, std::string("Secret#1"));
    EXPECT_EQ(mssr_error(run_statement(*client, "SELECT 1", {}, 120)).text(),
              "Incorrect syntax near '********'.");
    EXPECT_EQ(mssr_error(run_statement(*client, "SELECT 2", {}, 120)).text(),
              "client: ******** refused");
    // A pending failure ignores the statement's text, so "SELECT 3" needs no rule. Number 18456
    // gives the PasswordRequired kind, and its text is masked as well.
    script->fail_next(Script::server(18456, "Login failed: Secret#1"));
    const DataError login = mssr_error(run_statement(*client, "SELECT 3", {}, 120));
    EXPECT_EQ(login.kind(), DataError::Kind::PasswordRequired);
    EXPECT_EQ(login.text(), "Login failed: ********");
}

// A server's message may be 65,535 characters long: it is cut after the
// password is masked, so no piece of the password survives the cut.
TEST(SqlServerRunner, LongServerMessagesAreCutAfterMasking) {
    auto script = std::make_shared<Script>();
    // The cut keeps 1,000 characters: these 995, then the first 5 of the mask's 8 asterisks.
    // Cutting first would leave "Secre", which no longer matches the password and would stay
    // readable.
    const std::string head(995, 'x');
    script->on_fail("SELECT 1", Script::server(50000, head + "Secret#1" + std::string(5000, 'y')));
    SqlServerSettings settings;
    settings.sign_in = SqlServerSignIn::SqlLogin;
    settings.user = "sa";
    auto client = mss_test::scripted_client(script, {}, settings, std::string("Secret#1"));
    const DataError e = mssr_error(run_statement(*client, "SELECT 1", {}, 120));
    EXPECT_EQ(e.text(), head + "*****");
}

}  // namespace
}  // namespace orvella::data::sqlserver
