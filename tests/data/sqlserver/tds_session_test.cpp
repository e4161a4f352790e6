// The TDS client against the loopback fake server: login, rows of every
// type, several result sets, server errors, dropped and slow replies,
// certificates, encryption modes, Windows sign-ins and the Browser.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <thread>

#include "data/sqlserver/tds/browser.hpp"
#include "data/sqlserver/tds/client.hpp"
#include "tds_fake.hpp"

namespace orvella::data::sqlserver::tds {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The script the tests start from: a CA-signed certificate, one SQL login, one Windows login
// marked ntlm, and the database gis. Tests pass in the statements to be answered and set further
// keys, such as encryption or silent, on the returned object. That has to happen before the fake
// is built from it.
json mts_script(json statements = json::array()) {
    return json{
        {"tls", "ca"},
        {"logins", json::array({json{{"user", "sa"}, {"password", "Secret#1"}},
                                json{{"user", "CORP\\jane"}, {"password", "pw"}, {"ntlm", true}}})},
        {"database", "gis"},
        {"statements", std::move(statements)}};
}

// These options match mts_script: sa's login, the gis database and the CA that signed the fake's
// certificate. A connect with them succeeds, so a test changes just the option it is about.
// Encryption and sign-in keep their defaults, which the fake logs as full and sql.
ConnectOptions mts_options(const tdsfake::TdsFake& fake) {
    ConnectOptions o;
    o.host = fake.host();
    o.port = fake.port();
    o.database = "gis";
    o.ca_file = fake.ca_file();
    o.user = "sa";
    o.password = "Secret#1";
    o.command_timeout = 30s;
    return o;
}

// A failed connect is recorded with ADD_FAILURE, because the ASSERT macros only work in functions
// that return void. The caller gets null in that case, so it must ASSERT the pointer before using
// it.
std::unique_ptr<Connection> mts_connect(const tdsfake::TdsFake& fake) {
    auto c = connect(mts_options(fake), deadline_after(30));
    if (!c) ADD_FAILURE() << c.error().text;
    return c ? std::move(*c) : nullptr;
}

// The events of one kind logged so far.
std::vector<json> mts_events(const tdsfake::TdsFake& fake, std::string_view event) {
    std::vector<json> out;
    // The lookup has a default, so a log entry without an event key is passed over instead of
    // throwing.
    for (const json& e : fake.log())
        if (e.value("event", "") == event) out.push_back(e);
    return out;
}

TEST(SqlServerTdsSession, DeadlinesThatDoNotFitTheClockAreNone) {
    // That many seconds cannot be added to the clock's time. The result is an empty optional,
    // meaning no deadline, rather than a sum that overflowed into the past and would time out at
    // once.
    EXPECT_FALSE(deadline_after(std::numeric_limits<std::uint64_t>::max()).has_value());
    const auto d = deadline_after(5);
    ASSERT_TRUE(d.has_value());
    EXPECT_GT(*d, Clock::now());
}

TEST(SqlServerTdsSession, LoginIsAcceptedAndLogged) {
    tdsfake::TdsFake fake(mts_script());
    auto c = mts_connect(fake);
    ASSERT_TRUE(c);
    EXPECT_TRUE(c->usable());
    const auto logins = mts_events(fake, "login");
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(logins[0]["user"], "sa");
    EXPECT_EQ(logins[0]["database"], "gis");
    // mts_options sets no application name, so this is the one the client sends by itself.
    EXPECT_EQ(logins[0]["app"], "Orvella");
    EXPECT_EQ(logins[0]["sign_in"], "sql");
    EXPECT_EQ(logins[0]["encryption"], "full");
}

TEST(SqlServerTdsSession, RefusedLoginIsTheServersError) {
    tdsfake::TdsFake fake(mts_script());
    auto o = mts_options(fake);
    o.password = "wrong";
    auto c = connect(o, deadline_after(30));
    ASSERT_FALSE(c);
    // The refusal keeps the number and the text of the server's error token, so callers can tell a
    // wrong password from a network or TLS failure.
    EXPECT_EQ(c.error().kind, Error::Kind::Server);
    EXPECT_EQ(c.error().number, 18456);
    EXPECT_EQ(c.error().text, "Login failed for user 'sa'.");
    // The session is not kept: the next login with the right password is a new one.
    EXPECT_TRUE(connect(mts_options(fake), deadline_after(30)));
    // One connection belongs to the refused login and one to the accepted one. A client that
    // quietly tried again after the refusal would make it three.
    EXPECT_EQ(mts_events(fake, "connection").size(), 2u);
}

// One statement whose first row has a value for each of the fifteen column types and whose second
// row is all null. The cells of a row stand in the order of the columns, and mts_expect_typed_rows
// relies on that order, so a new column needs a change in all three places.
json mts_typed_statement(std::string sql) {
    return json{
        {"sql", std::move(sql)},
        {"columns",
         json::array(
             {json{{"name", "a"}, {"type", "tinyint"}}, json{{"name", "b"}, {"type", "smallint"}},
              json{{"name", "c"}, {"type", "int"}}, json{{"name", "d"}, {"type", "bigint"}},
              json{{"name", "e"}, {"type", "real"}}, json{{"name", "f"}, {"type", "float"}},
              json{{"name", "g"}, {"type", "bit"}}, json{{"name", "h"}, {"type", "nvarchar(40)"}},
              json{{"name", "i"}, {"type", "nvarchar(max)"}},
              json{{"name", "j"}, {"type", "varchar(20)"}},
              json{{"name", "k"}, {"type", "varbinary(max)"}},
              json{{"name", "l"}, {"type", "varbinary(8)"}},
              json{{"name", "m"}, {"type", "uniqueidentifier"}},
              json{{"name", "n"}, {"type", "datetime2"}},
              json{{"name", "o"}, {"type", "decimal(10,2)"}}})},
        {"rows",
         json::array(
             {json::array({200, -300, 2000000000, 9000000000000LL, 1.5, -2.25, true, "Zürich ✓",
                           "grand 🌍", "café", json{{"hex", "0101000000"}}, json{{"hex", "ff00"}},
                           json{{"guid", "6f9619ff-8b86-d011-b42d-00c04fc964ff"}},
                           "2024-01-02T03:04:05", "12.5"}),
              json::array({nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                           nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr})})}};
}

// Checks the reply to mts_typed_statement. Cell is a variant, so each comparison covers the C++
// type as well as the value: 200 from a tinyint has to arrive as uint8_t, and the same number held
// as int32_t would not be equal.
void mts_expect_typed_rows(const std::vector<SqlServerRow>& rows) {
    // An ASSERT here leaves only this helper, not the test that called it. It still has to be one,
    // since the indexing below needs the rows and cells to exist.
    ASSERT_EQ(rows.size(), 2u);
    const SqlServerRow& r = rows[0];
    ASSERT_EQ(r.size(), 15u);
    EXPECT_EQ(r[0], Cell(std::uint8_t{200}));
    EXPECT_EQ(r[1], Cell(std::int16_t{-300}));
    EXPECT_EQ(r[2], Cell(std::int32_t{2000000000}));
    EXPECT_EQ(r[3], Cell(std::int64_t{9000000000000LL}));
    EXPECT_EQ(r[4], Cell(1.5f));
    EXPECT_EQ(r[5], Cell(-2.25));
    EXPECT_EQ(r[6], Cell(BitCell{true}));
    EXPECT_EQ(r[7], Cell(std::string("Zürich ✓")));
    EXPECT_EQ(r[8], Cell(std::string("grand 🌍")));
    EXPECT_EQ(r[9], Cell(std::string("café")));
    EXPECT_EQ(r[10], Cell(BytesCell{{0x01, 0x01, 0x00, 0x00, 0x00}}));
    EXPECT_EQ(r[11], Cell(BytesCell{{0xff, 0x00}}));
    // The cell holds the bytes in the order the text shows them, so 6f9619ff becomes 6f 96 19 ff.
    // SQL Server sends the first three groups of a GUID with their bytes reversed, so the decoder
    // has to turn them round.
    EXPECT_EQ(r[12], Cell(GuidCell{{0x6f, 0x96, 0x19, 0xff, 0x8b, 0x86, 0xd0, 0x11, 0xb4, 0x2d,
                                    0x00, 0xc0, 0x4f, 0xc9, 0x64, 0xff}}));
    // The datetime2 and decimal values are not handed over as text or number, only as this
    // placeholder. Their bytes still have to be stepped over exactly, or the row of nulls after
    // them would be misread.
    EXPECT_EQ(r[13], Cell(OtherCell{}));
    EXPECT_EQ(r[14], Cell(OtherCell{}));
    ASSERT_EQ(rows[1].size(), 15u);
    // Null has its own alternative for every column type, so an empty string or a zero cannot be
    // mistaken for it.
    for (const Cell& c : rows[1]) EXPECT_EQ(c, Cell(NullCell{}));
}

TEST(SqlServerTdsSession, RowsOfEveryTypeByBatchAndByExecute) {
    // The same columns and rows are served a second time under a statement with parameters, so
    // both ways of asking can be held to one expectation.
    json rpc = mts_typed_statement("SELECT * FROM t WHERE s = @P1 AND n = @P2");
    // The values are listed in the order of @P1 and @P2. The single quote would break the
    // statement if it were pasted into the SQL text, and the check mark needs more than one byte
    // in UTF-8.
    rpc["params"] = json::array({"dbo", "ro'ads ✓"});
    tdsfake::TdsFake fake(mts_script(json::array({mts_typed_statement("SELECT * FROM t"), rpc})));
    auto c = mts_connect(fake);
    ASSERT_TRUE(c);
    auto batch = c->batch("SELECT * FROM t", deadline_after(30));
    ASSERT_TRUE(batch) << batch.error().text;
    mts_expect_typed_rows(*batch);

    const std::vector<std::string> params = {"dbo", "ro'ads ✓"};
    // This runs on the connection the batch has just used, so it also shows that the first reply
    // was read to its end.
    auto exec = c->execute("SELECT * FROM t WHERE s = @P1 AND n = @P2", params, deadline_after(30));
    ASSERT_TRUE(exec) << exec.error().text;
    mts_expect_typed_rows(*exec);
    const auto rpcs = mts_events(fake, "rpc");
    ASSERT_EQ(rpcs.size(), 1u);
    EXPECT_EQ(rpcs[0]["sql"], "SELECT * FROM t WHERE s = @P1 AND n = @P2");
    // The quote comes back undoubled and the statement still has its markers, so the values
    // travelled beside the SQL and not inside it.
    EXPECT_EQ(rpcs[0]["params"], json::array({"dbo", "ro'ads ✓"}));
    // Taking the last batch logged keeps the check true even if the client sent batches of its own
    // earlier.
    EXPECT_EQ(mts_events(fake, "batch").back()["sql"], "SELECT * FROM t");
}

TEST(SqlServerTdsSession, OnlyTheFirstResultSetIsKept) {
    // Two result sets in one reply: the integers 1 and 2, then a single text row. The differing
    // column types mean that the second set has to be decoded with its own column description even
    // though its row is thrown away.
    json two{{"sql", "SELECT 1; SELECT 2"},
             {"result_sets",
              json::array(
                  {json{{"columns", json::array({json{{"name", "x"}, {"type", "int"}}})},
                        {"rows", json::array({json::array({1}), json::array({2})})}},
                   json{{"columns", json::array({json{{"name", "y"}, {"type", "nvarchar(10)"}}})},
                        {"rows", json::array({json::array({"later"})})}}})}};
    json after{{"sql", "SELECT 3"},
               {"columns", json::array({json{{"name", "z"}, {"type", "int"}}})},
               {"rows", json::array({json::array({3})})}};
    tdsfake::TdsFake fake(mts_script(json::array({two, after})));
    auto c = mts_connect(fake);
    ASSERT_TRUE(c);
    auto rows = c->execute("SELECT 1; SELECT 2", {}, deadline_after(30));
    ASSERT_TRUE(rows) << rows.error().text;
    // Two rows, not three: the row from the second set is not appended to the first.
    ASSERT_EQ(rows->size(), 2u);
    EXPECT_EQ((*rows)[0], SqlServerRow{Cell(std::int32_t{1})});
    EXPECT_EQ((*rows)[1], SqlServerRow{Cell(std::int32_t{2})});
    // The later set was read past: the next reply is the next statement's.
    auto next = c->execute("SELECT 3", {}, deadline_after(30));
    ASSERT_TRUE(next) << next.error().text;
    EXPECT_EQ(*next, std::vector<SqlServerRow>{SqlServerRow{Cell(std::int32_t{3})}});
}

TEST(SqlServerTdsSession, ServerErrorKeepsTheConnection) {
    // This error comes in place of any rows, the ordinary case of a statement that cannot run.
    json bad{{"sql", "SELECT * FROM missing"},
             {"error", json{{"number", 208},
                            {"message", "Invalid object name 'missing'."},
                            {"severity", 16},
                            {"state", 1}}}};
    // Here after_rows puts the error behind a row that has already been sent, so the client meets
    // it when it is holding part of a result.
    json late{{"sql", "SELECT late"},
              {"columns", json::array({json{{"name", "x"}, {"type", "int"}}})},
              {"rows", json::array({json::array({1})})},
              {"error",
               json{{"number", 233}, {"message", "late failure"}, {"severity", 16}, {"state", 1}}},
              {"after_rows", true}};
    json good{{"sql", "SELECT 1"},
              {"columns", json::array({json{{"name", "x"}, {"type", "int"}}})},
              {"rows", json::array({json::array({1})})}};
    tdsfake::TdsFake fake(mts_script(json::array({bad, late, good})));
    auto c = mts_connect(fake);
    ASSERT_TRUE(c);
    auto r = c->execute("SELECT * FROM missing", {}, deadline_after(30));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, Error::Kind::Server);
    EXPECT_EQ(r.error().number, 208);
    EXPECT_EQ(r.error().text, "Invalid object name 'missing'.");
    // A server error is still a complete reply. The stream is in step afterwards, and giving up
    // the connection would be needless.
    EXPECT_TRUE(c->usable());
    auto l = c->batch("SELECT late", deadline_after(30));
    // The row that came before the error is not returned: an error anywhere in the reply fails the
    // whole call, so callers never take a partial result for a full one.
    ASSERT_FALSE(l);
    EXPECT_EQ(l.error().number, 233);
    // Asking once more is the real proof, since it needs both failed replies to have been read to
    // the end.
    auto ok = c->execute("SELECT 1", {}, deadline_after(30));
    ASSERT_TRUE(ok) << ok.error().text;
    EXPECT_EQ(ok->size(), 1u);
}

