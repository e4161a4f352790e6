// The access path against the fake of OpenAI's sign-in: which addresses may
// carry the token, renewal at the margin and by one thread at a time, a dead
// refresh token, the single retry after a 401, a renewal that arrives after
// the sign-in changed, revocation's tries, and the JSON fetch.
#include "assistant/chatgpt/access.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "assistant/chatgpt/endpoints.hpp"
#include "assistant/chatgpt/fake_auth_server.hpp"
#include "assistant/chatgpt/store.hpp"
#include "assistant/provider/fake_model_server.hpp"
#include "scoped_env.hpp"
#include "temp_dir.hpp"

namespace orvella::assistant::access_tests {
namespace {

namespace fs = std::filesystem;
using chatgpt::AccountKey;
using chatgpt::Outcome;
using chatgpt::StoredAccount;
using tests::FakeAuthServer;
using tests::ScopedEnv;
using tests::TempDir;
using namespace std::chrono_literals;

// Runs the ChatGPT access code over real loopback HTTP against a fake sign-in server, with the
// account store as a file on disk. A typical test builds a Rig, saves an account with sign_in,
// makes a call, and then compares three things: the outcome, the requests the fake recorded and
// the store's content. Settings folder and server addresses are passed through environment
// variables, so the guards that set them must live as long as the calls. The account's expiry
// decides whether a call renews first, and its key (client, subject, session) decides whether the
// stored account is still the selected one.
constexpr std::string_view kPlan = "chatgpt.tokens.use.direct";

// A settings folder of the test's own and the fake's addresses.
struct Rig {
    // The order of these members matters: config takes its path from tmp, and here is made by
    // fake. They are destroyed in reverse, so the guard goes while its server still exists.
    TempDir tmp;
    ScopedEnv config{"ORVELLA_CONFIG_DIR", tmp.dir.string()};
    FakeAuthServer fake;
    std::unique_ptr<FakeAuthServer::EnvGuard> here = fake.point_here();

    // This has to be the file the access code itself finds through the settings folder, since
    // sign_in writes here and active reads without naming a path.
    fs::path store() const { return tmp.dir / "chatgpt-auth.json"; }
    std::string text() const { return TempDir::read(store()); }

    // A signed-in account with tokens the fake honours, saved and active.
    StoredAccount sign_in(std::int64_t expires_at) {
        // The expiry steers a test: now + 3600 leaves the token fresh, while 0 means none is
        // recorded and makes the first use renew.
        auto [access, refresh] = fake.issue_tokens();
        StoredAccount a;
        a.client_id = "app_fake1";
        a.subject = "user-1";
        a.email = "ada@example.com";
        a.id_token = "id.token.sig";
        a.access_token = access;
        a.refresh_token = refresh;
        a.expires_at = expires_at;
        a.scopes = {"openid", std::string(kPlan)};
        a.saved_at = "2026-12-29T10:00:00Z";
        a.session = "session-1";
        // An EXPECT and not an ASSERT, because an ASSERT can't be used in a function that returns
        // a value.
        EXPECT_TRUE(chatgpt::put_account(store(), a));
        return a;
    }
    StoredAccount active() const { return chatgpt::load_active_account().value(); }

