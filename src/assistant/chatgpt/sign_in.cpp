#include "assistant/chatgpt/sign_in.hpp"

#include <stdexcept>

namespace orvella::assistant::chatgpt {

Outcome<SignInParams> make_params(std::uint16_t, std::string, std::optional<StoredAccount>,
                                  std::optional<StoredAccount>, const SignInTimes&) {
    throw std::logic_error("Placeholder until its writer lands");
}
std::string authorize_url(const SignInParams&, std::string_view, std::string_view, bool) {
    throw std::logic_error("Placeholder until its writer lands");
}
std::string code_challenge(std::string_view) {
    throw std::logic_error("Placeholder until its writer lands");
}
QueryPairs parse_query(std::string_view) {
    throw std::logic_error("Placeholder until its writer lands");
}
bool state_matches(const QueryPairs&, std::string_view) {
    throw std::logic_error("Placeholder until its writer lands");
}
base::Result<std::string> registered_client_id(const QueryPairs&, std::string_view) {
    throw std::logic_error("Placeholder until its writer lands");
}
Outcome<CodeExchange> exchange_code(std::string_view, const SignInParams&, std::string_view) {
    throw std::logic_error("Placeholder until its writer lands");
}
Outcome<StoredAccount> finish_sign_in(const SignInParams&, CancelFlag&, Clock::time_point,
                                      const CodeExchange&) {
    throw std::logic_error("Placeholder until its writer lands");
}
Outcome<void> save_new_account(const std::optional<StoredAccount>&, const StoredAccount&) {
    throw std::logic_error("Placeholder until its writer lands");
}
SendResult send_cancellable(const ProviderRequest&, CancelFlag&, Clock::time_point, Delay) {
    throw std::logic_error("Placeholder until its writer lands");
}

}  // namespace orvella::assistant::chatgpt
