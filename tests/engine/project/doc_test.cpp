// The record engine's reading rules, on small records made for the test: the
// exact messages and positions every saved record shares.
#include "engine/project/doc.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "engine/project/doc_testing.hpp"

namespace doc_engine_test {

// Has one field for each way of treating an absent key: `name` and `vals` are required, `n` has a
// default and `note` may be unset.
struct Sample {
    std::string name;
    // The default is 7 and not 0, so a test can tell an absent key from a zeroed field. A value of
    // 7 is also what gets left out on writing.
    std::uint32_t n = 7;
    std::vector<double> vals;
    std::optional<std::string> note;
    bool operator==(const Sample&) const = default;
};

// A record that holds a list of itself, so a text can nest as deep as a test needs; a level of
// Nest with its list adds two levels of JSON.
struct Nest {
    std::vector<Nest> kids;
};

struct Pt {
    double x = 0.0;
    double y = 0.0;
    bool operator==(const Pt&) const = default;
};

enum class Choice : std::uint8_t { Alpha, Beta, Gamma };

}  // namespace doc_engine_test

namespace orvella::base::record {

using doc_engine_test::Choice;
using doc_engine_test::Nest;
using doc_engine_test::Pt;
using doc_engine_test::Sample;

// The order of the fields does three jobs: it is the order of the written keys, the positions in
// the array form and the order in which missing fields are named. `name` is the text that appears
// as "struct Sample" in messages.
template <>
struct Schema<Sample> {
    static constexpr std::string_view name = "Sample";
    static constexpr auto fields =
        std::tuple{req("name", &Sample::name), def("n", &Sample::n, Omit::IfBlank),
                   req("vals", &Sample::vals), opt("note", &Sample::note, Omit::IfNone)};
};
// This specialization and its schema must be declared before code that reads or writes a Sample,
// because C++ does not allow a template to be specialized after its first implicit use.
template <>
struct Codec<Sample> : Rec<Sample> {};

// `kids` has a default, so `{}` is a complete Nest. The nesting test relies on that for an
// innermost object that opens no list.
template <>
struct Schema<Nest> {
    static constexpr std::string_view name = "Nest";
    static constexpr auto fields = std::tuple{def("kids", &Nest::kids)};
};
template <>
struct Codec<Nest> : Rec<Nest> {};

// Neither field has a default, so the array form needs both elements: `[1]` is reported as length
// 1 against 2.
template <>
struct Schema<Pt> {
    static constexpr std::string_view name = "Pt";
    static constexpr auto fields = std::tuple{req("x", &Pt::x), req("y", &Pt::y)};
};
template <>
struct Codec<Pt> : Rec<Pt> {};

namespace {
// The position of a name is the index handed to the payload callback, so Beta is 1 and Gamma is 2;
// `choice_error` depends on this order.
constexpr std::string_view kChoiceNames[] = {"Alpha", "Beta", "Gamma"};
// Runs parallel to the names: Alpha carries nothing, Beta one value and Gamma a record. Reordering
// one array without the other would pair names with the wrong payloads.
constexpr Shape kChoiceShapes[] = {Shape::Unit, Shape::Newtype, Shape::Struct};
constexpr EnumInfo kChoice{kChoiceNames, kChoiceShapes};
constexpr std::string_view kTwoNames[] = {"Nearest", "Bilinear"};
// The list of shapes is empty, and both names read as variants without a payload, so the tests
// pass no callback for them.
constexpr EnumInfo kTwo{kTwoNames, {}};
}  // namespace

}  // namespace orvella::base::record

