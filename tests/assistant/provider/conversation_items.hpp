// Short builders of conversation items and a request body read back as JSON,
// for the request builders' tests.
#pragma once
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "assistant/provider/request.hpp"
#include "reply_json.hpp"

namespace orvella::assistant::conversation_items {

inline ConversationItem user(std::string text) {
    return {ConversationItem::User{std::move(text)}};
}

inline ConversationItem answer(std::string text, std::vector<ToolCall> calls = {},
                               std::optional<WireKind> native_kind = std::nullopt,
                               nlohmann::json native = nullptr) {
    return {ConversationItem::Assistant{std::move(text), std::move(calls), native_kind,
                                        std::move(native)}};
}

inline ConversationItem results(std::vector<ToolResult> list) {
    return {ConversationItem::ToolResults{std::move(list)}};
}

// The settings of `provider` with this address, model and key.
inline AssistantConfig config(std::string provider, std::string base_url, std::string model,
                              std::string api_key) {
    AssistantConfig c;
    c.provider = std::move(provider);
    c.base_url = std::move(base_url);
    c.model = std::move(model);
    c.api_key = std::move(api_key);
    return c;
}

inline nlohmann::json body_of(const ProviderRequest& request) {
    EXPECT_TRUE(request.body.has_value());
    return tests::json_of(request.body.value_or("null"));
}

}  // namespace orvella::assistant::conversation_items
