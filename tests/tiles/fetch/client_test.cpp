// The web fetch against loopback servers: markers, statuses, redirects,
// ranges and tails, size limits, the connect-time address check, local
// reads and MBTiles hand-off.
#include "tiles/fetch/client.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "base/text.hpp"
#include "temp_dir.hpp"
#include "tiles/fetch/earthdata.hpp"
#include "tiles/fetch/keyed_store.hpp"
#include "tiles/fetch/loopback_server.hpp"

namespace orvella::tiles::fetch {
namespace client_test_cases {

using tests::LoopbackServer;
using tests::NoProxies;

// The test seams back to their defaults at the end of each test.
struct SeamReset {
    ~SeamReset() {
        testing::set_resolve_overrides({});
        testing::set_loopback_public(false);
        set_mbtiles_reader(nullptr);
        earthdata::clear_token();
    }
};

std::string pattern(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7) % 26);
    return s;
}

std::string as_text(const FetchOutcome& out) {
    return out.body ? std::string(out.body->begin(), out.body->end())
                    : "<error: " + out.error.message + ">";
}

// A file served by ranges, except suffix ranges ("bytes=-N"), which get 501.
LoopbackServer::Handler no_suffix_ranges(std::string body) {
    return [body = std::move(body)](const httplib::Request& q, httplib::Response& r) {
        if (q.get_header_value("Range").rfind("bytes=-", 0) == 0) {
            r.status = 501;
            return;
        }
        LoopbackServer::answer_range(q, r, body);
    };
}

class FetchUrl : public ::testing::Test {
  protected:
    NoProxies no_proxies;
    SeamReset seams;
    LoopbackServer server;
    FetchClient client{ClientSettings{.seconds = 10}};

    FetchOutcome get(const std::string& address) { return fetch_url(client, address); }
    std::vector<std::string> ranges() {
        std::vector<std::string> out;
        for (const auto& l : server.log()) out.push_back(l.range);
        return out;
    }
};

TEST_F(FetchUrl, MarkersBecomeRangeHeaders) {
    const std::string body = pattern(200);
    server.serve_bytes("/f", body);
    struct Case {
        const char* suffix;
        const char* range;
        std::string want;
    };
    const Case cases[] = {
        {"#orvella-range=10-19", "bytes=10-19", body.substr(10, 10)},
        {"#orvella-tail=16", "bytes=-16", body.substr(184)},
        {"#orvella-range=1-2#orvella-range=3-4", "bytes=3-4", body.substr(3, 2)},
        {"#orvella-range=9-5", "", body},
        {"#orvella-range=5-", "", body},
        {"#orvella-tail=0", "", body},
        {"#orvella-tail=+", "", body},
        {"", "", body},
    };
    for (const auto& c : cases) {
        server.clear_log();
        auto out = get(server.url("/f") + c.suffix);
        EXPECT_EQ(as_text(out), c.want) << c.suffix;
        auto log = server.log();
        ASSERT_EQ(log.size(), 1u) << c.suffix;
        EXPECT_EQ(log[0].range, c.range) << c.suffix;
        EXPECT_EQ(log[0].accept_encoding == "identity", *c.range != '\0') << c.suffix;
    }
}

TEST_F(FetchUrl, SizeLimits) {
    server.serve_text("/100", pattern(100));
    server.serve_text("/101", pattern(101));
    EXPECT_EQ(as_text(get("orvella-download-limit:100:" + server.url("/100"))), pattern(100));
    auto over = get("orvella-download-limit:100:" + server.url("/101"));
    EXPECT_EQ(over.error.message, "larger than 100 bytes");
    EXPECT_FALSE(over.error.status);
    EXPECT_EQ(as_text(get("orvella-download:" + server.url("/101"))), pattern(101));
    // Not a number: the whole text is the address, which is no web address.
    const auto not_a_number = get("orvella-download-limit:x:" + server.url("/100"));
    EXPECT_FALSE(not_a_number.ok());
    EXPECT_EQ(not_a_number.error.message.find("larger than"), std::string::npos)
        << not_a_number.error.message;
    EXPECT_EQ(server.count("/100"), 1u);  // only the first fetch reached it
}

