#pragma once
// The conversation of one assistant run as provider-neutral items, each
// answer keeping the provider's own form of the turn so that reasoning,
// signatures and encrypted content go back unchanged to the same kind of
// provider; and the small JSON list and member operations the readers use.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "assistant/provider/types.hpp"

namespace orvella::assistant {

// The outcome of one tool call, sent back to the model.
struct ToolResult {
    std::string call_id;
    std::string name;
    std::string output;
    bool is_error = false;
    bool operator==(const ToolResult&) const = default;
};

struct ConversationItem {
    // A request of the user.
    struct User {
        std::string text;
        bool operator==(const User&) const = default;
    };
    // One answer of the model; `native_kind` is none when the item carries
    // no stored form.
    struct Assistant {
        std::string text;
        std::vector<ToolCall> tool_calls;
        std::optional<WireKind> native_kind;
        nlohmann::json native;
        bool operator==(const Assistant&) const = default;
    };
    // The outcomes of the calls of the assistant item before it.
    struct ToolResults {
        std::vector<ToolResult> results;
        bool operator==(const ToolResults&) const = default;
    };
    std::variant<User, Assistant, ToolResults> value;
    bool operator==(const ConversationItem&) const = default;
};

// One tool call being assembled from a chat stream's fragments.
struct ToolCallSlot {
    std::string id;
    std::string name;
    std::string arguments;  // the JSON text as delivered, not parsed
    bool operator==(const ToolCallSlot&) const = default;
};

namespace items {
// Removes every object whose string "type" is one of `types` (none: nothing
// is removed); the rest keep their order.
void remove_types(nlohmann::json::array_t& values, std::span<const std::string_view> types);
// Removes every "function_call" and "reasoning" item.
void drop_calls_and_reasoning(nlohmann::json::array_t& values);
}  // namespace items

namespace tool_calls {
// Removes every slot whose name is empty, keeping the order of the others.
void drop_unnamed(std::vector<ToolCallSlot>& slots);
}  // namespace tool_calls

namespace json {
// The member's text when `value` is an object holding it as a string, else "".
std::string str_member(const nlohmann::json& value, std::string_view name);
// Appends `text` to the member when it is a string, else sets it to `text`.
void append_text(nlohmann::json& object, std::string_view name, std::string_view text);
// The member `name` of an object when it holds an array (an object); none
// when the value is no object, lacks the member or it is of another kind.
const nlohmann::json* array_member(const nlohmann::json& value, std::string_view name);
nlohmann::json* array_member(nlohmann::json& value, std::string_view name);
const nlohmann::json* object_member(const nlohmann::json& value, std::string_view name);
nlohmann::json* object_member(nlohmann::json& value, std::string_view name);
// The JSON value a model's argument text holds, or {"_unparsed": text} when
// it holds none: a call is kept whatever its arguments look like.
nlohmann::json arguments_of(std::string_view text);
// The byte length of the value's compact JSON text, counted without writing
// it; saturates instead of overflowing.
std::size_t text_len(const nlohmann::json& value);
}  // namespace json

}  // namespace orvella::assistant