    // The request has no Authorization header of its own, so a bearer token seen at the fake was
    // added by the access code.
    ProviderRequest models() const {
        ProviderRequest r;
        r.url = fake.api_base() + "/models";
        r.method = "GET";
        return r;
    }
    // Counted at the server, so a renewal whose reply the client then drops is counted too.
    std::size_t refreshes() const {
        return fake.count("/api/accounts/oauth/token", "refresh_token");
    }
    // The bearer tokens the API requests carried, in order.
    std::vector<std::string> bearers() const { return fake.bearers(); }
};

std::string bearer(const std::string& token) {
    return "Bearer " + token;
}

TEST(chatgpt_access, addresses_that_may_carry_the_token) {
    Rig s;
    // With an hour left no renewal is due, so an allowed address adds exactly one request to those
    // seen.
    const StoredAccount a = s.sign_in(chatgpt::unix_now() + 3600);
    const std::string base = s.fake.api_base();
    const struct {
        std::string url;
        bool allowed;
    } cases[] = {
        {base + "/models", true},
        {base + "/models?client_version=1.0", true},
        {base + "/responses?stream=true", true},
        {base + "/models/gpt-fake", false},
        {base + "/models/", false},
        {base + "/model", false},
        {base + "/responses#frag", false},
        {base + "/models?x=@y", false},
        {base + "/models?a\\b", false},
        {base + "/../v1/models", false},
        {"http://user@" + base.substr(7) + "/models", false},
        {s.fake.issuer() + "/api/accounts/oauth/token", false},
        {"https://api.openai.com/v1/models", false},
        {"", false},
    };
    for (const auto& c : cases) {
        ProviderRequest r;
        r.url = c.url;
        // The method suits the path, so an allowed address gets its 200 and a refusal can only be
        // due to the address.
        r.method = c.url.find("/responses") != std::string::npos ? "POST" : "GET";
        if (r.method == "POST") r.body = "{}";
        const std::size_t before = s.fake.seen().size();
        auto reply = chatgpt::access_token(r, a.key());
        if (c.allowed) {
            // gtest evaluates the streamed text only when the check fails, so error() isn't called
            // on a successful reply.
            ASSERT_TRUE(reply) << c.url << ": " << reply.error().fmt();
            EXPECT_EQ(reply->status, 200) << c.url;
            EXPECT_EQ(s.fake.seen().size(), before + 1) << c.url;
            EXPECT_EQ(s.bearers().back(), bearer(a.access_token));
            continue;
        }
        ASSERT_FALSE(reply) << c.url;
        EXPECT_EQ(reply.error().message, "a ChatGPT sign-in can only be used with the OpenAI API");
        EXPECT_EQ(reply.error().kind, ChatgptErrorKind::Integration);
        // The count is unchanged, so the check comes before any request, a renewal included.
        EXPECT_EQ(s.fake.seen().size(), before) << c.url << ": nothing was sent";
    }
}

TEST(chatgpt_access, the_reply_body_reaches_the_observer) {
    Rig s;
    const StoredAccount a = s.sign_in(chatgpt::unix_now() + 3600);
    ProviderRequest r;
    r.url = s.fake.api_base() + "/responses";
    r.body = "{}";
    std::string pieces;
    // The pieces joined must equal the body, so the observer gets all of it, once and in order.
    auto reply = chatgpt::access_token(r, a.key(), [&](std::string_view p) { pieces += p; });
    ASSERT_TRUE(reply) << reply.error().fmt();
    EXPECT_NE(reply->body.find("Hello from the plan."), std::string::npos);
    EXPECT_EQ(pieces, reply->body);
    // `send` gives the same as a transport outcome.
    SendResult sent = chatgpt::send(s.models(), a.key());
    ASSERT_TRUE(std::holds_alternative<TransportReply>(sent));
    EXPECT_EQ(std::get<TransportReply>(sent).status, 200);
    ProviderRequest elsewhere = s.models();
    // Gives /models/x, which is below an allowed address but not one itself.
    elsewhere.url += "/x";
    SendResult refused = chatgpt::send(elsewhere, a.key());
    ASSERT_TRUE(std::holds_alternative<ChatgptError>(refused));
    EXPECT_EQ(std::get<ChatgptError>(refused).kind, ChatgptErrorKind::Integration);
}

TEST(chatgpt_access, renewal_at_the_margin) {
    // The margin is 300 seconds and includes its edge: a token with 301 left is used as it is, one
    // with 300 is renewed first. An expired token and one without a recorded expiry are renewed
    // too.
    const struct {
        std::optional<std::int64_t> left;  // none: no expiry recorded (0)
        bool renewed;
    } cases[] = {
        {3600, false}, {301, false}, {300, true}, {299, true}, {-10, true}, {std::nullopt, true},
    };
    for (const auto& c : cases) {
        const std::string name = c.left ? std::to_string(*c.left) + " s left" : "no expiry";
        // A second that ticks between saving and using would shorten the
        // token's life by one; such a run is done again.
        bool checked = false;
        // Each attempt has a new Rig, so the counts of renewals and bearers start from zero again.
        for (int attempt = 0; attempt < 5 && !checked; ++attempt) {
            Rig s;
            const std::int64_t start = chatgpt::unix_now();
            const StoredAccount a = s.sign_in(c.left ? start + *c.left : 0);
            auto reply = chatgpt::access_token(s.models(), a.key());
            // With 301 seconds left a single tick makes 300, and the renewal that follows would
            // fail the case wrongly. The outcome is therefore looked at only if the second hasn't
            // changed, and checked stays false otherwise.
            if (chatgpt::unix_now() != start) continue;
            checked = true;
            ASSERT_TRUE(reply) << name << ": " << reply.error().fmt();
            EXPECT_EQ(reply->status, 200) << name;
            EXPECT_EQ(s.refreshes(), c.renewed ? 1u : 0u) << name;
            const StoredAccount now = s.active();
            if (!c.renewed) {
                EXPECT_EQ(now, a) << name << ": the store is untouched";
                EXPECT_EQ(s.bearers(), std::vector<std::string>{bearer(a.access_token)});
                continue;
            }
            EXPECT_NE(now.access_token, a.access_token) << name;
            EXPECT_NE(now.refresh_token, a.refresh_token) << name;
            EXPECT_TRUE(s.fake.honours(now.access_token)) << name;
            // The new expiry is the time of the renewal plus the lifetime the fake gave. The exact
            // comparison works because the second is known to be unchanged.
            EXPECT_EQ(now.expires_at, start + 3600) << name;
            EXPECT_EQ(now.session, a.session) << name;
            // A renewal replaces only what the reply brings, so a missing id token must not erase
            // the stored one.
            EXPECT_EQ(now.id_token, a.id_token) << name << ": the reply had none";
            // One request, with the new token: the renewal came before the API call, and the old
            // token wasn't tried.
            EXPECT_EQ(s.bearers(), std::vector<std::string>{bearer(now.access_token)}) << name;
        }
        // Without this a case that was never looked at would pass unnoticed.
        if (!checked) ADD_FAILURE() << name << ": the clock ticked during every attempt";
    }
}

TEST(chatgpt_access, renewal_request_and_merge) {
    Rig s;
    // The two spaces before "extra" check the splitting: the list has to come out as three scopes
    // with no empty one between them.
    s.fake.scope = "openid chatgpt.tokens.use.direct  extra";
    s.fake.expires_in = 120;
    const StoredAccount a = s.sign_in(0);
    // refresh is called directly, so the single request seen below is the renewal itself, with no
    // API call after it.
    auto renewed = chatgpt::refresh(s.store(), a);
    ASSERT_TRUE(renewed) << renewed.error().fmt();
    const auto seen = s.fake.seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].path, "/api/accounts/oauth/token");
    // The whole body is compared, so the order of the fields is fixed too. The resource is the API
    // base in form encoding.
    EXPECT_EQ(seen[0].body,
              "grant_type=refresh_token&client_id=app_fake1&refresh_token=" + a.refresh_token +
                  "&resource=" + chatgpt::form_encode(s.fake.api_base()));
    auto type = seen[0].headers.find("Content-Type");
    ASSERT_NE(type, seen[0].headers.end());
    EXPECT_EQ(type->second, "application/x-www-form-urlencoded");
    EXPECT_EQ(renewed->scopes,
              (std::vector<std::string>{"openid", "chatgpt.tokens.use.direct", "extra"}));
    EXPECT_FALSE(renewed->plan_declined);
    // The returned account and the stored one must be equal, because callers go on with the first
    // while other processes read the second.
    EXPECT_EQ(*renewed, s.active()) << "saved as it was returned";
    EXPECT_EQ(chatgpt::load_store()->accounts.size(), 1u);
}

