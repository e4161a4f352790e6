// The ChatGPT sign-in of the ask subcommand run as a user would, against a
// fake authorisation server on loopback: --login with a scripted browser,
// the stored accounts (--accounts, --account), --logout with its revocation
// tries, and the signed-in runs (--models and requests) with their token
// renewals, including two processes racing for one renewal.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "assistant/chatgpt/access.hpp"
#include "assistant/chatgpt/fake_auth_server.hpp"
#include "assistant/chatgpt/held_port.hpp"
#include "base/process.hpp"
#include "program_runner.hpp"
#include "temp_dir.hpp"

namespace cli_ask_sign_in {

using namespace orvella;
using nlohmann::json;
using tests::FakeAuthServer;
namespace fs = std::filesystem;

using Env = std::vector<std::pair<std::string, std::string>>;

// Ends in its own newline, so the address begins right after it; printed_address relies on that.
constexpr std::string_view kOpenThisPage =
    "Open this page in your browser to continue with ChatGPT:\n";
constexpr std::string_view kSignedIn =
    "signed in as ada@example.com; Orvella now uses your ChatGPT plan (manage usage at "
    "https://chatgpt.com/settings/usage?tab=overview)\n";
constexpr std::string_view kPlanNotAllowed =
    "timbrelpro-gis-cli: Allow ChatGPT plan use when signing in. If your workspace doesn't "
    "permit it, ask its admin or choose an API key provider.\n";
constexpr std::string_view kSignInFirst =
    "timbrelpro-gis-cli: chatgpt: Sign in with your ChatGPT account. (run timbrelpro-gis-cli ask "
    "--login)\n";
constexpr std::string_view kModelsRequest = "/v1/models";
// Both kinds of grant go to this one path, so counts that must tell them apart also pass the grant
// type, authorization_code or refresh_token.
constexpr std::string_view kTokenPath = "/api/accounts/oauth/token";
constexpr std::string_view kRevokePath = "/oauth/revoke";
// A safety net only: a child that hangs fails the test instead of hanging it.
constexpr auto kChildLimit = std::chrono::seconds(120);

std::string text_of(const std::vector<std::uint8_t>& bytes) {
    // The iterator pair picks the range constructor; the bytes are copied unchanged, without a
    // check that they are valid UTF-8.
    return {bytes.begin(), bytes.end()};
}

// A program started in the background, its streams read while it runs.
struct Running {
    base::ChildProcess child;

    // Reads until standard error holds `wanted` or the child ends.
    std::string err_once_it_holds(std::string_view wanted) {
        // The limit is a fixed point in time, so output that trickles in can't extend it.
        const auto until = std::chrono::steady_clock::now() + kChildLimit;
        // The whole text is searched again after each pump, so a match split between two reads is
        // still found. A match, closed streams and the time limit end the loop alike, so the
        // result may lack the wanted text and callers must check it.
        while (text_of(child.err()).find(wanted) == std::string::npos && !child.streams_closed() &&
               std::chrono::steady_clock::now() < until)
            child.pump(std::chrono::milliseconds(100));
        return text_of(child.err());
    }
    // Waits for the end; the exit code, or -1 when it did not end in time.
    int finish() {
        // Starts a limit of its own, apart from the one in err_once_it_holds, so a whole sign-in
        // may wait longer than 120 seconds in total.
        const auto until = std::chrono::steady_clock::now() + kChildLimit;
        while (std::chrono::steady_clock::now() < until) {
            // Pumping goes on while waiting for the exit, because a child whose pipe is full
            // blocks in its write and would never end.
            child.pump(std::chrono::milliseconds(100));
            auto status = child.try_wait();
            // The outer value tells whether the check worked, the inner one whether the child has
            // ended. A failed check and a child still running both go round the loop again.
            if (status && *status) {
                while (!child.streams_closed()) child.pump(std::chrono::milliseconds(100));
                // Returned only once both streams have closed, since the last output can still sit
                // in a pipe after the exit; out() and err() are complete from here on.
                return (*status)->code;
            }
        }
        return -1;
    }
    // Gives what pumping has collected so far, so call finish first when the whole text is needed.
    std::string out() const { return text_of(child.out()); }
    std::string err() const { return text_of(child.err()); }
};

// A user of their own (empty settings and home folders) whose runs talk to
// the fake instead of OpenAI.
struct User {
    // All runs of one User share this directory and so one account store, which is how a sign-in
    // made by one run is seen by the next.
    tests::TempDir root;
    // Only referred to, so the fake must be declared before the User and outlive it.
    const FakeAuthServer& fake;

