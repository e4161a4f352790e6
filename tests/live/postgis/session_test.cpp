// The PostgreSQL client and session against the real server: logins and
// their failures (with the password never shown), TLS, the statement rule's
// one reconnection, the client's deadline on a server that stops answering,
// the bounded statement, typed reads and the session cache.
#include "data/postgis/session.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "live/pg_fixture.hpp"

namespace orvella::data::postgres {
namespace {

using std::chrono::milliseconds;

// Settings for the fixture's server, verified against its authority.
PostgresSettings sess_settings(std::string_view db, std::optional<std::string> password) {
    const live::PgFixture& f = live::pg_fixture();
    PostgresSettings s;
    s.hosts = {f.host};
    s.ports = {static_cast<std::uint16_t>(f.port)};
    s.user = f.user;
    // An empty optional goes through as it is, which is how the "no password" case reaches the
    // server without one.
    s.password = std::move(password);
    s.dbname = std::string(db);
    s.application_name = "orvella-live-session";
    // The mode asks for TLS, while the authority to check against travels apart from it in the
    // PostgresTls argument. That lets a test swap f.ca for f.other_ca and change nothing else.
    s.ssl_mode = SslMode::Require;
    s.connect_timeout = std::chrono::seconds(10);
    return s;
}

// Only the path is stored here. The file is opened when a session is created, so a wrong path
// fails there and not in this helper.
PostgresTls sess_verified(const std::string& ca) {
    return PostgresTls{PostgresTls::Kind::RootFile, ca};
}

// Throws instead of asserting, because GoogleTest's ASSERT macros work only in functions returning
// void; the exception still fails the calling test. The deadline is how long the client waits for
// an answer, and a test can pass a short one, such as 2000 ms, to meet it quickly.
std::shared_ptr<PostgresSession> sess_open(milliseconds deadline = kClientDeadline) {
    const live::PgFixture& f = live::pg_fixture();
    auto s =
        PostgresSession::create(sess_settings("gis", f.password), sess_verified(f.ca), deadline);
    if (!s) throw std::runtime_error("session: " + s.error().text());
    return *s;
}

// Folds all outcomes into one string: a failure becomes "error: ..." and a NULL becomes "(null)".
// One EXPECT_EQ can then check the value and still show the server's message when the statement
// failed.
std::string sess_text(PostgresSession& s, std::string_view sql) {
    auto r = s.query(sql);
    if (!r) return "error: " + r.error().text();
    return r->text(0, 0).value_or("(null)");
}

// Terminates a backend and waits until the server no longer lists it.
void sess_terminate(int pid) {
    const std::string p = std::to_string(pid);
    // Sent through psql_super and not through the session under test, so that session learns of
    // its loss only when it runs its next statement.
    live::psql_super("gis", "SELECT pg_terminate_backend(" + p + ")");
    // pg_terminate_backend only signals the process and returns, perhaps before the process has
    // gone. Without the wait, a test could go on while the old connection still works. The pauses
    // add up to 200 x 50 ms = 10 s at most, not counting the queries.
    for (int i = 0; i < 200; ++i) {
        if (live::psql_super("gis", "SELECT count(*) FROM pg_stat_activity WHERE pid = " + p) ==
            "0")
            return;
        std::this_thread::sleep_for(milliseconds(50));
    }
    throw std::runtime_error("backend " + p + " did not go");
}

TEST(LivePostgresSession, LoginsAndTheirFailures) {
    const live::PgFixture& f = live::pg_fixture();
    struct Case {
        const char* what;
        std::optional<std::string> password;
        std::optional<std::string> options;
        int port;
        std::optional<DataError::Kind> fails;  // none: connects
    };
    // The outcome of each row rests on what it changes from the first one. The "not-" prefix makes
    // the password wrong whatever the fixture's real one is, and port 1 stands for a port where no
    // server listens.
    const Case cases[] = {
        {"right password", f.password, std::nullopt, f.port, std::nullopt},
        {"wrong password", "not-" + f.password, std::nullopt, f.port,
         DataError::Kind::PasswordRequired},
        // The server names the user in its refusal: the password shows there.
        {"wrong password equal to the user", f.user, std::nullopt, f.port,
         DataError::Kind::PasswordRequired},
        {"no password", std::nullopt, std::nullopt, f.port, DataError::Kind::PasswordRequired},
        // Logged in, then refused for an option whose value the server echoes.
        {"echoed option", f.password, "-c statement_timeout=" + f.password, f.port,
         DataError::Kind::Message},
        {"nothing listening", f.password, std::nullopt, 1, DataError::Kind::Message},
    };
    for (const Case& c : cases) {
        PostgresSettings s = sess_settings("gis", c.password);
        s.options = c.options;
        s.ports = {static_cast<std::uint16_t>(c.port)};
        // The 20 s deadline is longer than the 10 s connect_timeout from sess_settings.
        auto made = PostgresSession::create(s, sess_verified(f.ca), milliseconds(20000));
        if (!c.fails) {
            ASSERT_TRUE(made) << c.what << ": " << made.error().text();
            EXPECT_GT((*made)->backend_pid(), 0);
            // These three settings come from the session, as the test's own settings don't ask for
            // them. The first makes writes fail, the second is printed by the server as "2min" for
            // 120000 ms, and the third makes floats print with enough digits to read back as the
            // same value.
            EXPECT_EQ(sess_text(**made, "SHOW default_transaction_read_only"), "on");
            EXPECT_EQ(sess_text(**made, "SHOW statement_timeout"), "2min");
            EXPECT_EQ(sess_text(**made, "SHOW extra_float_digits"), "3");
            continue;
        }
        // An ASSERT leaves the whole test, so the cases after a failing one are not run.
        ASSERT_FALSE(made) << c.what;
        // The kind separates a login that another password may cure from one where asking again is
        // no use, such as a refused option or a closed port.
        EXPECT_EQ(made.error().kind(), *c.fails) << c.what << ": " << made.error().text();
        EXPECT_FALSE(made.error().text().empty()) << c.what;
        // Searching makes sense only when a password was given. In the row where it equals the
        // user name, the server's own sentence quotes that name, so this holds only if the text
        // was masked.
        if (c.password) {
            EXPECT_EQ(made.error().text().find(*c.password), std::string::npos)
                << c.what << ": " << made.error().text();
        }
    }
    // Where the server echoed the password, the mask stands in its place.
    PostgresSettings echoed = sess_settings("gis", f.user);
    // The password is the user name here, so the name quoted in the server's refusal has to be
    // masked too.
    auto refused = PostgresSession::create(echoed, sess_verified(f.ca));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "password authentication failed for user \"********\"");
    echoed = sess_settings("gis", f.password);
    // The login itself succeeds with the right password. The server then rejects the option, since
    // the password is no valid timeout, and quotes the value back.
    echoed.options = "-c statement_timeout=" + f.password;
    auto bad_option = PostgresSession::create(echoed, sess_verified(f.ca));
    ASSERT_FALSE(bad_option);
    EXPECT_EQ(bad_option.error().text(),
              "invalid value for parameter \"statement_timeout\": \"********\"");
}

TEST(LivePostgresSession, TlsVerifiesAgainstTheGivenAuthorityOnly) {
    const live::PgFixture& f = live::pg_fixture();
    auto verified = PostgresSession::create(sess_settings("gis", f.password), sess_verified(f.ca));
    ASSERT_TRUE(verified) << verified.error().text();
    // pg_stat_ssl has one row per backend, so the filter on the session's own pid asks about this
    // very connection. The cast to text makes the answer "true" or "false" where a plain boolean
    // would print as "t" or "f".
    EXPECT_EQ(
        sess_text(**verified, "SELECT ssl::text FROM pg_stat_ssl WHERE pid = pg_backend_pid()"),
        "true");

    // Server, login and mode are those of the first connection; only the authority differs, so the
    // failure can come only from checking the certificate.
    auto other =
        PostgresSession::create(sess_settings("gis", f.password), sess_verified(f.other_ca));
    ASSERT_FALSE(other);
    // A plain message and not PasswordRequired: a new password would not mend a certificate that
    // fails the check.
    EXPECT_EQ(other.error().kind(), DataError::Kind::Message);
    EXPECT_NE(other.error().text().find("certificate verify failed"), std::string::npos)
        << other.error().text();

    // The root file is read before connecting, and its problem told.
    const std::string missing = f.ca + ".missing";
    auto no_file =
        PostgresSession::create(sess_settings("gis", f.password), sess_verified(missing));
    ASSERT_FALSE(no_file);
    EXPECT_EQ(no_file.error().kind(), DataError::Kind::Message);
    // Only the start is compared. The reason after the colon is left open, and the full message is
    // printed if the check fails.
    EXPECT_TRUE(no_file.error().text().starts_with("sslrootcert " + missing + ": "))
        << no_file.error().text();

    // TLS is turned off in both places, the mode in the settings and the kind in PostgresTls,
    // since create() takes them separately. The fixture's server has to accept unencrypted logins
    // for this part to pass.
    PostgresSettings plain = sess_settings("gis", f.password);
    plain.ssl_mode = SslMode::Disable;
    auto off = PostgresSession::create(plain, PostgresTls{PostgresTls::Kind::Off, ""});
    ASSERT_TRUE(off) << off.error().text();
    EXPECT_EQ(sess_text(**off, "SELECT ssl::text FROM pg_stat_ssl WHERE pid = pg_backend_pid()"),
              "false");
}

TEST(LivePostgresSession, ParametersAndTypedReadsInBothForms) {
    auto s = sess_open();
    auto r = s->query("SELECT $1::text, $2 + 1, $3 * 2, $2::int8 * 10000000000",
                      {std::string("Zürich ✓"), std::int32_t{-7}, 1.25});
    // Worked through: -7 + 1 = -6, 1.25 * 2 = 2.5 and -7 * 10000000000 = -70000000000.
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->text(0, 0), "Zürich ✓");
    EXPECT_EQ(r->i32(0, 1), -6);
    EXPECT_EQ(r->f64(0, 2), 2.5);
    EXPECT_EQ(r->i64(0, 3), -70000000000LL);
    // The value lies outside the 32-bit range, so the narrower reader gives no value and does not
    // cut it down.
    EXPECT_EQ(r->i32(0, 3), std::nullopt);

