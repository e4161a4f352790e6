#pragma once
// QGIS filter expressions (layer subset strings, rule filters) and data-source
// settings, as far as this system's definition queries can take them over:
// the tokenizer refuses, as a whole, any expression that uses more than field
// names, text and number literals, comparisons, AND, OR, NOT, IN, LIKE,
// IS NULL, parentheses and lists. The token list is then written back as a
// definition query or read as a simple "field = value" / "field IN (...)"
// value filter.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvella::map::qgis {

enum class QgisTokenKind : std::uint8_t {
    Field = 0,  // a field name: a bare word that is no keyword, or a double-quoted name
    Text = 1,   // a single-quoted text literal
    Plain = 2,  // an operator, parenthesis, comma, keyword, number or boolean
};

// Field and Text tokens hold their unquoted text; Plain tokens the text to write.
struct QgisToken {
    QgisTokenKind kind = QgisTokenKind::Plain;
    std::string text;
    bool operator==(const QgisToken&) const = default;
};

inline constexpr std::size_t kMaxExpressionTokens = 2000;

// The tokens of an expression, white space dropped. None for a refused
// expression (a character outside the subset, an unclosed quote, a lone "!",
// a "-" that starts no number, a number that does not read, a function call,
// more than kMaxExpressionTokens tokens) and for one without any token.
// Invalid UTF-8 is read as U+FFFD and so refused.
std::optional<std::vector<QgisToken>> tokenize_expression(std::string_view expression);

}  // namespace orvella::map::qgis

namespace orvella::map {

// Reads a quoted token from `chars`, whose position `open` holds the opening
// quote `quote`: the text up to the closing quote, a doubled quote standing
// for one quote character, and the position after the closing quote. None when
// the list ends before the quote closes (or `open` is past the end).
std::optional<std::pair<std::u32string, std::size_t>> read_quoted_token(
    std::span<const char32_t> chars, std::size_t open, char32_t quote);

// Longest expression text (bytes, after trimming) the conversions take.
inline constexpr std::size_t kMaxExpressionBytes = 10'000;

// An expression rewritten as a definition query: field names in double quotes
// (any double quote inside dropped), texts in single quotes (single quotes
// doubled), other tokens as they stand, all separated by single spaces. None
// for a blank or too long text or one the tokenizer refuses.
std::optional<std::string> expression_to_sql(std::string_view expression);

// A field and the values it is compared with by "field = value" or
// "field IN (value, ...)" (IN in capitals, at least one value). Values are
// texts or numbers, numbers as written. None for any other shape.
struct ValueFilter {
    std::string field;
    std::vector<std::string> values;
    bool operator==(const ValueFilter&) const = default;
};
std::optional<ValueFilter> parse_value_filter(std::string_view expression);
// The same over a token list (the tokenizer writes keywords in capitals).
std::optional<ValueFilter> value_filter_of_tokens(std::span<const qgis::QgisToken> tokens);

// The value of the first pair whose key is exactly `key`; none when there is
// no such pair or its value is empty.
std::optional<std::string> uri_param(std::span<const std::pair<std::string, std::string>> params,
                                     std::string_view key);

}  // namespace orvella::map
