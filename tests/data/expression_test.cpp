/*
 * Checks filter expressions from text to selected rows: which texts are refused and with what
 * message, what tree an accepted text becomes, and what truth value that tree gives for a row.
 * Parsing needs a dataset, because field names are resolved against its fields, so the tests build
 * small datasets first and then evaluate against the same one. Most checks run through tables of
 * cases, with helpers that turn a parse result into a string or an optional. Evaluation has three
 * outcomes, and row selection keeps a row only when the outcome is True.
 */
#include "data/expression.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using orvella::data::CompareOp;
using orvella::data::Dataset;
using orvella::data::Field;
using orvella::data::FieldType;
using orvella::data::FilterExpression;
using orvella::data::Truth;
using orvella::data::Value;
using orvella::geom::GeometryType;

// Fields: pop (Integer), name (Text), land use (Text), code (Text), flag
// (Boolean), x (Double), a, b, c (Integer), or, not (Integer).
Dataset make_dataset() {
    // "land use" holds a blank, so an expression can reach it only in double quotes, while "or"
    // and "not" share their spelling with keywords and test how the parser tells the two apart.
    std::vector<Field> fields;
    // The order sets the attribute indexes. MissingRowsAndFieldsReadAsNull relies on pop being
    // first and name coming after it, so add new fields at the end.
    for (auto [n, t] :
         std::vector<std::pair<const char*, FieldType>>{{"pop", FieldType::Integer},
                                                        {"name", FieldType::Text},
                                                        {"land use", FieldType::Text},
                                                        {"code", FieldType::Text},
                                                        {"flag", FieldType::Boolean},
                                                        {"x", FieldType::Double},
                                                        {"a", FieldType::Integer},
                                                        {"b", FieldType::Integer},
                                                        {"c", FieldType::Integer},
                                                        {"or", FieldType::Integer},
                                                        {"not", FieldType::Integer}}) {
        fields.push_back(Field{n, t, std::nullopt});
    }
    return Dataset("t", GeometryType::None, std::move(fields));
}

// One row whose field `field` holds `v`, every other field Null.
Dataset one_row(const std::string& field, Value v) {
    Dataset ds = make_dataset();
    // One default Value per field, which reads as Null, keeps the row as long as the field list.
    std::vector<Value> attrs(ds.fields.size());
    // The lookup result is dereferenced unchecked, so `field` must name a field of make_dataset.
    attrs[*ds.field_index(field)] = std::move(v);
    ds.push_feature(std::nullopt, std::move(attrs));
    return ds;
}

// Folds both outcomes into one string, so a single comparison covers success and refusal.
// "(parsed)" stands for success and must not equal any real error message.
std::string parse_error(const std::string& text) {
    const Dataset ds = make_dataset();
    const auto r = FilterExpression::parse(text, ds);
    return r ? std::string("(parsed)") : r.error();
}

// One refused text and the complete message expected for it; the comparison is exact, so a change
// of wording in the parser has to be matched here.
struct Refusal {
    std::string text;
    std::string message;
};

