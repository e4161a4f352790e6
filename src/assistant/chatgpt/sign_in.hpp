#pragma once
// One sign-in to a ChatGPT plan: the OAuth 2.0 authorization code grant with
// PKCE (S256) and an OpenID Connect id token, the client registered inside
// the authorization request. From the random values made at the start to
// the account saved at the end; the loopback server that receives the
// redirect is in redirect_server.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "assistant/chatgpt/account.hpp"
#include "assistant/chatgpt/requests.hpp"
#include "base/result.hpp"

namespace orvella::assistant::chatgpt {

inline constexpr std::string_view kScopes =
    "openid profile email offline_access resource.invoke chatgpt.tokens.use.direct";
inline constexpr std::string_view kAgentName = "Orvella";

// What one sign-in keeps from its start to its end.
struct SignInParams {
    std::string redirect_uri;  // "http://127.0.0.1:{port}/auth/callback"
    std::string verifier;
    std::string state;
    std::string nonce;
    std::string client_id;  // the hint's, else the placeholder
    std::string host_id;
    std::string challenge;
    std::string hint_subject;  // empty: no saved account was the hint
    std::optional<StoredAccount> active_at_start;
    SignInTimes times;
};

// The sign-in's parameters for a redirect to `port`: random verifier, state
// and nonce (in that order), the client id of `hint` or the placeholder.
Outcome<SignInParams> make_params(std::uint16_t port, std::string host_id,
                                  std::optional<StoredAccount> hint,
                                  std::optional<StoredAccount> active_at_start,
                                  const SignInTimes& times);

// The authorization address.
std::string authorize_url(const SignInParams& params, std::string_view id_token_hint,
                          std::string_view login_hint, bool consent);
// SHA-256 of the verifier as unpadded URL-safe Base64.
std::string code_challenge(std::string_view verifier);

using QueryPairs = std::vector<std::pair<std::string, std::string>>;
// The name and value pairs of a query, in order, each form-decoded.
QueryPairs parse_query(std::string_view query);
// Exactly one "state" pair whose value is `expected` (never for an empty one).
bool state_matches(const QueryPairs& pairs, std::string_view expected);
// The client id to use from now on, after the redirect's "client_id" pairs.
base::Result<std::string> registered_client_id(const QueryPairs& pairs, std::string_view sent);

struct CodeExchange {
    std::string client_id;
    TokenReply reply;
};
// Exchanges the authorization code at the token endpoint (30 seconds, not
// cut short by a cancel).
Outcome<CodeExchange> exchange_code(std::string_view code, const SignInParams& params,
                                    std::string_view client_id);
// Fetches the configuration and keys, verifies the id token and its claims,
// checks the account against the hint and saves it; any failure revokes the
// refresh token just granted.
Outcome<StoredAccount> finish_sign_in(const SignInParams& params, CancelFlag& cancel,
                                      Clock::time_point deadline, const CodeExchange& exchange);
// Saves `account` as the active one unless the store's active account is no
// longer the one active when the sign-in started.
Outcome<void> save_new_account(const std::optional<StoredAccount>& active_at_start,
                               const StoredAccount& account);
// Sends `request` on a worker thread of its own, giving up as soon as the
// sign-in is cancelled or `deadline` passes; each request has at most the
// time left and at most `cap`.
SendResult send_cancellable(const ProviderRequest& request, CancelFlag& cancel,
                            Clock::time_point deadline, Delay cap);

}  // namespace orvella::assistant::chatgpt