namespace doc_engine_test {

namespace doc = orvella::engine::doc;

// Success is turned into the text "read", so an input that is accepted by mistake shows up as a
// plain mismatch with the expected message.
std::string sample_error(std::string_view text) {
    auto r = doc::from_text<Sample>(text);
    return r ? std::string("read") : r.error();
}

// Reads a Choice: Beta carries a text, Gamma a Pt.
std::string choice_error(std::string_view text) {
    auto r = doc::read_text(text, [](doc::In& in) {
        doc::read_enum(in, doc::kChoice, [&](std::size_t i) {
            // The callback has to consume the payload of the chosen variant. Alpha needs no
            // branch, as it is read without a call: index 0 would otherwise fall into the Pt
            // branch and `"Alpha"` would fail.
            if (i == 1) {
                // The text is read just to move past it and check its type; the value is dropped.
                in.string();
            } else {
                Pt p;
                doc::read_record(in, p);
            }
        });
    });
    return r ? std::string("read") : r.error();
}

using doc::testing::expect_faults;
using doc::testing::FaultCase;

TEST(DocEngine, ReadingRuleMessagesAndPositions) {
    // A wrong scalar is reported at its last byte, so `-1` in `"n":-1` gives column 28, while a
    // wrong object is reported at the byte before its brace, the colon at column 19. A text that
    // ends early gives its own length, 0 when empty. `["a"]` is called length 2 because `n` at
    // index 1 takes its default and `vals` at index 2 is the first element that cannot be filled.
    expect_faults<Sample>({
        {"", "EOF while parsing a value at line 1 column 0"},
        {"  ", "EOF while parsing a value at line 1 column 2"},
        {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        {"{}", "missing field `name` at line 1 column 2"},
        {R"({"name":"a"})", "missing field `vals` at line 1 column 12"},
        {R"({"name":"a","name":"a","vals":[]})", "duplicate field `name` at line 1 column 18"},
        {R"({"name":"a","vals":[],"n":-1})",
         "invalid value: integer `-1`, expected u32 at line 1 column 28"},
        {R"({"name":"a","vals":[],"n":4294967296})",
         "invalid value: integer `4294967296`, expected u32 at line 1 column 36"},
        {R"({"name":"a","vals":[],"n":1.0})",
         "invalid type: floating point `1.0`, expected u32 at line 1 column 29"},
        {R"({"name":"a","vals":[],"n":-0})",
         "invalid type: floating point `-0.0`, expected u32 at line 1 column 28"},
        {R"({"name":"a","vals":[],"n":"1"})",
         R"(invalid type: string "1", expected u32 at line 1 column 29)"},
        {R"({"name":"a","vals":[],"n":null})",
         "invalid type: null, expected u32 at line 1 column 30"},
        {R"({"name":"a","vals":null})",
         "invalid type: null, expected a sequence at line 1 column 23"},
        {R"({"name":"a","vals":{}})", "invalid type: map, expected a sequence at line 1 column 19"},
        {R"({"name":5,"vals":[]})",
         "invalid type: integer `5`, expected a string at line 1 column 9"},
        {R"({"name":"a","vals":[1,]})", "trailing comma at line 1 column 23"},
        {R"({"name":"a","vals":[1 2]})", "expected `,` or `]` at line 1 column 23"},
        {R"({"name":"a","vals":[]} x)", "trailing characters at line 1 column 24"},
        {R"({"name":"a","vals":[]},)", "trailing characters at line 1 column 23"},
        {R"({"name":"a","vals":[],})", "trailing comma at line 1 column 23"},
        {R"({"name":"a" "vals":[]})", "expected `,` or `}` at line 1 column 13"},
        {R"({"name" "a"})", "expected `:` at line 1 column 9"},
        {R"({,})", "key must be a string at line 1 column 2"},
        {R"({"name":"a","vals":[01]})", "invalid number at line 1 column 22"},
        {R"({"name":"a","vals":[1.]})", "invalid number at line 1 column 23"},
        {R"({"name":"a","vals":[1e999]})", "number out of range at line 1 column 25"},
        {R"({"name":"a","vals":[tru]})", "expected ident at line 1 column 24"},
        {R"({"name":"a\q"})", "invalid escape at line 1 column 12"},
        {"{\"name\":\"a\x01\"}",
         "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 11"},
        {R"({"name":"a)", "EOF while parsing a string at line 1 column 10"},
        {R"({"name":"a","vals":[)", "EOF while parsing a list at line 1 column 20"},
        {R"({"name":"a")", "EOF while parsing an object at line 1 column 11"},
        // The array form: required fields by position, defaults filled in.
        {"[]", "invalid length 0, expected struct Sample with 4 elements at line 1 column 2"},
        {R"(["a"])", "invalid length 2, expected struct Sample with 4 elements at line 1 column 5"},
        {R"(["a",1,[],null,5])", "trailing characters at line 1 column 16"},
        {R"(["a",1,[],null,])", "trailing comma at line 1 column 16"},
        {"5", "invalid type: integer `5`, expected struct Sample at line 1 column 1"},
        {"null", "invalid type: null, expected struct Sample at line 1 column 4"},
        // A multi-byte character counts one column per byte; lines from 1.
        {"{\"name\":\"\xC3\xA9\",\n\"vals\":[],\n \"n\":-1}",
         "invalid value: integer `-1`, expected u32 at line 3 column 7"},
    });
}

TEST(DocEngine, KeysUnknownEscapedOrRepeatedUnknown) {
    // An escaped letter still names the key; unknown keys (any case
    // difference included) are skipped however often and however deep.
    std::string deep(1000, '[');
    // The closing brackets matter: a skipped value is still parsed, so an unbalanced one would
    // fail.
    deep += std::string(1000, ']');
    const std::string text = R"({"n\u0061me":"a","Name":1,"x":)" + deep +
                             R"(,"x":{"y":[1,2]},"vals":[1.5,3],"note":null})";
    auto r = doc::from_text<Sample>(text);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->name, "a");
    EXPECT_EQ(r->n, 7u);
    EXPECT_EQ(r->vals, (std::vector<double>{1.5, 3.0}));
    EXPECT_FALSE(r->note.has_value());
    // A malformed value under an unknown key still fails.
    EXPECT_EQ(sample_error(R"({"x":[1,],"name":"a","vals":[]})"),
              "expected value at line 1 column 9");
}

TEST(DocEngine, NestingLimit) {
    // Each Nest is an object holding a list: the object at depth 2k-1, its
    // list at 2k. 64 objects reach depth 127; a list inside the last is 128.
    std::string ok;
    // 63 objects with their lists reach depth 126, and the `{}` put inside them is the 127th
    // level.
    for (int i = 0; i < 63; ++i) ok += R"({"kids":[)";
    ok += "{}";
    for (int i = 0; i < 63; ++i) ok += "]}";
    EXPECT_TRUE(doc::from_text<Nest>(ok));
    std::string deep;
    // One more object with a list puts the 64th list at depth 128, one past the limit.
    for (int i = 0; i < 64; ++i) deep += R"({"kids":[)";
    for (int i = 0; i < 64; ++i) deep += "]}";
    auto r = doc::from_text<Nest>(deep);
    ASSERT_FALSE(r);
    // `{"kids":[` is 9 bytes, so the 64th opening bracket is at column 64 * 9 = 576, where the
    // fault is raised.
    EXPECT_EQ(r.error(), "recursion limit exceeded at line 1 column " + std::to_string(64 * 9));
}

TEST(DocEngine, FloatsAndNullAsNaN) {
    auto r = doc::from_text<Sample>(R"({"name":"a","vals":[3,-0.0,1e300,null]})");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->vals[0], 3.0);
    // -0.0 compares equal to 0.0, so only the sign bit shows that the sign was kept.
    EXPECT_TRUE(std::signbit(r->vals[1]));
    EXPECT_EQ(r->vals[2], 1e300);
    // NaN is unequal to itself, so neither this value nor the whole record could be checked with
    // `==`.
    EXPECT_TRUE(std::isnan(r->vals[3]));
    // Written back: whole numbers keep ".0", NaN is null, defaults left out.
    EXPECT_EQ(doc::to_text(*r), R"({"name":"a","vals":[3.0,-0.0,1e300,null]})");
}

