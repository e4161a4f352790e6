#pragma once
// Secrets inside address texts: which parameter names are secret, where a
// URL's user information ends, and the operations that take passwords and
// secret parameters out of database and web addresses. Everything here works
// on text only and never fails: input it cannot read degrades to "no
// password" or "no answer", and the caller decides what that means.
#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvella::data::db {

// Every "%" followed by two hexadecimal digits (either case) becomes the byte
// they encode; every other byte, "+" and a lone "%" included, is copied. The
// bytes are then read as UTF-8, invalid sequences becoming U+FFFD.
std::string percent_decode(std::string_view text);

// Where the user information of a URL ends, given the text after its "://":
// the index of the "@" that ends it, or nothing when there is none. That is
// the last "@" before the first "/", "?" or "#"; failing that, when a ":"
// before that point is followed by something other than a port (or a port
// list such as "5432,otherhost") and the text does not begin with "[", the
// last "@" of the whole text, so that a password holding "/", "?" or "#"
// still ends at its own "@".
std::optional<std::size_t> find_userinfo_end(std::string_view rest);

// An address taken apart for its password.
struct SplitAddress {
    std::string address;                  // without any password
    std::optional<std::string> password;  // percent-decoded
    bool operator==(const SplitAddress&) const = default;
};

// A "scheme://[user[:password]@]host..." address without its password: the
// user information's password and every "pass" or "password" query item
// (ASCII case ignored) removed, empty query items and the fragment dropped,
// the user kept. The password is the user information's, else the last query
// item's. Nothing when the text has no "://".
std::optional<SplitAddress> split_url_credentials(std::string_view address);
// The database a "scheme://..." address names: its path after the user
// information and host, before any "?" or "#", without leading and trailing
// "/", percent-decoded ("mysql://h//gis?x=1" names gis, "mysql://h/a/b" a/b).
// Nothing without "://", without a path or when that path is empty.
std::optional<std::string> url_database_name(std::string_view address);

// The text without its control characters (U+0000..U+001F, U+007F..U+009F),
// stopping after `n` kept characters. Bytes that are not UTF-8 are kept as
// U+FFFD, one per maximal invalid subpart.
std::string strip_control_chars_n(std::string_view text, std::size_t n);

// A value as libpq reads it in a "key=value" connection string: as it is,
// unless it is empty or holds white space (any Unicode white space, at which
// `credentials::parse_key_values` also splits), a single quote or a
// backslash; then in single quotes with each ' and \ preceded by a backslash.
std::string libpq_quoted(std::string_view value);

namespace credentials {

// Whether a parameter or header name names a secret, ASCII case ignored:
// one of the well-known names ("key", "pass", "pwd", "sig", "token",
// "password", "authorization" and the like), a name beginning with "x-amz-"
// or "x-goog-", or one containing "password", "passwd", "secret" or "token".
bool is_secret_name(std::string_view name);
// The names of the parameters of a query (the text after an address's first
// "?"): each piece between "&"s up to its first "=", ASCII letters lowered,
// in order, empty pieces included.
std::vector<std::string> query_param_names(std::string_view query);
// The same inside one query, given the lower-cased name and the lower-cased
// names of all its pieces: also the shared-access-signature fields when the
// query has both "sig" and "sv", and "code" when it has "state".
bool is_secret_param(std::string_view lower_name, std::span<const std::string> lower_names);
// Removes the secret pieces and the empty pieces of the query (the text after
// the first "?"); the other pieces keep their order and bytes, and the "?"
// goes when nothing is left. A query with nothing to remove is left untouched.
void strip_secret_params(std::string& address);
// `split_url_credentials` (for a text with "://") and then
// `strip_secret_params`: the address without passwords and secret query
// parameters. Nothing when there is nothing to take out, so that the caller
// keeps its own text as it is, without a copy.
std::optional<std::string> url_without_secrets(std::string_view address);

// PostgreSQL key=value settings ("host=db dbname='my db'"), read up to the
// first malformed piece; keys as written.
using KeyValues = std::vector<std::pair<std::string, std::string>>;
KeyValues parse_key_values(std::string_view text);
// Settings written back as "key=value" joined by one blank; a value that is
// empty or holds white space, "'" or "\" is quoted and escaped, so that it
// reads back as the same settings.
std::string write_key_values(const KeyValues& pairs);

// The text after a URL's user information (host, path and query) without its
// "password" query items and the items named in `extra_names` (ASCII case
// ignored), empty items dropped; and the last password item's value, decoded.
SplitAddress take_query_password(std::string_view tail,
                                 std::span<const std::string_view> extra_names);
// A PostgreSQL address (a "postgres://" or "postgresql://" URL, or key=value
// settings text) without its password and without the settings or query
// items named in `extra_names`; and the password.
SplitAddress split_postgres_password(std::string_view text,
                                     std::span<const std::string_view> extra_names);

// For an "mssql://" address (trimmed, ASCII case ignored): the address without
// its password and without any secret query parameter, and the password (the
// user information's, a "pass"/"password" item's, else the first "pwd" or
// "passwd" item's). Nothing for any other text.
std::optional<SplitAddress> split_password(std::string_view address);
// Trimmed and ASCII case ignored, begins with "mssql://".
bool is_mssql_address(std::string_view address);
// Trimmed and ASCII case ignored, begins with "mysql://" or "mariadb://".
bool is_mysql_address(std::string_view address);
// The PostgreSQL settings and URL query items that hold secrets: none of them
// may stay in an address that is shown, kept or handed to another program.
inline constexpr std::array<std::string_view, 3> kPostgresSecretSettings = {
    "password", "sslpassword", "passfile"};
// Whether one query parameter ("key=value", as split at "&") of a PostgreSQL
// address stays when the address is shown or kept without its secrets: the
// empty parameter and the keys of kPostgresSecretSettings (ASCII case
// ignored; the key is the text before the first "=", or all of it) are
// dropped, every other parameter stays.
bool keep_postgres_param(std::string_view param);
// The pieces of a PostgreSQL URL's query (split at "&") that
// `keep_postgres_param` keeps, in order, as views into `query`.
std::vector<std::string_view> kept_settings(std::string_view query);
// The form of a PostgreSQL address that may be shown or kept: a
// "postgres://"/"postgresql://" URL without its password (user information
// and "password", "passfile", "sslpassword" query items), or a "postgres:",
// "postgresql:" or "pg:" settings text written back as "postgres:" without its
// "password", "sslpassword" and "passfile" settings. Nothing for any other
// text, and for settings of which nothing readable is left.
std::optional<std::string> redact_postgres_address(std::string_view address);

}  // namespace credentials

}  // namespace orvella::data::db
