#include "assistant/chatgpt/jwt.hpp"

#include <stdexcept>

namespace orvella::assistant::chatgpt {

TokenParts split_token(std::string_view) {
    throw std::logic_error("Placeholder until its writer lands");
}
std::optional<nlohmann::json> decode_claims(std::string_view) {
    throw std::logic_error("Placeholder until its writer lands");
}

}  // namespace orvella::assistant::chatgpt