    // Every attribute read the same way from binary and from text results.
    const std::string sql =
        "SELECT c_int2, c_int4, c_int8, c_float4, c_float8, c_bool, c_text, c_bytea, c_oid FROM "
        "attrs ORDER BY id";
    auto bin = s->query(sql);
    auto txt = s->query(sql, {}, ResultFormat::Text);
    ASSERT_TRUE(bin && txt);
    // Asserted before the loop, because the loop reads three rows from both results by index.
    ASSERT_EQ(bin->rows(), 3u);
    ASSERT_EQ(txt->rows(), 3u);
    // Each of these readers is tried on each column, fitting or not. Where a reader doesn't suit a
    // column, both forms still have to give the same answer, and two empty optionals compare
    // equal.
    for (std::size_t row = 0; row < 3; ++row) {
        for (std::size_t c = 0; c < bin->columns(); ++c) {
            EXPECT_EQ(bin->i64(row, c), txt->i64(row, c)) << row << "," << c;
            EXPECT_EQ(bin->f64(row, c), txt->f64(row, c)) << row << "," << c;
            EXPECT_EQ(bin->boolean(row, c), txt->boolean(row, c)) << row << "," << c;
            const auto a = bin->bytes(row, c);
            const auto b = txt->bytes(row, c);
            // Has to come before the comparison of contents: b is dereferenced whenever a holds a
            // value.
            ASSERT_EQ(a.has_value(), b.has_value()) << row << "," << c;
            if (a) EXPECT_TRUE(std::equal(a->begin(), a->end(), b->begin(), b->end()));
        }
        EXPECT_EQ(bin->text(row, 6), txt->text(row, 6));
    }
    // The loop shows only that the two forms agree, and they could be wrong alike. These known
    // values settle it: row 0 has ordinary values, row 1 the extremes and row 2 a NULL.
    EXPECT_EQ(bin->i32(0, 0), 12);
    EXPECT_EQ(bin->i64(1, 2), 9223372036854775807LL);
    // 4294967295 is the largest oid, an unsigned 32-bit number. Read as signed it would come out
    // as -1.
    EXPECT_EQ(bin->i64(1, 8), 4294967295LL);
    // The column is a float4, so the expected value is a float literal widened to double. The
    // double literal -3.25e-5 is a slightly different number and would not match.
    EXPECT_EQ(bin->f64(1, 3), static_cast<double>(-3.25e-5f));
    EXPECT_EQ(bin->f64(1, 4), -1.7976931348623157e308);
    EXPECT_EQ(bin->boolean(0, 5), true);
    EXPECT_EQ(bin->text(0, 6), "Zürich ✓");
    EXPECT_EQ(bin->bytes(0, 7)->size(), 3u);
    EXPECT_EQ((*bin->bytes(0, 7))[1], 0xFF);
    // An empty bytea is a value of size 0, not a missing one; a NULL would give an empty optional.
    EXPECT_EQ(bin->bytes(1, 7)->size(), 0u);
    EXPECT_EQ(bin->i32(2, 0), std::nullopt);  // NULL

