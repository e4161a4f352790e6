#include "assistant/chatgpt/account.hpp"

#include <stdexcept>

namespace orvella::assistant::chatgpt {

StoredAccount StoredAccount::from_sign_in(std::string, std::string, std::string, const TokenReply&,
                                          std::int64_t) {
    throw std::logic_error("Placeholder until its writer lands");
}
StoredAccount StoredAccount::renewed(const TokenReply&, std::int64_t) const {
    throw std::logic_error("Placeholder until its writer lands");
}
StoredAccount StoredAccount::signed_out(std::string, bool) const {
    throw std::logic_error("Placeholder until its writer lands");
}
nlohmann::json StoredAccount::to_json() const {
    throw std::logic_error("Placeholder until its writer lands");
}
bool StoredAccount::allows_plan_use() const {
    throw std::logic_error("Placeholder until its writer lands");
}
AccountKey StoredAccount::key() const {
    throw std::logic_error("Placeholder until its writer lands");
}
ProviderRequest StoredAccount::authorize_request(const ProviderRequest&) const {
    throw std::logic_error("Placeholder until its writer lands");
}
Outcome<StoredAccount> parse_stored_account(const nlohmann::json&) {
    throw std::logic_error("Placeholder until its writer lands");
}
std::int64_t token_expiry(const TokenReply&, std::int64_t) {
    throw std::logic_error("Placeholder until its writer lands");
}
std::string utc_text(std::int64_t) {
    throw std::logic_error("Placeholder until its writer lands");
}

}  // namespace orvella::assistant::chatgpt
