#pragma once
// A TDS session for tests that talks to no server: it records every call (its
// text, its parameters, batch or sp_executesql, the connection it ran on and
// the time left before its deadline) and answers from a script shared by every
// connection a client opens, so reconnections keep one log.
//
// The script answers a call with, in this order of precedence:
//   1. a pending failure (`fail_next`, `lose_connection_once`): whatever the
//      text, used up;
//   2. the first queued step (`then_rows` / `then_fail` / `then_time_out`)
//      whose text and parameters match, when it is at the front of the queue;
//      the step is used up;
//   3. the first standing rule (`on_rows` / `on_fail` / `on_time_out`) whose
//      text and parameters match; rules stay;
//   4. the setup batch of a new session ("SET NOCOUNT ON; ...") gives no rows;
//   5. anything else fails with a server error 50000 "scripted: no answer for:
//      " + the first 60 characters of the text, so that an unexpected
//      statement is seen at once (or no rows, with `unknown_gives_no_rows`).
//
// A match is the exact text, or a prefix of it for steps made with a text that
// ends in "..." (the dots not included). Parameters match when the step names
// none or names exactly these.
//
// A time-out, an input/output failure or a lost connection leave the
// connection unusable, as the real client does: every later call fails with
// the Unusable error and `usable()` is false.
//
// `scripted_opener` makes SqlServerConnection values around new scripted
// connections (or fails, as the script says), with the facts the test chose;
// `scripted_client` a client on a first scripted connection.
#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "data/sqlserver/client.hpp"
#include "data/sqlserver/tds/client.hpp"

namespace mss_test {

namespace sqlserver = orvella::data::sqlserver;
namespace tds = orvella::data::sqlserver::tds;
using orvella::data::DataError;
using sqlserver::Cell;
using sqlserver::SqlServerRow;

struct TimeOut {};
using Answer = std::variant<std::vector<SqlServerRow>, tds::Error, TimeOut>;

struct Call {
    std::string sql;
    std::vector<std::string> params;
    bool batch = false;  // a SQL batch (else sp_executesql)
    int connection = 0;  // 1 for the first connection, 2 for the next, ...
    // The time that was left before the call's deadline (none: no deadline).
    std::optional<tds::Clock::duration> time_left;
};

// The facts a scripted session reports after its login.
struct Facts {
    std::uint32_t server_major_version = 16;
    std::string default_schema = "dbo";
    std::uint32_t compatibility_level = 160;
};

struct Step {
    std::string sql;  // exact, or a prefix when it ended in "..."
    bool prefix = false;
    std::optional<std::vector<std::string>> params;
    Answer answer;

    bool matches(std::string_view text, std::span<const std::string> ps) const {
        if (prefix ? !text.starts_with(sql) : text != sql) return false;
        if (!params) return true;
        return std::vector<std::string>(ps.begin(), ps.end()) == *params;
    }
};

inline constexpr std::string_view kSetupBatch = "SET NOCOUNT ON; SET LOCK_TIMEOUT 30000;";

struct Script {
    std::vector<Call> log;
    std::deque<Step> queue;
    std::vector<Step> rules;
    std::deque<Answer> pending;
    bool unknown_gives_no_rows = false;
    int connections = 0;  // connections made so far
    int opens = 0;        // calls of the opener
    // What the opener does on its next calls: fail with this error.
    std::optional<DataError> open_failure;
    Facts facts;  // of the connections the opener makes

    static tds::Error io(tds::Error::IoKind kind = tds::Error::IoKind::ConnectionReset,
                         std::string text = "Connection reset by peer") {
        tds::Error e;
        e.kind = tds::Error::Kind::Io;
        e.io = kind;
        e.text = std::move(text);
        return e;
    }
    static tds::Error server(std::int32_t number, std::string text) {
        tds::Error e;
        e.kind = tds::Error::Kind::Server;
        e.number = number;
        e.text = std::move(text);
        return e;
    }
    static tds::Error error(tds::Error::Kind kind, std::string text) {
        tds::Error e;
        e.kind = kind;
        e.text = std::move(text);
        return e;
    }

    static Step step(std::string sql, std::optional<std::vector<std::string>> params, Answer a) {
        Step s;
        s.prefix = sql.ends_with("...");
        if (s.prefix) sql.resize(sql.size() - 3);
        s.sql = std::move(sql);
        s.params = std::move(params);
        s.answer = std::move(a);
        return s;
    }

    void then_rows(std::string sql, std::vector<SqlServerRow> rows,
                   std::optional<std::vector<std::string>> params = std::nullopt) {
        queue.push_back(step(std::move(sql), std::move(params), Answer(std::move(rows))));
    }
    void then_fail(std::string sql, tds::Error e,
                   std::optional<std::vector<std::string>> params = std::nullopt) {
        queue.push_back(step(std::move(sql), std::move(params), Answer(std::move(e))));
    }
    void then_time_out(std::string sql,
                       std::optional<std::vector<std::string>> params = std::nullopt) {
        queue.push_back(step(std::move(sql), std::move(params), Answer(TimeOut{})));
    }
    void on_rows(std::string sql, std::vector<SqlServerRow> rows,
                 std::optional<std::vector<std::string>> params = std::nullopt) {
        rules.push_back(step(std::move(sql), std::move(params), Answer(std::move(rows))));
    }
    void on_fail(std::string sql, tds::Error e,
                 std::optional<std::vector<std::string>> params = std::nullopt) {
        rules.push_back(step(std::move(sql), std::move(params), Answer(std::move(e))));
    }
    void on_time_out(std::string sql,
                     std::optional<std::vector<std::string>> params = std::nullopt) {
        rules.push_back(step(std::move(sql), std::move(params), Answer(TimeOut{})));
    }
    // The next call fails so, whatever it is.
    void fail_next(tds::Error e) { pending.emplace_back(std::move(e)); }
    void lose_connection_once() { fail_next(io()); }

