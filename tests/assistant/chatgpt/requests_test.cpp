// The sign-in's requests: form encoding both ways, token endpoint replies,
// configuration addresses, the addresses that may carry the access token,
// random texts, the waiting check, and the two ways of sending.
#include "assistant/chatgpt/requests.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "assistant/chatgpt/endpoints.hpp"
#include "assistant/provider/fake_model_server.hpp"
#include "base/codec.hpp"
#include "scoped_env.hpp"

namespace orvella::assistant::requests_tests {
namespace {

using chatgpt::TokenReply;
using tests::FakeModelServer;
using tests::FakeReply;
using tests::NoProxies;
using tests::ScopedEnv;
using Pair = std::pair<std::string_view, std::string_view>;
using Texts = std::vector<std::string>;

// Feeds fixed inputs to the encoders, reply readers and address checks, then sends real requests
// to a loopback server. A token reply is read as either tokens or an optional error text, which
// oauth_error turns into an error with a kind. The address checks depend on two environment
// variables, so tests of the defaults hold this struct to unset both, and then set one through a
// further ScopedEnv to try another address. The sending tests also hold NoProxies, so that
// requests go straight to the loopback address.
struct DefaultEndpoints {
    ScopedEnv issuer{chatgpt::kIssuerVar.data(), std::nullopt};
    ScopedEnv api{chatgpt::kApiBaseVar.data(), std::nullopt};
};

// Fills in only the status and the body; the other fields keep their defaults.
TransportReply reply_of(std::uint16_t status, std::string body) {
    TransportReply r;
    r.status = status;
    r.body = std::move(body);
    return r;
}

TEST(chatgpt_requests, form_encoding) {
    // Letters, digits and "-._~" stay; other bytes become "%" and two upper-case hex digits, one
    // byte at a time, so "é" gives two escapes. A space becomes "%20", not "+". The explicit
    // length of 2 keeps the zero byte, at which a plain literal would end.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"a b", "a%20b"},
        {"openid profile email", "openid%20profile%20email"},
        {"http://localhost:1455/auth/callback", "http%3A%2F%2Flocalhost%3A1455%2Fauth%2Fcallback"},
        {"a&b", "a%26b"},
        {"a=b&c", "a%3Db%26c"},
        {"a+b", "a%2Bb"},
        {"é", "%C3%A9"},
        {"-._~", "-._~"},
        {"AZaz09", "AZaz09"},
        {"a+b=c/d?", "a%2Bb%3Dc%2Fd%3F"},
        {"%", "%25"},
        {std::string_view("\0\xff", 2), "%00%FF"},
        {"", ""},
    };
    for (const auto& [text, encoded] : cases) EXPECT_EQ(chatgpt::form_encode(text), encoded);
}

TEST(chatgpt_requests, form_decoding) {
    // A broken escape is kept as it stands and doesn't fail the decoding. In "%%41" the first "%"
    // is followed by "%4", which isn't hex, so it stays, and "%41" then gives "A". "%2B" gives a
    // real plus, so plus signs must be turned into spaces before or apart from the escapes. Bytes
    // that aren't valid UTF-8 become U+FFFD: in "\xC3(" the first byte lacks its second half, and
    // the "(" survives.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"a+b", "a b"},
        {"a%20b", "a b"},
        {"%41%4a%4A", "AJJ"},
        {"%C3%A9", "é"},
        {"%c3%a9", "é"},
        {"%", "%"},
        {"%4", "%4"},
        {"50%", "50%"},
        {"%zz", "%zz"},
        {"%%41", "%A"},
        {"%2B", "+"},
        {"%FF", "\xEF\xBF\xBD"},
        {"a%C3", "a\xEF\xBF\xBD"},
        {"\xC3(", "\xEF\xBF\xBD("},
        {"code=x&state=y", "code=x&state=y"},
        {"", ""},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(chatgpt::form_decode(bytes), text) << bytes;
    // What encoding makes, decoding gives back.
    for (const std::string_view text : {"a b&c=d", "é~+%", "openid profile"})
        EXPECT_EQ(chatgpt::form_decode(chatgpt::form_encode(text)), text);
}

TEST(chatgpt_requests, form_request) {
    const Pair pairs[] = {{"grant_type", "authorization_code"},
                          {"code", "a b&c"},
                          {"redirect_uri", "http://127.0.0.1:1455/auth/callback"}};
    // Pairs keep their order. Names and values are encoded before they are joined, so the "&"
    // inside the code turns into "%26" and can't be taken for a separator.
    EXPECT_EQ(chatgpt::form_body(pairs),
              "grant_type=authorization_code&code=a%20b%26c&redirect_uri=http%3A%2F%2F127.0.0.1%"
              "3A1455%2Fauth%2Fcallback");
    const ProviderRequest r = chatgpt::post_form("https://auth.example/token", pairs);
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.url, "https://auth.example/token");
    EXPECT_EQ(r.headers,
              (std::vector<Header>{{"Content-Type", "application/x-www-form-urlencoded"}}));
    EXPECT_EQ(r.body, chatgpt::form_body(pairs));
    // No pairs give an empty body, with no stray "&" or "=".
    EXPECT_EQ(chatgpt::form_body({}), "");
    EXPECT_EQ(chatgpt::post_form("https://x/", {}).body, "");
}