TEST(DocEngine, F32RoundsAndOverflowsToInfinity) {
    auto f = doc::from_text<float>("1e39");
    ASSERT_TRUE(f);
    // 1e39 fits a double but is beyond the largest float, about 3.4e38, and becomes infinity
    // without a fault. A number too large even for a double, such as 1e999, is refused as out of
    // range.
    EXPECT_TRUE(std::isinf(*f));
    EXPECT_EQ(*doc::from_text<float>("0.1"), 0.1f);
    // The lowest finite float must survive the narrowing and not be rounded to infinity.
    EXPECT_EQ(*doc::from_text<float>("-3.4028235e38"), -3.4028235e38f);
}

TEST(DocEngine, EnumerationForms) {
    // The fault type serves here for accepted texts too, with "read" as the expected message. A
    // name alone will do for Alpha but not for variants with a payload, which need the object form
    // with one key. A second key is reported at column 13, the end of the first value, as
    // "expected value".
    const FaultCase cases[] = {
        {R"("Alpha")", "read"},
        {R"({"Alpha":null})", "read"},
        {R"({"Beta":"x"})", "read"},
        {R"({"Gamma":[1,2]})", "read"},
        {R"("alpha")",
         "unknown variant `alpha`, expected one of `Alpha`, `Beta`, `Gamma` at line 1 column 7"},
        {R"(" Alpha")",
         "unknown variant ` Alpha`, expected one of `Alpha`, `Beta`, `Gamma` at line 1 column 8"},
        {R"("Beta")", "invalid type: unit variant, expected newtype variant at line 1 column 6"},
        {R"("Gamma")", "invalid type: unit variant, expected struct variant at line 1 column 7"},
        {R"({"Alpha":false})", "invalid type: boolean `false`, expected unit at line 1 column 14"},
        {R"({"Alpha":null,"Beta":"x"})", "expected value at line 1 column 13"},
        {R"({})", "expected value at line 1 column 2"},
        {R"({1:null})", "key must be a string at line 1 column 2"},
        {"5", "expected value at line 1 column 1"},
        {R"({"Alpha":null)", "EOF while parsing an object at line 1 column 13"},
    };
    for (const auto& c : cases) EXPECT_EQ(choice_error(c.text), c.message) << c.text;
    // The fault arises in the payload, so it carries the wording of the inner record and a column
    // within the whole text: the closing bracket is byte 12.
    EXPECT_EQ(choice_error(R"({"Gamma":[1]})"),
              "invalid length 1, expected struct Pt with 2 elements at line 1 column 12");
    // Two names are joined by "or".
    auto r =
        doc::read_text(R"("nearest")", [](doc::In& in) { doc::read_enum(in, doc::kTwo, nullptr); });
    EXPECT_EQ(r.error(),
              "unknown variant `nearest`, expected `Nearest` or `Bilinear` at line 1 column 9");
}

