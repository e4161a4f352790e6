#include "engine/redact.hpp"

#include <optional>

#include "base/text.hpp"
#include "data/db/credentials.hpp"
#include "engine/sources.hpp"

namespace orvella::engine {

namespace {

namespace credentials = data::db::credentials;

bool is_name_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
}

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

// Length of a "name=value" value starting at `at`: a quoted value up to its
// closing quote, else up to white space, ';', '&', ',' or the end.
std::size_t value_length(std::string_view text, std::size_t at) {
    if (at < text.size() && (text[at] == '\'' || text[at] == '"')) {
        const char q = text[at];
        std::size_t i = at + 1;
        while (i < text.size() && text[i] != q) {
            if (text[i] == '\\' && i + 1 < text.size()) ++i;
            ++i;
        }
        return (i < text.size() ? i + 1 : i) - at;
    }
    std::size_t i = at;
    while (i < text.size()) {
        const char c = text[i];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ';' || c == '&' || c == ',')
            break;
        ++i;
    }
    return i - at;
}

std::string_view strip_value_quotes(std::string_view v) {
    constexpr std::string_view kQuotes = "'\"{}";
    while (!v.empty() && kQuotes.find(v.front()) != std::string_view::npos) v.remove_prefix(1);
    while (!v.empty() && kQuotes.find(v.back()) != std::string_view::npos) v.remove_suffix(1);
    return v;
}

// Where the authority after a "://" at `start` ends.
std::size_t authority_end(std::string_view text, std::size_t start) {
    std::size_t end = start;
    while (end < text.size()) {
        const char c = text[end];
        if (c == '/' || c == '?' || c == '#' || c == ' ' || c == '\t' || c == '\n' || c == '"' ||
            c == '\'')
            break;
        ++end;
    }
    return end;
}

// The user information of an address whose authority begins at `start`,
// with its password masked: appends the text from `from` to the authority's
// end to `out` and gives that end, or nothing when it holds no password.
// An authority starting before `no_password_until` is the tail of one found
// without a password, which holds none either: it is not read again, so a
// text of many schemes in a row is read once.
std::optional<std::size_t> masked_authority(std::string_view text, std::size_t from,
                                            std::size_t start, std::string& out,
                                            std::size_t& no_password_until) {
    if (start < no_password_until) return std::nullopt;
    const std::size_t end = authority_end(text, start);
    const std::string_view authority = text.substr(start, end - start);
    const std::size_t at = authority.rfind('@');
    const std::size_t colon = at == std::string_view::npos ? at : authority.substr(0, at).find(':');
    if (colon == std::string_view::npos || colon + 1 >= at) {
        no_password_until = end;
        return std::nullopt;
    }
    out.append(text.substr(from, start + colon + 1 - from));
    out.append(kRedacted);
    out.append(authority.substr(at));
    return end;
}

// Database schemes a user may type without their "//" ("mssql:sa:pw@host"):
// such an address still shows no password.
bool is_database_scheme(std::string_view name) {
    for (std::string_view scheme : {"mysql", "mariadb", "mssql", "pg", "postgres", "postgresql"})
        if (base::text::eq_ignore_ascii_case(name, scheme)) return true;
    return false;
}

}  // namespace

bool is_secret_pair(std::string_view name, std::string_view value) {
    if (!credentials::is_secret_name(name)) return false;
    const bool three_letters = base::text::eq_ignore_ascii_case(name, "key") ||
                               base::text::eq_ignore_ascii_case(name, "sas") ||
                               base::text::eq_ignore_ascii_case(name, "sig");
    return !three_letters || looks_like_secret(strip_value_quotes(value));
}

std::string redact_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    std::size_t no_password_until = 0;
    while (i < text.size()) {
        // A name standing alone, perhaps the name of a secret pair.
        if (is_name_byte(text[i]) && (i == 0 || !is_name_byte(text[i - 1]))) {
            std::size_t name_end = i;
            while (name_end < text.size() && is_name_byte(text[name_end])) ++name_end;
            std::size_t j = name_end;
            while (j < text.size() && is_blank(text[j])) ++j;
            if (j < text.size() && text[j] == '=') {
                ++j;
                while (j < text.size() && is_blank(text[j])) ++j;
                // Only a secret's name has its value measured: measuring every
                // "name=" would read a text of many of them once per name.
                const std::string_view name = text.substr(i, name_end - i);
                const std::size_t len =
                    credentials::is_secret_name(name) ? value_length(text, j) : 0;
                if (len > 0 && is_secret_pair(name, text.substr(j, len))) {
                    out.append(text.substr(i, j - i));
                    out.append(kRedacted);
                    i = j + len;
                    continue;
                }
            }
            if (name_end < text.size() && text[name_end] == ':' &&
                text.compare(name_end + 1, 2, "//") != 0 &&
                is_database_scheme(text.substr(i, name_end - i))) {
                if (const auto end =
                        masked_authority(text, i, name_end + 1, out, no_password_until)) {
                    i = *end;
                    continue;
                }
            }
            out.append(text.substr(i, name_end - i));
            i = name_end;
            continue;
        }
        // "scheme://user:password@host": the password of the address.
        if (text.compare(i, 3, "://") == 0) {
            if (const auto end = masked_authority(text, i, i + 3, out, no_password_until)) {
                i = *end;
                continue;
            }
            out.append("://");
            i += 3;
            continue;
        }
        out.push_back(text[i]);
        ++i;
    }
    return out;
}

}  // namespace orvella::engine
