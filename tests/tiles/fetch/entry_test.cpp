// The blocking entry points and the JSON POST against loopback servers.
#include "tiles/fetch/entry.hpp"

#include <gtest/gtest.h>

#include <future>

#include "tiles/fetch/address_check.hpp"
#include "tiles/fetch/entry_forms.hpp"
#include "tiles/fetch/loopback_server.hpp"

namespace orvella::tiles::fetch {
namespace entry_test_cases {

using tests::LoopbackServer;
using tests::NoProxies;

// Folds body and error into one string, so a failed comparison prints the fetch error instead of
// reading a body that isn't there.
std::string text_of(const BytesResult& r) {
    return r ? std::string(r->begin(), r->end()) : "<error: " + r.error() + ">";
}

class FetchEntry : public ::testing::Test {
  protected:
    NoProxies no_proxy;
    LoopbackServer server;
};

TEST_F(FetchEntry, BytesWritesTheLimitIntoTheFetch) {
    server.serve_text("/100", std::string(100, 'x'));
    server.serve_text("/101", std::string(101, 'x'));
    // The limit is inclusive: 100 bytes pass a limit of 100 and 101 bytes don't. A limit of 0 is a
    // real limit too, not a way to say unlimited.
    EXPECT_EQ(text_of(bytes(server.url("/100"), 100, 10, 0)), std::string(100, 'x'));
    EXPECT_EQ(bytes(server.url("/101"), 100, 10, 0).error(), "larger than 100 bytes");
    EXPECT_EQ(bytes(server.url("/101"), 0, 10, 0).error(), "larger than 0 bytes");
    EXPECT_EQ(bytes(server.url("/101"), 536870911, 10, 0)->size(), 101u);
    EXPECT_EQ(bytes(server.url("/101"), 1ull << 40, 10, 0)->size(), 101u);
    // The limit travels in the address: the largest limit below a download's
    // is written as a number, a download's limit and above as the download form.
    EXPECT_EQ(detail::with_limit("http://h/f", 536870911),
              "orvella-download-limit:536870911:http://h/f");
    EXPECT_EQ(detail::with_limit("http://h/f", 0), "orvella-download-limit:0:http://h/f");
    // 536870912 is 512 MiB, one more than the largest limit written as a number. From there on the
    // number is dropped, so 1 << 40 gives the same address as 536870912.
    EXPECT_EQ(detail::with_limit("http://h/f", 536870912), "orvella-download:http://h/f");
    EXPECT_EQ(detail::with_limit("http://h/f", 1ull << 40), "orvella-download:http://h/f");
}

TEST_F(FetchEntry, RefusedAddressesNeverReachTheServer) {
    server.serve_text("/f", "x");
    // The address carries the real port of the server, so a request sent despite the space would
    // show up in the count at the end of the test.
    const std::string spaced = "http://127.0.0.1:" + std::to_string(server.port()) + "/a b";
    // The messages quote the address in redacted form: the query of the third one becomes an
    // ellipsis, so the value of key doesn't end up in an error text.
    const std::pair<std::string, std::string> refused[] = {
        {"ftp://127.0.0.1/f", "ftp://127.0.0.1/f: only http:// and https:// addresses are fetched"},
        {spaced, spaced + ": the address has spaces in it"},
        {"http://169.254.169.254/latest?key=s",
         "http://169.254.169.254/latest?\u2026: that address is never fetched"},
    };
    for (const auto& [a, message] : refused) {
        auto r = bytes(a, 100, 10, 0);
        ASSERT_FALSE(r) << a;
        EXPECT_EQ(r.error(), message);
    }
    EXPECT_EQ(server.count(), 0u);
}

TEST_F(FetchEntry, CommandMessagesPassedOnOrHinted) {
    server.serve_text("/404", "", 404);
    EXPECT_EQ(bytes_for_command(server.url("/404"), 100).error(), "http status: 404");
    const std::string hint =
        " (a large file: add it with Add Data \u203a From URL, which downloads in the background)";
    // The hint is picked by the wording of the message, and both "timed out" and "timeout" bring
    // it. Status 504 means a gateway timeout, but its message has neither wording and passes
    // unchanged.
    EXPECT_EQ(detail::timeout_hint("the request timed out: x"), "the request timed out: x" + hint);
    EXPECT_EQ(detail::timeout_hint("Connection timeout after 5 ms"),
              "Connection timeout after 5 ms" + hint);
    EXPECT_EQ(detail::timeout_hint("http status: 504"), "http status: 504");
}

TEST_F(FetchEntry, PublicOnlyClientRefusesLocalHosts) {
    server.serve_text("/f", "x");
    // bytes() fetches from this same loopback server in the tests above, while bytes_with_client
    // refuses it. The count of 0 below shows that the refusal comes before a request is sent.
    auto r = bytes_with_client(server.url_as("localhost", "/f"), 2 << 20, 20, 0);
    ASSERT_FALSE(r);
    EXPECT_EQ(
        r.error(),
        "localhost resolves to this computer or the local network, which isn't fetched from here");
    EXPECT_EQ(server.count(), 0u);
}

TEST_F(FetchEntry, JsonPost) {
    // The handlers fill these locals by reference, although the server belongs to the fixture and
    // outlives them. That holds because the requests are made by the blocking json() calls below,
    // which return before the locals go away.
    std::string content_type, accept, received;
    server.post("/echo", [&](const httplib::Request& q, httplib::Response& r) {
        content_type = q.get_header_value("Content-Type");
        accept = q.get_header_value("Accept");
        received = q.body;
        r.set_content("{\"ok\":true}", "application/json");
    });
    server.post("/moved", [](const httplib::Request&, httplib::Response& r) {
        // The redirect leads to a handler that would answer well, so following it would look like
        // success. The 302 comes back as an error instead, and /echo keeps its count of 1 from the
        // first post.
        r.status = 302;
        r.set_header("Location", "/echo");
    });
    // 16u << 20 is 16777216 bytes, the largest reply json() takes. /exact sends just that many and
    // passes; /over sends one byte more and is refused with that number in the message.
    const std::string exact(16u << 20, 'j');
    server.post("/exact", [&](const httplib::Request&, httplib::Response& r) {
        r.set_content(exact, "text/plain");
    });
    server.post("/over", [&](const httplib::Request&, httplib::Response& r) {
        r.set_content(exact + "j", "text/plain");
    });
    FetchClient client(ClientSettings{.seconds = 20});
    EXPECT_EQ(text_of(json(client, server.url("/echo"), "{\"q\":1}")), "{\"ok\":true}");
    EXPECT_EQ(content_type, "application/json");
    EXPECT_EQ(accept, "application/json");
    EXPECT_EQ(received, "{\"q\":1}");
    EXPECT_EQ(json(client, server.url("/moved"), "{}").error(), "http status: 302");
    EXPECT_EQ(server.count("/echo"), 1u);
    EXPECT_EQ(json(client, server.url("/exact"), "{}")->size(), exact.size());
    EXPECT_EQ(json(client, server.url("/over"), "{}").error(), "larger than 16777216 bytes");
}

TEST_F(FetchEntry, SubmitRepliesOnceWithTheBody) {
    server.serve_text("/job", "payload");
    // The reply arrives through a callback, so the test waits on a future. The promise is captured
    // by reference and must live until the callback has run, which get() waits for. A second reply
    // would make set_value throw, as a promise can be set once.
    std::promise<FetchReply> done;
    auto answer = done.get_future();
    submit(server.url("/job"), [&done](FetchReply r) { done.set_value(std::move(r)); });
    FetchReply r = answer.get();
    // The streamed text is evaluated just when the assertion fails. Otherwise
    // std::get<std::string> would throw on a reply that holds bytes.
    ASSERT_TRUE(std::holds_alternative<Bytes>(r)) << std::get<std::string>(r);
    const auto& b = std::get<Bytes>(r);
    EXPECT_EQ(std::string(b.begin(), b.end()), "payload");
}

// Refusals for where a fetch leads carry their kind; other failures don't.
class FetchReachKind : public ::testing::Test {
  protected:
    // The override ties a public-looking name, at the port of this server, to 127.0.0.1. The
    // server is a member, so it is already constructed and its port known when this body runs.
    FetchReachKind() {
        testing::set_resolve_overrides(
            {"reach.example.com:" + std::to_string(server.port()) + ":127.0.0.1"});
    }
    // Both settings are global to the process and would change how later tests resolve and judge
    // hosts. They are put back here for each test, whether or not it made loopback public.
    ~FetchReachKind() override {
        testing::set_resolve_overrides({});
        testing::set_loopback_public(false);
    }
    NoProxies no_proxy;
    LoopbackServer server;
};

TEST_F(FetchReachKind, PublicNameResolvingToThisComputer) {
    server.serve_text("/f", "x");
    // Nothing in the text of this address is local, so a check of the address alone would pass it.
    // The refusal rests on what the name resolves to.
    const std::string address = server.url_as("reach.example.com", "/f");
    FetchOutcome out = outcome_with_client(address, 100, 10, 0);
    ASSERT_FALSE(out.ok());
    EXPECT_TRUE(out.error.refused_reach);
    EXPECT_EQ(out.error.message,
              "reach.example.com resolves to this computer or the local network, which isn't "
              "fetched from here");
    EXPECT_EQ(bytes_with_client(address, 100, 10, 0).error(), out.error.message);
    // The same through a client that isn't public-only: a public name still
    // doesn't lead into this computer.
    ClientSettings plain;
    plain.seconds = 10;
    FetchOutcome direct = fetch_url(FetchClient(plain), address);
    EXPECT_TRUE(direct.error.refused_reach);
    EXPECT_EQ(server.count(), 0u);
}

TEST_F(FetchReachKind, RedirectsAndOtherFailures) {
    // With loopback counted as public, the first request to reach.example.com gets through. The
    // refusals of /in, /meta and /spaced then come from the redirect target, not from the starting
    // host.
    testing::set_loopback_public(true);
    server.serve_text("/f", "abcd");
    server.serve_text("/404", "", 404);
    server.redirect("/in", server.url("/f"));
    server.redirect("/meta", "http://169.254.169.254/latest");
    server.redirect("/spaced", "http://127.0.0.1/a b");
    const auto at = [&](std::string_view path) { return server.url_as("reach.example.com", path); };
    struct Case {
        std::string path;
        bool refused_reach;
        std::string message;
    };
    // The flag tells where a fetch leads from how it fails. A target with a space is refused for
    // its form, so its flag stays false, as it does for a 404 and for a body over the limit.
    const Case cases[] = {
        {"/in", true,
         server.url("/f") + ": a document on the web can't point into the local network"},
        {"/meta", true, "http://169.254.169.254/latest: that address is never fetched"},
        {"/spaced", false, "http://127.0.0.1/a b: the address has spaces in it"},
        {"/404", false, "http status: 404"},
        {"/f", false, "larger than 3 bytes"},
    };
    for (const auto& c : cases) {
        // The limit of 3 is one below the 4 bytes of "abcd", so the plain /f case fails on size
        // after it has reached the server.
        FetchOutcome out = outcome_with_client(at(c.path), 3, 10, 0);
        ASSERT_FALSE(out.ok()) << c.path;
        EXPECT_EQ(out.error.refused_reach, c.refused_reach) << c.path;
        EXPECT_EQ(out.error.message, c.message) << c.path;
    }
    // The one request for /f is the direct case. The redirect from /in named the same file but was
    // stopped before it was asked for.
    EXPECT_EQ(server.count("/f"), 1u);
}

// The address check says the kind of its refusal itself; a direct refusal
// carries it like one met on the way.
TEST_F(FetchReachKind, DirectRefusals) {
    struct Case {
        std::string address;
        std::optional<std::string> referrer;
        bool reach;
        std::string message;
    };
    const Case cases[] = {
        {"http://169.254.169.254/latest", std::nullopt, true,
         "http://169.254.169.254/latest: that address is never fetched"},
        {"http://metadata/x?k=1", std::nullopt, true,
         "http://metadata/x?\u2026: that address is never fetched"},
        {"http://10.0.0.1/a", "https://example.com/", true,
         "http://10.0.0.1/a: a document on the web can't point into the local network"},
        {"ftp://example.com/a", std::nullopt, false,
         "ftp://example.com/a: only http:// and https:// addresses are fetched"},
        {"http://127.0.0.1/a b", std::nullopt, false,
         "http://127.0.0.1/a b: the address has spaces in it"},
        {"orvella-s3:damaged", std::nullopt, false, "not a saved S3 address"},
    };
    for (const auto& c : cases) {
        const auto refused =
            c.referrer ? address_refusal(c.address, *c.referrer) : address_refusal(c.address);
        ASSERT_TRUE(refused) << c.address;
        EXPECT_EQ(refused->reach, c.reach) << c.address;
        EXPECT_EQ(refused->message, c.message) << c.address;
        // check_address runs the same check but gives just the message, so its text has to agree
        // with that of address_refusal.
        const auto message =
            c.referrer ? check_address(c.address, *c.referrer) : check_address(c.address);
        EXPECT_EQ(message, c.message) << c.address;
        if (c.referrer) continue;
        FetchOutcome out = outcome_with_client(c.address, 100, 10, 0);
        ASSERT_FALSE(out.ok()) << c.address;
        EXPECT_EQ(out.error.refused_reach, c.reach) << c.address;
        EXPECT_EQ(out.error.message, c.message) << c.address;
    }
    EXPECT_FALSE(address_refusal("http://10.0.0.1/a"));
    EXPECT_FALSE(
        address_refusal("https://example.com/a", std::string_view("https://example.com/")));
    EXPECT_EQ(server.count(), 0u);
}

TEST_F(FetchReachKind, LimitGoesOutsideTheAnonymousPrefix) {
    testing::set_loopback_public(true);
    server.serve_text("/f", "abcd");
    const std::string anonymous =
        std::string(kAnonymousPrefix) + server.url_as("reach.example.com", "/f");
    // The two prefixes nest in a fixed order, limit outside and anonymous inside. The two fetches
    // below show that both are honoured: the limit decides the outcome and no authorization is
    // sent.
    EXPECT_EQ(detail::with_limit(anonymous, 4), "orvella-download-limit:4:" + anonymous);
    // Limits of 4 and 3 lie on either side of the 4-byte body, so the same address passes once and
    // fails once.
    FetchOutcome whole = outcome_with_client(anonymous, 4, 10, 0);
    ASSERT_TRUE(whole.ok()) << whole.error.message;
    EXPECT_EQ(std::string(whole.body->begin(), whole.body->end()), "abcd");
    FetchOutcome capped = outcome_with_client(anonymous, 3, 10, 0);
    ASSERT_FALSE(capped.ok());
    EXPECT_EQ(capped.error.message, "larger than 3 bytes");
    EXPECT_FALSE(capped.error.refused_reach);
    // The capped fetch counts as well, since its size is known only once the server has been
    // asked. The assertion also guards the read of log()[0] below.
    ASSERT_EQ(server.count("/f"), 2u);
    EXPECT_EQ(server.log()[0].authorization, "");
}

}  // namespace entry_test_cases
}  // namespace orvella::tiles::fetch
