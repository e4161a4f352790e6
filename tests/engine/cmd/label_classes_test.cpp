// Label class operations: matching label fields, the JSON listing of classes
// and the check for a class name already in use.
#include "engine/cmd/label_classes.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace orvella::engine::labels {
namespace label_classes_tests {

using nlohmann::json;

map::LabelClass lc_class(std::string name, std::string field = "name",
                         std::optional<std::string> where = std::nullopt, bool visible = true) {
    map::LabelClass c;
    c.name = std::move(name);
    c.field = std::move(field);
    c.where = std::move(where);
    c.visible = visible;
    return c;
}

TEST(LabelClassFields, FirstFieldOfTheSameNameCaseIgnored) {
    const std::vector<data::Field> fields = {
        data::Field::make("id", data::FieldType::Integer),
        data::Field::make("name", data::FieldType::Text),
        data::Field::make("Name", data::FieldType::Text),
        data::Field::make("pop_Ä", data::FieldType::Integer),
    };
    const std::vector<map::LabelClass> classes = {
        lc_class("A", "NAME"),                         // matches "name" before "Name"
        lc_class("B", "ID"),                           // the first field
        lc_class("C", "pop_Ä"),                        // non-ASCII letters must match exactly
        lc_class("D", "pop_ä"), lc_class("E", "nam"),  // a prefix is no match
        lc_class("F", ""),
    };
    const std::vector<std::pair<bool, std::size_t>> expected = {
        {true, 1}, {true, 0}, {true, 3}, {false, 4}, {false, 4}, {false, 4},
    };
    EXPECT_EQ(field_positions(classes, fields), expected);

    // Without fields every class is unmatched with the count 0; without
    // classes there are no pairs.
    EXPECT_EQ(field_positions(classes, {}),
              (std::vector<std::pair<bool, std::size_t>>(classes.size(), {false, 0})));
    EXPECT_TRUE(field_positions({}, fields).empty());
}

TEST(LabelClassSummaries, OneObjectPerClassInOrder) {
    const std::vector<map::LabelClass> classes = {
        lc_class("Big cities", "NAME", "pop > 1000000", true),
        lc_class("Default", "name", std::nullopt, false),
        lc_class("Empty filter", "", "", true),
    };
    const json expected = json::parse(R"([
        {"name": "Big cities", "where": "pop > 1000000", "field": "NAME", "visible": true},
        {"name": "Default", "where": null, "field": "name", "visible": false},
        {"name": "Empty filter", "where": "", "field": "", "visible": true}
    ])");
    const json got = class_summaries(classes);
    EXPECT_EQ(got, expected) << got.dump();
    EXPECT_EQ(class_summaries({}), json::array());
}

TEST(LabelClassNames, TakenUnlessTheOnlyMatchIsTheRenamedClass) {
    const std::vector<map::LabelClass> classes = {lc_class("Roads"), lc_class("Rivers"),
                                                  lc_class("Straße"), lc_class("Öl"),
                                                  lc_class("Default")};
    struct Case {
        std::string candidate;
        std::optional<std::string> current;
        bool taken;
    };
    const std::vector<Case> cases = {
        // Adding.
        {"roads", std::nullopt, true},
        {"ROADS", std::nullopt, true},
        {"Roads", std::nullopt, true},
        {"default", std::nullopt, true},
        {"Lakes", std::nullopt, false},
        {"Road", std::nullopt, false},
        {"Roads ", std::nullopt, false},
        {"STRAßE", std::nullopt, true},
        {"Strasse", std::nullopt, false},
        {"STRASSE", std::nullopt, false},
        {"straSSE", std::nullopt, false},
        {"öl", std::nullopt, false},
        {"ÖL", std::nullopt, true},
        {"", std::nullopt, false},
        // Renaming: the class itself is no clash, its current name trimmed.
        {"ROADS", "Roads", false},
        {"ROADS", "  roads\t", false},
        {"roads", "Rivers", true},
        {"Rivers", "Roads", true},
        {"Lakes", "Roads", false},
        {"ROADS", "Road", true},
        {"ROADS", "", true},
    };
    for (const Case& c : cases) {
        const std::optional<std::string_view> current =
            c.current ? std::optional<std::string_view>(*c.current) : std::nullopt;
        EXPECT_EQ(name_taken(classes, c.candidate, current), c.taken)
            << "'" << c.candidate << "' renaming '" << c.current.value_or("(none)") << "'";
    }
    EXPECT_FALSE(name_taken({}, "Roads"));
}

TEST(LabelClassNames, EveryClassOfTheNameCounts) {
    // A document may carry two classes of one name: every class bearing the
    // current name counts as the class being renamed.
    const std::vector<map::LabelClass> classes = {lc_class("Roads"), lc_class("ROADS")};
    EXPECT_FALSE(name_taken(classes, "roads", "Roads"));
    EXPECT_TRUE(name_taken(classes, "roads", "Rivers"));
    EXPECT_TRUE(name_taken(classes, "roads"));
}

}  // namespace label_classes_tests
}  // namespace orvella::engine::labels
