/*
 * Drives the session code against a scripted connection, so no server is needed. A test queues
 * answers in a shared Script, runs a statement through a session or a bare connection, then reads
 * the Script's log for what was sent and on which connection. Answers given with on_rows or
 * on_fail stand for every statement with that beginning, while those given with then_rows or
 * then_fail are used up once, in order. Version reading and error conversion are checked as plain
 * functions first, since setup and reconnection build on them. The last tests call the real
 * connecting functions with input that must be refused before any network attempt.
 */
#include "data/mysql/session.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "data/mysql/client.hpp"
#include "data/mysql/scripted_connection.hpp"

namespace orvella::data::mysql {
namespace {

using scripted::Script;

// Major and minor are read separately, and a part that is no number becomes 0 without spoiling the
// other: "++8.1" gives 0 and 1. MariaDB is recognised by its name in any letter case, wherever it
// stands in the text.
TEST(MysqlVersion, ReadsMajorMinorAndServerKind) {
    struct Case {
        std::string text;
        ServerVersion want;
    };
    // The edges of a 32-bit unsigned number are here: 4294967295 is kept, while 4294967296 doesn't
    // fit and becomes 0, its minor 2 surviving. One plus sign and spaces around a number are
    // accepted. The text that begins with "5.5.5-" reads as 5.5, because the first numbers count
    // even when another version follows.
    const std::vector<Case> cases = {
        {"8.0.36", {8, 0, false}},
        {"10.11.6-MariaDB-log", {10, 11, true}},
        {"10.1.48-MariaDB", {10, 1, true}},
        {"5.5.5-10.6.12-MariaDB-1:10.6.12+maria~deb11", {5, 5, true}},
        {"8", {8, 0, false}},
        {"", {0, 0, false}},
        {" +8 . 4 ", {8, 4, false}},
        {"8-x", {8, 0, false}},
        {"v8.0", {0, 0, false}},
        {"++8.1", {0, 1, false}},
        {"4294967296.2", {0, 2, false}},
        {"4294967295.-1", {4294967295u, 0, false}},
        {"11.4.2-MARIADB", {11, 4, true}},
    };
    for (const Case& c : cases) EXPECT_EQ(read_version(c.text), c.want) << c.text;
}

// Two server codes, 1045 and 1698, turn into the kind that asks for a password; the other errors
// here become plain messages. The kind of the client error is looked at before its code.
TEST(MysqlClientError, ConvertsByKindAndCode) {
    struct Case {
        ClientError error;
        DataError::Kind kind;
        std::string text;
    };
    ClientError io;
    io.kind = ClientError::Kind::Io;
    io.io = ClientError::IoKind::ConnectionReset;
    io.text = "reset by peer";
    // No text is set here, so the conversion has to supply its own sentence; otherwise the user
    // would be shown an empty message.
    ClientError empty;
    empty.kind = ClientError::Kind::Other;
    const std::vector<Case> cases = {
        {Script::server(1045, "Access denied for user 'gis'@'localhost' (using password: YES)"),
         DataError::Kind::PasswordRequired,
         "Access denied for user 'gis'@'localhost' (using password: YES)"},
        {Script::server(1698, "Access denied for user 'root'@'localhost'"),
         DataError::Kind::PasswordRequired, "Access denied for user 'root'@'localhost'"},
        {Script::server(1064, "You have an error in your SQL syntax"), DataError::Kind::Message,
         "You have an error in your SQL syntax"},
        {io, DataError::Kind::Message, "reset by peer"},
        {empty, DataError::Kind::Message, "the connection failed"},
    };
    for (const Case& c : cases) {
        DataError e = convert_error(c.error);
        EXPECT_EQ(e.kind(), c.kind) << c.text;
        EXPECT_EQ(e.text(), c.text);
    }
    // A client failure that happens to carry a server's code is not a login refusal.
    ClientError client = Script::server(1045, "x");
    client.kind = ClientError::Kind::Other;
    EXPECT_EQ(convert_error(client).kind(), DataError::Kind::Message);
}

// Which field decides depends on the kind: the code for a server error, the io kind for an Io
// error. The other kinds are never a loss, so {Conversion, ConnectionReset} and {Other, 1927} are
// false although their leftover fields look like one.
TEST(MysqlClientError, LostConnections) {
    using K = ClientError::Kind;
    using I = ClientError::IoKind;
    struct Case {
        K kind;
        unsigned code;
        I io;
        bool lost;
    };
    // A true here makes the session reconnect and run the statement again, so an error wrongly
    // counted as lost would repeat a statement that the server had already answered.
    const std::vector<Case> cases = {
        {K::Server, 1053, I::Other, true},      {K::Server, 1927, I::Other, true},
        {K::Server, 4031, I::Other, true},      {K::Server, 1064, I::Other, false},
        {K::Server, 3024, I::Other, false},     {K::Io, 0, I::ConnectionReset, true},
        {K::Io, 0, I::ConnectionAborted, true}, {K::Io, 0, I::NotConnected, true},
        {K::Io, 0, I::BrokenPipe, true},        {K::Io, 0, I::UnexpectedEof, true},
        {K::Io, 0, I::PermissionDenied, false}, {K::Io, 0, I::Other, false},
        {K::NoTls, 2026, I::Other, false},      {K::Conversion, 0, I::ConnectionReset, false},
        {K::Other, 1927, I::Other, false},
    };
    for (const Case& c : cases) {
        ClientError e;
        e.kind = c.kind;
        e.code = c.code;
        e.io = c.io;
        // The enums are scoped and have no stream output, so they are cast to int to let a failing
        // row name itself.
        EXPECT_EQ(is_connection_lost(e), c.lost)
            << static_cast<int>(c.kind) << " " << c.code << " " << static_cast<int>(c.io);
    }
}

// The refusal is an Io error with PermissionDenied rather than one of the lost kinds. Were it
// counted as a lost connection, the session would open a new one and run the refused statement
// again.
TEST(MysqlClientError, LocalFilesAreRefused) {
    const ClientError e = refuse_local_file();
    EXPECT_EQ(e.kind, ClientError::Kind::Io);
    EXPECT_EQ(e.io, ClientError::IoKind::PermissionDenied);
    EXPECT_EQ(e.text, "Orvella sends the server no local file");
    EXPECT_FALSE(is_connection_lost(e));
    EXPECT_EQ(convert_error(e), DataError::message("Orvella sends the server no local file"));
}

// The order matters: the version comes first because it picks the form of the time limit. MySQL
// takes milliseconds (120000) and MariaDB seconds (120), which is the same two minutes.
TEST(MysqlSessionSetup, MysqlStatementsAfterConnecting) {
    auto script = std::make_shared<Script>();
    script->then_rows("SELECT VERSION()", {Script::text_row({"8.0.36"})});
    scripted::ScriptedConnection c(script);
    auto v = prepare_session(c);
    // This asserts rather than expects, because the next line dereferences the result.
    ASSERT_TRUE(v);
    EXPECT_EQ(*v, (ServerVersion{8, 0, false}));
    EXPECT_EQ(script->texts(),
              (std::vector<std::string>{"SELECT VERSION()", "SET SESSION TRANSACTION READ ONLY",
                                        "SET SESSION max_execution_time = 120000"}));
    EXPECT_TRUE(script->log[1].executed);
    EXPECT_TRUE(script->log[2].executed);
}

// A server that refuses the time limit still gets a session, only without the limit. A refused
// read-only setting is treated differently and fails the setup, as the next test shows.
TEST(MysqlSessionSetup, MariadbLimitAndRefusedLimitIgnored) {
    auto script = std::make_shared<Script>();
    script->then_rows("SELECT VERSION()", {Script::text_row({"10.11.6-MariaDB-log"})});
    // The rule matches by the beginning of the statement, so it catches the full text ending in "=
    // 120".
    script->on_fail("SET SESSION max_statement_time",
                    Script::server(1193, "Unknown system variable 'max_statement_time'"));
    scripted::ScriptedConnection c(script);
    auto v = prepare_session(c);
    ASSERT_TRUE(v);
    EXPECT_EQ(*v, (ServerVersion{10, 11, true}));
    // The third entry is the refused statement itself: refused statements are logged too, and
    // nothing is sent after it.
    ASSERT_EQ(script->log.size(), 3u);
    EXPECT_EQ(script->log[2].sql, "SET SESSION max_statement_time = 120");
}

TEST(MysqlSessionSetup, EmptyVersionAnswerAndFailures) {
    auto script = std::make_shared<Script>();
    scripted::ScriptedConnection c(script);
    auto v = prepare_session(c);  // no row: an empty version text
    ASSERT_TRUE(v);
    EXPECT_EQ(*v, (ServerVersion{0, 0, false}));
    // An empty version reads as 0.0 and not MariaDB, so the MySQL form of the limit is sent. An
    // unscripted statement succeeds with no rows, which is why this script needs no rules.
    EXPECT_EQ(script->log.back().sql, "SET SESSION max_execution_time = 120000");

    auto refusing = std::make_shared<Script>();
    refusing->on_fail("SET SESSION TRANSACTION", Script::server(1227, "denied"));
    scripted::ScriptedConnection d(refusing);
    auto failed = prepare_session(d);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code, 1227u);
    EXPECT_EQ(refusing->log.size(), 2u);  // no limit after a refused read-only session

