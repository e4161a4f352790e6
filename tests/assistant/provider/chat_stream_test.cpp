// Folding a Chat Completions stream back into its whole reply.
#include <gtest/gtest.h>

#include <vector>

#include "assistant/provider/reply.hpp"
#include "reply_json.hpp"

namespace orvella::assistant {
namespace {

using tests::json_of;

// One chunk whose only choice's delta carries these tool-call fragments.
nlohmann::json tool_call_chunk(nlohmann::json fragment) {
    // The arrays are built with json::array because a braced list alone can be read as an object
    // or as its single element. The choice carries no index, which the fold doesn't need.
    nlohmann::json delta = {{"tool_calls", nlohmann::json::array({std::move(fragment)})}};
    nlohmann::json choice = {{"delta", std::move(delta)}};
    return {{"choices", nlohmann::json::array({std::move(choice)})}};
}

// The reference points into the reply passed in. Callers that pass a fresh fold result must copy
// what they need within the same expression, as the tests below do. A reply of another shape
// throws.
const nlohmann::json& message_of(const nlohmann::json& reply) {
    return reply.at("choices").at(0).at("message");
}

struct FoldCase {
    const char* name;
    std::vector<std::string_view> events;
    const char* expected;  // the whole reply
};

// The fold keeps running text, reasoning and finish across the chunks and writes them as a single
// choice, whatever number of choices came in.
TEST(provider_chat_stream, folds_events_into_the_whole_reply) {
    // Content starts as null and becomes a string with the first text fragment, so "Hel", "lo" and
    // null give "Hello", and reasoning alone leaves it null. Fragments of different choices join
    // in order of arrival: "a", "b", "c" give "abc". A null finish doesn't erase an earlier
    // "length", but a finish of another type, such as 7, is copied as it is. The reasoning_content
    // member appears only when some reasoning text arrived.
    const FoldCase cases[] = {
        {"empty delta then length",
         {R"({"choices":[{"index":0,"delta":{}}]})",
          R"({"choices":[{"index":0,"delta":{},"finish_reason":"length"}]})"},
         R"({"choices":[{"finish_reason":"length","message":{"content":null,"role":"assistant"}}]})"},
        {"content fragments and a null one",
         {R"({"choices":[{"delta":{"role":"assistant","content":"Hel"}}]})",
          R"({"choices":[{"delta":{"content":"lo"}}]})",
          R"({"choices":[{"delta":{"content":null}}]})"},
         R"({"choices":[{"finish_reason":null,"message":{"content":"Hello","role":"assistant"}}]})"},
        {"only reasoning",
         {R"({"choices":[{"delta":{"reasoning_content":"thin"}}]})",
          R"({"choices":[{"delta":{"reasoning_content":"king"}}]})"},
         R"({"choices":[{"finish_reason":null,"message":{"content":null,"reasoning_content":"thinking","role":"assistant"}}]})"},
        {"two choices join into one message",
         {R"({"choices":[{"index":0,"delta":{"content":"a"}},{"index":1,"delta":{"content":"b"}}]})",
          R"({"choices":[{"index":1,"delta":{"content":"c"}}]})"},
         R"({"choices":[{"finish_reason":null,"message":{"content":"abc","role":"assistant"}}]})"},
        {"a later null finish keeps length",
         {R"({"choices":[{"delta":{"content":"x"},"finish_reason":"length"}]})",
          R"({"choices":[{"delta":{},"finish_reason":null}]})"},
         R"({"choices":[{"finish_reason":"length","message":{"content":"x","role":"assistant"}}]})"},
        {"a finish of another type is copied, a choice without delta counts",
         {R"({"choices":[{"finish_reason":7}]})"},
         R"({"choices":[{"finish_reason":7,"message":{"content":null,"role":"assistant"}}]})"},
        {"events of other shapes are skipped",
         {R"([1,2])", R"({"choices":{"delta":{"content":"no"}}})",
          R"({"choices":[5,{"delta":"no"}]})",
          R"({"choices":[{"delta":{"content":5,"reasoning_content":false}}]})"},
         R"({"choices":[{"finish_reason":null,"message":{"content":null,"role":"assistant"}}]})"},
    };
    for (const auto& c : cases) {
        std::vector<nlohmann::json> events;
        for (auto t : c.events) events.push_back(json_of(t));
        EXPECT_EQ(provider::fold_chat_stream(events), json_of(c.expected)) << c.name;
    }
    // A stream without events still gives one choice with a message, so readers find the same
    // shape as in a whole reply.
    EXPECT_EQ(
        provider::fold_chat_stream({}),
        json_of(
            R"({"choices":[{"finish_reason":null,"message":{"content":null,"role":"assistant"}}]})"));
}

struct SlotCase {
    const char* name;
    std::vector<std::string_view> fragments;  // elements of delta.tool_calls, one event each
    const char* expected;                     // the message's "tool_calls", or null for none
};

// Without an index, an id that differs from the current slot's opens the next slot. That stops at
// 256, so a stream of ever new ids can't use unlimited memory.
TEST(provider_chat_stream, fragments_with_ever_new_ids_open_at_most_256_calls) {
    std::vector<nlohmann::json> events;
    for (int i = 0; i < 1000; ++i)
        events.push_back(tool_call_chunk(
            nlohmann::json{{"id", "id" + std::to_string(i)}, {"function", {{"name", "f"}}}}));
    // The result of the fold is a temporary, so the list is copied out of it before the statement
    // ends.
    const nlohmann::json calls = message_of(provider::fold_chat_stream(events))["tool_calls"];
    ASSERT_EQ(calls.size(), 256u);
    // Slot 254 is the last one to hold a single fragment. Slot 255 takes fragments 255 to 999,
    // whose repeated name "f" is kept once.
    EXPECT_EQ(calls[254]["id"], "id254");
    // The fragments past the last slot continue it, so the newest id wins.
    EXPECT_EQ(calls[255]["id"], "id999");
}

TEST(provider_chat_stream, gathers_tool_calls_into_slots) {
    // An index picks the slot, and one above 255 is brought down to 255, so index 300 and a later
    // 255 build the same call. Without a usable index a fragment continues the current slot,
    // unless its id differs from the one that slot already has. Arguments are appended ("1", "2",
    // "3" give "123"), the first name stays, and a non-empty id is taken over. Slots come out in
    // index order, not in order of arrival, and those without a name are left out.
    const SlotCase cases[] = {
        {"a gap slot without a name is dropped",
         {R"({"index":0,"id":"a","function":{"name":"f","arguments":"{\"x\":"}})",
          R"({"index":2,"id":"c","function":{"name":"g","arguments":""}})",
          R"({"index":0,"function":{"arguments":"1}"}})"},
         R"([{"function":{"arguments":"{\"x\":1}","name":"f"},"id":"a","type":"function"},
             {"function":{"arguments":"","name":"g"},"id":"c","type":"function"}])"},
        {"index 300 lands in slot 255 and keeps order",
         {R"({"index":300,"id":"late","function":{"name":"z"}})",
          R"({"index":1,"id":"early","function":{"name":"y"}})",
          R"({"index":254,"id":"next","function":{"name":"w"}})",
          R"({"index":255,"function":{"arguments":"{}"}})"},
         R"([{"function":{"arguments":"","name":"y"},"id":"early","type":"function"},
             {"function":{"arguments":"","name":"w"},"id":"next","type":"function"},
             {"function":{"arguments":"{}","name":"z"},"id":"late","type":"function"}])"},
        {"without index: same id or none continues, another id opens a slot",
         {R"({"id":"a","function":{"name":"f","arguments":"1"}})",
          R"({"function":{"arguments":"2"}})", R"({"id":"a","function":{"arguments":"3"}})",
          R"({"id":"b","function":{"name":"g","arguments":"4"}})"},
         R"([{"function":{"arguments":"123","name":"f"},"id":"a","type":"function"},
             {"function":{"arguments":"4","name":"g"},"id":"b","type":"function"}])"},
        {"negative, fractional and text indexes count as missing",
         {R"({"index":-1,"id":"a","function":{"name":"f","arguments":"1"}})",
          R"({"index":0.5,"function":{"arguments":"2"}})",
          R"({"index":"0","function":{"arguments":"3"}})"},
         R"([{"function":{"arguments":"123","name":"f"},"id":"a","type":"function"}])"},
        {"an id arriving for a slot without one opens nothing",
         {R"({"function":{"name":"f","arguments":"1"}})",
          R"({"id":"late","function":{"arguments":"2"}})"},
         R"([{"function":{"arguments":"12","name":"f"},"id":"late","type":"function"}])"},
        {"a repeated name is kept once",
         {R"({"index":0,"id":"a","function":{"name":"read","arguments":"{"}})",
          R"({"index":0,"function":{"name":"read","arguments":"}"}})",
          R"({"index":0,"function":{"name":"other"}})"},
         R"([{"function":{"arguments":"{}","name":"read"},"id":"a","type":"function"}])"},
        {"an empty id changes nothing; no id at all stays empty",
         {R"({"index":0,"id":"a","function":{"name":"f"}})", R"({"index":0,"id":"","function":{}})",
          R"({"index":1,"function":{"name":"g"}})"},
         R"([{"function":{"arguments":"","name":"f"},"id":"a","type":"function"},
             {"function":{"arguments":"","name":"g"},"id":"","type":"function"}])"},
        {"fragments that never get a name disappear",
         {R"({"index":0,"id":"a","function":{"arguments":"{}"}})",
          R"({"index":1,"function":{"name":5}})"},
         "null"},
    };
    for (const auto& c : cases) {
        std::vector<nlohmann::json> events;
        // Every fragment travels in a chunk of its own, so the slots must keep their state from
        // one event to the next.
        for (auto f : c.fragments) events.push_back(tool_call_chunk(json_of(f)));
        const nlohmann::json message = message_of(provider::fold_chat_stream(events));
        const nlohmann::json expected = json_of(c.expected);
        // An expected text of null means that the member must be missing, not that it is an empty
        // array. In the other branch the default null turns a missing member into a failed
        // comparison instead of an exception.
        if (expected.is_null())
            EXPECT_FALSE(message.contains("tool_calls")) << c.name;
        else
            EXPECT_EQ(message.value("tool_calls", nlohmann::json()), expected) << c.name;
    }
}

