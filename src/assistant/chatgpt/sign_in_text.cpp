// Placeholder until its writer lands.
#include "assistant/chatgpt/sign_in_text.hpp"

#include <stdexcept>
namespace orvella::assistant::chatgpt {
std::string percent_encode(std::string_view) {
    throw std::logic_error("placeholder");
}
std::vector<std::string> encode_pairs(
    std::span<const std::pair<std::string_view, std::string_view>>) {
    throw std::logic_error("placeholder");
}
bool jwk_matches(std::optional<std::string_view>, const nlohmann::json&) {
    throw std::logic_error("placeholder");
}
std::string client_id_or_default(const StoredSignIn*) {
    throw std::logic_error("placeholder");
}
}  // namespace orvella::assistant::chatgpt