    auto broken = std::make_shared<Script>();
    // prepare_session works on a bare connection, so nothing reconnects for it: a loss during the
    // version query ends the setup after one statement. An empty answer to the same query, as
    // above, is no failure.
    broken->then_fail("SELECT VERSION()", Script::lost());
    scripted::ScriptedConnection e(broken);
    EXPECT_FALSE(prepare_session(e));
    EXPECT_EQ(broken->log.size(), 1u);
}

// With the flag off, the statement comes back unchanged. With it on, MySQL gets a hint inside the
// SELECT, in milliseconds (10 becomes 10000), and MariaDB gets a prefix in front of the whole
// statement, in seconds.
TEST(MysqlTimeLimit, ServerForms) {
    auto mysql8 = scripted::scripted_session(std::make_shared<Script>(), "8.0.36");
    auto maria = scripted::scripted_session(std::make_shared<Script>(), "10.11.6-MariaDB");
    EXPECT_EQ(with_time_limit("SELECT COUNT(*) FROM `gis`.`t`", true, 10, *mysql8),
              "SELECT /*+ MAX_EXECUTION_TIME(10000) */ COUNT(*) FROM `gis`.`t`");
    EXPECT_EQ(with_time_limit("SELECT COUNT(*) FROM `gis`.`t`", true, 10, *maria),
              "SET STATEMENT max_statement_time = 10 FOR SELECT COUNT(*) FROM `gis`.`t`");
    EXPECT_EQ(with_time_limit("SELECT 1", false, 10, *mysql8), "SELECT 1");
    EXPECT_EQ(with_time_limit("SELECT 1", false, 10, *maria), "SELECT 1");
    // Only an exact "SELECT " is replaced by the hint's lead.
    EXPECT_EQ(with_time_limit("select 1", true, 10, *mysql8),
              "SELECT /*+ MAX_EXECUTION_TIME(10000) */ select 1");
    EXPECT_EQ(with_time_limit("SELECT\t1", true, 2, *mysql8),
              "SELECT /*+ MAX_EXECUTION_TIME(2000) */ SELECT\t1");
    // The milliseconds saturate at the largest the hint takes.
    EXPECT_EQ(with_time_limit("SELECT 1", true, 4294967295u, *mysql8),
              "SELECT /*+ MAX_EXECUTION_TIME(4294967295) */ 1");
    // MariaDB's form takes the seconds as they are, so the largest value passes through without
    // the multiplication that makes the MySQL one saturate.
    EXPECT_EQ(with_time_limit("SELECT 1", true, 4294967295u, *maria),
              "SET STATEMENT max_statement_time = 4294967295 FOR SELECT 1");
}

TEST(MysqlSession, KeepsWhatTheServerSaid) {
    auto script = std::make_shared<Script>();
    // The last argument says that the session began without encryption and that this was accepted;
    // leaving it out, as below, means an encrypted session on MySQL 8.
    auto s = scripted::scripted_session(script, "10.11.6-MariaDB-log", {}, std::nullopt, true);
    EXPECT_EQ(s->major(), 10u);
    EXPECT_EQ(s->minor(), 11u);
    EXPECT_TRUE(s->is_mariadb());
    EXPECT_TRUE(s->plaintext_accepted());
    EXPECT_TRUE(s->connected());
    auto t = scripted::scripted_session(script);
    EXPECT_EQ(t->major(), 8u);
    EXPECT_FALSE(t->is_mariadb());
    EXPECT_FALSE(t->plaintext_accepted());
}

TEST(MysqlSession, StatementsAndParametersReachTheConnection) {
    auto script = std::make_shared<Script>();
    // The beginning "SELECT a" matches both statements of this test, the plain one and the
    // prepared one.
    script->on_rows("SELECT a", {Script::text_row({"1", std::nullopt})});
    auto s = scripted::scripted_session(script);
    auto rows = s->query("SELECT a, b FROM t");
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ((*rows)[0][0], Value(std::string("1")));
    // A missing text in a scripted row arrives as monostate, the value that stands for SQL NULL,
    // and not as an empty string.
    EXPECT_EQ((*rows)[0][1], Value(std::monostate{}));
    const std::vector<std::string> params = {"gis", "parcels"};
    auto p = s->prepared("SELECT a FROM t WHERE s = ? AND n = ?", params);
    ASSERT_TRUE(p);
    ASSERT_EQ(script->log.size(), 2u);
    EXPECT_FALSE(script->log[0].prepared);
    EXPECT_TRUE(script->log[1].prepared);
    // The parameters travel beside the statement, whose question marks stay in place; they are not
    // pasted into the SQL.
    EXPECT_EQ(script->log[1].params, params);
}

TEST(MysqlSession, LostConnectionIsRerunOnceOnANewOne) {
    auto script = std::make_shared<Script>();
    script->on_rows("SELECT 1", {Script::text_row({"1"})});
    auto s = scripted::scripted_session(script);
    // The next statement fails with a lost connection. The failed attempt is logged as well, hence
    // two entries below, on connections 1 and 2.
    script->lose_connection_once();
    auto rows = s->query("SELECT 1");
    ASSERT_TRUE(rows) << rows.error().text();
    EXPECT_EQ(rows->size(), 1u);  // the rows of the rerun alone
    ASSERT_EQ(script->log.size(), 2u);
    EXPECT_EQ(script->log[0].connection, 1);
    EXPECT_EQ(script->log[1].connection, 2);
    EXPECT_TRUE(s->connected());

    // Lost twice: the second failure is the answer and no connection stays.
    script->then_fail("", Script::lost());
    // Although this is a server error, its code counts as a loss, so the connection is dropped
    // instead of kept.
    script->then_fail("", Script::server(1927, "Connection was killed"));
    ClientError last;
    // The first failure hits connection 2 and the rerun fails on connection 3. There is no third
    // attempt, so a statement runs at most twice. The raw error goes to `last`, which keeps the
    // code that the converted message no longer shows.
    auto failed = s->query("SELECT 1", &last);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), DataError::message("Connection was killed"));
    EXPECT_EQ(last.code, 1927u);
    EXPECT_FALSE(s->connected());
    EXPECT_EQ(script->log.back().connection, 3);

    // The next statement connects again.
    EXPECT_TRUE(s->query("SELECT 1"));
    EXPECT_EQ(script->log.back().connection, 4);
}

