// The list and text parameter readers: control points, value ranges, value
// combinations, mask values, required and optional texts, and the step error
// of chains.
#include "engine/workflows/readers.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace readers_test {

using nlohmann::json;
namespace wf = orvella::engine::workflows;
namespace odata = orvella::data;

// The readers give one fixed message for every malformed shape, and the tests compare it word for
// word; a change of wording in the readers must be repeated here.
constexpr const char* kPointShape = "each control point is [column, row, lon, lat]";
constexpr const char* kRangeShape = "each range is [lo, hi, value]";
constexpr const char* kComboShape = "each combination has one value per field";

// Serves both the control point and the range tests. The records are flattened to plain numbers so
// that one comparison checks values, order and count.
struct rd_ListCase {
    const char* items;         // JSON text
    std::vector<double> flat;  // the numbers read, in order, when it succeeds
    bool ok;
};

TEST(ParameterReaders, ControlPointsAreFourNumbersWithOtherMembersSkipped) {
    // Members that aren't numbers are dropped before counting, and exactly four must remain. [5,
    // null, 6, [7], 7, 8] gives 5, 6, 7, 8: the nested [7] is skipped, not unpacked. One bad item
    // fails the whole list, while an empty list succeeds.
    const std::vector<rd_ListCase> cases = {
        {"[]", {}, true},
        {"[[1, 2, 3, 4]]", {1, 2, 3, 4}, true},
        {R"([["a", 1, 2, 3, 4], [5, null, 6, [7], 7, 8]])", {1, 2, 3, 4, 5, 6, 7, 8}, true},
        {"[[1, 2, 3, 4, 5]]", {}, false},
        {"[[1, 2, 3]]", {}, false},
        {R"([{"column": 1, "row": 2, "lon": 3, "lat": 4}])", {}, false},
        {"[[1, 2, 3, 4], 5]", {}, false},
        {R"({"a": 1})", {}, false},
    };
    for (const rd_ListCase& c : cases) {
        SCOPED_TRACE(c.items);
        auto read = wf::read_control_points(json::parse(c.items));
        // This has to stop the test on a mismatch, because the lines below read either the error
        // or the value.
        ASSERT_EQ(read.has_value(), c.ok);
        if (!c.ok) {
            EXPECT_EQ(read.error(), kPointShape);
            continue;
        }
        std::vector<double> flat;
        for (const wf::ControlPoint& p : *read)
            flat.insert(flat.end(), {p.column, p.row, p.lon, p.lat});
        EXPECT_EQ(flat, c.flat);
    }
}

TEST(ParameterReaders, ValueRangesAreThreeNumbersUpToTheLimit) {
    // The third case mixes the three ways JSON numbers are stored: a fraction, an unsigned and a
    // negative integer. 18446744073709551615 is the largest unsigned 64-bit value, and a reader
    // that went through a signed integer would turn it into -1.
    const std::vector<rd_ListCase> cases = {
        {"[]", {}, true},
        {R"([[1, 2, "a", 3]])", {1, 2, 3}, true},
        {"[[-1.5, 18446744073709551615, -7]]", {-1.5, 18446744073709551615.0, -7}, true},
        {"[[1, 2]]", {}, false},
        {"[[1, 2, 3, 4]]", {}, false},
        {R"([[0, 1, 2], "x"])", {}, false},
    };
    for (const rd_ListCase& c : cases) {
        SCOPED_TRACE(c.items);
        auto read = wf::read_value_ranges(json::parse(c.items));
        ASSERT_EQ(read.has_value(), c.ok);
        if (!c.ok) {
            EXPECT_EQ(read.error(), kRangeShape);
            continue;
        }
        std::vector<double> flat;
        for (const auto& r : *read) flat.insert(flat.end(), {r.low, r.high, r.score});
        EXPECT_EQ(flat, c.flat);
    }
    // Items past the limit are not looked at, a bad one included.
    auto limited = wf::read_value_ranges(json::parse(R"([[0, 1, 2], [1, 2, 3], "bad"])"), 2);
    // The limit cuts the list without an error, whereas a bad item within it fails the read, as in
    // the last case above.
    ASSERT_TRUE(limited) << limited.error();
    ASSERT_EQ(limited->size(), 2u);
    EXPECT_EQ((*limited)[1].score, 3.0);
}

