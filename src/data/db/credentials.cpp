#include "data/db/credentials.hpp"

#include <algorithm>
#include <array>

#include "base/codec.hpp"
#include "base/text.hpp"

namespace orvella::data::db {

namespace text = base::text;

namespace {

constexpr std::string_view npos_safe(std::string_view s, std::size_t end) {
    return end == std::string_view::npos ? s : s.substr(0, end);
}

// The first index at or after `from` holding one of `Cs`, or npos. A plain
// scan: string_view::find_first_of searches the set once per byte.
template <char... Cs>
std::size_t first_of(std::string_view s, std::size_t from = 0) {
    for (std::size_t i = from; i < s.size(); ++i) {
        const char c = s[i];
        if (((c == Cs) || ...)) return i;
    }
    return std::string_view::npos;
}

// A name with its ASCII letters lowered, without an allocation for the
// short names that queries hold.
class LowerName {
  public:
    explicit LowerName(std::string_view name) {
        if (name.size() <= small_.size()) {
            for (std::size_t i = 0; i < name.size(); ++i) small_[i] = text::ascii_lower(name[i]);
            view_ = std::string_view(small_.data(), name.size());
        } else {
            large_ = text::ascii_lowercase(name);
            view_ = large_;
        }
    }
    LowerName(const LowerName&) = delete;
    LowerName& operator=(const LowerName&) = delete;
    std::string_view view() const { return view_; }

  private:
    std::array<char, 40> small_{};
    std::string large_;
    std::string_view view_;
};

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

// A database address's query item name as its client reads it:
// percent-decoded (libpq reads "pass%77ord" as "password"), without a copy
// when it holds no escape. The password and setting rules of database
// addresses read names so.
class ItemName {
  public:
    explicit ItemName(std::string_view piece) {
        const std::string_view raw = npos_safe(piece, piece.find('='));
        if (raw.find('%') == std::string_view::npos) {
            view_ = raw;
        } else {
            owned_ = percent_decode(raw);
            view_ = owned_;
        }
    }
    ItemName(const ItemName&) = delete;
    ItemName& operator=(const ItemName&) = delete;
    operator std::string_view() const { return view_; }