TEST(chatgpt_access, a_renewal_without_plan_use_is_refused_before_sending) {
    Rig s;
    // The saved account has the plan scope and the renewal's reply lacks it, so the check made
    // before the renewal isn't enough: the new scopes must be checked before the API is called.
    s.fake.scope = "openid profile";
    const StoredAccount a = s.sign_in(0);
    auto reply = chatgpt::access_token(s.models(), a.key());
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().kind, ChatgptErrorKind::PlanNotAllowed);
    EXPECT_EQ(reply.error().message,
              "Orvella isn't allowed to use your ChatGPT plan; sign in again and allow it");
    EXPECT_EQ(s.refreshes(), 1u);
    EXPECT_TRUE(s.bearers().empty()) << "the API saw nothing";
    // The refusal is saved with the account, not just returned.
    EXPECT_TRUE(s.active().plan_declined);
}

TEST(chatgpt_access, refused_before_anything_is_sent) {
    const struct {
        std::string name;
        // Sets up the store and returns the key to ask with. The cases that sign in use expiry 0,
        // so a renewal would be due, and the refusal has to come before it.
        std::function<AccountKey(Rig&)> arrange;
        ChatgptErrorKind kind;
        std::string message;
    } cases[] = {
        {"no store",
         [](Rig&) {
             return AccountKey{"app_fake1", "user-1", "session-1"};
         },
         ChatgptErrorKind::ExpiredOrRevoked, "not signed in to ChatGPT"},
        {"another session",
         [](Rig& s) {
             s.sign_in(0);
             // Client and subject match and only the session differs, as it would after the same
             // user signed in anew.
             return AccountKey{"app_fake1", "user-1", "session-0"};
         },
         ChatgptErrorKind::AccountChanged, "the ChatGPT account changed; select the account again"},
        {"another subject",
         [](Rig& s) {
             s.sign_in(0);
             return AccountKey{"app_fake1", "user-2", "session-1"};
         },
         ChatgptErrorKind::AccountChanged, "the ChatGPT account changed; select the account again"},
        {"signed out",
         [](Rig& s) {
             StoredAccount a = s.sign_in(0);
             // The session is kept, so the key still matches. The error is therefore "not signed
             // in" and not "account changed".
             EXPECT_TRUE(chatgpt::put_account(s.store(), a.signed_out(a.session)));
             return a.key();
         },
         ChatgptErrorKind::ExpiredOrRevoked, "not signed in to ChatGPT"},
        {"unreadable store",
         [](Rig& s) {
             StoredAccount a = s.sign_in(0);
             // A store that can't be parsed counts as signed out. It must also be left as it is,
             // which the text comparison below checks.
             s.tmp.put("chatgpt-auth.json", "{");
             return a.key();
         },
         ChatgptErrorKind::ExpiredOrRevoked, "not signed in to ChatGPT"},
        {"plan use declined",
         [](Rig& s) {
             StoredAccount a = s.sign_in(0);
             a.scopes = {"openid"};
             EXPECT_TRUE(chatgpt::put_account(s.store(), a));
             return a.key();
         },
         ChatgptErrorKind::PlanNotAllowed,
         "Orvella isn't allowed to use your ChatGPT plan; sign in again and allow it"},
        {"no refresh token",
         [](Rig& s) {
             StoredAccount a = s.sign_in(0);
             // Expiry 0 asks for a renewal and there is nothing to renew with, so the call ends
             // here without a request.
             a.refresh_token.clear();
             EXPECT_TRUE(chatgpt::put_account(s.store(), a));
             return a.key();
         },
         ChatgptErrorKind::ExpiredOrRevoked, "the sign-in can't be renewed; sign in again"},
    };
    for (const auto& c : cases) {
        Rig s;
        const AccountKey selection = c.arrange(s);
        // Taken after arrange, so only changes by the call itself show. A missing store reads as
        // empty text, which also catches a store created by a refused call.
        const std::string before = fs::exists(s.store()) ? s.text() : "";
        auto reply = chatgpt::access_token(s.models(), selection);
        ASSERT_FALSE(reply) << c.name;
        EXPECT_EQ(reply.error().kind, c.kind) << c.name;
        EXPECT_EQ(reply.error().message, c.message) << c.name;
        EXPECT_TRUE(s.fake.seen().empty()) << c.name;
        EXPECT_EQ(fs::exists(s.store()) ? s.text() : "", before) << c.name;
    }
}

