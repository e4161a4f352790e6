#pragma once
// The models a provider offers: the list request of each wire kind, the two
// forms of answer (plain ids; the ChatGPT plan's full entries), and the
// provider's refusal of a reasoning effort.
#include <cstddef>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "assistant/provider/chatgpt_error.hpp"
#include "assistant/provider/settings.hpp"
#include "assistant/provider/types.hpp"

namespace orvella::assistant {

namespace provider {

// A model list keeps at most this many ids or entries.
inline constexpr std::size_t kModelListLimit = 2000;

// The GET request of the configured provider's model list. Never fails.
ProviderRequest models_request(const AssistantConfig& config);
// The model ids of a list reply: the plan's listed slugs in their order;
// Gemini's names that generate content, without "models/", sorted and
// deduplicated; every other kind's "data" ids, sorted and deduplicated.
// Fails with a text for an unreadable body or a failed status.
std::variant<std::vector<std::string>, std::string> parse_models(WireKind wire,
                                                                 const TransportReply& reply);
// The ChatGPT plan's listed entries, or the plan's error.
std::variant<std::vector<ModelEntry>, ChatgptError> parse_model_list(const TransportReply& reply);
// One element of the plan's list, or none when it has no text "slug".
std::optional<ModelEntry> model_entry(const nlohmann::json& element);
// Whether a 400 error refused the reasoning effort the request asked for.
bool rejects_reasoning_effort(const ChatgptError& error);

}  // namespace provider

namespace chatgpt {
// The slug of a plan list entry whose "visibility" is exactly "list".
std::optional<std::string> parse_model_entry(const nlohmann::json& entry);
}  // namespace chatgpt

namespace gemini {
// The "name" of an entry whose "supportedGenerationMethods" holds
// "generateContent" (the "models/" prefix still on it).
std::optional<std::string> parse_model_entry(const nlohmann::json& entry);
}  // namespace gemini

}  // namespace orvella::assistant
