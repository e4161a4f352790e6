// The plugins' web fetch: address checks, answers, the per-call limits and
// the process-wide cache, against loopback servers reached under
// public-looking names.
#include "engine/cmd/plugin_fetch.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "engine/session.hpp"
#include "tiles/fetch/client.hpp"
#include "tiles/fetch/loopback_server.hpp"

namespace orvella::engine::plugin_fetch_test {

using nlohmann::json;
using namespace std::chrono_literals;
namespace web = orvella::tiles::fetch;

constexpr std::string_view kNotPublic =
    ": plugins fetch only from the internet, not this computer or the local network";

std::vector<std::uint8_t> bytes_of(std::string_view text) {
    return {text.begin(), text.end()};
}

// A loopback server under the name "plugins.example.com", the seams and the
// cache reset when the test ends.
class PluginFetch : public ::testing::Test {
  protected:
    PluginFetch() {
        plugin_fetch::testing::clear_cache();
        web::testing::set_resolve_overrides(
            {"plugins.example.com:" + std::to_string(server.port()) + ":127.0.0.1"});
    }
    ~PluginFetch() override {
        web::testing::set_resolve_overrides({});
        web::testing::set_loopback_public(false);
        plugin_fetch::testing::clear_cache();
    }

    std::string url(std::string_view path) const {
        return server.url_as("plugins.example.com", path);
    }
    PluginCallContext context(std::string plugin_id = "acme.roads") {
        return PluginCallContext{std::move(plugin_id), std::nullopt, 0, session, nullptr};
    }
    base::Result<json> get(PluginCallContext& c, const std::string& address) {
        return plugin_fetch::fetch(c, json{{"url", address}});
    }