TEST(chatgpt_access, no_settings_folder) {
    FakeAuthServer fake;
    auto here = fake.point_here();
    // All three variables a settings folder could come from are cleared; leaving one set would let
    // the test find a folder on the machine it runs on.
    ScopedEnv config("ORVELLA_CONFIG_DIR", std::nullopt);
    ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
    ScopedEnv home("HOME", std::nullopt);
    ProviderRequest r;
    r.url = fake.api_base() + "/models";
    // The key matches no account, yet the error names the folder: that is settled before any
    // account is looked for.
    auto reply = chatgpt::access_token(r, AccountKey{"a", "b", "c"});
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().message, "no settings folder");
    EXPECT_EQ(reply.error().kind, ChatgptErrorKind::Other);
}

TEST(chatgpt_access, a_dead_refresh_token_signs_the_account_out) {
    Rig s;
    // Makes the fake answer the renewal with invalid_grant, which says the refresh token itself is
    // dead. Trying again can't help, so the stored tokens are cleared.
    s.fake.refresh_invalid_grant = true;
    const StoredAccount a = s.sign_in(0);
    auto reply = chatgpt::access_token(s.models(), a.key());
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().kind, ChatgptErrorKind::ExpiredOrRevoked);
    EXPECT_EQ(reply.error().code, "invalid_grant");
    EXPECT_EQ(reply.error().status, 400);
    // Code, status and origin of the server's answer are kept in the error, next to the kind.
    EXPECT_EQ(reply.error().origin, "oauth");
    const StoredAccount after = s.active();
    EXPECT_EQ(after, a.signed_out(a.session, true));
    EXPECT_EQ(after.id_token, a.id_token) << "the id token stays";
    EXPECT_EQ(after.session, a.session) << "the session value stays";
    EXPECT_TRUE(after.access_token.empty());
    EXPECT_TRUE(after.refresh_token.empty());
    EXPECT_TRUE(s.bearers().empty());

    // The session stayed, so the same key still selects this account. Its access token is empty
    // now, and the call ends before it could try the dead refresh token again.
    auto later = chatgpt::access_token(s.models(), a.key());
    ASSERT_FALSE(later);
    EXPECT_EQ(later.error().message, "not signed in to ChatGPT");
    EXPECT_EQ(later.error().kind, ChatgptErrorKind::ExpiredOrRevoked);
    EXPECT_EQ(s.refreshes(), 1u) << "no second renewal";
}

TEST(chatgpt_access, a_renewal_that_cannot_reach_the_server_changes_nothing) {
    Rig s;
    const StoredAccount a = s.sign_in(0);
    const std::string before = s.text();
    // Declared after the Rig, so it replaces the issuer address the Rig has set, and it is
    // destroyed first. Nothing listens on the port, so the connection fails.
    ScopedEnv issuer(chatgpt::kIssuerVar.data(),
                     "http://127.0.0.1:" + std::to_string(tests::closed_loopback_port()));
    auto renewed = chatgpt::refresh(s.store(), a);
    ASSERT_FALSE(renewed);
    // Failed and not ExpiredOrRevoked: an unreachable server says nothing about the refresh token.
    // The store must stay the same, byte for byte, so that a later call can still renew.
    EXPECT_EQ(renewed.error().kind, ChatgptErrorKind::Failed);
    EXPECT_NE(renewed.error().transport, TransportFailure::None);
    EXPECT_EQ(s.text(), before);
}

TEST(chatgpt_access, a_renewal_answered_after_a_sign_out_is_dropped) {
    Rig s;
    const StoredAccount a = s.sign_in(0);
    // Another process signs out while the renewal is on its way: the
    // renewal's account is no longer the stored one when the reply comes.
    ASSERT_TRUE(chatgpt::sign_out(s.store()));
    const std::string signed_out = s.text();
    auto renewed = chatgpt::refresh(s.store(), a);
    ASSERT_FALSE(renewed);
    EXPECT_EQ(renewed.error().message, "the ChatGPT sign-in changed; try again");
    EXPECT_EQ(renewed.error().kind, ChatgptErrorKind::AccountChanged);
    // The request does go out, so the comparison has to happen after the reply and before saving.
    // Saving without it would sign the user in again.
    EXPECT_EQ(s.refreshes(), 1u) << "the request was sent";
    EXPECT_EQ(s.text(), signed_out) << "and its reply dropped";

    // Any other change counts too, a dead refresh token's answer included.
    Rig t;
    t.fake.refresh_invalid_grant = true;
    const StoredAccount b = t.sign_in(0);
    StoredAccount touched = b;
    // Tokens and session are the same and only the time of saving differs, so the stored account
    // is compared as a whole and not by its key.
    touched.saved_at = "2026-12-29T11:00:00Z";
    ASSERT_TRUE(chatgpt::put_account(t.store(), touched));
    const std::string before = t.text();
    auto dead = chatgpt::refresh(t.store(), b);
    ASSERT_FALSE(dead);
    // The server's invalid_grant would otherwise sign the account out. As the store has changed,
    // that answer must not touch it.
    EXPECT_EQ(dead.error().kind, ChatgptErrorKind::AccountChanged);
    EXPECT_EQ(t.text(), before);
}