TEST(SqlServerTdsSession, DroppedReplyIsAnIoErrorAndTheSessionUnusable) {
    json rows = json::array();
    // Each text is 200 characters, or 400 bytes as UTF-16, so the 2000 rows come to about 800 kB.
    // That is many packets, which leaves room for the drop to fall inside the reply.
    for (int i = 0; i < 2000; ++i) rows.push_back(json::array({i, std::string(200, 'x')}));
    json drop{{"sql", "SELECT big"},
              {"columns", json::array({json{{"name", "x"}, {"type", "int"}},
                                       json{{"name", "s"}, {"type", "nvarchar(max)"}}})},
              {"rows", rows},
              {"drop", "mid_reply"}};
    tdsfake::TdsFake fake(mts_script(json::array({drop})));
    auto c = mts_connect(fake);
    ASSERT_TRUE(c);
    auto r = c->execute("SELECT big", {}, deadline_after(30));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, Error::Kind::Io);
    // A close can reach the client as an orderly end or as a reset, and which one it sees is up to
    // the network stack, so both are accepted.
    EXPECT_TRUE(r.error().io == Error::IoKind::UnexpectedEof ||
                r.error().io == Error::IoKind::ConnectionReset)
        << r.error().text;
    EXPECT_FALSE(c->usable());
    auto again = c->execute("SELECT big", {}, deadline_after(30));
    ASSERT_FALSE(again);
    // The second call reports its own kind, not another Io error, so a caller can tell that the
    // session was already finished before this statement.
    EXPECT_EQ(again.error().kind, Error::Kind::Unusable);
}

