#pragma once
// The addresses of OpenAI's sign-in and of the OpenAI API that the ChatGPT
// sign-in uses. Built in; a test (or a user with their own gateway) points
// them elsewhere with ORVELLA_CHATGPT_ISSUER and ORVELLA_OPENAI_API_BASE,
// read on every call.
#include <string>
#include <string_view>

namespace orvella::assistant::chatgpt {

inline constexpr std::string_view kDefaultIssuer = "https://auth.openai.com";
inline constexpr std::string_view kDefaultApiBase = "https://api.openai.com/v1";
inline constexpr std::string_view kIssuerVar = "ORVELLA_CHATGPT_ISSUER";
inline constexpr std::string_view kApiBaseVar = "ORVELLA_OPENAI_API_BASE";

// Whether `origin` may stand for the issuer: "https://" and a host (with an
// optional port), or "http://127.0.0.1" with an optional port; no user
// information, path, query, fragment or trailing "/".
bool issuer_allowed(std::string_view origin);
// Whether `base` may stand for the API base: such an origin followed by
// exactly "/v1".
bool api_base_allowed(std::string_view base);

// The origin of OpenAI's sign-in: the override when it is set and allowed,
// else the built-in one. No trailing "/".
std::string issuer();
// The OpenAI API's base address ("…/v1"), chosen the same way.
std::string api_base();
// The issuer followed by "/api/accounts/authorize".
std::string authorize_endpoint();
// The issuer followed by "/api/accounts/oauth/token".
std::string token_endpoint();
// The issuer followed by "/.well-known/openid-configuration".
std::string openid_configuration();

}  // namespace orvella::assistant::chatgpt