TEST(chatgpt_access, two_threads_renew_once) {
    Rig s;
    // Holds the first renewal long enough for the second thread to arrive during it. Without the
    // delay the threads could simply run one after the other.
    s.fake.refresh_delay = 150ms;
    const StoredAccount a = s.sign_in(0);
    // Each thread fills its own optional, and both are read only after the joins, so no lock is
    // needed.
    std::optional<Outcome<TransportReply>> first, second;
    std::thread one([&] { first.emplace(chatgpt::access_token(s.models(), a.key())); });
    std::thread two([&] { second.emplace(chatgpt::access_token(s.models(), a.key())); });
    one.join();
    two.join();
    ASSERT_TRUE(*first) << first->error().fmt();
    ASSERT_TRUE(*second) << second->error().fmt();
    EXPECT_EQ((*first)->status, 200);
    EXPECT_EQ((*second)->status, 200);
    EXPECT_EQ(s.refreshes(), 1u) << "the second found the first one's token fresh";
    const std::string token = bearer(s.active().access_token);
    // Both requests carry the one new token, so the thread that waited read the store again
    // instead of using the account it had loaded before.
    EXPECT_EQ(s.bearers(), (std::vector<std::string>{token, token}));
}

TEST(chatgpt_access, a_401_renews_and_retries_once) {
    Rig s;
    // The number of API requests the fake answers with 401 before it checks tokens again.
    s.fake.api_401 = 1;
    // The token is fresh by its expiry, so only the 401 can be the reason for the renewal.
    const StoredAccount a = s.sign_in(chatgpt::unix_now() + 3600);
    auto reply = chatgpt::access_token(s.models(), a.key());
    ASSERT_TRUE(reply) << reply.error().fmt();
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(s.refreshes(), 1u);
    const StoredAccount now = s.active();
    EXPECT_NE(now.access_token, a.access_token);
    // The old token first and the renewed one second, which shows the retry didn't repeat the
    // refused token.
    EXPECT_EQ(s.bearers(),
              (std::vector<std::string>{bearer(a.access_token), bearer(now.access_token)}));
}

TEST(chatgpt_access, a_second_401_is_returned) {
    Rig s;
    // More than the two requests that are sent, so the retry meets a 401 as well.
    s.fake.api_401 = 5;
    const StoredAccount a = s.sign_in(chatgpt::unix_now() + 3600);
    auto reply = chatgpt::access_token(s.models(), a.key());
    // The second 401 comes back as an ordinary reply with its status and body, not as an error, so
    // callers must look at the status.
    ASSERT_TRUE(reply) << reply.error().fmt();
    EXPECT_EQ(reply->status, 401);
    EXPECT_NE(reply->body.find("bad token"), std::string::npos);
    EXPECT_EQ(s.bearers().size(), 2u) << "one retry only";
    EXPECT_EQ(s.refreshes(), 1u);
}

// An API of the test's own in front of the fake: its first request runs
// `meanwhile` (what another process does while the request is out) and is
// answered 401; later ones check the token at the fake.
struct ApiWithAHook {
    FakeAuthServer& fake;
    std::function<void()> meanwhile;
    httplib::Server server;
    std::thread thread;
    int port = 0;
    std::mutex mutex;
    std::vector<std::string> bearers;

    ApiWithAHook(FakeAuthServer& f, std::function<void()> m) : fake(f), meanwhile(std::move(m)) {
        // The server may call this from several threads, so finding out whether a request is the
        // first and recording it happen under one lock.
        server.Get("/v1/models", [this](const httplib::Request& q, httplib::Response& r) {
            const std::string auth = q.get_header_value("Authorization");
            bool first = false;
            {
                std::lock_guard hold(mutex);
                first = bearers.empty();
                bearers.push_back(auth);
            }
            // Runs after the lock is released and before the 401 is sent, so by the time the
            // client sees the refusal the other process's change is already in the store.
            if (first) meanwhile();
            // The first request fails whatever token it has. Later ones need a token the fake
            // honours; substr(7) removes the seven characters of "Bearer ".
            const bool ok = !first && auth.starts_with("Bearer ") && fake.honours(auth.substr(7));
            r.status = ok ? 200 : 401;
            r.set_content(ok ? R"({"models":[]})" : R"({"error":{"code":"invalid_token"}})",
                          "application/json");
        });
        // Bound before the thread starts, so the port is known at once. The wait below then keeps
        // the constructor from returning before the server accepts requests.
        port = server.bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { server.listen_after_bind(); });
        while (!server.is_running()) std::this_thread::sleep_for(1ms);
    }
    ~ApiWithAHook() {
        // stop ends the listening call, and only then can join return. A std::thread destroyed
        // without a join would end the program.
        server.stop();
        thread.join();
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port) + "/v1"; }
};

