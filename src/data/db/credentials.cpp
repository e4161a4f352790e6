#include "data/db/credentials.hpp"

#include <algorithm>
#include <array>

#include "base/text.hpp"

namespace orvella::data::db {

namespace {

constexpr std::string_view npos_safe(std::string_view s, std::size_t end) {
    return end == std::string_view::npos ? s : s.substr(0, end);
}

// Byte length of the white-space character at `at`, 0 when there is none.
std::size_t white_space_at(std::string_view s, std::size_t at) {
    if (at >= s.size()) return 0;
    const auto d = text::decode_one(s.substr(at));
    return d.valid && text::is_white_space(d.cp) ? d.len : 0;
}

bool needs_quotes(std::string_view value) {
    if (value.empty()) return true;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\'' || value[i] == '\\' || white_space_at(value, i) > 0) return true;
    }
    return false;
}

// The pieces of a query split at every "&" (empty pieces kept).
std::vector<std::string_view> split_pieces(std::string_view query) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (true) {
        const std::size_t amp = query.find('&', start);
        if (amp == std::string_view::npos) {
            pieces.push_back(query.substr(start));
            return pieces;
        }
        pieces.push_back(query.substr(start, amp - start));
        start = amp + 1;
    }
}

std::string_view piece_name(std::string_view piece) {
    return npos_safe(piece, piece.find('='));
}

std::string_view piece_value(std::string_view piece) {
    const std::size_t eq = piece.find('=');
    return eq == std::string_view::npos ? std::string_view{} : piece.substr(eq + 1);
}

std::string join_pieces(const std::vector<std::string_view>& pieces) {
    std::string out;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0) out.push_back('&');
        out.append(pieces[i]);
    }
    return out;
}

// `base` followed by "?" and the kept pieces, or `base` alone without any.
std::string with_query(std::string_view base, const std::vector<std::string_view>& kept) {
    std::string out(base);
    if (!kept.empty()) {
        out.push_back('?');
        out.append(join_pieces(kept));
    }
    return out;
}

bool names_one_of(std::string_view name, std::span<const std::string_view> names) {
    return std::any_of(names.begin(), names.end(),
                       [&](std::string_view n) { return text::eq_ignore_ascii_case(name, n); });
}

// "pass" names a password wherever it stands (addresses take it as one), and
// "passphrase", "privatekey" and "private_key" name keys of their own.
constexpr std::array<std::string_view, 30> kSecretNames = {
    "key",           "pwd",           "pass",          "sig",           "sas",
    "token",         "apikey",        "secret",        "passwd",        "cookie",
    "bearer",        "api_key",       "api-key",       "id_token",      "password",
    "x-api-key",     "accesskey",     "signature",     "access_key",    "set-cookie",
    "passphrase",    "privatekey",    "accesskeyid",   "private_key",   "access_token",
    "refresh_token", "access_key_id", "client_secret", "authorization", "proxy-authorization"};

// Shared access signature fields: secret only beside both "sig" and "sv".
constexpr std::array<std::string_view, 17> kSasNames = {"sv",  "ss",  "se",  "sp",    "sr",   "st",
                                                        "si",  "spr", "sip", "srt",   "skt",  "ske",
                                                        "sks", "skv", "sdd", "skoid", "sktid"};

}  // namespace

