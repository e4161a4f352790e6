// The sign-in's addresses: the built-in ones, and the overrides a test or a
// gateway may set, which are refused unless they are a plain origin.
#include "assistant/chatgpt/endpoints.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "scoped_env.hpp"

namespace orvella::assistant::endpoints_tests {
namespace {

using tests::ScopedEnv;

TEST(chatgpt_endpoints, allowed_issuers) {
    const std::pair<std::string_view, bool> cases[] = {
        {"https://auth.openai.com", true},
        {"https://auth.example.org:8443", true},
        {"https://a", true},
        {"http://127.0.0.1", true},
        {"http://127.0.0.1:1455", true},
        {"https://auth.openai.com/", false},
        {"https://auth.openai.com/path", false},
        {"https://auth.openai.com?x=1", false},
        {"https://auth.openai.com#f", false},
        {"https://user@auth.openai.com", false},
        {"https://user:pw@auth.openai.com", false},
        {"https://", false},
        {"https://:443", false},
        {"https://host:", false},
        {"https://host:0", false},
        {"https://host:65536", false},
        {"https://host:12a", false},
        {"https://ho st", false},
        {" https://auth.openai.com", false},
        {"https://auth.openai.com ", false},
        {"http://auth.openai.com", false},
        {"http://localhost:1455", false},
        {"http://127.0.0.2", false},
        {"http://127.0.0.1.evil.com", false},
        {"http://127.0.0.1:1455/", false},
        {"HTTPS://auth.openai.com", false},
        {"ftp://auth.openai.com", false},
        {"", false},
    };
    for (const auto& [origin, allowed] : cases)
        EXPECT_EQ(chatgpt::issuer_allowed(origin), allowed) << origin;
}

TEST(chatgpt_endpoints, allowed_api_bases) {
    // A base is an origin that passes the issuer rules followed by exactly "/v1". A bare origin, a
    // further slash, a longer path or a query is refused, and "/v1" alone leaves no origin.
    const std::pair<std::string_view, bool> cases[] = {
        {"https://api.openai.com/v1", true},    {"https://gateway.example:9000/v1", true},
        {"http://127.0.0.1:8080/v1", true},     {"https://api.openai.com", false},
        {"https://api.openai.com/", false},     {"https://api.openai.com/v1/", false},
        {"https://api.openai.com/v2", false},   {"https://api.openai.com/x/v1", false},
        {"https://api.openai.com/v1?x", false}, {"http://api.openai.com/v1", false},
        {"https://u@api.openai.com/v1", false}, {"/v1", false},
    };
    for (const auto& [base, allowed] : cases)
        EXPECT_EQ(chatgpt::api_base_allowed(base), allowed) << base;
}

TEST(chatgpt_endpoints, defaults_without_overrides) {
    // Both overrides are cleared first, so that settings in the shell running the tests cannot
    // change the addresses expected below.
    ScopedEnv issuer(chatgpt::kIssuerVar.data(), std::nullopt);
    ScopedEnv api(chatgpt::kApiBaseVar.data(), std::nullopt);
    EXPECT_EQ(chatgpt::issuer(), "https://auth.openai.com");
    EXPECT_EQ(chatgpt::api_base(), "https://api.openai.com/v1");
    EXPECT_EQ(chatgpt::authorize_endpoint(), "https://auth.openai.com/api/accounts/authorize");
    EXPECT_EQ(chatgpt::token_endpoint(), "https://auth.openai.com/api/accounts/oauth/token");
    EXPECT_EQ(chatgpt::openid_configuration(),
              "https://auth.openai.com/.well-known/openid-configuration");
    // The built-in addresses pass the same checks as overrides, so falling back cannot yield an
    // address that the rules would refuse.
    EXPECT_TRUE(chatgpt::issuer_allowed(chatgpt::kDefaultIssuer));
    EXPECT_TRUE(chatgpt::api_base_allowed(chatgpt::kDefaultApiBase));
}

TEST(chatgpt_endpoints, overrides_are_read_on_every_call) {
    // The first two members go into the environment; the last two are the addresses expected to
    // come out.
    struct Case {
        std::optional<std::string> issuer_value;
        std::optional<std::string> api_value;
        std::string issuer;
        std::string api;
    };
    const Case cases[] = {
        {"http://127.0.0.1:5000", "http://127.0.0.1:5001/v1", "http://127.0.0.1:5000",
         "http://127.0.0.1:5001/v1"},
        {"https://sso.example", "https://gw.example/v1", "https://sso.example",
         "https://gw.example/v1"},
        // Refused overrides fall back to the built-in addresses.
        {"http://evil.example", "https://gw.example/v1/", "https://auth.openai.com",
         "https://api.openai.com/v1"},
        {"https://sso.example/", "http://gw.example/v1", "https://auth.openai.com",
         "https://api.openai.com/v1"},
        {"", "", "https://auth.openai.com", "https://api.openai.com/v1"},
    };
    for (const Case& c : cases) {
        // The overrides last for one pass of the loop and change within one process, so an address
        // cached on the first call would fail in a later case.
        ScopedEnv issuer(chatgpt::kIssuerVar.data(), c.issuer_value);
        ScopedEnv api(chatgpt::kApiBaseVar.data(), c.api_value);
        EXPECT_EQ(chatgpt::issuer(), c.issuer);
        EXPECT_EQ(chatgpt::api_base(), c.api);
        // The endpoints must follow the issuer actually in use: when the override is refused, they
        // too are built on the default origin and not on the refused text.
        EXPECT_EQ(chatgpt::token_endpoint(), c.issuer + "/api/accounts/oauth/token");
        EXPECT_EQ(chatgpt::authorize_endpoint(), c.issuer + "/api/accounts/authorize");
        EXPECT_EQ(chatgpt::openid_configuration(), c.issuer + "/.well-known/openid-configuration");
    }
}

}  // namespace
}  // namespace orvella::assistant::endpoints_tests