TEST_F(FetchUrl, StatusesAndUserAgent) {
    std::string agent;
    server.get("/ua", [&](const httplib::Request& q, httplib::Response& r) {
        agent = q.get_header_value("User-Agent");
        r.set_content("ok", "text/plain");
    });
    server.serve_text("/404", "gone", 404);
    server.serve_text("/500", "bad", 500);
    server.serve_text("/204", "", 204);
    server.get("/nolocation",
               [](const httplib::Request&, httplib::Response& r) { r.status = 302; });
    EXPECT_EQ(as_text(get(server.url("/ua"))), "ok");
    EXPECT_EQ(agent, "Orvella/0.4.0 (+https://orvella.dev)");
    EXPECT_EQ(agent, user_agent());
    auto missing = get(server.url("/404"));
    EXPECT_EQ(missing.error.message, "http status: 404");
    EXPECT_EQ(missing.error.status, std::optional<std::uint16_t>(404));
    EXPECT_EQ(get(server.url("/500")).error.status, std::optional<std::uint16_t>(500));
    auto empty = get(server.url("/204") + "#orvella-range=10-20");
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(empty.body->empty());
    EXPECT_EQ(get(server.url("/nolocation")).error.message, "a redirect with no Location");
}

TEST_F(FetchUrl, RedirectsFiveFollowedSixthFails) {
    server.serve_text("/end", "arrived");
    for (int i = 0; i < 6; ++i) {
        // Relative and absolute Locations alternate.
        std::string next = i == 5 ? "/end" : "/r" + std::to_string(i + 1);
        server.redirect("/r" + std::to_string(i), i % 2 ? next : server.url(next));
    }
    EXPECT_EQ(as_text(get(server.url("/r1"))), "arrived");
    server.clear_log();
    EXPECT_EQ(get(server.url("/r0")).error.message, "too many redirects");
    EXPECT_EQ(server.count("/end"), 0u);
    server.redirect("/dots", "../a/../end?x=1");
    EXPECT_EQ(as_text(get(server.url("/dots"))), "arrived");
}

TEST_F(FetchUrl, RangeIgnoredByTheServer) {
    server.serve_text("/p100", pattern(100));
    server.serve_text("/p101", pattern(101));
    EXPECT_EQ(as_text(get(server.url("/p100") + "#orvella-range=0-99")), pattern(100));
    EXPECT_EQ(get(server.url("/p101") + "#orvella-range=0-99").error.message,
              server.url("/p101") + ": the server doesn't answer byte-range requests");
    EXPECT_EQ(get(server.url("/p100") + "#orvella-range=10-99").error.message,
              server.url("/p100") + ": the server doesn't answer byte-range requests");
}

TEST_F(FetchUrl, TailRefusedLeadsToProbeThenRange) {
    const std::string body = pattern(60);
    server.get("/nosuffix", no_suffix_ranges(body));
    EXPECT_EQ(as_text(get(server.url("/nosuffix") + "#orvella-tail=100")), body);
    EXPECT_EQ(ranges(), (std::vector<std::string>{"bytes=-100", "bytes=0-0", "bytes=0-59"}));
    server.clear_log();
    EXPECT_EQ(as_text(get(server.url("/nosuffix") + "#orvella-tail=16")), body.substr(44));
    EXPECT_EQ(ranges(), (std::vector<std::string>{"bytes=-16", "bytes=0-0", "bytes=44-59"}));
}

TEST_F(FetchUrl, ProbeAnswersThatRefuseRanges) {
    // (status, Content-Range) answered to the probe.
    const std::pair<int, const char*> probes[] = {
        {200, nullptr},       {206, nullptr},        {206, "bytes 0-0/0"},
        {206, "bytes 0-0/*"}, {206, "bytes 5-5/60"},
    };
    for (const auto& [status, header] : probes) {
        server.get("/probe", [status, header](const httplib::Request& q, httplib::Response& r) {
            if (q.get_header_value("Range").rfind("bytes=-", 0) == 0) {
                r.status = 501;
                return;
            }
            r.status = status;
            if (header) r.set_header("Content-Range", header);
            r.set_content("x", "application/octet-stream");
        });
        EXPECT_EQ(get(server.url("/probe") + "#orvella-tail=10").error.message,
                  server.url("/probe") + ": the server doesn't answer byte-range requests")
            << status << " " << (header ? header : "-");
    }
}

