// Short builders of conversation items and a request body read back as JSON,
// for the request builders' tests.
#pragma once
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "assistant/provider/golden_requests.hpp"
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

// One golden body: the conversation and tools whose request it is.
struct GoldenCase {
    std::string_view golden;
    std::vector<ConversationItem> items;
    std::vector<ToolDefinition> tools;
};

// Each case's request for the provider's default address and model, key
// "sk-test" and the golden system text, expected at `url` with `headers`
// and the golden body byte for byte.
inline void expect_golden_requests(std::string_view provider_id, std::span<const GoldenCase> cases,
                                   std::string_view url, const std::vector<Header>& headers) {
    const Provider* row = provider::find(provider_id);
    ASSERT_NE(row, nullptr);
    const AssistantConfig settings = config(std::string(provider_id), std::string(row->base_url),
                                            std::string(row->model), "sk-test");
    for (const GoldenCase& c : cases) {
        SCOPED_TRACE(c.golden);
        const ProviderRequest request =
            build_provider_request(settings, golden::kSystem, c.items, c.tools);
        EXPECT_EQ(request.url, url);
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.headers, headers);
        EXPECT_EQ(request.body.value_or(""), golden::body(c.golden));
    }
}

}  // namespace orvella::assistant::conversation_items
