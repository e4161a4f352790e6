#pragma once
// A MySQL connection for tests that talks to no server: it records every
// statement (its text, its parameters, whether it was prepared and on which
// connection it ran) and answers from a script shared by every connection a
// session opens, so reconnections keep one log.
//
// The script answers a statement with, in this order of precedence:
//   1. a pending lost connection (`lose_connection_once`): the statement fails
//      with a reset connection, whatever its text;
//   2. the first queued step (`then_rows` / `then_fail`) when its prefix is
//      empty or begins the statement; the step is used up;
//   3. the first standing rule (`on_rows` / `on_fail`) whose prefix begins
//      the statement; rules stay;
//   4. no rows.
//
// `scripted_session` makes a session on a scripted connection whose server
// reports the given version text; its opener opens further scripted
// connections (or fails, or comes back unencrypted, as the script says).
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

#include "data/mysql/client.hpp"
#include "data/mysql/session.hpp"

namespace orvella::data::mysql::scripted {

using Answer = std::variant<std::vector<Row>, ClientError>;

struct Statement {
    std::string sql;
    std::vector<std::string> params;
    bool prepared = false;
    bool executed = false;  // sent through `execute` (results discarded)
    int connection = 0;     // 1 for the first connection, 2 for the next, ...
};

struct Script {
    std::vector<Statement> log;
    std::deque<std::pair<std::string, Answer>> queue;
    std::vector<std::pair<std::string, Answer>> rules;
    std::optional<ClientError> pending;
    int connections = 0;  // connections made so far
    // What the opener does on its next call: fail with this error ...
    std::optional<DataError> open_failure;
    // ... or hand out a connection that is not encrypted.
    bool reopen_plaintext = false;

    // A failure the session treats as a lost connection.
    static ClientError lost() {
        ClientError e;
        e.kind = ClientError::Kind::Io;
        e.io = ClientError::IoKind::ConnectionReset;
        e.code = 2013;
        e.text = "Lost connection to server during query";
        return e;
    }
    static ClientError server(unsigned code, std::string text) {
        ClientError e;
        e.kind = ClientError::Kind::Server;
        e.code = code;
        e.text = std::move(text);
        return e;
    }
    // A row of byte strings (text protocol), NULL where the item is empty.
    static Row text_row(std::initializer_list<std::optional<std::string>> items) {
        Row r;
        for (const auto& i : items) {
            if (i)
                r.emplace_back(*i);
            else
                r.emplace_back(std::monostate{});
        }
        return r;
    }

    void then_rows(std::string prefix, std::vector<Row> rows) {
        queue.emplace_back(std::move(prefix), Answer(std::move(rows)));
    }
    void then_fail(std::string prefix, ClientError e) {
        queue.emplace_back(std::move(prefix), Answer(std::move(e)));
    }
    void on_rows(std::string prefix, std::vector<Row> rows) {
        rules.emplace_back(std::move(prefix), Answer(std::move(rows)));
    }
    void on_fail(std::string prefix, ClientError e) {
        rules.emplace_back(std::move(prefix), Answer(std::move(e)));
    }
    void lose_connection_once() { pending = lost(); }

    // The texts of every statement, in order.
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const Statement& s : log) out.push_back(s.sql);
        return out;
    }

    Answer answer(std::string_view sql) {
        if (pending) {
            ClientError e = std::move(*pending);
            pending.reset();
            return e;
        }
        if (!queue.empty() && sql.starts_with(queue.front().first)) {
            Answer a = std::move(queue.front().second);
            queue.pop_front();
            return a;
        }
        for (const auto& [prefix, a] : rules)
            if (!prefix.empty() && sql.starts_with(prefix)) return a;
        return std::vector<Row>{};
    }
};

class ScriptedConnection final : public Connection {
  public:
    explicit ScriptedConnection(std::shared_ptr<Script> script)
        : script_(std::move(script)), number_(++script_->connections) {}

    base::Outcome<std::vector<Row>, ClientError> query(std::string_view sql) override {
        return run(sql, {}, false, false);
    }
    std::optional<ClientError> execute(std::string_view sql) override {
        auto r = run(sql, {}, false, true);
        if (!r) return r.error();
        return std::nullopt;
    }
    base::Outcome<std::vector<Row>, ClientError> prepared(
        std::string_view sql, std::span<const std::string> params) override {
        return run(sql, params, true, false);
    }

  private:
    base::Outcome<std::vector<Row>, ClientError> run(std::string_view sql,
                                                     std::span<const std::string> params,
                                                     bool prepared, bool executed) {
        script_->log.push_back(Statement{std::string(sql),
                                         std::vector<std::string>(params.begin(), params.end()),
                                         prepared, executed, number_});
        Answer a = script_->answer(sql);
        if (auto* e = std::get_if<ClientError>(&a)) return std::move(*e);
        return std::get<std::vector<Row>>(std::move(a));
    }

    std::shared_ptr<Script> script_;
    int number_;
};

// The opener of further scripted connections, as the script says.
inline MysqlSession::Opener scripted_opener(std::shared_ptr<Script> script,
                                            std::string version_text) {
    return [script, version_text](
               const MysqlSettings&,
               const std::optional<std::string>&) -> base::Outcome<OpenedConnection, DataError> {
        if (script->open_failure) return *script->open_failure;
        return OpenedConnection{std::make_unique<ScriptedConnection>(script),
                                read_version(version_text), script->reopen_plaintext};
    };
}

// A session on a scripted connection to a server reporting `version_text`.
inline std::shared_ptr<MysqlSession> scripted_session(
    std::shared_ptr<Script> script, std::string version_text = "8.0.36",
    MysqlSettings settings = {}, std::optional<std::string> password = std::nullopt,
    bool plaintext = false) {
    if (settings.host.empty()) settings.host = "127.0.0.1";
    if (settings.user.empty()) settings.user = "gis";
    OpenedConnection first{std::make_unique<ScriptedConnection>(script), read_version(version_text),
                           plaintext};
    return MysqlSession::create(std::move(settings), std::move(password), std::move(first),
                                scripted_opener(script, std::move(version_text)));
}

}  // namespace orvella::data::mysql::scripted
