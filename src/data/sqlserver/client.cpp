#include "data/sqlserver/client.hpp"

#include <limits>
#include <set>
#include <utility>

#include "data/db/connection_registry.hpp"
#include "data/db/hide.hpp"
#include "data/db/tls.hpp"
#include "data/sqlserver/client_access.hpp"

namespace orvella::data::sqlserver {

namespace {

constexpr std::string_view kStrictRefused =
    "the connection: encrypt 'strict' needs TDS 8.0, which this build's TDS client lacks";

DataError connect_failure(const tds::Error& e, std::uint64_t connect_timeout,
                          const std::optional<std::string>& password) {
    if (e.kind == tds::Error::Kind::TimedOut)
        return DataError::message("couldn't connect within " + std::to_string(connect_timeout) +
                                  " s");
    return masked(classify_error(e), password);
}

// A fact the probe read as a whole number, when it fits 32 unsigned bits.
std::uint32_t fact_number(const Cell& value) {
    const std::optional<std::int64_t> n = cell_integer(value);
    if (!n || *n < 0 || *n > std::numeric_limits<std::uint32_t>::max()) return 0;
    return static_cast<std::uint32_t>(*n);
}

db::connection_registry::Shared<SqlServerClient>& clients() {
    static db::connection_registry::Shared<SqlServerClient> shared;
    return shared;
}

// The addresses an integrated sign-in was allowed to in this run; only grows.
struct WindowsSignIns {
    std::mutex lock;
    std::set<std::string, std::less<>> addresses;
};

WindowsSignIns& windows_sign_ins() {
    static WindowsSignIns signins;
    return signins;
}

void allow_windows_sign_in(std::string_view address) {
    WindowsSignIns& w = windows_sign_ins();
    std::lock_guard<std::mutex> guard(w.lock);
    w.addresses.emplace(address);
}

}  // namespace

DataError masked(DataError e, const std::optional<std::string>& password) {
    // A server's message may run to 65,535 characters: it is cut once the
    // password is masked.
    return db::error::shorten(
        db::error::hide_password(std::move(e), password ? *password : std::string_view()));
}

tds::ConnectOptions connect_options(const SqlServerSettings& settings,
                                    const std::optional<std::string>& password) {
    tds::ConnectOptions o;
    o.host = settings.host;
    o.port = settings.port;
    o.instance = settings.instance;
    o.database = settings.database;
    o.application_name = "Orvella";
    o.encryption = settings.encryption;
    // Trust and a CA file are never both handed over: trust wins, as it
    // checks nothing a CA could narrow.
    o.trust_server_certificate = settings.trust_server_certificate;
    if (!settings.trust_server_certificate) o.ca_file = settings.ca_file;
    // An empty name is no name: the host is then checked, never nothing.
    if (settings.host_name_in_certificate && !settings.host_name_in_certificate->empty())
        o.host_name_in_certificate = settings.host_name_in_certificate;
    o.command_timeout = std::chrono::seconds(kStatementSeconds);
    o.sign_in = settings.sign_in;
    o.user = settings.sign_in == SqlServerSignIn::Integrated ? std::string() : settings.user;
    o.password = password ? *password : std::string();
    return o;
}

base::Outcome<SqlServerConnection, DataError> start_session(
    std::unique_ptr<tds::Connection> session, std::uint64_t connect_timeout,
    const std::optional<std::string>& password, tds::Deadline deadline) {
    SqlServerConnection c;
    c.tds = std::move(session);
    if (auto setup = c.tds->batch(kSetupBatch, deadline); !setup)
        return connect_failure(setup.error(), connect_timeout, password);
    auto probe = statement_rows(c, kProbeStatement, {}, deadline);
    if (!probe) return connect_failure(probe.error(), connect_timeout, password);
    if (!probe->empty()) {
        const SqlServerRow& row = probe->front();
        c.server_major_version = fact_number(cell(row, 0));
        c.default_schema = cell_text(cell(row, 1)).value_or("dbo");
        c.compatibility_level = fact_number(cell(row, 2));
    }
    return c;
}

base::Outcome<SqlServerConnection, DataError> open_connection(
    const SqlServerSettings& settings, const std::optional<std::string>& password) {
    // Never a weaker session than the address asks for.
    if (settings.encryption == SqlServerEncryption::Strict)
        return DataError::message(std::string(kStrictRefused));
    db::tls::install_default_provider();
    const tds::Deadline deadline = tds::deadline_after(settings.connect_timeout);
    auto session = tds::connect(connect_options(settings, password), deadline);
    if (!session) return connect_failure(session.error(), settings.connect_timeout, password);
    return start_session(std::move(*session), settings.connect_timeout, password, deadline);
}

std::shared_ptr<SqlServerClient> SqlServerClient::create(SqlServerSettings settings,
                                                         std::optional<std::string> password,
                                                         SqlServerConnection first, Opener opener) {
    std::shared_ptr<SqlServerClient> c(new SqlServerClient());
    c->settings_ = std::move(settings);
    c->password_ = std::move(password);
    c->default_schema_ = first.default_schema;
    c->server_major_version_ = first.server_major_version;
    c->compatibility_level_ = first.compatibility_level;
    c->opener_ = std::move(opener);
    c->connection_ = std::move(first);
    return c;
}

bool SqlServerClient::connected() {
    std::lock_guard<std::mutex> guard(connection_lock_);
    return connection_.has_value();
}

base::Outcome<std::shared_ptr<SqlServerClient>, DataError> connect(std::string_view address,
                                                                   bool explicit_connect) {
    return connect_with(address, explicit_connect, process_environment());
}

base::Outcome<std::shared_ptr<SqlServerClient>, DataError> connect_with(
    std::string_view address, bool explicit_connect, const db::Environment& env,
    const SqlServerClient::Opener& opener) {
    auto settings = parse_address(address);
    if (!settings) return settings.error();
    std::optional<std::string> password = resolve_password(address, explicit_connect, env);
    const bool integrated = settings->sign_in == SqlServerSignIn::Integrated;
    // A saved project signs in as the running Windows user only where the
    // user connected by hand in this run.
    if (integrated && !explicit_connect && !windows_sign_in_allowed(address))
        return DataError::message(std::string(kWindowsSignInNeedsAdding));
    return clients().find_or_open(
        address, password, [&]() -> base::Outcome<std::shared_ptr<SqlServerClient>, DataError> {
            auto opened = opener(*settings, password);
            if (!opened) return opened.error();
            // Taken and let go before the registry's lock is taken again.
            if (integrated && explicit_connect) allow_windows_sign_in(address);
            return SqlServerClient::create(*settings, password, std::move(*opened), opener);
        });
}

bool windows_sign_in_allowed(std::string_view address) {
    WindowsSignIns& w = windows_sign_ins();
    std::lock_guard<std::mutex> guard(w.lock);
    return w.addresses.find(address) != w.addresses.end();
}

base::Outcome<std::vector<SqlServerRow>, tds::Error> statement_rows(
    SqlServerConnection& connection, std::string_view sql, std::span<const std::string> params,
    tds::Deadline deadline) {
    if (!connection.tds) {
        tds::Error e;
        e.kind = tds::Error::Kind::Io;
        e.io = tds::Error::IoKind::NotConnected;
        e.text = "the connection is closed";
        return e;
    }
    return connection.tds->execute(sql, params, deadline);
}

DataError classify_error(const tds::Error& e) {
    if (e.kind == tds::Error::Kind::Server && e.number == 18456)
        return DataError::password_required(e.text);
    return DataError::message(e.text);
}

bool is_connection_lost(const tds::Error& e) {
    using K = tds::Error::Kind;
    using Io = tds::Error::IoKind;
    if (e.kind == K::Io) {
        return e.io == Io::ConnectionReset || e.io == Io::ConnectionAborted ||
               e.io == Io::NotConnected || e.io == Io::BrokenPipe || e.io == Io::UnexpectedEof;
    }
    if (e.kind == K::Server) return e.number == 10053 || e.number == 10054 || e.number == 233;
    return false;
}

}  // namespace orvella::data::sqlserver