// The indexes 100000 to 100999 differ, yet all of them are brought down to slot 255 and continue
// one call. The 255 slots before it have no name and are dropped.
TEST(provider_chat_stream, an_index_at_the_end_of_slots_never_grows_past_256) {
    std::vector<nlohmann::json> events;
    for (int i = 0; i < 1000; ++i)
        events.push_back(tool_call_chunk(
            {{"index", 100000 + i}, {"function", {{"name", "n"}, {"arguments", "x"}}}}));
    const auto calls = message_of(provider::fold_chat_stream(events)).at("tool_calls");
    ASSERT_EQ(calls.size(), 1u);
    // One "x" per fragment, so a length of 1000 shows that no fragment was lost at the cap.
    EXPECT_EQ(calls[0]["function"]["arguments"].get<std::string>().size(), 1000u);
}

TEST(provider_chat_stream, tool_call_entries_keep_order_and_text) {
    // A slot lists id, name and arguments. The arguments are copied as text without being parsed,
    // so the unfinished {"k":1 comes through unchanged.
    const ToolCallSlot slots[] = {{"a", "f", ""}, {"b", "g", "{\"k\":1"}};
    EXPECT_EQ(provider::chat_tool_call_entries(slots),
              json_of(R"([{"function":{"arguments":"","name":"f"},"id":"a","type":"function"},
                          {"function":{"arguments":"{\"k\":1","name":"g"},"id":"b","type":"function"}])"));
    // No slots give an empty array here, whereas the fold leaves out tool_calls when it has no
    // named call.
    EXPECT_EQ(provider::chat_tool_call_entries({}), nlohmann::json::array());
}

TEST(provider_chat_stream, drop_item_ids_removes_only_object_ids) {
    // The items are taken as the plain array type because the function edits that list in place.
    // The string "id" and the key "ids" are there to show that only a member named exactly id, on
    // an object, is removed; the items themselves stay in number and order.
    auto items = json_of(R"([{"id":"x","type":"message"},{"type":"reasoning"},"id",{"ids":1}])")
                     .get<nlohmann::json::array_t>();
    provider::drop_item_ids(items);
    EXPECT_EQ(nlohmann::json(items),
              json_of(R"([{"type":"message"},{"type":"reasoning"},"id",{"ids":1}])"));
}

}  // namespace
}  // namespace orvella::assistant
