/*
 * Pins down what the JSON reader accepts, the exact words and positions of its errors, and how
 * values are put into messages. Texts go through gj::parse to become nlohmann values, while
 * gj::Reader is driven directly to check skipping and the single reading steps. The two roads must
 * agree where checking is on, so the error table runs each text through both. Later tests take
 * nlohmann's own parser as the yardstick for strings and white space. A Reader keeps its place in
 * the text, so a test that reads a text again makes a new one.
 */
#include "base/json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace gj = orvella::base::json;
using json = nlohmann::json;

namespace {

// The innermost pair is left empty, so nested(3, '[', ']') is "[[[]]]": three levels in six bytes.
// The column of the n-th opening bracket is therefore n, which the depth tests rely on.
std::string nested(std::size_t levels, char open, char close) {
    return std::string(levels, open) + std::string(levels, close);
}

// {"a":{"a":...{}...}} with `levels` objects.
std::string nested_objects(std::size_t levels) {
    std::string s;
    // Starts at 1 because the "{}" added after the loop is itself a level: three levels give two
    // prefixes, then "{}", then two closing braces. `levels` must be at least 1, since `levels -
    // 1` is unsigned and would wrap around at zero.
    for (std::size_t i = 1; i < levels; ++i) s += "{\"a\":";
    s += "{}";
    s += std::string(levels - 1, '}');
    return s;
}

// `name` becomes part of the test's name, so it must be unique in the table and hold only letters,
// digits and underscores. `text` is a std::string so that a case can build its input, as the depth
// cases do.
struct ErrorCase {
    const char* name;
    std::string text;
    std::string message;
};

// googletest finds this by the type of its argument, so it has to stay in the same namespace as
// ErrorCase. Failures then show the short name and not raw control bytes or 128 brackets.
void PrintTo(const ErrorCase& c, std::ostream* os) {
    *os << c.name;
}

class JsonErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(JsonErrors, MessageAndPosition) {
    const ErrorCase& c = GetParam();
    auto r = gj::parse(c.text);
    // The ASSERT leaves the test if the text was accepted, so error() is only read from a result
    // that holds one.
    ASSERT_FALSE(r.has_value()) << "accepted: " << c.text;
    EXPECT_EQ(r.error(), c.message);
    // Reading over the value, checked, refuses it with the same words.
    gj::Reader checker(c.text);
    auto skipped = checker.skip_value(true);
    // Some texts start with a complete value, such as "1 2", and go wrong only after it. finish()
    // reports those, and it runs only if the skip succeeded, so that an earlier error keeps its
    // own message.
    if (skipped) skipped = checker.finish();
    ASSERT_FALSE(skipped.has_value()) << "skipped: " << c.text;
    EXPECT_EQ(skipped.error(), c.message);
}

INSTANTIATE_TEST_SUITE_P(
    Table, JsonErrors,
    ::testing::Values(
        ErrorCase{"empty", "", "EOF while parsing a value at line 1 column 0"},
        ErrorCase{"only_space", "  \n ", "EOF while parsing a value at line 2 column 1"},
        ErrorCase{"open_list", "[1,2", "EOF while parsing a list at line 1 column 4"},
        ErrorCase{"open_object", "{\"a\":1", "EOF while parsing an object at line 1 column 6"},
        ErrorCase{"open_string", "\"abc", "EOF while parsing a string at line 1 column 4"},
        ErrorCase{"comma_then_end", "[1,", "EOF while parsing a value at line 1 column 3"},
        ErrorCase{"missing_comma_list", "[1 2]", "expected `,` or `]` at line 1 column 4"},
        ErrorCase{"missing_colon", "{\"a\" 1}", "expected `:` at line 1 column 6"},
        ErrorCase{"missing_comma_object", "{\"a\":1 \"b\":2}",
                  "expected `,` or `}` at line 1 column 8"},
        ErrorCase{"short_literal", "tru", "EOF while parsing a value at line 1 column 3"},
        ErrorCase{"misspelt_literal", "nulx", "expected ident at line 1 column 4"},
        ErrorCase{"capital_literal", "True", "expected value at line 1 column 1"},
        ErrorCase{"not_a_value", "@", "expected value at line 1 column 1"},
        ErrorCase{"comment", "// c\n1", "expected value at line 1 column 1"},
        ErrorCase{"byte_order_mark", "\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        ErrorCase{"bad_escape", "\"\\x\"", "invalid escape at line 1 column 3"},
        ErrorCase{"bad_hex_digit", "\"\\u12x4\"", "invalid escape at line 1 column 6"},
        ErrorCase{"short_hex", "\"\\u12\"", "EOF while parsing a string at line 1 column 6"},
        ErrorCase{"lone_lead_surrogate", "\"\\ud800\"",
                  "unexpected end of hex escape at line 1 column 8"},
        ErrorCase{"lone_trail_surrogate", "\"\\udc00\"",
                  "lone leading surrogate in hex escape at line 1 column 7"},
        ErrorCase{"lead_then_bmp", "\"\\ud800\\u0041\"",
                  "lone leading surrogate in hex escape at line 1 column 13"},
        ErrorCase{"leading_zero", "01", "invalid number at line 1 column 2"},
        ErrorCase{"minus_alone", "-", "EOF while parsing a value at line 1 column 1"},
        ErrorCase{"minus_letter", "-a", "invalid number at line 1 column 2"},
        ErrorCase{"point_at_end", "1.", "EOF while parsing a value at line 1 column 2"},
        ErrorCase{"point_letter", "1.x", "invalid number at line 1 column 3"},
        ErrorCase{"exponent_at_end", "1e", "EOF while parsing a value at line 1 column 2"},
        ErrorCase{"exponent_letter", "1e+x", "invalid number at line 1 column 4"},
        ErrorCase{"plus_sign", "+1", "expected value at line 1 column 1"},
        ErrorCase{"too_large", "[1e400]", "number out of range at line 1 column 6"},
        ErrorCase{"too_large_negative", "-1.5e308000", "number out of range at line 1 column 11"},
        ErrorCase{"huge_exponent", "1e99999999999", "number out of range at line 1 column 12"},
        ErrorCase{
            "control_character", "\"a\x01\"",
            "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        ErrorCase{
            "raw_newline_in_string", "\"a\nb\"",
            "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
        ErrorCase{"invalid_utf8", "\"\xff\"", "invalid unicode code point at line 1 column 3"},
        ErrorCase{"number_key", "{1:2}", "key must be a string at line 1 column 2"},
        ErrorCase{"number_second_key", "{\"a\":1,2:3}", "key must be a string at line 1 column 8"},
        ErrorCase{"trailing_comma_list", "[1,]", "trailing comma at line 1 column 4"},
        ErrorCase{"trailing_comma_object", "{\"a\":1,}", "trailing comma at line 1 column 8"},
        ErrorCase{"second_value", "1 2", "trailing characters at line 1 column 3"},
        ErrorCase{"glued_letters", "123abc", "trailing characters at line 1 column 4"},
        ErrorCase{"third_line", "[\n  1,\n  x]", "expected value at line 3 column 3"},
        ErrorCase{"columns_count_bytes", "[\"\xC3\xA9\", x]", "expected value at line 1 column 8"},
        ErrorCase{"depth_128", nested(128, '[', ']'),
                  "recursion limit exceeded at line 1 column 128"},
        ErrorCase{"depth_128_objects", nested_objects(128),
                  "recursion limit exceeded at line 1 column " + std::to_string(127 * 5 + 1)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(JsonParse, NestingUpToTheLimitReads) {
    // 127 levels is the last depth the default limit lets through; the table above refuses 128 of
    // either kind. The two shapes are both tried because lists and objects count against the same
    // limit.
    for (const std::string& text : {nested(127, '[', ']'), nested_objects(127)}) {
        auto r = gj::parse(text);
        ASSERT_TRUE(r.has_value()) << r.error();
        EXPECT_EQ(gj::nesting_depth(*r), 127u);
    }
}

TEST(JsonParse, DeepHostileNestingIsRefusedWithoutRecursion) {
    const std::string deep = nested(100000, '[', ']');
    auto r = gj::parse(deep);
    ASSERT_FALSE(r.has_value());
    // The error stands at bracket 128 and not at the end, so the reader gives up on the way in and
    // the other 99872 opening brackets play no part.
    EXPECT_EQ(r.error(), "recursion limit exceeded at line 1 column 128");
    // A caller asking for an absurd limit is held to the ceiling.
    auto capped = gj::parse(deep, 1 << 30);
    ASSERT_FALSE(capped.has_value());
    // The refusal comes at bracket kMaxDepthLimit although 1 << 30 was asked for. This needs
    // kMaxDepthLimit to be no more than the 100000 levels of the text, or the text would be
    // accepted; make `deep` longer if the ceiling is raised past that.
    EXPECT_EQ(capped.error(),
              "recursion limit exceeded at line 1 column " + std::to_string(gj::kMaxDepthLimit));
}

TEST(JsonParse, CallerLimit) {
    // A limit of n refuses the container that would be the n-th level, so 3 leaves room for two.
    // "[[1]]" opens two lists and passes, while the third bracket of "[[[1]]]" is refused at
    // column 3. The number inside costs no level.
    EXPECT_TRUE(gj::parse("[[1]]", 3).has_value());
    auto r = gj::parse("[[[1]]]", 3);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "recursion limit exceeded at line 1 column 3");
}

TEST(JsonParse, ObjectsAreSortedAndRepeatedKeysKeepTheLastValue) {
    auto r =
        gj::parse(" {\"b\":1,\"a\":[true,false,null],\"b\":{\"z\":0,\"y\":\"\"},\"a\":2}\r\n\t");
    ASSERT_TRUE(r.has_value()) << r.error();
    // Both keys occur twice with values of different kinds, so a repeat has to replace the whole
    // value: the list under "a" gives way to 2, and the 1 under "b" to an object. The order comes
    // from nlohmann's default object type, which sorts its keys, also in the inner object.
    EXPECT_EQ(r->dump(), R"({"a":2,"b":{"y":"","z":0}})");
    // The opposite change, from a container to null: nothing of the earlier list may remain.
    auto first = gj::parse(R"({"k":[1,2,3],"k":null})");
    ASSERT_TRUE(first.has_value());
    EXPECT_TRUE((*first)["k"].is_null());
}

TEST(JsonParse, NumberKinds) {
    struct Case {
        const char* text;
        gj::Number::Kind kind;
        double value;
    };
    // The spelling picks the kind. Digits alone are Unsigned up to 2^64 - 1, a minus sign makes
    // them Signed down to -2^63, and one step beyond either end turns to Float instead of failing.
    // A point or an exponent means Float even for whole values such as 1e3. "-0" is Float because
    // an integer could not keep its sign. Too small a number becomes a zero with its sign kept,
    // and a zero with a huge exponent is still zero, not out of range.
    const Case cases[] = {
        {"0", gj::Number::Kind::Unsigned, 0},
        {"5", gj::Number::Kind::Unsigned, 5},
        {"18446744073709551615", gj::Number::Kind::Unsigned, 18446744073709551615.0},
        {"18446744073709551616", gj::Number::Kind::Float, 18446744073709551616.0},
        {"-5", gj::Number::Kind::Signed, -5},
        {"-9223372036854775808", gj::Number::Kind::Signed, -9223372036854775808.0},
        {"-9223372036854775809", gj::Number::Kind::Float, -9223372036854775809.0},
        {"-0", gj::Number::Kind::Float, -0.0},
        {"1.0", gj::Number::Kind::Float, 1.0},
        {"1e3", gj::Number::Kind::Float, 1000.0},
        {"2.5E-3", gj::Number::Kind::Float, 0.0025},
        {"0.1", gj::Number::Kind::Float, 0.1},
        {"1e-400", gj::Number::Kind::Float, 0.0},
        {"-1e-400", gj::Number::Kind::Float, -0.0},
        {"4.9e-324", gj::Number::Kind::Float, 4.9e-324},
        {"1.7976931348623157e308", gj::Number::Kind::Float, 1.7976931348623157e308},
        {"0e99999999999", gj::Number::Kind::Float, 0.0},
    };
    for (const Case& c : cases) {
        gj::Reader reader(c.text);
        auto n = reader.read_number();
        ASSERT_TRUE(n.has_value()) << c.text << ": " << n.error();
        EXPECT_EQ(n->kind, c.kind) << c.text;
        // finish() succeeds only if read_number took the whole text, so a number cut short, say at
        // its exponent, would show up here.
        EXPECT_TRUE(reader.finish().has_value()) << c.text;
        auto v = gj::parse(c.text);
        ASSERT_TRUE(v.has_value()) << c.text;
        switch (c.kind) {
            case gj::Number::Kind::Unsigned:
                EXPECT_TRUE(v->is_number_unsigned()) << c.text;
                // Both sides are doubles, so this comparison is rough near the top:
                // 18446744073709551615 rounds to 2^64. The exact integers at both ends are checked
                // after the loop.
                EXPECT_EQ(static_cast<double>(v->get<std::uint64_t>()), c.value);
                break;
            case gj::Number::Kind::Signed:
                // nlohmann's is_number_integer() is also true for unsigned values, so the second
                // half is what tells Signed from Unsigned.
                EXPECT_TRUE(v->is_number_integer() && !v->is_number_unsigned()) << c.text;
                EXPECT_EQ(static_cast<double>(v->get<std::int64_t>()), c.value);
                break;
            case gj::Number::Kind::Float: {
                ASSERT_TRUE(v->is_number_float()) << c.text;
                const double d = v->get<double>();
                EXPECT_EQ(d, c.value) << c.text;
                // -0.0 == 0.0 holds, so the comparison above would miss a lost sign in "-0" or
                // "-1e-400".
                EXPECT_EQ(std::signbit(d), std::signbit(c.value)) << c.text;
                break;
            }
        }
    }
    auto big = gj::parse("-9223372036854775808");
    EXPECT_EQ(big->get<std::int64_t>(), std::numeric_limits<std::int64_t>::min());
    auto max = gj::parse("18446744073709551615");
    EXPECT_EQ(max->get<std::uint64_t>(), std::numeric_limits<std::uint64_t>::max());
}

TEST(JsonParse, StringEscapes) {
    struct Case {
        const char* text;
        std::string value;
    };
    const Case cases[] = {
        {R"("a\/b\\c\"d")", "a/b\\c\"d"},
        {R"("\b\f\n\r\t")", "\b\f\n\r\t"},
        {R"("\u0041\u00e9\u20AC")", "A\xC3\xA9\xE2\x82\xAC"},
        {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
        {R"("x\u0000y")", std::string("x\0y", 3)},
        {"\"\xE2\x82\xAC raw\"", "\xE2\x82\xAC raw"},
        {"\"\x7F\"", "\x7F"},
    };
    for (const Case& c : cases) {
        auto r = gj::parse(c.text);
        ASSERT_TRUE(r.has_value()) << c.text << ": " << r.error();
        EXPECT_EQ(r->get<std::string>(), c.value) << c.text;
    }
    // Keys decode their escapes the same way.
    auto k = gj::parse(R"({"n\u0061me":1})");
    ASSERT_TRUE(k.has_value());
    EXPECT_TRUE(k->contains("name"));
}

TEST(JsonParse, PositionConvention) {
    EXPECT_EQ(gj::position_at("ab\ncd", 0).column, 0u);
    EXPECT_EQ(gj::position_at("ab\ncd", 2).column, 2u);
    const auto p = gj::position_at("ab\ncd", 4);
    EXPECT_EQ(p.line, 2u);
    EXPECT_EQ(p.column, 1u);
    EXPECT_EQ(gj::position_at("ab\ncd", 3).column, 0u);  // before the first byte of line 2
}

TEST(JsonReader, SkipValueIgnoresNestingButChecksSyntax) {
    // The skipped value is not counted against the limit, however deep.
    const std::string deep = "{\"x\":" + nested(5000, '[', ']') + ",\"y\":1}";
    // A limit of 4 would stop read_value at once on 5000 lists. skip_value passes them, and
    // finish() then shows that it stopped right behind the closing brace.
    gj::Reader reader(deep, 4);
    ASSERT_TRUE(reader.skip_value().has_value());
    EXPECT_TRUE(reader.finish().has_value());

    struct Case {
        const char* text;
        const char* message;
    };
    // Without checking, skip_value still stops at broken structure, but some words are plainer
    // than those of parse: "[1,]" gives "expected value" where parse says "trailing comma", and a
    // lone "-" is an "invalid number" at column 1 and not an early end of the text.
    const Case bad[] = {
        {"[1,]", "expected value at line 1 column 4"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"{\"a\":1 2}", "expected `,` or `}` at line 1 column 8"},
        {"{3:1}", "key must be a string at line 1 column 2"},
        {"[[", "EOF while parsing a list at line 1 column 2"},
        {"{\"a\":{", "EOF while parsing an object at line 1 column 6"},
        {"\"a\\q\"", "invalid escape at line 1 column 4"},
        {"-", "invalid number at line 1 column 1"},
        {"01", "invalid number at line 1 column 2"},
        {"[nul]", "expected ident at line 1 column 5"},
    };
    for (const Case& c : bad) {
        gj::Reader r(c.text);
        auto s = r.skip_value();
        ASSERT_FALSE(s.has_value()) << c.text;
        EXPECT_EQ(s.error(), c.message) << c.text;
    }
    // Only the syntax of numbers and escapes is checked while skipping.
    gj::Reader lenient(R"([1e400, "\udc00"])");
    // parse refuses both items, the first as out of range and the second as a lone surrogate. A
    // caller that skips a value therefore cannot conclude that it would also parse.
    EXPECT_TRUE(lenient.skip_value().has_value());
}

TEST(JsonReader, PrimitivesLeaveThePositionAfterWhatTheyRead) {
    // Walks the object by hand, in the order a caller must keep: peek at the next token, eat it,
    // then read what follows. Each peek has passed the white space, so the eat after it takes the
    // token itself.
    gj::Reader r(R"(  {"k" : [1, "two"]} x)");
    ASSERT_EQ(r.peek_after_whitespace(), static_cast<unsigned char>('{'));
    ASSERT_TRUE(r.enter_level().has_value());
    // Opening a level by hand uses up one unit of the depth allowance. leave_level() has to match
    // it, or later values would find less room than they should; the check further down sees the
    // full limit again.
    EXPECT_EQ(r.remaining_depth(), gj::kDepthLimit - 1);
    r.eat();
    ASSERT_EQ(r.peek_after_whitespace(), static_cast<unsigned char>('"'));
    // read_string expects the opening quote to be gone already. It takes the closing one itself,
    // which is why the next peek finds the colon.
    r.eat();
    auto key = r.read_string();
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(*key, "k");
    ASSERT_EQ(r.peek_after_whitespace(), static_cast<unsigned char>(':'));
    r.eat();
    // Unlike read_string, this takes the value from its first byte to its last, and it copes with
    // the space left after the colon.
    auto value = r.read_value();
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(value->dump(), R"([1,"two"])");
    ASSERT_EQ(r.peek_after_whitespace(), static_cast<unsigned char>('}'));
    r.eat();
    r.leave_level();
    EXPECT_EQ(r.remaining_depth(), gj::kDepthLimit);
    auto end = r.finish();
    ASSERT_FALSE(end.has_value());
    // Two spaces and the 18 bytes of the object end at column 20; a space follows, and the x
    // stands in column 22.
    EXPECT_EQ(end.error(), "trailing characters at line 1 column 22");
}

TEST(JsonDepth, OfBuiltValues) {
    EXPECT_EQ(gj::nesting_depth(json(3)), 0u);
    EXPECT_EQ(gj::nesting_depth(json::array()), 1u);
    // The outer object is level 1, the list under "a" 2, the object in it 3 and the empty list
    // under "b" 4. The deepest branch counts, so the plain number under "c" adds nothing.
    EXPECT_EQ(gj::nesting_depth(*gj::parse(R"({"a":[1,{"b":[]}],"c":2})")), 4u);
}

struct DescribeCase {
    json value;
    std::string text;
};

TEST(JsonDescribe, ValuesAsMessagesNameThem) {
    // Numbers are named by their stored type, not by their value: 1.0 stays a "floating point" and
    // keeps its ".0", so a message can tell it from the integer 1. Lists and objects are named by
    // kind alone, without their contents.
    const std::vector<DescribeCase> cases = {
        {json(nullptr), "null"},
        {json(true), "boolean `true`"},
        {json(false), "boolean `false`"},
        {json(std::int64_t{-7}), "integer `-7`"},
        {json(std::uint64_t{18446744073709551615u}), "integer `18446744073709551615`"},
        {json(1.0), "floating point `1.0`"},
        {json(1.5), "floating point `1.5`"},
        {json(-0.0), "floating point `-0.0`"},
        {json(1e300), "floating point `1e300`"},
        {json(1e-7), "floating point `1e-7`"},
        {json(0.1), "floating point `0.1`"},
        {json("a\"b"), "string \"a\\\"b\""},
        {json::array({1}), "sequence"},
        {json::object({{"a", 1}}), "map"},
    };
    for (const auto& c : cases) EXPECT_EQ(gj::describe(c.value), c.text) << c.text;
    EXPECT_EQ(gj::describe_integer(std::int64_t{5}), "integer `5`");
    EXPECT_EQ(gj::describe_integer(std::numeric_limits<std::int64_t>::min()),
              "integer `-9223372036854775808`");
    EXPECT_EQ(gj::describe_integer(std::uint64_t{5}), "integer `5`");
    // JSON has no spelling for NaN or the infinities, so these are handed to describe_float
    // directly.
    EXPECT_EQ(gj::describe_float(std::numeric_limits<double>::quiet_NaN()), "floating point `NaN`");
    EXPECT_EQ(gj::describe_float(std::numeric_limits<double>::infinity()), "floating point `inf`");
    EXPECT_EQ(gj::describe_float(-std::numeric_limits<double>::infinity()),
              "floating point `-inf`");
    EXPECT_EQ(gj::describe_float(100.0), "floating point `100.0`");
}

struct DescribeStringCase {
    std::string text;
    std::string shown;
};

TEST(JsonDescribe, StringEscapes) {
    const std::vector<DescribeStringCase> cases = {
        {"", "string \"\""},
        {"plain text", "string \"plain text\""},
        {"q\"b\\", "string \"q\\\"b\\\\\""},
        {"t\tr\rn\n", "string \"t\\tr\\rn\\n\""},
        {std::string("a\0b", 3), "string \"a\\0b\""},
        {"\x1b[0m", "string \"\\u{1b}[0m\""},
        {"\x01\x1f\x7f", "string \"\\u{1}\\u{1f}\\u{7f}\""},
        {"\b\f", "string \"\\u{8}\\u{c}\""},
        {"/", "string \"/\""},
        {"\xc3\xa9t\xc3\xa9 \xe6\x97\xa5",
         "string \"\xc3\xa9t\xc3\xa9 \xe6\x97\xa5\""},        // printable non-ASCII as is
        {"\xf0\x9f\x97\xba", "string \"\xf0\x9f\x97\xba\""},  // U+1F5FA
        {"\xc2\x85", "string \"\\u{85}\""},                   // C1 control
        {"a\xc2\xa0"
         "b",
         "string \"a\\u{a0}b\""},                  // no-break space
        {"\xe2\x80\x8b", "string \"\\u{200b}\""},  // zero-width space
        {"e\xcc\x81", "string \"e\\u{301}\""},     // combining acute
        {"a\xff"
         "b",
         "string \"a\xef\xbf\xbd"
         "b\""},                                  // invalid byte
        {"\xe6\x97", "string \"\xef\xbf\xbd\""},  // cut sequence: one U+FFFD
    };
    for (const auto& c : cases) {
        EXPECT_EQ(gj::describe_string(c.text), c.shown) << c.shown;
        // A json string holds its bytes unchecked, so even the invalid ones arrive here, and both
        // functions must show them alike.
        EXPECT_EQ(gj::describe(json(c.text)), c.shown) << c.shown;
    }
}

}  // namespace

namespace {

// Whether nlohmann's own reader takes the text, and what it reads.
std::optional<json> peer_read(const std::string& text) {
    try {
        // Parses the whole text, so bytes left over after the value count as a refusal too.
        return json::parse(text);
    } catch (const json::exception&) {
        return std::nullopt;
    }
}

}  // namespace

// Strings are scanned eight bytes at a time: a byte that ends or breaks the
// plain run (a quote, a backslash, a control character) or one above ASCII
// that needs the UTF-8 check must be seen wherever it stands in the block.
// Every such byte at every offset of a string longer than two blocks, judged
// against nlohmann's reader: the same acceptance and the same value.
TEST(JsonParse, StringRunsAgreeWithAnotherReaderAtEveryOffset) {
    const std::vector<std::string> pieces = {"\\\"", "\\\\",     "\\n",     "\x1f",
                                             "\t",   "\xc3\xa9", "\xc3",    "\xe2\x82\xac",
                                             "\xff", "\"",       "\\u00e9", "\x7f"};
    int accepted = 0;
    int refused = 0;
    for (const std::string& piece : pieces) {
        // Offsets 0 to 18 put the piece at each place of two eight-byte blocks and at the start of
        // a third. At least six letters follow it, so a bare quote leaves stray text behind and
        // the input is refused.
        for (std::size_t at = 0; at <= 18; ++at) {
            std::string body(24, 'a');
            body.insert(at, piece);
            const std::string text = "[\"" + body + "\"]";
            const auto peer = peer_read(text);
            const auto ours = gj::parse(text);
            // The piece is dumped with the `replace` handler because some pieces are not valid
            // UTF-8, and a strict dump would throw while the failure message is being built.
            ASSERT_EQ(ours.has_value(), peer.has_value())
                << "piece " << json(piece).dump(-1, ' ', true, json::error_handler_t::replace)
                << " at " << at << ": " << (ours ? "" : ours.error());
            gj::Reader skip(text);
            EXPECT_EQ(skip.skip_value(true).has_value(), peer.has_value()) << at;
            // Read over unchecked, only the bytes that end or break the run
            // count; bytes that are no UTF-8 are not judged.
            const bool not_utf8 = piece == "\xc3" || piece == "\xff";
            gj::Reader over(text);
            EXPECT_EQ(over.skip_value().has_value(), peer.has_value() || not_utf8) << at;
            if (ours) {
                EXPECT_EQ(*ours, *peer) << at;
                ++accepted;
            } else {
                ++refused;
            }
        }
    }
    // Guards against a loop that proves nothing: if both readers refused everything, the
    // comparisons above would hold without a single value having been compared.
    EXPECT_GT(accepted, 0);
    EXPECT_GT(refused, 0);
}

// Indentation of every length up to three blocks before and between tokens.
TEST(JsonParse, IndentationOfEveryLengthIsWhiteSpace) {
    for (std::size_t spaces = 0; spaces <= 25; ++spaces) {
        const std::string pad(spaces, ' ');
        // With no spaces at all the newline is the only white space left, so tokens that touch are
        // covered as well.
        const std::string text = pad + "{\n" + pad + "\"a\"" + pad + ":" + pad + "[" + pad + "1" +
                                 pad + "," + pad + "\"b\"" + pad + "]" + pad + "}" + pad;
        const auto ours = gj::parse(text);
        ASSERT_TRUE(ours.has_value()) << spaces << ": " << ours.error();
        EXPECT_EQ(*ours, json::parse(text)) << spaces;
        // A stray byte after the padding is still found.
        EXPECT_FALSE(gj::parse(text + "x").has_value()) << spaces;
    }
}

// A message names a long text by its first 100 characters only.
TEST(JsonDescribe, LongStringsAreCut) {
    // Exactly 100 characters are shown whole, with no mark. From there on the text is cut, and the
    // ellipsis stands outside the closing quote, where it cannot be taken for part of the text.
    EXPECT_EQ(gj::describe_string(std::string(100, 'a')),
              "string \"" + std::string(100, 'a') + "\"");
    EXPECT_EQ(gj::describe_string(std::string(150, 'a')),
              "string \"" + std::string(100, 'a') + "\"\u2026");
    // Characters, not bytes: a cut never splits one.
    std::string wide;
    // 120 characters of two bytes each. A cut after 100 bytes would keep only 50 of them.
    for (int i = 0; i < 120; ++i) wide += "\xc3\xa9";
    std::string first;
    for (int i = 0; i < 100; ++i) first += "\xc3\xa9";
    EXPECT_EQ(gj::describe_string(wide), "string \"" + first + "\"\u2026");
    // The length of the message does not grow with the text: a megabyte gives the fixed words, 100
    // letters and the ellipsis.
    EXPECT_EQ(gj::describe(json(std::string(1 << 20, 'x'))).size(),
              std::string("string \"\"\u2026").size() + 100);
}
