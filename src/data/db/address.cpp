#include "data/db/address.hpp"

#include <algorithm>
#include <utility>

#include "base/text.hpp"
#include "data/db/credentials.hpp"
#include "data/db/session_passwords.hpp"
#include "data/read/names.hpp"

namespace orvella::data::db {

namespace text = base::text;

namespace url {

std::optional<std::string> first_path_segment(std::string_view address) {
    const std::size_t sep = address.find("://");
    if (sep == std::string_view::npos) return std::nullopt;
    std::string_view rest = address.substr(sep + 3);
    rest = rest.substr(0, std::min(rest.find_first_of("?#"), rest.size()));
    if (const auto at = find_userinfo_end(rest)) rest.remove_prefix(*at + 1);
    const std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    std::string_view segment = rest.substr(slash + 1);
    segment = segment.substr(0, std::min(segment.find('/'), segment.size()));
    std::string decoded = percent_decode(segment);
    if (decoded.empty()) return std::nullopt;
    return decoded;
}

}  // namespace url

namespace connection {

namespace {

// The password (when there is one) is kept under the connection's password
// key (the carried text): the one key every later lookup of the same
// connection uses.
SourceKind remembered(SourceKind kind, const std::optional<std::string>& password) {
    if (password) SessionPasswords::remember(kind.password_key(), *password);
    return kind;
}

// A cleaned address loses the white space that a dropped fragment or
// setting leaves at its end (text::trimmed): the written form is trimmed when
// it is sorted again, and must give the same key.
using text::trimmed;

// A URL's query items that hold secrets beyond its password ("token",
// "pass", "api_key", ...) never stay in the address a kind carries: it is the
// password table's key and the form commands write and show.
std::string without_secret_items(std::string address) {
    credentials::strip_secret_params(address);
    return trimmed(std::move(address));
}

// The "dbname" setting as the settings reader reads it (so a quoted name
// with a blank is whole), else the database a URL names; the key is matched
// exactly, as libpq does.
std::string postgres_database_name(const SourceKind::Postgres& pg) {
    if (pg.is_url()) return url_database_name(pg.text).value_or("postgres");
    for (const auto& [key, value] : credentials::parse_key_values(pg.text)) {
        if (key == "dbname") return value.empty() ? std::string("postgres") : value;
    }
    return "postgres";
}

// One sorting of a trimmed address; the password found is handed back.
SourceKind sort_once(std::string_view t, std::optional<std::string>& password) {
    if (auto split = credentials::split_password(t)) {
        password = std::move(split->password);
        return SourceKind{SourceKind::Sqlserver{trimmed(std::move(split->address))}};
    }
    if (credentials::is_mysql_address(t)) {
        if (auto split = split_url_credentials(t)) {
            password = std::move(split->password);
            return SourceKind{SourceKind::Mysql{without_secret_items(std::move(split->address))}};
        }
    }
    if (t.size() >= 9 && text::starts_with_ignore_case(t, "postgres:") && t.substr(9, 2) != "//") {
        // "password" itself is taken out by the split.
        auto split = credentials::split_postgres_password(text::trim(t.substr(9)),
                                                          credentials::kPostgresSecretSettings);
        password = std::move(split.password);
        return SourceKind{SourceKind::Postgres{trimmed(std::move(split.address))}};
    }
    if (text::starts_with_ignore_case(t, "postgresql://") ||
        text::starts_with_ignore_case(t, "postgres://")) {
        auto split = credentials::split_postgres_password(t, credentials::kPostgresSecretSettings);
        password = std::move(split.password);
        return SourceKind{SourceKind::Postgres{without_secret_items(std::move(split.address))}};
    }
    return SourceKind{SourceKind::File{std::string(t)}};
}

}  // namespace

SourceKind parse_address(std::string_view address) {
    std::optional<std::string> password;
    SourceKind kind = sort_once(text::trim(address), password);
    // What a removal bares (a blank before a dropped fragment, an item left
    // empty) goes when the written form is sorted again: sort it again until
    // it stays, so that the key is the one a saved address gives back.
    for (int round = 0; round < 4 && !kind.is_file(); ++round) {
        std::optional<std::string> ignored;
        SourceKind again = sort_once(text::trim(kind.address()), ignored);
        if (again.kind.index() != kind.kind.index() || again.password_key() == kind.password_key())
            break;
        kind = std::move(again);
    }
    return remembered(std::move(kind), password);
}

std::string database_name(const SourceKind& kind) {
    struct Name {
        std::string operator()(const SourceKind::File& f) const {
            return data::file_stem(f.path).value_or("database");
        }
        std::string operator()(const SourceKind::Postgres& p) const {
            return postgres_database_name(p);
        }
        // The database the MySQL connection opens: the whole path.
        std::string operator()(const SourceKind::Mysql& m) const {
            return url_database_name(m.text).value_or("mysql");
        }
        std::string operator()(const SourceKind::Sqlserver& s) const {
            return url::first_path_segment(s.text).value_or("sqlserver");
        }
    };
    return std::visit(Name{}, kind.kind);
}

}  // namespace connection

std::string live_database_refusal(std::string_view name, std::string_view kind_word) {
    std::string out = strip_control_chars_n(name, 200);
    out.append(": ");
    out.append(kind_word);
    out.append(" tables can't be opened by this program");
    return out;
}

std::string live_database_refusal(const SourceKind& kind) {
    const char* word = std::holds_alternative<SourceKind::Postgres>(kind.kind) ? "PostgreSQL"
                       : std::holds_alternative<SourceKind::Mysql>(kind.kind)  ? "MySQL"
                                                                               : "SQL Server";
    return live_database_refusal(connection::database_name(kind), word);
}

}  // namespace orvella::data::db
