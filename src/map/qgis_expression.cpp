/*
 * Turns filter text into a flat token list, and that list into either a query text or a field with
 * its values. expression_to_sql and parse_value_filter both trim their input and pass it to
 * qgis::tokenize_expression, and a refusal there comes back as an empty optional. The tokenizer
 * decodes the bytes once, so its positions count characters, not bytes, and each reader it calls
 * reports where reading goes on. Quotes are taken off while reading and put back while writing, so
 * token text is unquoted in between.
 */
#include "map/qgis_expression.hpp"

#include <cmath>

#include "base/numparse.hpp"
#include "base/numtext.hpp"
#include "base/text.hpp"

namespace orvella::map {

namespace {

namespace text = base::text;
using qgis::QgisToken;
using qgis::QgisTokenKind;

// The kind is compared as well as the text, so the literal '=' or a field named "IN" is not taken
// for the operator.
bool is_plain(const QgisToken& t, std::string_view s) {
    return t.kind == QgisTokenKind::Plain && t.text == s;
}

// A value of a value filter: a text literal, or a number as it was written.
std::optional<std::string> filter_value(const QgisToken& t) {
    // A text literal is accepted whatever it holds, so '5' and 5 both give the value 5.
    if (t.kind == QgisTokenKind::Text) return t.text;
    if (t.kind != QgisTokenKind::Plain) return std::nullopt;
    base::NumberOptions opt;
    opt.allow_inf_nan = false;
    // Operators and keywords are Plain too, and this parse is what turns them away. Its result is
    // only a test: the written text is returned, so 1.50 stays 1.50.
    if (!base::parse_f64(t.text, opt)) return std::nullopt;
    return t.text;
}

}  // namespace

// The character at `open` is taken to be the quote without a check. For 'it''s' with `open` at 0
// the result is it's and position 7, just past the closing quote.
std::optional<std::pair<std::u32string, std::size_t>> read_quoted_token(
    std::span<const char32_t> chars, std::size_t open, char32_t quote) {
    std::u32string out;
    std::size_t i = open + 1;
    while (i < chars.size()) {
        if (chars[i] == quote) {
            // The look ahead must come before the return below, or the first half of a doubled
            // quote would end the token.
            if (i + 1 < chars.size() && chars[i + 1] == quote) {
                out.push_back(quote);
                i += 2;
                continue;
            }
            return std::pair{std::move(out), i + 1};
        }
        out.push_back(chars[i]);
        ++i;
    }
    return std::nullopt;
}

std::optional<std::string> expression_to_sql(std::string_view expression) {
    const std::string_view trimmed = text::trim(expression);
    // The length is tested before tokenizing, so an over-long text costs no decoding.
    if (trimmed.empty() || trimmed.size() > kMaxExpressionBytes) return std::nullopt;
    const auto tokens = qgis::tokenize_expression(trimmed);
    if (!tokens) return std::nullopt;
    std::string out;
    out.reserve(trimmed.size() + 2 * tokens->size());
    for (std::size_t i = 0; i < tokens->size(); ++i) {
        const QgisToken& t = (*tokens)[i];
        // The space keeps neighbouring tokens apart whatever the input's own spacing was: a=1
        // becomes "a" = 1.
        if (i > 0) out.push_back(' ');
        switch (t.kind) {
            case QgisTokenKind::Field:
                // A quote inside a name cannot be written back safely in a
                // double-quoted name, so it is dropped.
                out.push_back('"');
                for (const char c : t.text) {
                    if (c != '"') out.push_back(c);
                }
                out.push_back('"');
                break;
            case QgisTokenKind::Text:
                out.push_back('\'');
                // Doubling undoes what read_quoted_token did: the token it's is written as
                // 'it''s'.
                for (const char c : t.text) {
                    out.push_back(c);
                    if (c == '\'') out.push_back('\'');
                }
                out.push_back('\'');
                break;
            case QgisTokenKind::Plain:
                out += t.text;
                break;
        }
    }
    return out;
}

std::optional<ValueFilter> value_filter_of_tokens(std::span<const QgisToken> t) {
    // With at least three tokens, the accesses to t[1] and t[2] below stay in range.
    if (t.size() < 3 || t[0].kind != QgisTokenKind::Field) return std::nullopt;
    ValueFilter out{t[0].text, {}};
    if (t.size() == 3 && is_plain(t[1], "=")) {
        auto v = filter_value(t[2]);
        if (!v) return std::nullopt;
        out.values.push_back(std::move(*v));
        return out;
    }
    // field IN ( v [, v]* ): values at the even offsets from 3, separators
    // between them, ")" last.
    if (t.size() < 5 || !is_plain(t[1], "IN") || !is_plain(t[2], "(") || !is_plain(t.back(), ")")) {
        return std::nullopt;
    }
    const std::size_t last = t.size() - 1;
    // For a IN (1, 2) there are seven tokens and `last` is 6: offsets 3 and 5 are values, offset 4
    // must be the comma.
    for (std::size_t i = 3; i < last; ++i) {
        if ((i - 3) % 2 == 1) {
            if (!is_plain(t[i], ",")) return std::nullopt;
            continue;
        }
        auto v = filter_value(t[i]);
        if (!v) return std::nullopt;
        out.values.push_back(std::move(*v));
    }
    // A list that ends on a separator ("(a, )") is no list.
    if ((last - 3) % 2 == 0) return std::nullopt;
    return out;
}

// Blank text needs no test of its own, since the tokenizer gives none when it finds no token.
std::optional<ValueFilter> parse_value_filter(std::string_view expression) {
    const auto tokens = qgis::tokenize_expression(text::trim(expression));
    if (!tokens) return std::nullopt;
    return value_filter_of_tokens(*tokens);
}

std::optional<std::string> uri_param(std::span<const std::pair<std::string, std::string>> params,
                                     std::string_view key) {
    for (const auto& [k, v] : params) {
        if (k == key) {
            // The first match decides: an empty value ends the search even if a later pair repeats
            // the key with a value.
            if (v.empty()) return std::nullopt;
            return v;
        }
    }
    return std::nullopt;
}

}  // namespace orvella::map