    // One text is one statement: a second one inside it is refused...
    auto two = s->query("SELECT 1; SELECT 2");
    ASSERT_FALSE(two);
    EXPECT_EQ(two.error().text(), "cannot insert multiple commands into a prepared statement");
    // ...except in the program's own batches: the last result counts, the
    // first failure wins.
    std::string last;
    // run() returns the failure, if there is one, so a false result means success. The callable
    // follows the same rule and returns nullopt when its work is done.
    EXPECT_FALSE(s->run([&](Client& c) -> std::optional<ClientError> {
        auto r = c.exec_batch("SELECT 1; SELECT 'two'");
        if (!r) return r.error();
        last = r->text(0, 0).value_or("");
        return std::nullopt;
    }));
    EXPECT_EQ(last, "two");
    // The server stops a batch at its first error, so SELECT 2 is never reached and the division's
    // message is what comes back.
    const auto failed = s->run([&](Client& c) -> std::optional<ClientError> {
        auto r = c.exec_batch("SELECT 1/0; SELECT 2");
        if (!r) return r.error();
        return std::nullopt;
    });
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->text(), "division by zero");
    // Every connection reads only.
    auto write = s->query("CREATE TABLE session_probe (a int)");
    // This follows from default_transaction_read_only being on. As no table is made, there is
    // nothing to clean up.
    ASSERT_FALSE(write);
    EXPECT_EQ(write.error().text(), "cannot execute CREATE TABLE in a read-only transaction");
}