    // The texts of every call, in order.
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const Call& c : log) out.push_back(c.sql);
        return out;
    }
    // The calls of sp_executesql only (the setup batches left out).
    std::vector<Call> statements() const {
        std::vector<Call> out;
        for (const Call& c : log)
            if (!c.batch) out.push_back(c);
        return out;
    }

    Answer answer(std::string_view sql, std::span<const std::string> params) {
        if (!pending.empty()) {
            Answer a = std::move(pending.front());
            pending.pop_front();
            return a;
        }
        if (!queue.empty() && queue.front().matches(sql, params)) {
            Answer a = std::move(queue.front().answer);
            queue.pop_front();
            return a;
        }
        for (const Step& s : rules)
            if (s.matches(sql, params)) return s.answer;
        if (sql == kSetupBatch || unknown_gives_no_rows) return std::vector<SqlServerRow>{};
        return server(50000, "scripted: no answer for: " + std::string(sql.substr(0, 60)));
    }
};

class ScriptedConnection final : public tds::Connection {
  public:
    explicit ScriptedConnection(std::shared_ptr<Script> script)
        : script_(std::move(script)), number_(++script_->connections) {}

    orvella::base::Outcome<std::vector<SqlServerRow>, tds::Error> batch(
        std::string_view sql, tds::Deadline deadline) override {
        return run(sql, {}, true, deadline);
    }
    orvella::base::Outcome<std::vector<SqlServerRow>, tds::Error> execute(
        std::string_view sql, std::span<const std::string> params,
        tds::Deadline deadline) override {
        return run(sql, params, false, deadline);
    }
    bool usable() const override { return usable_; }
    int number() const { return number_; }

  private:
    orvella::base::Outcome<std::vector<SqlServerRow>, tds::Error> run(
        std::string_view sql, std::span<const std::string> params, bool batch,
        tds::Deadline deadline) {
        Call call{std::string(sql), std::vector<std::string>(params.begin(), params.end()), batch,
                  number_, std::nullopt};
        if (deadline) call.time_left = *deadline - tds::Clock::now();
        script_->log.push_back(std::move(call));
        if (!usable_)
            return Script::error(tds::Error::Kind::Unusable,
                                 "connection was left out of sync with the server by a command "
                                 "timeout (the previous response is only partly read) and can no "
                                 "longer be used; open a new connection");
        Answer a = script_->answer(sql, params);
        if (std::holds_alternative<TimeOut>(a)) {
            usable_ = false;
            return Script::error(tds::Error::Kind::TimedOut, "the deadline passed");
        }
        if (auto* e = std::get_if<tds::Error>(&a)) {
            if (e->kind == tds::Error::Kind::Io || e->kind == tds::Error::Kind::TimedOut ||
                e->kind == tds::Error::Kind::Protocol)
                usable_ = false;
            return std::move(*e);
        }
        return std::get<std::vector<SqlServerRow>>(std::move(a));
    }

    std::shared_ptr<Script> script_;
    int number_;
    bool usable_ = true;
};

// A session on a new scripted connection with the script's facts.
inline sqlserver::SqlServerConnection scripted_session(const std::shared_ptr<Script>& script) {
    sqlserver::SqlServerConnection c;
    c.tds = std::make_unique<ScriptedConnection>(script);
    c.default_schema = script->facts.default_schema;
    c.server_major_version = script->facts.server_major_version;
    c.compatibility_level = script->facts.compatibility_level;
    return c;
}

// The opener of further scripted sessions, as the script says.
inline sqlserver::SqlServerClient::Opener scripted_opener(std::shared_ptr<Script> script) {
    return [script](const sqlserver::SqlServerSettings&, const std::optional<std::string>&)
               -> orvella::base::Outcome<sqlserver::SqlServerConnection, DataError> {
        ++script->opens;
        if (script->open_failure) return *script->open_failure;
        return scripted_session(script);
    };
}

// A client on a first scripted session whose server reports `facts`.
inline std::shared_ptr<sqlserver::SqlServerClient> scripted_client(
    std::shared_ptr<Script> script, Facts facts = {}, sqlserver::SqlServerSettings settings = {},
    std::optional<std::string> password = std::nullopt) {
    script->facts = std::move(facts);
    if (settings.user.empty()) {
        settings.sign_in = sqlserver::SqlServerSignIn::SqlLogin;
        settings.user = "sa";
        settings.host = "127.0.0.1";
        settings.database = "gis";
    }
    auto first = scripted_session(script);
    return sqlserver::SqlServerClient::create(std::move(settings), std::move(password),
                                              std::move(first), scripted_opener(script));
}

}  // namespace mss_test
