#include "assistant/chatgpt/id_token.hpp"

#include <stdexcept>

namespace orvella::assistant::chatgpt {

Outcome<nlohmann::json> verify_id_token(std::string_view, const nlohmann::json&) {
    throw std::logic_error("Placeholder until its writer lands");
}
bool rs256_verify(std::string_view, std::string_view, std::string_view, std::string_view) {
    throw std::logic_error("Placeholder until its writer lands");
}
base::Result<ClaimsIdentity> check_claims(const nlohmann::json&, std::string_view, std::string_view,
                                          std::int64_t) {
    throw std::logic_error("Placeholder until its writer lands");
}

}  // namespace orvella::assistant::chatgpt