TEST(LivePostgresSession, ALostConnectionIsReopenedOnce) {
    auto s = sess_open();
    const int first = s->backend_pid();
    sess_terminate(first);
    // The session still holds the dead connection here. The statement fails on it, the session
    // reconnects, and the same text is run again without the caller noticing.
    auto again = s->query("SELECT pg_backend_pid()");
    ASSERT_TRUE(again) << again.error().text();
    EXPECT_NE(again->i32(0, 0), first);
    // backend_pid() has to name the new connection, not the one the session was created with.
    EXPECT_EQ(again->i32(0, 0), s->backend_pid());

    // A statement that ends its own connection every time runs twice, then
    // its failure is the answer; the next statement starts on a new client.
    int attempts = 0;
    // Each attempt ends the backend it runs on, so the reopened connection is lost as well and
    // attempts reaches 2. A callable handed to run() must therefore bear being called twice.
    auto failure = s->run([&](Client& c) -> std::optional<ClientError> {
        ++attempts;
        auto r = c.exec("SELECT pg_terminate_backend(pg_backend_pid())");
        // The optional type is spelled out because the conditional operator finds no common type
        // for nullopt and a ClientError.
        return r ? std::nullopt : std::optional<ClientError>(r.error());
    });
    EXPECT_EQ(attempts, 2);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind(), DataError::Kind::Message);
    // Zero means that the session holds no client at the moment. The next statement connects
    // afresh.
    EXPECT_EQ(s->backend_pid(), 0);
    EXPECT_EQ(sess_text(*s, "SELECT 'back'"), "back");
}

TEST(LivePostgresSession, ARefusedReconnectionIsTheError) {
    const live::PgFixture& f = live::pg_fixture();
    const std::string role = "session_probe_login";
    // The drop comes first because an interrupted earlier run may have left the role behind, and
    // CREATE ROLE would then fail.
    live::psql_super("gis", "DROP ROLE IF EXISTS " + role + "; CREATE ROLE " + role +
                                " LOGIN PASSWORD 'probe-pw-1'");
    PostgresSettings settings = sess_settings("gis", std::string("probe-pw-1"));
    settings.user = role;
    auto s = PostgresSession::create(settings, sess_verified(f.ca));
    ASSERT_TRUE(s) << s.error().text();
    const int pid = (*s)->backend_pid();
    // NOLOGIN bars new logins but leaves open connections alone, so the backend has to be ended
    // too before the session tries to log in again.
    live::psql_super("gis", "ALTER ROLE " + role + " NOLOGIN");
    sess_terminate(pid);
    auto r = (*s)->query("SELECT 1");
    // Dropped before the assertions, since a failing ASSERT would leave the test with the role
    // still on the server.
    live::psql_super("gis", "DROP ROLE " + role);
    ASSERT_FALSE(r);
    // The caller gets the reason for the refused login, not the news that the old connection was
    // lost.
    EXPECT_EQ(r.error().text(), "role \"" + role + "\" is not permitted to log in");
    EXPECT_EQ(r.error().kind(), DataError::Kind::Message);
}

