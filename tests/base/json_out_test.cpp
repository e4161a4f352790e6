/*
 * Checks the streaming JSON writer by driving it through small callbacks and comparing the text it
 * leaves in a string. The helper written() runs one callback in a chosen layout, and the tables of
 * cases pair callbacks or inputs with the exact text expected. Some results are also parsed again,
 * to show that they are valid JSON with the same content. The last tests use a Writer directly,
 * for what the helper cannot show: handing bytes to a sink, stopping at a size limit and appending
 * to a string that is not empty.
 */
#include "base/json_out.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/json.hpp"

namespace json_out_test {

using orvella::base::json::Style;
using orvella::base::json::Writer;

// A document touching every kind of value and nesting: objects in arrays,
// arrays in objects, empty containers at several depths.
void write_sample(Writer& w) {
    w.begin_object();
    w.key("name");
    w.string("Lake \"Ohrid\"");
    w.key("count");
    w.u64(3);
    w.key("offset");
    w.i64(-12);
    w.key("scale");
    w.f64(2.0);
    w.key("visible");
    w.boolean(true);
    w.key("alias");
    w.null();
    w.key("extent");
    w.begin_array();
    w.f64(-0.5);
    w.f64(1e21);
    w.end_array();
    w.key("layers");
    w.begin_array();
    w.begin_object();
    w.key("id");
    w.u64(1);
    w.key("tags");
    w.begin_array();
    w.end_array();
    w.end_object();
    w.begin_object();
    w.end_object();
    w.begin_array();
    w.begin_array();
    w.end_array();
    w.end_array();
    w.end_array();
    w.key("empty");
    w.begin_object();
    w.end_object();
    w.end_object();
}

const std::string kSampleCompact =
    R"({"name":"Lake \"Ohrid\"","count":3,"offset":-12,"scale":2.0,"visible":true,"alias":null,)"
    R"("extent":[-0.5,1e21],"layers":[{"id":1,"tags":[]},{},[[]]],"empty":{}})";

// Two spaces per level, one space after a colon, no line break at the end; empty containers stay
// closed on one line at any depth.
const std::string kSampleIndented = R"({
  "name": "Lake \"Ohrid\"",
  "count": 3,
  "offset": -12,
  "scale": 2.0,
  "visible": true,
  "alias": null,
  "extent": [
    -0.5,
    1e21
  ],
  "layers": [
    {
      "id": 1,
      "tags": []
    },
    {},
    [
      []
    ]
  ],
  "empty": {}
})";

std::string written(Style style, const std::function<void(Writer&)>& body) {
    std::string out;
    Writer w(out, style);
    body(w);
    // The string starts out empty and there is no sink, so the writer's count must equal the
    // string's length.
    EXPECT_EQ(w.size(), out.size());
    return out;
}

TEST(JsonWriter, CompactAndIndentedLayouts) {
    EXPECT_EQ(written(Style::Compact, write_sample), kSampleCompact);
    EXPECT_EQ(written(Style::Indented, write_sample), kSampleIndented);
}

// The two layouts differ only in white space: both read back to one value.
TEST(JsonWriter, IndentedReadsBackLikeCompact) {
    const auto compact = orvella::base::json::parse(written(Style::Compact, write_sample));
    const auto indented = orvella::base::json::parse(written(Style::Indented, write_sample));
    ASSERT_TRUE(compact.has_value()) << compact.error();
    ASSERT_TRUE(indented.has_value()) << indented.error();
    EXPECT_EQ(*compact, *indented);
    // Comparing the two parses would not notice a mistake common to both, so one nested value is
    // checked by itself.
    EXPECT_EQ((*compact)["layers"][0]["id"], 1);
}

struct TopLevelCase {
    std::function<void(Writer&)> body;
    std::string text;
};

