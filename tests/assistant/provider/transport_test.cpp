// The HTTP transport against fake model servers on loopback, the address
// check and reply caps on their own, and the event-stream splitting.
#include "assistant/provider/transport.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <variant>

#include "assistant/provider/fake_model_server.hpp"
#include "base/text.hpp"
#include "scoped_env.hpp"

namespace orvella::assistant {
namespace {

using tests::FakeModelServer;
using tests::FakeReply;
using namespace std::chrono_literals;

// Runs transport::send against scripted loopback servers, and checks the address rules, origins,
// reply caps and event splitting by direct calls. A test that needs the network first clears the
// proxy settings, then scripts the server's replies in the order they will be served, sends, and
// unpacks the SendResult with reply_of or error_of. What reached the wire is read back from the
// server's recorded requests, so an empty record proves that a failure came before sending. The 20
// s limit bounds every send except the one in the timeout test.
constexpr Delay kLimit = 20s;

// No proxy and no proxy exceptions from the environment.
struct CleanProxies {
    tests::NoProxies proxies;
    tests::ScopedEnv no_upper{"NO_PROXY", std::nullopt};
    tests::ScopedEnv no_lower{"no_proxy", std::nullopt};
};

// The defaults give a POST with neither body nor headers. The address is passed on exactly as
// given, so tests can hand send one with blanks around it.
ProviderRequest request(std::string url, std::string_view method = "POST",
                        std::optional<std::string> body = std::nullopt,
                        std::vector<Header> headers = {}) {
    ProviderRequest r;
    r.url = std::move(url);
    r.method = method;
    r.body = std::move(body);
    r.headers = std::move(headers);
    return r;
}

// An error is recorded as a non-fatal failure and an empty reply returned, so the caller's later
// checks still run. The result is a copy: callers may bind it to a const reference, which keeps
// the temporary alive.
TransportReply reply_of(const SendResult& result) {
    if (const auto* e = std::get_if<ChatgptError>(&result)) ADD_FAILURE() << e->message;
    const auto* r = std::get_if<TransportReply>(&result);
    return r ? *r : TransportReply{};
}

// The mirror of reply_of: a reply where an error was due fails the test and gives an empty error,
// which the caller's message checks then reject as well.
ChatgptError error_of(const SendResult& result) {
    if (const auto* e = std::get_if<ChatgptError>(&result)) return *e;
    ADD_FAILURE() << "a reply where a failure was expected";
    return {};
}

std::string header_value(const FakeModelServer::Request& q, std::string_view name) {
    for (const auto& [n, v] : q.headers)
        if (base::text::ascii_lowercase(n) == name) return v;
    return "<none>";
}

// The form in which error messages show the server, and also the value the proxy variables are
// given.
std::string port_origin(int port) {
    return "http://127.0.0.1:" + std::to_string(port);
}

TEST(provider_transport, address_check_table) {
    for (const char* ok :
         {"http://localhost:11434/v1", "http://LOCALHOST:11434/v1", "http://[::1]:11434/v1",
          "http://printer.local/x", "http://api.localhost:8080/", "http://10.1.2.3/",
          "http://127.0.0.1:8080/", "http://172.16.0.9/", "http://172.31.255.255/",
          "http://192.168.1.20/", "http://192.168.1.9:1/x", "https://api.openai.com",
          "https://example.org/v1/chat?x=1", "  http://127.0.0.1/\n"})
        EXPECT_TRUE(transport::address_allowed(ok)) << ok;
    for (const char* refused :
         {"http://172.32.0.1/", "http://169.254.1.1/", "http://203.0.113.5/", "http://010.0.0.1/",
          "http://10.0.0/", "http://10.0.0.1.5/", "http://10.0.0.256/", "http://[fe80::1]/",
          "http://example.org/", "HTTP://localhost/", "Https://example.org/", "ftp://example.org/",
          "https:///v1", "http://", "https://u:p@example.org/", "http://user@127.0.0.1/",
          "http://10..0.1/", "localhost:8080"})
        EXPECT_FALSE(transport::address_allowed(refused)) << refused;
}

TEST(provider_transport, origin_keeps_scheme_and_host_only) {
    // Path, query and fragment are cut, and user information goes up to the last @, so a@b@host
    // leaves host. A port stays even when it is the scheme's default, as with 443, and an IPv6
    // host keeps its brackets.
    const std::pair<const char*, const char*> cases[] = {
        {"http://127.0.0.1:9/v1/x?key=secret#f", "http://127.0.0.1:9"},
        {"https://u:p@host.example:443/path", "https://host.example:443"},
        {"https://a@b@host?x", "https://host"},
        {"http://[::1]:8080#frag", "http://[::1]:8080"},
    };
    for (const auto& [address, origin] : cases) EXPECT_EQ(transport::origin_of(address), origin);
}

TEST(provider_transport, refused_address_fails_without_network_and_user_information) {
    CleanProxies clean;
    // The blanks and the query with its key must not show up in the message, which carries the
    // origin alone.
    const auto plain = error_of(transport::send(request(" http://example.org/v1?k=s "), kLimit));
    EXPECT_EQ(plain.message,
              "http://example.org: only HTTPS addresses, or plain HTTP on this computer or "
              "network, are allowed");
    // None together with an empty status marks a refusal made by the address check, as opposed to
    // ConnectFailed, where a connection was tried.
    EXPECT_EQ(plain.transport, TransportFailure::None);
    EXPECT_FALSE(plain.status);
    // HTTPS to loopback would pass; the user information alone causes the refusal. The constant
    // follows the origin directly, so it brings its own separator.
    EXPECT_EQ(error_of(transport::send(request("https://u:p@127.0.0.1/"), kLimit)).message,
              "https://127.0.0.1" + std::string(transport::kRefusedAddress));

    // This server is live and ready to answer, so the empty request list at the end shows that the
    // refusal came before any connection and not from a dead port.
    FakeModelServer server;
    server.script({FakeReply::json("{}")});
    const std::string with_user = "http://u:p@127.0.0.1:" + std::to_string(server.port()) + "/x";
    const auto e = error_of(transport::send(request(with_user), kLimit));
    EXPECT_EQ(e.message, port_origin(server.port()) + std::string(transport::kRefusedAddress));
    EXPECT_EQ(e.message.find("u:p"), std::string::npos);
    EXPECT_EQ(e.transport, TransportFailure::None);
    EXPECT_TRUE(server.requests().empty());
}

TEST(provider_transport, reply_caps) {
    // The larger cap needs a header named exactly Accept, in any case, whose value contains
    // text/event-stream in lowercase, possibly among other types. Accepts and X-Accept don't
    // count, and neither does an uppercase value.
    const std::pair<std::vector<Header>, std::size_t> cases[] = {
        {{}, transport::kReplyCap},
        {{{"Accept", "text/event-stream"}}, transport::kStreamReplyCap},
        {{{"content-type", "x"}, {"ACCEPT", "application/json, text/event-stream"}},
         transport::kStreamReplyCap},
        {{{"Accept", "TEXT/EVENT-STREAM"}}, transport::kReplyCap},
        {{{"Accepts", "text/event-stream"}}, transport::kReplyCap},
        {{{"X-Accept", "text/event-stream"}}, transport::kReplyCap},
    };
    for (const auto& [headers, cap] : cases)
        EXPECT_EQ(transport::reply_limit(request("https://h/", "POST", {}, headers)), cap);
}

TEST(provider_transport, trimmed_address_is_sent) {
    CleanProxies clean;
    FakeModelServer server;
    server.script({FakeReply::json(R"({"ok":true})")});
    // The blanks and the line break have to be gone before the request is built, or the path
    // recorded by the server would not be exactly /v1/chat.
    const auto& r =
        reply_of(transport::send(request("  " + server.url("/v1/chat") + "\n"), kLimit));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, R"({"ok":true})");
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].path, "/v1/chat");
}