TEST(chatgpt_requests, token_reply_errors) {
    struct Case {
        std::uint16_t status;
        std::string body;
        std::optional<std::string> text;  // none: the grant is dead
        ChatgptErrorKind kind;
    };
    // The code is read from "error" when it is a text, or from "code" inside an "error" object; a
    // "code" at the top level is not looked at. Case matters, so "INVALID_GRANT" is an unknown
    // code. Unknown codes are reported by status alone and the server's own words aren't repeated.
    // A 302 fails even with a token in its body, and a 200 without a usable token is a failure
    // too.
    const Case cases[] = {
        {400, R"({"error":"invalid_grant"})", std::nullopt, ChatgptErrorKind::ExpiredOrRevoked},
        {401, R"({"error":{"code":"refresh_token_reused"}})", std::nullopt,
         ChatgptErrorKind::ExpiredOrRevoked},
        {400, R"({"error":"token_expired"})", std::nullopt, ChatgptErrorKind::ExpiredOrRevoked},
        {400, R"({"error":"invalid_refresh_token"})", std::nullopt,
         ChatgptErrorKind::ExpiredOrRevoked},
        {400, R"({"error":"refresh_token_expired"})", std::nullopt,
         ChatgptErrorKind::ExpiredOrRevoked},
        {400, R"({"error":"refresh_token_invalidated"})", std::nullopt,
         ChatgptErrorKind::ExpiredOrRevoked},
        {401, R"({"error":{"code":"invalid_client"}})", "invalid_client",
         ChatgptErrorKind::Integration},
        {400, R"({"error":"invalid_scope"})", "invalid_scope", ChatgptErrorKind::Integration},
        {400, R"({"error":"invalid_request"})", "invalid_request", ChatgptErrorKind::Integration},
        {400, R"({"error":"unauthorized_client"})", "unauthorized_client",
         ChatgptErrorKind::Integration},
        {400, R"({"error":"unsupported_grant_type"})", "unsupported_grant_type",
         ChatgptErrorKind::Integration},
        {500, R"({"error":"server_melted"})", "HTTP 500", ChatgptErrorKind::Failed},
        {503, "not json", "HTTP 503", ChatgptErrorKind::Failed},
        {400, R"({"error":{"code":5}})", "HTTP 400", ChatgptErrorKind::Failed},
        {400, R"({"code":"invalid_grant"})", "HTTP 400", ChatgptErrorKind::Failed},
        {400, R"({"error":"INVALID_GRANT"})", "HTTP 400", ChatgptErrorKind::Failed},
        {302, R"({"access_token":"a"})", "HTTP 302", ChatgptErrorKind::Failed},
        {200, R"({"refresh_token":"r"})", "the reply has no access token",
         ChatgptErrorKind::Failed},
        {200, R"({"access_token":""})", "the reply has no access token", ChatgptErrorKind::Failed},
        {200, R"({"access_token":7})", "the reply has no access token", ChatgptErrorKind::Failed},
        {200, "not json", "the reply has no access token", ChatgptErrorKind::Failed},
        {200, R"(["access_token"])", "the reply has no access token", ChatgptErrorKind::Failed},
    };
    for (const Case& c : cases) {
        const TransportReply r = reply_of(c.status, c.body);
        const auto read = chatgpt::parse_token_reply(r);
        // Two different absences meet here: a null pointer means that the reply was read as
        // tokens, while an empty optional behind a valid pointer means a dead grant.
        const auto* text = std::get_if<std::optional<std::string>>(&read);
        ASSERT_NE(text, nullptr) << c.body;
        EXPECT_EQ(*text, c.text) << c.body;
        // The text from the parser goes on unchanged, and an empty one is what leads to
        // ExpiredOrRevoked.
        EXPECT_EQ(chatgpt::oauth_error(r, *text).kind, c.kind) << c.body;
    }
    // The text handed in has to appear in the message; the wording around it is left open.
    const auto failed = chatgpt::oauth_error(reply_of(500, "{}"), std::string_view("HTTP 500"));
    EXPECT_NE(failed.message.find("HTTP 500"), std::string::npos);
}

