// The sign-in's small text rules: percent-encoded pairs of its queries and
// form bodies, the published key that may check an id token, and the client
// id of a sign-in.
#include "assistant/chatgpt/sign_in_text.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "assistant/chatgpt/account.hpp"
#include "base/json.hpp"

namespace orvella::assistant::sign_in_text_tests {
namespace {

using Pair = std::pair<std::string_view, std::string_view>;
using Texts = std::vector<std::string>;

// Only the value is percent-encoded: the name "grant type" keeps its space, while the value "a
// b+c" becomes a%20b%2Bc. A space turns into %20 rather than a plus sign, "é" is encoded byte by
// byte from UTF-8 as %C3%A9, and "~" stays as it is. The texts come out in the order of the pairs,
// one for each.
TEST(chatgpt_sign_in_text, encoded_pairs) {
    struct Case {
        std::vector<Pair> pairs;
        Texts texts;
    };
    const Case cases[] = {
        {{{"scope", "openid profile email"}}, {"scope=openid%20profile%20email"}},
        {{{"redirect_uri", "http://localhost:1455/cb"}, {"state", ""}, {"grant type", "a b+c"}},
         {"redirect_uri=http%3A%2F%2Flocalhost%3A1455%2Fcb", "state=", "grant type=a%20b%2Bc"}},
        {{{"name", "é~"}, {"", "x"}}, {"name=%C3%A9~", "=x"}},
        {{}, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(chatgpt::encode_pairs(c.pairs), c.texts);
}

// The key type must be exactly "RSA", whether or not the token names a key. Without a key id, an
// RSA key passes with or without a "kid". With one, "kid" must be a string equal to it, case
// included: "k1" refuses "K1", a missing "kid" and the number 1.
TEST(chatgpt_sign_in_text, which_published_key_checks_a_token) {
    struct Case {
        std::optional<std::string_view> key_id;
        std::string_view key;
        bool matches;
    };
    const Case cases[] = {
        {std::nullopt, R"({"kty": "RSA", "kid": "k1"})", true},
        {std::nullopt, R"({"kty": "RSA"})", true},
        {std::nullopt, R"({"kty": "EC", "kid": "k1"})", false},
        {std::nullopt, R"({"kty": "rsa"})", false},
        {std::nullopt, R"({"kid": "k1"})", false},
        {std::nullopt, R"(["RSA"])", false},
        {"k1", R"({"kty": "RSA", "kid": "k1"})", true},
        {"k1", R"({"kty": "RSA", "kid": "K1"})", false},
        {"k1", R"({"kty": "RSA", "kid": "k2"})", false},
        {"k1", R"({"kty": "RSA"})", false},
        {"k1", R"({"kty": "RSA", "kid": 1})", false},
        {"k1", R"({"kty": "EC", "kid": "k1"})", false},
        {"", R"({"kty": "RSA", "kid": ""})", true},
    };
    for (const Case& c : cases) {
        // The cases share one expectation, so the trace names the key that failed.
        SCOPED_TRACE(c.key);
        EXPECT_EQ(chatgpt::jwk_matches(c.key_id, base::json::parse(c.key).value()), c.matches);
    }
}

// The fallback depends on the pointer, not on the text: a null account gives the default id, while
// a saved account gives its own client id even after that was cleared.
TEST(chatgpt_sign_in_text, client_id_of_a_sign_in) {
    EXPECT_EQ(chatgpt::client_id_or_default(nullptr), "dynamic_agent_client");
    chatgpt::StoredAccount saved;
    saved.client_id = "app_123";
    EXPECT_EQ(chatgpt::client_id_or_default(&saved), "app_123");
    saved.client_id.clear();
    EXPECT_EQ(chatgpt::client_id_or_default(&saved), "");
}

}  // namespace
}  // namespace orvella::assistant::sign_in_text_tests