    explicit User(const FakeAuthServer& server) : fake(server) {}
    fs::path path(std::string_view name) const { return root.dir / name; }
    fs::path store() const { return path("config") / "chatgpt-auth.json"; }
    // Both folders lie under root, so the child doesn't find the real user's settings through
    // them. The fake's variables are asked for again on each call.
    Env env() const {
        Env all = {{"ORVELLA_CONFIG_DIR", path("config").string()},
                   {"HOME", path("home").string()}};
        for (const auto& pair : fake.env()) all.push_back(pair);
        return all;
    }
    // For runs that need nothing done in the meantime. A --login needs start instead, because the
    // browser has to make its visit while the program is waiting.
    tests::ProgramRan run(std::vector<std::string> args) const {
        args.insert(args.begin(), "ask");
        return tests::run_cli(args, env());
    }
    Running start(std::vector<std::string> args) const {
        args.insert(args.begin(), "ask");
        base::SpawnRequest request;
        request.program = ORVELLA_CLI_PATH;
        request.args = std::move(args);
        request.env = env();
        auto child = base::ChildProcess::start(request);
        // Throwing makes GoogleTest fail the running test at once, instead of handing back a child
        // that can't be pumped.
        if (!child)
            throw std::runtime_error("the program did not start: " + child.error().message());
        return Running{std::move(*child)};
    }
    // Reads the file afresh on each call, so it shows what the last finished run saved. Text that
    // isn't JSON makes parse throw, which fails the test.
    json store_json() const { return json::parse(tests::TempDir::read(store())); }
    void write_store(const json& content) const {
        // A test may write the store before any run has made the config folder; a folder that
        // exists already is no error here.
        fs::create_directories(store().parent_path());
        // The stream is a temporary, flushed and closed at the end of this statement, so a child
        // started next reads the whole file.
        std::ofstream(store(), std::ios::binary) << content.dump();
    }
    // Makes the active account's access token expire in `seconds`.
    void expire_in(std::int64_t seconds) const {
        // The file is read, changed and written back whole, so tokens and the other fields stay as
        // the program saved them. Each saved account gets the same new expiry time.
        json content = store_json();
        for (json& account : content["accounts"])
            account["expires_at"] = assistant::chatgpt::unix_now() + seconds;
        write_store(content);
    }
};

// The address printed after the first line, or "" when standard error does
// not hold both lines.
std::string printed_address(const std::string& err) {
    const auto at = err.find(kOpenThisPage);
    if (at == std::string::npos) return "";
    const auto begin = at + kOpenThisPage.size();
    // The address runs up to this newline, without it. While the newline is missing the line may
    // be half read, so the result is empty rather than an address cut short.
    const auto end = err.find('\n', begin);
    if (end == std::string::npos) return "";
    return err.substr(begin, end - begin);
}

// The address a --login prints, once its line is whole; "" when the program
// ended without printing one.
std::string wait_for_address(Running& run) {
    // The newline in front ties the match to the start of a line, as the address has a line of its
    // own after the heading.
    const std::string start = printed_address(run.err_once_it_holds("\nhttp"));
    if (start.empty()) return "";
    return printed_address(run.err_once_it_holds("\n" + start + "\n"));
}

// Gathers the three sides of one sign-in: what the browser got (visit), what the program did
// (code, out, err) and what the server saw (exchanges). Without a printed address, visit keeps its
// default value, so tests that read it first assert that address isn't empty.
struct SignedIn {
    std::string address;
    FakeAuthServer::Visit visit;
    // The same value finish gives for a child that didn't end in time, so it can't pass for a
    // success.
    int code = -1;
    std::string out, err;
    std::size_t exchanges = 0;  // code grants the fake saw
};

// One whole --login: the program prints the page, the scripted browser opens
// it, the program ends.
SignedIn log_in(const User& user, FakeAuthServer& fake, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"--login"};
    args.insert(args.end(), extra.begin(), extra.end());
    Running run = user.start(std::move(args));
    SignedIn done;
    done.address = wait_for_address(run);
    // Has to come before finish: the program is still waiting for the redirect that this visit
    // brings it.
    if (!done.address.empty()) done.visit = fake.browse(done.address);
    done.code = run.finish();
    // Copied after finish has drained the streams; an earlier copy could lack the last lines.
    done.out = run.out();
    done.err = run.err();
    // Read under the fake's lock, so knobs set afterwards follow its last request.
    done.exchanges = fake.count(kTokenPath, "authorization_code");
    return done;
}

