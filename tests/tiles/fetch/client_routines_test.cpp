#include "tiles/fetch/client_routines.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "scoped_env.hpp"
#include "tiles/fetch/entry.hpp"
#include "tiles/fetch/loopback_server.hpp"

namespace orvella::tiles {
namespace client_routines_tests {

using Json = nlohmann::json;

std::string repeat(std::string_view unit, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += unit;
    return out;
}

TEST(CatalogueRoutines, CheckCountry) {
    EXPECT_EQ(geoboundaries::check_country("che").value(), "CHE");
    EXPECT_EQ(geoboundaries::check_country("KeN").value(), "KEN");
    for (const char* bad : {"CH", "CHEE", "C1E", " CHE", "",
                            "\xC3\x84"
                            "B"}) {
        const auto r = geoboundaries::check_country(bad);
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error(), std::string("'") + bad +
                                 "': a country is its three-letter ISO code (such as CHE or KEN)");
    }
}

TEST(CatalogueRoutines, ReadBoundary) {
    using P = std::pair<std::string, std::string>;
    EXPECT_EQ(
        geoboundaries::read_boundary(Json{{"boundaryISO", "che"}, {"boundaryName", "Switzerland"}}),
        (P{"CHE", "Switzerland"}));
    // 150 characters (two bytes each) keep 100 characters.
    const auto long_name = geoboundaries::read_boundary(
        Json{{"boundaryISO", "FRA"}, {"boundaryName", repeat("\xC3\xA9", 150)}});
    ASSERT_TRUE(long_name);
    EXPECT_EQ(long_name->second, repeat("\xC3\xA9", 100));
    const Json dropped[] = {
        Json{{"boundaryISO", "CHE"}},
        Json{{"boundaryISO", "CHE"}, {"boundaryName", 3}},
        Json{{"boundaryISO", "CH"}, {"boundaryName", "x"}},
        Json{{"boundaryISO", 756}, {"boundaryName", "x"}},
        Json::array({"CHE", "x"}),
        Json("CHE"),
    };
    for (const auto& d : dropped) EXPECT_FALSE(geoboundaries::read_boundary(d)) << d.dump();
}

TEST(CatalogueRoutines, CheckName) {
    EXPECT_EQ(source_coop::check_name(repeat("A", 100)).value(), repeat("A", 100));
    EXPECT_EQ(source_coop::check_name("Some.Org_1-x").value(), "Some.Org_1-x");
    for (const std::string& bad : {repeat("a", 101), std::string(), std::string(".hidden"),
                                   std::string("a b"), std::string("a/b"), std::string(" a")}) {
        const auto r = source_coop::check_name(bad);
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error(), "'" + bad + "' isn't a Source Cooperative account or product");
    }
}

TEST(CatalogueRoutines, ReadProduct) {
    Json tags = Json::array();
    for (int i = 0; i < 30; ++i) tags.push_back("t" + std::to_string(i));
    const Json element{{"account_id", "acct"},
                       {"product_id", "prod"},
                       {"title", "   "},
                       {"description", repeat("d", 700)},
                       {"metadata", {{"tags", tags}}}};
    const auto p = source_coop::read_product(element);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->account_id, "acct");
    EXPECT_EQ(p->product_id, "prod");
    EXPECT_EQ(p->title, "prod");  // blanks only: the product id
    EXPECT_EQ(p->description, repeat("d", 600));
    ASSERT_EQ(p->tags.size(), 20u);
    EXPECT_EQ(p->tags.front(), "t0");
    EXPECT_EQ(p->tags.back(), "t19");

    // Title kept untrimmed, cut to 200 characters; non-text tags skipped, long ones cut to 40.
    const Json second{{"account_id", "a"},
                      {"product_id", "b"},
                      {"title", "  " + repeat("\xE2\x82\xAC", 250)},
                      {"metadata", {{"tags", Json::array({1, repeat("x", 50), nullptr, "y"})}}}};
    const auto q = source_coop::read_product(second);
    ASSERT_TRUE(q);
    EXPECT_EQ(q->title, "  " + repeat("\xE2\x82\xAC", 198));
    EXPECT_EQ(q->tags, (std::vector<std::string>{repeat("x", 40), "y"}));
    EXPECT_EQ(q->description, "");

    const Json dropped[] = {
        Json{{"account_id", "acct"}, {"product_id", ".prod"}},
        Json{{"account_id", "acct"}},
        Json{{"account_id", "a c"}, {"product_id", "p"}},
        Json{{"account_id", 1}, {"product_id", "p"}},
        Json::array(),
    };
    for (const auto& d : dropped) EXPECT_FALSE(source_coop::read_product(d)) << d.dump();

    const auto no_tags =
        source_coop::read_product(Json{{"account_id", "a"}, {"product_id", "b"}, {"metadata", 5}});
    ASSERT_TRUE(no_tags);
    EXPECT_TRUE(no_tags->tags.empty());
    EXPECT_EQ(no_tags->title, "b");
}

