#include "assistant/chatgpt/redirect_server.hpp"

#include <stdexcept>

namespace orvella::assistant::chatgpt {

void ResultSlot::put(Outcome<StoredAccount>) {
    throw std::logic_error("Placeholder until its writer lands");
}
std::optional<Outcome<StoredAccount>> ResultSlot::take() {
    throw std::logic_error("Placeholder until its writer lands");
}
void ResultSlot::poison() {
    throw std::logic_error("Placeholder until its writer lands");
}
SignInHandle& SignInHandle::operator=(SignInHandle&&) noexcept {
    return *this;
}
SignInHandle::~SignInHandle() {}
Outcome<SignInHandle> loopback_server(bool, const SignInOptions&) {
    throw std::logic_error("Placeholder until its writer lands");
}
std::optional<Outcome<StoredAccount>> poll_sign_in(SignInHandle&) {
    throw std::logic_error("Placeholder until its writer lands");
}
Outcome<StoredAccount> redirect_page(int, CancelFlag&, const SignInParams&) {
    throw std::logic_error("Placeholder until its writer lands");
}
HeadState head_state(std::string_view) {
    throw std::logic_error("Placeholder until its writer lands");
}
std::optional<std::string> request_target(std::string_view) {
    throw std::logic_error("Placeholder until its writer lands");
}
std::string result_page(std::string_view, std::string_view) {
    throw std::logic_error("Placeholder until its writer lands");
}
std::string escape_html(std::string_view) {
    throw std::logic_error("Placeholder until its writer lands");
}
void http_reply(int, std::uint16_t, std::string_view) {
    throw std::logic_error("Placeholder until its writer lands");
}
std::string reply_head(std::uint16_t, std::string_view) {
    throw std::logic_error("Placeholder until its writer lands");
}

}  // namespace orvella::assistant::chatgpt