// After a server or conversion error the connection can still be used and is kept. After the other
// kinds its state is in doubt, so it is dropped and the next statement opens another.
TEST(MysqlSession, ServerErrorsKeepTheConnectionOthersDropIt) {
    using K = ClientError::Kind;
    struct Case {
        K kind;
        bool kept;
    };
    for (const Case c : {Case{K::Server, true}, Case{K::Conversion, true}, Case{K::Io, false},
                         Case{K::NoTls, false}, Case{K::Other, false}}) {
        auto script = std::make_shared<Script>();
        auto s = scripted::scripted_session(script);
        // One error serves every case with just its kind changed, so a difference in outcome can
        // come from nothing else.
        ClientError e = Script::server(1064, "syntax");
        e.kind = c.kind;
        // PermissionDenied isn't a lost connection. With ConnectionReset, the Io case would be
        // rerun and the log would hold two entries instead of one.
        e.io = ClientError::IoKind::PermissionDenied;
        script->then_fail("", e);
        auto r = s->query("SELEC 1");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), DataError::message("syntax"));
        EXPECT_EQ(s->connected(), c.kept) << static_cast<int>(c.kind);
        EXPECT_EQ(script->log.size(), 1u);  // never rerun
        ASSERT_TRUE(s->query("SELECT 1"));
        EXPECT_EQ(script->log.back().connection, c.kept ? 1 : 2);
    }
}