TEST(SqlServerTdsSession, DeadlineMidStatementSendsAttentionAndRetiresTheSession) {
    // The delay of 4 s is well beyond the 1 s deadline below, so a slow machine cannot make the
    // reply arrive in time by accident.
    json slow{{"sql", "SELECT slow"},
              {"columns", json::array({json{{"name", "x"}, {"type", "int"}}})},
              {"rows", json::array({json::array({1})})},
              {"delay_ms", 4000}};
    tdsfake::TdsFake fake(mts_script(json::array({slow})));
    auto c = mts_connect(fake);
    ASSERT_TRUE(c);
    // The command time-out of mts_options is 30 s, so the deadline of one second is what ends the
    // wait here.
    auto r = c->execute("SELECT slow", {}, deadline_after(1));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, Error::Kind::TimedOut);
    // The late reply may still arrive on this socket, and a next statement would read it as its
    // own. That is why a time-out retires the session although a server error does not.
    EXPECT_FALSE(c->usable());
    auto again = c->execute("SELECT slow", {}, deadline_after(30));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().kind, Error::Kind::Unusable);
    EXPECT_EQ(again.error().text,
              "connection was left out of sync with the server by a command timeout (the previous "
              "response is "
              "only partly read) and can no longer be used; open a new connection");
    // The fake logs the ATTENTION once it reads it (within its delay).
    bool attention = false;
    // Up to 100 looks, 50 ms apart, give about 5 s. That outlasts the 4 s delay, and the loop
    // stops as soon as the event shows up.
    for (int i = 0; i < 100 && !attention; ++i) {
        attention = !mts_events(fake, "attention").empty();
        if (!attention) std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(attention);
}