TEST(provider_transport, error_statuses_are_replies_with_kept_headers) {
    CleanProxies clean;
    FakeModelServer server;
    // The first send gets the 429 and the second the 503. The headers of the first reply mix
    // wanted names, a repeat in another case, an unwanted name and a value holding a control
    // character.
    server.script({FakeReply::json(R"({"error":"slow down"})", 429)
                       .header("x-request-id", "req_1")
                       .header("Retry-After", "2")
                       .header("retry-after", "9")
                       .header("retry-after-ms", "1500")
                       .header("x-other", "dropped")
                       .header("request-id", "bad\x01value"),
                   FakeReply::json("busy", 503).header("retry-after", "7")});
    const auto first = transport::send(request(server.url("/v1")), kLimit);
    const auto& r = reply_of(first);
    EXPECT_EQ(r.status, 429);
    EXPECT_EQ(r.body, R"({"error":"slow down"})");
    // Names come back in lowercase and the first of a repeated header wins, so Retry-After stays 2
    // and not 9. x-other and the request-id with the control character are gone. The vectors are
    // compared whole, so the order counts too, and it isn't the order of arrival, where
    // x-request-id came first.
    const std::vector<Header> kept = {
        {"retry-after", "2"}, {"retry-after-ms", "1500"}, {"x-request-id", "req_1"}};
    EXPECT_EQ(r.headers, kept);

    const auto second = transport::send(request(server.url("/v1")), kLimit);
    const auto& busy = reply_of(second);
    EXPECT_EQ(busy.status, 503);
    EXPECT_EQ(busy.body, "busy");
    EXPECT_EQ(busy.headers, (std::vector<Header>{{"retry-after", "7"}}));
}