TEST(FilterExpressionParse, RefusesWithTheSystemsWords) {
    // The message shows where reading stopped. In "pop > 1e-5" the number ends before the minus,
    // leaving '1e'. In "x => 1" the '=' is taken as the operator, so '>' stands where a value
    // belongs. In "name = 'O''" the doubled quote is an escaped quote, so the text never closes.
    // Double quotes mark a field name, which is why "farm" in them is no value. A byte that is not
    // valid UTF-8 is reported as U+FFFD, the bytes ef bf bd.
    const std::vector<Refusal> cases = {
        {"", "the expression is empty"},
        {" \t\n\u00a0\u3000", "the expression is empty"},
        {"name = 'abc", "unterminated quote"},
        {"name = \"abc", "unterminated quote"},
        {"name = 'O''", "unterminated quote"},
        {"name = farm", "expected a value, found 'farm'"},
        {"name = \"farm\"", "expected a value, found \"farm\""},
        {"pop > 1e-5", "bad number '1e'"},
        {"x = - 5", "bad number '-'"},
        {"x = .", "bad number '.'"},
        {"x = 1.2.3", "bad number '1.2.3'"},
        {"x ! 1", "unexpected '!'"},
        {"x !", "unexpected '!'"},
        {"x => 1", "expected a value, found '>'"},
        {"x = 1 @", "unexpected '@'"},
        {"x = 1 \xe2\x82\xac", "unexpected '\xe2\x82\xac'"},
        {"x = 1 \xff", "unexpected '\xef\xbf\xbd'"},
        {"x = 1; x = 2", "unexpected ';'"},
        {"(a = 1", "missing ')'"},
        {"a = 1)", "unexpected ')'"},
        {"a = 1 b", "unexpected 'b'"},
        {"a = 1 2.5", "unexpected 2.5"},
        {"a = 1 'q'", "unexpected 'q'"},
        {"a = 1 ,", "unexpected ','"},
        {"a = 1 (", "unexpected '('"},
        {"a = 1 >=", "unexpected '>='"},
        {"a =", "expected a value, found the end"},
        {"a", "expected an operator, found the end"},
        {"a 1", "expected an operator, found 1"},
        {"= 1", "expected a field name, found '='"},
        {"", "the expression is empty"},
        {"a = 1 AND", "expected a field name, found the end"},
        {"NOT", "expected a field name, found the end"},
        {"zz = 1", "no field named 'zz'"},
        {"\"zz top\" = 1", "no field named 'zz top'"},
        {"a IN ()", "expected a value, found ')'"},
        {"a IN (1 2)", "expected ',' or ')', found 2"},
        {"a IN (100000 2", "expected ',' or ')', found 2"},
        {"a IN (1,", "expected a value, found the end"},
        {"a IN 1", "expected '(' after IN"},
        {"a NOT IS NULL", "expected LIKE or IN after NOT"},
        {"a NOT = 1", "expected LIKE or IN after NOT"},
        {"a IS NOT 1", "expected NULL after IS"},
        {"a IS", "expected NULL after IS"},
        {"a LIKE x", "expected a quoted pattern after LIKE, found 'x'"},
        {"a LIKE \"x\"", "expected a quoted pattern after LIKE, found \"x\""},
        {"a NOT LIKE", "expected a quoted pattern after LIKE, found the end"},
        {"a = abc", "expected a value, found 'abc'"},
        {"not = 1", "expected a field name, found '='"},
        {"2021_pop = 1", "expected a field name, found 2021"},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_error(c.text), c.message) << c.text;
}