TEST(SqlServerTdsSession, CommandTimeoutWithinTheDeadlineIsATimeOutToo) {
    json slow{{"sql", "SELECT slow"},
              {"columns", json::array({json{{"name", "x"}, {"type", "int"}}})},
              {"rows", json::array({json::array({1})})},
              {"delay_ms", 4000}};
    tdsfake::TdsFake fake(mts_script(json::array({slow})));
    auto o = mts_options(fake);
    // The other way round from the test before: now the command time-out of 1 s is the shorter
    // limit and the deadline of 30 s is far off. The kind of error and the retired session are the
    // same.
    o.command_timeout = 1s;
    auto c = connect(o, deadline_after(30));
    ASSERT_TRUE(c) << c.error().text;
    auto r = (*c)->execute("SELECT slow", {}, deadline_after(30));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, Error::Kind::TimedOut);
    EXPECT_FALSE((*c)->usable());
}

TEST(SqlServerTdsSession, SilentServerTimesOutAtTheDeadline) {
    json script = mts_script();
    // The fake never answers, so connect itself has to give up, before there is any session to
    // retire.
    script["silent"] = true;
    tdsfake::TdsFake fake(script);
    auto c = connect(mts_options(fake), deadline_after(3));
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().kind, Error::Kind::TimedOut);
    // The caller's deadline gave up, not the (longer) command time-out.
    EXPECT_EQ(c.error().text, "the time limit passed while waiting for the server");
}