// A session that began encrypted must not carry on in plain text after a reconnection, because the
// user never agreed to that. It fails with kTlsLost instead of rerunning the statement.
TEST(MysqlSession, EncryptedSessionRefusesPlainReconnection) {
    auto script = std::make_shared<Script>();
    auto s = scripted::scripted_session(script);  // began over TLS
    script->reopen_plaintext = true;
    script->lose_connection_once();
    auto r = s->query("SELECT 1");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), DataError::message(std::string(kTlsLost)));
    EXPECT_FALSE(s->connected());
    // The same on the next statement; nothing ran on the plain connection.
    EXPECT_FALSE(s->query("SELECT 2"));
    for (const auto& st : script->log) EXPECT_EQ(st.connection, 1) << st.sql;
    // Once the server offers TLS again the session goes on.
    script->reopen_plaintext = false;
    EXPECT_TRUE(s->query("SELECT 3"));
    EXPECT_TRUE(s->connected());
}

// The counterpart of the test above: plain text was accepted when this session began, so a plain
// reconnection is no step down and the statement is rerun.
TEST(MysqlSession, PlainSessionAcceptsPlainReconnection) {
    auto script = std::make_shared<Script>();
    auto s = scripted::scripted_session(script, "10.11.6-MariaDB", {}, std::nullopt, true);
    script->reopen_plaintext = true;
    script->lose_connection_once();
    EXPECT_TRUE(s->query("SELECT 1"));
    EXPECT_TRUE(s->connected());
}