TEST(JsonWriter, ScalarsAndEmptyContainers) {
    // None of these values has elements to put on lines of their own, so both layouts must give
    // the same text. The integer limits show that no digits are lost; the magnitude of the
    // smallest int64_t does not fit in an int64_t, which makes negating it first a trap.
    const std::vector<TopLevelCase> cases = {
        {[](Writer& w) {
             w.begin_object();
             w.end_object();
         },
         "{}"},
        {[](Writer& w) {
             w.begin_array();
             w.end_array();
         },
         "[]"},
        {[](Writer& w) { w.u64(std::numeric_limits<std::uint64_t>::max()); },
         "18446744073709551615"},
        {[](Writer& w) { w.i64(std::numeric_limits<std::int64_t>::min()); },
         "-9223372036854775808"},
        {[](Writer& w) { w.i64(0); }, "0"},
        {[](Writer& w) { w.boolean(false); }, "false"},
        {[](Writer& w) { w.string(""); }, R"("")"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(written(Style::Compact, c.body), c.text);
        EXPECT_EQ(written(Style::Indented, c.body), c.text);
    }
}

struct EscapeCase {
    std::string in;
    std::string out;
};

TEST(JsonWriter, StringEscaping) {
    const std::vector<EscapeCase> cases = {
        {"plain", R"("plain")"},
        {"a\"b", R"("a\"b")"},
        {"a\\b", R"("a\\b")"},
        {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
        {std::string("\0", 1), R"("\u0000")"},
        {"\x01", R"("\u0001")"},
        {"\x1b[1m", R"("\u001b[1m")"},
        {"\x1f", R"("\u001f")"},
        {"\x7f", "\"\x7f\""},
        {"a/b", R"("a/b")"},
        {"\xc3\xa9\xe6\x97\xa5\xf0\x9f\x97\xba", "\"\xc3\xa9\xe6\x97\xa5\xf0\x9f\x97\xba\""},
        {"\xff", "\"\xef\xbf\xbd\""},  // broken UTF-8 never reaches a document
        {"run\"\"\\end", R"("run\"\"\\end")"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(written(Style::Compact, [&](Writer& w) { w.string(c.in); }), c.out);
        // Keys are escaped the same way.
        EXPECT_EQ(written(Style::Compact,
                          [&](Writer& w) {
                              w.begin_object();
                              w.key(c.in);
                              w.null();
                              w.end_object();
                          }),
                  "{" + c.out + ":null}");
    }
    // Every byte below 0x20 reads back as itself.
    std::string all;
    for (int b = 0; b < 0x20; ++b) all.push_back(static_cast<char>(b));
    // Adds the two printable characters that must be escaped, and the slash, which may be but is
    // not.
    all += "\"\\/";
    const auto back =
        orvella::base::json::parse(written(Style::Compact, [&](Writer& w) { w.string(all); }));
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(back->get<std::string>(), all);
}

struct FloatCase {
    std::function<void(Writer&)> body;
    std::string text;
};

TEST(JsonWriter, Floats) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // JSON has no NaN or infinity, so these become null and still count as a value for keys and
    // commas. Whole numbers keep a ".0" or an exponent, so they still read as floating point. f32
    // must use the shortest digits that identify the float: 1.1f widened to double is about
    // 1.10000002, yet "1.1" is expected.
    const std::vector<FloatCase> cases = {
        {[](Writer& w) { w.f64(2.0); }, "2.0"},
        {[](Writer& w) { w.f64(-0.0); }, "-0.0"},
        {[](Writer& w) { w.f64(0.1); }, "0.1"},
        {[](Writer& w) { w.f64(1e-7); }, "1e-7"},
        {[=](Writer& w) { w.f64(nan); }, "null"},
        {[=](Writer& w) { w.f64(inf); }, "null"},
        {[=](Writer& w) { w.f64(-inf); }, "null"},
        {[](Writer& w) { w.f32(1.1f); }, "1.1"},
        {[](Writer& w) { w.f32(0.3f); }, "0.3"},
        {[](Writer& w) { w.f32(16777216.0f); }, "16777216.0"},
        {[](Writer& w) { w.f32(1e13f); }, "1e13"},
        {[](Writer& w) { w.f32(std::numeric_limits<float>::quiet_NaN()); }, "null"},
        {[](Writer& w) { w.f32(-std::numeric_limits<float>::infinity()); }, "null"},
        {[=](Writer& w) {
             w.begin_object();
             w.key("Float");
             w.f64(nan);
             w.end_object();
         },
         R"({"Float":null})"},
        {[=](Writer& w) {
             w.begin_array();
             w.f64(inf);
             w.f64(3.0);
             w.end_array();
         },
         "[null,3.0]"},
    };
    for (const auto& c : cases) EXPECT_EQ(written(Style::Compact, c.body), c.text) << c.text;
}

// A raw value is copied as it is and takes part in the separators like any
// other value, also in the indented layout.
TEST(JsonWriter, RawValues) {
    const auto body = [](Writer& w) {
        w.begin_object();
        w.key("a");
        // The indented layout does not reach inside a raw value, so this object stays on one line
        // there.
        w.raw(R"({"x":[1,2]})");
        w.key("b");
        w.begin_array();
        w.raw("7");
        w.raw("\"s\"");
        w.end_array();
        w.end_object();
    };
    EXPECT_EQ(written(Style::Compact, body), R"({"a":{"x":[1,2]},"b":[7,"s"]})");
    EXPECT_EQ(written(Style::Indented, body),
              "{\n  \"a\": {\"x\":[1,2]},\n  \"b\": [\n    7,\n    \"s\"\n  ]\n}");
}

// The writer appends to what the buffer already holds.
TEST(JsonWriter, HandsLargeBuffersToASinkAndCountsEveryByte) {
    std::string buffer;
    std::string sunk;
    std::size_t pieces = 0;
    Writer w(buffer);
    // With 8 as the threshold the sink takes the bytes over while the document is still being
    // written. The lambda holds references to `sunk` and `pieces`, which therefore must outlive
    // the writer's use of it.
    w.flush_to(
        [&](std::string_view bytes) {
            sunk += bytes;
            ++pieces;
        },
        8);
    w.begin_array();
    for (int i = 0; i < 20; ++i) {
        w.begin_object();
        w.key("i");
        w.i64(i);
        w.end_object();
    }
    w.end_array();
    // The whole document is 171 bytes: 2 brackets, 19 commas, ten objects of 7 bytes and ten of 8.
    // A buffer this short shows that earlier output has already left it.
    EXPECT_LT(buffer.size(), 16u);
    // What remains below the threshold goes out only on this call, so leaving it out would lose
    // the tail of the document.
    w.flush();
    EXPECT_TRUE(buffer.empty());
    EXPECT_GT(pieces, 10u);
    // A second writer without a sink gives the reference text. The pieces joined in order must
    // equal it, and size() must count the bytes already handed over, not just those in the buffer.
    std::string whole;
    Writer plain(whole);
    plain.begin_array();
    for (int i = 0; i < 20; ++i) {
        plain.begin_object();
        plain.key("i");
        plain.i64(i);
        plain.end_object();
    }
    plain.end_array();
    EXPECT_EQ(sunk, whole);
    EXPECT_EQ(w.size(), whole.size());
}

TEST(JsonWriter, BrokenUtf8IsWrittenAsReplacementCharacters) {
    std::string out;
    Writer w(out);
    w.begin_array();
    w.string("ok \xC3\xA9");
    w.string("bad \xFF end");
    w.end_array();
    // The broken byte FF is replaced by EF BF BD (U+FFFD), while the valid pair C3 A9 is left
    // alone.
    EXPECT_EQ(out, "[\"ok \xC3\xA9\",\"bad \xEF\xBF\xBD end\"]");
    EXPECT_TRUE(orvella::base::json::parse(out).has_value());
}

TEST(JsonWriter, StopsOnceOverItsLimit) {
    std::string out;
    Writer w(out);
    // The limit is in bytes of output. After the first 8, each round of the loop adds four, such
    // as ",[0]": three rounds reach exactly 20 and the fourth goes over. Without a stop the ten
    // rounds would reach 48.
    w.limit(20);
    w.begin_array();
    w.begin_object();
    w.key("a");
    w.i64(1);
    w.end_object();  // 8 bytes so far
    bool stopped = false;
    try {
        for (int i = 0; i < 10; ++i) {
            w.begin_array();
            w.i64(i);
            w.end_array();
        }
    } catch (const Writer::TooLarge&) {
        stopped = true;
    }
    EXPECT_TRUE(stopped);
    // Allows for the round that crosses the limit (20 + 4), as the exception need not come before
    // the crossing bytes are written.
    EXPECT_LE(out.size(), 24u);
}

TEST(JsonWriter, AppendsToTheCallersBuffer) {
    std::string out = "prefix:";
    Writer w(out);
    w.begin_array();
    w.u64(1);
    w.end_array();
    EXPECT_EQ(out, "prefix:[1]");
    // The writer works on the caller's own string, not on a copy.
    EXPECT_EQ(&w.buffer(), &out);
    // Here size() includes the text that was there before: 7 bytes of prefix and 3 of JSON.
    EXPECT_EQ(w.size(), 10u);
}

}  // namespace json_out_test