TEST(SqlServerTdsSession, NobodyListeningIsConnectionRefused) {
    // A port bound by a socket of our own that does not listen: nothing
    // answers on it, and no other server can take it meanwhile.
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(s, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in the address was left at 0, so the kernel picks a free one at bind. getsockname
    // then reads it back into the same structure.
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    ASSERT_EQ(::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len), 0);
    ConnectOptions o;
    o.host = "127.0.0.1";
    o.port = ntohs(a.sin_port);
    // The socket has to stay bound until connect returns, or another process could take the port.
    // It is closed before the checks because a failing ASSERT would leave the test early.
    auto c = connect(o, deadline_after(10));
    ::close(s);
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().kind, Error::Kind::Io);
    EXPECT_EQ(c.error().io, Error::IoKind::ConnectionRefused);
    EXPECT_EQ(c.error().text, "connection refused");
}

// One row of the table below: the certificate the fake shows, what the client is told to accept,
// and whether the connection should come about.
struct MtsTlsCase {
    const char* name;
    const char* tls;
    bool trust;
    int ca;  // 0 none (system roots), 1 the fake's CA, 2 the unrelated CA
    // Null leaves the option unset. That differs from an empty name, which is refused.
    const char* name_in_certificate;
    bool accepted;
};

TEST(SqlServerTdsSession, CertificatesAreCheckedPerConnection) {
    // Trusting the server switches off both the chain check and the name check, so the trusted
    // rows pass without any CA, even with the wrong name. Without trust both must hold: the right
    // CA does not make up for db.example.com, and the system roots do not know the fake's CA.
    const MtsTlsCase cases[] = {
        {"self-signed, no CA, no trust", "self-signed", false, 0, nullptr, false},
        {"self-signed, trusted", "self-signed", true, 0, nullptr, true},
        {"CA-signed, its CA", "ca", false, 1, nullptr, true},
        {"CA-signed, another CA", "ca", false, 2, nullptr, false},
        {"CA-signed, system roots", "ca", false, 0, nullptr, false},
        {"CA-signed, name checked as localhost", "ca", false, 1, "localhost", true},
        {"CA-signed, name mismatch", "ca", false, 1, "db.example.com", false},
        {"CA-signed, name mismatch but trusted", "ca", true, 0, "db.example.com", true},
    };
    for (const MtsTlsCase& t : cases) {
        SCOPED_TRACE(t.name);
        json script = mts_script();
        script["tls"] = t.tls;
        // Every case gets a fake of its own, because the certificate is part of the script and
        // because the log must hold only this case's events.
        tdsfake::TdsFake fake(script);
        auto o = mts_options(fake);
        o.trust_server_certificate = t.trust;
        // mts_options has already filled in the fake's CA, so case 0 has to clear it; otherwise
        // the system roots would not be tried.
        o.ca_file = t.ca == 0 ? std::nullopt
                              : std::optional<std::string>(t.ca == 1 ? fake.ca_file()
                                                                     : fake.other_ca_file());
        if (t.name_in_certificate != nullptr) o.host_name_in_certificate = t.name_in_certificate;
        auto c = connect(o, deadline_after(30));
        if (t.accepted) {
            EXPECT_TRUE(c) << c.error().text;
            continue;
        }
        ASSERT_FALSE(c);
        EXPECT_EQ(c.error().kind, Error::Kind::Tls);
        // Finding the prefix at position 0 means the text starts with it. The reason behind it
        // differs from case to case and is left open here.
        EXPECT_EQ(c.error().text.rfind("certificate verify failed: ", 0), 0u) << c.error().text;
        // The certificate is judged before the login is sent, so a server that fails the check
        // never receives the user or the password.
        EXPECT_TRUE(mts_events(fake, "login").empty());
    }
}

TEST(SqlServerTdsSession, EmptyNameInCertificateIsRefusedNotUnchecked) {
    json script = mts_script();
    script["tls"] = "ca";
    tdsfake::TdsFake fake(script);
    auto o = mts_options(fake);
    // This name is set but empty. Were it taken as a wish to check no name, a certificate the CA
    // had signed for any other host would pass.
    o.host_name_in_certificate = "";
    auto c = connect(o, deadline_after(30));
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().kind, Error::Kind::Tls);
    EXPECT_EQ(c.error().text, "no name to check the server's certificate against");
    EXPECT_TRUE(mts_events(fake, "login").empty());
    // Trusting checks no name at all, so none is needed.
    o.trust_server_certificate = true;
    // The CA goes as well, so nothing but the trust setting can be what lets this connection
    // through.
    o.ca_file.reset();
    auto trusted = connect(o, deadline_after(30));
    EXPECT_TRUE(trusted) << trusted.error().text;
}