std::string libpq_quoted(std::string_view value) {
    if (!needs_quotes(value)) return std::string(value);
    std::string out;
    out.reserve(value.size() + 2);
    out.push_back('\'');
    for (char c : value) {
        if (c == '\'' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('\'');
    return out;
}

std::string percent_decode(std::string_view s) {
    std::string bytes;
    bytes.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            const int hi = text::hex_digit(s[i + 1]);
            const int lo = text::hex_digit(s[i + 2]);
            if (hi >= 0 && lo >= 0) {
                bytes.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        bytes.push_back(s[i]);
    }
    return text::decode_lossy(bytes);
}

std::optional<std::size_t> find_userinfo_end(std::string_view rest) {
    const std::size_t authority_end = std::min(rest.find_first_of("/?#"), rest.size());
    const std::string_view authority = rest.substr(0, authority_end);
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) return at;
    const std::size_t colon = authority.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    // A port, or a list of hosts with ports, is no password.
    const std::string_view after = authority.substr(colon + 1);
    std::size_t digits = 0;
    while (digits < after.size() && text::is_ascii_digit(after[digits])) ++digits;
    if (digits == after.size()) return std::nullopt;
    if (digits > 0 && after[digits] == ',') return std::nullopt;
    if (rest.starts_with('[')) return std::nullopt;
    // A password holding "/", "?" or "#" ends at the last "@" of the text.
    const std::size_t last = rest.rfind('@');
    if (last == std::string_view::npos || last < authority_end) return std::nullopt;
    return last;
}

namespace {

// A "scheme://..." address cut where its user information ends, as views into
// the address.
struct UrlParts {
    std::string_view scheme;
    std::string_view user;                          // before the first ":" of the information
    std::optional<std::string_view> info_password;  // after it, still encoded
    bool has_userinfo = false;
    std::string_view host;  // after the information, before any "#"
    bool has_fragment = false;
};

std::optional<UrlParts> url_parts(std::string_view address) {
    const std::size_t sep = address.find("://");
    if (sep == std::string_view::npos) return std::nullopt;
    UrlParts parts;
    parts.scheme = address.substr(0, sep);
    const std::string_view rest = address.substr(sep + 3);

    std::optional<std::size_t> at = find_userinfo_end(rest);
    const std::size_t question = rest.find('?');
    if (!at) {
        // An "@" after a "/" or "#" but before the query still ends user
        // information that an unescaped "#" or "/" cut short.
        const std::size_t cut = rest.find_first_of("#/");
        const std::size_t last = question == std::string_view::npos ? rest.rfind('@')
                                 : question == 0                    ? std::string_view::npos
                                                                    : rest.rfind('@', question - 1);
        if (last != std::string_view::npos && cut != std::string_view::npos && last > cut)
            at = last;
    }
    if (!at && question != std::string_view::npos) {
        // A password holding "?": the last "@" before the query's first "=", "/" or "&".
        const std::size_t stop = rest.find_first_of("=/&", question + 1);
        const std::string_view span =
            rest.substr(question + 1, stop == std::string_view::npos ? std::string_view::npos
                                                                     : stop - question - 1);
        if (const std::size_t a = span.rfind('@'); a != std::string_view::npos)
            at = question + 1 + a;
    }

    std::string_view host = rest;
    if (at) {
        const std::string_view info = rest.substr(0, *at);
        const std::size_t colon = info.find(':');
        parts.has_userinfo = true;
        parts.user = npos_safe(info, colon);
        if (colon != std::string_view::npos) parts.info_password = info.substr(colon + 1);
        host = rest.substr(*at + 1);
    }
    const std::size_t hash = host.find('#');
    parts.has_fragment = hash != std::string_view::npos;
    parts.host = npos_safe(host, hash);
    return parts;
}

bool is_password_item(std::string_view name) {
    return text::eq_ignore_ascii_case(name, "pass") || text::eq_ignore_ascii_case(name, "password");
}

// The lower-cased names of query pieces.
std::vector<std::string> names_of(const std::vector<std::string_view>& pieces) {
    std::vector<std::string> names;
    names.reserve(pieces.size());
    for (std::string_view piece : pieces) names.push_back(text::ascii_lowercase(piece_name(piece)));
    return names;
}

// The pieces of a query that `strip_secret_params` keeps, or nothing when it
// keeps them all.
std::optional<std::vector<std::string_view>> pieces_without_secrets(std::string_view query) {
    std::vector<std::string_view> pieces = split_pieces(query);
    const std::vector<std::string> names = names_of(pieces);
    std::vector<std::string_view> kept;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (!pieces[i].empty() && !credentials::is_secret_param(names[i], names))
            kept.push_back(pieces[i]);
    }
    if (kept.size() == pieces.size()) return std::nullopt;
    return kept;
}

}  // namespace

