/*
 * Checks that marker shapes survive the trip to JSON text and back, and that malformed text is
 * refused with the expected message. Text goes in through parse_marker_shape or through a
 * base::json::Reader owned by the caller, and values already parsed go in through
 * marker_shape_from_json; the result is either a shape or an error. A shape can be read from a
 * bare name or from an object whose single key is the name and whose value is null, while the
 * writers use the bare name.
 */
#include "map/style/marker.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace orvella::map {
namespace {

TEST(MarkerTest, ReadTable) {
    struct Case {
        std::string text;
        std::optional<MarkerShape> want;  // nothing: refused
        std::string error_start;          // start of the message when refused
    };
    const std::string names = "expected one of `Circle`, `Square`, `Triangle`, `Diamond`, `Star`";
    const std::vector<Case> cases = {
        {"\"Circle\"", MarkerShape::Circle, ""},
        {"  \"Square\" ", MarkerShape::Square, ""},
        {"{\"Circle\": null}", MarkerShape::Circle, ""},
        {" { \"Diamond\" :null } ", MarkerShape::Diamond, ""},
        {"\"Tri\\u0061ngle\"", MarkerShape::Triangle, ""},
        {"\"circle\"", std::nullopt, "unknown variant `circle`, " + names},
        {"{\"Hexagon\": null}", std::nullopt, "unknown variant `Hexagon`, " + names},
        {"\"\"", std::nullopt, "unknown variant ``, " + names},
        {"3", std::nullopt, "expected value at line 1 column 1"},
        {"null", std::nullopt, "expected value"},
        {"[\"Circle\"]", std::nullopt, "expected value"},
        {"", std::nullopt, "EOF while parsing a value"},
        {"{\"Circle\": null", std::nullopt, "EOF while parsing an object"},
        {"{\"Circle\": null, \"Star\": null}", std::nullopt, "expected value"},
        {"{\"Circle\" null}", std::nullopt, "expected `:`"},
        {"{\"Circle\": 1}", std::nullopt, "invalid type: integer `1`, expected unit"},
        {"{\"Circle\": nul}", std::nullopt, "expected ident"},
        {"{}", std::nullopt, "key must be a string"},
        {"\"Star\" x", std::nullopt, "trailing characters"},
        {"\"Star", std::nullopt, "EOF while parsing a string"},
    };
    for (const Case& c : cases) {
        const auto got = parse_marker_shape(c.text);
        if (c.want) {
            ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error();
            EXPECT_EQ(*got, *c.want) << c.text;
        } else {
            ASSERT_FALSE(got.has_value()) << c.text;
            EXPECT_TRUE(got.error().starts_with(c.error_start)) << c.text << " gave: " << got.error();
            EXPECT_NE(got.error().find(" at line 1 column "), std::string::npos) << got.error();
        }
    }
}

TEST(MarkerTest, WriteAndReadBackEveryShape) {
    const std::vector<std::string> expected = {"\"Circle\"", "\"Square\"", "\"Triangle\"", "\"Diamond\"", "\"Star\""};
    for (std::size_t i = 0; i < kMarkerShapes.size(); ++i) {
        const MarkerShape s = kMarkerShapes[i];
        // The expected texts are looked up by position, so the enumerators, kMarkerShapes and this
        // list must keep one common order.
        EXPECT_EQ(static_cast<std::size_t>(s), i);
        EXPECT_EQ(write_marker_shape(s), expected[i]);
        EXPECT_EQ(marker_shape_to_json(s).dump(), expected[i]);
        const auto back = parse_marker_shape(write_marker_shape(s));
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(*back, s);
        EXPECT_EQ(marker_shape_from_json(marker_shape_to_json(s)).value(), s);
    }
}

TEST(MarkerTest, NestingLimitApplies) {
    // The shape object counts as one level of the reader it is read from.
    base::json::Reader shallow("{\"Star\": null}", 1);
    const auto refused = read_marker_shape(shallow);
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().starts_with("recursion limit exceeded")) << refused.error();

    // The same text passes with one more level, so a limit of 1 leaves no room for the object
    // while 2 does.
    base::json::Reader enough("{\"Star\": null}", 2);
    EXPECT_EQ(read_marker_shape(enough).value(), MarkerShape::Star);
}

TEST(MarkerTest, ReadsInsideALargerDocument) {
    // A caller reading a payload hands its reader over and continues after.
    const std::string text = "\"Triangle\" , 5";
    base::json::Reader reader(text);
    EXPECT_EQ(read_marker_shape(reader).value(), MarkerShape::Triangle);
    // Reading stops right after the closing quote: the comma is still there for the caller, and
    // the peek skips only the space before it.
    EXPECT_EQ(reader.peek_after_whitespace(), static_cast<unsigned char>(','));
}

TEST(MarkerTest, FromJsonValue) {
    EXPECT_EQ(marker_shape_from_json(nlohmann::json::parse(R"({"Diamond": null})")).value(), MarkerShape::Diamond);
    EXPECT_FALSE(marker_shape_from_json(nlohmann::json("star")).has_value());
    // The value behind the name must be null; a number is refused even though the name is valid.
    EXPECT_FALSE(marker_shape_from_json(nlohmann::json::parse(R"({"Star": 0})")).has_value());
}

}  // namespace
}  // namespace orvella::map
