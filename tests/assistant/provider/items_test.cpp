/*
 * Checks the helpers that prune lists of JSON items and tool call slots, and the two that read or
 * extend a text member of a JSON value. The pruning helpers edit a list in place, so the tests
 * compare the whole list afterwards: a lost item, a leftover and a changed order all fail the same
 * comparison. The member helpers run over tables that mix strings with values of the wrong type,
 * since they must cope with whatever a parsed reply holds.
 */
#include "assistant/provider/items.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace orvella::assistant::items_tests {
namespace {

using Json = nlohmann::json;

// The number n tells items of one type apart, so a comparison also notices when two of them change
// places.
Json typed_item(std::string_view type, int n) {
    return {{"type", type}, {"n", n}};
}

TEST(provider_items, remove_types_drops_only_the_named_types_and_keeps_the_order) {
    const Json text = typed_item("text", 1);
    const Json thinking = typed_item("thinking", 2);
    const Json tool_use = typed_item("tool_use", 3);
    const Json redacted = typed_item("redacted_thinking", 4);
    Json::array_t values = {text, thinking, tool_use, redacted};
    static constexpr std::string_view kNames[] = {"thinking", "redacted_thinking"};
    items::remove_types(values, kNames);
    EXPECT_EQ(values, (Json::array_t{text, tool_use}));
}

TEST(provider_items, remove_types_reads_a_type_only_from_a_string_member_of_an_object) {
    // None of these has a type that is a string, so none matches, not even
    // the empty name.
    const Json::array_t kept = {
        Json(7),           Json("reasoning"),       Json::array({"reasoning"}), Json::object(),
        Json{{"type", 1}}, Json{{"type", nullptr}}, Json{{"kind", "reasoning"}}};
    // The name "1" is there for the item whose type is the number 1: a filter that turned numbers
    // into text before comparing would drop it.
    static constexpr std::string_view kNames[] = {"reasoning", "1"};
    Json::array_t values = kept;
    items::remove_types(values, kNames);
    EXPECT_EQ(values, kept);
}

TEST(provider_items, remove_types_with_no_names_removes_nothing) {
    // The middle item has an empty type, so it would be lost if an empty list of names were read
    // as one empty name.
    const Json::array_t kept = {typed_item("reasoning", 1), typed_item("", 2),
                                typed_item("thinking", 3)};
    Json::array_t values = kept;
    items::remove_types(values, {});
    EXPECT_EQ(values, kept);
}

TEST(provider_items, remove_types_keeps_the_order_of_many_survivors) {
    Json::array_t values;
    Json::array_t expected;
    for (int i = 0; i < 20; ++i) {
        // Every third item goes, starting with the very first: 0, 3 up to 18 are removed and the
        // 13 others stay in pairs between them, so survivors must move up by a growing distance.
        const Json v = typed_item(i % 3 == 0 ? "reasoning" : "message", i);
        values.push_back(v);
        if (i % 3 != 0) expected.push_back(v);
    }
    static constexpr std::string_view kNames[] = {"reasoning"};
    items::remove_types(values, kNames);
    EXPECT_EQ(values, expected);
}

TEST(provider_items, drop_calls_and_reasoning_keeps_messages_and_untyped_values) {
    const Json message = {{"type", "message"}, {"content", Json::array()}};
    // This type ends in _call as function_call does but must stay, so the match is on the whole
    // type and not on its ending.
    const Json other = typed_item("web_search_call", 5);
    Json::array_t values = {typed_item("reasoning", 1),
                            message,
                            typed_item("function_call", 2),
                            Json(3),
                            other,
                            Json::object()};
    items::drop_calls_and_reasoning(values);
    EXPECT_EQ(values, (Json::array_t{message, Json(3), other, Json::object()}));
}

TEST(provider_items, drop_unnamed_keeps_the_named_slots_in_order) {
    // The second field alone decides. Slot "a" goes although it has arguments, and the last slot
    // stays although its first and third fields are empty.
    std::vector<ToolCallSlot> slots = {{"a", "", "{}"},
                                       {"b", "list_layers", "{}"},
                                       {"c", "", ""},
                                       {"d", "read_features", "{\"layer\":1}"},
                                       {"", "run", ""}};
    tool_calls::drop_unnamed(slots);
    const std::vector<ToolCallSlot> expected = {
        {"b", "list_layers", "{}"}, {"d", "read_features", "{\"layer\":1}"}, {"", "run", ""}};
    EXPECT_EQ(slots, expected);

    // When no slot has a name the list ends up empty, with no slot kept as a placeholder.
    std::vector<ToolCallSlot> none = {{"x", "", ""}};
    tool_calls::drop_unnamed(none);
    EXPECT_TRUE(none.empty());
}

TEST(provider_items, str_member_gives_a_string_member_or_the_empty_text) {
    struct Case {
        Json value;
        std::string_view name;
        std::string expected;
    };
    // A present empty string, a member of another type, a missing member and a value that is no
    // object all give the same empty text, so a caller can't tell these apart from the result.
    const Case cases[] = {
        {{{"id", "call_1"}}, "id", "call_1"},
        {{{"id", ""}}, "id", ""},
        {{{"id", 5}}, "id", ""},
        {{{"id", nullptr}}, "id", ""},
        {{{"id", {{"x", "y"}}}}, "id", ""},
        {{{"other", "call_1"}}, "id", ""},
        {Json::array({"id", "call_1"}), "id", ""},
        {Json("id"), "id", ""},
        {Json(), "id", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(json::str_member(c.value, c.name), c.expected) << c.value.dump();
}

TEST(provider_items, append_text_appends_to_a_string_and_replaces_anything_else) {
    struct Case {
        Json object;
        Json expected;
    };
    const Case cases[] = {
        {{{"text", 5}}, {{"text", "ab"}}},
        {{{"text", "x"}}, {{"text", "xab"}}},
        {Json::object(), {{"text", "ab"}}},
        {{{"text", nullptr}}, {{"text", "ab"}}},
        {{{"text", Json::array({"x"})}}, {{"text", "ab"}}},
        {{{"text", ""}, {"thinking", "t"}}, {{"text", "ab"}, {"thinking", "t"}}},
    };
    for (const Case& c : cases) {
        // append_text edits its argument, so it gets a copy and the failure message can still show
        // the value before the call.
        Json object = c.object;
        json::append_text(object, "text", "ab");
        EXPECT_EQ(object, c.expected) << c.object.dump();
    }
}

TEST(provider_items, append_text_builds_a_text_from_its_pieces) {
    Json block = {{"type", "thinking"}};
    // The first piece creates the missing member and the empty second one must leave it as it is.
    for (std::string_view piece : {"The ", "", "layer ", "is rivers."})
        json::append_text(block, "thinking", piece);
    // The members stand in another order than in block, which doesn't matter because nlohmann's
    // default object sorts its keys.
    EXPECT_EQ(block, (Json{{"thinking", "The layer is rivers."}, {"type", "thinking"}}));
}

}  // namespace
}  // namespace orvella::assistant::items_tests