TEST(ask_sign_in, login_prints_the_page_signs_in_and_keeps_the_store_private) {
    FakeAuthServer fake;
    User user(fake);
    const SignedIn done = log_in(user, fake);
    ASSERT_FALSE(done.address.empty()) << done.err;
    // rfind from position 0 can match only at the start, so it tests for a prefix. The added slash
    // ends the port: without it, an issuer on port 4000 would also match an address on port 40001.
    EXPECT_EQ(done.address.rfind(fake.issuer() + "/", 0), 0u) << done.address;
    EXPECT_EQ(done.visit.status, 200);
    EXPECT_NE(done.visit.body.find("Signed in"), std::string::npos) << done.visit.body;
    EXPECT_EQ(done.code, 0) << done.err;
    EXPECT_EQ(done.exchanges, 1u);
    // Standard output is a pipe here, and nothing goes to it.
    EXPECT_EQ(done.out, "");
    // The whole stream is compared, so a stray warning would fail the test too.
    EXPECT_EQ(done.err, std::string(kOpenThisPage) + done.address + "\n" + std::string(kSignedIn));

    struct stat st {};
    ASSERT_EQ(::stat(user.store().c_str(), &st), 0);
    // The mask keeps the nine permission bits and drops the file type. 0600 lets the owner alone
    // read and write, which matters because the store holds the tokens as plain text.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const json store = user.store_json();
    ASSERT_EQ(store["accounts"].size(), 1u);
    EXPECT_EQ(store["accounts"][0]["client_id"], fake.registered_client_id);
    EXPECT_EQ(store["accounts"][0]["email"], "ada@example.com");

    const auto accounts = user.run({"--accounts"});
    EXPECT_EQ(accounts.code, 0) << accounts.err;
    // The client id comes first and ends at the tab, in the form --account takes; the label after
    // it is for people.
    EXPECT_EQ(accounts.out, "app_fake1\tada@example.com \u00b7 app_fake1\n");
    EXPECT_EQ(accounts.err, "");
}

TEST(ask_sign_in, a_sign_in_without_plan_use_is_refused) {
    FakeAuthServer fake;
    // The fake grants these scopes and no plan use. The browser still gets a 200, so the refusal
    // has to show in the page's text and in the exit code.
    fake.scope = "openid profile email offline_access";
    User user(fake);
    const SignedIn done = log_in(user, fake);
    ASSERT_FALSE(done.address.empty()) << done.err;
    EXPECT_EQ(done.visit.status, 200);
    EXPECT_NE(done.visit.body.find("Sign-in incomplete"), std::string::npos) << done.visit.body;
    EXPECT_EQ(done.code, 1);
    EXPECT_EQ(done.err,
              std::string(kOpenThisPage) + done.address + "\n" + std::string(kPlanNotAllowed));
    // Without plan use the account gives no key, so a request still asks for a sign-in.
    const auto ran = user.run({"--provider", "chatgpt", "hello"});
    EXPECT_EQ(ran.code, 1);
    EXPECT_EQ(ran.err, kSignInFirst);
}