TEST(chatgpt_access, after_a_401_what_another_process_saved) {
    const struct {
        std::string name;
        std::function<void(Rig&, const StoredAccount&)> meanwhile;
        std::optional<ChatgptErrorKind> kind;  // none: the retry succeeds
        std::string message;
    } cases[] = {
        {"renewed elsewhere",
         [](Rig& s, const StoredAccount& a) {
             // Held until the end of the lambda, as another process would hold it while saving.
             auto lock = chatgpt::lock_file(s.store(), chatgpt::kStoreLock);
             StoredAccount other = a;
             // Replaces both tokens and keeps the session, so this is still the selected sign-in
             // and its new token may be used for the retry.
             std::tie(other.access_token, other.refresh_token) = s.fake.issue_tokens();
             EXPECT_TRUE(chatgpt::put_account(s.store(), other));
         },
         std::nullopt, ""},
        {"signed in again",
         [](Rig& s, const StoredAccount& a) {
             auto lock = chatgpt::lock_file(s.store(), chatgpt::kStoreLock);
             StoredAccount other = a;
             // A new session is another sign-in, even for the same user. Its token is good, but
             // the call was made for the old session and must not go on with it.
             other.session = "session-2";
             std::tie(other.access_token, other.refresh_token) = s.fake.issue_tokens();
             EXPECT_TRUE(chatgpt::put_account(s.store(), other));
         },
         ChatgptErrorKind::AccountChanged, "the ChatGPT account changed; try again"},
        {"signed out",
         [](Rig& s, const StoredAccount&) { EXPECT_TRUE(chatgpt::sign_out(s.store())); },
         ChatgptErrorKind::ExpiredOrRevoked, "not signed in to ChatGPT"},
    };
    for (const auto& c : cases) {
        Rig s;
        const StoredAccount a = s.sign_in(chatgpt::unix_now() + 3600);
        // Declared after the Rig and so destroyed before it, which stops the server while the
        // fake, the store and the account the hook refers to still exist.
        ApiWithAHook api(s.fake, [&] { c.meanwhile(s, a); });
        // Makes this server the API base, so that its address passes the check on where the token
        // may go.
        ScopedEnv base(chatgpt::kApiBaseVar.data(), api.base());
        ProviderRequest r;
        r.url = api.base() + "/models";
        r.method = "GET";
        auto reply = chatgpt::access_token(r, a.key());
        // In every case the store has changed since the token was sent, so the code goes by what
        // is stored now and leaves the refresh token alone.
        EXPECT_EQ(s.refreshes(), 0u) << c.name << ": no renewal";
        if (c.kind) {
            ASSERT_FALSE(reply) << c.name;
            EXPECT_EQ(reply.error().kind, *c.kind) << c.name;
            EXPECT_EQ(reply.error().message, c.message) << c.name;
            // One bearer only: after a changed session or a sign-out there is no retry.
            EXPECT_EQ(api.bearers.size(), 1u) << c.name;
            continue;
        }
        ASSERT_TRUE(reply) << c.name << ": " << reply.error().fmt();
        EXPECT_EQ(reply->status, 200) << c.name;
        ASSERT_EQ(api.bearers.size(), 2u) << c.name;
        EXPECT_EQ(api.bearers[0], bearer(a.access_token));
        EXPECT_EQ(api.bearers[1], bearer(s.active().access_token)) << "the token saved meanwhile";
    }
}

TEST(chatgpt_access, selection_check) {
    StoredAccount a;
    a.client_id = "c";
    a.subject = "s";
    a.session = "x";
    a.access_token = "at";
    // Each failing case differs from the account in one thing. An empty access token under a
    // matching key means signed out; a different client, subject or session means another account.
    const struct {
        std::string access;
        AccountKey selection;
        std::optional<ChatgptErrorKind> kind;
    } cases[] = {
        {"at", {"c", "s", "x"}, std::nullopt},
        {"", {"c", "s", "x"}, ChatgptErrorKind::ExpiredOrRevoked},
        {"at", {"c", "s", "y"}, ChatgptErrorKind::AccountChanged},
        {"at", {"d", "s", "x"}, ChatgptErrorKind::AccountChanged},
        {"at", {"c", "t", "x"}, ChatgptErrorKind::AccountChanged},
    };
    for (const auto& c : cases) {
        StoredAccount b = a;
        b.access_token = c.access;
        auto checked = chatgpt::check_selection(c.selection, b);
        // Turns success into nullopt, so that one comparison covers both the cases that pass and
        // those that fail.
        EXPECT_EQ(checked ? std::nullopt : std::optional(checked.error().kind), c.kind)
            << c.selection.client_id << c.selection.subject << c.selection.session << c.access;
    }
}

TEST(chatgpt_access, plan_use_check) {
    const std::vector<std::string> with = {"openid", std::string(kPlan)};
    // This scope is the beginning of the required one, so a comparison by prefix or substring in
    // the wrong direction would let it pass.
    const std::vector<std::string> without = {"openid", "chatgpt.tokens.use"};
    // Both lists must hold the plan scope: the one the caller gives and the one stored now. If
    // either lacks it, or both are empty, the plan is refused; with another session the answer is
    // a changed account, although both lists are good.
    const struct {
        std::vector<std::string> given, stored;
        bool same_session;
        std::optional<ChatgptErrorKind> kind;
    } cases[] = {
        {with, with, true, std::nullopt},
        {without, with, true, ChatgptErrorKind::PlanNotAllowed},
        {with, without, true, ChatgptErrorKind::PlanNotAllowed},
        {{}, {}, true, ChatgptErrorKind::PlanNotAllowed},
        {with, with, false, ChatgptErrorKind::AccountChanged},
    };
    for (const auto& c : cases) {
        Rig s;
        StoredAccount a = s.sign_in(0);
        a.scopes = c.stored;
        ASSERT_TRUE(chatgpt::put_account(s.store(), a));
        AccountKey selection = a.key();
        if (!c.same_session) selection.session = "other";
        auto checked = chatgpt::check_plan_use(s.store(), selection, c.given);
        EXPECT_EQ(checked ? std::nullopt : std::optional(checked.error().kind), c.kind);
    }
    // A folder without a store gives the answer for a signed-out user, not an error about the
    // file.
    TempDir empty;
    auto missing = chatgpt::check_plan_use(empty.dir / "chatgpt-auth.json", {"c", "s", "x"}, with);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "not signed in to ChatGPT");
}

