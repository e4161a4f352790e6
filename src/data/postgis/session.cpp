#include "data/postgis/session.hpp"

#include <utility>

#include "base/text.hpp"
#include "data/db/hide.hpp"

namespace orvella::data::postgres {

namespace {

// Every connection reads only, has the server cut statements off after the
// limit, and receives floats with all their digits.
constexpr std::string_view kSessionSetup =
    "SET default_transaction_read_only = on; SET statement_timeout = '120s'; "
    "SET extra_float_digits = 3;";
static_assert(kStatementLimit == std::chrono::seconds(120), "the setup text names the limit");

constexpr std::string_view kBoundedStart = "BEGIN; SET LOCAL statement_timeout = '10s';";

}  // namespace

bool needs_password(const ClientError& e) {
    return (e.kind == ClientError::Kind::Server && e.sqlstate == "28P01") || e.password_missing;
}

DataError error_text(const ClientError& e) {
    std::string text = e.text;
    if (text.empty()) text = "the connection failed";
    return needs_password(e) ? DataError::password_required(std::move(text))
                             : DataError::message(std::move(text));
}

base::Outcome<QueryResult, ClientError> bounded_statement(Client& client, std::string_view sql,
                                                          const std::vector<Param>& params) {
    if (auto begun = client.exec_batch(kBoundedStart); !begun) {
        if (client.is_open()) (void)client.exec("ROLLBACK", {}, ResultFormat::Text);
        return begun.error();
    }
    auto result = client.exec(sql, params);
    if (!result) {
        if (client.is_open()) (void)client.exec("ROLLBACK", {}, ResultFormat::Text);
        return result.error();
    }
    // A failing commit ends the transaction too; it is the failure.
    if (auto committed = client.exec("COMMIT", {}, ResultFormat::Text); !committed)
        return committed.error();
    return std::move(*result);
}

base::Outcome<std::shared_ptr<PostgresSession>, DataError> PostgresSession::create(
    PostgresSettings settings, PostgresTls tls, std::chrono::milliseconds deadline) {
    std::shared_ptr<PostgresSession> session(
        new PostgresSession(std::move(settings), std::move(tls), deadline));
    auto client = session->open_client();
    if (!client) return client.error();
    session->client_ = std::move(*client);
    return session;
}

DataError PostgresSession::hide(DataError e) const {
    if (settings_.password && !settings_.password->empty() &&
        base::text::is_valid_utf8(*settings_.password))
        e = db::error::hide_password(std::move(e), *settings_.password);
    // libpq's lines quote the hosts of the address, one line per host tried:
    // a message stays short whatever the address held (cut once the
    // password is masked, so no part of it is left).
    return db::error::shorten(std::move(e));
}

base::Outcome<std::unique_ptr<Client>, DataError> PostgresSession::open_client() const {
    // libpq reports a bad root file only as a failed handshake; reading it
    // first tells the user what is wrong with the file.
    if (tls_.kind == PostgresTls::Kind::RootFile) {
        if (auto problem = root_file_problem(tls_.root_file)) return hide(std::move(*problem));
    }
    auto client = Client::connect(libpq_keywords(settings_, tls_), deadline_);
    if (!client) return hide(error_text(client.error()));
    auto setup = (*client)->exec_batch(kSessionSetup);
    if (!setup) return hide(error_text(setup.error()));
    return std::move(*client);
}

std::optional<DataError> PostgresSession::run(
    const std::function<std::optional<ClientError>(Client&)>& statement) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A statement that throws leaves its connection in an unknown state
    // (a result half read, a transaction open): the client goes with the
    // exception, so the next holder of the lock starts on a fresh one.
    struct DropOnThrow {
        std::unique_ptr<Client>& client;
        bool armed = true;
        ~DropOnThrow() {
            if (armed) client.reset();
        }
    };
    for (int attempt = 0;; ++attempt) {
        if (!client_ || !client_->is_open()) {
            client_.reset();
            auto opened = open_client();
            if (!opened) return opened.error();
            client_ = std::move(*opened);
        }
        DropOnThrow guard{client_};
        std::optional<ClientError> failure = statement(*client_);
        guard.armed = false;
        if (client_->is_open()) {
            if (!failure) return std::nullopt;
            return hide(error_text(*failure));
        }
        client_.reset();
        if (!failure) return std::nullopt;
        // A server that did not answer in time is not asked again: the same
        // wait would follow.
        if (attempt > 0 || failure->kind == ClientError::Kind::Deadline)
            return hide(error_text(*failure));
    }
}

base::Outcome<QueryResult, DataError> PostgresSession::query(std::string_view sql,
                                                             const std::vector<Param>& params,
                                                             ResultFormat format) {
    QueryResult out;
    auto failure = run([&](Client& client) -> std::optional<ClientError> {
        out = QueryResult();
        auto r = client.exec(sql, params, format);
        if (!r) return r.error();
        out = std::move(*r);
        return std::nullopt;
    });
    if (failure) return std::move(*failure);
    return out;
}

base::Outcome<QueryResult, DataError> PostgresSession::bounded(std::string_view sql,
                                                               const std::vector<Param>& params) {
    QueryResult out;
    auto failure = run([&](Client& client) -> std::optional<ClientError> {
        out = QueryResult();
        auto r = bounded_statement(client, sql, params);
        if (!r) return r.error();
        out = std::move(*r);
        return std::nullopt;
    });
    if (failure) return std::move(*failure);
    return out;
}

int PostgresSession::backend_pid() {
    std::lock_guard<std::mutex> lock(mutex_);
    return client_ ? client_->backend_pid() : 0;
}

}  // namespace orvella::data::postgres