TEST(chatgpt_requests, token_reply_fields) {
    struct Case {
        std::string body;
        TokenReply tokens;
    };
    // Only the access token is required; other members of the wrong type count as absent. A
    // missing scope gives no list, but an empty or blank one gives an empty list, and runs of
    // spaces and tabs separate once. The lifetime must be an integer that fits 64 signed bits:
    // 9223372036854775807 is kept, one more gives 0, and so does 3600.0. A negative lifetime is
    // passed on as it is.
    const Case cases[] = {
        {R"({"access_token":"a","refresh_token":"r","id_token":"i","expires_in":3600,)"
         R"("scope":"openid  email\tchatgpt.tokens.use.direct "})",
         {"a", "r", "i", Texts{"openid", "email", "chatgpt.tokens.use.direct"}, 3600}},
        {R"({"access_token":"a"})", {"a", "", "", std::nullopt, 0}},
        {R"({"access_token":"a","scope":""})", {"a", "", "", Texts{}, 0}},
        {R"({"access_token":"a","scope":"   "})", {"a", "", "", Texts{}, 0}},
        {R"({"access_token":"a","scope":["openid"]})", {"a", "", "", std::nullopt, 0}},
        {R"({"access_token":"a","refresh_token":null,"id_token":5})",
         {"a", "", "", std::nullopt, 0}},
        {R"({"access_token":"a","expires_in":-5})", {"a", "", "", std::nullopt, -5}},
        {R"({"access_token":"a","expires_in":9223372036854775807})",
         {"a", "", "", std::nullopt, std::numeric_limits<std::int64_t>::max()}},
        {R"({"access_token":"a","expires_in":9223372036854775808})",
         {"a", "", "", std::nullopt, 0}},
        {R"({"access_token":"a","expires_in":1.5})", {"a", "", "", std::nullopt, 0}},
        {R"({"access_token":"a","expires_in":3600.0})", {"a", "", "", std::nullopt, 0}},
        {R"({"access_token":"a","expires_in":"3600"})", {"a", "", "", std::nullopt, 0}},
    };
    for (const Case& c : cases) {
        // The first, a middle and the last status of the success range, as the range as a whole
        // counts and not only 200.
        for (const std::uint16_t status : {200, 201, 299}) {
            const auto read = chatgpt::parse_token_reply(reply_of(status, c.body));
            const auto* tokens = std::get_if<TokenReply>(&read);
            ASSERT_NE(tokens, nullptr) << c.body;
            EXPECT_EQ(*tokens, c.tokens) << c.body;
        }
    }
}