TEST(SqlServerTdsSession, RepliesPastTheirCapsDropTheSession) {
    json rows = json::array();
    // The text of each row takes 200 bytes as UTF-16, so the rows carry 40000 bytes of text, past
    // the 16 KiB cap. Their number, 200, is also past the cap of 50 rows.
    for (int i = 0; i < 200; ++i) rows.push_back(json::array({i, std::string(100, 'x')}));
    json big{{"sql", "SELECT big"},
             {"columns", json::array({json{{"name", "x"}, {"type", "int"}},
                                      json{{"name", "s"}, {"type", "nvarchar(max)"}}})},
             {"rows", rows}};
    // Two short rows stay under both caps and show that a tight cap alone does not break a
    // session.
    json small{{"sql", "SELECT small"},
               {"columns", json::array({json{{"name", "x"}, {"type", "int"}}})},
               {"rows", json::array({json::array({1}), json::array({2})})}};
    // Each case lowers one cap and leaves the other at its named maximum, so the text of the error
    // shows which of the two was reached.
    struct Case {
        const char* name;
        std::size_t max_rows;
        std::size_t max_reply_bytes;
        const char* text;
    };
    // 200 rows of two cells and 100 bytes of text each: far more than 16 KiB.
    const Case cases[] = {
        {"memory", kMaxRows, std::size_t{16} << 10, "the server's reply is larger than 16 KiB"},
        {"rows", 50, kMaxReplyBytes, "the server sent more rows than were asked for"},
    };
    // One fake serves both cases and the last check. The connections cannot be shared in the same
    // way, since each case ends by using its session up.
    tdsfake::TdsFake fake(mts_script(json::array({big, small})));
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        auto o = mts_options(fake);
        o.max_rows = t.max_rows;
        o.max_reply_bytes = t.max_reply_bytes;
        auto c = connect(o, deadline_after(30));
        ASSERT_TRUE(c) << c.error().text;
        // A reply within the caps is read whole.
        auto within = (*c)->execute("SELECT small", {}, deadline_after(30));
        ASSERT_TRUE(within) << within.error().text;
        EXPECT_EQ(within->size(), 2u);
        auto r = (*c)->execute("SELECT big", {}, deadline_after(30));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, Error::Kind::Protocol);
        EXPECT_EQ(r.error().text, t.text);
        // After the refusal the session is finished even for the small statement that worked a
        // moment before; only a new connection helps.
        EXPECT_FALSE((*c)->usable());
        auto again = (*c)->execute("SELECT small", {}, deadline_after(30));
        ASSERT_FALSE(again);
        EXPECT_EQ(again.error().kind, Error::Kind::Unusable);
    }
    // The named caps read the same reply whole.
    auto c = mts_connect(fake);
    ASSERT_TRUE(c);
    auto whole = c->execute("SELECT big", {}, deadline_after(30));
    ASSERT_TRUE(whole) << whole.error().text;
    EXPECT_EQ(whole->size(), 200u);
}

TEST(SqlServerTdsSession, SelfSignedRefusalNamesTheReason) {
    json script = mts_script();
    script["tls"] = "self-signed";
    tdsfake::TdsFake fake(script);
    auto o = mts_options(fake);
    o.ca_file.reset();
    auto c = connect(o, deadline_after(30));
    ASSERT_FALSE(c);
    // The table of certificate cases checks just the start of this text. Here the whole of it is
    // fixed, because the reason is what tells a user which setting to change.
    EXPECT_EQ(c.error().text, "certificate verify failed: self-signed certificate");
}

TEST(SqlServerTdsSession, EncryptionOffEncryptsTheLoginOnly) {
    json statement{{"sql", "SELECT 1"},
                   {"columns", json::array({json{{"name", "x"}, {"type", "int"}}})},
                   {"rows", json::array({json::array({1})})}};
    json script = mts_script(json::array({statement}));
    // Login-only encryption needs both sides to say off. The script does it for the server and the
    // options below do it for the client.
    script["encryption"] = "off";
    tdsfake::TdsFake fake(script);
    auto o = mts_options(fake);
    o.encryption = Encryption::Off;
    auto c = connect(o, deadline_after(30));
    ASSERT_TRUE(c) << c.error().text;
    // The statement travels unencrypted on the socket that has just carried TLS, so a correct
    // answer shows that both sides changed over at the same point.
    auto rows = (*c)->execute("SELECT 1", {}, deadline_after(30));
    ASSERT_TRUE(rows) << rows.error().text;
    EXPECT_EQ(rows->size(), 1u);
    EXPECT_EQ(mts_events(fake, "login").at(0)["encryption"], "login-only");
    // Asking for encryption of a server that only encrypts the login fails.
    auto required = mts_options(fake);
    auto refused = connect(required, deadline_after(30));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, Error::Kind::Tls);
    // The options here are the defaults, which require encryption. A server that would fall back
    // to plain text after the login is treated like one without any.
    EXPECT_EQ(refused.error().text, "the server does not offer encryption");
}

TEST(SqlServerTdsSession, ServerWithoutTlsIsRefusedEvenWithEncryptionOff) {
    json script = mts_script();
    script["tls"] = "none";
    tdsfake::TdsFake fake(script);
    // Encryption::Off still wants TLS around the login, because the password would otherwise cross
    // the network readable. Both modes therefore end in the same error.
    for (Encryption e : {Encryption::Off, Encryption::Required}) {
        auto o = mts_options(fake);
        o.encryption = e;
        auto c = connect(o, deadline_after(30));
        ASSERT_FALSE(c);
        EXPECT_EQ(c.error().kind, Error::Kind::Tls);
        EXPECT_EQ(c.error().text, "the server does not offer encryption");
    }
    // One look after the loop covers both attempts, as they share the fake and its log.
    EXPECT_TRUE(mts_events(fake, "login").empty());
}