namespace orvella::map::qgis {

namespace {

namespace text = base::text;

bool is_digit(char32_t c) {
    return c >= U'0' && c <= U'9';
}
bool is_ascii_letter(char32_t c) {
    return (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z');
}
using text::is_alphabetic;
using text::is_numeric;
// A digit cannot start a word, only continue it: _id2 is one word, while 2a reads as the number 2
// followed by the word a.
bool starts_word(char32_t c) {
    return is_ascii_letter(c) || c == U'_' || (c >= 0xAA && is_alphabetic(c));
}
bool continues_word(char32_t c) {
    return is_ascii_letter(c) || is_digit(c) || c == U'_' || is_alphabetic(c) ||
           (c >= 0xB2 && is_numeric(c));
}

std::u32string decode(std::string_view s) {
    std::u32string out;
    // A code point takes at least one byte, so the byte count is always room enough.
    out.reserve(s.size());
    while (!s.empty()) {
        const text::Decoded d = text::decode_one(s);
        out.push_back(d.valid ? d.cp : text::kReplacement);
        // The loop ends only because each step consumes at least one byte, for invalid input too.
        s.remove_prefix(d.len);
    }
    return out;
}

std::string utf8(std::u32string_view chars) {
    std::string out;
    for (const char32_t c : chars) text::append_utf8(out, c);
    return out;
}

// Keywords in capitals and what they become; every other bare word is a field.
std::optional<std::string_view> keyword(std::string_view upper) {
    // The caller must pass capitals, as the comparison is exact. The views returned point at
    // string literals, so they outlive the call.
    static constexpr std::pair<std::string_view, std::string_view> kWords[] = {
        {"AND", "AND"},   {"OR", "OR"},      {"NOT", "NOT"},   {"IN", "IN"},
        {"IS", "IS"},     {"LIKE", "LIKE"},  {"NULL", "NULL"}, {"ILIKE", "LIKE"},
        {"TRUE", "true"}, {"FALSE", "false"}};
    for (const auto& [word, token] : kWords) {
        if (upper == word) return token;
    }
    return std::nullopt;
}

// The number starting at `at` (an optional "-" and a digit there), or none
// when its text does not read as a number.
std::optional<std::string> read_number(std::u32string_view s, std::size_t& at) {
    // The caller guarantees a digit at `at`, or a minus with a digit after it, which is why the
    // first characters are indexed without a bounds check.
    std::size_t i = at;
    if (s[i] == U'-') ++i;
    ++i;  // the first digit
    while (i < s.size() && (is_digit(s[i]) || s[i] == U'.')) ++i;
    bool has_exponent = false;
    if (i < s.size() && (s[i] == U'e' || s[i] == U'E')) {
        std::size_t j = i + 1;
        if (j < s.size() && (s[j] == U'+' || s[j] == U'-')) ++j;
        // An "e" belongs to the number only when a digit follows, after an optional sign. In 2e
        // the number is 2 and the e is left for the word reader.
        if (j < s.size() && is_digit(s[j])) {
            while (j < s.size() && is_digit(s[j])) ++j;
            i = j;
            has_exponent = true;
        }
    }
    // Only ASCII was taken, so each character is one byte.
    std::string taken;
    for (std::size_t k = at; k < i; ++k) taken.push_back(static_cast<char>(s[k]));
    at = i;
    base::NumberOptions opt;
    opt.allow_plus = false;
    opt.allow_inf_nan = false;
    const auto value = base::parse_f64(taken, opt);
    if (!value) return std::nullopt;
    // Only numbers with an exponent are rewritten, so 1.50 keeps its form while 1.5e3 goes through
    // plain_number. A value that is not finite keeps its written text.
    if (has_exponent && std::isfinite(*value)) return base::plain_number(*value);
    return taken;
}

}  // namespace

std::optional<std::vector<QgisToken>> tokenize_expression(std::string_view expression) {
    const std::u32string s = decode(expression);
    std::vector<QgisToken> out;
    std::size_t at = 0;
    while (true) {
        while (at < s.size() && text::is_white_space(s[at])) ++at;
        if (at >= s.size()) break;
        const char32_t c = s[at];
        // At the end of the text this is NUL, which matches none of the comparisons below, so they
        // need no bounds check.
        const char32_t next = at + 1 < s.size() ? s[at + 1] : U'\0';
        if (c == U'<' || c == U'>' || c == U'!') {
            // The two-character operators are tried first, so <> is one token and not < followed
            // by >.
            const bool pair = next == U'=' || (c == U'<' && next == U'>');
            if (c == U'!' && !pair) return std::nullopt;
            out.push_back({QgisTokenKind::Plain, utf8(s.substr(at, pair ? 2 : 1))});
            at += pair ? 2 : 1;
        } else if (c == U'=' || c == U'(' || c == U')' || c == U',') {
            out.push_back({QgisTokenKind::Plain, std::string(1, static_cast<char>(c))});
            ++at;
        } else if (c == U'"' || c == U'\'') {
            auto quoted = read_quoted_token(s, at, c);
            if (!quoted) return std::nullopt;
            out.push_back(
                {c == U'"' ? QgisTokenKind::Field : QgisTokenKind::Text, utf8(quoted->first)});
            at = quoted->second;
        } else if (is_digit(c) || (c == U'-' && is_digit(next))) {
            // read_number moves `at` past the number itself, unlike the quoted branch, which
            // copies the new position over.
            auto number = read_number(s, at);
            if (!number) return std::nullopt;
            out.push_back({QgisTokenKind::Plain, std::move(*number)});
        } else if (starts_word(c)) {
            const std::size_t from = at;
            ++at;
            while (at < s.size() && continues_word(s[at])) ++at;
            std::string word = utf8(s.substr(from, at - from));
            // Case is ignored here, so and, And and AND all become AND. A quoted "and" went
            // through the quote branch and stays a field.
            if (const auto kw = keyword(text::ascii_uppercase(word))) {
                out.push_back({QgisTokenKind::Plain, std::string(*kw)});
            } else {
                // A second cursor looks past white space without consuming it. Keywords never get
                // here, so IN ( and NOT ( pass while lower (x) is refused.
                std::size_t look = at;
                while (look < s.size() && text::is_white_space(s[look])) ++look;
                // A function call: nothing a definition query can express.
                if (look < s.size() && s[look] == U'(') return std::nullopt;
                out.push_back({QgisTokenKind::Field, std::move(word)});
            }
        } else {
            return std::nullopt;
        }
        // Tested after each token, so the list never grows more than one past the limit.
        if (out.size() > kMaxExpressionTokens) return std::nullopt;
    }
    if (out.empty()) return std::nullopt;
    return out;
}

}  // namespace orvella::map::qgis