TEST(provider_transport, redirect_is_not_followed) {
    CleanProxies clean;
    FakeModelServer server;
    // The target is on the same server, so a followed redirect would be recorded as a second
    // request for /elsewhere.
    server.script({FakeReply::json("", 302).header("Location", server.url("/elsewhere"))});
    const auto result = transport::send(request(server.url("/start"), "GET"), kLimit);
    EXPECT_EQ(reply_of(result).status, 302);
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].path, "/start");
}

TEST(provider_transport, methods_and_bodies) {
    CleanProxies clean;
    FakeModelServer server;
    // This single scripted reply has to answer all seven requests of the table.
    server.script({FakeReply::json("{}")});
    struct Case {
        std::string_view method;
        std::optional<std::string> body;
        std::string sent_method;
        std::string sent_body;
        std::string length;
    };
    // GET and DELETE drop a given body and send no Content-Length. POST and PATCH without a body
    // state a length of 0, and {"a":1} counts 7 bytes. TRACE, which is not among the supported
    // methods, goes out as a GET without its body.
    const Case cases[] = {
        {"GET", "ignored", "GET", "", "<none>"},
        {"DELETE", "ignored", "DELETE", "", "<none>"},
        {"POST", std::nullopt, "POST", "", "0"},
        {"POST", R"({"a":1})", "POST", R"({"a":1})", "7"},
        {"PUT", "put body", "PUT", "put body", "8"},
        {"PATCH", std::nullopt, "PATCH", "", "0"},
        {"TRACE", "x", "GET", "", "<none>"},
    };
    for (const auto& c : cases) {
        const auto result = transport::send(request(server.url("/m"), c.method, c.body), kLimit);
        EXPECT_EQ(reply_of(result).status, 200) << c.method;
        // Each send adds one request, so the last one recorded belongs to this row.
        const auto q = server.requests().back();
        EXPECT_EQ(q.method, c.sent_method) << c.method;
        EXPECT_EQ(q.body, c.sent_body) << c.method;
        EXPECT_EQ(header_value(q, "content-length"), c.length) << c.method;
        // With an Expect header the client could wait for an interim 100 reply before sending the
        // body.
        EXPECT_EQ(header_value(q, "expect"), "<none>") << c.method;
        EXPECT_EQ(header_value(q, "user-agent"), transport::kUserAgent) << c.method;
    }
}