TEST(SqlServerTdsSession, StrictIsRefusedBeforeConnecting) {
    tdsfake::TdsFake fake(mts_script());
    auto o = mts_options(fake);
    o.encryption = Encryption::Strict;
    auto c = connect(o, deadline_after(30));
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().kind, Error::Kind::Unsupported);
    EXPECT_EQ(c.error().text,
              "encrypt 'strict' needs TDS 8.0, which this build's TDS client lacks");
    // Not even a connection is logged: the option is turned down before a socket is opened, so the
    // answer does not depend on the server being reachable.
    EXPECT_TRUE(mts_events(fake, "connection").empty());
}

TEST(SqlServerTdsSession, WindowsLoginSignsInWithNtlm) {
    json statement{{"sql", "SELECT 1"},
                   {"columns", json::array({json{{"name", "x"}, {"type", "int"}}})},
                   {"rows", json::array({json::array({1})})}};
    tdsfake::TdsFake fake(mts_script(json::array({statement})));
    auto o = mts_options(fake);
    o.sign_in = SignIn::WindowsLogin;
    // The domain and the user share one string, divided by a backslash, and must match the
    // script's login in that form.
    o.user = "CORP\\jane";
    o.password = "pw";
    auto c = connect(o, deadline_after(30));
    ASSERT_TRUE(c) << c.error().text;
    auto rows = (*c)->execute("SELECT 1", {}, deadline_after(30));
    ASSERT_TRUE(rows) << rows.error().text;
    const auto logins = mts_events(fake, "login");
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(logins[0]["sign_in"], "ntlm");
    EXPECT_EQ(logins[0]["user"], "CORP\\jane");
    // The wrong password is the server's refusal.
    o.password = "PW";
    // The password differs from the right one in case only, so this would wrongly succeed if
    // either side folded case.
    auto refused = connect(o, deadline_after(30));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, Error::Kind::Server);
    // The number is the same as for a refused SQL login, so callers need only one test for bad
    // credentials.
    EXPECT_EQ(refused.error().number, 18456);
}

TEST(SqlServerTdsSession, WindowsLoginNeedsTheWholeSessionEncrypted) {
    json script = mts_script();
    script["encryption"] = "off";
    tdsfake::TdsFake fake(script);
    auto o = mts_options(fake);
    // The client and the server agree on login-only encryption, which is enough for a SQL login
    // but not for a Windows one.
    o.encryption = Encryption::Off;
    o.sign_in = SignIn::WindowsLogin;
    o.user = "CORP\\jane";
    o.password = "pw";
    auto c = connect(o, deadline_after(30));
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().kind, Error::Kind::Tls);
    EXPECT_EQ(c.error().text,
              "a Windows sign-in needs the whole session encrypted: connect without encrypt=no");
    // The combination is turned down before the login goes out, so no credentials have left the
    // client.
    EXPECT_TRUE(mts_events(fake, "login").empty());
    // A SQL login over the same login-only encryption still signs in.
    auto sql = mts_options(fake);
    sql.encryption = Encryption::Off;
    auto plain = connect(sql, deadline_after(30));
    EXPECT_TRUE(plain) << plain.error().text;
}

TEST(SqlServerTdsSession, IntegratedWithoutATicketIsAClearError) {
    tdsfake::TdsFake fake(mts_script());
    const char* before = std::getenv("KRB5CCNAME");
    // The value is copied because the pointer from getenv may no longer be valid once setenv has
    // changed the variable.
    const std::string saved = before != nullptr ? before : "";
    // The path lies in the fake's own directory and names no existing file. Tickets held by
    // whoever runs the tests therefore cannot change the outcome.
    const std::string missing = fake.dir() + "/no-such-ccache";
    ::setenv("KRB5CCNAME", ("FILE:" + missing).c_str(), 1);
    auto o = mts_options(fake);
    o.sign_in = SignIn::Integrated;
    o.user.clear();
    o.password.clear();
    auto c = connect(o, deadline_after(30));
    // The variable belongs to the whole process, so it is put back before any ASSERT can leave the
    // test. One that was not set is removed again, since an empty value is not the same as none.
    if (before != nullptr)
        ::setenv("KRB5CCNAME", saved.c_str(), 1);
    else
        ::unsetenv("KRB5CCNAME");
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().kind, Error::Kind::Other);
    // The text has to begin with the service name the ticket was wanted for, built from host and
    // port. What the Kerberos library adds after it is not fixed.
    EXPECT_EQ(c.error().text.rfind("no Kerberos ticket for MSSQLSvc/" + fake.host() + ":" +
                                       std::to_string(fake.port()),
                                   0),
              0u)
        << c.error().text;
    EXPECT_TRUE(mts_events(fake, "login").empty());
}