TEST(CatalogueRoutines, JsonWithGeometryAndLinks) {
    const Json array =
        Json::parse(R"([{"geometry": {}}, {"geometry": null}, 3, {"geometry": [1]}, {"id": 1},
                                       {"geometry": {"type": "Point"}, "id": 2}])");
    const auto kept = fetch::json_with_geometry(array);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0], array[0]);
    EXPECT_EQ(kept[1], array[5]);
    EXPECT_TRUE(fetch::json_with_geometry(Json::object()).empty());

    const Json up = Json{{"rel", "up"}, {"href", "u"}};
    EXPECT_EQ(fetch::json_link_with_rel("up", up), &up);
    EXPECT_EQ(fetch::json_link_with_rel("up", Json{{"rel", "Up"}}), nullptr);
    EXPECT_EQ(fetch::json_link_with_rel("up", Json{{"rel", Json::array({"up"})}}), nullptr);
    EXPECT_EQ(fetch::json_link_with_rel("up", Json("up")), nullptr);
    EXPECT_EQ(fetch::json_link_with_rel("", Json{{"href", "x"}}), nullptr);
}

TEST(CatalogueRoutines, ComponentProjections) {
    // Two pixels of three bands; the third pixel lies outside the buffer.
    const std::vector<float> samples{1, 2, 3, 4, 5, 6, 7};
    const std::vector<double> means{1, 1, 1};
    const std::vector<std::vector<double>> components{{1, 0, 0}, {0.5, 0.5}, {}};
    const auto out = embeddings::component_projections(samples, 3, 3, means, components);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0][0], 0.0);
    EXPECT_EQ(out[0][1], 3.0);
    EXPECT_EQ(out[1][0], 0.5);  // (0 + 1) * 0.5
    EXPECT_EQ(out[1][1], 3.5);  // (3 + 4) * 0.5
    EXPECT_EQ(out[2][0], 0.0);  // no bands
    EXPECT_FALSE(std::signbit(out[2][0]));
    for (const auto& c : out) {
        EXPECT_EQ(c[2], 0.0);
        EXPECT_TRUE(std::signbit(c[2]));  // outside the buffer: -0.0
    }
    // Fewer means than bands: only as many bands count.
    const auto two =
        embeddings::component_projections(samples, 3, 1, std::vector<double>{0.0}, {{1, 1, 1}});
    EXPECT_EQ(two[0][0], 1.0);
    // A pixel count whose buffer offset would overflow stays outside the buffer.
    const auto huge = embeddings::component_projections(samples, SIZE_MAX / 2, 3, means, {{1}});
    EXPECT_TRUE(std::signbit(huge[0][2]));
}

TEST(CatalogueRoutines, StretchToBytes) {
    std::vector<double> ramp;
    for (int i = 0; i <= 100; ++i) ramp.push_back(i);
    // The same values in falling order: the percentiles come from the values, not the positions.
    const std::vector<double> falling(ramp.rbegin(), ramp.rend());
    const auto out =
        embeddings::stretch_to_bytes({ramp, {5, 5, 5}, {}, {1.0, std::nan(""), 2.0}, falling});
    ASSERT_EQ(out.size(), 5u);
    // lo = 2, hi = 98.
    EXPECT_EQ(out[0][0], 0);
    EXPECT_EQ(out[0][2], 0);
    EXPECT_EQ(out[0][50], 128);  // 0.5 x 255 = 127.5, half away from zero
    EXPECT_EQ(out[0][98], 255);
    EXPECT_EQ(out[0][100], 255);
    EXPECT_EQ(out[1], (std::vector<std::uint8_t>{0, 0, 0}));
    EXPECT_TRUE(out[2].empty());
    EXPECT_EQ(out[3].size(), 3u);
    EXPECT_EQ(out[3][1], 0);  // NaN never becomes a stray byte
    EXPECT_EQ(out[4][0], 255);
    EXPECT_EQ(out[4][2], 255);
    EXPECT_EQ(out[4][50], 128);
    EXPECT_EQ(out[4][98], 0);
    EXPECT_EQ(out[4][100], 0);
}

TEST(CatalogueRoutines, LocationsJson) {
    const std::vector<std::pair<double, double>> points{
        {7.1234565, 46.5}, {12.3456789, 1e303}, {std::nan(""), 1}};
    const auto out = routing::locations_json(points);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].dump(), R"({"lat":46.5,"lon":7.123457})");
    EXPECT_EQ(out[1]["lon"].get<double>(), 12.345679);
    EXPECT_TRUE(out[1]["lat"].is_null());  // not finite after rounding
    EXPECT_TRUE(out[2]["lon"].is_null());
    EXPECT_EQ(out[2]["lat"].get<double>(), 1.0);
}

// No proxy may stand between the tests and their loopback server.
struct NoProxies {
    tests::ScopedEnv a{"http_proxy", std::nullopt}, b{"HTTP_PROXY", std::nullopt},
        c{"https_proxy", std::nullopt}, d{"HTTPS_PROXY", std::nullopt},
        e{"all_proxy", std::nullopt}, f{"ALL_PROXY", std::nullopt};
};

