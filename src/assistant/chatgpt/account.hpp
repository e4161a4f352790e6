#pragma once
// One saved ChatGPT sign-in and one token endpoint reply: how a sign-in
// builds the account, how a renewal merges into it, its signed-out copy, its
// file form, the time texts and expiries it carries, and the bearer header it
// adds to an API request.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "assistant/provider/chatgpt_error.hpp"
#include "assistant/provider/settings.hpp"
#include "assistant/provider/types.hpp"
#include "base/result.hpp"

namespace orvella::assistant::chatgpt {

// Every fallible step of the sign-in gives its value or a `ChatgptError`.
template <class T>
using Outcome = base::Outcome<T, ChatgptError>;

// The scope that lets the assistant use the person's ChatGPT plan.
inline constexpr std::string_view kPlanUseScope = "chatgpt.tokens.use.direct";

// Whether the granted scopes include plan use.
bool scopes_allow_plan_use(std::span<const std::string> scopes);

// The tokens of a token endpoint reply.
struct TokenReply {
    std::string access_token;
    std::string refresh_token;
    std::string id_token;
    std::optional<std::vector<std::string>> scopes;  // none: the reply named none
    std::int64_t expires_in = 0;
    bool operator==(const TokenReply&) const = default;
};

// Client id, subject and session value: equal keys name the same sign-in of
// the same account on this computer.
using AccountKey = SignInIdentity;

struct StoredAccount {
    std::string client_id;
    std::string subject;
    std::string email;
    std::string id_token;
    std::string access_token;
    std::string refresh_token;
    std::int64_t expires_at = 0;  // seconds since 1970; 0: no known expiry
    std::vector<std::string> scopes;
    bool plan_declined = false;
    std::string saved_at;  // "YYYY-MM-DDTHH:MM:SSZ"
    std::string session;

    // A new account from a sign-in (with an empty session, which the caller
    // sets): the reply's tokens and scopes, its expiry at `now`, declined
    // when the scopes lack plan use, saved at `now`.
    static StoredAccount from_sign_in(std::string client_id, std::string email, std::string subject,
                                      const TokenReply& reply, std::int64_t now);
    // A copy with a renewal merged in: the new access token; refresh token,
    // id token and scopes (with the declined flag) only when the reply has
    // them; the reply's expiry; saved at `now`.
    StoredAccount renewed(const TokenReply& reply, std::int64_t now) const;
    // The copy kept after a sign-out: client id, subject, e-mail, declined
    // flag and `session`; everything else empty (and the id token too,
    // unless `keep_id_token`, as when a renewal finds the refresh token dead).
    StoredAccount signed_out(std::string session, bool keep_id_token = false) const;
    // The account object of the store file, its keys in byte order.
    nlohmann::json to_json() const;
    bool signed_in() const { return !access_token.empty(); }
    bool allows_plan_use() const;
    AccountKey key() const;
    // A copy of `request` whose Authorization header carries this account's
    // access token, after the request's other headers.
    ProviderRequest authorize_request(const ProviderRequest& request) const;

    bool operator==(const StoredAccount&) const = default;
};

// The account of one account object of the store file; fails with "the
// sign-in has no registration" when its client id is empty or the
// placeholder.
Outcome<StoredAccount> parse_stored_account(const nlohmann::json& object);
// When the reply's access token expires: now plus "expires_in" when that is
// above 0 (saturating), else the access token's own "exp" claim, else 0.
std::int64_t token_expiry(const TokenReply& reply, std::int64_t now);
// The UTC time text of a second since 1970: "YYYY-MM-DDTHH:MM:SSZ" (the year
// with at least four digits).
std::string utc_text(std::int64_t seconds);

}  // namespace orvella::assistant::chatgpt
