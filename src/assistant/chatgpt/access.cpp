#include "assistant/chatgpt/access.hpp"

#include <stdexcept>

namespace orvella::assistant::chatgpt {

Outcome<TransportReply> access_token(const ProviderRequest&, const AccountKey&,
                                     const transport::ChunkObserver&) {
    throw std::logic_error("Placeholder until its writer lands");
}
Outcome<StoredAccount> fresh_account(const std::filesystem::path&) {
    throw std::logic_error("Placeholder until its writer lands");
}
Outcome<StoredAccount> refresh(const std::filesystem::path&, const StoredAccount&) {
    throw std::logic_error("Placeholder until its writer lands");
}
Outcome<void> check_selection(const AccountKey&, const StoredAccount&) {
    throw std::logic_error("Placeholder until its writer lands");
}
Outcome<void> check_plan_use(const std::filesystem::path&, const AccountKey&,
                             std::span<const std::string>) {
    throw std::logic_error("Placeholder until its writer lands");
}
Outcome<void> revoke(std::string_view, std::string_view, const SignInTimes&) {
    throw std::logic_error("Placeholder until its writer lands");
}
Outcome<nlohmann::json> get_json(std::string_view, const RequestSender&) {
    throw std::logic_error("Placeholder until its writer lands");
}
std::int64_t unix_now() {
    throw std::logic_error("Placeholder until its writer lands");
}
SendResult send(const ProviderRequest&, const AccountKey&, const transport::ChunkObserver&) {
    throw std::logic_error("Placeholder until its writer lands");
}

}  // namespace orvella::assistant::chatgpt