// Counts the fetches in flight on the client side, where the bound lives (a
// server's own thread pool could hide a ninth fetch in its accept queue).
struct FetchCounter {
    std::atomic<int> running{0};
    std::atomic<int> most{0};
    void enter() {
        const int now = ++running;
        int seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
    }
    void leave() { --running; }
};

TEST(CatalogueFetchParallel, BoundedWorkersAndAnswersInOrder) {
    NoProxies no_proxies;
    tests::LoopbackServer server;
    std::vector<std::string> addresses;
    for (int i = 0; i < 40; ++i) {
        const std::string path = "/doc" + std::to_string(i) + ".json";
        server.get(path, [i](const httplib::Request&, httplib::Response& r) {
            // Overlap the requests so a pool wider than 8 would show.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            r.set_content("{\"n\":" + std::to_string(i) + "}", "application/json");
        });
        addresses.push_back(server.url(path));
    }
    addresses.push_back(server.url("/missing.json"));
    addresses.push_back("ftp://example.com/x.json");

    FetchCounter counter;
    const auto out = fetch::fetch_documents_in_parallel(
        addresses, fetch::kDocumentsBudget, [&](const std::string& address, std::uint64_t cap) {
            counter.enter();
            auto body = fetch::bytes_for_command(address, cap);
            counter.leave();
            return body;
        });
    ASSERT_EQ(out.size(), addresses.size());
    for (int i = 0; i < 40; ++i) {
        EXPECT_EQ(out[i].address, addresses[i]);
        ASSERT_TRUE(out[i].body) << out[i].body.error();
        const std::string want = "{\"n\":" + std::to_string(i) + "}";
        EXPECT_EQ(std::string(out[i].body->begin(), out[i].body->end()), want);
    }
    EXPECT_FALSE(out[40].body);
    EXPECT_NE(out[40].body.error().find("404"), std::string::npos) << out[40].body.error();
    ASSERT_FALSE(out[41].body);
    EXPECT_NE(out[41].body.error().find(
                  "ftp://example.com/x.json: only http:// and https:// addresses are fetched"),
              std::string::npos)
        << out[41].body.error();
    EXPECT_LE(counter.most.load(), 8);
    EXPECT_GE(counter.most.load(), 2);
    EXPECT_TRUE(fetch::fetch_documents_in_parallel({}).empty());
}

TEST(CatalogueFetchParallel, TotalBudgetStopsTheRest) {
    NoProxies no_proxies;
    tests::LoopbackServer server;
    std::vector<std::string> addresses;
    for (int i = 0; i < 6; ++i) {
        const std::string path = "/big" + std::to_string(i);
        server.serve_text(path, std::string(1000, static_cast<char>('a' + i)));
        addresses.push_back(server.url(path));
    }
    const auto out = fetch::fetch_documents_in_parallel(addresses, 2500);
    int ok = 0;
    for (const auto& d : out) {
        if (d.body) {
            ++ok;
            EXPECT_EQ(d.body->size(), 1000u);
        } else {
            EXPECT_EQ(d.body.error(), "the documents together are larger than 2500 bytes");
        }
    }
    EXPECT_EQ(ok, 2);
}

// Bodies of `size` bytes from a fetch seam that tracks what the bodies kept
// and the reservations in flight hold together.
struct BudgetProbe {
    std::uint64_t size;
    std::mutex mutex;
    std::uint64_t held = 0;  // caps in flight plus bodies handed back
    std::uint64_t peak = 0;
    FetchCounter counter;
    base::Result<fetch::Bytes> operator()(const std::string&, std::uint64_t cap) {
        counter.enter();
        {
            std::lock_guard lock(mutex);
            held += cap;
            peak = std::max(peak, held);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        base::Result<fetch::Bytes> body =
            base::fail("larger than " + std::to_string(cap) + " bytes");
        if (size <= cap) body = fetch::Bytes(size, 7);
        {
            std::lock_guard lock(mutex);
            held -= cap;
            if (body) held += size;
        }
        counter.leave();
        return body;
    }
};

TEST(CatalogueFetchParallel, ReservationsInFlightStayWithinTheBudget) {
    struct Case {
        std::uint64_t size;
        int kept;
    };
    // Bodies larger than an even share, larger than the budget, and small.
    for (const Case c : {Case{3000, 3}, Case{20000, 0}, Case{100, 30}}) {
        SCOPED_TRACE(c.size);
        std::vector<std::string> addresses(30, "http://docs.test/x.json");
        BudgetProbe probe{c.size};
        const auto out = fetch::fetch_documents_in_parallel(
            addresses, 10000,
            [&](const std::string& a, std::uint64_t cap) { return probe(a, cap); });
        int kept = 0;
        for (const auto& d : out) {
            if (d.body) {
                ++kept;
                EXPECT_EQ(d.body->size(), c.size);
            } else {
                EXPECT_EQ(d.body.error(), "the documents together are larger than 10000 bytes");
            }
        }
        EXPECT_EQ(kept, c.kept);
        EXPECT_LE(probe.peak, 10000u);
        EXPECT_LE(probe.counter.most.load(), 8);
    }
}

}  // namespace client_routines_tests
}  // namespace orvella::tiles