// Sends SIGCONT on the way out, so a failing test leaves no stopped backend.
struct SessStopped {
    int pid;
    explicit SessStopped(int p) : pid(p) {
        // A stopped process keeps its socket open, so the client meets silence and not a closed
        // connection. The signal works only if the backend runs on this machine and the test may
        // signal it. If it fails, the constructor throws, and the destructor doesn't run.
        if (::kill(pid, SIGSTOP) != 0) throw std::runtime_error("cannot stop the backend");
    }
    // SIGCONT has to come first: a stopped process would not act on the termination request until
    // it is resumed, and the wait in sess_terminate would run out.
    ~SessStopped() {
        ::kill(pid, SIGCONT);
        // sess_terminate throws when the backend stays, and an exception leaving a destructor
        // would end the whole test program.
        try {
            sess_terminate(pid);
        } catch (...) {
        }
    }
};

TEST(LivePostgresSession, AServerThatStopsAnsweringMeetsTheDeadline) {
    auto s = sess_open(milliseconds(2000));
    const int pid = s->backend_pid();
    ASSERT_GT(pid, 0);
    int attempts = 0;
    std::optional<DataError> failure;
    {
        // The inner block keeps the backend stopped just for the call. It is resumed and ended
        // before the checks below run.
        SessStopped stopped(pid);
        failure = s->run([&](Client& c) -> std::optional<ClientError> {
            ++attempts;
            auto r = c.exec("SELECT 1");
            return r ? std::nullopt : std::optional<ClientError>(r.error());
        });
    }
    ASSERT_TRUE(failure);
    EXPECT_EQ(*failure, DataError::message("the server took longer than 2 s"));
    // A missed deadline is treated differently from a lost connection, where the callable ran
    // twice.
    EXPECT_EQ(attempts, 1);  // not run again
    // The client is dropped, not kept: a late reply on the old connection could otherwise be taken
    // for the answer to the next statement.
    EXPECT_EQ(s->backend_pid(), 0);
    EXPECT_EQ(sess_text(*s, "SELECT 'fresh'"), "fresh");
    EXPECT_NE(s->backend_pid(), pid);
}

// A listener that takes connections and never says a word: the connection's
// own time limit ends the attempt, well before the statements' deadline.
TEST(LivePostgresSession, AServerThatNeverAnswersMeetsTheConnectTimeout) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // Loopback only, and with the port left at zero from the initialiser, so the system picks a
    // free one. getsockname then tells which.
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // No accept() is needed. The system completes connections for a listening socket by itself, so
    // the client connects and then waits for a word that never comes.
    ASSERT_EQ(::listen(fd, 8), 0);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);

    PostgresSettings s = sess_settings("gis", "pw");
    s.ports = {ntohs(addr.sin_port)};
    // Without TLS the client starts straight on the login, and the silence falls there and not in
    // a TLS handshake.
    s.ssl_mode = SslMode::Disable;
    s.connect_timeout = std::chrono::seconds(1);
    const auto started = std::chrono::steady_clock::now();
    auto made = PostgresSession::create(std::move(s), PostgresTls{PostgresTls::Kind::Off, {}},
                                        std::chrono::seconds(60));
    const auto took = std::chrono::steady_clock::now() - started;
    ::close(fd);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().kind(), DataError::Kind::Message);
    EXPECT_EQ(made.error().text(), "the server did not answer within 1 s (connect_timeout)");
    // Half a minute lies well between the two limits, 1 s for connecting and 60 s for statements.
    // It shows which one ended the attempt and leaves room for a slow machine.
    EXPECT_LT(took, std::chrono::seconds(30));
}

TEST(LivePostgresSession, AnExceptionUnderTheLockDropsTheClient) {
    auto s = sess_open();
    const int pid = s->backend_pid();
    // The callable opens a transaction and then throws before ending it. run() lets the exception
    // through to the caller but must not keep a connection in that state.
    EXPECT_THROW((void)s->run([](Client& c) -> std::optional<ClientError> {
        (void)c.exec("BEGIN ISOLATION LEVEL SERIALIZABLE");
        throw std::runtime_error("mid-statement");
    }),
                 std::runtime_error);
    EXPECT_EQ(s->backend_pid(), 0);
    // The next holder starts clean: no transaction left open.
    EXPECT_EQ(sess_text(*s, "SHOW transaction_isolation"), "read committed");
    // SERIALIZABLE makes a leftover transaction visible, as SHOW would name it. The changed pid
    // adds that a new connection was made, not that the old one was rolled back.
    EXPECT_NE(s->backend_pid(), pid);
}