TEST(provider_transport, headers_go_in_order_after_the_user_agent) {
    CleanProxies clean;
    // The raw request text is needed here because the check is about the order and exact spelling
    // of the header lines.
    tests::RawCapture raw;
    const auto result = transport::send(request(raw.url("/h"), "POST", "{}",
                                                {{"X-Zeta", "1"},
                                                 {"Authorization", "Bearer t"},
                                                 {"Content-Type", "application/json"},
                                                 {"X-Alpha", "2"},
                                                 {"X-Empty", ""}}),
                                        kLimit);
    EXPECT_EQ(reply_of(result).body, "ok");
    ASSERT_EQ(raw.requests().size(), 1u);
    const std::string text = raw.requests()[0];
    // The search resumes one character past the last match, not past its end. Every pattern starts
    // with the line break that also ends the header before it, so skipping the whole match would
    // miss a header that follows directly.
    std::size_t at = 0;
    for (const std::string& line :
         {"\r\nUser-Agent: " + std::string(transport::kUserAgent) + "\r\n",
          std::string("\r\nX-Zeta: 1\r\n"), std::string("\r\nAuthorization: Bearer t\r\n"),
          std::string("\r\nContent-Type: application/json\r\n"), std::string("\r\nX-Alpha: 2\r\n"),
          std::string("\r\nX-Empty:")}) {
        const auto found = text.find(line, at);
        ASSERT_NE(found, std::string::npos) << line << " in\n" << text;
        at = found + 1;
    }
    EXPECT_EQ(text.find("Expect:"), std::string::npos);
}