TEST(chatgpt_requests, configuration_addresses_under_the_issuer) {
    DefaultEndpoints defaults;
    const nlohmann::json config = {
        {"token_endpoint", "https://auth.openai.com/oauth/token"},
        {"jwks_uri", "https://auth.openai.com/.well-known/jwks.json"},
        {"other_host", "https://evil.example/jwks"},
        {"look_alike", "https://auth.openai.com.evil.example/jwks"},
        {"plain", "http://auth.openai.com/jwks"},
        {"bare", "https://auth.openai.com"},
        {"slash", "https://auth.openai.com/"},
        {"number", 5},
        {"upper", "HTTPS://AUTH.OPENAI.COM/x"},
    };
    // An address must begin with the issuer followed by "/". The slash is what stops "look_alike",
    // which begins with the issuer's text but goes on with a longer host name. It is also why the
    // bare issuer is refused while "slash" passes. The comparison is by exact text, so the scheme
    // and the case must match as well.
    const std::pair<std::string_view, std::optional<std::string>> cases[] = {
        {"token_endpoint", "https://auth.openai.com/oauth/token"},
        {"jwks_uri", "https://auth.openai.com/.well-known/jwks.json"},
        {"slash", "https://auth.openai.com/"},
        {"other_host", std::nullopt},
        {"look_alike", std::nullopt},
        {"plain", std::nullopt},
        {"bare", std::nullopt},
        {"number", std::nullopt},
        {"upper", std::nullopt},
        {"missing", std::nullopt},
    };
    for (const auto& [key, address] : cases)
        EXPECT_EQ(chatgpt::config_endpoint(config, key), address) << key;
    // The array contains the wanted name as a value, but only an object has members to look up.
    EXPECT_EQ(chatgpt::config_endpoint(nlohmann::json::array({"jwks_uri"}), "jwks_uri"),
              std::nullopt);

    ScopedEnv local(chatgpt::kIssuerVar.data(), "http://127.0.0.1:9999");
    // The second address shows the slash rule on a port: "99990" begins with "9999", yet names
    // another port.
    const nlohmann::json local_config = {{"jwks_uri", "http://127.0.0.1:9999/jwks"},
                                         {"other_port", "http://127.0.0.1:99990/jwks"}};
    EXPECT_EQ(chatgpt::config_endpoint(local_config, "jwks_uri"), "http://127.0.0.1:9999/jwks");
    EXPECT_EQ(chatgpt::config_endpoint(local_config, "other_port"), std::nullopt);
    // Accepted above under the default issuer and refused now: the issuer in force replaces the
    // default and isn't added to it.
    EXPECT_EQ(chatgpt::config_endpoint(config, "jwks_uri"), std::nullopt);
}

TEST(chatgpt_requests, addresses_that_may_carry_the_token) {
    DefaultEndpoints defaults;
    // After trimming, the address must be the API base plus exactly "/responses" or "/models",
    // with at most a query behind it. Longer paths fail, even with just a closing slash. "#", "@"
    // and a backslash are refused anywhere, also inside the query, since address parsers may read
    // them as ending or moving the host. Scheme, host and path are compared with their case.
    const std::pair<std::string_view, bool> cases[] = {
        {"https://api.openai.com/v1/responses", true},
        {"https://api.openai.com/v1/models", true},
        {"https://api.openai.com/v1/responses?stream=true&x=1", true},
        {"https://api.openai.com/v1/models?", true},
        {"  https://api.openai.com/v1/models\n", true},
        {"https://api.openai.com/v1/models/gpt-5", false},
        {"https://api.openai.com/v1/models/", false},
        {"https://api.openai.com/v1/responsesx", false},
        {"https://api.openai.com/v1/chat/completions", false},
        {"https://api.openai.com/v1", false},
        {"https://api.openai.com/v2/models", false},
        {"https://api.openai.com/v1/models#frag", false},
        {"https://api.openai.com/v1/models?to=a@b", false},
        {"https://api.openai.com/v1/models?x=\\", false},
        {"https://api.openai.com@evil.example/v1/models", false},
        {"https://api.openai.com.evil.example/v1/models", false},
        {"http://api.openai.com/v1/models", false},
        {"https://API.openai.com/v1/models", false},
        {"https://api.openai.com/v1/Models", false},
        {"", false},
    };
    for (const auto& [address, allowed] : cases)
        EXPECT_EQ(chatgpt::api_address_allowed(address), allowed) << address;

    ScopedEnv gateway(chatgpt::kApiBaseVar.data(), "http://127.0.0.1:8080/v1");
    // The configured base takes the default's place, so the public address is refused while a
    // gateway is set; otherwise the token could go to both.
    EXPECT_TRUE(chatgpt::api_address_allowed("http://127.0.0.1:8080/v1/responses"));
    EXPECT_FALSE(chatgpt::api_address_allowed("https://api.openai.com/v1/responses"));
}