TEST(LivePostgresSession, BoundedStatementsStopAfterTenSeconds) {
    auto s = sess_open();
    // The statement asks for the limit it runs under itself, so the answer shows the bound as the
    // server applies it.
    auto fast = s->bounded("SELECT current_setting('statement_timeout')");
    ASSERT_TRUE(fast) << fast.error().text();
    EXPECT_EQ(fast->text(0, 0), "10s");
    // Eleven seconds is over the 10 s bound and far under the session's usual 2 minutes, so only
    // the bound can have cancelled it. The test takes at least ten seconds for this reason.
    auto slow = s->bounded("SELECT pg_sleep(11)");
    ASSERT_FALSE(slow);
    EXPECT_EQ(slow.error(), DataError::message("canceling statement due to statement timeout"));
    // Rolled back: the session's own limit is back.
    EXPECT_EQ(sess_text(*s, "SHOW statement_timeout"), "2min");
    EXPECT_EQ(sess_text(*s, "SELECT 'still here'"), "still here");
}

TEST(LivePostgresSession, TheCacheSharesASessionWhileItIsHeld) {
    const live::PgFixture& f = live::pg_fixture();
    const std::string address =
        live::pg_settings("gis") + " sslmode=verify-full sslrootcert=" + f.ca;
    // Answers for PGPASSWORD alone and reports all other variables as unset, so the machine's real
    // environment has no part in the result.
    const Environment env = [&](std::string_view name) -> std::optional<std::string> {
        if (name == "PGPASSWORD") return f.password;
        return std::nullopt;
    };
    auto a = connect_with(address, true, env);
    ASSERT_TRUE(a) << a.error().text();
    auto b = connect_with(address, true, env);
    ASSERT_TRUE(b) << b.error().text();
    EXPECT_EQ(a->get(), b->get());
    const int pid = (*a)->backend_pid();
    // Another address text is another session.
    auto other = connect_with(address + " ", true, env);
    ASSERT_TRUE(other) << other.error().text();
    // The added space changes no setting, so the cache must go by the text as written and not by
    // what it means.
    EXPECT_NE(other->get(), a->get());

    // A weak pointer watches without holding. Once both callers let go it has to be expired, which
    // shows that the cache itself keeps no session alive.
    std::weak_ptr<PostgresSession> watch = *a;
    *a = nullptr;
    *b = nullptr;
    EXPECT_TRUE(watch.expired());
    auto c = connect_with(address, true, env);
    ASSERT_TRUE(c) << c.error().text();
    EXPECT_NE((*c)->backend_pid(), pid);

    // Without the password, the address makes no session and asks for one.
    auto none = connect_with(address, false, env);
    // The environment still offers the password here. Only the flag went from true to false, and
    // that is enough to end in PasswordRequired.
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().kind(), DataError::Kind::PasswordRequired);
}

TEST(LivePostgresSession, CallersConnectingAtOnceEndWithOneSession) {
    const live::PgFixture& f = live::pg_fixture();
    // An address no other test uses, so that no session is cached for it.
    const std::string address =
        live::pg_settings("gis") +
        " application_name=orvella-race sslmode=verify-full sslrootcert=" + f.ca;
    const Environment env = [&](std::string_view name) -> std::optional<std::string> {
        if (name == "PGPASSWORD") return f.password;
        return std::nullopt;
    };
    constexpr int kCallers = 4;
    // Sized before the threads start, and each thread writes only to its own index, so the slots
    // need no lock.
    std::vector<std::shared_ptr<PostgresSession>> got(kCallers);
    std::vector<std::string> errors(kCallers);
    std::vector<std::thread> threads;
    for (int i = 0; i < kCallers; ++i) {
        // The index is captured by value because the loop goes on changing its own i while the
        // threads run.
        threads.emplace_back([&, i] {
            auto s = connect_with(address, true, env);
            if (s)
                got[i] = *s;
            else
                errors[i] = s.error().text();
        });
    }
    // All threads have to be joined before the slots are read; joining also makes their writes
    // visible here.
    for (std::thread& t : threads) t.join();
    for (int i = 0; i < kCallers; ++i) {
        ASSERT_TRUE(got[i]) << errors[i];
        // Whoever connected later took the session cached first.
        EXPECT_EQ(got[i].get(), got[0].get()) << i;
    }
}

}  // namespace
}  // namespace orvella::data::postgres
