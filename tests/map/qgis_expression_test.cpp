/*
 * Checks the path from a QGIS filter expression to something the map can use. tokenize_expression
 * splits the text into field, text and plain tokens in a uniform spelling, and gives nothing if
 * any part is unsupported. expression_to_sql and parse_value_filter take expression text and yield
 * SQL or a field with its accepted values, while value_filter_of_tokens starts from tokens already
 * made. The quoted token reader and the lookup of source parameters are tested on their own.
 */
#include "map/qgis_expression.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using orvella::map::qgis::QgisToken;
using orvella::map::qgis::QgisTokenKind;

QgisToken qe_f(std::string t) {
    return {QgisTokenKind::Field, std::move(t)};
}
QgisToken qe_t(std::string t) {
    return {QgisTokenKind::Text, std::move(t)};
}
// Plain tokens cover operators, brackets, commas, numbers and keywords. Tests compare the kind as
// well as the text, so a quoted 'a' and a field a are never mistaken for each other.
QgisToken qe_p(std::string t) {
    return {QgisTokenKind::Plain, std::move(t)};
}

std::string qe_repeat(std::string_view piece, std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += piece;
    return s;
}

TEST(QgisTokenize, Table) {
    using Tokens = std::vector<QgisToken>;
    struct Case {
        std::string expression;
        std::optional<Tokens> tokens;
    };
    // Keywords and exponents are rewritten, other numbers keep their spelling: 1e3 becomes 1000
    // but 007 and 1.50 stay. 1.5e400 is too large for a double and keeps its text. A minus is
    // accepted only right before a digit, so "x -5" gives two tokens and "x - 5" is refused. Words
    // outside the keyword set, such as BETWEEN, come out as fields. One unsupported character
    // rejects the whole expression.
    const Case cases[] = {
        {R"("name" = 'O''Brien' AND pop >= 1e3)",
         Tokens{qe_f("name"), qe_p("="), qe_t("O'Brien"), qe_p("AND"), qe_f("pop"), qe_p(">="),
                qe_p("1000")}},
        {"kind in ('a','b')",
         Tokens{qe_f("kind"), qe_p("IN"), qe_p("("), qe_t("a"), qe_p(","), qe_t("b"), qe_p(")")}},
        {"x IS NOT null", Tokens{qe_f("x"), qe_p("IS"), qe_p("NOT"), qe_p("NULL")}},
        {"flag = True", Tokens{qe_f("flag"), qe_p("="), qe_p("true")}},
        {"flag=FALSE", Tokens{qe_f("flag"), qe_p("="), qe_p("false")}},
        {"name ILIKE 'a%'", Tokens{qe_f("name"), qe_p("LIKE"), qe_t("a%")}},
        {"a<>b<=c<d>e>=f==g",
         Tokens{qe_f("a"), qe_p("<>"), qe_f("b"), qe_p("<="), qe_f("c"), qe_p("<"), qe_f("d"),
                qe_p(">"), qe_f("e"), qe_p(">="), qe_f("f"), qe_p("="), qe_p("="), qe_f("g")}},
        {"x != 3", Tokens{qe_f("x"), qe_p("!="), qe_p("3")}},
        {"-5", Tokens{qe_p("-5")}},
        {"x -5", Tokens{qe_f("x"), qe_p("-5")}},
        {"007 1.50 1.", Tokens{qe_p("007"), qe_p("1.50"), qe_p("1.")}},
        {"1.5e400", Tokens{qe_p("1.5e400")}},
        {"1e-7 2.5E-3 1E+2", Tokens{qe_p("0.0000001"), qe_p("0.0025"), qe_p("100")}},
        // An "e" without exponent digits is no part of the number.
        {"1e", Tokens{qe_p("1"), qe_f("e")}},
        {"Straße = 'x'", Tokens{qe_f("Straße"), qe_p("="), qe_t("x")}},
        {"_a1 x²", Tokens{qe_f("_a1"), qe_f("x²")}},
        // U+3000 and U+00A0 are white space.
        {"a\u3000=\u00a0'b'", Tokens{qe_f("a"), qe_p("="), qe_t("b")}},
        {R"("a""b" = 'c''')", Tokens{qe_f("a\"b"), qe_p("="), qe_t("c'")}},
        {"BETWEEN", Tokens{qe_f("BETWEEN")}},
        {"upper(name) = 'A'", std::nullopt},
        {"upper (name) = 'A'", std::nullopt},
        {"a + 1 > 2", std::nullopt},
        {R"("a" || "b")", std::nullopt},
        {"x ! = 3", std::nullopt},
        {"x - 5", std::nullopt},
        {"1.2.3", std::nullopt},
        {"'abc", std::nullopt},
        {"\"abc", std::nullopt},
        {"a.b", std::nullopt},
        {"$area", std::nullopt},
        {"@var", std::nullopt},
        {"x = \xff", std::nullopt},
        {"", std::nullopt},
        {" \t\n ", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(orvella::map::qgis::tokenize_expression(c.expression), c.tokens) << c.expression;
}

TEST(QgisTokenize, TokenLimit) {
    const std::string at_limit = qe_repeat("x ", 2000);
    const auto tokens = orvella::map::qgis::tokenize_expression(at_limit);
    ASSERT_TRUE(tokens);
    EXPECT_EQ(tokens->size(), 2000u);
    // The repeated piece ends in a blank, so the added x is a token of its own, number 2001, and
    // the whole expression is refused rather than cut.
    EXPECT_FALSE(orvella::map::qgis::tokenize_expression(at_limit + "x"));
}

TEST(ReadQuotedToken, Table) {
    struct Case {
        std::u32string chars;
        std::size_t open;
        char32_t quote;
        std::optional<std::pair<std::u32string, std::size_t>> result;
    };
    // The number in each result is the index just past the closing quote, where a caller would
    // read on: in "x 'y' z" the token opens at 2, closes at 4 and gives 5. A start at or past the
    // end of the text gives nothing.
    const Case cases[] = {
        {U"'it''s'", 0, U'\'', std::pair{std::u32string(U"it's"), std::size_t{7}}},
        {U"x 'y' z", 2, U'\'', std::pair{std::u32string(U"y"), std::size_t{5}}},
        {U"\"a\"\"b\"", 0, U'"', std::pair{std::u32string(U"a\"b"), std::size_t{6}}},
        {U"''", 0, U'\'', std::pair{std::u32string(), std::size_t{2}}},
        // The other quote character is ordinary text.
        {U"'a\"b'", 0, U'\'', std::pair{std::u32string(U"a\"b"), std::size_t{5}}},
        {U"'abc", 0, U'\'', std::nullopt},
        // A doubled quote at the very end does not close the token.
        {U"'ab''", 0, U'\'', std::nullopt},
        {U"'", 0, U'\'', std::nullopt},
        {U"", 0, U'\'', std::nullopt},
    };
    for (const auto& c : cases) {
        const auto got = orvella::map::read_quoted_token(c.chars, c.open, c.quote);
        EXPECT_EQ(got, c.result) << std::string(c.chars.begin(), c.chars.end());
    }
}

TEST(ExpressionToSql, Table) {
    struct Case {
        std::string expression;
        std::optional<std::string> sql;
    };
    // Two quotes and 9998 letters make 10000 characters, the longest input accepted here; the row
    // with one more is refused.
    const std::string long_name = "\"" + qe_repeat("a", 9998) + "\"";
    // The SQL is built from tokens joined by single blanks, which is why brackets and commas stand
    // apart. Field names gain double quotes even when written bare, and a quote inside a text
    // value is doubled again after the tokenizer has undone it.
    const Case cases[] = {
        {R"("name"='O''Neil')", R"("name" = 'O''Neil')"},
        {"  pop >= 1e3 AND kind IN ('a','b')  ", R"("pop" >= 1000 AND "kind" IN ( 'a' , 'b' ))"},
        {R"("a""b" = 1)", R"("ab" = 1)"},
        {"x IS NOT null", R"("x" IS NOT NULL)"},
        {long_name, long_name},
        {long_name + "a", std::nullopt},
        {"   ", std::nullopt},
        {"", std::nullopt},
        {"upper(x) = 1", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(orvella::map::expression_to_sql(c.expression), c.sql) << c.expression;
}

TEST(ParseValueFilter, Table) {
    using orvella::map::ValueFilter;
    struct Case {
        std::string expression;
        std::optional<ValueFilter> filter;
    };
    // Values are kept as text whether quoted or numeric, so 3 becomes "3" and -1e3 becomes
    // "-1000". The whole expression must match one of the two shapes: anything after the closing
    // bracket, an empty list or a stray comma is refused. So is a value that is a field or a
    // keyword, such as other or true.
    const Case cases[] = {
        {R"("kind" IN ('a', 'b', 3))", ValueFilter{"kind", {"a", "b", "3"}}},
        // The tokenizer writes keywords in capitals.
        {"kind in ('a')", ValueFilter{"kind", {"a"}}},
        {R"( "kind" = 'x' )", ValueFilter{"kind", {"x"}}},
        {"kind = 2.50", ValueFilter{"kind", {"2.50"}}},
        {"kind = -1e3", ValueFilter{"kind", {"-1000"}}},
        {"kind IN ()", std::nullopt},
        {"kind IN ('a',)", std::nullopt},
        {"kind IN (,'a')", std::nullopt},
        {"kind IN ('a' 'b')", std::nullopt},
        {"kind IN ('a') AND x = 1", std::nullopt},
        {"kind IN ('a' = 'b')", std::nullopt},
        {"kind = other", std::nullopt},
        {"kind = true", std::nullopt},
        {"kind > 3", std::nullopt},
        {"kind = 3 AND x = 2", std::nullopt},
        {"'kind' = 3", std::nullopt},
        {"kind = ", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(orvella::map::parse_value_filter(c.expression), c.filter) << c.expression;

    // A lower-case keyword (as another tokenizer might leave it) is refused.
    const std::vector<QgisToken> lower = {qe_f("kind"), qe_p("in"), qe_p("("), qe_t("a"),
                                          qe_p(")")};
    EXPECT_FALSE(orvella::map::value_filter_of_tokens(lower));
    const std::vector<QgisToken> upper = {qe_f("kind"), qe_p("IN"), qe_p("("), qe_t("a"),
                                          qe_p(")")};
    // The same tokens with IN in capitals pass, so the refusal above comes from the case of the
    // keyword alone.
    EXPECT_EQ(orvella::map::value_filter_of_tokens(upper), (ValueFilter{"kind", {"a"}}));
}

TEST(UriParam, FirstExactKeyAndEmptyIsAbsent) {
    // The first of two equal keys wins, so layer gives roads. A key with an empty value looks the
    // same to the caller as a missing one, and case matters: Url does not answer for url.
    const std::vector<std::pair<std::string, std::string>> params = {
        {"layer", "roads"}, {"table", ""}, {"layer", "rivers"}, {"Url", "x"}};
    EXPECT_EQ(orvella::map::uri_param(params, "layer"), std::optional<std::string>("roads"));
    EXPECT_EQ(orvella::map::uri_param(params, "table"), std::nullopt);
    EXPECT_EQ(orvella::map::uri_param(params, "url"), std::nullopt);
    EXPECT_EQ(orvella::map::uri_param(params, "srid"), std::nullopt);
}

}  // namespace