TEST(DocEngine, MapsAndFixedArrays) {
    using TextMap = std::map<std::string, std::uint32_t>;
    auto m = doc::from_text<TextMap>(R"({"b":1,"a":2,"b":3})");
    ASSERT_TRUE(m);
    // In a map the last value of a repeated key wins, so `b` is 3; a repeated record field would
    // be a fault.
    EXPECT_EQ(*m, (TextMap{{"a", 2}, {"b", 3}}));
    EXPECT_EQ(doc::to_text(*m), R"({"a":2,"b":3})");

    using NumMap = std::map<std::size_t, std::string>;
    auto n = doc::from_text<NumMap>(R"({"10":"x","2":"y"})");
    ASSERT_TRUE(n);
    // The keys are quoted in the text but held as numbers, so 2 comes before 10; sorted as texts,
    // "10" would come first.
    EXPECT_EQ(doc::to_text(*n), R"({"2":"y","10":"x"})");
    EXPECT_EQ(doc::from_text<NumMap>(R"({"x":"y"})").error(),
              "invalid value: expected key to be a number in quotes at line 1 column 2");
    EXPECT_EQ(doc::from_text<NumMap>(R"({1:"y"})").error(),
              "key must be a string at line 1 column 2");

    using Four = std::array<double, 4>;
    EXPECT_EQ(doc::from_text<Four>("[1,2,3]").error(),
              "invalid length 3, expected an array of length 4 at line 1 column 7");
    // The fifth element is found while reading on from the fourth, so the message points at it,
    // column 10, and does not give a length.
    EXPECT_EQ(doc::from_text<Four>("[1,2,3,4,5]").error(),
              "trailing characters at line 1 column 10");
    using PairT = std::pair<std::uint32_t, double>;
    EXPECT_EQ(doc::from_text<PairT>("[3]").error(),
              "invalid length 1, expected a tuple of size 2 at line 1 column 3");
    EXPECT_EQ(doc::from_text<PairT>("5").error(),
              "invalid type: integer `5`, expected a tuple of size 2 at line 1 column 1");
}

