#include "assistant/chatgpt/endpoints.hpp"

#include <stdexcept>

namespace orvella::assistant::chatgpt {

bool issuer_allowed(std::string_view) {
    throw std::logic_error("Placeholder until its writer lands");
}
bool api_base_allowed(std::string_view) {
    throw std::logic_error("Placeholder until its writer lands");
}
std::string issuer() {
    throw std::logic_error("Placeholder until its writer lands");
}
std::string api_base() {
    throw std::logic_error("Placeholder until its writer lands");
}
std::string authorize_endpoint() {
    throw std::logic_error("Placeholder until its writer lands");
}
std::string token_endpoint() {
    throw std::logic_error("Placeholder until its writer lands");
}
std::string openid_configuration() {
    throw std::logic_error("Placeholder until its writer lands");
}

}  // namespace orvella::assistant::chatgpt