TEST_F(FetchUrl, TailAnsweredWithTheWholeResource) {
    server.serve_text("/whole", pattern(60));
    EXPECT_EQ(as_text(get(server.url("/whole") + "#orvella-tail=100")), pattern(60));
    EXPECT_EQ(get(server.url("/whole") + "#orvella-tail=16").error.message,
              server.url("/whole") + ": the server doesn't answer byte-range requests");
}

TEST_F(FetchUrl, PartialAnswersMustNameTheBytesAsked) {
    const std::string body = pattern(100);
    struct Case {
        const char* range;       // asked
        const char* named;       // Content-Range answered
        std::size_t first, len;  // bytes sent
        bool ok;
    };
    const Case cases[] = {
        {"10-19", "bytes 10-19/100", 10, 10, true},
        {"10-19", "bytes 11-20/100", 11, 10, false},  // shifted
        {"10-19", "bytes 10-19/100", 10, 5, false},   // cut short
        {"10-19", "bytes 10-29/100", 10, 20, false},  // more than asked
        {"90-119", "bytes 90-99/100", 90, 10, true},  // short only at the end
        {"10-19", "bytes 10-15/100", 10, 6, false},   // short before the end
        {"10-19", "bytes 10-19/*", 10, 10, true},
        {"10-19", "bytes 10-15/*", 10, 6, false},  // short, and no total shows the end
        {"10-19", "10-19/100", 10, 10, false},
        {"10-19", nullptr, 10, 10, false},
    };
    for (const auto& c : cases) {
        server.get("/skew", [&](const httplib::Request&, httplib::Response& r) {
            r.status = 206;
            if (c.named) r.set_header("Content-Range", c.named);
            r.set_content(body.substr(c.first, c.len), "application/octet-stream");
        });
        auto out = get(server.url("/skew") + "#orvella-range=" + c.range);
        EXPECT_EQ(out.ok(), c.ok) << c.range << " " << (c.named ? c.named : "-") << " "
                                  << out.error.message;
        if (!c.ok)
            EXPECT_EQ(out.error.message,
                      server.url("/skew") + ": the server answered with the wrong byte range");
    }
    // A tail must end at the end of the resource and start where it says.
    server.get("/tail", [&](const httplib::Request&, httplib::Response& r) {
        r.status = 206;
        r.set_header("Content-Range", "bytes 80-89/100");
        r.set_content(body.substr(80, 10), "application/octet-stream");
    });
    EXPECT_FALSE(get(server.url("/tail") + "#orvella-tail=10").ok());
    // A tail with an unknown total can't be placed.
    server.get("/tail", [&](const httplib::Request&, httplib::Response& r) {
        r.status = 206;
        r.set_header("Content-Range", "bytes 90-99/*");
        r.set_content(body.substr(90, 10), "application/octet-stream");
    });
    EXPECT_EQ(get(server.url("/tail") + "#orvella-tail=10").error.message,
              server.url("/tail") + ": the server answered with the wrong byte range");
    server.get("/tail", [&](const httplib::Request&, httplib::Response& r) {
        r.status = 206;
        r.set_header("Content-Range", "bytes 90-99/100");
        r.set_content(body.substr(90, 10), "application/octet-stream");
    });
    EXPECT_EQ(as_text(get(server.url("/tail") + "#orvella-tail=10")), body.substr(90));
}

TEST_F(FetchUrl, MessagesQuoteAddressesWithoutSecrets) {
    server.serve_text("/p", pattern(50));
    auto out = get("http://user:secret@127.0.0.1:" + std::to_string(server.port()) +
                   "/p?key=hidden#orvella-range=5-9");
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error.message,
              server.url("/p") + "?\u2026: the server doesn't answer byte-range requests");
    EXPECT_EQ(out.error.message.find("secret"), std::string::npos);
    EXPECT_EQ(out.error.message.find("hidden"), std::string::npos);
}

TEST_F(FetchUrl, PublicNameResolvingToThisComputerIsRefused) {
    server.serve_text("/f", "data");
    const std::string port = std::to_string(server.port());
    testing::set_resolve_overrides({"tiles.test:" + port + ":127.0.0.1"});
    auto out = get(server.url_as("tiles.test", "/f"));
    EXPECT_EQ(
        out.error.message,
        "tiles.test resolves to this computer or the local network, which isn't fetched from here");
    EXPECT_EQ(server.count(), 0u);
    // With loopback counted as public the same name is fetched.
    testing::set_loopback_public(true);
    EXPECT_EQ(as_text(get(server.url_as("tiles.test", "/f"))), "data");
}

