#include "assistant/provider/items.hpp"

#include <algorithm>

#include "base/json.hpp"
#include "engine/params.hpp"

namespace orvella::assistant {

namespace {
// A value's type: the "type" member of an object when it is a string, else "".
std::string_view type_of(const nlohmann::json& value) {
    if (!value.is_object()) return {};
    auto t = value.find("type");
    if (t == value.end() || !t->is_string()) return {};
    return t->get_ref<const std::string&>();
}
}  // namespace

namespace items {

void remove_types(nlohmann::json::array_t& values, std::span<const std::string_view> types) {
    if (types.empty()) return;
    std::erase_if(values, [&](const nlohmann::json& v) {
        const std::string_view t = type_of(v);
        return !t.empty() && std::find(types.begin(), types.end(), t) != types.end();
    });
}

void drop_calls_and_reasoning(nlohmann::json::array_t& values) {
    static constexpr std::string_view kDropped[] = {"function_call", "reasoning"};
    remove_types(values, kDropped);
}

}  // namespace items

namespace tool_calls {
void drop_unnamed(std::vector<ToolCallSlot>& slots) {
    std::erase_if(slots, [](const ToolCallSlot& s) { return s.name.empty(); });
}
}  // namespace tool_calls

namespace json {

namespace {

template <class Json>
Json* typed_member(Json& value, std::string_view name, bool (nlohmann::json::*is_kind)() const) {
    if (!value.is_object()) return nullptr;
    auto m = value.find(name);
    return m != value.end() && ((*m).*is_kind)() ? &*m : nullptr;
}

}  // namespace

const nlohmann::json* array_member(const nlohmann::json& value, std::string_view name) {
    return typed_member(value, name, &nlohmann::json::is_array);
}
nlohmann::json* array_member(nlohmann::json& value, std::string_view name) {
    return typed_member(value, name, &nlohmann::json::is_array);
}
const nlohmann::json* object_member(const nlohmann::json& value, std::string_view name) {
    return typed_member(value, name, &nlohmann::json::is_object);
}
nlohmann::json* object_member(nlohmann::json& value, std::string_view name) {
    return typed_member(value, name, &nlohmann::json::is_object);
}

nlohmann::json arguments_of(std::string_view text) {
    if (auto value = base::json::parse(text)) return std::move(*value);
    return {{"_unparsed", text}};
}

std::string str_member(const nlohmann::json& value, std::string_view name) {
    return std::string(engine::params::get_str(value, name).value_or(""));
}

void append_text(nlohmann::json& object, std::string_view name, std::string_view text) {
    auto m = object.find(name);
    if (m != object.end() && m->is_string())
        m->get_ref<std::string&>().append(text);
    else
        object[std::string(name)] = std::string(text);
}

}  // namespace json
}  // namespace orvella::assistant