  private:
    std::string owned_;
    std::string_view view_;
};

// The name as written: the general secret rule reads names as they stand.
std::string_view piece_name(std::string_view piece) {
    return npos_safe(piece, piece.find('='));
}

std::string_view piece_value(std::string_view piece) {
    const std::size_t eq = piece.find('=');
    return eq == std::string_view::npos ? std::string_view{} : piece.substr(eq + 1);
}

// `base` followed by "?" and the kept pieces, or `base` alone without any.
std::string with_query(std::string_view base, const std::vector<std::string_view>& kept) {
    std::string out(base);
    if (!kept.empty()) {
        out.push_back('?');
        out.append(base::text::join(kept, "&"));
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
    return base::percent_decode(s, false);
}

std::optional<std::size_t> find_userinfo_end(std::string_view rest) {
    const std::size_t authority_end = std::min(first_of<'/', '?', '#'>(rest), rest.size());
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
        const std::size_t cut = first_of<'#', '/'>(rest);
        const std::size_t last = question == std::string_view::npos ? rest.rfind('@')
                                 : question == 0                    ? std::string_view::npos
                                                                    : rest.rfind('@', question - 1);
        if (last != std::string_view::npos && cut != std::string_view::npos && last > cut)
            at = last;
    }
    if (!at && question != std::string_view::npos) {
        // A password holding "?": the last "@" before the query's first "=", "/" or "&".
        const std::size_t stop = first_of<'=', '/', '&'>(rest, question + 1);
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

// Calls fn(piece, lower-cased name) for each piece of a query split at every
// "&", empty pieces included, in order: the one reading of query names.
template <class Fn>
void for_each_param(std::string_view query, Fn&& fn) {
    std::size_t start = 0;
    while (true) {
        const std::size_t amp = query.find('&', start);
        const std::string_view piece = query.substr(
            start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
        const LowerName name(piece_name(piece));
        fn(piece, name.view());
        if (amp == std::string_view::npos) return;
        start = amp + 1;
    }
}

bool is_sas_name(std::string_view lower_name) {
    return std::find(kSasNames.begin(), kSasNames.end(), lower_name) != kSasNames.end();
}

// The names that make others secret within one query, and whether any of
// those others is there.
struct QueryContext {
    bool sig = false;
    bool sv = false;
    bool state = false;
    bool sas_field = false;
    bool code = false;
    void see(std::string_view lower_name) {
        sig = sig || lower_name == "sig";
        sv = sv || lower_name == "sv";
        state = state || lower_name == "state";
        sas_field = sas_field || is_sas_name(lower_name);
        code = code || lower_name == "code";
    }
    // Whether a name that is not secret by itself is secret in this query.
    bool makes_secret() const { return (sig && sv && sas_field) || (state && code); }
};

// Whether a lower-cased name holds "passw", "secret" or "token" (in one
// scan: query names are short, and most hold none of them), where "passw"
// stands for the "password" and "passwd" it begins.
bool holds_secret_word(std::string_view n) {
    for (std::size_t i = 0; i < n.size(); ++i) {
        const std::string_view rest = n.substr(i);
        switch (n[i]) {
            case 'p':
                if (rest.starts_with("password") || rest.starts_with("passwd")) return true;
                break;
            case 's':
                if (rest.starts_with("secret")) return true;
                break;
            case 't':
                if (rest.starts_with("token")) return true;
                break;
            default:
                break;
        }
    }
    return false;
}

bool is_secret_lower(std::string_view n) {
    for (std::string_view secret : kSecretNames) {
        if (secret == n) return true;
    }
    if (n.starts_with("x-amz-") || n.starts_with("x-goog-")) return true;
    return holds_secret_word(n);
}

bool is_secret_in(std::string_view lower_name, const QueryContext& query) {
    if (is_secret_lower(lower_name)) return true;
    if (query.sig && query.sv && is_sas_name(lower_name)) return true;
    return query.state && lower_name == "code";
}

// The pieces of a query that `strip_secret_params` keeps, or nothing when it
// keeps them all (found without an allocation).
std::optional<std::vector<std::string_view>> pieces_without_secrets(std::string_view query) {
    QueryContext context;
    bool removes = false;
    for_each_param(query, [&](std::string_view piece, std::string_view name) {
        context.see(name);
        removes = removes || piece.empty() || is_secret_lower(name);
    });
    if (!removes && !context.makes_secret()) return std::nullopt;
    std::vector<std::string_view> kept;
    for_each_param(query, [&](std::string_view piece, std::string_view name) {
        if (!piece.empty() && !is_secret_in(name, context)) kept.push_back(piece);
    });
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
            if (is_password_item(ItemName(piece))) {
                query_password = percent_decode(piece_value(piece));
            } else {
                kept.push_back(piece);
            }
        }
        host_part = with_query(parts->host.substr(0, q), kept);
    }

    SplitAddress out;
    out.address.reserve(address.size() + 1);
    out.address.append(parts->scheme);
    out.address.append("://");
    if (!parts->user.empty()) {
        out.address.append(parts->user);
        out.address.push_back('@');
    }
    out.address.append(host_part);
    if (parts->has_userinfo && parts->user.empty()) {
        // Without a user the "@" goes, unless the rest would then read as
        // user information of its own ("mysql://:pw@h/x:y@z" must not become
        // an address whose "x:y" is taken for a user and password when it
        // is read again): then an empty user information stays in front.
        const auto again = url_parts(out.address);
        if (again && again->has_userinfo) out.address.insert(parts->scheme.size() + 3, "@");
    }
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
    rest = npos_safe(rest, first_of<'?', '#'>(rest));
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
    const LowerName lower(name);
    return is_secret_lower(lower.view());
}

bool is_secret_param(std::string_view lower_name, std::span<const std::string> lower_names) {
    QueryContext context;
    for (const std::string& n : lower_names) context.see(n);
    return is_secret_in(lower_name, context);
}

std::vector<std::string> query_param_names(std::string_view query) {
    std::vector<std::string> names;
    for_each_param(query,
                   [&](std::string_view, std::string_view name) { names.emplace_back(name); });
    return names;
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
            for_each_param(parts->host.substr(q + 1), [&](std::string_view piece,
                                                          std::string_view) {
                split_changes = split_changes || piece.empty() || is_password_item(ItemName(piece));
            });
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
        const ItemName name(piece);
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
                const ItemName name(piece);
                if (text::eq_ignore_ascii_case(name, "passwd") ||
                    text::eq_ignore_ascii_case(name, "pwd")) {
                    split->password = percent_decode(piece_value(piece));
                    break;
                }
            }
        }
    }
    strip_secret_params(split->address);
    // What the removals bare (a blank before a dropped fragment or item, an
    // item left empty) would go when the address is split again: split it
    // again until it stays, so that a shown or saved address is final.
    for (int round = 0; round < 4; ++round) {
        const std::string_view shown = text::trim(split->address);
        auto again = split_url_credentials(shown);
        if (!again) break;
        strip_secret_params(again->address);
        if (again->address == split->address) break;
        split->address = std::move(again->address);
    }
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
    return !param.empty() && !names_one_of(ItemName(param), kPostgresSecretSettings);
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
        // The blank a dropped fragment leaves at the end goes too, as it
        // would when the text is shown and hidden again.
        const std::string_view whole = text::trim(cleaned);
        const std::size_t q = whole.find('?');
        if (q == std::string_view::npos) return std::string(whole);
        return with_query(whole.substr(0, q), kept_settings(whole.substr(q + 1)));
    }
    for (std::string_view prefix : {"postgresql:", "postgres:", "pg:"}) {
        if (!text::starts_with_ignore_case(t, prefix)) continue;
        std::string settings =
            split_postgres_password(text::trim(t.substr(prefix.size())), kPostgresSecretSettings)
                .address;
        if (settings.empty()) return std::nullopt;
        // A first key beginning with "//" must not turn the text into a URL.
        return (settings.starts_with("//") ? "postgres: " : "postgres:") + settings;
    }
    return std::nullopt;
}

}  // namespace credentials

}  // namespace orvella::data::db