// Builds a Browser answer: the byte 0x05, the length of the text with its low byte first, then the
// text. A text of 300 characters, 0x012c, gives the length bytes 2c 01. A length_delta other than
// 0 makes the stated length disagree with the text.
std::vector<std::uint8_t> mts_browser_datagram(std::string_view text, int length_delta = 0) {
    const auto length = static_cast<std::uint16_t>(static_cast<int>(text.size()) + length_delta);
    std::vector<std::uint8_t> out = {0x05, static_cast<std::uint8_t>(length),
                                     static_cast<std::uint8_t>(length >> 8)};
    out.insert(out.end(), text.begin(), text.end());
    return out;
}

TEST(SqlServerTdsSession, BrowserAnswersAreReadByInstance) {
    // Each instance is a run of keys and values closed by a double semicolon. With two in one
    // answer, a reader that took the first tcp value it found would give 1433 for SQLEXPRESS.
    const std::string two =
        "ServerName;H;InstanceName;MSSQLSERVER;IsClustered;No;Version;16.0.1000.6;tcp;1433;;"
        "ServerName;H;InstanceName;SQLEXPRESS;IsClustered;No;Version;16.0.1000.6;tcp;51234;;";
    struct Case {
        std::vector<std::uint8_t> datagram;
        const char* instance;
        std::optional<std::uint16_t> port;
    };
    // Names match without regard to case. No port comes back for an unknown instance, for a
    // datagram shorter than its stated length, for an instance that offers only a named pipe, or
    // for a first byte other than 0x05. A port of 70000 is also refused; cut to 16 bits it would
    // pass as 4464.
    const Case cases[] = {
        {mts_browser_datagram(two), "SQLEXPRESS", 51234},
        {mts_browser_datagram(two), "sqlexpress", 51234},
        {mts_browser_datagram(two), "MSSQLSERVER", 1433},
        {mts_browser_datagram(two), "OTHER", std::nullopt},
        {mts_browser_datagram(two, 1), "SQLEXPRESS", std::nullopt},  // length past the datagram
        {mts_browser_datagram("ServerName;H;InstanceName;SQLEXPRESS;tcp;70000;;"), "SQLEXPRESS",
         std::nullopt},
        {mts_browser_datagram("ServerName;H;InstanceName;SQLEXPRESS;np;\\\\H\\pipe;;"),
         "SQLEXPRESS", std::nullopt},
        {{0x04, 0x00, 0x00}, "SQLEXPRESS", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(browser::port_in_answer(c.datagram, c.instance), c.port) << c.instance;
    // The request is the byte 0x04, the name as given, and a closing zero.
    EXPECT_EQ(
        browser::request("SQLEXPRESS"),
        (std::vector<std::uint8_t>{0x04, 'S', 'Q', 'L', 'E', 'X', 'P', 'R', 'E', 'S', 'S', 0x00}));
}

TEST(SqlServerTdsSession, BrowserGivesTheInstancesPort) {
    json script = mts_script();
    script["browser"] = json{{"SQLEXPRESS", true}};
    // The Browser is switched on through FakeOptions; the script alone only says which instances
    // it knows.
    tdsfake::FakeOptions options;
    options.script = script;
    options.browser = true;
    tdsfake::TdsFake fake(options);
    // This must be an ASSERT, because the optional is dereferenced in the calls below.
    ASSERT_TRUE(fake.browser_port().has_value());
    auto port = instance_port(fake.host(), "sqlexpress", *fake.browser_port(), deadline_after(10));
    ASSERT_TRUE(port) << port.error().text;
    EXPECT_EQ(*port, fake.port());
    // The name is sent in the caller's spelling; the lower-case form still finds SQLEXPRESS.
    EXPECT_EQ(mts_events(fake, "browser").at(0)["instance"], "sqlexpress");

    auto o = mts_options(fake);
    // Without a port, connect has to ask the Browser for the one belonging to the instance, on the
    // port given as browser_port.
    o.port.reset();
    o.instance = "SQLEXPRESS";
    o.browser_port = *fake.browser_port();
    auto c = connect(o, deadline_after(30));
    ASSERT_TRUE(c) << c.error().text;
    // Just one login, from connect: the instance_port call before it asked the Browser and did not
    // sign in.
    EXPECT_EQ(mts_events(fake, "login").size(), 1u);

    auto unknown = instance_port(fake.host(), "OTHER", *fake.browser_port(), deadline_after(10));
    ASSERT_FALSE(unknown);
    // An instance the Browser does not know is reported by name, not as a time-out, so a misspelt
    // name can be told from a Browser that is silent.
    EXPECT_EQ(unknown.error().kind, Error::Kind::Other);
    EXPECT_EQ(unknown.error().text,
              "the SQL Server Browser of " + fake.host() + " has no instance OTHER");
}

}  // namespace
}  // namespace orvella::data::sqlserver::tds