TEST(ParameterReaders, CombinationsHoldOneValuePerFieldConvertedToItsType) {
    // Values are matched to fields by position: the first of each combination becomes an integer,
    // the second a text.
    const std::vector<odata::Field> fields = {{"kind", odata::FieldType::Integer, {}},
                                              {"label", odata::FieldType::Text, {}}};
    // The third combination shows that an empty array and a boolean still count as values. Unlike
    // the number lists above, nothing is skipped here, so only the length of a combination can
    // make it fail.
    auto read = wf::read_value_combinations(json::parse(R"([["12", null], [7, 3.25], [[], true]])"),
                                            fields);
    ASSERT_TRUE(read) << read.error();
    ASSERT_EQ(read->size(), 3u);
    EXPECT_EQ((*read)[0][0], odata::Value::parse_typed("12", odata::FieldType::Integer));
    EXPECT_EQ((*read)[0][0].as_int(), 12);
    // A null stays null even for a text field; it doesn't become the word null.
    EXPECT_TRUE((*read)[0][1].is_null());
    EXPECT_EQ((*read)[1][0].as_int(), 7);
    // A number as a text field's value keeps its digits.
    ASSERT_NE((*read)[1][1].as_text(), nullptr);
    EXPECT_EQ(*(*read)[1][1].as_text(), "3.25");
    EXPECT_EQ(wf::read_value_combinations(json::array(), fields)->size(), 0u);
    // The refused shapes are one value too few, one too many, bare values in place of
    // combinations, and an object keyed by field name.
    for (const char* bad :
         {R"([["1"]])", R"([["1", "a", "b"]])", R"(["1", "a"])", R"([{"kind": 1}])"}) {
        SCOPED_TRACE(bad);
        auto refused = wf::read_value_combinations(json::parse(bad), fields);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), kComboShape);
    }
}

TEST(ParameterReaders, MaskValuesSplitAtSeparatorsAndRefuseWhatIsNoFiniteNumber) {
    // An empty error marks a text that must be read; values is not looked at for the others.
    struct Case {
        std::string text;
        std::vector<double> values;
        std::string error;
    };
    // Runs of separators count as one and may stand at either end, so ",,1.5e2 , -4;;" gives 150
    // and -4. An empty text is an empty list, not an error. The refused pieces include forms that
    // C's strtod accepts: infinity, nan and hex. 1e400 is beyond the range of a double.
    const std::vector<Case> cases = {
        {" 1;2\t3\n", {1, 2, 3}, ""},
        {",,1.5e2 , -4;;", {150, -4}, ""},
        {"7\r\n8", {7, 8}, ""},
        {"", {}, ""},
        {"1 abc", {}, "mask value 'abc' isn't a number"},
        {"1, infinity", {}, "mask value 'infinity' isn't a number"},
        {"nan", {}, "mask value 'nan' isn't a number"},
        {"1e400", {}, "mask value '1e400' isn't a number"},
        {"0x10", {}, "mask value '0x10' isn't a number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto read = wf::read_mask_values(c.text);
        if (c.error.empty()) {
            ASSERT_TRUE(read) << read.error();
            EXPECT_EQ(*read, c.values);
        } else {
            ASSERT_FALSE(read);
            EXPECT_EQ(read.error(), c.error);
        }
    }
    // An enormous piece is quoted as a short prefix only.
    auto huge = wf::read_mask_values("1 " + std::string(100000, 'x'));
    // The piece has 100000 characters, yet the message must stay under 200 bytes.
    ASSERT_FALSE(huge);
    EXPECT_LT(huge.error().size(), 200u);
}

TEST(ParameterReaders, RequiredAndOptionalTexts) {
    const json params = {{"teamId", "  t-1 "},
                         {"blank", " \t "},
                         {"number", 5},
                         {"teamName", "  " + std::string(250, 'n') + "  "}};
    EXPECT_EQ(*wf::required_text(params, "teamId"), "t-1");
    // A blank text, a number and an absent key all get the same answer, so the caller can't tell
    // them apart by the error.
    for (const char* key : {"blank", "number", "missing"}) {
        auto refused = wf::required_text(params, key);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), std::string(key) + " is required");
    }
    // Parameters that aren't an object are treated as having no such key, even when the array
    // contains that very word.
    EXPECT_EQ(wf::required_text(json::array({"teamId"}), "teamId").error(), "teamId is required");

    // Trimming comes before the cut: the 254 characters shrink to 250, then to 200. Cutting first
    // would leave two spaces and 198 letters.
    EXPECT_EQ(wf::optional_text(params, "teamName"), std::string(200, 'n'));
    EXPECT_EQ(wf::optional_text(params, "teamId"), "t-1");
    // Where required_text refuses, optional_text gives an empty text, both for a value of the
    // wrong type and for parameters that are null.
    EXPECT_EQ(wf::optional_text(params, "number"), "");
    EXPECT_EQ(wf::optional_text(json(nullptr), "teamName"), "");
    // Characters, not bytes: 200 two-byte letters stay whole.
    std::string umlauts;
    // Each letter takes two bytes, so 210 of them make 420 bytes and the 200 kept make 400. A
    // limit counted in bytes would keep only 100 letters.
    for (int i = 0; i < 210; ++i) umlauts += "\xC3\xA4";
    EXPECT_EQ(wf::optional_text(json{{"n", umlauts}}, "n"), umlauts.substr(0, 400));
}

TEST(ParameterReaders, StepErrorsNameTheStepFromOne) {
    // The index passed in counts from zero and the message from one, so 0 reads as step 1.
    EXPECT_EQ(wf::format_step_error(0, "slope", "dem has bands 1 to 1"),
              "step 1 (slope): dem has bands 1 to 1");
    EXPECT_EQ(wf::format_step_error(1, "?", "function is required"),
              "step 2 (?): function is required");
    // A function name of 5000 characters must be shortened in the message, which stays under 200
    // bytes as a whole.
    EXPECT_LT(wf::format_step_error(4, std::string(5000, 'f'), "x").size(), 200u);
}

}  // namespace readers_test
