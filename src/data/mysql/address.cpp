/*
 * Turns a database address into connection settings, cutting it from the outside in: the password
 * is split off first, then the options after "?", then the user, then the path, and last host and
 * port. Options are collected before the TLS ones are applied, and gaps are filled from defaults
 * or the environment. Password lookup is a separate path that takes the address text itself. Both
 * paths can use one process-wide set of isolated variables.
 */
#include "data/mysql/address.hpp"

#include <cstdlib>
#include <vector>

#include "base/numparse.hpp"
#include "base/text.hpp"
#include "data/db/credentials.hpp"

namespace orvella::data::mysql {

namespace text = orvella::base::text;

namespace {

// How much of a port or mode text a message quotes: the rest of the address
// may be anything, and a message never carries more than a short piece of it.
constexpr std::size_t kQuotedChars = 64;

// The variables libmariadb reads by itself.
bool is_client_variable(std::string_view name) {
    return name.starts_with("MYSQL_") || name.starts_with("LIBMYSQL_") ||
           name.starts_with("MARIADB_");
}

// One instance, built on first use, serves both isolation and lookup. With separate instances, a
// lookup would not see the variables that isolation had taken out of the environment.
db::IsolatedVariables& client_variables() {
    static db::IsolatedVariables variables(is_client_variable);
    return variables;
}

using db::present;

DataError connection_error(std::string_view detail) {
    return DataError::message("the connection: " + std::string(detail));
}

// A piece of the address as a message quotes it: one line, short.
std::string quoted_piece(std::string_view piece) {
    return text::one_line(piece, kQuotedChars);
}

// The port text of an address: empty gives the default; one leading "+" is
// allowed; what remains must be decimal digits up to 65535.
std::optional<std::uint16_t> read_port(std::string_view port_text) {
    if (port_text.empty()) return kDefaultPort;
    const std::optional<std::uint64_t> value = base::parse_u64(port_text, true);
    if (!value || *value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(*value);
}

// Seconds of a connect-timeout option; none leaves the default.
std::optional<std::uint64_t> read_timeout(std::string_view value) {
    const std::string_view t = text::trim(value);
    const std::optional<std::uint64_t> seconds = base::parse_u64(t, true);
    // Zero and unreadable text count as no option at all, so a bad timeout leaves the setting as
    // it was, whereas a bad port or ssl-mode fails the address.
    if (!seconds || *seconds == 0) return std::nullopt;
    return seconds;
}

// Lets one comparison cover the spellings of an option name: "SSL_CA" and "ssl-ca" both become
// "ssl-ca". Names compared with the result must be written with hyphens.
std::string fold_key(std::string_view key) {
    std::string out = text::ascii_lowercase(key);
    for (char& c : out)
        if (c == '_') c = '-';
    return out;
}

// Folds the opposite way from `fold_key`: "VERIFY-CA" becomes "verify_ca", so mode names compared
// with the result must be written with underscores.
std::string fold_mode(std::string_view value) {
    std::string out = text::ascii_lowercase(value);
    for (char& c : out)
        if (c == '-') c = '_';
    return out;
}

bool has_mysql_scheme(std::string_view address) {
    return text::starts_with_ignore_case(address, "mysql://") ||
           text::starts_with_ignore_case(address, "mariadb://");
}

}  // namespace

void isolate_environment() {
    client_variables().isolate();
}

Environment process_environment() {
    return client_variables().lookup();
}

base::Outcome<MysqlSettings, DataError> parse_mysql_address(std::string_view address) {
    return parse_mysql_address(address, process_environment());
}

base::Outcome<MysqlSettings, DataError> parse_mysql_address(std::string_view address,
                                                            const Environment& env) {
    const std::string_view trimmed = text::trim(address);
    if (!has_mysql_scheme(trimmed)) return connection_error("not a mysql:// address");
    // The password written into the address goes here and nowhere else.
    const std::optional<db::SplitAddress> split = db::split_url_credentials(trimmed);
    if (!split) return connection_error("not a mysql:// address");
    const std::string& clean = split->address;
    const std::size_t scheme_end = clean.find("://");
    if (scheme_end == std::string::npos) return connection_error("not a mysql:// address");

    // This and the pieces cut from it below are views into `split->address`, so `split` has to
    // outlive them; what goes into the settings is copied.
    const std::string_view rest = std::string_view(clean).substr(scheme_end + 3);
    // The options are cut off before the user and host are looked for, so an "@", "/" or ":"
    // inside an option value cannot be taken for a separator of the address.
    const std::size_t question = rest.find('?');
    const std::string_view authority_path = rest.substr(0, question);
    const std::string_view options =
        question == std::string_view::npos ? std::string_view() : rest.substr(question + 1);

    MysqlSettings settings;
    std::string user;
    std::string_view host_part = authority_path;
    if (const std::optional<std::size_t> at = db::find_userinfo_end(authority_path)) {
        // Decoding comes after the cut, so an escaped separator in the user name cannot move the
        // boundary: "%40" turns into "@" only here.
        user = db::percent_decode(authority_path.substr(0, *at));
        host_part = authority_path.substr(*at + 1);
    }

    const std::string_view host_port = host_part.substr(0, host_part.find('/'));
    std::string_view host;
    std::optional<std::string_view> port_text;
    // Brackets keep the colons of an IPv6 address apart from the port separator: "[::1]:3307"
    // gives host "::1" and port text "3307". Without brackets the last colon is taken as the
    // separator.
    if (host_port.starts_with('[')) {
        const std::size_t close = host_port.find(']');
        if (close == std::string_view::npos) return connection_error("an unterminated [address]");
        host = host_port.substr(1, close - 1);
        if (close + 1 < host_port.size() && host_port[close + 1] == ':')
            port_text = host_port.substr(close + 2);
    } else if (const std::size_t colon = host_port.rfind(':'); colon != std::string_view::npos) {
        host = host_port.substr(0, colon);
        port_text = host_port.substr(colon + 1);
    } else {
        host = host_port;
    }
    // Port text can be absent ("db") or empty ("db:"); both end at the default port, the first by
    // skipping this block and the second through `read_port`.
    if (port_text) {
        const std::optional<std::uint16_t> port = read_port(*port_text);
        if (!port) return connection_error("port '" + quoted_piece(*port_text) + "'");
        settings.port = *port;
    }
    settings.host = host.empty() ? std::string("localhost") : std::string(host);

    // Held back until the loop ends, because whether the CA counts depends on the mode, and the
    // two may come in either order. When one is repeated, the last wins.
    std::optional<std::string> ca_value;
    std::optional<std::string> mode_text;
    std::size_t start = 0;
    // `start` may equal the size after a trailing "&"; that last item is empty and is skipped, as
    // are the empty ones in "a=1&&b=2". Unknown option names are ignored.
    while (start <= options.size() && !options.empty()) {
        const std::size_t amp = options.find('&', start);
        const std::string_view item = options.substr(
            start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
        if (!item.empty()) {
            const std::size_t eq = item.find('=');
            const std::string key = fold_key(item.substr(0, eq));
            // The cut is at the first "=", so a value may itself contain "=". A name without "="
            // has an empty value: a bare "ssl-mode" is then refused below as an unknown mode,
            // while a bare "connect-timeout" changes nothing.
            const std::string value = eq == std::string_view::npos
                                          ? std::string()
                                          : db::percent_decode(item.substr(eq + 1));
            if (key == "ssl-ca" || key == "sslrootcert") {
                ca_value = value;
            } else if (key == "ssl-mode" || key == "sslmode") {
                mode_text = fold_mode(value);
            } else if (key == "connect-timeout") {
                if (const std::optional<std::uint64_t> seconds = read_timeout(value))
                    settings.connect_timeout = *seconds;
            }
        }
        if (amp == std::string_view::npos) break;
        start = amp + 1;
    }

    // Without this option the mode stays Preferred. An unknown name is an error and not a
    // fallback, since a misspelt "verify_ca" would otherwise allow a connection without TLS.
    if (mode_text) {
        const std::string& m = *mode_text;
        if (m == "prefer" || m == "preferred") {
            settings.tls = TlsMode::Preferred;
        } else if (m == "disable" || m == "disabled") {
            settings.tls = TlsMode::Disabled;
        } else if (m == "require" || m == "required") {
            settings.tls = TlsMode::Required;
        } else if (m == "verify_ca") {
            settings.tls = TlsMode::Verify;
        } else if (m == "verify_full" || m == "verify_identity") {
            settings.tls = TlsMode::Verify;
            settings.verify_host = true;
        } else {
            return connection_error("ssl-mode '" + quoted_piece(m) + "'");
        }
    }
    // A CA given with another mode is dropped, so "sslmode=require&ssl-ca=/x.pem" leaves `ca_file`
    // unset. Under Verify, an empty value or "system" leaves it unset too, which selects the
    // system's roots.
    if (settings.tls == TlsMode::Verify && ca_value && !ca_value->empty() && *ca_value != "system")
        settings.ca_file = std::move(*ca_value);

    settings.database = db::url_database_name(clean);

    // The user is also empty when the address has an "@" with nothing before it, so that case
    // takes the same fallbacks as an address without a user.
    if (!user.empty()) {
        settings.user = std::move(user);
    } else if (std::optional<std::string> u = present(env, "USER")) {
        settings.user = std::move(*u);
    } else if (std::optional<std::string> un = present(env, "USERNAME")) {
        settings.user = std::move(*un);
    } else {
        settings.user = "root";
    }
    return settings;
}

std::optional<std::string> resolve_password(std::string_view address, bool allow_environment) {
    return resolve_password(address, allow_environment, process_environment());
}

std::optional<std::string> resolve_password(std::string_view address, bool allow_environment,
                                            const Environment& env) {
    // The address is passed on as given, without the trimming done when parsing. The session table
    // is looked up by exact text, so callers must use the same text under which the password was
    // stored.
    return db::session_or_environment_password(address, allow_environment, env, "MYSQL_PWD");
}

}  // namespace orvella::data::mysql