// Each occurrence of the password in an error text is replaced by eight stars, whatever its own
// length, so the mask doesn't give the length away. The error's kind is unaffected.
TEST(MysqlSession, PasswordIsMaskedInEveryFailure) {
    const std::string password = "s3cr3t-Pw";
    auto script = std::make_shared<Script>();
    auto s = scripted::scripted_session(script, "8.0.36", {}, password);
    script->then_fail("", Script::server(1045, "Access denied for 's3cr3t-Pw' (s3cr3t-Pw)"));
    auto r = s->query("SELECT 1");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), DataError::password_required("Access denied for '********' (********)"));

    // An opening failure of a reconnection is masked as well.
    script->open_failure = DataError::message("cannot reach s3cr3t-Pw");
    // The refusal above left the connection open, so it has to be lost here; otherwise the session
    // would never reopen and the scripted opening failure would not come up.
    script->lose_connection_once();
    auto reopened = s->query("SELECT 1");
    ASSERT_FALSE(reopened);
    EXPECT_EQ(reopened.error().text(), "cannot reach ********");
    EXPECT_EQ(reopened.error().text().find(password), std::string::npos);
}

// A rerun repeats the whole callback, not just the statement that failed. This suits transactions,
// whose earlier statements are gone with the old connection.
TEST(MysqlSession, WorkRunsAgainFromItsBeginning) {
    auto script = std::make_shared<Script>();
    auto s = scripted::scripted_session(script);
    int runs = 0;
    std::vector<std::string> filled;
    auto failure = s->with_connection([&](Connection& c) -> std::optional<ClientError> {
        ++runs;
        // The callback has to reset what it fills: without this, the second run would leave
        // "started" in the list twice.
        filled.clear();
        if (auto e = c.execute("START TRANSACTION")) return e;
        filled.push_back("started");
        // The session judges by the error that the callback returns, so a loss reported after a
        // successful statement also causes a rerun.
        if (runs == 1) return Script::lost();
        return std::nullopt;
    });
    EXPECT_FALSE(failure);
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(filled, std::vector<std::string>{"started"});
}