TEST_F(FetchUrl, RedirectFromPublicNameIntoLocalNetworkIsRefused) {
    server.serve_text("/inside", "secret");
    server.redirect("/start", server.url("/inside"));
    testing::set_resolve_overrides({"tiles.test:" + std::to_string(server.port()) + ":127.0.0.1"});
    testing::set_loopback_public(true);
    auto out = get(server.url_as("tiles.test", "/start"));
    EXPECT_EQ(out.error.message,
              server.url("/inside") + ": a document on the web can't point into the local network");
    EXPECT_EQ(server.count("/start"), 1u);
    EXPECT_EQ(server.count("/inside"), 0u);
}

// Addresses that are never fetched are refused at connect time whatever the
// name: a local-looking name that resolves to the metadata service or to
// 0.0.0.0 never gets a socket.
TEST_F(FetchUrl, NeverAddressesRefusedUnderLocalNames) {
    const std::string port = std::to_string(server.port());
    testing::set_resolve_overrides(
        {"meta.internal:" + port + ":169.254.169.254", "x.local:" + port + ":0.0.0.0"});
    for (const char* host : {"meta.internal", "x.local"}) {
        auto out = get(server.url_as(host, "/f"));
        EXPECT_EQ(
            out.error.message,
            std::string(host) +
                " resolves to this computer or the local network, which isn't fetched from here");
    }
    EXPECT_EQ(server.count(), 0u);
}

// Signed S3 requests over plain http carry keys in clear: only a socket in
// this computer or the local network may receive them, whatever the name.
// Their headers go with the size probe and the range after a 501 too.
TEST_F(FetchUrl, SignedPlainHttpRequestsStayLocal) {
    const std::string endpoint = "http://minio.local:" + std::to_string(server.port());
    tests::KeyedStore store("local-store", endpoint);
    testing::set_resolve_overrides({"minio.local:" + std::to_string(server.port()) + ":127.0.0.1"});
    const std::string body = pattern(60);
    server.get("/b/k", no_suffix_ranges(body));
    EXPECT_EQ(as_text(get(endpoint + "/b/k#orvella-tail=16")), body.substr(44));
    EXPECT_EQ(ranges(), (std::vector<std::string>{"bytes=-16", "bytes=0-0", "bytes=44-59"}));
    for (const auto& l : server.log())
        EXPECT_EQ(l.authorization.rfind("AWS4-HMAC-SHA256 ", 0), 0u) << l.range;
    // The same name at a public address is refused before any byte is sent.
    server.clear_log();
    testing::set_loopback_public(true);
    EXPECT_EQ(
        get(endpoint + "/b/k").error.message,
        "minio.local resolves to a public address, and S3 keys aren't sent there over plain http");
    EXPECT_EQ(server.count(), 0u);
    // An unsigned request to the same place is not held back.
    EXPECT_EQ(as_text(get("orvella-anonymous:" + endpoint + "/b/k")), body);
}

// The proxy chosen from the environment is the only one: libcurl's own
// reading of no_proxy plays no part.
TEST_F(FetchUrl, RequestsGoThroughTheProxyOfTheEnvironment) {
    LoopbackServer proxy;
    server.serve_text("/direct", "direct");
    tests::ScopedEnv http_proxy("http_proxy", proxy.url(""));
    tests::ScopedEnv no_proxy_lower("no_proxy", "localhost");
    tests::ScopedEnv no_proxy_upper("NO_PROXY", std::nullopt);
    // The proxy is asked for the whole address of a public-looking name.
    get("http://tiles.example.com/t/1.png?k=v");
    ASSERT_EQ(proxy.count(), 1u);
    EXPECT_EQ(proxy.log()[0].path, "http://tiles.example.com/t/1.png");
    EXPECT_EQ(server.count(), 0u);
    // A host in no_proxy goes direct.
    EXPECT_EQ(as_text(get(server.url_as("localhost", "/direct"))), "direct");
    EXPECT_EQ(proxy.count(), 1u);
}

