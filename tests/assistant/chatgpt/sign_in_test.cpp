// One sign-in to a ChatGPT plan: its parameters and authorization address,
// the checks of the redirect, the cancellable requests of its finishing step,
// and whole sign-ins against the fake of OpenAI's sign-in.
#include "assistant/chatgpt/sign_in.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "assistant/chatgpt/endpoints.hpp"
#include "assistant/chatgpt/redirect_server.hpp"
#include "assistant/chatgpt/sign_in_fixture.hpp"
#include "assistant/chatgpt/store.hpp"
#include "assistant/provider/fake_model_server.hpp"

namespace orvella::assistant::sign_in_tests {
namespace {

using chatgpt::QueryPairs;

// A fixed host id, so the tests can compare both the field in the parameters and the
// ext_agent_host_id pair of the address with a known value.
constexpr std::string_view kHost = "urn:uuid:12345678-1234-4234-8234-123456789abc";

// Built in memory and handed straight to make_params, not written to the store. `declined` sets
// plan_declined and leaves the identity fields alone, so a test can vary it without changing the
// client id or the subject.
chatgpt::StoredAccount saved_account(bool declined) {
    chatgpt::StoredAccount account;
    account.client_id = "app_saved";
    account.subject = "user-1";
    account.email = "ada@example.com";
    account.id_token = "hdr.payload.sig";
    account.access_token = "at-0";
    account.plan_declined = declined;
    account.session = "s1";
    return account;
}

// Decoded pairs of the part after the first '?'. The address must have one: without it find()
// gives npos, adding 1 wraps to 0, and the whole address would be parsed as a query.
QueryPairs url_pairs(std::string_view url) {
    return chatgpt::parse_query(url.substr(url.find('?') + 1));
}

// Keeps order and duplicates, so comparing the result with an expected list also catches a
// missing, extra, repeated or moved parameter.
std::vector<std::string> names_of(const QueryPairs& pairs) {
    std::vector<std::string> names;
    for (const auto& pair : pairs) names.push_back(pair.first);
    return names;
}

// A fixed verifier and challenge pair pins the S256 transform: SHA-256 of the verifier's
// characters, written as base64url without padding. Comparing with a known answer catches a
// mistake that comparing the function with itself, as the parameters test does, would miss.
TEST(chatgpt_sign_in, code_challenge_of_the_pkce_example) {
    EXPECT_EQ(chatgpt::code_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(chatgpt_sign_in, parameters) {
    auto made = chatgpt::make_params(4321, std::string(kHost), std::nullopt, std::nullopt, {});
    ASSERT_TRUE(made.has_value());
    EXPECT_EQ(made->redirect_uri, "http://127.0.0.1:4321/auth/callback");
    // 43 characters is the length of 32 bytes in unpadded base64url: 256 bits at 6 per character
    // need 42.67, rounded up. The allowed alphabet leaves out '+', '/' and '=', which would need
    // escaping in a query.
    for (const std::string* value : {&made->verifier, &made->state, &made->nonce}) {
        EXPECT_EQ(value->size(), 43U);
        EXPECT_EQ(value->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                           "0123456789-_"),
                  std::string::npos);
    }
    // The state and nonce travel in the authorization address, while the verifier has to stay
    // private until the token exchange. Reusing one value for both would give it away.
    EXPECT_NE(made->verifier, made->state);
    EXPECT_NE(made->state, made->nonce);
    // The challenge must come from this same verifier, because the token endpoint recomputes it
    // from the verifier it is sent later.
    EXPECT_EQ(made->challenge, chatgpt::code_challenge(made->verifier));
    EXPECT_EQ(made->client_id, "dynamic_agent_client");
    EXPECT_EQ(made->hint_subject, "");
    EXPECT_EQ(made->host_id, kHost);

    // With a saved account, the client id comes from that account in place of the placeholder, and
    // its subject is carried along as the hint.
    auto hinted =
        chatgpt::make_params(1455, std::string(kHost), saved_account(false), std::nullopt, {});
    ASSERT_TRUE(hinted.has_value());
    EXPECT_EQ(hinted->client_id, "app_saved");
    EXPECT_EQ(hinted->hint_subject, "user-1");
}

TEST(chatgpt_sign_in, authorization_addresses) {
    const std::string endpoint = chatgpt::authorize_endpoint() + "?";
    // The parameters common to every address built below, in the order they must appear. The
    // optional ones are appended after them, so the indexes 0 to 9 used further down follow this
    // list.
    const std::vector<std::string> fixed = {"response_type",
                                            "client_id",
                                            "redirect_uri",
                                            "scope",
                                            "resource",
                                            "state",
                                            "nonce",
                                            "code_challenge",
                                            "code_challenge_method",
                                            "ext_agent_host_id"};
    // No saved account: the placeholder asks for a registration, no hints.
    auto fresh = chatgpt::make_params(1455, std::string(kHost), std::nullopt, std::nullopt, {});
    ASSERT_TRUE(fresh.has_value());
    // Both hints are passed non-empty on purpose. Without a saved account they must not reach the
    // address, which the exact list of names below proves.
    const std::string first = chatgpt::authorize_url(*fresh, "ignored", "ignored", false);
    EXPECT_TRUE(first.starts_with(endpoint));
    std::vector<std::string> expected = fixed;
    expected.push_back("agent_name_hint");
    EXPECT_EQ(names_of(url_pairs(first)), expected);
    // Positions follow `fixed`, with agent_name_hint after it at index 10. Inserting a parameter
    // shifts the indexes of those behind it.
    const QueryPairs pairs = url_pairs(first);
    EXPECT_EQ(pairs[0].second, "code");
    EXPECT_EQ(pairs[1].second, "dynamic_agent_client");
    EXPECT_EQ(pairs[2].second, "http://127.0.0.1:1455/auth/callback");
    EXPECT_EQ(pairs[3].second, chatgpt::kScopes);
    EXPECT_EQ(pairs[4].second, chatgpt::api_base());
    EXPECT_EQ(pairs[5].second, fresh->state);
    EXPECT_EQ(pairs[6].second, fresh->nonce);
    EXPECT_EQ(pairs[7].second, fresh->challenge);
    EXPECT_EQ(pairs[8].second, "S256");
    EXPECT_EQ(pairs[9].second, kHost);
    EXPECT_EQ(pairs[10].second, "Orvella");
    // Spaces are written "%20", never "+".
    EXPECT_NE(first.find("scope=openid%20profile%20email%20"), std::string::npos);

    // A saved account that declined plan use: its client id, the hints, consent.
    auto hinted =
        chatgpt::make_params(1455, std::string(kHost), saved_account(true), std::nullopt, {});
    ASSERT_TRUE(hinted.has_value());
    // An empty id token drops id_token_hint altogether instead of writing an empty pair, and the
    // last argument being true adds prompt=consent.
    const std::string without = chatgpt::authorize_url(*hinted, "", "ada@example.com", true);
    expected = fixed;
    expected.insert(expected.end(), {"login_hint", "prompt"});
    EXPECT_EQ(names_of(url_pairs(without)), expected);
    EXPECT_EQ(tests::query_value(without, "client_id"), "app_saved");
    EXPECT_EQ(tests::query_value(without, "login_hint"), "ada@example.com");
    EXPECT_EQ(tests::query_value(without, "prompt"), "consent");
    // The same parameters, made from an account that declined plan use, now give no prompt because
    // the last argument is false. So the argument decides on the prompt, not the account's
    // plan_declined.
    const std::string with =
        chatgpt::authorize_url(*hinted, "hdr.payload.sig", "ada@example.com", false);
    expected = fixed;
    expected.insert(expected.end(), {"id_token_hint", "login_hint"});
    EXPECT_EQ(names_of(url_pairs(with)), expected);
    EXPECT_EQ(tests::query_value(with, "id_token_hint"), "hdr.payload.sig");
}

TEST(chatgpt_sign_in, query_parsing) {
    // The query is split at '&', then at the first '=' of a piece, and names and values are
    // decoded after that: "k=v=w" gives the value "v=w". Empty pieces count, so "" gives one empty
    // pair and "&" gives two. A '+' becomes a space while "%2b" becomes a plus, a broken escape
    // such as "%zz" or a trailing "%4" stays as written, and a byte that isn't UTF-8 becomes the
    // replacement character U+FFFD.
    const std::pair<std::string_view, QueryPairs> cases[] = {
        {"code=a&state=b", {{"code", "a"}, {"state", "b"}}},
        {"", {{"", ""}}},
        {"a&&b=", {{"a", ""}, {"", ""}, {"b", ""}}},
        {"k=v=w", {{"k", "v=w"}}},
        {"x=a%20b+c%2b", {{"x", "a b c+"}}},
        {"%63ode=%zz%4", {{"code", "%zz%4"}}},
        {"e=%C3%A9&bad=%ff", {{"e", "é"}, {"bad", "\xEF\xBF\xBD"}}},
        {"&", {{"", ""}, {"", ""}}},
    };
    for (const auto& [query, pairs] : cases) EXPECT_EQ(chatgpt::parse_query(query), pairs) << query;
}

TEST(chatgpt_sign_in, state_check) {
    // A match needs exactly one pair named "state", spelled in that case, equal to a non-empty
    // expected value. Its place among the pairs doesn't matter. A repeated state is refused even
    // when both copies are right, and an empty expected value matches nothing, not even an empty
    // state.
    const std::tuple<QueryPairs, std::string_view, bool> cases[] = {
        {{{"state", "s1"}, {"code", "c"}}, "s1", true},
        {{{"code", "c"}, {"state", "s1"}}, "s1", true},
        {{{"state", "s2"}}, "s1", false},
        {{{"state", "s1"}, {"state", "s1"}}, "s1", false},
        {{{"code", "c"}}, "s1", false},
        {{}, "s1", false},
        {{{"state", ""}}, "", false},
        {{}, "", false},
        {{{"State", "s1"}}, "s1", false},
    };
    for (const auto& [pairs, expected, matches] : cases) {
        EXPECT_EQ(chatgpt::state_matches(pairs, expected), matches) << expected;
    }
}

TEST(chatgpt_sign_in, registration_check) {
    const std::string_view more = "the sign-in returned more than one client id";
    const std::string_view incomplete = "the registration didn't complete; try again";
    const std::string_view another = "the sign-in returned another registration; try again";
    struct Case {
        QueryPairs pairs;
        std::string_view sent;
        std::string_view result;  // the client id, or the error text
        bool ok;
    };
    // What counts as success depends on the id that was sent. After the placeholder, the redirect
    // must bring a new, non-empty id, and the placeholder coming back means no registration
    // happened. After a saved id, a missing or empty value falls back to the saved one, and a
    // different value is refused. Two client_id pairs are refused in both situations, even when
    // they are equal.
    const Case cases[] = {
        {{{"client_id", "app_new"}}, "dynamic_agent_client", "app_new", true},
        {{}, "dynamic_agent_client", incomplete, false},
        {{{"client_id", ""}}, "dynamic_agent_client", incomplete, false},
        {{{"client_id", "dynamic_agent_client"}}, "dynamic_agent_client", incomplete, false},
        {{{"client_id", "a"}, {"client_id", "a"}}, "dynamic_agent_client", more, false},
        {{{"client_id", "a"}, {"client_id", "a"}}, "a", more, false},
        {{}, "app_saved", "app_saved", true},
        {{{"client_id", ""}}, "app_saved", "app_saved", true},
        {{{"client_id", "app_saved"}}, "app_saved", "app_saved", true},
        {{{"client_id", "app_other"}}, "app_saved", another, false},
    };
    for (const Case& c : cases) {
        const auto got = chatgpt::registered_client_id(c.pairs, c.sent);
        // Must stop here on a mismatch, since the next line reads either the value or the error
        // according to c.ok.
        ASSERT_EQ(got.has_value(), c.ok) << c.result;
        EXPECT_EQ(c.ok ? *got : got.error(), c.result);
    }
}

// --- cancellable requests ---

using chatgpt_sign_in_request = tests::SignInFixture;

TEST_F(chatgpt_sign_in_request, outcomes) {
    // Far enough away that the deadline plays no part, except in the last call, which passes its
    // own.
    const auto far = chatgpt::Clock::now() + std::chrono::seconds(60);
    const chatgpt::SignInTimes times;
    chatgpt::CancelFlag clear;
    ProviderRequest get{
        fake.issuer() + "/.well-known/openid-configuration", {}, std::nullopt, "GET"};
    SendResult sent = chatgpt::send_cancellable(get, clear, far, times.request_cap);
    // The alternative is asserted before each std::get, which throws when the variant holds the
    // other type.
    ASSERT_TRUE(std::holds_alternative<TransportReply>(sent));
    EXPECT_EQ(std::get<TransportReply>(sent).status, 200);

    // Nothing listens there: the transport's error, failed.
    const std::string closed =
        "http://127.0.0.1:" + std::to_string(tests::closed_loopback_port()) + "/x";
    // A refused connection has to come back as a ChatgptError of kind Failed, distinct from the
    // cancelled and timed-out kinds tested below.
    ProviderRequest nowhere{closed, {}, std::nullopt, "GET"};
    sent = chatgpt::send_cancellable(nowhere, clear, far, times.request_cap);
    ASSERT_TRUE(std::holds_alternative<ChatgptError>(sent));
    EXPECT_EQ(std::get<ChatgptError>(sent).kind, ChatgptErrorKind::Failed);

    chatgpt::CancelFlag cancelled;
    // Set before the call, so this covers a cancel that precedes sending; the next test covers one
    // that arrives during the wait.
    cancelled.set();
    // Counted before the two calls that must be turned away, so the comparison at the end shows
    // that neither reached the fake.
    const std::size_t before = fake.seen().size();
    sent = chatgpt::send_cancellable(get, cancelled, far, times.request_cap);
    ASSERT_TRUE(std::holds_alternative<ChatgptError>(sent));
    EXPECT_EQ(std::get<ChatgptError>(sent).kind, ChatgptErrorKind::Cancelled);

    // The deadline is the present moment and has passed by the time it is checked, so the request
    // ends as TimedOut although the flag is clear.
    sent = chatgpt::send_cancellable(get, clear, chatgpt::Clock::now(), times.request_cap);
    ASSERT_TRUE(std::holds_alternative<ChatgptError>(sent));
    EXPECT_EQ(std::get<ChatgptError>(sent).kind, ChatgptErrorKind::TimedOut);
    // Neither was sent.
    EXPECT_EQ(fake.seen().size(), before);
}

TEST_F(chatgpt_sign_in_request, given_up_while_outstanding) {
    // Longer than the request's own deadline: only a cancel noticed while
    // waiting ends it (the fake wakes the wait when it stops).
    fake.keys_delay = std::chrono::minutes(10);
    const chatgpt::SignInTimes times;
    auto cancel = std::make_shared<chatgpt::CancelFlag>();
    // Waits until the fake has seen the request, so the cancel lands while the reply is
    // outstanding. The flag is set even if that wait fails, so the main thread isn't left waiting
    // for a cancel.
    std::thread canceller([&] {
        EXPECT_TRUE(fake.wait_for("/.well-known/jwks.json")) << "the keys were never asked for";
        cancel->set();
    });
    ProviderRequest keys{fake.issuer() + "/.well-known/jwks.json", {}, std::nullopt, "GET"};
    const SendResult sent = chatgpt::send_cancellable(
        keys, *cancel, chatgpt::Clock::now() + std::chrono::seconds(60), times.request_cap);
    // Joined before any ASSERT, because a failing ASSERT returns from the test, and destroying a
    // thread that is still joinable terminates the process.
    canceller.join();
    ASSERT_TRUE(std::holds_alternative<ChatgptError>(sent));
    EXPECT_EQ(std::get<ChatgptError>(sent).kind, ChatgptErrorKind::Cancelled);
}

// --- whole sign-ins against the fake ---

struct Ended {
    tests::FakeAuthServer::Visit visit;
    // Starts as an error, so a sign-in that outlives the polling reads as failed instead of as an
    // empty account.
    chatgpt::Outcome<chatgpt::StoredAccount> outcome =
        ChatgptError::from_message("the sign-in did not end");
};

class SignInFlow : public tests::SignInFixture {
  protected:
    // Starts, plays the browser, then polls. The visit comes first because the sign-in can't
    // finish until the redirect reaches the loopback server. The polling allows 3000 rounds of 10
    // ms, about 30 seconds, before the default outcome is kept.
    Ended sign_in(bool another_account = false) {
        Ended ended;
        chatgpt::SignInHandle handle = start(another_account);
        ended.visit = fake.browse(handle.first_url);
        if (auto done = outcome(handle)) ended.outcome = std::move(*done);
        return ended;
    }
    // Looks for the title as the complete h1 element, so "Signed in" can't match by accident
    // elsewhere on the page. Failure pages are also served with status 200, so the title tells the
    // results apart, not the status.
    static bool shows(const Ended& ended, std::string_view title) {
        return ended.visit.status == 200 &&
               ended.visit.body.find("<h1>" + std::string(title) + "</h1>") != std::string::npos;
    }
};

using chatgpt_sign_in_flows = SignInFlow;

TEST_F(chatgpt_sign_in_flows, good_sign_in_is_saved) {
    const Ended ended = sign_in();
    EXPECT_TRUE(shows(ended, "Signed in"));
    ASSERT_TRUE(ended.outcome.has_value()) << ended.outcome.error().message;
    const chatgpt::StoredAccount& account = *ended.outcome;
    EXPECT_EQ(account.client_id, "app_fake1");
    EXPECT_EQ(account.subject, "user-1");
    EXPECT_EQ(account.email, "ada@example.com");
    EXPECT_TRUE(account.allows_plan_use());
    EXPECT_FALSE(account.plan_declined);
    // The same length as the state and nonce, which fits another 32 random bytes in base64url.
    EXPECT_EQ(account.session.size(), 43U);
    EXPECT_TRUE(fake.honours(account.access_token));
    // The returned account and the stored one must be equal in full; an empty store compares
    // unequal and fails here too.
    EXPECT_EQ(chatgpt::load_active_account(), account);
    EXPECT_EQ(fake.count("/oauth/revoke"), 0U);
    // The exchange carried the verifier and the registered client id.
    EXPECT_EQ(fake.count("/api/accounts/oauth/token", "authorization_code"), 1U);
    for (const auto& seen : fake.seen()) {
        if (seen.path != "/api/accounts/oauth/token") continue;
        EXPECT_EQ(seen.params.find("client_id")->second, "app_fake1");
        // The resource sent in the authorization address has to be repeated in the exchange.
        EXPECT_EQ(seen.params.find("resource")->second, fake.api_base());
    }
}

TEST_F(chatgpt_sign_in_flows, no_scope_is_incomplete) {
    // Granting no scope is not an error: the outcome holds an account, which is saved with
    // plan_declined set, and just the page tells the person that something is lacking.
    fake.scope = "";
    const Ended ended = sign_in();
    EXPECT_TRUE(shows(ended, "Sign-in incomplete"));
    ASSERT_TRUE(ended.outcome.has_value()) << ended.outcome.error().message;
    EXPECT_TRUE(ended.outcome->plan_declined);
    EXPECT_TRUE(ended.outcome->scopes.empty());
    EXPECT_EQ(chatgpt::load_active_account(), *ended.outcome);
}

TEST_F(chatgpt_sign_in_flows, refused_id_tokens_revoke_the_grant) {
    struct Case {
        std::string_view name;
        // A plain function pointer is enough, since the lambdas below capture nothing and convert
        // to it.
        void (*change)(tests::FakeAuthServer::IdToken&);
        std::string_view message;
    };
    const Case cases[] = {
        {"HS256", [](auto& t) { t.alg = "HS256"; }, "the id token isn't signed with RS256"},
        {"other aud", [](auto& t) { t.aud = "app_other"; }, "the id token is for another app"},
        {"other nonce", [](auto& t) { t.nonce = "other"; }, "the id token isn't from this sign-in"},
        {"expired", [](auto& t) { t.exp_offset = -301; }, "the id token has expired"},
        {"unknown kid", [](auto& t) { t.kid = "k9"; },
         "the id token's signing key isn't published"},
        {"weak key", [](auto& t) { t.weak_key = true; }, "the id token's signature is invalid"},
    };
    // The fake is shared by the cases and its count keeps growing, so the expected number rises by
    // one per case, from 1 to 6.
    std::size_t revoked = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Restores a good token first. Otherwise the HS256 change of the first case would still be
        // in force in the second and hide the fault meant there.
        fake.id_token = {};
        c.change(fake.id_token);
        const Ended ended = sign_in();
        EXPECT_TRUE(shows(ended, "Sign-in failed"));
        ASSERT_FALSE(ended.outcome.has_value());
        EXPECT_EQ(ended.outcome.error().message, c.message);
        EXPECT_EQ(ended.outcome.error().kind, ChatgptErrorKind::Failed);
        EXPECT_EQ(fake.count("/oauth/revoke"), ++revoked);
        // Nothing may be saved on a refusal. It also means the next case starts without a saved
        // account and registers afresh.
        EXPECT_FALSE(chatgpt::load_active_account().has_value());
    }
    // Each revocation named a refresh token the fake had granted.
    for (const auto& seen : fake.seen()) {
        if (seen.path != "/oauth/revoke") continue;
        EXPECT_TRUE(seen.params.find("token")->second.starts_with("rt-"));
    }
}

TEST_F(chatgpt_sign_in_flows, keys_on_another_host) {
    fake.jwks_uri = "http://127.0.0.2:9/.well-known/jwks.json";
    const Ended ended = sign_in();
    EXPECT_NE(ended.visit.body.find("<p>OpenAI's sign-in configuration has no signing keys</p>"),
              std::string::npos)
        << ended.visit.body;
    ASSERT_FALSE(ended.outcome.has_value());
    EXPECT_EQ(ended.outcome.error().message, "OpenAI's sign-in configuration has no signing keys");
    EXPECT_EQ(ended.outcome.error().kind, ChatgptErrorKind::Failed);
    // The tokens have already been granted when the configuration is rejected, so the grant must
    // be handed back.
    EXPECT_EQ(fake.count("/oauth/revoke"), 1U);
    EXPECT_EQ(fake.count("/.well-known/jwks.json"), 0U);
}

TEST_F(chatgpt_sign_in_flows, signed_out_meanwhile_leaves_the_store) {
    // Fills the store, so that the second sign-in starts from an account that can then disappear
    // under it.
    ASSERT_TRUE(sign_in().outcome.has_value());
    chatgpt::SignInHandle handle = start();
    // Another process signs out between the start and the save.
    const auto path = chatgpt::store_path();
    ASSERT_TRUE(path.has_value());
    ASSERT_TRUE(chatgpt::sign_out(*path).has_value());
    // Read after the sign-out, so the comparison below demands that the late sign-in leaves that
    // state byte for byte.
    const std::string before = tests::TempDir::read(*path);
    const auto visit = fake.browse(handle.first_url);
    EXPECT_NE(visit.body.find("Sign-in failed"), std::string::npos);
    auto done = outcome(handle);
    // Two layers: the optional says whether the sign-in ended within the polling time, and the
    // Outcome inside it says whether it succeeded.
    ASSERT_TRUE(done.has_value());
    ASSERT_FALSE(done->has_value());
    EXPECT_EQ(done->error().message, "the ChatGPT sign-in changed; select the account again");
    EXPECT_EQ(done->error().kind, ChatgptErrorKind::AccountChanged);
    EXPECT_EQ(tests::TempDir::read(*path), before);
    EXPECT_EQ(fake.count("/oauth/revoke"), 1U);
}

TEST_F(chatgpt_sign_in_flows, other_account_on_the_same_registration) {
    ASSERT_TRUE(sign_in().outcome.has_value());
    // The fake now signs in as user-2, while the stored registration belongs to user-1.
    fake.id_token.sub = "user-2";
    const Ended same = sign_in();
    ASSERT_FALSE(same.outcome.has_value());
    EXPECT_EQ(same.outcome.error().message,
              "signing in: a different ChatGPT account came back than the one registered");
    EXPECT_EQ(same.outcome.error().kind, ChatgptErrorKind::AccountChanged);
    // The refused sign-in must not replace or switch the active account.
    EXPECT_EQ(chatgpt::load_active_account()->subject, "user-1");
    // Asking for another account registers anew and skips the check.
    const Ended other = sign_in(true);
    ASSERT_TRUE(other.outcome.has_value()) << other.outcome.error().message;
    EXPECT_EQ(other.outcome->subject, "user-2");
    // The new account is added beside the first one instead of overwriting it.
    EXPECT_EQ(chatgpt::load_store()->accounts.size(), 2U);
}

TEST_F(chatgpt_sign_in_flows, cancel_while_the_keys_are_fetched) {
    // Longer than every wait of the test: only a cancel noticed while the
    // keys are awaited ends the sign-in (the fake wakes the wait when it stops).
    fake.keys_delay = std::chrono::minutes(10);
    chatgpt::SignInHandle handle = start();
    tests::FakeAuthServer::Visit visit;
    // Browsing lasts until the final page arrives, which here depends on the cancel, so it needs a
    // thread of its own.
    std::thread browser([&] { visit = fake.browse(handle.first_url); });
    EXPECT_TRUE(fake.wait_for("/.well-known/jwks.json")) << "the keys were never asked for";
    handle.cancel->set();
    auto done = outcome(handle);
    // Joined before `visit` is read, since the thread writes it, and before the ASSERTs, which
    // could return with the thread still joinable.
    browser.join();
    ASSERT_TRUE(done.has_value());
    ASSERT_FALSE(done->has_value());
    EXPECT_EQ(done->error().message, chatgpt::kCancelledText);
    EXPECT_EQ(done->error().kind, ChatgptErrorKind::Cancelled);
    // The browser still gets a page after a cancel, instead of a connection that just closes.
    EXPECT_NE(visit.body.find("Sign-in failed"), std::string::npos);
    // The keys are fetched after the token exchange, so a cancel at this point leaves a live
    // grant, which must be revoked even though the person gave up.
    EXPECT_EQ(fake.count("/oauth/revoke"), 1U);
    EXPECT_FALSE(chatgpt::load_active_account().has_value());
}

}  // namespace
}  // namespace orvella::assistant::sign_in_tests