// The exception passes through to the caller, but the connection is given up first: the work may
// have stopped halfway, for instance inside a transaction, and the next statement must not inherit
// that.
TEST(MysqlSession, WorkThatThrowsLeavesNoConnection) {
    auto script = std::make_shared<Script>();
    auto s = scripted::scripted_session(script);
    EXPECT_THROW((void)s->with_connection([](Connection&) -> std::optional<ClientError> {
        throw std::runtime_error("boom");
    }),
                 std::runtime_error);
    EXPECT_FALSE(s->connected());
    EXPECT_TRUE(s->query("SELECT 1"));
    EXPECT_EQ(script->log.back().connection, 2);
}

}  // namespace
}  // namespace orvella::data::mysql

namespace orvella::data::mysql {
namespace {

// Finds no environment variable, so the settings of the machine running the tests can't change the
// outcome.
std::optional<std::string> myss_no_env(std::string_view) {
    return std::nullopt;
}

// The first address has a port one above the largest, 65535; the second has an ssl-mode that the
// parser doesn't accept. The expected error is taken from the parser itself, as connect_with has
// to pass it on unchanged.
TEST(MysqlConnect, UnreadableAddressIsRefusedBeforeConnecting) {
    for (const std::string address :
         {"mysql://gis@127.0.0.1:65536/gis", "mysql://gis@127.0.0.1/gis?ssl-mode=allow"}) {
        auto parsed = parse_mysql_address(address, myss_no_env);
        ASSERT_FALSE(parsed) << address;
        auto s = connect_with(address, true, myss_no_env);
        ASSERT_FALSE(s) << address;
        EXPECT_EQ(s.error(), parsed.error());
    }
}

TEST(MysqlConnect, MissingAuthorityFileIsRefusedBeforeConnecting) {
    const std::string folder = ::testing::TempDir();
    const std::string missing = folder + "/myss-no-such-ca.pem";
    // The folder name contains the password, so the path quoted in the error has to be masked too.
    // The rest of the path stays readable.
    const std::string secret_path = folder + "/myss-pw-Secret9/ca.pem";
    struct Case {
        std::string path;
        std::string text;
    };
    // An existing folder is reported like a missing file, because a certificate authority must be
    // a regular file.
    for (const Case& c :
         {Case{missing, "ssl-ca " + missing + ": no such file"},
          Case{folder, "ssl-ca " + folder + ": no such file"},
          Case{secret_path, "ssl-ca " + folder + "/myss-********/ca.pem: no such file"}}) {
        MysqlSettings s;
        // A port nothing listens on: the check comes before any attempt.
        s.host = "127.0.0.1";
        s.port = 1;
        s.user = "gis";
        s.tls = TlsMode::Verify;
        s.ca_file = c.path;
        auto opened = open_connection(s, std::string("pw-Secret9"));
        ASSERT_FALSE(opened) << c.path;
        EXPECT_EQ(opened.error(), DataError::message(c.text));
    }
}

}  // namespace

TEST(MysqlConnect, ZeroBytesInNamesAreRefusedBeforeConnecting) {
    // "%00" decodes to a zero byte, where the client library's texts end.
    for (const std::string address :
         {"mysql://admin%00x@127.0.0.1:1/gis", "mysql://gis@127.0.0.1:1/g%00is"}) {
        // The lookup defined in the unnamed namespace above is still visible here, since it
        // belongs to the same source file.
        auto s = connect_with(address, true, myss_no_env);
        ASSERT_FALSE(s) << address;
        EXPECT_EQ(s.error().text(),
                  "the connection: the user, host, database, ssl-ca or password holds a zero byte");
    }
}

}  // namespace orvella::data::mysql
