/*
 * Turns the text of a PostgreSQL address into the keyword list a libpq connection is opened with,
 * merging in environment variables, defaults, a TLS choice and a password. resolve_settings drives
 * this: a URL goes through libpq's own parser and other text through a key=value parser, both
 * ending in apply_setting; complete then fills the gaps and choose_tls picks the verification. The
 * password comes last, because the password file is searched by the finished host, port, database
 * and user. libpq_keywords renders the result for a connect, and root_file_problem tests a root
 * certificate file; a session calls that test before connecting. The PG* variables sit behind one
 * process-wide object, while the resolving functions take the environment as an argument.
 */
#include "data/postgis/settings.hpp"

#include <arpa/inet.h>
#include <libpq-fe.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstring>
#include <memory>

#include "base/log.hpp"
#include "base/read_file.hpp"
#include "base/text.hpp"
#include "data/db/credentials.hpp"
#include "data/db/hide.hpp"
#include "data/db/session_passwords.hpp"
#include "data/db/tls.hpp"

namespace orvella::data::postgres {

namespace text = orvella::base::text;

namespace {

// A password file larger than this is not one: it is ignored like an
// unreadable one, so a stray huge file cannot make a connect read it whole.
constexpr std::uint64_t kPasswordFileLimit = 1U << 20;
// Root certificate files beyond this are refused before OpenSSL reads them.
constexpr std::uint64_t kRootFileLimit = 64U << 20;
// How much of a path a message quotes.
constexpr std::size_t kPathChars = 256;
// How much of libpq's text about an unreadable URL a message keeps.
constexpr std::size_t kUrlErrorChars = 300;
// Stands in for an empty entry of a port list and for a missing port in the password file search.
// With no port at all, libpq_keywords leaves the keyword out instead of sending this one.
constexpr std::uint16_t kDefaultPort = 5432;
// Applies when the address gives no timeout, or one that is not a positive number.
constexpr std::chrono::seconds kDefaultConnectTimeout{10};
constexpr std::string_view kApplicationName = "Orvella";

// ---- the PG* snapshot ----

bool is_pg_variable(std::string_view name) {
    return name.starts_with("PG");
}

// Built on the first call and shared by isolate_environment and process_environment, so that both
// work on the same object.
db::IsolatedVariables& pg_variables() {
    static db::IsolatedVariables variables(is_pg_variable);
    return variables;
}

// ---- small readers ----

using db::present;

// Keeps empty pieces: "a,,b" gives "a", "" and "b", and an empty value gives one empty piece. The
// callers decide what an empty piece means. The views point into `value`, which must outlive them.
std::vector<std::string_view> pg_split_commas(std::string_view value) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = value.find(',', start);
        pieces.push_back(value.substr(
            start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        if (comma == std::string_view::npos) return pieces;
        start = comma + 1;
    }
}

// One optional leading "+", then decimal digits worth at most 65535.
std::optional<std::uint16_t> read_port(std::string_view piece) {
    if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
    if (piece.empty() || !text::all_ascii_digits(piece)) return std::nullopt;
    // Leading zeros do not count towards the size.
    while (piece.size() > 1 && piece.front() == '0') piece.remove_prefix(1);
    // At most five digits means at most 99999, so from_chars cannot overflow. "+05432" arrives
    // here as "5432"; "70000" passes this test and is refused by the range check below.
    if (piece.size() > 5) return std::nullopt;
    unsigned value = 0;
    std::from_chars(piece.data(), piece.data() + piece.size(), value);
    if (value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

// A signed decimal number ("+" or "-" allowed); a value too large for the
// type reads as the largest one, which libpq is still given as a number.
std::optional<long long> read_signed(std::string_view value) {
    bool negative = false;
    if (!value.empty() && (value.front() == '+' || value.front() == '-')) {
        negative = value.front() == '-';
        value.remove_prefix(1);
    }
    if (value.empty() || !text::all_ascii_digits(value)) return std::nullopt;
    long long n = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    // from_chars leaves n untouched when the number is out of range, so without this line a huge
    // value would read as 0. Since n is never below zero here, the negation below cannot overflow
    // either.
    if (ec == std::errc::result_out_of_range) n = LLONG_MAX;
    return negative ? -n : n;
}

bool is_ip_address(const std::string& text) {
    // Sized for the 16 bytes of an IPv6 address, which also hold the 4 of an IPv4 one. The bytes
    // are not used, only whether the text parses.
    unsigned char buffer[sizeof(in6_addr)];
    return ::inet_pton(AF_INET, text.c_str(), buffer) == 1 ||
           ::inet_pton(AF_INET6, text.c_str(), buffer) == 1;
}

DataError connection_error(std::string text) {
    return DataError::message("the connection: " + std::move(text));
}

// What an address sets besides the settings themselves.
struct AddressExtras {
    // Kept apart from the settings because choose_tls still has to weigh both fields against the
    // environment. Unset means the address did not speak of it; an empty text counts as given.
    std::optional<std::string> ssl_mode;  // the TLS mode text
    std::optional<std::string> root_file;
};

// Applies one setting of an address, by its lower-cased key, to the settings.
// Gives the failure of an unreadable port.
std::optional<DataError> apply_setting(PostgresSettings& s, std::string_view lower_key,
                                       std::string value) {
    // The list settings (host, hostaddr, port) are appended to at each call, while the single ones
    // are overwritten, so a later value wins. Empty host pieces are skipped.
    if (lower_key == "host") {
        for (std::string_view piece : pg_split_commas(value))
            if (!piece.empty()) s.hosts.emplace_back(piece);
    } else if (lower_key == "hostaddr") {
        for (std::string_view piece : pg_split_commas(value)) {
            std::string trimmed(text::trim(piece));
            // A piece that is no numeric address is dropped without an error, unlike a bad port,
            // which fails the whole address.
            if (is_ip_address(trimmed)) s.host_addresses.push_back(std::move(trimmed));
        }
    } else if (lower_key == "port") {
        for (std::string_view piece : pg_split_commas(value)) {
            const std::string_view trimmed = text::trim(piece);
            if (trimmed.empty()) {
                // An empty entry takes the default and keeps its place in the list: "6000,,6001"
                // gives 6000, 5432, 6001.
                s.ports.push_back(kDefaultPort);
            } else if (const auto port = read_port(trimmed)) {
                s.ports.push_back(*port);
            } else {
                return connection_error("port '" + text::quoted_prefix(trimmed) + "'");
            }
        }
    } else if (lower_key == "user") {
        s.user = std::move(value);
    } else if (lower_key == "dbname") {
        s.dbname = std::move(value);
    } else if (lower_key == "options") {
        s.options = std::move(value);
    } else if (lower_key == "application_name") {
        s.application_name = std::move(value);
    } else if (lower_key == "password") {
        s.password = std::move(value);
    } else if (lower_key == "connect_timeout") {
        // Zero, a negative number or text that is no number leaves the timeout unset, and
        // `complete` then supplies the default.
        if (const auto n = read_signed(value); n && *n > 0)
            s.connect_timeout = std::chrono::seconds(*n);
    }
    // Keys not named above end here as well: an unknown setting is ignored, not reported.
    return std::nullopt;
}

// The query pieces that never reach libpq from a URL: they name files or
// modes that only the TLS choice below decides.
constexpr std::string_view kDroppedUrlParams[] = {
    "sslcert", "sslkey", "sslcrl", "sslpassword", "passfile", "gssencmode", "sslcompression"};

// The settings libpq's URI reader keeps from a URL.
constexpr std::string_view kUrlFields[] = {
    "user", "password", "dbname", "options",        "application_name",
    "host", "hostaddr", "port",   "connect_timeout"};

// libpq's URI errors may quote the URL or a piece of it, password included:
// every form of the URL's passwords is masked, and the text is kept short.
std::string url_error_text(std::string message, std::string_view url) {
    // Each password is collected both as written and percent-decoded, since the message may quote
    // either form: "p%40ss" also adds "p@ss".
    std::vector<std::string> secrets;
    const auto add_secret = [&](std::string_view raw) {
        if (raw.empty()) return;
        secrets.emplace_back(raw);
        secrets.push_back(db::percent_decode(raw));
    };
    // The caller must pass a URL that contains "://"; resolve_settings comes this way only for
    // texts that start with a postgres scheme.
    const std::size_t scheme_end = url.find("://");
    const std::string_view rest = url.substr(scheme_end + 3);
    if (const auto at = db::find_userinfo_end(rest)) {
        const std::string_view userinfo = rest.substr(0, *at);
        // The password starts after the first colon of the user part; without a colon there is
        // only a user name and nothing to mask.
        if (const std::size_t colon = userinfo.find(':'); colon != std::string_view::npos)
            add_secret(userinfo.substr(colon + 1));
    }
    if (const std::size_t q = url.find('?'); q != std::string_view::npos) {
        std::string_view query = url.substr(q + 1);
        while (!query.empty()) {
            const std::size_t amp = query.find('&');
            const std::string_view piece = query.substr(0, amp);
            query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
            const std::size_t eq = piece.find('=');
            // libpq decodes the names of query items too ("pass%77ord").
            if (eq != std::string_view::npos &&
                text::eq_ignore_ascii_case(db::percent_decode(piece.substr(0, eq)), "password"))
                add_secret(piece.substr(eq + 1));
        }
    }
    // Longer secrets first, so that a shorter one inside a longer one does not
    // leave the rest of the longer one shown.
    std::sort(secrets.begin(), secrets.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    for (const std::string& secret : secrets) message = db::redact_text(std::move(message), secret);
    // Cut only after the masking: shortening first could split a password, and the piece left
    // would no longer match the secret searched for.
    return text::one_line(message, kUrlErrorChars);
}

// Rebuilds the URL without the TLS and file parameters, lets libpq parse what is left, and copies
// the accepted fields through apply_setting. The sslmode and sslrootcert values go to `extras`,
// for choose_tls to judge.
std::optional<DataError> read_url(std::string_view t, PostgresSettings& s, AddressExtras& extras) {
    const std::size_t q = t.find('?');
    const std::string_view head = t.substr(0, q);
    std::string rebuilt;
    // libpq knows the scheme in lower case only.
    const std::size_t scheme_end = head.find("://");
    rebuilt = text::ascii_lowercase(head.substr(0, scheme_end));
    rebuilt.append(head.substr(scheme_end));
    if (q != std::string_view::npos) {
        bool first = true;
        std::string_view query = t.substr(q + 1);
        std::size_t start = 0;
        while (start <= query.size()) {
            const std::size_t amp = query.find('&', start);
            const std::string_view piece = query.substr(
                start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
            // One past the end is the stop mark: the loop runs while start <= size, so a last
            // piece without "&" is still handled once and the next test fails.
            start = amp == std::string_view::npos ? query.size() + 1 : amp + 1;
            if (piece.empty()) continue;
            const std::size_t eq = piece.find('=');
            // libpq decodes the names of query items: "ssl%6Dode" is sslmode.
            const std::string name = db::percent_decode(piece.substr(0, eq));
            const std::string_view value =
                eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
            if (text::eq_ignore_ascii_case(name, "sslmode")) {
                extras.ssl_mode = std::string(value);
                continue;
            }
            if (text::eq_ignore_ascii_case(name, "sslrootcert")) {
                extras.root_file = db::percent_decode(value);
                continue;
            }
            if (std::any_of(
                    std::begin(kDroppedUrlParams), std::end(kDroppedUrlParams),
                    [&](std::string_view d) { return text::eq_ignore_ascii_case(name, d); }))
                continue;
            // The separator follows the first piece kept, not the first one read:
            // "?sslmode=require&user=a" is rebuilt as "?user=a". Pieces are copied still
            // percent-encoded, because libpq decodes them itself.
            rebuilt.push_back(first ? '?' : '&');
            rebuilt.append(piece);
            first = false;
        }
    }
    char* error = nullptr;
    // Only parses, without connecting. On failure it returns null and may set `error`, which libpq
    // allocated and PQfreemem must release; a null `error` means memory ran out.
    PQconninfoOption* options = PQconninfoParse(rebuilt.c_str(), &error);
    if (!options) {
        std::string message = error ? error : "out of memory";
        if (error) PQfreemem(error);
        while (!message.empty() && (message.back() == '\n' || message.back() == '\r'))
            message.pop_back();
        // The rebuilt URL is searched for passwords rather than the text given, since it is the
        // one libpq saw and may quote.
        return connection_error(url_error_text(std::move(message), rebuilt));
    }
    // Owns the option array from here on, so that it is also freed when a bad port returns early
    // from the loop.
    std::unique_ptr<PQconninfoOption, decltype(&PQconninfoFree)> owned(options, &PQconninfoFree);
    for (const PQconninfoOption* o = options; o->keyword; ++o) {
        // PQconninfoParse fills in no defaults, so a null val marks an option the URL did not set.
        // The array ends at a null keyword.
        if (!o->val) continue;
        const std::string_view keyword = o->keyword;
        if (std::find(std::begin(kUrlFields), std::end(kUrlFields), keyword) ==
            std::end(kUrlFields))
            continue;
        if (auto problem = apply_setting(s, keyword, o->val)) return problem;
    }
    return std::nullopt;
}

// The counterpart of read_url for "key=value" text, which libpq never sees as a whole. Keys match
// in any case, the two TLS keys go to `extras`, and the first unreadable port stops the reading.
std::optional<DataError> read_key_values(std::string_view t, PostgresSettings& s,
                                         AddressExtras& extras) {
    for (auto& [key, value] : db::credentials::parse_key_values(t)) {
        const std::string lower = text::ascii_lowercase(key);
        if (lower == "sslmode") {
            extras.ssl_mode = text::to_lower(value);
        } else if (lower == "sslrootcert") {
            extras.root_file = std::move(value);
        } else if (auto problem = apply_setting(s, lower, std::move(value))) {
            return problem;
        }
    }
    return std::nullopt;
}

// Fills only what the address left open, so the address wins over the environment and the
// environment over the built-in defaults. It must run before the password file is searched, which
// matches on these values.
void complete(PostgresSettings& s, const Environment& env) {
    // A numeric host address alone is enough; "localhost" comes in only when neither list has an
    // entry and PGHOST gives none.
    if (s.hosts.empty() && s.host_addresses.empty())
        s.hosts.push_back(present(env, "PGHOST").value_or("localhost"));
    // An unreadable PGPORT is passed over and the list stays empty, whereas a bad port in the
    // address is an error.
    if (s.ports.empty()) {
        // Taken as it is: a port with blanks around it is no port.
        if (const auto value = present(env, "PGPORT"))
            if (const auto port = read_port(*value)) s.ports.push_back(*port);
    }
    if (!s.user) {
        // The first of the three names with a value wins; a failed lookup leaves the user unset
        // for the next try.
        for (std::string_view name : {"PGUSER", "USER", "USERNAME"})
            if ((s.user = present(env, name))) break;
        if (!s.user) s.user = "postgres";
    }
    // May stay unset. The server connection then uses the database named like the user, and
    // password_from_file assumes the same.
    if (!s.dbname) s.dbname = present(env, "PGDATABASE");
    if (!s.connect_timeout) s.connect_timeout = kDefaultConnectTimeout;
    if (!s.application_name) s.application_name = std::string(kApplicationName);
}

// Maps the mode text to a pair that libpq_keywords reads together: `ssl_mode` tells whether TLS is
// required, `kind` how the server's certificate is checked. The address's mode comes before
// PGSSLMODE; a text outside libpq's six modes is an error, not a fallback.
base::Outcome<PostgresTls, DataError> choose_tls(PostgresSettings& s, const AddressExtras& extras,
                                                 const Environment& env) {
    std::optional<std::string> mode = extras.ssl_mode;
    if (!mode)
        if (auto from_env = present(env, "PGSSLMODE")) mode = text::to_lower(*from_env);
    PostgresTls tls;
    // No mode, "allow" and "prefer" share one outcome: TLS when the server offers it, with the
    // certificate not verified.
    if (!mode || *mode == "allow" || *mode == "prefer") {
        s.ssl_mode = SslMode::Prefer;
        tls.kind = PostgresTls::Kind::Unverified;
    } else if (*mode == "disable") {
        s.ssl_mode = SslMode::Disable;
        tls.kind = PostgresTls::Kind::Off;
    } else if (*mode == "require") {
        s.ssl_mode = SslMode::Require;
        // Unverified here too; only `ssl_mode` separates this case from "prefer" when the keywords
        // are written.
        tls.kind = PostgresTls::Kind::Unverified;
    } else if (*mode == "verify-ca" || *mode == "verify-full") {
        // Both verify modes take this path, and libpq_keywords writes "verify-full" for either, so
        // "verify-ca" has the host name checked as well.
        s.ssl_mode = SslMode::Require;
        std::optional<std::string> root =
            extras.root_file ? extras.root_file : present(env, "PGSSLROOTCERT");
        // An empty sslrootcert in the address still counts as given: it selects the built-in roots
        // and keeps PGSSLROOTCERT from being looked at.
        if (!root || root->empty() || *root == "system") {
            tls.kind = PostgresTls::Kind::BuiltInRoots;
        } else {
            tls.kind = PostgresTls::Kind::RootFile;
            tls.root_file = std::move(*root);
        }
    } else {
        return connection_error("sslmode '" + text::quoted_prefix(*mode) + "'");
    }
    return tls;
}

// The password of the password file for these settings, or none.
std::optional<std::string> password_from_file(const PostgresSettings& s, const Environment& env) {
    const std::optional<std::string> path = password_file_path(env);
    if (!path || path->empty()) return std::nullopt;
    auto handle = base::ReadHandle::open(*path);
    if (!handle) return std::nullopt;
    struct stat st {};
    // Asks about the open descriptor, not the path, so the permissions tested belong to the very
    // file that is read, even if the path is replaced meanwhile.
    if (::fstat(handle->fd(), &st) != 0) return std::nullopt;
    if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        base::log::warn("password file " + text::quoted_prefix(*path, kPathChars) +
                        " is ignored: group or others may use it (permissions should be u=rw "
                        "(0600) or less)");
        return std::nullopt;
    }
    if (handle->size() > kPasswordFileLimit) return std::nullopt;
    // Allowing one byte beyond the limit lets the next test notice a file that grew after its size
    // was taken; cut exactly at the limit, it would look complete.
    auto contents = handle->read_up_to(kPasswordFileLimit + 1, handle->size());
    if (!contents || contents->size() > kPasswordFileLimit || !text::is_valid_utf8(*contents))
        return std::nullopt;
    // Only the first host and the first port are searched for: hosts "a,b" with ports "1,2" look
    // up a and 1. A host name goes before a numeric address.
    const std::string host = !s.hosts.empty()            ? s.hosts.front()
                             : !s.host_addresses.empty() ? s.host_addresses.front()
                                                         : std::string("localhost");
    const std::string port =
        s.ports.empty() ? std::to_string(kDefaultPort) : std::to_string(s.ports.front());
    const std::string user = s.user.value_or("");
    const std::string database = s.dbname.value_or(user);
    return password_file_lookup(*contents, host, port, database, user);
}

// Call it right after the failing OpenSSL call. It reports the oldest error in the thread's queue
// and then empties the queue, so that nothing left over is blamed on a later operation.
std::string openssl_reason() {
    const unsigned long code = ERR_peek_error();
    const char* reason = code != 0 ? ERR_reason_error_string(code) : nullptr;
    std::string text = reason ? reason : "unknown error";
    ERR_clear_error();
    return text;
}

// A PEM item that holds a certificate.
bool is_certificate_item(std::string_view name) {
    // The current label, the older one and the one with trust data. Anything else in a PEM file,
    // such as a private key, is not a certificate.
    return name == PEM_STRING_X509 || name == PEM_STRING_X509_OLD ||
           name == PEM_STRING_X509_TRUSTED;
}

}  // namespace

void isolate_environment() {
    pg_variables().isolate();
}

Environment process_environment() {
    return pg_variables().lookup();
}

base::Outcome<ResolvedSettings, DataError> resolve_settings(std::string_view address,
                                                            bool explicit_connect,
                                                            const Environment& env) {
    // The trimmed text is what gets parsed; the session password below is looked up by `address`
    // exactly as it was passed.
    const std::string_view t = text::trim(address);
    ResolvedSettings out;
    PostgresSettings& s = out.settings;
    AddressExtras extras;
    const bool url = text::starts_with_ignore_case(t, "postgresql://") ||
                     text::starts_with_ignore_case(t, "postgres://");
    if (auto problem = url ? read_url(t, s, extras) : read_key_values(t, s, extras))
        return std::move(*problem);
    complete(s, env);
    auto tls = choose_tls(s, extras, env);
    if (!tls) return std::move(tls.error());
    out.tls = std::move(*tls);

    std::optional<std::string> found = db::SessionPasswords::get(address);
    // Without `explicit_connect`, neither PGPASSWORD nor the password file is consulted. With it,
    // the file is opened only when PGPASSWORD gave nothing.
    if (!found && explicit_connect) {
        found = present(env, "PGPASSWORD");
        if (!found) found = password_from_file(s, env);
    }
    // A password found above replaces one written in the address; when none was found, the
    // address's own stays.
    if (found) s.password = std::move(found);
    return out;
}

std::optional<std::string> password_file_lookup(std::string_view contents, std::string_view host,
                                                std::string_view port, std::string_view database,
                                                std::string_view user) {
    // In the order of a line's fields, host:port:database:user:password. The first line that
    // matches wins: for db1, 5432, gis and reader, the line "db1:5432:*:reader:s\:x" gives "s:x".
    const std::string_view wanted[4] = {host, port, database, user};
    std::size_t start = 0;
    while (start < contents.size()) {
        const std::size_t lf = contents.find('\n', start);
        std::string_view line = contents.substr(
            start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
        start = lf == std::string_view::npos ? contents.size() : lf + 1;
        // Only a carriage return that belongs to a line ending is removed; on a last line without
        // a newline it stays part of the password.
        if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        const std::string_view lead = text::trim_start(line);
        if (lead.starts_with('#')) continue;

        // The first four fields are compared as they are read; a field that
        // stops matching ends the line early.
        std::size_t i = 0;
        bool matches = true;
        int field = 0;
        for (; field < 4 && i <= line.size(); ++field) {
            std::string value;
            bool escaped = false;
            bool closed = false;
            while (i < line.size()) {
                const char c = line[i++];
                if (c == '\\') {
                    escaped = true;
                    // A backslash makes the next character literal, so "a\:b" is the single field
                    // "a:b". A backslash at the very end of the line is dropped.
                    if (i < line.size()) value.push_back(line[i++]);
                } else if (c == ':') {
                    closed = true;
                    break;
                } else {
                    value.push_back(c);
                }
            }
            if (!closed) break;  // fewer than five fields
            // Only a bare star matches everything; "\*" was escaped and is compared as an ordinary
            // star.
            const bool wildcard = value == "*" && !escaped;
            if (!wildcard && value != wanted[field]) matches = false;
        }
        // `field` reaches 4 only when four closing colons were found, so blank and short lines are
        // skipped here and `i` stands at the start of the password otherwise.
        if (field < 4 || !matches) continue;
        std::string password;
        // Colons need no escape here, as the password is the last field and runs to the end of the
        // line. It may be empty, which still counts as a match and ends the search.
        while (i < line.size()) {
            const char c = line[i++];
            if (c == '\\') {
                if (i < line.size()) password.push_back(line[i++]);
            } else {
                password.push_back(c);
            }
        }
        return password;
    }
    return std::nullopt;
}

std::optional<std::string> password_file_path(const Environment& env) {
    if (!env) return std::nullopt;
    // A PGPASSFILE that is set but empty is returned as it is; password_from_file takes the empty
    // path for no file, so ~/.pgpass is not tried in its place.
    if (std::optional<std::string> file = env("PGPASSFILE")) return file;
    // An empty HOME names no folder.
    std::optional<std::string> home = env("HOME");
    if (!home || home->empty()) return std::nullopt;
    // Avoids a doubled slash: "/home/u" gives "/home/u/.pgpass", and "/" gives "/.pgpass".
    if (!home->ends_with('/')) home->push_back('/');
    home->append(".pgpass");
    return home;
}

std::vector<std::pair<std::string, std::string>> libpq_keywords(const PostgresSettings& s,
                                                                const PostgresTls& tls) {
    std::vector<std::pair<std::string, std::string>> out;
    const auto add = [&](std::string_view key, std::string value) {
        // An empty value is left out, not sent. This is also why kNoFile must not be empty: its
        // keywords would vanish and libpq would return to its defaults.
        if (!value.empty()) out.emplace_back(std::string(key), std::move(value));
    };
    const auto joined = [](const auto& items, auto&& as_text) {
        std::string text;
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (i > 0) text.push_back(',');
            text += as_text(items[i]);
        }
        return text;
    };
    const auto same = [](const std::string& item) { return item; };
    const auto number = [](std::uint16_t port) { return std::to_string(port); };
    add("host", joined(s.hosts, same));
    add("hostaddr", joined(s.host_addresses, same));
    add("port", joined(s.ports, number));
    if (s.user) add("user", *s.user);
    if (s.password) add("password", *s.password);
    if (s.dbname) add("dbname", *s.dbname);
    if (s.options) add("options", *s.options);
    if (s.application_name) add("application_name", *s.application_name);
    if (s.connect_timeout) {
        // libpq reads the timeout as an int. An enormous number in the address, read as the
        // largest long long, is sent as 2147483647.
        const long long seconds = std::clamp<long long>(s.connect_timeout->count(), 1, INT_MAX);
        add("connect_timeout", std::to_string(seconds));
    }
    std::string mode;
    // The starting value for every mode, so that a root.crt in the user's ~/.postgresql folder is
    // not picked up; the two verifying kinds replace it below.
    std::string root(kNoFile);
    switch (tls.kind) {
        case PostgresTls::Kind::Off:
            mode = "disable";
            break;
        case PostgresTls::Kind::Unverified:
            mode = s.ssl_mode == SslMode::Require ? "require" : "prefer";
            break;
        case PostgresTls::Kind::BuiltInRoots:
            mode = "verify-full";
            root = std::string(kSystemRoots);
            break;
        case PostgresTls::Kind::RootFile:
            mode = "verify-full";
            // An empty path keeps kNoFile; assigning it would make `add` drop the keyword.
            if (!tls.root_file.empty()) root = tls.root_file;
            break;
    }
    add("sslmode", std::move(mode));
    add("sslrootcert", std::move(root));
    // libpq looks for a password file and client certificates in the home folder when these
    // keywords are missing. Naming kNoFile for each keeps the connection to what was resolved
    // here.
    for (std::string_view key : {"passfile", "sslcert", "sslkey", "sslcrl", "sslcrldir"})
        add(key, std::string(kNoFile));
    // Left to its default, libpq may try GSSAPI encryption first, and a connection made that way
    // does not follow sslmode.
    add("gssencmode", "disable");
    add("ssl_min_protocol_version", std::string(db::tls::kMinimumVersion));
    add("client_encoding", "UTF8");
    // On an idle connection a vanished server is noticed after about a minute: 30 seconds of
    // silence, then 3 probes 10 seconds apart.
    add("keepalives", "1");
    add("keepalives_idle", "30");
    add("keepalives_interval", "10");
    add("keepalives_count", "3");
    return out;
}

// Reads the file as PEM and tries each certificate in a throwaway store, giving the first problem
// as a message or none when at least one certificate loads. Nothing is kept for the connection,
// which names the file to libpq again.
std::optional<DataError> root_file_problem(const std::string& path) {
    const std::string shown = text::quoted_prefix(path, kPathChars);
    const auto fail = [&](std::string_view why) {
        return DataError::message("sslrootcert " + shown + ": " + std::string(why));
    };
    auto contents = base::read_capped(path, kRootFileLimit);
    if (!contents) {
        // The shared reader's own text repeats the path.
        if (contents.error().code == std::errc::invalid_argument) return fail("not a regular file");
        return fail(contents.error().message);
    }
    // The read succeeded but gave no contents, which marks a file over the cap.
    if (!*contents) return fail("the file is larger than 64 MiB");
    const std::string& bytes = **contents;
    // Starts from an empty error queue, since the loop below tells the end of the file from a
    // damaged one by the last error queued.
    ERR_clear_error();
    // The BIO reads straight from `bytes` without copying, so `contents` has to outlive it. The 64
    // MiB cap keeps the size within an int.
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(
        BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())), &BIO_free);
    std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> store(X509_STORE_new(),
                                                                  &X509_STORE_free);
    if (!bio || !store) return fail(openssl_reason());
    std::size_t certificates = 0;
    while (true) {
        char* name = nullptr;
        char* header = nullptr;
        unsigned char* data = nullptr;
        long length = 0;
        if (PEM_read_bio(bio.get(), &name, &header, &data, &length) != 1) {
            // A file with no PEM item at all also ends this way on the first pass, and is then
            // reported as having no certificates.
            const unsigned long code = ERR_peek_last_error();
            // The end of the file shows as "no start line".
            if (ERR_GET_LIB(code) == ERR_LIB_PEM && ERR_GET_REASON(code) == PEM_R_NO_START_LINE) {
                ERR_clear_error();
                break;
            }
            return fail(openssl_reason());
        }
        // On success the three buffers belong to the caller; owning them at once frees them on the
        // `continue` and on each return below.
        std::unique_ptr<char, void (*)(char*)> owned_name(name, [](char* p) { OPENSSL_free(p); });
        std::unique_ptr<char, void (*)(char*)> owned_header(header,
                                                            [](char* p) { OPENSSL_free(p); });
        std::unique_ptr<unsigned char, void (*)(unsigned char*)> owned_data(
            data, [](unsigned char* p) { OPENSSL_free(p); });
        const std::string_view item = name ? name : "";
        if (!is_certificate_item(item)) continue;
        // The d2i functions move the pointer they are given past what they read, so they get a
        // copy and `data` still marks the buffer to free.
        const unsigned char* p = data;
        // A trusted certificate carries extra trust settings after the certificate itself, which
        // only the AUX reader understands.
        X509* raw = item == PEM_STRING_X509_TRUSTED ? d2i_X509_AUX(nullptr, &p, length)
                                                    : d2i_X509(nullptr, &p, length);
        if (!raw) return fail(openssl_reason());
        std::unique_ptr<X509, decltype(&X509_free)> cert(raw, &X509_free);
        // The store takes its own reference, so `cert` still releases the one held here.
        if (X509_STORE_add_cert(store.get(), cert.get()) != 1) return fail(openssl_reason());
        ++certificates;
    }
    if (certificates == 0) return fail("no certificates");
    return std::nullopt;
}

}  // namespace orvella::data::postgres
