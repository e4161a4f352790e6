/*
 * Checks how text and JSON become typed values and how a column of texts gets its type. Tables of
 * inputs and expected results are run through one function at a time: parsing a text as a given
 * type, turning a JSON value into a Value, or fitting a Value to a field. The inference tests do
 * the same for whole columns, over records of name and text and over a Dataset, which is retyped
 * in place. The last test runs both on the same texts and asks for the same answer.
 */
#include "data/value_convert.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

namespace {

using orvella::data::FieldType;
using orvella::data::Value;
namespace gml = orvella::data::gml;
namespace io = orvella::data::io;
using json = nlohmann::json;

// The ends of the integer range: text beyond them, such as 9223372036854775808, is clamped when it
// is parsed as an Integer.
constexpr std::int64_t kI64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kI64Min = std::numeric_limits<std::int64_t>::min();

// ---- parse_typed ----

struct ParseCase {
    const char* text;
    FieldType ty;
    Value expect;
};

// Text is trimmed first, Unicode spaces such as U+2003 and U+00A0 included; what is then empty, or
// the word null in angle brackets in any letter case, is Null for every type. The whole text has
// to match, so one more letter makes it plain text. For a Boolean 1, y, yes and true give true in
// any letter case, and other words, even t, on or maybe, give false and not Null.
TEST(ParseTyped, Table) {
    // An Integer accepts float notation too and cuts towards zero: 2.9 gives 2 and -2.9 gives -2.
    // Values out of range stop at the nearest end, infinities and 1e400 included, and nan gives 0.
    // A Double lets 1e400 become infinity. Text that is not a number as a whole, such as abc or a
    // hexadecimal number, is Null for both, and a digit outside ASCII (U+0661) is no digit here.
    const ParseCase cases[] = {
        // Null for every type
        {"", FieldType::Integer, Value::null()},
        {"   ", FieldType::Text, Value::null()},
        {"<Null>", FieldType::Text, Value::null()},
        {" <null> ", FieldType::Double, Value::null()},
        {"<NULL>", FieldType::Boolean, Value::null()},
        {"\xE2\x80\x83<nUlL>\xC2\xA0", FieldType::Integer, Value::null()},
        // Integer
        {"42", FieldType::Integer, Value::integer(42)},
        {" +7 ", FieldType::Integer, Value::integer(7)},
        {"-0", FieldType::Integer, Value::integer(0)},
        {"007", FieldType::Integer, Value::integer(7)},
        {"9223372036854775807", FieldType::Integer, Value::integer(kI64Max)},
        {"-9223372036854775808", FieldType::Integer, Value::integer(kI64Min)},
        {"9223372036854775808", FieldType::Integer, Value::integer(kI64Max)},
        {"-99999999999999999999", FieldType::Integer, Value::integer(kI64Min)},
        {"1e3", FieldType::Integer, Value::integer(1000)},
        {"2.9", FieldType::Integer, Value::integer(2)},
        {"-2.9", FieldType::Integer, Value::integer(-2)},
        {".5", FieldType::Integer, Value::integer(0)},
        {"nan", FieldType::Integer, Value::integer(0)},
        {"inf", FieldType::Integer, Value::integer(kI64Max)},
        {"-Infinity", FieldType::Integer, Value::integer(kI64Min)},
        {"1e400", FieldType::Integer, Value::integer(kI64Max)},
        {"abc", FieldType::Integer, Value::null()},
        {"1_000", FieldType::Integer, Value::null()},
        {"0x10", FieldType::Integer, Value::null()},
        {"1 2", FieldType::Integer, Value::null()},
        {"+", FieldType::Integer, Value::null()},
        {"  42  ", FieldType::Integer, Value::integer(42)},
        {"12.9", FieldType::Integer, Value::integer(12)},
        {"-12.9", FieldType::Integer, Value::integer(-12)},
        {"-9223372036854775809", FieldType::Integer, Value::integer(kI64Min)},
        {"+-1", FieldType::Integer, Value::null()},
        {"1e", FieldType::Integer, Value::null()},
        {"1,000", FieldType::Integer, Value::null()},
        {"\u0661", FieldType::Integer, Value::null()},
        // Double
        {"2.5", FieldType::Double, Value::real(2.5)},
        {" 1e3 ", FieldType::Double, Value::real(1000.0)},
        {".5", FieldType::Double, Value::real(0.5)},
        {"1.", FieldType::Double, Value::real(1.0)},
        {"-7", FieldType::Double, Value::real(-7.0)},
        {"1e400", FieldType::Double, Value::real(std::numeric_limits<double>::infinity())},
        {"-inf", FieldType::Double, Value::real(-std::numeric_limits<double>::infinity())},
        {"abc", FieldType::Double, Value::null()},
        {"1,5", FieldType::Double, Value::null()},
        {".", FieldType::Double, Value::null()},
        {"1.5", FieldType::Double, Value::real(1.5)},
        {"+.5e-2", FieldType::Double, Value::real(0.005)},
        {"2.E+1", FieldType::Double, Value::real(20.0)},
        {"INFINITY", FieldType::Double, Value::real(std::numeric_limits<double>::infinity())},
        {"0x1A", FieldType::Double, Value::null()},
        {"1.2.3", FieldType::Double, Value::null()},
        {"1 000", FieldType::Double, Value::null()},
        {"1e+", FieldType::Double, Value::null()},
        {"e5", FieldType::Double, Value::null()},
        {"infinit", FieldType::Double, Value::null()},
        {"0.1", FieldType::Double, Value::real(0.1)},
        {"\t\u00a0\u3000", FieldType::Double, Value::null()},
        // Text
        {"  hi there  ", FieldType::Text, Value::text("hi there")},
        {"0042", FieldType::Text, Value::text("0042")},
        {"<Null>x", FieldType::Text, Value::text("<Null>x")},
        // Boolean
        {"1", FieldType::Boolean, Value::boolean(true)},
        {"y", FieldType::Boolean, Value::boolean(true)},
        {"Y", FieldType::Boolean, Value::boolean(true)},
        {" yes ", FieldType::Boolean, Value::boolean(true)},
        {"YES", FieldType::Boolean, Value::boolean(true)},
        {"true", FieldType::Boolean, Value::boolean(true)},
        {"TrUe", FieldType::Boolean, Value::boolean(true)},
        {"0", FieldType::Boolean, Value::boolean(false)},
        {"t", FieldType::Boolean, Value::boolean(false)},
        {"no", FieldType::Boolean, Value::boolean(false)},
        {"2", FieldType::Boolean, Value::boolean(false)},
        {"yess", FieldType::Boolean, Value::boolean(false)},
        {"True", FieldType::Boolean, Value::boolean(true)},
        {"on", FieldType::Boolean, Value::boolean(false)},
        {"maybe", FieldType::Boolean, Value::boolean(false)},
        {"false", FieldType::Boolean, Value::boolean(false)},
        {"  ", FieldType::Boolean, Value::null()},
        {" <NuLl> ", FieldType::Boolean, Value::null()},
        {"\u2003", FieldType::Text, Value::null()},
        {" <null> ", FieldType::Text, Value::null()},
        {"<null>x", FieldType::Text, Value::text("<null>x")},
        {"<nul>", FieldType::Text, Value::text("<nul>")},
    };
    for (const auto& c : cases) {
        // The message names the type as well, since the same text stands in the table under more
        // than one.
        EXPECT_EQ(Value::parse_typed(c.text, c.ty), c.expect)
            << "'" << c.text << "' as " << orvella::data::field_type_name(c.ty);
    }
}

TEST(ParseTyped, NotANumberTextGivesNaNFloat) {
    // NaN is not equal to itself as a double, so a row in the table would not do for this case.
    // The kind is asserted first because as_float() is dereferenced after it.
    Value v = Value::parse_typed(" NaN ", FieldType::Double);
    ASSERT_EQ(v.kind(), Value::Kind::Float);
    EXPECT_TRUE(std::isnan(*v.as_float()));
}

// ---- from_json ----

struct JsonCase {
    json input;
    Value expect;
};

TEST(FromJson, Table) {
    // An integer beyond the signed 64-bit range becomes a float, where parse_typed clamps it:
    // 9223372036854775808 gives 2 to the power of 63. A number written with a point or an exponent
    // stays a float even when it is whole, and an empty string stays text and is not Null. Arrays
    // and objects become their JSON text without spaces and with sorted keys, so b, a comes out as
    // a, b.
    const JsonCase cases[] = {
        {json(nullptr), Value::null()},
        {json(true), Value::boolean(true)},
        {json(false), Value::boolean(false)},
        {json(5), Value::integer(5)},
        {json(-5), Value::integer(-5)},
        {json::parse("9223372036854775807"), Value::integer(kI64Max)},
        {json::parse("-9223372036854775808"), Value::integer(kI64Min)},
        {json::parse("9223372036854775808"), Value::real(9223372036854775808.0)},
        {json(std::numeric_limits<std::uint64_t>::max()), Value::real(18446744073709551615.0)},
        {json::parse("2.5"), Value::real(2.5)},
        {json::parse("3.0"), Value::real(3.0)},
        {json::parse("1e2"), Value::real(100.0)},
        {json("s"), Value::text("s")},
        {json(""), Value::text("")},
        {json::parse(R"([1, "a", null])"), Value::text(R"([1,"a",null])")},
        {json::parse(R"({"b": 1, "a": {"c": []}})"), Value::text(R"({"a":{"c":[]},"b":1})")},
        {json::array(), Value::text("[]")},
        {json::object(), Value::text("{}")},
        {json::parse("18446744073709551615"), Value::real(std::ldexp(1.0, 64))},
        {json::parse("1.0"), Value::real(1.0)},
        {json::parse("-0"), Value::integer(0)},
        {json::parse("[1, 2]"), Value::text("[1,2]")},
        {json::parse(R"({"a": 1})"), Value::text(R"({"a":1})")},
        // Inside strings only the quote, the reverse solidus and control
        // characters are escaped; the rest is written as it is.
        {json::parse(R"(["\u00e9/\u007f\u2028", "q\"b\\", "\u0001\t"])"),
         Value::text("[\"\u00e9/\x7f"
                     "\u2028\",\"q\\\"b\\\\\",\"\\u0001\\t\"]")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Value::from_json(c.input), c.expect) << c.input.dump();
    }
}