    tests::NoProxies no_proxies;
    tests::LoopbackServer server;
    Session session{Project::create("P")};
};

TEST_F(PluginFetch, PublicNameLeadingToThisComputerIsRefused) {
    server.serve_text("/doc", "hello");
    auto c = context();
    auto r = get(c, url("/doc"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), url("/doc") + std::string(kNotPublic));
    EXPECT_EQ(server.count(), 0u);
    // Cached like any failed fetch: asked again, no new attempt.
    EXPECT_EQ(plugin_fetch::testing::cache_entries(), 1u);
    web::testing::set_loopback_public(true);
    EXPECT_EQ(get(c, url("/doc")).error(), url("/doc") + std::string(kNotPublic));
    EXPECT_EQ(server.count(), 0u);
}

TEST_F(PluginFetch, PublicNameAnswersWhenLoopbackCountsAsPublic) {
    web::testing::set_loopback_public(true);
    server.serve_text("/doc.json", "{\"a\": [1, 2]}");
    auto c = context();
    auto r = get(c, "  " + url("/doc.json#part") + "\n");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(
        *r,
        (json{{"url", url("/doc.json")}, {"text", "{\"a\": [1, 2]}"}, {"json", {{"a", {1, 2}}}}}));
    EXPECT_EQ(r->dump().substr(0, 8), "{\"json\":");
    EXPECT_EQ(c.fetch_count, 1u);
    ASSERT_TRUE(c.fetch_start.has_value());
    // The request is anonymous: no credentials go with it.
    ASSERT_EQ(server.log().size(), 1u);
    EXPECT_EQ(server.log()[0].authorization, "");
    EXPECT_EQ(server.log()[0].path, "/doc.json");
}

TEST_F(PluginFetch, RedirectIntoThisComputerIsRefused) {
    web::testing::set_loopback_public(true);
    server.serve_text("/inside", "secret");
    server.redirect("/out", server.url("/inside"));
    auto c = context();
    auto r = get(c, url("/out"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), url("/out") + std::string(kNotPublic));
    EXPECT_EQ(server.count("/out"), 1u);
    EXPECT_EQ(server.count("/inside"), 0u);
}

TEST_F(PluginFetch, FailuresNameTheAddress) {
    web::testing::set_loopback_public(true);
    server.serve_text("/missing", "", 404);
    server.serve_text("/big", std::string(plugin_fetch::kMaxDocumentBytes + 1, 'x'));
    server.serve_text("/latin1", "caf\xE9");
    auto c = context();
    const std::pair<std::string, std::string> cases[] = {
        {"/missing", ": http status: 404"},
        {"/big", ": larger than 2097152 bytes"},
        {"/latin1", ": the answer isn't UTF-8 text"},
    };
    for (const auto& [path, tail] : cases) {
        auto r = get(c, url(path));
        ASSERT_FALSE(r) << path;
        EXPECT_EQ(r.error(), url(path) + tail);
    }
}

TEST_F(PluginFetch, CheckUrl) {
    const std::string long_address = "http://example.com/" + std::string(8200, 'a');
    const std::pair<std::string, std::string> refused[] = {
        {"http://127.0.0.1/", "http://127.0.0.1/" + std::string(kNotPublic)},
        {"http://localhost/", "http://localhost/" + std::string(kNotPublic)},
        {"http://10.1.2.3/x#f", "http://10.1.2.3/x" + std::string(kNotPublic)},
        // Shown redacted: a query's token stays out of the message.
        {"http://u:pw@10.1.2.3/x?token=abc#f",
         "http://10.1.2.3/x?\u2026" + std::string(kNotPublic)},
        {"  ", "url is required"},
        {"", "url is required"},
        {long_address, "the address is longer than 8192 characters"},
        {"ftp://x", "ftp://x: plugins fetch only http:// and https:// addresses"},
        {"file:///" + std::string(100, 'b'),
         "file:///" + std::string(72, 'b') + ": plugins fetch only http:// and https:// addresses"},
        {"http://169.254.169.254/latest",
         "http://169.254.169.254/latest: plugins fetch only from the internet, not this computer "
         "or the local network"},
        {"http://example.com/a b", "http://example.com/a b: the address has spaces in it"},
    };
    for (const auto& [address, message] : refused) {
        auto r = plugin_fetch::check_url(address);
        ASSERT_FALSE(r) << address;
        EXPECT_EQ(r.error(), message);
    }
    const std::pair<std::string, std::string> cleaned[] = {
        {" HTTPS://Example.com/A?b=1#frag ", "HTTPS://Example.com/A?b=1"},
        {"Http://example.com/", "Http://example.com/"},
        {"http://example.com/#", "http://example.com/"},
        {"http://example.com/" + std::string(8192 - 19, 'a'),
         "http://example.com/" + std::string(8192 - 19, 'a')},
    };
    for (const auto& [address, url] : cleaned) EXPECT_EQ(plugin_fetch::check_url(address), url);
}

TEST_F(PluginFetch, Answer) {
    const std::string u = "https://example.com/d";
    auto bom = plugin_fetch::answer(u, bytes_of("\xEF\xBB\xBF{\"k\": true}"));
    ASSERT_TRUE(bom);
    EXPECT_EQ(*bom, (json{{"url", u}, {"text", "{\"k\": true}"}, {"json", {{"k", true}}}}));
    auto spaced = plugin_fetch::answer(u, bytes_of(" [1, 2]"));
    ASSERT_TRUE(spaced);
    EXPECT_EQ(spaced->at("json"), json::array({1, 2}));
    EXPECT_EQ(spaced->at("text"), " [1, 2]");
    for (std::string_view no_json : {"[1, 2", "plain 1", "1", ""}) {
        auto r = plugin_fetch::answer(u, bytes_of(no_json));
        ASSERT_TRUE(r) << no_json;
        EXPECT_EQ(*r, (json{{"url", u}, {"text", no_json}})) << no_json;
    }
    EXPECT_EQ(plugin_fetch::answer(u, bytes_of("ok \xFF")).error(),
              u + ": the answer isn't UTF-8 text");
    const std::string big(plugin_fetch::kMaxDocumentBytes + 1, 'x');
    EXPECT_EQ(plugin_fetch::answer(u, bytes_of(big)).error(), u + ": larger than 2097152 bytes");
    EXPECT_TRUE(plugin_fetch::answer(u, bytes_of(big.substr(1))));
}

TEST_F(PluginFetch, ParametersWithoutAUrl) {
    auto c = context();
    for (const json& params : {json(), json::array({"http://example.com/"}), json::object(),
                               json{{"url", 5}}, json{{"url", " "}}}) {
        auto r = plugin_fetch::fetch(c, params);
        ASSERT_FALSE(r) << params.dump();
        EXPECT_EQ(r.error(), "url is required");
    }
    EXPECT_EQ(c.fetch_count, 0u);
}

TEST_F(PluginFetch, SixtyFourRequestsPerCallCachedOrNot) {
    web::testing::set_loopback_public(true);
    server.serve_text("/a", "A");
    server.serve_text("/b", "B");
    auto c = context();
    ASSERT_TRUE(get(c, url("/a")));
    ASSERT_TRUE(get(c, url("/b")));
    for (int i = 2; i < 64; ++i) ASSERT_TRUE(get(c, url(i % 2 ? "/b" : "/a"))) << i;
    EXPECT_EQ(c.fetch_count, 64u);
    EXPECT_EQ(server.count(), 2u);
    auto r = get(c, url("/a"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "a plugin call may fetch at most 64 documents");
    EXPECT_EQ(c.fetch_count, 64u);
    // A new call starts counting again.
    auto next = context();
    EXPECT_TRUE(get(next, url("/a")));
}

TEST_F(PluginFetch, CacheKeysByPluginAndAddressWithoutFragment) {
    web::testing::set_loopback_public(true);
    server.serve_text("/d", "doc");
    auto roads = context("acme.roads");
    auto rivers = context("acme.rivers");
    ASSERT_TRUE(get(roads, url("/d#one")));
    auto again = get(roads, url("/d#two"));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->at("url"), url("/d"));
    EXPECT_EQ(server.count(), 1u);
    EXPECT_EQ(plugin_fetch::testing::cache_entries(), 1u);
    ASSERT_TRUE(get(rivers, url("/d")));
    EXPECT_EQ(server.count(), 2u);
    EXPECT_EQ(plugin_fetch::testing::cache_entries(), 2u);
    // Accounted: each key plus the answer's weight, more than its text and
    // address; the two answers are alike and the keys differ by one letter.
    const std::uint64_t keys =
        ("acme.roads " + url("/d")).size() + ("acme.rivers " + url("/d")).size();
    const std::uint64_t both = plugin_fetch::testing::cache_bytes();
    EXPECT_GT(both, keys + 2 * (3 + url("/d").size()));
    plugin_fetch::testing::clear_cache();
    ASSERT_TRUE(get(roads, url("/d")));
    EXPECT_EQ(both, 2 * plugin_fetch::testing::cache_bytes() + 1);
}

TEST_F(PluginFetch, ParsedDocumentsCountWhatTheyHold) {
    web::testing::set_loopback_public(true);
    // "[{},{},...]": three bytes of text per value, yet each is a value, a
    // map and its allocation.
    const auto flat = [](std::size_t n) {
        std::string t = "[";
        for (std::size_t i = 0; i < n; ++i) t += i ? ",{}" : "{}";
        return t + "]";
    };
    const std::string small = flat(100000);
    const std::size_t most = (plugin_fetch::kMaxDocumentBytes - 2 + 1) / 3;
    const std::string largest = flat(most);
    ASSERT_LE(largest.size(), plugin_fetch::kMaxDocumentBytes);
    const std::string plain(small.size(), 'p');
    server.serve_text("/flat", small);
    server.serve_text("/plain", plain);
    server.serve_text("/largest", largest);
    auto c = context();
    auto r = get(c, url("/flat"));
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->at("json").size(), 100000u);
    const std::uint64_t flat_bytes = plugin_fetch::testing::cache_bytes();
    EXPECT_GT(flat_bytes, 10 * small.size());
    ASSERT_TRUE(get(c, url("/plain")));
    const std::uint64_t plain_bytes = plugin_fetch::testing::cache_bytes() - flat_bytes;
    EXPECT_GT(plain_bytes, plain.size());
    EXPECT_LT(plain_bytes, plain.size() + 1000);
    // The largest such document weighs more than the whole cache holds: it
    // is answered but not kept, and the entries before it stay.
    const std::uint64_t held = plugin_fetch::testing::cache_bytes();
    auto big = get(c, url("/largest"));
    ASSERT_TRUE(big) << big.error();
    EXPECT_EQ(big->at("json").size(), most);
    EXPECT_EQ(plugin_fetch::testing::cache_entries(), 2u);
    EXPECT_EQ(plugin_fetch::testing::cache_bytes(), held);
    ASSERT_TRUE(get(c, url("/largest")));
    EXPECT_EQ(server.count("/largest"), 2u);
}