TEST(ask_sign_in, a_redirect_with_another_state_is_refused_and_the_sign_in_waits_on) {
    FakeAuthServer fake;
    fake.authorize_wrong_state = true;
    User user(fake);
    // Not done through log_in, because one running program must be visited twice, with the fake's
    // knob changed in between.
    Running run = user.start({"--login"});
    const std::string address = wait_for_address(run);
    ASSERT_FALSE(address.empty()) << run.err();
    const FakeAuthServer::Visit refused = fake.browse(address);
    // The state ties a redirect to the sign-in that asked for it, so a redirect with another value
    // may belong to a different one.
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.body, "State mismatch");
    // The refused redirect reached no token exchange.
    EXPECT_EQ(fake.count(kTokenPath), 0u);
    fake.authorize_wrong_state = false;
    // The same address is opened again, so the program must have kept both its state and its
    // listener after the refusal.
    const FakeAuthServer::Visit accepted = fake.browse(address);
    EXPECT_EQ(accepted.status, 200);
    EXPECT_NE(accepted.body.find("Signed in"), std::string::npos) << accepted.body;
    EXPECT_EQ(run.finish(), 0) << run.err();
    EXPECT_NE(run.err().find(kSignedIn), std::string::npos) << run.err();
}

TEST(ask_sign_in, with_1455_taken_the_redirect_names_the_port_chosen_instead) {
    // Held for the whole sign-in.
    const tests::HeldPort held(1455);
    if (!held.held()) GTEST_SKIP() << "1455 is held by another program, so not by this test";

    FakeAuthServer fake;
    User user(fake);
    const SignedIn done = log_in(user, fake);
    ASSERT_FALSE(done.address.empty()) << done.err;
    const std::string prefix = "http://127.0.0.1:";
    ASSERT_EQ(done.visit.redirect.rfind(prefix, 0), 0u) << done.visit.redirect;
    // Takes the text between the prefix and the next slash. The prefix has 17 characters, so with
    // port 50123 the slash is at 22 and 22 - 17 = 5 characters are taken.
    const std::string port = done.visit.redirect.substr(
        prefix.size(), done.visit.redirect.find('/', prefix.size()) - prefix.size());
    EXPECT_NE(port, "1455");
    EXPECT_FALSE(port.empty());
    // Inside the sign-in address the redirect is percent-encoded: %3A is the colon and %2F the
    // slash. This shows that the server was told the same port that the browser was sent to.
    EXPECT_NE(done.address.find("127.0.0.1%3A" + port + "%2Fauth%2Fcallback"), std::string::npos)
        << done.address;
    EXPECT_EQ(done.visit.status, 200);
    EXPECT_EQ(done.code, 0) << done.err;
}

// Two saved accounts of one client id, one of another, the last one active.
json three_accounts() {
    auto account = [](std::string client_id, std::string subject, std::string email) {
        // Accounts written by hand, so a test can have several without signing in. The expiry lies
        // an hour ahead, so none of them counts as expired.
        return json{
            {"access_token", "at-x"},  {"client_id", client_id},
            {"email", email},          {"expires_at", assistant::chatgpt::unix_now() + 3600},
            {"id_token", ""},          {"plan_declined", false},
            {"refresh_token", "rt-x"}, {"saved_at", "2026-01-02T03:04:05Z"},
            {"scopes", json::array()}, {"session", "s-" + subject},
            {"subject", subject},      {"token_type", "Bearer"}};
    };
    // The active account is named by client id and subject together, because app_shared alone
    // would fit two entries.
    return {{"version", 2},
            {"accounts",
             {account("app_shared", "user-1", "ada@example.com"),
              account("app_shared", "user-2", ""), account("app_one", "user-3", "bo@example.com")}},
            {"active", {{"client_id", "app_one"}, {"subject", "user-3"}}}};
}