// Shortens the waits before the second and third tries so the tests run fast. The two values
// differ, so the waits can be told apart.
chatgpt::SignInTimes short_waits() {
    chatgpt::SignInTimes t;
    t.revoke_second = 20ms;
    t.revoke_third = 40ms;
    return t;
}

TEST(chatgpt_access, revocation_tries) {
    // A 5xx answer is tried again, up to three tries in all; other failures end it at once, also
    // on a later try, as 503 then 404 stops after two. A redirect counts as a failure. In the last
    // case the single 503 serves for all three tries, so the fake repeats its last status.
    const struct {
        std::vector<int> statuses;
        std::size_t tries;
        std::optional<std::string> error;
    } cases[] = {
        {{200}, 1, std::nullopt},
        {{204}, 1, std::nullopt},
        {{503, 503, 200}, 3, std::nullopt},
        {{500, 200}, 2, std::nullopt},
        {{400}, 1, "revoking the sign-in: HTTP 400"},
        {{503, 404}, 2, "revoking the sign-in: HTTP 404"},
        {{302}, 1, "revoking the sign-in: HTTP 302"},
        {{503}, 3, "revoking the sign-in: HTTP 503"},
    };
    for (const auto& c : cases) {
        FakeAuthServer fake;
        auto here = fake.point_here();
        fake.revoke_statuses = c.statuses;
        auto revoked = chatgpt::revoke("app_fake1", "rt-9", short_waits());
        const std::string name =
            std::to_string(c.statuses.front()) + " x" + std::to_string(c.statuses.size());
        EXPECT_EQ(fake.count("/oauth/revoke"), c.tries) << name;
        EXPECT_EQ(fake.count("/.well-known/openid-configuration"), 1u)
            << name << ": the configuration is fetched once";
        if (!c.error) {
            EXPECT_TRUE(revoked) << name << ": " << revoked.error().fmt();
            continue;
        }
        ASSERT_FALSE(revoked) << name;
        EXPECT_EQ(revoked.error().message, *c.error) << name;
        EXPECT_EQ(revoked.error().kind, ChatgptErrorKind::Failed) << name;
    }
}