TEST(chatgpt_requests, random_tokens) {
    std::set<std::string> seen;
    for (int i = 0; i < 20; ++i) {
        const auto token = chatgpt::random_token();
        ASSERT_TRUE(token) << token.error().message;
        EXPECT_EQ(token->size(), 43u);
        // The Base64url alphabet without padding. Form encoding leaves all of these characters
        // alone, so a token can stand in an address as it is.
        EXPECT_EQ(token->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                           "0123456789-_"),
                  std::string::npos);
        const auto bytes = base::base64url_decode(*token);
        ASSERT_TRUE(bytes);
        // 32 bytes are 256 bits, at 6 bits a character 42.7, hence the 43 characters above.
        EXPECT_EQ(bytes->size(), 32u);
        seen.insert(*token);
    }
    // The set drops repeats, so 20 entries mean that no two tokens were equal.
    EXPECT_EQ(seen.size(), 20u);
}

TEST(chatgpt_requests, waiting_check) {
    using chatgpt::CancelFlag;
    // The deadlines are an hour ahead and a second behind, so a slow test run can't move either
    // across the present.
    const auto later = chatgpt::Clock::now() + std::chrono::hours(1);
    const auto passed = chatgpt::Clock::now() - std::chrono::seconds(1);

    CancelFlag clear;
    EXPECT_EQ(clear.state(), CancelFlag::State::Clear);
    EXPECT_TRUE(chatgpt::check_sign_in_wait(clear, later));
    const auto timed_out = chatgpt::check_sign_in_wait(clear, passed);
    ASSERT_FALSE(timed_out);
    EXPECT_EQ(timed_out.error().kind, ChatgptErrorKind::TimedOut);
    EXPECT_EQ(timed_out.error().message,
              "the sign-in timed out; restart sign-in and allow the browser to reach this "
              "computer's loopback address");

    CancelFlag set;
    set.set();
    EXPECT_EQ(set.state(), CancelFlag::State::Set);
    for (const auto deadline : {later, passed}) {  // the flag is looked at first
        const auto cancelled = chatgpt::check_sign_in_wait(set, deadline);
        ASSERT_FALSE(cancelled);
        EXPECT_EQ(cancelled.error().kind, ChatgptErrorKind::Cancelled);
        EXPECT_EQ(cancelled.error().message, "the sign-in was cancelled");
    }

    CancelFlag poisoned;
    // An exception leaving the callback poisons the flag. The return type is spelled out because
    // the body only throws and would otherwise be deduced as void.
    EXPECT_THROW(poisoned.locked([](CancelFlag::State) -> int { throw std::runtime_error("x"); }),
                 std::runtime_error);
    EXPECT_EQ(poisoned.state(), CancelFlag::State::Poisoned);
    // Poisoning is final: setting the flag afterwards doesn't turn it into an ordinary cancel.
    poisoned.set();
    EXPECT_EQ(poisoned.state(), CancelFlag::State::Poisoned);
    // A poisoned flag stops the wait even though the deadline is an hour away. The text is the one
    // for a cancel, but the kind Other keeps it apart from a cancel that was asked for.
    const auto broken = chatgpt::check_sign_in_wait(poisoned, later);
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().kind, ChatgptErrorKind::Other);
    EXPECT_EQ(broken.error().message, "the sign-in was cancelled");
    // A poisoned flag can still be locked: the callback runs and is told the state.
    EXPECT_EQ(poisoned.locked([](CancelFlag::State s) { return s; }), CancelFlag::State::Poisoned);
}