TEST(provider_transport, header_with_line_break_fails_before_sending) {
    CleanProxies clean;
    FakeModelServer server;
    server.script({FakeReply::json("{}")});
    // The rows put a line break into a value, a line feed into a name and a NUL into a value. The
    // explicit length of 3 keeps the NUL and the b after it, which a plain literal would lose.
    for (const Header& bad : {Header{"X-A", "a\r\nX-B: b"}, Header{"X-\nA", "a"},
                              Header{"X-A", std::string("a\0b", 3)}}) {
        const auto e =
            error_of(transport::send(request(server.url("/x?k=1"), "POST", "{}", {bad}), kLimit));
        // The message names the origin without the query, and the kind is Other because no
        // connection was refused and no time ran out.
        EXPECT_EQ(e.message, "couldn't reach " + port_origin(server.port()) + ": invalid header");
        EXPECT_EQ(e.transport, TransportFailure::Other);
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST(provider_transport, observer_sees_the_body_of_a_success_only) {
    CleanProxies clean;
    FakeModelServer server;
    std::string big(100000, 'a');
    // Every seventh byte is changed to a letter from b to u, for example i at index 7, so that
    // lost, repeated or swapped pieces would show in the comparison.
    for (std::size_t i = 0; i < big.size(); i += 7) big[i] = static_cast<char>('b' + i % 20);
    // The loop below uses up the first two replies, which leaves the 404 for the last send.
    server.script({FakeReply::json(big), FakeReply::sse({R"({"a":1})", R"({"b":2})"}),
                   FakeReply::json(R"({"error":"no"})", 404)});
    for (int round = 0; round < 2; ++round) {
        std::string joined;
        std::size_t pieces = 0;
        const auto result =
            transport::send(request(server.url("/s")), kLimit, [&](std::string_view p) {
                // A piece never exceeds the read unit, though how many pieces arrive is left open.
                EXPECT_LE(p.size(), transport::kReadUnit);
                joined.append(p);
                ++pieces;
            });
        const auto& r = reply_of(result);
        // Watching doesn't consume the body: the pieces joined in order equal the body that the
        // reply still carries in full.
        EXPECT_EQ(joined, r.body);
        EXPECT_GT(pieces, 0u);
        const std::string expected =
            round == 0 ? big : "data: {\"a\":1}\n\ndata: {\"b\":2}\n\ndata: [DONE]\n\n";
        EXPECT_EQ(r.body, expected);
    }
    // An error body must not reach an observer that expects reply content, yet the caller still
    // gets it in the reply.
    bool called = false;
    const auto result = transport::send(request(server.url("/s")), kLimit,
                                        [&](std::string_view) { called = true; });
    EXPECT_EQ(reply_of(result).status, 404);
    EXPECT_EQ(reply_of(result).body, R"({"error":"no"})");
    EXPECT_FALSE(called);
}

TEST(provider_transport, observer_exception_reaches_the_caller) {
    CleanProxies clean;
    FakeModelServer server;
    server.script({FakeReply::sse({R"({"a":1})"})});
    const auto throwing = [](std::string_view) { throw std::runtime_error("observer gave up"); };
    // The exception leaves send with its own type and is not turned into a ChatgptError, so
    // callers that pass an observer must be ready for it.
    EXPECT_THROW(transport::send(request(server.url("/s")), kLimit, throwing), std::runtime_error);
}

TEST(provider_transport, gzip_reply_is_decoded) {
    CleanProxies clean;
    FakeModelServer server;
    const std::string plain = std::string(5000, 'z') + R"({"choices":[]})";
    server.script({FakeReply::gzip(plain)});
    const auto result = transport::send(request(server.url("/g")), kLimit);
    EXPECT_EQ(reply_of(result).body, plain);
    // The request offers gzip without the test asking for it, and the body comes back already
    // decoded.
    EXPECT_EQ(header_value(server.requests()[0], "accept-encoding"), "gzip");
}

TEST(provider_transport, body_cap) {
    CleanProxies clean;
    FakeModelServer server;
    // Served in order: one byte over the plain cap, exactly the cap, then 9 MiB. The cap is
    // inclusive, so only the first of them fails.
    server.script({FakeReply::bytes(transport::kReplyCap + 1),
                   FakeReply::bytes(transport::kReplyCap), FakeReply::bytes(9 * 1024 * 1024)});
    const auto over = error_of(transport::send(request(server.url("/b")), kLimit));
    EXPECT_EQ(over.message,
              "reading the reply: the response body is larger than request limit: 8388608");
    EXPECT_EQ(over.transport, TransportFailure::Other);
    EXPECT_EQ(reply_of(transport::send(request(server.url("/b")), kLimit)).body.size(),
              transport::kReplyCap);
    // The same server sends 9 MiB, more than the 8388608 bytes of the plain cap. It passes because
    // the Accept header selects the larger stream cap.
    const auto stream = transport::send(
        request(server.url("/b"), "POST", "{}", {{"Accept", "text/event-stream"}}), kLimit);
    EXPECT_EQ(reply_of(stream).body.size(), 9u * 1024 * 1024);
}

TEST(provider_transport, refused_connection_shows_only_the_origin) {
    CleanProxies clean;
    // Nothing listens on this port, so the connection itself is refused. The path, key and
    // fragment must stay out of the message.
    const int port = tests::closed_loopback_port();
    const auto e =
        error_of(transport::send(request(port_origin(port) + "/v1/chat?key=secret#frag"), kLimit));
    EXPECT_EQ(e.message, "couldn't reach " + port_origin(port) + ": connection refused");
    EXPECT_EQ(e.transport, TransportFailure::ConnectFailed);
    EXPECT_FALSE(e.status);
}

TEST(provider_transport, time_limit_before_the_head) {
    CleanProxies clean;
    FakeModelServer server;
    server.script({FakeReply::json("{}").after(30s)});
    const auto e = error_of(transport::send(request(server.url("/slow")), 300ms));
    // Only the start is compared, since the detail after "timeout: " is not fixed here. The
    // wording is "couldn't reach" because the 300 ms run out before the reply's head arrives, 30 s
    // later.
    EXPECT_TRUE(
        e.message.starts_with("couldn't reach " + port_origin(server.port()) + ": timeout: "))
        << e.message;
    EXPECT_EQ(e.transport, TransportFailure::TimedOut);
}

TEST(provider_transport, body_cut_mid_transfer) {
    CleanProxies clean;
    FakeModelServer server;
    server.script({FakeReply::cut(std::string(1000, 'c'), 10)});
    const auto e = error_of(transport::send(request(server.url("/cut")), kLimit));
    // The head has arrived by now, so the message speaks of reading the reply. The partial body is
    // not handed over as a reply.
    EXPECT_TRUE(e.message.starts_with("reading the reply: ")) << e.message;
    // Some cause must follow the prefix, whatever its wording.
    EXPECT_GT(e.message.size(), std::string_view("reading the reply: ").size());
    EXPECT_EQ(e.transport, TransportFailure::Other);
}

TEST(provider_transport, proxy_from_the_environment) {
    CleanProxies clean;
    tests::RawCapture proxy;
    FakeModelServer server;
    server.script({FakeReply::json("direct")});
    const std::string dead = port_origin(tests::closed_loopback_port());
    {
        // ALL_PROXY comes before HTTP_PROXY; the address is never reached itself.
        tests::ScopedEnv all("ALL_PROXY", port_origin(proxy.port()));
        // Nothing listens at this address, so choosing HTTP_PROXY over ALL_PROXY would end in a
        // connection error.
        tests::ScopedEnv http("HTTP_PROXY", dead);
        const auto result = transport::send(request("http://10.1.2.3/v1/x", "GET"), kLimit);
        EXPECT_EQ(reply_of(result).body, "ok");
        ASSERT_EQ(proxy.requests().size(), 1u);
        // A request through an HTTP proxy carries the full address in its first line, where a
        // direct one would carry just the path.
        EXPECT_TRUE(proxy.requests()[0].starts_with("GET http://10.1.2.3/v1/x HTTP/1.1\r\n"))
            << proxy.requests()[0];
    }
    {
        // The exception list sends the loopback server's requests direct.
        tests::ScopedEnv http("http_proxy", port_origin(proxy.port()));
        // The matching entry stands second, after a comma and a blank, so the list has to be split
        // and trimmed.
        tests::ScopedEnv no("NO_PROXY", "example.org, 127.0.0.1");
        const auto result = transport::send(request(server.url("/d"), "GET"), kLimit);
        EXPECT_EQ(reply_of(result).body, "direct");
        // The count is still the one from the first block, so the proxy saw nothing of this
        // request.
        EXPECT_EQ(proxy.requests().size(), 1u);
    }
}

TEST(provider_sse_events, edge_cases) {
    // CRLF line ends split events as LF does, and the [DONE] marker yields no event.
    const auto crlf = transport::sse_events("data: {\"a\":1}\r\n\r\ndata: [DONE]\r\n\r\n");
    ASSERT_EQ(crlf.size(), 1u);
    EXPECT_EQ(crlf[0], nlohmann::json({{"a", 1}}));

    // Data lines of one event are joined before parsing: neither half is valid JSON, but together
    // they read {"a":[1,2]}. The event name is ignored.
    const auto joined = transport::sse_events("event: x\ndata: {\"a\":\ndata: [1,2]}\n\n");
    ASSERT_EQ(joined.size(), 1u);
    EXPECT_EQ(joined[0], nlohmann::json({{"a", {1, 2}}}));

    EXPECT_TRUE(transport::sse_events("event: ping\n\n").empty());
    EXPECT_TRUE(transport::sse_events("").empty());
    // The first event has no blank after its colon, the comment gives nothing, and the last event
    // counts although an ideographic space precedes its value and no blank line closes it.
    EXPECT_EQ(transport::sse_events("data:1\n\n: comment\n\ndata:\u3000\"x\"").size(), 2u);
}

}  // namespace
}  // namespace orvella::assistant
