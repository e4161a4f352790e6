#pragma once
// Using a ChatGPT sign-in: the access path that sends an OpenAI API request
// with the active account's access token (renewed under the renewal lock
// when it is about to expire, one process at a time, and once more after a
// 401), revocation of refresh tokens, and the JSON fetch of OpenAI's
// sign-in configuration.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>

#include "assistant/chatgpt/account.hpp"
#include "assistant/chatgpt/requests.hpp"
#include "assistant/provider/transport.hpp"

namespace orvella::assistant::chatgpt {

// Renewed when fewer than this many seconds of the token's life are left.
inline constexpr std::int64_t kRenewalMargin = 300;

// Sends one request and gives the reply or the transport's error.
using RequestSender = std::function<SendResult(const ProviderRequest&)>;

// Sends `request` (an API "/models" or "/responses" address only) with the
// active account's access token, provided it is still the account
// `selection` names; renews first when due; after a 401 renews (or takes
// the token another process saved) and sends once more.
Outcome<TransportReply> access_token(const ProviderRequest& request, const AccountKey& selection,
                                     const transport::ChunkObserver& observer = {});
// The active account with a token valid for longer than the margin, renewed
// when needed (the caller holds the renewal lock).
Outcome<StoredAccount> fresh_account(const std::filesystem::path& store);
// Renews `account` at the token endpoint and saves the result, provided the
// store still holds it unchanged (the caller holds the renewal lock only).
Outcome<StoredAccount> refresh(const std::filesystem::path& store, const StoredAccount& account);
// "not signed in to ChatGPT" for an account without an access token; "the
// ChatGPT account changed; select the account again" when its key is not
// the selection.
Outcome<void> check_selection(const AccountKey& selection, const StoredAccount& account);
// That both the given scopes and the stored active account's allow plan use.
Outcome<void> check_plan_use(const std::filesystem::path& store, const AccountKey& selection,
                             std::span<const std::string> scopes);
// Revokes a refresh token at the endpoint the configuration names: at most
// three tries, `times.revoke_second` and `times.revoke_third` apart.
Outcome<void> revoke(std::string_view client_id, std::string_view refresh_token,
                     const SignInTimes& times = {});
// A GET of `address` through `send`, its body as JSON.
Outcome<nlohmann::json> get_json(std::string_view address, const RequestSender& send);
// Whole seconds since 1970 (0 for an earlier clock).
std::int64_t unix_now();

// What the command line sends a `chatgpt` request with: `access_token`
// under the settings' selection, as a transport outcome; a failure of no
// particular kind is a failed sign-in, so its text says what to check.
SendResult send(const ProviderRequest& request, const AccountKey& selection,
                const transport::ChunkObserver& observer = {});

}  // namespace orvella::assistant::chatgpt