std::optional<SplitAddress> split_url_credentials(std::string_view address) {
    const std::optional<UrlParts> parts = url_parts(address);
    if (!parts) return std::nullopt;
    std::optional<std::string> query_password;
    std::string host_part(parts->host);
    if (const std::size_t q = parts->host.find('?'); q != std::string_view::npos) {
        std::vector<std::string_view> kept;
        for (std::string_view piece : split_pieces(parts->host.substr(q + 1))) {
            if (piece.empty()) continue;
            if (is_password_item(piece_name(piece))) {
                query_password = percent_decode(piece_value(piece));
            } else {
                kept.push_back(piece);
            }
        }
        host_part = with_query(parts->host.substr(0, q), kept);
    }

    SplitAddress out;
    out.address.reserve(address.size());
    out.address.append(parts->scheme);
    out.address.append("://");
    if (!parts->user.empty()) {
        out.address.append(parts->user);
        out.address.push_back('@');
    }
    out.address.append(host_part);
    if (parts->info_password) {
        out.password = percent_decode(*parts->info_password);
    } else {
        out.password = std::move(query_password);
    }
    return out;
}

std::optional<std::string> url_database_name(std::string_view address) {
    const std::size_t sep = address.find("://");
    if (sep == std::string_view::npos) return std::nullopt;
    std::string_view rest = address.substr(sep + 3);
    rest = npos_safe(rest, rest.find_first_of("?#"));
    if (const auto at = find_userinfo_end(rest)) rest.remove_prefix(*at + 1);
    const std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    std::string_view path = rest.substr(slash + 1);
    while (path.starts_with('/')) path.remove_prefix(1);
    while (path.ends_with('/')) path.remove_suffix(1);
    std::string decoded = percent_decode(path);
    if (decoded.empty()) return std::nullopt;
    return decoded;
}

std::string strip_control_chars_n(std::string_view s, std::size_t n) {
    std::string out;
    std::size_t kept = 0;
    while (!s.empty() && kept < n) {
        const auto d = text::decode_one(s);
        if (!d.valid) {
            text::append_utf8(out, text::kReplacement);
            ++kept;
        } else if (!text::is_control(d.cp)) {
            out.append(s.substr(0, d.len));
            ++kept;
        }
        s.remove_prefix(d.len);
    }
    return out;
}