TEST_F(FetchUrl, PublicOnlyClientRefusesThisComputer) {
    server.serve_text("/f", "data");
    FetchClient only = FetchClient::public_only(5, 0);
    EXPECT_TRUE(only.settings().public_only);
    for (const char* host : {"localhost", "127.0.0.1"}) {
        auto out = fetch_url(only, server.url_as(host, "/f"));
        EXPECT_EQ(
            out.error.message,
            std::string(host) +
                " resolves to this computer or the local network, which isn't fetched from here");
    }
    EXPECT_EQ(server.count(), 0u);
    EXPECT_EQ(as_text(get(server.url("/f"))), "data");
}

TEST_F(FetchUrl, TimeOutMessageSaysTimedOut) {
    server.get("/slow", [](const httplib::Request&, httplib::Response& r) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        r.set_content("late", "text/plain");
    });
    FetchClient quick(ClientSettings{.seconds = 0, .nanos = 200'000'000});
    auto out = fetch_url(quick, server.url("/slow"));
    ASSERT_FALSE(out.ok());
    EXPECT_NE(out.error.message.find("timed out"), std::string::npos) << out.error.message;
}

// One limit for the whole exchange: a chain of redirects whose hops each
// fit the limit alone fails once their sum passes it.
TEST_F(FetchUrl, RedirectChainSharesOneDeadline) {
    constexpr int kHops = 4;
    for (int i = 0; i < kHops; ++i) {
        const std::string next = i + 1 < kHops ? "/hop" + std::to_string(i + 1) : "/end";
        server.get("/hop" + std::to_string(i),
                   [next](const httplib::Request&, httplib::Response& r) {
                       std::this_thread::sleep_for(std::chrono::milliseconds(400));
                       r.status = 302;
                       r.set_header("Location", next);
                   });
    }
    server.serve_text("/end", "arrived");
    FetchClient one_second(ClientSettings{.seconds = 1});
    auto out = fetch_url(one_second, server.url("/hop0"));
    ASSERT_FALSE(out.ok());
    EXPECT_NE(out.error.message.find("timed out"), std::string::npos) << out.error.message;
    EXPECT_EQ(server.count("/end"), 0u);
    EXPECT_LT(server.count(), static_cast<std::size_t>(kHops));
    // Each hop alone fits the limit: the chain ends when nothing is shared.
    FetchClient ample(ClientSettings{.seconds = 10});
    EXPECT_EQ(as_text(fetch_url(ample, server.url("/hop0"))), "arrived");
}

TEST_F(FetchUrl, PassedDeadlineFailsBeforeConnecting) {
    server.serve_text("/f", "data");
    const auto passed = std::chrono::steady_clock::now() - std::chrono::milliseconds(1);
    auto out = detail::fetch_web_until(client, server.url("/f"), passed);
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error.message, "the request timed out");
    EXPECT_EQ(server.count(), 0u);
    // The same address within a deadline still to come is fetched.
    EXPECT_EQ(
        as_text(detail::fetch_web_until(
            client, server.url("/f"), std::chrono::steady_clock::now() + std::chrono::seconds(10))),
        "data");
}

// A redirect's Location may be of any length: the message quotes its start.
TEST_F(FetchUrl, LongRedirectTargetsAreCutInMessages) {
    const std::string target = "http://169.254.169.254/" + std::string(5000, 'p');
    server.redirect("/long", target);
    auto out = get(server.url("/long"));
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error.message,
              base::text::quoted_prefix(target, 200) + ": that address is never fetched");
}

TEST_F(FetchUrl, EarthdataTokenStaysAwayFromOtherHosts) {
    earthdata::set_token("tok");
    server.serve_text("/f", "x");
    ASSERT_TRUE(get(server.url("/f")).ok());
    ASSERT_EQ(server.log().size(), 1u);
    EXPECT_EQ(server.log()[0].authorization, "");
}

TEST_F(FetchUrl, SharedClientAcrossThreads) {
    for (int i = 0; i < 8; ++i) server.serve_text("/t" + std::to_string(i), pattern(1000 + i));
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 10; ++i)
                if (as_text(fetch_url(client, server.url("/t" + std::to_string((t + i) % 8)))) ==
                    pattern(1000 + (t + i) % 8))
                    ++good;
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(good.load(), 80);
}