TEST(chatgpt_requests, failed_kind_only_for_kindless_errors) {
    // Other stands for an error with no kind of its own, and only that one becomes Failed. A more
    // telling kind, such as Cancelled, has to survive, and the message is kept in both cases.
    const std::pair<ChatgptErrorKind, ChatgptErrorKind> cases[] = {
        {ChatgptErrorKind::Other, ChatgptErrorKind::Failed},
        {ChatgptErrorKind::TimedOut, ChatgptErrorKind::TimedOut},
        {ChatgptErrorKind::Failed, ChatgptErrorKind::Failed},
        {ChatgptErrorKind::ExpiredOrRevoked, ChatgptErrorKind::ExpiredOrRevoked},
        {ChatgptErrorKind::Cancelled, ChatgptErrorKind::Cancelled},
    };
    for (const auto& [in, out] : cases) {
        const auto e = chatgpt::with_failed_kind(ChatgptError::with_kind(in, "m"));
        EXPECT_EQ(e.kind, out);
        EXPECT_EQ(e.message, "m");
    }
}

// Sends the request and returns the body pieces the observer was given, in order. An empty result
// alone doesn't show that the request was sent, so the caller also checks the server's record.
std::vector<std::string> observed_pieces(const ProviderRequest& request) {
    std::vector<std::string> pieces;
    const auto result =
        chatgpt::send_api(request, [&](std::string_view piece) { pieces.emplace_back(piece); });
    EXPECT_TRUE(std::holds_alternative<TransportReply>(result));
    return pieces;
}

TEST(chatgpt_requests, api_sends_observe_all_but_the_token_endpoint) {
    NoProxies no_proxies;
    FakeModelServer server;
    // One reply is scripted for three requests; the last one below still expects the same body.
    server.script({FakeReply::json(R"({"ok":1})")});
    // Points the issuer at the fake server, so that token_endpoint() gives an address there that
    // is still recognised as the token endpoint. The port is known only once the server exists, so
    // this has to come after it.
    ScopedEnv issuer(chatgpt::kIssuerVar.data(),
                     "http://127.0.0.1:" + std::to_string(server.port()));

    ProviderRequest api;
    api.url = server.url("/v1/responses");
    api.body = "{}";
    EXPECT_EQ(observed_pieces(api), Texts{R"({"ok":1})"});

    ProviderRequest token = chatgpt::post_form(chatgpt::token_endpoint(), {});
    // Replies from the token endpoint hold the tokens themselves, so nothing of them may reach the
    // observer, although the request goes through the same function.
    EXPECT_TRUE(observed_pieces(token).empty());

    // The direct way takes no observer; its reply is only returned.
    const auto direct = chatgpt::send_direct(chatgpt::post_form(server.url("/revoke"), {}));
    ASSERT_TRUE(std::holds_alternative<TransportReply>(direct));
    EXPECT_EQ(std::get<TransportReply>(direct).body, R"({"ok":1})");

    const auto requests = server.requests();
    // An ASSERT, because the lines below index into the list. The second entry proves that the
    // token request did arrive, so the empty pieces above weren't caused by an unsent request.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].path, "/v1/responses");
    EXPECT_EQ(requests[1].path, "/api/accounts/oauth/token");
    EXPECT_EQ(requests[2].path, "/revoke");
}

TEST(chatgpt_requests, unreachable_server_fails_with_a_kind) {
    // A proxy from the environment would take the connection itself, and the failure would no
    // longer be a refused connect.
    NoProxies no_proxies;
    const std::string address =
        "http://127.0.0.1:" + std::to_string(tests::closed_loopback_port()) + "/v1/models";
    ProviderRequest request;
    request.url = address;
    request.method = "GET";
    // Both ways of sending must report the same failure, so that callers can treat them alike.
    for (const SendResult& result : {chatgpt::send_direct(request), chatgpt::send_api(request)}) {
        const auto* error = std::get_if<ChatgptError>(&result);
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->kind, ChatgptErrorKind::Failed);
        // The kind is the general Failed; the transport field keeps the exact cause, that no
        // connection was made.
        EXPECT_EQ(error->transport, TransportFailure::ConnectFailed);
    }
}

}  // namespace
}  // namespace orvella::assistant::requests_tests