TEST(DocEngine, ValuesReadWithoutPositions) {
    using Four = std::array<double, 4>;
    // The input is already parsed, so there are no bytes to point at and the messages end without
    // a line and column.
    EXPECT_EQ(doc::from_value<Four>(nlohmann::json::parse("[1,2,3]")).error(),
              "invalid length 3, expected an array of length 4");
    // An overlong array is reported by its length here, where reading from text gives "trailing
    // characters"; `Pt` below shows the same for records.
    EXPECT_EQ(doc::from_value<Four>(nlohmann::json::parse("[1,2,3,4,5]")).error(),
              "invalid length 5, expected fewer elements in array");
    EXPECT_EQ(doc::from_value<Pt>(nlohmann::json::parse("[1,2,3,4,5]")).error(),
              "invalid length 5, expected fewer elements in array");
    EXPECT_EQ(doc::from_value<Pt>(nlohmann::json::parse("[1]")).error(),
              "invalid length 1, expected struct Pt with 2 elements");
    EXPECT_EQ(doc::from_value<Sample>(nlohmann::json::parse(R"({"vals":[]})")).error(),
              "missing field `name`");
    // Goes through the enumeration reader on a parsed value. Its messages differ from those for
    // text: `5` and an object without exactly one key get descriptions of their own and not
    // "expected value".
    auto choice = [](const char* text) {
        auto r = doc::read_json_value(nlohmann::json::parse(text),
                                      [](doc::In& in) { doc::read_enum(in, doc::kTwo, nullptr); });
        return r ? std::string("read") : r.error();
    };
    EXPECT_EQ(choice("5"), "invalid type: integer `5`, expected string or map");
    EXPECT_EQ(choice(R"({"Nearest":null,"Bilinear":null})"),
              "invalid value: map, expected map with a single key");
    EXPECT_EQ(choice("{}"), "invalid value: map, expected map with a single key");
    EXPECT_EQ(choice(R"({"Nearest":null})"), "read");
}

TEST(DocEngine, IndentedAndCompactWriteTheSameRecord) {
    Sample s{"a", 3, {1.0, 0.5}, std::string("n")};
    const std::string compact = doc::to_text(s);
    // `n` is 3 and not the default 7, and `note` is set, so all four keys appear.
    EXPECT_EQ(compact, R"({"name":"a","n":3,"vals":[1.0,0.5],"note":"n"})");
    const std::string indented = doc::to_text(s, doc::Style::Indented);
    EXPECT_EQ(indented,
              "{\n  \"name\": \"a\",\n  \"n\": 3,\n  \"vals\": [\n    1.0,\n    0.5\n  ],\n  "
              "\"note\": \"n\"\n}");
    // Blanks and line breaks between tokens do not affect reading, so the indented text gives back
    // an equal record.
    EXPECT_EQ(*doc::from_text<Sample>(indented), s);
}

TEST(DocEngine, JsonValuesKeepTheirKindsAndKeyOrder) {
    using orvella::base::JsonValue;
    const auto r =
        doc::from_text<JsonValue>(R"({"b":1,"z":[-2,0.5,-0,18446744073709551615],"a":2,"b":3})");
    ASSERT_TRUE(r) << r.error();
    // Integers stay integers (signed when negative), -0 is a float, a repeated
    // key keeps its last value and members come out in key order.
    EXPECT_TRUE(r->get()["z"][0].is_number_integer());
    EXPECT_TRUE(r->get()["z"][2].is_number_float());
    // 18446744073709551615 is the largest u64 and must come out digit for digit, which a float
    // could not do.
    EXPECT_EQ(doc::to_text(*r), R"({"a":2,"b":3,"z":[-2,0.5,-0.0,18446744073709551615]})");
    EXPECT_TRUE(doc::from_text<JsonValue>("null")->is_null());
    // A value held as a copy is independent of its source.
    JsonValue copy = *r;
    // `get()` gives access to the held value itself, so this changes the copy; the next line shows
    // that the source kept its own `a`.
    copy.get()["a"] = 7;
    EXPECT_NE(copy, *r);
    // Its nesting counts against the document's limit.
    std::string deep(128, '[');
    // No record encloses this value, so its first bracket is level 1 and the 128th is the one
    // refused, at column 128.
    deep += std::string(128, ']');
    EXPECT_EQ(doc::from_text<JsonValue>(deep).error(),
              "recursion limit exceeded at line 1 column 128");
    // Not finite floats held in memory are written as null.
    EXPECT_EQ(doc::to_text(JsonValue(nlohmann::json::array({std::nan(""), 1.5}))), "[null,1.5]");
}

}  // namespace doc_engine_test