TEST_F(PluginFetch, ErrorsShowTheAddressRedactedAnswersKeepIt) {
    web::testing::set_loopback_public(true);
    server.serve_text("/missing", "", 404);
    server.serve_text("/doc", "d");
    const std::string path = "/" + std::string(300, 'a');
    server.serve_text(path, "", 404);
    auto c = context();
    EXPECT_EQ(get(c, url("/missing?key=secret")).error(),
              url("/missing") + "?\u2026: http status: 404");
    auto long_error = get(c, url(path + "?key=secret")).error();
    EXPECT_EQ(long_error, web::redact(url(path)) + ": http status: 404");
    EXPECT_LT(long_error.size(), 300u);
    EXPECT_EQ(long_error.find("secret"), std::string::npos);
    auto ok = get(c, url("/doc?key=secret"));
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(ok->at("url"), url("/doc?key=secret"));
    EXPECT_EQ(plugin_fetch::answer(url("/doc?key=secret"), bytes_of("caf\xE9")).error(),
              url("/doc") + "?\u2026: the answer isn't UTF-8 text");
}

TEST_F(PluginFetch, AnswersAndErrorsExpire) {
    web::testing::set_loopback_public(true);
    server.serve_text("/ok", "fine");
    server.serve_text("/gone", "", 500);
    auto c = context();
    ASSERT_TRUE(get(c, url("/ok")));
    EXPECT_EQ(get(c, url("/gone")).error(), url("/gone") + ": http status: 500");
    EXPECT_EQ(get(c, url("/gone")).error(), url("/gone") + ": http status: 500");
    EXPECT_EQ(server.count("/gone"), 1u);

    plugin_fetch::testing::age_entries(29s);
    ASSERT_TRUE(get(c, url("/ok")));
    ASSERT_FALSE(get(c, url("/gone")));
    EXPECT_EQ(server.count(), 2u);
    plugin_fetch::testing::age_entries(1s);  // the error is 30 s old now
    server.serve_text("/gone", "back");
    auto back = get(c, url("/gone"));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->at("text"), "back");
    EXPECT_EQ(server.count("/gone"), 2u);
    EXPECT_EQ(server.count("/ok"), 1u);

    plugin_fetch::testing::age_entries(569s);  // "/ok" 599 s old: still held
    ASSERT_TRUE(get(c, url("/ok")));
    EXPECT_EQ(server.count("/ok"), 1u);
    plugin_fetch::testing::age_entries(1s);
    ASSERT_TRUE(get(c, url("/ok")));
    EXPECT_EQ(server.count("/ok"), 2u);

    // An entry from "the future" (the clock went back) has no age and stays.
    plugin_fetch::testing::age_entries(-1000s);
    ASSERT_TRUE(get(c, url("/ok")));
    EXPECT_EQ(server.count("/ok"), 2u);
}