// A configuration that names no revocation endpoint of the issuer's own ends
// the revocation after one fetch, and no token is sent anywhere.
TEST(chatgpt_access, revocation_without_an_endpoint_of_the_issuer) {
    const struct {
        std::string name;
        bool missing;
        // The third case is the subtle one: with an issuer ending in :5000 it gives :50000, which
        // a plain comparison of beginnings would accept. The first part of the address must match
        // up to its end.
        std::string endpoint;  // with the fake's issuer in place of "{issuer}"
    } cases[] = {
        {"left out", true, ""},
        {"another host", false, "http://127.0.0.2:{port}/oauth/revoke"},
        {"another port that starts alike", false, "{issuer}0/oauth/revoke"},
        {"another scheme", false, "https://127.0.0.1:{port}/oauth/revoke"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeAuthServer fake;
        auto here = fake.point_here();
        fake.no_revocation_endpoint = c.missing;
        std::string endpoint = c.endpoint;
        // The numbers 8 and 6 are the lengths of "{issuer}" and "{port}"; both have to change if a
        // placeholder does.
        if (const auto at = endpoint.find("{issuer}"); at != std::string::npos)
            endpoint.replace(at, 8, fake.issuer());
        if (const auto at = endpoint.find("{port}"); at != std::string::npos)
            endpoint.replace(at, 6, std::to_string(fake.port()));
        fake.revocation_endpoint = endpoint;
        auto revoked = chatgpt::revoke("app_fake1", "rt-9", short_waits());
        ASSERT_FALSE(revoked);
        EXPECT_EQ(revoked.error().message,
                  "OpenAI's sign-in configuration has no revocation endpoint");
        EXPECT_EQ(fake.count("/.well-known/openid-configuration"), 1u);
        // The token would travel in a POST, so none may be seen at all, whatever its path.
        std::size_t posts = 0;
        for (const auto& s : fake.seen()) posts += s.method == "POST" ? 1 : 0;
        EXPECT_EQ(posts, 0u);
        EXPECT_EQ(fake.seen().size(), 1u) << "nothing but the configuration was asked for";
    }
}

TEST(chatgpt_access, revocation_waits_and_form) {
    FakeAuthServer fake;
    auto here = fake.point_here();
    fake.revoke_statuses = {503, 503, 200};
    // The space and the "&" test the encoding: they must arrive as %20 and %26, as a bare "&"
    // would cut the token short and begin a new field.
    ASSERT_TRUE(chatgpt::revoke("app_fake1", "rt 9&", short_waits()));
    std::vector<FakeAuthServer::Seen> tries;
    for (const auto& s : fake.seen())
        if (s.path == "/oauth/revoke") tries.push_back(s);
    ASSERT_EQ(tries.size(), 3u);
    // Only lower limits are checked, since a busy machine can lengthen a wait but not shorten it.
    // The 40 ms count from the second try, not from the first.
    EXPECT_GE(tries[1].at - tries[0].at, 20ms);
    EXPECT_GE(tries[2].at - tries[1].at, 40ms);
    EXPECT_EQ(tries[0].method, "POST");
    EXPECT_EQ(tries[0].body, "token=rt%209%26&token_type_hint=refresh_token&client_id=app_fake1");
    auto type = tries[0].headers.find("Content-Type");
    ASSERT_NE(type, tries[0].headers.end());
    EXPECT_EQ(type->second, "application/x-www-form-urlencoded");
}

TEST(chatgpt_access, revocation_without_a_server) {
    // With no server behind the issuer's address there is no configuration to read, and the
    // connection failure has to come through in the error.
    ScopedEnv issuer(chatgpt::kIssuerVar.data(),
                     "http://127.0.0.1:" + std::to_string(tests::closed_loopback_port()));
    auto revoked = chatgpt::revoke("app_fake1", "rt-1", short_waits());
    ASSERT_FALSE(revoked);
    EXPECT_EQ(revoked.error().kind, ChatgptErrorKind::Failed);
    EXPECT_NE(revoked.error().transport, TransportFailure::None);
}

TEST(chatgpt_access, get_json_replies) {
    // Nothing connects to this address: the sender is passed in as a function, and the address
    // only has to appear in the request and in the messages.
    const std::string address = "http://127.0.0.1:1/.well-known/openid-configuration";
    const auto reply = [](std::uint16_t status, std::string body,
                          std::vector<Header> headers = {}) -> SendResult {
        return TransportReply{status, std::move(headers), std::move(body)};
    };
    ChatgptError down = ChatgptError::with_kind(ChatgptErrorKind::Failed, "connection refused");
    down.transport = TransportFailure::ConnectFailed;
    // A status from 200 to 299 counts as success, and an array is accepted as well as an object. A
    // 204 with no body passes the status check but then fails as not JSON. A transport error is
    // handed on unchanged, with its failure code.
    const struct {
        std::string name;
        SendResult answer;
        std::optional<nlohmann::json> value;
        std::optional<ChatgptError> error;
    } cases[] = {
        {"object", reply(200, R"({"a":1})"), nlohmann::json{{"a", 1}}, std::nullopt},
        {"array at 299", reply(299, "[true]"), nlohmann::json::array({true}), std::nullopt},
        {"not JSON", reply(200, "<html>"), std::nullopt,
         ChatgptError::with_kind(ChatgptErrorKind::Failed, address + ": not JSON")},
        {"empty", reply(204, ""), std::nullopt,
         ChatgptError::with_kind(ChatgptErrorKind::Failed, address + ": not JSON")},
        {"transport", down, std::nullopt, down},
    };
    for (const auto& c : cases) {
        std::vector<ProviderRequest> sent;
        // Records the request and returns the prepared answer, so the checks below see exactly
        // what would have been sent: one GET without headers or body.
        auto got = chatgpt::get_json(address, [&](const ProviderRequest& r) {
            sent.push_back(r);
            return c.answer;
        });
        ASSERT_EQ(sent.size(), 1u) << c.name;
        EXPECT_EQ(sent[0].method, "GET");
        EXPECT_EQ(sent[0].url, address);
        EXPECT_TRUE(sent[0].headers.empty());
        EXPECT_EQ(sent[0].body, std::nullopt);
        if (c.value) {
            ASSERT_TRUE(got) << c.name;
            EXPECT_EQ(*got, *c.value) << c.name;
        } else {
            ASSERT_FALSE(got) << c.name;
            EXPECT_EQ(got.error(), *c.error) << c.name;
        }
    }
    auto refused = chatgpt::get_json(address, [&](const ProviderRequest&) {
        // The body is valid JSON, yet the call fails: the status is judged before the body. The
        // request id in the error comes from the header.
        return reply(404, "{}", {{"x-request-id", "req-7"}});
    });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, address + ": HTTP 404");
    EXPECT_EQ(refused.error().kind, ChatgptErrorKind::Failed);
    EXPECT_EQ(refused.error().status, 404);
    EXPECT_EQ(refused.error().request_id, "req-7");
}

TEST(chatgpt_access, get_json_from_the_fake) {
    FakeAuthServer fake;
    // The same fetch with the real sender and no account, which shows that the configuration can
    // be read before anyone is signed in.
    auto config = chatgpt::get_json(fake.issuer() + "/.well-known/openid-configuration",
                                    chatgpt::send_direct);
    ASSERT_TRUE(config) << config.error().fmt();
    EXPECT_EQ((*config)["revocation_endpoint"], fake.issuer() + "/oauth/revoke");
    auto missing = chatgpt::get_json(fake.issuer() + "/nothing", chatgpt::send_direct);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, fake.issuer() + "/nothing: HTTP 404");
}

TEST(chatgpt_access, unix_now_is_the_clock) {
    const auto seconds = [] {
        return std::chrono::duration_cast<std::chrono::seconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    };
    // Reading the clock on both sides lets the second change during the test without failing it,
    // which a test for equality could not.
    const std::int64_t before = seconds();
    const std::int64_t now = chatgpt::unix_now();
    const std::int64_t after = seconds();
    EXPECT_GE(now, before);
    EXPECT_LE(now, after);
    EXPECT_GT(now, 1700000000);
}

}  // namespace
}  // namespace orvella::assistant::access_tests