namespace credentials {

bool is_secret_name(std::string_view name) {
    const std::string n = text::ascii_lowercase(name);
    if (std::find(kSecretNames.begin(), kSecretNames.end(), n) != kSecretNames.end()) return true;
    if (n.starts_with("x-amz-") || n.starts_with("x-goog-")) return true;
    return n.find("password") != std::string::npos || n.find("passwd") != std::string::npos ||
           n.find("secret") != std::string::npos || n.find("token") != std::string::npos;
}

bool is_secret_param(std::string_view lower_name, std::span<const std::string> lower_names) {
    if (is_secret_name(lower_name)) return true;
    const auto has = [&](std::string_view n) {
        return std::find(lower_names.begin(), lower_names.end(), n) != lower_names.end();
    };
    if (std::find(kSasNames.begin(), kSasNames.end(), lower_name) != kSasNames.end() &&
        has("sig") && has("sv")) {
        return true;
    }
    return lower_name == "code" && has("state");
}

std::vector<std::string> query_param_names(std::string_view query) {
    return names_of(split_pieces(query));
}

void strip_secret_params(std::string& address) {
    const std::size_t q = address.find('?');
    if (q == std::string::npos) return;
    const std::string_view whole(address);
    if (auto kept = pieces_without_secrets(whole.substr(q + 1)))
        address = with_query(whole.substr(0, q), *kept);
}

std::optional<std::string> url_without_secrets(std::string_view address) {
    const std::optional<UrlParts> parts = url_parts(address);
    // The user information goes when it holds a password or no user; the
    // fragment always goes; the query loses its empty and password items.
    bool split_changes = false;
    if (parts) {
        split_changes = parts->has_fragment ||
                        (parts->has_userinfo && (parts->info_password || parts->user.empty()));
        if (const std::size_t q = parts->host.find('?'); !split_changes && q != std::string::npos) {
            for (std::string_view piece : split_pieces(parts->host.substr(q + 1))) {
                if (piece.empty() || is_password_item(piece_name(piece))) {
                    split_changes = true;
                    break;
                }
            }
        }
    }
    if (split_changes) {
        std::string cleaned = split_url_credentials(address)->address;
        strip_secret_params(cleaned);
        return cleaned;
    }
    const std::size_t q = address.find('?');
    if (q == std::string_view::npos) return std::nullopt;
    auto kept = pieces_without_secrets(address.substr(q + 1));
    if (!kept) return std::nullopt;
    return with_query(address.substr(0, q), *kept);
}

KeyValues parse_key_values(std::string_view s) {
    KeyValues pairs;
    std::size_t i = 0;
    const auto skip_white = [&] {
        while (std::size_t len = white_space_at(s, i)) i += len;
    };
    while (true) {
        skip_white();
        if (i >= s.size()) return pairs;
        const std::size_t key_start = i;
        while (i < s.size() && s[i] != '=' && white_space_at(s, i) == 0) ++i;
        if (i >= s.size()) return pairs;
        const std::string_view key = s.substr(key_start, i - key_start);
        if (s[i] != '=') {
            skip_white();
            if (i >= s.size() || s[i] != '=') return pairs;
        }
        ++i;  // the "="
        skip_white();
        std::string value;
        if (i < s.size() && s[i] == '\'') {
            ++i;
            bool closed = false;
            while (i < s.size()) {
                const char c = s[i];
                if (c == '\\' && i + 1 < s.size()) {
                    value.push_back(s[i + 1]);
                    i += 2;
                } else if (c == '\'') {
                    ++i;
                    closed = true;
                    break;
                } else {
                    value.push_back(c);
                    ++i;
                }
            }
            if (!closed) return pairs;
        } else {
            while (i < s.size() && white_space_at(s, i) == 0) {
                if (s[i] == '\\') {
                    ++i;
                    if (i >= s.size()) break;
                    // The escaped character is taken whole, white space included.
                    const auto d = text::decode_one(s.substr(i));
                    value.append(s.substr(i, d.len));
                    i += d.len;
                    continue;
                }
                value.push_back(s[i]);
                ++i;
            }
        }
        if (key.empty()) return pairs;
        pairs.emplace_back(std::string(key), std::move(value));
    }
}

std::string write_key_values(const KeyValues& pairs) {
    std::string out;
    for (const auto& [key, value] : pairs) {
        if (!out.empty()) out.push_back(' ');
        out.append(key);
        out.push_back('=');
        out.append(libpq_quoted(value));
    }
    return out;
}

SplitAddress take_query_password(std::string_view tail,
                                 std::span<const std::string_view> extra_names) {
    const std::size_t q = tail.find('?');
    if (q == std::string_view::npos) return SplitAddress{std::string(tail), std::nullopt};
    SplitAddress out;
    std::vector<std::string_view> kept;
    for (std::string_view piece : split_pieces(tail.substr(q + 1))) {
        if (piece.empty()) continue;
        const std::string_view name = piece_name(piece);
        if (text::eq_ignore_ascii_case(name, "password")) {
            out.password = percent_decode(piece_value(piece));
        } else if (!names_one_of(name, extra_names)) {
            kept.push_back(piece);
        }
    }
    out.address = with_query(tail.substr(0, q), kept);
    return out;
}

SplitAddress split_postgres_password(std::string_view t,
                                     std::span<const std::string_view> extra_names) {
    if (text::starts_with_ignore_case(t, "postgresql://") ||
        text::starts_with_ignore_case(t, "postgres://")) {
        const std::size_t sep = t.find("://");
        const std::string_view scheme = t.substr(0, sep);
        const std::string_view rest = t.substr(sep + 3);
        std::optional<std::size_t> at = find_userinfo_end(rest);
        if (!at) {
            const std::size_t q = rest.find('?');
            const std::size_t last = q == std::string_view::npos ? rest.rfind('@')
                                     : q == 0                    ? std::string_view::npos
                                                                 : rest.rfind('@', q - 1);
            if (last != std::string_view::npos) at = last;
        }
        std::string prefix(scheme);
        prefix.append("://");
        if (!at) {
            SplitAddress split = take_query_password(npos_safe(rest, rest.find('#')), extra_names);
            split.address.insert(0, prefix);
            return split;
        }
        const std::string_view info = rest.substr(0, *at);
        std::string_view tail = rest.substr(*at + 1);
        tail = npos_safe(tail, tail.find('#'));
        SplitAddress split = take_query_password(tail, extra_names);
        const std::size_t colon = info.find(':');
        prefix.append(npos_safe(info, colon));
        prefix.push_back('@');
        split.address.insert(0, prefix);
        // The user information's password wins over a query item's.
        if (colon != std::string_view::npos)
            split.password = percent_decode(info.substr(colon + 1));
        return split;
    }
    SplitAddress out;
    KeyValues kept;
    for (auto& [key, value] : parse_key_values(t)) {
        if (text::eq_ignore_ascii_case(key, "password")) {
            out.password = std::move(value);
        } else if (!names_one_of(key, extra_names)) {
            kept.emplace_back(std::move(key), std::move(value));
        }
    }
    out.address = write_key_values(kept);
    return out;
}

std::optional<SplitAddress> split_password(std::string_view address) {
    if (!is_mssql_address(address)) return std::nullopt;
    const std::string_view t = text::trim(address);
    auto split = split_url_credentials(t);
    if (!split) return std::nullopt;
    if (!split->password) {
        if (const std::size_t q = split->address.find('?'); q != std::string::npos) {
            for (std::string_view piece :
                 split_pieces(std::string_view(split->address).substr(q + 1))) {
                const std::string_view name = piece_name(piece);
                if (text::eq_ignore_ascii_case(name, "passwd") ||
                    text::eq_ignore_ascii_case(name, "pwd")) {
                    split->password = percent_decode(piece_value(piece));
                    break;
                }
            }
        }
    }
    strip_secret_params(split->address);
    return split;
}

bool is_mssql_address(std::string_view address) {
    return text::starts_with_ignore_case(text::trim(address), "mssql://");
}

bool is_mysql_address(std::string_view address) {
    const std::string_view t = text::trim(address);
    return text::starts_with_ignore_case(t, "mysql://") ||
           text::starts_with_ignore_case(t, "mariadb://");
}

bool keep_postgres_param(std::string_view param) {
    return !param.empty() && !names_one_of(piece_name(param), kPostgresSecretSettings);
}

std::vector<std::string_view> kept_settings(std::string_view query) {
    std::vector<std::string_view> kept;
    for (std::string_view piece : split_pieces(query)) {
        if (keep_postgres_param(piece)) kept.push_back(piece);
    }
    return kept;
}

std::optional<std::string> redact_postgres_address(std::string_view address) {
    const std::string_view t = text::trim(address);
    if (text::starts_with_ignore_case(t, "postgresql://") ||
        text::starts_with_ignore_case(t, "postgres://")) {
        constexpr std::array<std::string_view, 1> kUrlNames = {"password"};
        std::string cleaned = split_postgres_password(t, kUrlNames).address;
        const std::size_t q = cleaned.find('?');
        if (q == std::string::npos) return cleaned;
        const std::string_view whole(cleaned);
        return with_query(whole.substr(0, q), kept_settings(whole.substr(q + 1)));
    }
    for (std::string_view prefix : {"postgresql:", "postgres:", "pg:"}) {
        if (!text::starts_with_ignore_case(t, prefix)) continue;
        std::string settings =
            split_postgres_password(text::trim(t.substr(prefix.size())), kPostgresSecretSettings)
                .address;
        if (settings.empty()) return std::nullopt;
        return "postgres:" + settings;
    }
    return std::nullopt;
}

}  // namespace credentials

}  // namespace orvella::data::db
