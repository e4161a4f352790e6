// Placeholder until its writer lands.
#include "assistant/provider/models.hpp"

#include <stdexcept>
namespace orvella::assistant {
ProviderRequest provider::models_request(const AssistantConfig&) {
    throw std::logic_error("placeholder");
}
std::variant<std::vector<std::string>, std::string> provider::parse_models(WireKind,
                                                                           const TransportReply&) {
    throw std::logic_error("placeholder");
}
std::variant<std::vector<ModelEntry>, ChatgptError> provider::parse_model_list(
    const TransportReply&) {
    throw std::logic_error("placeholder");
}
std::optional<ModelEntry> provider::model_entry(const nlohmann::json&) {
    throw std::logic_error("placeholder");
}
bool provider::rejects_reasoning_effort(const ChatgptError&) {
    throw std::logic_error("placeholder");
}
std::optional<std::string> chatgpt::parse_model_entry(const nlohmann::json&) {
    throw std::logic_error("placeholder");
}
std::optional<std::string> gemini::parse_model_entry(const nlohmann::json&) {
    throw std::logic_error("placeholder");
}
void AssistantConfig::choose_model(std::span<const ModelEntry>, bool) {
    throw std::logic_error("placeholder");
}
}  // namespace orvella::assistant