TEST(ask_sign_in, accounts_are_listed_and_chosen_by_an_unambiguous_client_id) {
    FakeAuthServer fake;
    User user(fake);
    // No store has been written yet; that gives an empty list and not a failure.
    const auto none = user.run({"--accounts"});
    EXPECT_EQ(none.code, 0) << none.err;
    EXPECT_EQ(none.out, "");

    user.write_store(three_accounts());
    const auto listed = user.run({"--accounts"});
    EXPECT_EQ(listed.code, 0) << listed.err;
    // The lines keep the store's order. The second account has no email, so its subject, user-2,
    // takes that place in the label.
    EXPECT_EQ(listed.out,
              "app_shared\tada@example.com \u00b7 app_shared\n"
              "app_shared\tuser-2 \u00b7 app_shared\n"
              "app_one\tbo@example.com \u00b7 app_one\n");
    EXPECT_EQ(listed.err, "");

    const std::string ambiguous =
        "timbrelpro-gis-cli: --account needs an unambiguous client id from --accounts\n";
    // The first id fits two accounts, the second none, and the third differs from a saved id in
    // case alone. Each must be refused and leave the active account as it was.
    for (const std::string id : {"app_shared", "app_none", "APP_ONE"}) {
        SCOPED_TRACE(id);
        const auto ran = user.run({"--account", id});
        EXPECT_EQ(ran.code, 1);
        EXPECT_EQ(ran.err, ambiguous);
        EXPECT_EQ(user.store_json()["active"]["client_id"], "app_one");
    }
    // Another account is made active first; were app_one active already, a command that did
    // nothing would pass as well.
    user.write_store([] {
        json store = three_accounts();
        store["active"] = {{"client_id", "app_shared"}, {"subject", "user-2"}};
        return store;
    }());
    const auto chosen = user.run({"--account", "app_one"});
    EXPECT_EQ(chosen.code, 0) << chosen.err;
    EXPECT_EQ(chosen.out, "");
    EXPECT_EQ(chosen.err, "");
    // The subject must change together with the client id: app_one with user-2 left over would
    // name no saved account.
    EXPECT_EQ(user.store_json()["active"], (json{{"client_id", "app_one"}, {"subject", "user-3"}}));
}

TEST(ask_sign_in, logout_revokes_with_three_tries_and_signs_out) {
    FakeAuthServer fake;
    // Answers for the tries in order: two failures, then the success that ends them.
    fake.revoke_statuses = {503, 503, 200};
    User user(fake);
    ASSERT_EQ(log_in(user, fake).code, 0);
    const auto ran = user.run({"--logout"});
    EXPECT_EQ(ran.code, 0) << ran.err;
    EXPECT_EQ(ran.out, "");
    EXPECT_EQ(ran.err, "signed out of ChatGPT\n");
    std::vector<std::chrono::steady_clock::time_point> tries;
    // The fake also saw the requests of the sign-in, so the revocations are picked out by path.
    for (const auto& seen : fake.seen())
        if (seen.path == kRevokePath) tries.push_back(seen.at);
    // An ASSERT, because the lines below index tries[2] and must not run with fewer entries.
    ASSERT_EQ(tries.size(), 3u);
    // The real waits between the tries: 2 s, then 4 s.
    EXPECT_GE(tries[1] - tries[0], std::chrono::milliseconds(1900));
    EXPECT_LT(tries[1] - tries[0], std::chrono::milliseconds(3900));
    EXPECT_GE(tries[2] - tries[1], std::chrono::milliseconds(3900));
    // The account stays in the store and only its tokens are emptied.
    const json account = user.store_json()["accounts"][0];
    EXPECT_EQ(account["access_token"], "");
    EXPECT_EQ(account["refresh_token"], "");
    // Signed out, the plan's runs ask for a sign-in again.
    const auto after = user.run({"--provider", "chatgpt", "--models"});
    EXPECT_EQ(after.code, 1);
    EXPECT_EQ(after.err, kSignInFirst);
}

TEST(ask_sign_in, logout_that_openai_never_confirms_still_signs_out_and_says_so) {
    FakeAuthServer fake;
    // One entry is enough for a revocation that never succeeds, though three tries are still
    // expected below.
    fake.revoke_statuses = {503};
    User user(fake);
    ASSERT_EQ(log_in(user, fake).code, 0);
    const auto ran = user.run({"--logout"});
    EXPECT_EQ(ran.code, 0) << ran.err;
    // The reason between the parentheses is left open: the head must begin the text and the tail
    // must end it.
    const std::string_view head = "signed out on this computer, but OpenAI didn't confirm it (";
    const std::string_view tail = "); disconnect Orvella in ChatGPT's settings if needed\n";
    EXPECT_EQ(ran.err.rfind(head, 0), 0u) << ran.err;
    // Guards the subtraction below: with a text shorter than the tail it would wrap round and
    // substr would throw. Asking for both lengths also keeps head and tail from overlapping.
    ASSERT_GE(ran.err.size(), head.size() + tail.size());
    EXPECT_EQ(ran.err.substr(ran.err.size() - tail.size()), tail) << ran.err;
    EXPECT_EQ(ran.err.find("signed out of ChatGPT"), std::string::npos);
    EXPECT_EQ(fake.count(kRevokePath), 3u);
    // The local sign-out doesn't hang on the server's answer, so the token is gone although no try
    // succeeded.
    EXPECT_EQ(user.store_json()["accounts"][0]["refresh_token"], "");
}