TEST_F(PluginFetch, CallBudgetStopsMissesNotHits) {
    web::testing::set_loopback_public(true);
    server.serve_text("/held", "held");
    server.serve_text("/new", "new");
    auto first = context();
    ASSERT_TRUE(get(first, url("/held")));
    auto c = context();
    c.fetch_start = std::chrono::steady_clock::now() - 61s;
    auto hit = get(c, url("/held"));
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->at("text"), "held");
    auto miss = get(c, url("/new"));
    ASSERT_FALSE(miss);
    EXPECT_EQ(miss.error(),
              url("/new") + ": this plugin call's fetches took longer than 60 s in all");
    EXPECT_EQ(server.count("/new"), 0u);
    // Not cached: the next call fetches it.
    EXPECT_EQ(plugin_fetch::testing::cache_entries(), 1u);
    auto later = context();
    EXPECT_TRUE(get(later, url("/new")));
    EXPECT_EQ(c.fetch_count, 2u);
}

TEST_F(PluginFetch, OldestEntriesEvicted) {
    web::testing::set_loopback_public(true);
    server.fallback([](const httplib::Request& q, httplib::Response& r) {
        r.set_content(q.path, "text/plain");
    });
    const auto page = [&](int i) { return url("/p" + std::to_string(i)); };
    for (int i = 0; i < 257; i += 64) {
        auto c = context();
        for (int k = i; k < std::min(i + 64, 257); ++k) ASSERT_TRUE(get(c, page(k))) << k;
    }
    EXPECT_EQ(server.count(), 257u);
    EXPECT_EQ(plugin_fetch::testing::cache_entries(), 256u);
    auto c = context();
    ASSERT_TRUE(get(c, page(1)));  // held: refreshed to the newest end
    EXPECT_EQ(server.count(), 257u);
    ASSERT_TRUE(get(c, page(0)));  // the oldest went; fetched again, "/p2" goes
    EXPECT_EQ(server.count(), 258u);
    ASSERT_TRUE(get(c, page(1)));
    ASSERT_TRUE(get(c, page(3)));
    EXPECT_EQ(server.count(), 258u);
    ASSERT_TRUE(get(c, page(2)));
    EXPECT_EQ(server.count(), 259u);
    EXPECT_EQ(plugin_fetch::testing::cache_entries(), 256u);
}

TEST_F(PluginFetch, AccountedBytesBoundTheCache) {
    web::testing::set_loopback_public(true);
    // Documents of 2 MiB count that, their address and their key each: seven
    // fit in 16 MiB.
    const std::string mib(plugin_fetch::kMaxDocumentBytes, 'm');
    server.fallback(
        [&](const httplib::Request&, httplib::Response& r) { r.set_content(mib, "text/plain"); });
    auto c = context();
    for (int i = 0; i < 9; ++i) ASSERT_TRUE(get(c, url("/m" + std::to_string(i)))) << i;
    EXPECT_EQ(plugin_fetch::testing::cache_entries(), 7u);
    EXPECT_LE(plugin_fetch::testing::cache_bytes(), plugin_fetch::kMaxCacheBytes);
    ASSERT_TRUE(get(c, url("/m8")));
    EXPECT_EQ(server.count(), 9u);
    ASSERT_TRUE(get(c, url("/m0")));
    EXPECT_EQ(server.count(), 10u);
}

}  // namespace orvella::engine::plugin_fetch_test