TEST(FromJson, InvalidUtf8InsideAnArrayDoesNotThrow) {
    // The byte FF can't occur in UTF-8, and nlohmann's dump() throws on such a string by default.
    // It has to come out as U+FFFD, the bytes EF BF BD.
    json a = json::array({std::string("ok\xFF")});
    Value v;
    ASSERT_NO_THROW(v = Value::from_json(a));
    ASSERT_NE(v.as_text(), nullptr);
    EXPECT_EQ(*v.as_text(), "[\"ok\xEF\xBF\xBD\"]");
}

// ---- fit_value_to_field ----

struct FitCase {
    Value in;
    // Not always the kind of the result: a pair with no conversion returns the value as it came,
    // so a text stays text in an Integer field.
    FieldType ty;
    Value expect;
};

TEST(FitValueToField, Table) {
    // An integer widens for a Double field and can lose its last digit: -9007199254740993 is one
    // past 2 to the power of 53 in size and rounds to -9007199254740992. In a Text field a float
    // keeps six significant digits, so 0.1234567 becomes 0.123457 and 3.0 becomes 3, and a Boolean
    // is written True or False. Null stays Null.
    const FitCase cases[] = {
        {Value::integer(3), FieldType::Double, Value::real(3.0)},
        {Value::integer(-9007199254740993), FieldType::Double, Value::real(-9007199254740992.0)},
        {Value::integer(5), FieldType::Text, Value::text("5")},
        {Value::real(2.5), FieldType::Text, Value::text("2.5")},
        {Value::real(3.0), FieldType::Text, Value::text("3")},
        {Value::real(0.1234567), FieldType::Text, Value::text("0.123457")},
        {Value::boolean(true), FieldType::Text, Value::text("True")},
        {Value::boolean(false), FieldType::Text, Value::text("False")},
        {Value::null(), FieldType::Text, Value::null()},
        {Value::null(), FieldType::Double, Value::null()},
        {Value::text("x"), FieldType::Integer, Value::text("x")},
        {Value::real(2.5), FieldType::Integer, Value::real(2.5)},
        {Value::integer(1), FieldType::Integer, Value::integer(1)},
        {Value::integer(1), FieldType::Boolean, Value::integer(1)},
        {Value::boolean(true), FieldType::Double, Value::boolean(true)},
        {Value::text("7"), FieldType::Double, Value::text("7")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(io::fit_value_to_field(c.in, c.ty), c.expect)
            << c.in.to_text() << " to " << orvella::data::field_type_name(c.ty);
    }
}

// ---- infer_field_type ----

std::vector<gml::Record> records_of(std::initializer_list<const char*> texts) {
    std::vector<gml::Record> out;
    for (const char* t : texts) out.push_back(gml::Record{{"v", t}});
    return out;
}

struct InferCase {
    // An initializer_list only points to its elements, so a case must not outlive the table it is
    // written in.
    std::initializer_list<const char*> texts;
    FieldType expect;
};

// A column gets the narrowest type that holds each text: Integer, then Double, then Text, where
// one text that is no number settles it. Blank texts are passed over, and with nothing left the
// answer is Text.
TEST(InferFieldType, Table) {
    // A zero before another digit makes a text, with or without a sign, so codes such as 007 keep
    // their zeros, while 0, 0.5 and 0e5 are numbers. 9223372036854775808 is past the integer range
    // and becomes Double, but 1e400, inf and nan give Text although parse_typed can read them as a
    // Double.
    const InferCase cases[] = {
        {{"1", " 2 ", "+3", "-4"}, FieldType::Integer},
        {{"1", " 2 ", "+3", "-4", "2.5"}, FieldType::Double},
        {{"abc", "1", " 2 ", "+3", "-4", "2.5"}, FieldType::Text},
        {{"1", "abc", "2.5"}, FieldType::Text},
        {{"1", "2.5", "abc"}, FieldType::Text},
        {{"1", "007", "3"}, FieldType::Text},
        {{"0", "-0"}, FieldType::Integer},
        {{"0.5"}, FieldType::Double},
        {{"-0.5"}, FieldType::Double},
        {{"0e5"}, FieldType::Double},
        {{"00"}, FieldType::Text},
        {{"+01"}, FieldType::Text},
        {{"-00.5"}, FieldType::Text},
        {{"9223372036854775807"}, FieldType::Integer},
        {{"-9223372036854775808"}, FieldType::Integer},
        {{"9223372036854775808"}, FieldType::Double},
        {{"1e400"}, FieldType::Text},
        {{"inf"}, FieldType::Text},
        {{"nan"}, FieldType::Text},
        {{"infinity"}, FieldType::Text},
        {{"+"}, FieldType::Text},
        {{"-"}, FieldType::Text},
        {{"1_000"}, FieldType::Text},
        {{"0x10"}, FieldType::Text},
        {{"1."}, FieldType::Double},
        {{".5"}, FieldType::Double},
        {{"."}, FieldType::Text},
        {{"", "   ", "\xC2\xA0"}, FieldType::Text},
        {{"", "5", "  "}, FieldType::Integer},
        {{}, FieldType::Text},
    };
    for (const auto& c : cases) {
        auto recs = records_of(c.texts);
        std::string label;
        // The brackets make blank texts visible in the message.
        for (const char* t : c.texts) label += std::string("[") + t + "]";
        EXPECT_EQ(gml::infer_field_type(recs, "v"), c.expect) << label;
    }
}

TEST(InferFieldType, MissingNamesAreSkippedAndNamesMatchExactly) {
    std::vector<gml::Record> recs{
        gml::Record{{"a", "1"}},
        gml::Record{},
        gml::Record{{"A", "abc"}, {"a", "2"}},
    };
    EXPECT_EQ(gml::infer_field_type(recs, "a"), FieldType::Integer);
    // Only the last record has A, and its abc decides; the values under a belong to another name.
    EXPECT_EQ(gml::infer_field_type(recs, "A"), FieldType::Text);
    EXPECT_EQ(gml::infer_field_type(recs, "b"), FieldType::Text);
}

TEST(InferFieldType, AnswerDoesNotDependOnOrder) {
    std::vector<std::string> texts{"3", "2.5", "-1", "1e3"};
    // next_permutation goes up in order and stops after the last arrangement, so it has to start
    // from the sorted one to reach all 4! = 24.
    std::sort(texts.begin(), texts.end());
    int seen = 0;
    do {
        std::vector<gml::Record> recs;
        for (const auto& t : texts) recs.push_back(gml::Record{{"v", t}});
        EXPECT_EQ(gml::infer_field_type(recs, "v"), FieldType::Double);
        ++seen;
    } while (std::next_permutation(texts.begin(), texts.end()));
    EXPECT_EQ(seen, 24);
}

// ---- infer_field_types ----

TEST(InferFieldTypes, RetypesTextFieldsOfADataset) {
    using orvella::data::Dataset;
    using orvella::data::Field;
    // The columns count and ratio turn numeric. The others keep their type: zip because of the
    // leading zero in 02134, Code because of the exempt list, kept because it is no Text column to
    // start with, and blank because it holds nothing to judge by.
    Dataset d("t", orvella::geom::GeometryType::None,
              {Field{"count", FieldType::Text, {}}, Field{"ratio", FieldType::Text, {}},
               Field{"zip", FieldType::Text, {}}, Field{"Code", FieldType::Text, {}},
               Field{"kept", FieldType::Integer, {}}, Field{"blank", FieldType::Text, {}}});
    d.push_feature(std::nullopt, {Value::text(" 12 "), Value::text("1"), Value::text("02134"),
                                  Value::text("5"), Value::integer(3), Value::text(" ")});
    d.push_feature(std::nullopt, {Value::text(""), Value::text("2.5"), Value::text("10001"),
                                  Value::text("6"), Value::null(), Value::null()});
    // Values that are no text are passed over; a short value list counts as Null.
    d.push_feature(std::nullopt, {Value::null(), Value::integer(7)});
    const Dataset before = d;
    // Exempt names match in any letter case; without this entry Code, with 5 and 6, would become
    // Integer.
    const std::string_view exempt[] = {"CODE"};
    io::infer_field_types(d, exempt);

    std::vector<FieldType> types;
    for (const auto& f : d.fields) types.push_back(f.ty);
    EXPECT_EQ(types,
              (std::vector<FieldType>{FieldType::Integer, FieldType::Double, FieldType::Text,
                                      FieldType::Text, FieldType::Integer, FieldType::Text}));
    const auto& f = d.features();
    EXPECT_EQ(f[0].attrs[0], Value::integer(12));
    EXPECT_EQ(f[1].attrs[0], Value::null());
    // The 1 is converted to a float because 2.5 made the whole column Double.
    EXPECT_EQ(f[0].attrs[1], Value::real(1.0));
    EXPECT_EQ(f[1].attrs[1], Value::real(2.5));
    // Only texts are converted, so this integer keeps its kind in a Double column.
    EXPECT_EQ(f[2].attrs[1], Value::integer(7));
    EXPECT_EQ(f[0].attrs[2], Value::text("02134"));
    EXPECT_EQ(f[0].attrs[3], Value::text("5"));
    // The column stayed Text, so its blank is not turned into Null as the one in count was.
    EXPECT_EQ(f[0].attrs[5], Value::text(" "));
    // A copy made before keeps its own, untouched features.
    EXPECT_EQ(before.features()[0].attrs[0], Value::text(" 12 "));
    EXPECT_EQ(before.fields[0].ty, FieldType::Text);
}

// A retyped column converts every value; Null values stay, blank texts
// become Null, and a column that is not all numbers keeps its texts.
TEST(InferFieldTypes, ConvertsEachValueOfARetypedColumn) {
    struct Case {
        std::vector<const char*> values;  // nullptr: a Null value
        FieldType ty;
        std::vector<Value> after;
    };
    // 99999999999999999999 is past the integer range, so its column is Double and the nearest
    // double is 1e20; the 3 beside it becomes 3.0. The texts 5. and +.5e1 both parse as 5, while
    // 1.5e lacks the digits of its exponent and leaves the column Text.
    const Case cases[] = {
        {{"1", " 2 ", ""},
         FieldType::Integer,
         {Value::integer(1), Value::integer(2), Value::null()}},
        {{"+5", "7"}, FieldType::Integer, {Value::integer(5), Value::integer(7)}},
        {{"1", "2.5"}, FieldType::Double, {Value::real(1), Value::real(2.5)}},
        {{"99999999999999999999", "3"}, FieldType::Double, {Value::real(1e20), Value::real(3)}},
        {{"1e3", "4"}, FieldType::Double, {Value::real(1000), Value::real(4)}},
        {{".5", nullptr}, FieldType::Double, {Value::real(0.5), Value::null()}},
        {{"5.", "+.5e1"}, FieldType::Double, {Value::real(5), Value::real(5)}},
        {{"007", "8"}, FieldType::Text, {Value::text("007"), Value::text("8")}},
        {{"", "  "}, FieldType::Text, {Value::text(""), Value::text("  ")}},
        {{"NaN"}, FieldType::Text, {Value::text("NaN")}},
        {{"1.5e"}, FieldType::Text, {Value::text("1.5e")}},
    };
    for (const Case& c : cases) {
        orvella::data::Dataset d("t", orvella::geom::GeometryType::None,
                                 {orvella::data::Field{"v", FieldType::Text, {}}});
        for (const char* v : c.values)
            d.push_feature(std::nullopt, {v ? Value::text(v) : Value::null()});
        io::infer_field_types(d, {});
        // The first value labels the case, so each case needs at least one. A null pointer can't
        // be shown as text and gets a word of its own.
        SCOPED_TRACE(c.values[0] ? c.values[0] : "(null)");
        EXPECT_EQ(d.fields[0].ty, c.ty);
        for (std::size_t i = 0; i < c.after.size(); ++i)
            EXPECT_EQ(d.features()[i].attrs[0], c.after[i]) << i;
    }
}

TEST(InferFieldTypes, SharesTheClassifierWithTheRecordTyping) {
    const char* texts[] = {"1",     " 2 ", "+3",  "-4", "2.5", "007", "-0", "9223372036854775808",
                           "1e400", "-",   "0x10"};
    // Goes through the 11 * 11 = 121 ordered pairs, so two texts are seen in both orders and each
    // text also beside itself.
    for (const char* a : texts) {
        for (const char* b : texts) {
            auto recs = records_of({a, b});
            orvella::data::Dataset d("t", orvella::geom::GeometryType::None,
                                     {orvella::data::Field{"v", FieldType::Text, {}}});
            d.push_feature(std::nullopt, {Value::text(a)});
            d.push_feature(std::nullopt, {Value::text(b)});
            io::infer_field_types(d, {});
            // No type is written down here: the test shows that the two ways agree, and the tables
            // above show which answer is expected.
            EXPECT_EQ(d.fields[0].ty, gml::infer_field_type(recs, "v")) << a << " / " << b;
        }
    }
}

}  // namespace