TEST(ask_sign_in, logout_without_a_sign_in_only_says_so) {
    FakeAuthServer fake;
    User user(fake);
    const auto ran = user.run({"--logout"});
    EXPECT_EQ(ran.code, 0) << ran.err;
    EXPECT_EQ(ran.err, "signed out of ChatGPT\n");
    // With no saved token there is nothing to revoke, so the server isn't asked.
    EXPECT_EQ(fake.count(kRevokePath), 0u);
}

TEST(ask_sign_in, the_plan_lists_its_models_and_answers_a_request) {
    FakeAuthServer fake;
    User user(fake);
    ASSERT_EQ(log_in(user, fake).code, 0);
    const auto models = user.run({"--provider", "chatgpt", "--models"});
    EXPECT_EQ(models.code, 0) << models.err;
    EXPECT_EQ(models.out, "gpt-fake\tGPT Fake\n");

    struct Case {
        std::vector<std::string> args;
        std::string model;
    };
    const Case cases[] = {
        {{}, "gpt-fake"},  // the plan's first model, not the table's default
        {{"--model", "gpt-other"}, "gpt-other"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        // Each case has a trace file of its own, so the second can't pass on what the first one
        // wrote.
        const fs::path trace = user.path("trace-" + c.model + ".txt");
        std::vector<std::string> args = {"--provider", "chatgpt", "--trace", trace.string()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back("hello");
        const auto ran = user.run(args);
        EXPECT_EQ(ran.code, 0) << ran.err;
        // Standard output holds the answer alone; the line naming the provider and model goes to
        // standard error, so a pipe gets just the answer.
        EXPECT_EQ(ran.out, "Hello from the plan.\n");
        EXPECT_NE(ran.err.find("[chatgpt \u00b7 " + c.model + "]\n"), std::string::npos) << ran.err;
        // The trace holds the provider's exchange, never the token nor the model list.
        const std::string traced = tests::TempDir::read(trace);
        // The provider's request must be the very first thing in the trace, even though the
        // program may have talked to the server before it.
        EXPECT_EQ(traced.rfind("> POST " + fake.api_base() + "/responses\n", 0), 0u) << traced;
        EXPECT_NE(traced.find("Hello from the plan."), std::string::npos);
        EXPECT_EQ(traced.find("at-"), std::string::npos);
        EXPECT_EQ(traced.find("/models"), std::string::npos);
        EXPECT_EQ(traced.find("oauth"), std::string::npos);
    }
}

TEST(ask_sign_in, an_account_without_models_cannot_take_a_request) {
    FakeAuthServer fake;
    // Without --model the program takes the plan's first model, and an empty list has none. The
    // sign-in itself still succeeds, and the count below shows that no request was sent.
    fake.models = {{"models", json::array()}};
    User user(fake);
    ASSERT_EQ(log_in(user, fake).code, 0);
    const auto ran = user.run({"--provider", "chatgpt", "hello"});
    EXPECT_EQ(ran.code, 1);
    EXPECT_EQ(ran.err, "timbrelpro-gis-cli: no models are available for this account\n");
    EXPECT_EQ(fake.count("/v1/responses"), 0u);
}

TEST(ask_sign_in, a_token_about_to_expire_is_renewed_first) {
    FakeAuthServer fake;
    User user(fake);
    ASSERT_EQ(log_in(user, fake).code, 0);
    const std::string first = user.store_json()["accounts"][0]["access_token"];
    // The token is still valid for almost five minutes, so a renewal here comes ahead of the
    // expiry and not in answer to a refusal.
    user.expire_in(299);
    const auto ran = user.run({"--provider", "chatgpt", "--models"});
    EXPECT_EQ(ran.code, 0) << ran.err;
    EXPECT_EQ(ran.out, "gpt-fake\tGPT Fake\n");
    EXPECT_EQ(fake.count(kTokenPath, "refresh_token"), 1u);
    const json account = user.store_json()["accounts"][0];
    const std::string renewed = account["access_token"];
    EXPECT_NE(renewed, first);
    // A lower bound, since the clock moves on between the renewal and this check. It lies far
    // above the 299 seconds set before, so an expiry time left unchanged can't pass.
    EXPECT_GT(account["expires_at"].get<std::int64_t>(), assistant::chatgpt::unix_now() + 3000);
    // The only model-list request already carried the renewed token.
    EXPECT_EQ(fake.bearers(kModelsRequest), std::vector<std::string>{"Bearer " + renewed});
}

TEST(ask_sign_in, two_processes_racing_with_an_expiring_token_renew_it_once) {
    FakeAuthServer fake;
    User user(fake);
    ASSERT_EQ(log_in(user, fake).code, 0);
    user.expire_in(60);
    // The renewal takes long enough for the second process to want one too.
    fake.refresh_delay = std::chrono::milliseconds(1500);
    // Both programs are started before either is waited for; run would end the first before the
    // second began, and there would be no race.
    Running one = user.start({"--provider", "chatgpt", "--models"});
    Running two = user.start({"--provider", "chatgpt", "--models"});
    // While this waits for the first child, the second goes on running; its output is collected
    // when its own finish pumps it.
    EXPECT_EQ(one.finish(), 0) << one.err();
    EXPECT_EQ(two.finish(), 0) << two.err();
    EXPECT_EQ(one.out(), "gpt-fake\tGPT Fake\n");
    EXPECT_EQ(two.out(), "gpt-fake\tGPT Fake\n");
    // Whichever process comes second must use the token the other one saved instead of renewing
    // again.
    EXPECT_EQ(fake.count(kTokenPath, "refresh_token"), 1u);
    const std::string renewed = user.store_json()["accounts"][0]["access_token"];
    // Both requests must carry the same token, so the order in which they arrive makes no
    // difference.
    EXPECT_EQ(fake.bearers(kModelsRequest),
              (std::vector<std::string>{"Bearer " + renewed, "Bearer " + renewed}));
}

TEST(ask_sign_in, a_401_is_retried_once_with_a_renewed_token) {
    struct Case {
        int refusals;
        int code;
    };
    // With one refusal the retry succeeds and the exit code is 0. With two the retry is refused as
    // well and the program gives up with 1. Both cases expect two requests and one renewal, so a
    // third try would fail either.
    for (const Case c : {Case{1, 0}, Case{2, 1}}) {
        SCOPED_TRACE(c.refusals);
        // A new fake and user for each case, so counts start at zero and no token carries over.
        FakeAuthServer fake;
        User user(fake);
        ASSERT_EQ(log_in(user, fake).code, 0);
        // Set after the sign-in, so the refusals are left for the model-list requests of the run
        // below.
        fake.api_401 = c.refusals;
        const auto ran = user.run({"--provider", "chatgpt", "--models"});
        EXPECT_EQ(ran.code, c.code) << ran.err;
        EXPECT_EQ(ran.out, c.code == 0 ? "gpt-fake\tGPT Fake\n" : "");
        EXPECT_EQ(fake.count(kTokenPath, "refresh_token"), 1u);
        // The retry carries the renewed token, not the refused one again
        // (which the fake no longer honours after the renewal).
        const std::vector<std::string> bearers = fake.bearers(kModelsRequest);
        // Checked with ASSERT because both entries are read next; one entry would mean no retry,
        // three one too many.
        ASSERT_EQ(bearers.size(), 2u);
        EXPECT_NE(bearers[1], bearers[0]);
        const std::string renewed = user.store_json()["accounts"][0]["access_token"];
        EXPECT_EQ(bearers[1], "Bearer " + renewed);
    }
}

}  // namespace cli_ask_sign_in
