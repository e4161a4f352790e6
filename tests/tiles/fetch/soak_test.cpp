#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tiles/fetch/cache.hpp"
#include "tiles/fetch/held_replies.hpp"
#include "tiles/fetch/pool.hpp"

namespace orvella::tiles {
namespace soak_test_h4 {

// A 1 x 1 raw RGBA picture whose pixel is the path's length.
std::string tile_body(const std::string& path) {
    if (path.ends_with(".json")) return "{\"path\": \"" + path + "\"}";
    std::string b = "ORVELLA-RGBA";
    b += std::string("\x01\x00\x00\x00\x01\x00\x00\x00", 8);
    b += std::string(3, static_cast<char>(path.size())) + "\xff";
    return b;
}

// 2,000 tiles and documents of one loopback server asked for pass after pass,
// as drawing does, until every one is ready: nothing is lost on the road
// (schedule, dispatch, queue, fetchers, decoding), and afterwards nothing is
// left pending, queued or waiting.
TEST(FetchSoak, TwoThousandTilesAllArrive) {
    tests::held::unset_proxies_once();
    cache::testing::reset();
    tests::held::GatedServer server(tile_body);
    std::vector<std::pair<std::string, AnswerKind>> wanted;
    for (int i = 0; i < 2000; ++i) {
        const int z = 12, x = 1000 + i % 50, y = 2000 + i / 50;
        const std::string path =
            "/" + std::to_string(z) + "/" + std::to_string(x) + "/" + std::to_string(y);
        if (i % 4 == 3) {
            wanted.emplace_back(server.url(path + ".json"), AnswerKind::Json);
        } else {
            wanted.emplace_back(server.url(path + ".png"), AnswerKind::Picture);
        }
    }
    std::size_t ready = 0;
    std::string failure;
    const bool done = tests::held::eventually([&] {
        ready = 0;
        for (const auto& [address, kind] : wanted) {
            const auto got = cache::request(address, kind);
            if (std::holds_alternative<cache::Ready>(got)) {
                ++ready;
            } else if (const auto* f = std::get_if<cache::Failed>(&got)) {
                failure = address + ": " + f->message;
                return true;
            }
        }
        return ready == wanted.size();
    });
    ASSERT_TRUE(done) << ready << " of " << wanted.size() << " ready";
    ASSERT_EQ(failure, "");
    ASSERT_EQ(ready, wanted.size());
    EXPECT_TRUE(tests::held::eventually([] { return cache::pending() == 0; }));
    EXPECT_EQ(fetch::queued_count(), 0u);
    EXPECT_EQ(schedule::waiting_count(), 0u);
    EXPECT_GE(server.served(), wanted.size());
    // Spot checks of the decoded answers.
    const auto picture = cache::peek(wanted[0].first);
    ASSERT_NE(picture, nullptr);
    const auto& px = std::get<PictureAnswer>(picture->value);
    EXPECT_EQ(px.width, 1u);
    EXPECT_EQ(px.pixels[3], 255);
    const auto doc = cache::peek(wanted[3].first);
    ASSERT_NE(doc, nullptr);
    EXPECT_TRUE(std::holds_alternative<JsonAnswer>(doc->value));
    EXPECT_EQ(cache::entry_count(), wanted.size());
    cache::testing::reset();
}

}  // namespace soak_test_h4
}  // namespace orvella::tiles
