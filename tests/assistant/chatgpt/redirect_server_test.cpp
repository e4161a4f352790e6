// The loopback server that receives the browser's redirect: its rules for a
// request head and line, the replies and pages it writes, and the server
// itself spoken to over raw loopback sockets, with the fake sign-in behind it.
#include "assistant/chatgpt/redirect_server.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <string_view>
#include <utility>

#include "assistant/chatgpt/held_port.hpp"
#include "assistant/chatgpt/sign_in_fixture.hpp"
#include "assistant/chatgpt/store.hpp"

namespace orvella::assistant::redirect_server_tests {
namespace {

using chatgpt::HeadState;
using tests::exchange_raw;
using tests::whole_reply;

// Tests the redirect server from its plain functions up to whole sign-ins. The first tests call
// the head, target, page and reply functions and the result slot directly. The fixture tests start
// a sign-in, then send raw bytes to the handle's port or let the fake browser follow first_url,
// and read the outcome through the handle. An empty poll means that the server is still waiting; a
// refused request leaves it so, while a success, an error value, a cancel or a passed deadline
// ends the sign-in.
TEST(chatgpt_redirect, head_state) {
    // Four bytes short of the limit, to leave room for the closing "\r\n\r\n": 16380 + 4 makes a
    // head of exactly 16384 bytes.
    const std::string limit_filler(chatgpt::kHeadLimit - 4, 'a');
    // A head is complete when its blank line ends within the limit, and bytes after it don't
    // matter. Without a blank line, 16383 bytes may still become a head, while 16384 can't and are
    // too long. Bare "\n" line ends don't count, so such a head stays incomplete.
    const std::pair<std::string, HeadState> cases[] = {
        {"", HeadState::Incomplete},
        {"\r\n\r", HeadState::Incomplete},
        {"\r\n\r\n", HeadState::Complete},
        {"GET / HTTP/1.1\r\nHost: x\r\n", HeadState::Incomplete},
        {"GET / HTTP/1.1\r\nHost: x\r\n\r\nbody", HeadState::Complete},
        {"GET / HTTP/1.1\n\n", HeadState::Incomplete},
        {limit_filler + "\r\n\r\n", HeadState::Complete},  // 16384 bytes
        {limit_filler + "a\r\n\r\n", HeadState::TooLong},  // 16385 bytes
        {std::string(chatgpt::kHeadLimit - 1, 'a'), HeadState::Incomplete},
        {std::string(chatgpt::kHeadLimit, 'a'), HeadState::TooLong},
    };
    for (const auto& [buffer, state] : cases) {
        // The size is printed in place of the buffer, which can be 16 KiB of filler.
        EXPECT_EQ(chatgpt::head_state(buffer), state) << buffer.size() << " bytes";
    }
}

TEST(chatgpt_redirect, request_target) {
    // The first line is trimmed and cut at single spaces, and must give exactly GET, a target and
    // HTTP/1.1. "GET /x  HTTP/1.1" has an empty fourth part and is refused. Tabs don't separate,
    // the method's case matters, and a line that isn't valid UTF-8 is refused. A line without its
    // "\r\n" is still read.
    const std::pair<std::string_view, std::optional<std::string>> cases[] = {
        {"GET /auth/callback?code=a HTTP/1.1\r\nHost: x\r\n\r\n", "/auth/callback?code=a"},
        {"  GET /x HTTP/1.1  \r\n\r\n", "/x"},
        {"GET /x HTTP/1.1", "/x"},
        {"GET /x HTTP/1.1\r\n", "/x"},
        {"POST /auth/callback HTTP/1.1\r\n\r\n", std::nullopt},
        {"get /x HTTP/1.1\r\n\r\n", std::nullopt},
        {"GET /x HTTP/1.0\r\n\r\n", std::nullopt},
        {"GET /x  HTTP/1.1\r\n\r\n", std::nullopt},
        {"GET /x HTTP/1.1 extra\r\n\r\n", std::nullopt},
        {"GET\t/x\tHTTP/1.1\r\n\r\n", std::nullopt},
        {"GET /x\r\n\r\n", std::nullopt},
        {"GET /\xff HTTP/1.1\r\n\r\n", std::nullopt},
        {"", std::nullopt},
        // Two spaces around an empty target still make three parts.
        {"GET  HTTP/1.1\r\n\r\n", ""},
    };
    for (const auto& [head, target] : cases) {
        EXPECT_EQ(chatgpt::request_target(head), target) << head;
    }
}

TEST(chatgpt_redirect, escaping_and_pages) {
    EXPECT_EQ(chatgpt::escape_html("<b>"), "&lt;b&gt;");
    // Quotes stay as they are, so escaped text fits between tags but not inside a quoted
    // attribute.
    EXPECT_EQ(chatgpt::escape_html("a & \"b\" 'c'"), "a &amp; \"b\" 'c'");
    // Text that is already escaped gets escaped again, so it has to pass through here exactly
    // once.
    EXPECT_EQ(chatgpt::escape_html("&lt;"), "&amp;lt;");
    // The title appears twice, in the window title after the app's name and in the heading. The
    // message is escaped by the page itself, so callers hand over plain text.
    EXPECT_EQ(chatgpt::result_page("Sign-in failed", "x <b> y"),
              "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Orvella: Sign-in "
              "failed</title></head><body style=\"font-family: system-ui, sans-serif; margin: 3em "
              "auto; max-width: 32em; text-align: center\"><h1>Sign-in failed</h1><p>x &lt;b&gt; "
              "y</p></body></html>");
}

TEST(chatgpt_redirect, reply_heads) {
    // The headers shared by all replies, up to the length. They keep the page out of caches and
    // keep its address, which carries the code and state, out of the Referer header.
    const std::string fixed =
        "Cache-Control: no-store\r\nReferrer-Policy: no-referrer\r\nContent-Length: ";
    // The reason phrase follows from the status, "Bad Request", while 11 is the length of the body
    // "Bad request".
    EXPECT_EQ(chatgpt::reply_head(400, "Bad request"),
              "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\n" + fixed +
                  "11\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(chatgpt::reply_head(404, "Not found"),
              "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain; charset=utf-8\r\n" + fixed +
                  "9\r\nConnection: close\r\n\r\n");
    // The content type is taken from the start of the body, not from the status. The length counts
    // bytes: 15 for the doctype and 2 for the "é" in UTF-8 make 17.
    EXPECT_EQ(chatgpt::reply_head(200, "<!DOCTYPE html>é"),
              "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n" + fixed +
                  "17\r\nConnection: close\r\n\r\n");
    // A lower-case, unfinished doctype isn't recognised as a page and goes out as plain text.
    // Status 500 gets the short phrase "Error".
    EXPECT_EQ(chatgpt::reply_head(500, "<!doctype"),
              "HTTP/1.1 500 Error\r\nContent-Type: text/plain; charset=utf-8\r\n" + fixed +
                  "9\r\nConnection: close\r\n\r\n");
}

TEST(chatgpt_redirect, the_slot_keeps_the_last_outcome_until_taken) {
    chatgpt::ResultSlot slot;
    EXPECT_FALSE(slot.take().has_value());
    slot.put(ChatgptError::with_kind(ChatgptErrorKind::Cancelled, "first"));
    // Nobody took the first outcome, so this one replaces it; the slot is not a queue.
    slot.put(ChatgptError::with_kind(ChatgptErrorKind::Failed, "second"));
    auto taken = slot.take();
    ASSERT_TRUE(taken.has_value());
    // There are two levels here: the outer value says whether an outcome has arrived, the inner
    // one whether the sign-in succeeded.
    ASSERT_FALSE(taken->has_value());
    EXPECT_EQ(taken->error().message, "second");
    EXPECT_FALSE(slot.take().has_value());
}

using chatgpt_redirect_server = tests::SignInFixture;

TEST_F(chatgpt_redirect_server, refused_requests_keep_it_waiting) {
    chatgpt::SignInHandle handle = start();
    const std::string state = tests::query_value(handle.first_url, "state");
    // 43 characters is the unpadded Base64url length of 32 bytes. Checking it first keeps an empty
    // state from making the cases below fail for the wrong reason.
    ASSERT_EQ(state.size(), 43U);
    const std::string callback = "/auth/callback?state=" + state;
    // The replies show the order of the checks: first the request line, then the whole path, then
    // the state, then the code. So a stray path gets 404 even with a good state. The state must
    // appear exactly once; a repeated one is refused even when both copies are right. An empty
    // error value is passed over, and the missing code is what gets reported.
    const std::pair<std::string, std::string> cases[] = {
        {"GET /favicon.ico HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", whole_reply(404, "Not found")},
        {"GET /auth/callbackx?state=" + state + "&code=c HTTP/1.1\r\n\r\n",
         whole_reply(404, "Not found")},
        {"POST " + callback + "&code=c HTTP/1.1\r\n\r\n", whole_reply(400, "Bad request")},
        {"GET " + callback + "&code=c HTTP/1.0\r\n\r\n", whole_reply(400, "Bad request")},
        {"GET  " + callback + "&code=c HTTP/1.1\r\n\r\n", whole_reply(400, "Bad request")},
        {"GET " + callback + "&code=c\xc3 HTTP/1.1\r\n\r\n", whole_reply(400, "Bad request")},
        {"GET /auth/callback?state=other&code=c HTTP/1.1\r\n\r\n",
         whole_reply(400, "State mismatch")},
        {"GET " + callback + "&state=" + state + "&code=c HTTP/1.1\r\n\r\n",
         whole_reply(400, "State mismatch")},
        {"GET /auth/callback?code=c HTTP/1.1\r\n\r\n", whole_reply(400, "State mismatch")},
        {"GET " + callback + " HTTP/1.1\r\n\r\n", whole_reply(400, "Missing authorization code")},
        {"GET " + callback + "&code= HTTP/1.1\r\n\r\n",
         whole_reply(400, "Missing authorization code")},
        {"GET " + callback + "&error=&code= HTTP/1.1\r\n\r\n",
         whole_reply(400, "Missing authorization code")},
        // A head that does not end within the limit.
        {"GET " + callback + "&code=c HTTP/1.1\r\nX-Long: " + std::string(20000, 'a') + "\r\n\r\n",
         whole_reply(400, "Bad request")},
        // A head cut short by the client.
        {"GET " + callback + "&code=c HTTP/1.1\r\n", whole_reply(400, "Bad request")},
    };
    for (const auto& [request, reply] : cases) {
        EXPECT_EQ(exchange_raw(handle.port, request), reply) << request.substr(0, 80);
        // After each refusal the sign-in has to be still open, or a stray request from another
        // page or program could end it. The label is cut to 80 characters because one request is
        // over 20000 bytes long.
        EXPECT_FALSE(chatgpt::poll_sign_in(handle).has_value()) << request.substr(0, 80);
    }
    // A correct callback after all that still completes the sign-in.
    const auto visit = fake.browse(handle.first_url);
    EXPECT_EQ(visit.status, 200);
    EXPECT_NE(visit.body.find("<h1>Signed in</h1>"), std::string::npos);
    auto done = outcome(handle);
    ASSERT_TRUE(done.has_value());
    ASSERT_TRUE(done->has_value()) << done->error().message;
    EXPECT_EQ((*done)->email, "ada@example.com");
}

// A client that keeps sending after its reply is let go of soon, so the
// browser's callback behind it still gets through.
TEST_F(chatgpt_redirect_server, a_client_that_keeps_sending_does_not_hold_the_server) {
    chatgpt::SignInHandle handle = start();
    tests::LoopbackClient trickler(handle.port);
    ASSERT_TRUE(trickler.connected());
    // This request is complete and gets its 404. The bytes sent afterwards belong to no request
    // and only keep the connection busy.
    trickler.send("GET /favicon.ico HTTP/1.1\r\n\r\n");
    // Written by the test and read by the sending thread, hence atomic.
    std::atomic<bool> stop{false};
    std::thread keep_sending([&] {
        while (!stop) {
            trickler.send("x");
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    const auto visit = fake.browse(handle.first_url);
    stop = true;
    // Joined before the next ASSERT, which may return from the test: destroying a thread that is
    // still joinable would end the whole process. It also has to finish before the client it uses
    // goes away.
    keep_sending.join();
    EXPECT_EQ(visit.status, 200);
    auto done = outcome(handle);
    ASSERT_TRUE(done.has_value());
    EXPECT_TRUE(done->has_value());
}

TEST_F(chatgpt_redirect_server, silent_connection_is_answered) {
    chatgpt::SignInHandle handle = start();
    tests::LoopbackClient client(handle.port);
    ASSERT_TRUE(client.connected());
    // The client sends nothing at all, so this read returns only because the server stops waiting
    // for a head by itself. The sign-in stays open, as after other bad requests.
    EXPECT_EQ(client.receive_all(), whole_reply(400, "Bad request"));
    EXPECT_FALSE(chatgpt::poll_sign_in(handle).has_value());
}

TEST_F(chatgpt_redirect_server, error_values_end_the_sign_in) {
    struct Case {
        std::string_view value;
        std::string_view message;
        ChatgptErrorKind kind;
    };
    // Only "access_denied" is told apart, as a plan that isn't allowed. The other value gets a
    // fixed text, so what the address said doesn't appear on the page.
    const Case cases[] = {
        {"access_denied", "access denied", ChatgptErrorKind::PlanNotAllowed},
        {"server_error", "authorization failed", ChatgptErrorKind::Failed},
    };
    for (const Case& c : cases) {
        // An error value ends its sign-in, so each case needs a new one.
        chatgpt::SignInHandle handle = start();
        // The error counts only with the right state; without it the request would be refused as a
        // mismatch and the sign-in would go on waiting.
        const std::string state = tests::query_value(handle.first_url, "state");
        const std::string reply =
            exchange_raw(handle.port, "GET /auth/callback?state=" + state +
                                          "&error=" + std::string(c.value) + " HTTP/1.1\r\n\r\n");
        // The browser gets status 200 although the sign-in failed: the failure is told by the page
        // and by the outcome below.
        EXPECT_EQ(reply, whole_reply(200, chatgpt::result_page("Sign-in failed", c.message)));
        auto done = outcome(handle);
        ASSERT_TRUE(done.has_value());
        ASSERT_FALSE(done->has_value());
        EXPECT_EQ(done->error().message, c.message);
        EXPECT_EQ(done->error().kind, c.kind);
    }
    // With no code to exchange, neither case may reach the token endpoint.
    EXPECT_EQ(fake.count("/api/accounts/oauth/token"), 0U);
}

TEST_F(chatgpt_redirect_server, denied_at_the_authorize_page) {
    // Makes the fake's redirect carry an error value, so the refusal comes the way a browser would
    // bring it.
    fake.authorize_extra = "&error=access_denied";
    chatgpt::SignInHandle handle = start();
    const auto visit = fake.browse(handle.first_url);
    EXPECT_EQ(visit.body, chatgpt::result_page("Sign-in failed", "access denied"));
    auto done = outcome(handle);
    ASSERT_TRUE(done.has_value());
    ASSERT_FALSE(done->has_value());
    EXPECT_EQ(done->error().kind, ChatgptErrorKind::PlanNotAllowed);
    // A refused sign-in must leave no active account in the store.
    EXPECT_FALSE(chatgpt::load_active_account().has_value());
}

TEST_F(chatgpt_redirect_server, empty_error_is_a_normal_callback) {
    // The error parameter is there but has no value, which counts as no error, so the code beside
    // it is used as usual.
    fake.authorize_extra = "&error=";
    chatgpt::SignInHandle handle = start();
    EXPECT_NE(fake.browse(handle.first_url).body.find("<h1>Signed in</h1>"), std::string::npos);
    auto done = outcome(handle);
    ASSERT_TRUE(done.has_value());
    EXPECT_TRUE(done->has_value());
}

TEST_F(chatgpt_redirect_server, cancel_and_release_end_it) {
    chatgpt::SignInHandle handle = start();
    // No browser visits here: the server has to notice the flag while it waits for a connection.
    handle.cancel->set();
    auto done = outcome(handle);
    ASSERT_TRUE(done.has_value());
    ASSERT_FALSE(done->has_value());
    EXPECT_EQ(done->error().kind, ChatgptErrorKind::Cancelled);
    EXPECT_EQ(done->error().message, chatgpt::kCancelledText);

    // Releasing the handle gives the sign-in up, and so does moving another
    // sign-in over a live one.
    chatgpt::SignInHandle released = start();
    chatgpt::SignInHandle replaced = start();
    // The slots are kept separately because the handles are about to be moved from or overwritten.
    // After that, these are the test's only way to read how the two sign-ins ended.
    const auto released_slot = released.result;
    const auto replaced_slot = replaced.result;
    // The sign-in that replaced held until now is given up by this assignment, and its outcome
    // goes to the slot saved above.
    replaced = start();
    { chatgpt::SignInHandle gone = std::move(released); }
    for (const auto& slot : {released_slot, replaced_slot}) {
        std::optional<chatgpt::Outcome<chatgpt::StoredAccount>> got;
        // The outcome may arrive some time after the handle is gone, so the slot is polled: up to
        // 3000 tries 10 ms apart, about 30 seconds, ending at the first outcome.
        for (int i = 0; i < 3000 && !got; ++i) {
            got = slot->take();
            if (!got) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_TRUE(got.has_value());
        ASSERT_FALSE(got->has_value());
        EXPECT_EQ(got->error().kind, ChatgptErrorKind::Cancelled);
    }
    // Giving up the old sign-in must not touch the one that took its place, which is still
    // waiting.
    EXPECT_FALSE(chatgpt::poll_sign_in(replaced).has_value());
}

TEST_F(chatgpt_redirect_server, short_deadline_times_out) {
    chatgpt::SignInOptions options = quick();
    // Nobody visits, so after 100 ms the deadline is what ends the wait, and the kind tells it
    // apart from a cancel.
    options.times.deadline = std::chrono::milliseconds(100);
    chatgpt::SignInHandle handle = start(false, options);
    auto done = outcome(handle);
    ASSERT_TRUE(done.has_value());
    ASSERT_FALSE(done->has_value());
    EXPECT_EQ(done->error().kind, ChatgptErrorKind::TimedOut);
    EXPECT_EQ(done->error().message, chatgpt::kTimedOutText);
}

TEST_F(chatgpt_redirect_server, taken_port_gives_another) {
    // Held by this test, or already by something else on this machine:
    // taken either way.
    const tests::HeldPort holder(chatgpt::kRedirectPort);

    chatgpt::SignInOptions options = quick();
    // Asks for the usual port while it is held, so starting has to fall back to another one and
    // not fail.
    options.port = chatgpt::kRedirectPort;
    chatgpt::SignInHandle handle = start(false, options);
    EXPECT_NE(handle.port, chatgpt::kRedirectPort);
    // Port 0 only asks the system to choose one. The handle must carry the port that was really
    // bound.
    EXPECT_NE(handle.port, 0);
    // The redirect address has to follow the fallback port; with the usual port in it, the browser
    // would be sent to whoever holds that one.
    EXPECT_EQ(tests::query_value(handle.first_url, "redirect_uri"),
              "http://127.0.0.1:" + std::to_string(handle.port) + "/auth/callback");
    // And it answers there.
    EXPECT_EQ(exchange_raw(handle.port, "GET /x HTTP/1.1\r\n\r\n"), whole_reply(404, "Not found"));
}

}  // namespace
}  // namespace orvella::assistant::redirect_server_tests
