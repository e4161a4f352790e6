/*
 * Turns the text of a SQL Server address into connection settings and finds the password that
 * belongs to it. The parser drops a written password first, cuts off the options, then splits the
 * rest into user, host and port. Each option is applied over the defaults in the order written, so
 * a later one overrides an earlier one with the same key. The default port and the kind of sign-in
 * are settled last, because they depend on what the earlier steps found. Password lookup is
 * separate and takes the address text itself, not the parsed settings.
 */
#include "data/sqlserver/address.hpp"

#include <algorithm>
#include <cstdlib>
#include <initializer_list>

#include "base/numparse.hpp"
#include "base/text.hpp"
#include "data/db/address.hpp"
#include "data/db/credentials.hpp"

namespace orvella::data::sqlserver {

namespace text = base::text;

namespace {

// Failures in parsing are all built here, directly or through quoting_error, which gives them
// their common "the connection: " prefix.
DataError connection_error(std::string_view what) {
    return DataError::message("the connection: " + std::string(what));
}

// A value from the address quoted in a message: short and printable whatever
// the address held.
DataError quoting_error(std::string_view what, std::string_view value) {
    return connection_error(std::string(what) + " '" + text::quoted_prefix(value) + "'");
}

// Compares the whole value, ignoring ASCII case: "YES" matches "yes", an empty value matches none
// of the lists used below.
bool one_of(std::string_view value, std::initializer_list<std::string_view> words) {
    return std::any_of(words.begin(), words.end(),
                       [&](std::string_view w) { return text::eq_ignore_ascii_case(value, w); });
}

// ASCII letters lowered, then every "_" a "-": connect_timeout and
// Connect-Timeout are one key.
std::string normal_key(std::string_view key) {
    std::string out = text::ascii_lowercase(key);
    std::replace(out.begin(), out.end(), '_', '-');
    return out;
}

// A port: an optional "+" and decimal digits within 16 bits.
std::optional<std::uint16_t> port_number(std::string_view port) {
    return base::parse_u16(port);
}

// A whole number of seconds above 0, capped; anything else keeps `current`.
std::uint64_t timeout_seconds(std::string_view value, std::uint64_t current) {
    // With 10 as the current value, "+30" gives 30, "999" gives 300, and "0", "abc" or an empty
    // text leave 10.
    std::string_view v = text::trim(value);
    if (v.starts_with('+')) v.remove_prefix(1);
    if (v.empty() || !text::all_ascii_digits(v)) return current;
    const std::optional<std::uint64_t> n = base::parse_u64(v, false);
    // Digits past 64 bits are still a whole number above the cap.
    if (!n) return kMaxConnectTimeout;
    if (*n == 0) return current;
    return std::min(*n, kMaxConnectTimeout);
}

// Keys are compared exactly, so the caller must pass them through normal_key first. A bad encrypt
// or trust value is returned as an error, while a bad timeout just keeps the value set so far.
std::optional<DataError> apply_option(SqlServerSettings& s, std::string_view key,
                                      std::string value) {
    if (key == "ca" || key == "ssl-ca" || key == "trust-server-certificate-ca") {
        s.ca_file = std::move(value);
    } else if (key == "encrypt") {
        if (one_of(value, {"yes", "true", "required", "mandatory"}))
            s.encryption = SqlServerEncryption::Required;
        else if (one_of(value, {"strict"}))
            s.encryption = SqlServerEncryption::Strict;
        else if (one_of(value, {"no", "false", "optional"}))
            s.encryption = SqlServerEncryption::Off;
        else
            return quoting_error("encrypt", value);
    } else if (key == "instance") {
        s.instance = std::move(value);
    } else if (key == "connect-timeout") {
        // normal_key only swaps separators and never adds them, so the spelling without any
        // hyphens needs its own comparison.
        s.connect_timeout = timeout_seconds(value, s.connect_timeout);
    } else if (key == "trust-server-certificate" || key == "trustservercertificate") {
        if (one_of(value, {"yes", "true", "1"}))
            s.trust_server_certificate = true;
        else if (one_of(value, {"no", "false", "0"}))
            s.trust_server_certificate = false;
        else
            return quoting_error("trust-server-certificate", value);
    } else if (key == "hostname-in-certificate") {
        s.host_name_in_certificate = std::move(value);
    }
    // An unknown key also ends here and is ignored without an error.
    return std::nullopt;
}

}  // namespace

base::Outcome<SqlServerSettings, DataError> parse_address(std::string_view address) {
    // The password written into the address is dropped here: passwords come
    // from the session table or the environment only.
    const std::optional<db::SplitAddress> split = db::credentials::split_password(address);
    if (!split) return connection_error("not a mssql:// address");
    const std::string& clean = split->address;
    const std::size_t scheme_end = clean.find("://");
    // The offset below needs a real position: npos + 3 would wrap around to 2 and cut the address
    // in the wrong place.
    if (scheme_end == std::string::npos) return connection_error("not a mssql:// address");
    const std::string_view rest = std::string_view(clean).substr(scheme_end + 3);

    // Options are cut off before anything else, so that an "@", ":" or "/" inside an option value
    // is not taken for part of the user or host.
    const std::size_t q = rest.find('?');
    std::string_view authority = rest.substr(0, q);
    const std::optional<std::string_view> options =
        q == std::string_view::npos ? std::nullopt : std::optional(rest.substr(q + 1));

    SqlServerSettings s;
    // The struct starts with the default port filled in. Clearing it lets the check after the
    // options tell a port that was written from one that was not.
    s.port.reset();
    std::string user;
    if (const std::optional<std::size_t> at = db::find_userinfo_end(authority)) {
        // Decoding comes after the cut, so an escaped separator stays part of the user name.
        user = db::percent_decode(authority.substr(0, *at));
        authority.remove_prefix(*at + 1);
    }
    const std::string_view host_part = authority.substr(0, authority.find('/'));

    std::string_view host;
    std::string_view port_text;
    // Brackets are tested before the colon search because an IPv6 host contains colons itself:
    // "[::1]:1500" gives host "::1" and port text "1500".
    if (host_part.starts_with('[')) {
        const std::size_t close = host_part.find(']');
        if (close == std::string_view::npos) return connection_error("an unterminated [address]");
        host = host_part.substr(1, close - 1);
        const std::string_view after = host_part.substr(close + 1);
        if (after.starts_with(':')) port_text = after.substr(1);
    } else if (const std::size_t colon = host_part.find(':'); colon != std::string_view::npos) {
        host = host_part.substr(0, colon);
        port_text = host_part.substr(colon + 1);
    } else {
        host = host_part;
    }
    // A colon with nothing after it counts as no port given, not as an error.
    if (!port_text.empty()) {
        const std::optional<std::uint16_t> port = port_number(port_text);
        if (!port) return quoting_error("port", port_text);
        s.port = *port;
    }
    s.host = host.empty() ? std::string("localhost") : std::string(host);
    s.database = db::url::first_path_segment(clean);

    if (options) {
        std::string_view opts = *options;
        for (;;) {
            const std::size_t amp = opts.find('&');
            const std::string_view piece = opts.substr(0, amp);
            // Empty pieces, as in "a=1&&b=2" or after a trailing "&", are skipped.
            if (!piece.empty()) {
                const std::size_t eq = piece.find('=');
                const std::string key = normal_key(piece.substr(0, eq));
                // Only the first "=" separates, so later ones belong to the value. A key without
                // "=" gets an empty value, which encrypt rejects. The value is decoded after
                // splitting, so an escaped "&" can be part of it.
                std::string value = eq == std::string_view::npos
                                        ? std::string()
                                        : db::percent_decode(piece.substr(eq + 1));
                if (auto failure = apply_option(s, key, std::move(value))) return *failure;
            }
            // This must come before the removal below: npos + 1 wraps to 0, nothing would be
            // removed and the loop would repeat the last piece forever.
            if (amp == std::string_view::npos) break;
            opts.remove_prefix(amp + 1);
        }
    }

    // Has to wait for the options, since an instance may be named there. With an instance and no
    // port, the port stays unset.
    if (!s.port && !s.instance) s.port = tds::kDefaultPort;
    // The user text alone decides the sign-in: none means Integrated, "CORP\ann" a Windows login,
    // "ann" a SQL login.
    if (user.empty())
        s.sign_in = SqlServerSignIn::Integrated;
    else if (user.find('\\') != std::string::npos)
        s.sign_in = SqlServerSignIn::WindowsLogin;
    else
        s.sign_in = SqlServerSignIn::SqlLogin;
    // Moved only now, because the tests above still read it.
    s.user = std::move(user);
    return s;
}

db::Environment process_environment() {
    return db::live_environment();
}

std::optional<std::string> resolve_password(std::string_view address, bool explicit_connect) {
    // The environment is fetched anew for each call. The overload below takes it as an argument,
    // so a caller can supply its own.
    return resolve_password(address, explicit_connect, process_environment());
}

std::optional<std::string> resolve_password(std::string_view address, bool explicit_connect,
                                            const db::Environment& env) {
    return db::session_or_environment_password(address, explicit_connect, env, "SQLCMDPASSWORD");
}

}  // namespace orvella::data::sqlserver