TEST(FilterExpressionParse, LengthCountsCharacters) {
    // "a=1" followed by spaces up to exactly 10,000 characters.
    std::string ok = "a=1" + std::string(10'000 - 3, ' ');
    // Exactly 10,000 characters is still accepted; the trailing blanks count although they carry
    // no meaning.
    EXPECT_EQ(parse_error(ok), "(parsed)");
    EXPECT_EQ(parse_error(ok + " "), "the expression is too long");
    // Multi-byte characters count once each: 9,990 two-byte characters plus
    // a field test of 10 characters.
    std::string multi = "name='";
    // The opening name=' takes 6 characters and the closing quote 1, so 9,993 copies of é bring
    // the text to exactly 10,000 characters.
    for (int i = 0; i < 10'000 - 7; ++i) multi += "\xc3\xa9";
    multi += "'";
    // Guards the test itself: the text is 19,993 bytes long, so a limit counted in bytes would
    // refuse it and the next check would fail.
    EXPECT_EQ(multi.size(), 6u + 2u * 9'993u + 1u);
    EXPECT_EQ(parse_error(multi), "(parsed)");
    EXPECT_EQ(parse_error(multi + "\xc3\xa9"), "the expression is too long");
    // Length is checked before anything else.
    EXPECT_EQ(parse_error(std::string(10'001, '@')), "the expression is too long");
}

// Builds `operands` copies of a=1 with the joiner between them: chain(3, "OR") is "a=1 OR a=1 OR
// a=1". The first copy is written before the loop, so 0 and 1 both give a single term.
std::string chain(int operands, const char* joiner) {
    std::string s = "a=1";
    for (int i = 1; i < operands; ++i) s += std::string(" ") + joiner + " a=1";
    return s;
}

TEST(FilterExpressionParse, TermAndDepthLimits) {
    // 256 operands at one level is the most the parser takes, for AND as well as OR. The
    // lower-case "or" shows that keywords ignore case and share the same limit.
    for (const char* joiner : {"OR", "AND", "or"}) {
        EXPECT_EQ(parse_error(chain(256, joiner)), "(parsed)") << joiner;
        EXPECT_EQ(parse_error(chain(257, joiner)), "the expression has too many terms") << joiner;
    }
    // Each parenthesised group counts on its own.
    const std::string group = "(" + chain(200, "OR") + ")";
    // The text holds 600 comparisons, yet it parses: each group has 200 operands, and the outer OR
    // has 2 groups plus 200 terms, 202 in all.
    EXPECT_EQ(parse_error(group + " OR " + group + " OR " + chain(200, "OR")), "(parsed)");
    // 255 ORs whose operands are AND chains of 2: both counts stay in range.
    EXPECT_EQ(parse_error(chain(256, "OR") + " AND a=2"), "(parsed)");

    // Wraps one comparison in n pairs of parentheses. The whole text takes one level itself, so 63
    // pairs reach the limit of 64 and 64 pairs exceed it.
    auto parens = [](int n) { return std::string(n, '(') + "a = 1" + std::string(n, ')'); };
    EXPECT_EQ(parse_error(parens(63)), "(parsed)");
    EXPECT_EQ(parse_error(parens(64)), "the expression is nested too deeply");
    // Puts n NOTs in front of one comparison, so nots(2) is "NOT NOT a = 1". Each NOT costs a
    // level just as a parenthesis does, hence the same 63 and 64 below.
    auto nots = [](int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += "NOT ";
        return s + "a = 1";
    };
    EXPECT_EQ(parse_error(nots(63)), "(parsed)");
    EXPECT_EQ(parse_error(nots(64)), "the expression is nested too deeply");
    // Parentheses and NOTs share the counter: 31 of each plus the whole text.
    EXPECT_EQ(parse_error(std::string(31, '(') + nots(32) + std::string(31, ')')), "(parsed)");
    // 32 parentheses, 32 NOTs and the whole text make 65 levels, one too many. The check above,
    // with 31 and 32, lands on exactly 64. Separate counters would accept both.
    EXPECT_EQ(parse_error(std::string(32, '(') + nots(32) + std::string(32, ')')),
              "the expression is nested too deeply");
}

// The holder must contain a value, since it is dereferenced without a check. The result refers
// into the holder, so it is valid only as long as the holder lives.
const FilterExpression& must_parse(const std::optional<FilterExpression>& holder) {
    return *holder;
}

// Parses a text that is meant to be valid. A refusal is recorded as a non-fatal failure along with
// the parser's message, and nullopt comes back, so a table loop can skip that case and carry on.
// Callers must test the result before using it.
std::optional<FilterExpression> parsed(const std::string& text, const Dataset& ds) {
    auto r = FilterExpression::parse(text, ds);
    EXPECT_TRUE(r.has_value()) << text << ": " << (r ? "" : r.error());
    if (!r) return std::nullopt;
    return std::move(*r);
}

// Writes the tree as a compact text to check its shape.
std::string shape(const FilterExpression& e, const Dataset& ds) {
    // The visitor is instantiated once per node type, and `if constexpr` keeps just the branch
    // that fits, so each branch may use members the other types lack. And, Or and Not recurse into
    // their operands, which makes the nesting of the output mirror the nesting of the tree:
    // "Or(And(x, y), z)" means the AND was grouped first.
    return std::visit(
        [&](const auto& n) -> std::string {
            using T = std::decay_t<decltype(n)>;
            if constexpr (std::is_same_v<T, FilterExpression::And>) {
                return "And(" + shape(*n.left, ds) + ", " + shape(*n.right, ds) + ")";
            } else if constexpr (std::is_same_v<T, FilterExpression::Or>) {
                return "Or(" + shape(*n.left, ds) + ", " + shape(*n.right, ds) + ")";
            } else if constexpr (std::is_same_v<T, FilterExpression::Not>) {
                return "Not(" + shape(*n.operand, ds) + ")";
            } else if constexpr (std::is_same_v<T, FilterExpression::Compare>) {
                // Indexed by the numeric value of the operator, so the names must stay in the
                // order of the CompareOp enumerators.
                static const char* ops[] = {"Eq", "Ne", "Lt", "Le", "Gt", "Ge"};
                // Indexed by the numeric value of the literal's kind, so this order must follow
                // that enumeration too. The kind is printed beside the text because
                // 9000000000000000 would look the same as Int or Float.
                const char* kinds[] = {"Null", "Int", "Float", "Text", "Bool"};
                return ds.fields[n.field].name + " " + ops[int(n.op)] + " " +
                       kinds[int(n.literal.kind())] + ":" + n.literal.to_text();
            } else if constexpr (std::is_same_v<T, FilterExpression::Like>) {
                return ds.fields[n.field].name + (n.negated ? " NotLike " : " Like ") + n.pattern;
            } else if constexpr (std::is_same_v<T, FilterExpression::IsNull>) {
                return ds.fields[n.field].name + (n.negated ? " IsNotNull" : " IsNull");
            } else {
                // The final else takes whatever node type is left, here the IN list. A new node
                // type without field, negated and values would stop this from compiling until it
                // gets a branch of its own.
                std::string s = ds.fields[n.field].name + (n.negated ? " NotIn [" : " In [");
                for (std::size_t i = 0; i < n.values.size(); ++i)
                    s += (i ? "," : "") + n.values[i].to_text();
                return s + "]";
            }
        },
        e.node);
}

TEST(FilterExpressionParse, BuildsTheTree) {
    const Dataset ds = make_dataset();
    // AND binds tighter than OR, equal operators group to the left, and NOT covers just the
    // comparison after it. Numbers with a whole value become Int when their magnitude is below
    // 9000000000000000, however they are written: 3.0, 5. and 1E5 are Int, while 9000000000000000
    // itself is Float. A keyword spelling works as a field name where a field is due, as in "AND
    // or = 2", but NOT is taken as the operator there unless it is quoted.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a = 1 AND b = 2 OR c = 3", "Or(And(a Eq Int:1, b Eq Int:2), c Eq Int:3)"},
        {"a = 1 OR b = 2 OR c = 3", "Or(Or(a Eq Int:1, b Eq Int:2), c Eq Int:3)"},
        {"NOT a = 1 AND b = 2", "And(Not(a Eq Int:1), b Eq Int:2)"},
        {"a = 1 AND (b = 2 OR c = 3)", "And(a Eq Int:1, Or(b Eq Int:2, c Eq Int:3))"},
        {"x == 1", "x Eq Int:1"},
        {"x <> 1", "x Ne Int:1"},
        {"x != 1", "x Ne Int:1"},
        {"x<1", "x Lt Int:1"},
        {"x<=1", "x Le Int:1"},
        {"x>1", "x Gt Int:1"},
        {"x >= -5", "x Ge Int:-5"},
        {"pop > 1e5", "pop Gt Int:100000"},
        {"x = 3.0", "x Eq Int:3"},
        {"x = 5.", "x Eq Int:5"},
        {"x = .5", "x Eq Float:0.5"},
        {"x = 1E5", "x Eq Int:100000"},
        {"x = 1e16", "x Eq Float:10000000000000000"},
        {"x = 9000000000000000", "x Eq Float:9000000000000000"},
        {"x = 8999999999999999", "x Eq Int:8999999999999999"},
        {"x = -8999999999999999", "x Eq Int:-8999999999999999"},
        {"x = NULL", "x Eq Null:<Null>"},
        {"flag = true", "flag Eq Bool:True"},
        {"flag = False", "flag Eq Bool:False"},
        {"name = 'O''Brien'", "name Eq Text:O'Brien"},
        {"name = 'line\nbreak \"x\"'", "name Eq Text:line\nbreak \"x\""},
        {"\"Land Use\" = 'farm'", "land use Eq Text:farm"},
        {"\"LAND USE\" IN ('farm', 'forest') OR code IS NULL",
         "Or(land use In [farm,forest], code IsNull)"},
        {"a NOT IN (1, NULL, TRUE)", "a NotIn [1,<Null>,True]"},
        {"a is not null", "a IsNotNull"},
        {"name not like 'a%'", "name NotLike a%"},
        {"x = 1 AND or = 2", "And(x Eq Int:1, or Eq Int:2)"},
        {"\"not\" = 1", "not Eq Int:1"},
        {"NAME>='x'", "name Ge Text:x"},
        {"NOT NOT a = 1", "Not(Not(a Eq Int:1))"},
        {"a\u00a0=\u30001", "a Eq Int:1"},
    };
    for (const auto& [text, expected] : cases) {
        const auto e = parsed(text, ds);
        // A refused text has already been recorded as a failure by parsed, so here it is just
        // skipped.
        if (e) {
            EXPECT_EQ(shape(must_parse(e), ds), expected) << text;
        }
    }
}

TEST(FilterExpressionParse, WordsInEveryScript) {
    // Needs its own fields, whose names start with a letter, an underscore, an ideograph and a
    // non-ASCII digit.
    Dataset ds("t", GeometryType::None,
               {Field{"straße", FieldType::Text, std::nullopt},
                Field{"_pop", FieldType::Integer, std::nullopt},
                Field{"人口", FieldType::Integer, std::nullopt},
                Field{"\u0663x", FieldType::Integer, std::nullopt}});
    // The ASCII letters match regardless of case, and ß matches because it is the same character
    // on both sides.
    EXPECT_TRUE(FilterExpression::parse("STRAßE = 'x'", ds).has_value());
    EXPECT_TRUE(FilterExpression::parse("人口 > 5", ds).has_value());
    // A non-ASCII digit may start a word; an ASCII digit starts a number.
    EXPECT_TRUE(FilterExpression::parse("\u0663x = 1", ds).has_value());
    // The digits are split off as the number 2021, so the parser meets a number where a field name
    // is due and the message shows that number alone.
    const auto r = FilterExpression::parse("2021_pop = 1", ds);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "expected a field name, found 2021");
    // Case beyond ASCII is not folded for field names.
    const auto s = FilterExpression::parse("STRASSE = 'x'", ds);
    // Stops the test if the text parsed, because reading error() below requires a failed result.
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error(), "no field named 'STRASSE'");
}

// One evaluation: `field` holds `value` in a single row whose other fields are Null, and `text`
// must give `expected` for that row.
struct EvalCase {
    std::string field;
    Value value;
    std::string text;
    Truth expected;
};

TEST(FilterExpressionEval, ThreeValuedTruth) {
    const Truth T = Truth::True, F = Truth::False, U = Truth::Unknown;
    // Unknown gives way when the other side settles the result: with a = 1, "a = NULL AND a = 2"
    // is False and "a = NULL OR a = 1" is True. Text against a number compares as numbers if it
    // can, so "9" < 10 holds, but "9" < '10' compares as text and fails. Equality folds case for
    // ASCII only, while ordering and LIKE also fold é and É; that is why >= and <= both hold where
    // = does not. Literals such as "\xa9" "cole" are split because c is a hex digit.
    const std::vector<EvalCase> cases = {
        // A Null field: everything but IS [NOT] NULL is unknown.
        {"a", Value::null(), "a = 1", U},
        {"a", Value::null(), "a <> 1", U},
        {"a", Value::null(), "a = NULL", U},
        {"a", Value::null(), "a LIKE '%'", U},
        {"a", Value::null(), "a NOT LIKE 'x'", U},
        {"a", Value::null(), "a IN (1)", U},
        {"a", Value::null(), "a NOT IN (1)", U},
        {"a", Value::null(), "NOT (a = 1)", U},
        {"a", Value::null(), "a IS NULL", T},
        {"a", Value::null(), "a IS NOT NULL", F},
        {"a", Value::integer(1), "a = NULL", U},
        {"a", Value::integer(1), "a <> NULL", U},
        {"a", Value::integer(1), "a = NULL OR a = 1", T},
        {"a", Value::integer(1), "a = NULL AND a = 2", F},
        {"a", Value::integer(1), "a = NULL AND a = 1", U},
        {"a", Value::integer(1), "a = NULL OR a = 2", U},
        {"a", Value::integer(1), "NOT (a = NULL)", U},
        {"a", Value::integer(1), "NOT a = 2", T},
        // Equality across kinds.
        {"code", Value::text(" 42 "), "code = 42", T},
        {"code", Value::text(" 42 "), "code = 42.0", T},
        {"code", Value::text(" 42 "), "code = '42.0'", F},
        {"code", Value::text("10.0"), "code = '10'", F},
        {"code", Value::text("10.0"), "code = 10", T},
        {"code", Value::text("abc"), "code = 'ABC'", T},
        {"code", Value::text("\xc3\xa9"), "code = '\xc3\x89'", F},
        {"code", Value::text("inf"), "code = 'INF'", T},
        {"code", Value::text("1e999"), "code = 1", F},
        {"flag", Value::boolean(true), "flag = 1", T},
        {"flag", Value::boolean(true), "flag = TRUE", T},
        {"flag", Value::boolean(true), "flag = 'true'", T},
        {"flag", Value::boolean(false), "flag = 0", T},
        {"flag", Value::boolean(false), "flag != TRUE", T},
        {"x", Value::real(10.0), "x = 10", T},
        {"x", Value::real(0.1), "x = 0.1", T},
        {"a", Value::integer(10), "a = '10'", T},
        {"a", Value::integer(10), "a = ' 10'", T},
        {"x", Value::real(std::numeric_limits<double>::quiet_NaN()), "x = 'nan'", T},
        // Ordering.
        {"name", Value::text("Apple"), "name < 'b'", T},
        {"name", Value::text("apple"), "name > 'APPLE'", F},
        {"code", Value::text("abc"), "code < 5", F},
        {"code", Value::text("9"), "code < 10", T},
        {"code", Value::text("9"), "code < '10'", F},
        {"name",
         Value::text("\xc3\xa9"
                     "cole"),
         "name >= '\xc3\x89"
         "COLE' AND name <= '\xc3\x89"
         "COLE'",
         T},
        {"name",
         Value::text("\xc3\xa9"
                     "cole"),
         "name = '\xc3\x89"
         "COLE'",
         F},
        {"name", Value::text("ab"), "name < 'abc'", T},
        {"pop", Value::integer(5), "pop >= 5 AND pop <= 5 AND pop > 4.5 AND pop < 5.5", T},
        {"flag", Value::boolean(true), "flag > 0", T},
        // LIKE.
        {"name", Value::text("ABC"), "name LIKE 'a_c%'", T},
        {"name", Value::text("abcdef"), "name LIKE 'a_c%'", T},
        {"name", Value::text("aXc"), "name LIKE 'a_c%'", T},
        {"name", Value::text("ac"), "name LIKE 'a_c%'", F},
        {"name", Value::text(""), "name LIKE '%'", T},
        {"name", Value::text(""), "name LIKE ''", T},
        {"name", Value::text("a"), "name LIKE ''", F},
        {"name",
         Value::text("\xc3\xa9"
                     "cole"),
         "name LIKE '\xc3\x89"
         "COLE'",
         T},
        {"name",
         Value::text("\xc3\xa9"
                     "cole"),
         "name LIKE '_cole'", T},
        {"name", Value::text("abc"), "name NOT LIKE 'a%'", F},
        {"name", Value::text("abcabd"), "name LIKE '%ab_'", T},
        {"name", Value::text("mississippi"), "name LIKE '%s%s%ppi'", T},
        {"name", Value::text("mississippi"), "name LIKE '%s%s%ppx'", F},
        {"name", Value::text("100%"), "name LIKE '100%'", T},
        {"pop", Value::integer(12), "pop LIKE '12%'", T},
        {"pop", Value::integer(1234), "pop LIKE '12%'", T},
        {"pop", Value::integer(312), "pop LIKE '12%'", F},
        {"flag", Value::boolean(true), "flag LIKE 't%'", T},
        // IN lists.
        {"a", Value::integer(2), "a IN (1, 2, 3)", T},
        {"a", Value::integer(4), "a IN (1, 2, 3)", F},
        {"a", Value::integer(4), "a NOT IN (1, 2, 3)", T},
        {"land use", Value::text("Forest"), "\"land use\" IN ('farm', 'forest')", T},
        {"a", Value::integer(1), "a IN (1, NULL)", T},
        {"a", Value::integer(1), "a NOT IN (1, NULL)", F},
        {"a", Value::integer(2), "a IN (1, NULL)", U},
        {"a", Value::integer(2), "a NOT IN (1, NULL)", U},
        // A NULL list value never matches, whatever the field's text form.
        {"name", Value::text("<null>"), "name IN (NULL)", U},
        {"name", Value::text("<Null>"), "name = '<NULL>'", T},
    };
    for (const auto& c : cases) {
        // Every case gets a fresh dataset, and the text is parsed against that same dataset,
        // because the tree stores field indexes rather than names.
        const Dataset ds = one_row(c.field, c.value);
        const auto e = parsed(c.text, ds);
        if (!e) continue;
        // The static form is checked here and the member form below, so the two cannot drift apart
        // unnoticed.
        EXPECT_EQ(FilterExpression::eval(*e, ds, 0), c.expected)
            << c.text << " with " << c.value.to_text();
        EXPECT_EQ(e->eval(ds, 0), c.expected) << c.text;
    }
}

TEST(FilterExpressionEval, MissingRowsAndFieldsReadAsNull) {
    Dataset ds = make_dataset();
    // The 5 goes to pop, the first field. Once the row is cut to one value, pop is still present
    // and name, the second field, has none.
    ds.push_feature(std::nullopt, {Value::integer(5)});
    // Cut the row's values short behind the dataset's back: the missing fields read as Null.
    ds.features_mut()[0].attrs.resize(1);
    const auto is_null = parsed("name IS NULL", ds);
    const auto pop = parsed("pop = 5", ds);
    // Both optionals are dereferenced below, so a failed parse has to end the test here.
    ASSERT_TRUE(is_null && pop);
    EXPECT_EQ(FilterExpression::eval(*is_null, ds, 0), Truth::True);
    EXPECT_EQ(FilterExpression::eval(*pop, ds, 0), Truth::True);
    // The dataset has one row, so row 1 does not exist. Its pop reads as Null, and comparing Null
    // gives Unknown, not False.
    EXPECT_EQ(FilterExpression::eval(*pop, ds, 1), Truth::Unknown);
    // Evaluation alone says True even for row 99, so matching_rows has to keep its range within
    // the existing rows itself, as the last check shows.
    EXPECT_EQ(FilterExpression::eval(*is_null, ds, 99), Truth::True);
    // Rows that do not exist are never listed.
    EXPECT_TRUE(FilterExpression::matching_rows(*is_null, ds, 1, 50).empty());
}

TEST(FilterExpressionEval, MatchingAndSelectingRows) {
    Dataset ds = make_dataset();
    const auto pop = *ds.field_index("pop");
    // Fills rows 0 to 5 in this order. The 0 is stored as Null, which makes row 2 the one without
    // a population.
    for (std::int64_t p : {500, 1500, 0, 2500, 1000, 3000}) {
        std::vector<Value> attrs(ds.fields.size());
        attrs[pop] = p == 0 ? Value::null() : Value::integer(p);
        ds.push_feature(std::nullopt, std::move(attrs));
    }
    const auto e = parsed("pop > 1000", ds);
    ASSERT_TRUE(e);
    // The values above 1000 are 1500, 2500 and 3000, at rows 1, 3 and 5; row 4 holds exactly 1000
    // and stays out.
    EXPECT_EQ(FilterExpression::matching_rows(*e, ds, 0, 6), (std::vector<std::size_t>{1, 3, 5}));
    // The end of the range is exclusive: rows 2 to 4 are examined, so row 5 is not listed although
    // it matches. The indexes returned count from the start of the dataset, not of the range.
    EXPECT_EQ(FilterExpression::matching_rows(*e, ds, 2, 5), (std::vector<std::size_t>{3}));
    EXPECT_TRUE(FilterExpression::matching_rows(*e, ds, 4, 4).empty());
    // select_rows parses the text and tests the whole dataset in one call. Row 4 is included
    // because 1000 is not above 1000, so the negated comparison is True.
    const auto sel = FilterExpression::select_rows("NOT pop > 1000", ds);
    ASSERT_TRUE(sel.has_value());
    EXPECT_EQ(*sel, (std::vector<std::size_t>{0, 4}));  // the Null row is unknown either way
    // A text that does not parse yields the parser's own message instead of an empty selection, so
    // callers can tell a bad expression from one that matches nothing.
    const auto bad = FilterExpression::select_rows("pop >", ds);
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error(), "expected a value, found the end");
}

TEST(FilterExpressionLike, BacktracksOverPercent) {
    using orvella::data::expr::like_matches;
    struct C {
        const char* text;
        const char* pattern;
        bool match;
    };
    // A % may have to give up its first attempt: in "aaab" against "%aab" it starts with nothing,
    // the match breaks at the third a, and it then takes one a so that "aab" fits. "_%_" needs at
    // least two characters, since each _ takes exactly one. Case folding goes beyond ASCII: both
    // forms of small sigma match Σ, and İ matches "i%", where the % can absorb the combining dot
    // that its full lower-case form has after the i.
    const C cases[] = {
        {"abc", "abc", true}, {"abc", "ab", false}, {"abc", "%", true},     {"abc", "%%%", true},
        {"abc", "_%_", true}, {"a", "_%_", false},  {"aaab", "%aab", true}, {"aaa", "%aab", false},
        {"ΣΑΣ", "σας", true}, {"x_y", "x_y", true}, {"xzy", "x_y", true},   {"", "_", false},
        {"İ", "i%", true},    {"ab", "a%b%", true}, {"ab", "%b%c", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(like_matches(c.text, c.pattern), c.match) << c.text << " ~ " << c.pattern;
}

}  // namespace