TEST(FetchLocal, ReadsRangesOfLocalFiles) {
    tests::TempDir dir;
    const auto path = (dir.dir / "f.bin").string();
    const std::string body = pattern(300);
    std::ofstream(path, std::ios::binary) << body;
    FetchClient client(ClientSettings{});
    auto text = [&](const std::string& a) { return as_text(fetch_url(client, a)); };
    EXPECT_EQ(text("local-file:" + path + "#orvella-range=0-126"), body.substr(0, 127));
    EXPECT_EQ(text("local-file:file://" + path + "#orvella-range=250-400"), body.substr(250));
    EXPECT_EQ(text("local-file:" + path + "#orvella-range=400-500"), "");
    EXPECT_EQ(text("local-file:" + path + "#orvella-range=0-18446744073709551615"), body);
    EXPECT_EQ(fetch_url(client, "local-file:" + path).error.message,
              "a local read without a range");
    EXPECT_EQ(fetch_url(client, "local-file:" + path + ".none#orvella-range=0-1").error.message,
              path + ".none: No such file or directory");
}

// Only regular files are read, and no read holds more than a download may:
// a device or a FIFO would otherwise fill memory or hold the thread for good.
TEST(FetchLocal, OnlyRegularFilesWithinTheDownloadLimit) {
    tests::TempDir dir;
    FetchClient client(ClientSettings{});
    EXPECT_EQ(fetch_url(client, "local-file:/dev/zero#orvella-range=0-18446744073709551615")
                  .error.message,
              "/dev/zero: not a regular file");
    const auto fifo = (dir.dir / "pipe").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(fetch_url(client, "local-file:" + fifo + "#orvella-range=0-9").error.message,
              fifo + ": not a regular file");
    EXPECT_EQ(
        fetch_url(client, "local-file:" + dir.dir.string() + "#orvella-range=0-9").error.message,
        dir.dir.string() + ": not a regular file");
    // A sparse file longer than the limit: a range past the limit fails at
    // once, one within it is read.
    const auto big = (dir.dir / "sparse.bin").string();
    std::ofstream(big, std::ios::binary).close();
    std::filesystem::resize_file(big, (512ull << 20) + 10);
    EXPECT_EQ(fetch_url(client, "local-file:" + big + "#orvella-range=0-18446744073709551615")
                  .error.message,
              "larger than 536870912 bytes");
    EXPECT_EQ(fetch_url(client, "local-file:" + big + "#orvella-range=5-536870917").error.message,
              "larger than 536870912 bytes");
    auto tail =
        fetch_url(client, "local-file:" + big + "#orvella-range=536870900-18446744073709551615");
    ASSERT_TRUE(tail.ok()) << tail.error.message;
    EXPECT_EQ(tail.body->size(), 22u);
}

TEST(FetchMbtiles, HandedToTheInstalledReader) {
    SeamReset seams;
    FetchClient client(ClientSettings{});
    EXPECT_EQ(fetch_url(client, "mbtiles:3/2/1@/x.mbtiles").error.message,
              "mbtiles:3/2/1@/x.mbtiles: MBTiles archives aren't read here");
    std::string seen;
    set_mbtiles_reader([&](std::string_view a) {
        seen = a;
        return FetchOutcome{Bytes{1, 2, 3}, {}};
    });
    auto out = fetch_url(client, "mbtiles:3/2/1@file:///x.mbtiles");
    EXPECT_EQ(seen, "mbtiles:3/2/1@file:///x.mbtiles");
    EXPECT_EQ(out.body, (Bytes{1, 2, 3}));
}

// Each attempt of an exchange is given what remains of its one limit.
TEST(FetchClientDeadline, AttemptsGetTheTimeThatRemains) {
    using std::chrono::microseconds;
    using std::chrono::milliseconds;
    const auto now = std::chrono::steady_clock::now();
    const std::pair<std::chrono::steady_clock::duration, std::optional<long>> cases[] = {
        {milliseconds(120'000), 120'000}, {milliseconds(1500) + microseconds(1), 1501},
        {microseconds(400), 1},           {milliseconds(0), std::nullopt},
        {-milliseconds(5), std::nullopt},
    };
    for (const auto& [left, want] : cases) {
        SCOPED_TRACE(std::chrono::duration_cast<microseconds>(left).count());
        EXPECT_EQ(detail::remaining_ms(now + left, now), want);
    }
}

}  // namespace client_test_cases
}  // namespace orvella::tiles::fetch
