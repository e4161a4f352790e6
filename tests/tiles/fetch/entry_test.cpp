// The blocking entry points and the JSON POST against loopback servers.
#include <gtest/gtest.h>

#include <future>

#include "tiles/fetch/entry.hpp"
#include "tiles/fetch/loopback_server.hpp"

namespace orvella::tiles::fetch {
namespace entry_test_cases {

using tests::LoopbackServer;
using tests::NoProxies;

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
    EXPECT_EQ(text_of(bytes(server.url("/100"), 100, 10, 0)), std::string(100, 'x'));
    EXPECT_EQ(bytes(server.url("/101"), 100, 10, 0).error(), "larger than 100 bytes");
    EXPECT_EQ(bytes(server.url("/101"), 0, 10, 0).error(), "larger than 0 bytes");
    EXPECT_EQ(bytes(server.url("/101"), 536870911, 10, 0)->size(), 101u);
    EXPECT_EQ(bytes(server.url("/101"), 1ull << 40, 10, 0)->size(), 101u);
}

TEST_F(FetchEntry, RefusedAddressesNeverReachTheServer) {
    server.serve_text("/f", "x");
    const std::vector<std::string> refused = {"ftp://127.0.0.1/f",
                                              "http://127.0.0.1:" + std::to_string(server.port()) + "/a b"};
    for (const auto& a : refused) {
        auto r = bytes(a, 100, 10, 0);
        ASSERT_FALSE(r) << a;
        EXPECT_FALSE(r.error().empty());
    }
    EXPECT_EQ(server.count(), 0u);
}

TEST_F(FetchEntry, CommandMessagesPassedOnOrHinted) {
    server.serve_text("/404", "", 404);
    EXPECT_EQ(bytes_for_command(server.url("/404"), 100).error(), "http status: 404");
}

TEST_F(FetchEntry, PublicOnlyClientRefusesLocalHosts) {
    server.serve_text("/f", "x");
    auto r = bytes_with_client(server.url_as("localhost", "/f"), 2 << 20, 20, 0);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "localhost resolves to this computer or the local network, which isn't fetched from here");
    EXPECT_EQ(server.count(), 0u);
}

TEST_F(FetchEntry, JsonPost) {
    std::string content_type, accept, received;
    server.post("/echo", [&](const httplib::Request& q, httplib::Response& r) {
        content_type = q.get_header_value("Content-Type");
        accept = q.get_header_value("Accept");
        received = q.body;
        r.set_content("{\"ok\":true}", "application/json");
    });
    server.post("/moved", [](const httplib::Request&, httplib::Response& r) {
        r.status = 302;
        r.set_header("Location", "/echo");
    });
    const std::string exact(16u << 20, 'j');
    server.post("/exact", [&](const httplib::Request&, httplib::Response& r) { r.set_content(exact, "text/plain"); });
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
    std::promise<FetchReply> done;
    auto answer = done.get_future();
    submit(server.url("/job"), [&done](FetchReply r) { done.set_value(std::move(r)); });
    FetchReply r = answer.get();
    ASSERT_TRUE(std::holds_alternative<Bytes>(r)) << std::get<std::string>(r);
    const auto& b = std::get<Bytes>(r);
    EXPECT_EQ(std::string(b.begin(), b.end()), "payload");
}

}  // namespace entry_test_cases
}  // namespace orvella::tiles::fetch
