#include "assistant/chatgpt/requests.hpp"

#include <stdexcept>

namespace orvella::assistant::chatgpt {

void CancelFlag::set() {
    throw std::logic_error("Placeholder until its writer lands");
}
CancelFlag::State CancelFlag::state() const {
    throw std::logic_error("Placeholder until its writer lands");
}
std::string form_encode(std::string_view) {
    throw std::logic_error("Placeholder until its writer lands");
}
std::string form_decode(std::string_view) {
    throw std::logic_error("Placeholder until its writer lands");
}
std::string form_body(std::span<const std::pair<std::string_view, std::string_view>>) {
    throw std::logic_error("Placeholder until its writer lands");
}
ProviderRequest post_form(std::string_view,
                          std::span<const std::pair<std::string_view, std::string_view>>) {
    throw std::logic_error("Placeholder until its writer lands");
}
TokenReplyRead parse_token_reply(const TransportReply&) {
    throw std::logic_error("Placeholder until its writer lands");
}
std::optional<std::string> config_endpoint(const nlohmann::json&, std::string_view) {
    throw std::logic_error("Placeholder until its writer lands");
}
SendResult send_direct(const ProviderRequest&) {
    throw std::logic_error("Placeholder until its writer lands");
}
SendResult send_api(const ProviderRequest&, const transport::ChunkObserver&) {
    throw std::logic_error("Placeholder until its writer lands");
}
bool api_address_allowed(std::string_view) {
    throw std::logic_error("Placeholder until its writer lands");
}
Outcome<std::string> random_token() {
    throw std::logic_error("Placeholder until its writer lands");
}
Outcome<void> check_sign_in_wait(const CancelFlag&, Clock::time_point) {
    throw std::logic_error("Placeholder until its writer lands");
}
ChatgptError with_failed_kind(ChatgptError) {
    throw std::logic_error("Placeholder until its writer lands");
}

}  // namespace orvella::assistant::chatgpt
