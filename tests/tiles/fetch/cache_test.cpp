#include "tiles/fetch/cache.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/log.hpp"
#include "tiles/fetch/held_replies.hpp"

namespace orvella::tiles {
namespace cache_test_h4 {

using namespace std::chrono_literals;
using tests::held::HeldReplies;
using tests::held::ManualClock;

const std::string kHold = "http://cachetest.hold/";

fetch::Bytes bytes_of(std::string_view s) {
    return fetch::Bytes(s.begin(), s.end());
}

// A raw RGBA picture of w x h pixels, every pixel (r, g, b, a).
fetch::Bytes raw_rgba(std::uint32_t w, std::uint32_t h, std::size_t pixel_bytes,
                      std::uint8_t fill = 255) {
    fetch::Bytes b = bytes_of("ORVELLA-RGBA");
    for (std::uint32_t v : {w, h}) {
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    b.insert(b.end(), pixel_bytes, fill);
    return b;
}

// Vector tiles accounted exactly as the test asks: the decoder reports the
// number written in the tile's text minus the tile's own length.
void install_sized_decoder() {
    cache::set_vector_decoder(
        [](std::span<const std::uint8_t> b) -> base::Result<cache::DecodedLayers> {
            const std::uint64_t want = std::stoull(std::string(b.begin(), b.end()));
            // Decoded answers are accounted at their layers alone.
            return cache::DecodedLayers{std::make_shared<int>(1), want};
        });
}

class CacheTest : public ::testing::Test {
  protected:
    void SetUp() override {
        cache::testing::reset();
        held.install(kHold);
        cache::set_vector_decoder(nullptr);
    }
    void TearDown() override {
        held.clear();
        cache::set_vector_decoder(nullptr);
        cache::testing::reset();
    }
    HeldReplies held;
};

TEST_F(CacheTest, FailureIsRememberedForSixtyWholeSeconds) {
    struct Case {
        std::chrono::nanoseconds after;
        bool queued_again;
    };
    for (const Case c :
         {Case{59900ms, false}, Case{59999999999ns, false}, Case{60s, true}, Case{61s, true}}) {
        SCOPED_TRACE(c.after.count());
        cache::testing::reset();
        ManualClock clock;
        const std::string a = kHold + "fail.png";
        EXPECT_TRUE(std::holds_alternative<cache::Loading>(cache::request(a, AnswerKind::Picture)));
        ASSERT_TRUE(held.answer(a, std::string("http status: 500")));
        EXPECT_EQ(cache::pending(), 0u);
        clock.advance(c.after);
        const auto again = cache::request(a, AnswerKind::Picture);
        if (c.queued_again) {
            EXPECT_TRUE(std::holds_alternative<cache::Loading>(again));
            EXPECT_EQ(held.size(), 1u);
            EXPECT_EQ(cache::pending(), 1u);
            held.drain();
        } else {
            ASSERT_TRUE(std::holds_alternative<cache::Failed>(again));
            EXPECT_EQ(std::get<cache::Failed>(again).message, "http status: 500");
            EXPECT_EQ(held.size(), 0u);
            EXPECT_EQ(cache::pending(), 0u);
        }
    }
}

TEST_F(CacheTest, NoBytesAreAnEmptyAnswerOfEveryKind) {
    for (auto kind : {AnswerKind::Picture, AnswerKind::VectorTile, AnswerKind::Json,
                      static_cast<AnswerKind>(7)}) {
        cache::testing::reset();
        const std::string a = kHold + "empty";
        cache::request(a, kind);
        ASSERT_TRUE(held.answer(a, fetch::Bytes{}));
        const auto got = cache::request(a, kind);
        ASSERT_TRUE(std::holds_alternative<cache::Ready>(got));
        EXPECT_TRUE(std::holds_alternative<EmptyAnswer>(std::get<cache::Ready>(got).answer->value));
        EXPECT_EQ(cache::total_bytes(), 64u);
    }
}

TEST_F(CacheTest, NotJsonIsStoredAsFailure) {
    const std::string a = kHold + "style.json";
    cache::request(a, AnswerKind::Json);
    held.answer(a, bytes_of("{\"layers\": [1, 2"));
    const auto got = cache::request(a, AnswerKind::Json);
    ASSERT_TRUE(std::holds_alternative<cache::Failed>(got));
    EXPECT_TRUE(std::get<cache::Failed>(got).message.starts_with("not JSON: "))
        << std::get<cache::Failed>(got).message;
}

TEST_F(CacheTest, DroppedJobsAreNotFailures) {
    struct Case {
        std::string message;
        bool failed;
    };
    for (const auto& c :
         {Case{std::string(fetch::kDropped), false},
          Case{"upstream: dropped: the view moved on", true}, Case{"dropped", true}}) {
        SCOPED_TRACE(c.message);
        cache::testing::reset();
        const std::string a = kHold + "t.png";
        cache::request(a, AnswerKind::Picture);
        held.answer(a, c.message);
        EXPECT_EQ(cache::pending(), 0u);
        EXPECT_EQ(cache::entry_count(), c.failed ? 1u : 0u);
        const auto again = cache::request(a, AnswerKind::Picture);
        EXPECT_EQ(std::holds_alternative<cache::Failed>(again), c.failed);
        EXPECT_EQ(held.size(), c.failed ? 0u : 1u);
        held.drain();
    }
}

TEST_F(CacheTest, DiscardedGuardSettlesOnceAndRepliesOnlyOnce) {
    const std::string a = kHold + "discarded";
    cache::request(a, AnswerKind::Json);
    const auto generation = cache::generation();
    ASSERT_TRUE(held.discard(a));
    EXPECT_EQ(cache::pending(), 0u);
    EXPECT_EQ(cache::entry_count(), 0u);
    EXPECT_EQ(cache::generation(), generation + 1);

    // A reply called twice stores the first answer only and settles once.
    const std::string b = kHold + "twice";
    fetch::ReplyFn kept;
    held.set_hook([&](std::string, fetch::ReplyFn&& reply) { kept = std::move(reply); });
    cache::request(b, AnswerKind::Json);
    kept(bytes_of("[1]"));
    kept(bytes_of("[2]"));
    kept = nullptr;
    EXPECT_EQ(cache::pending(), 0u);
    const auto got = cache::request(b, AnswerKind::Json);
    ASSERT_TRUE(std::holds_alternative<cache::Ready>(got));
    EXPECT_EQ(*std::get<JsonAnswer>(std::get<cache::Ready>(got).answer->value).value,
              nlohmann::json::array({1}));
}

TEST_F(CacheTest, SecondRequestOfAnotherKindWaitsForTheFirst) {
    const std::string a = kHold + "both";
    cache::request(a, AnswerKind::Json);
    EXPECT_TRUE(std::holds_alternative<cache::Loading>(cache::request(a, AnswerKind::Picture)));
    EXPECT_EQ(held.size(), 1u);
    EXPECT_EQ(cache::pending(), 1u);
    held.answer(a, bytes_of("{\"a\": 1}"));
    const auto got = cache::request(a, AnswerKind::Picture);
    ASSERT_TRUE(std::holds_alternative<cache::Ready>(got));
    EXPECT_TRUE(std::holds_alternative<JsonAnswer>(std::get<cache::Ready>(got).answer->value));
}

TEST_F(CacheTest, PeekNeverQueues) {
    const std::string loading = kHold + "loading";
    const std::string failed = kHold + "failed";
    cache::request(loading, AnswerKind::Json);
    cache::request(failed, AnswerKind::Json);
    held.answer(failed, std::string("gone"));
    EXPECT_EQ(cache::peek(loading), nullptr);
    EXPECT_EQ(cache::peek(failed), nullptr);
    EXPECT_EQ(cache::peek(kHold + "absent"), nullptr);
    EXPECT_EQ(held.size(), 1u);
    EXPECT_EQ(cache::entry_count(), 2u);
    held.answer(loading, bytes_of("true"));
    ASSERT_NE(cache::peek(loading), nullptr);
}

// Answers accounted at chosen sizes (through the measuring decoder) fill
// the cache to exactly 384 MiB: nothing goes. One byte more evicts the least
// recently used (a peek counts as a use) until at most 288 MiB remain;
// failures met on the way go too, loading entries never.
TEST_F(CacheTest, EvictionStartsAboveExactly384MiB) {
    install_sized_decoder();
    constexpr std::uint64_t k128 = 134217728;
    struct Case {
        const char* last;  // accounted at its number
        bool evicts;
    };
    for (const Case c : {Case{"12", false}, Case{"13", true}}) {
        SCOPED_TRACE(c.last);
        cache::testing::reset();
        const auto ask = [&](const std::string& name, fetch::FetchReply reply) {
            cache::request(kHold + name, AnswerKind::VectorTile);
            held.answer(kHold + name, std::move(reply));
        };
        ask("failed-old", std::string("boom"));
        ask("a", bytes_of(std::to_string(k128)));
        ask("b", bytes_of(std::to_string(k128)));
        cache::request(kHold + "loading", AnswerKind::VectorTile);
        ask("c", bytes_of(std::to_string(k128 - 12)));
        // "a" used again: "b" is now the least recently used answer.
        ASSERT_NE(cache::peek(kHold + "a"), nullptr);
        ask("d", bytes_of(c.last));
        if (!c.evicts) {
            EXPECT_EQ(cache::total_bytes(), 402653184u);
            EXPECT_EQ(cache::entry_count(), 6u);
        } else {
            EXPECT_EQ(cache::total_bytes(), 402653185u - k128);
            EXPECT_EQ(cache::peek(kHold + "b"), nullptr);
            for (const char* kept : {"a", "c", "d"})
                EXPECT_NE(cache::peek(kHold + kept), nullptr) << kept;
            // The old failure had the smallest stamp: removed; loading stays.
            EXPECT_EQ(cache::entry_count(), 4u);
            EXPECT_TRUE(std::holds_alternative<cache::Loading>(
                cache::request(kHold + "loading", AnswerKind::VectorTile)));
        }
        held.drain();
    }
}

TEST_F(CacheTest, ReloadAllKeepsRunningFetches) {
    static std::vector<std::string>* calls = new std::vector<std::string>;
    static bool registered = [] {
        cache::on_reload([] { calls->push_back("first"); });
        cache::on_reload([] { calls->push_back("second"); });
        return true;
    }();
    ASSERT_TRUE(registered);
    calls->clear();
    const std::string done = kHold + "done.json";
    const std::string running = kHold + "running.json";
    cache::request(done, AnswerKind::Json);
    cache::request(running, AnswerKind::Json);
    held.answer(done, bytes_of("[1, 2, 3]"));
    ASSERT_GT(cache::total_bytes(), 0u);
    const auto generation = cache::generation();
    cache::reload_all();
    EXPECT_EQ(*calls, (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(cache::generation(), generation + 1);
    EXPECT_EQ(cache::total_bytes(), 0u);
    EXPECT_EQ(cache::peek(done), nullptr);
    EXPECT_TRUE(std::holds_alternative<cache::Loading>(cache::request(running, AnswerKind::Json)));
    held.answer(running, bytes_of("\"text\""));
    EXPECT_NE(cache::peek(running), nullptr);
    EXPECT_GE(cache::total_bytes(), 6u);
    EXPECT_EQ(cache::pending(), 0u);
}

TEST_F(CacheTest, ForgetRemovesEveryFormOfOneFileButNotLoading) {
    static std::vector<std::string>* forgotten = new std::vector<std::string>;
    static bool registered = [] {
        cache::on_forget([](const std::string& file) { forgotten->push_back(file); });
        return true;
    }();
    ASSERT_TRUE(registered);
    forgotten->clear();
    const std::string file = kHold + "archive.bin";
    const std::string whole = file;
    const std::string ranged = file + std::string(fetch::kRangeMarker) + "0-99";
    const std::string other = kHold + "other.bin";
    const std::string loading = file + std::string(fetch::kTailMarker) + "16";
    for (const auto& a : {whole, ranged, other, loading}) cache::request(a, AnswerKind::Json);
    for (const auto& a : {whole, ranged, other}) held.answer(a, bytes_of("1"));
    const auto before = cache::total_bytes();
    cache::forget(std::string(fetch::kDownloadPrefix) + file);
    EXPECT_EQ(*forgotten, std::vector<std::string>{file});
    EXPECT_EQ(cache::peek(whole), nullptr);
    EXPECT_EQ(cache::peek(ranged), nullptr);
    EXPECT_NE(cache::peek(other), nullptr);
    EXPECT_EQ(cache::entry_count(), 2u);  // other, and the loading tail read
    EXPECT_LT(cache::total_bytes(), before);
    held.drain();
}

// A reply that arrives while a job is being handed out (the reader answers
// before it returns) queues more jobs; the outer dispatch hands them out
// newest first.
TEST_F(CacheTest, JobsAppendedDuringDispatchGoOutNewestFirst) {
    held.set_hook([](std::string address, fetch::ReplyFn&& reply) {
        if (address == kHold + "first") {
            for (const char* n : {"a", "b", "c"}) cache::request(kHold + n, AnswerKind::Json);
        }
        reply(fetch::Bytes{});
    });
    cache::request(kHold + "first", AnswerKind::Json);
    EXPECT_EQ(held.order(),
              (std::vector<std::string>{kHold + "first", kHold + "c", kHold + "b", kHold + "a"}));
    EXPECT_EQ(cache::pending(), 0u);
}

TEST_F(CacheTest, FailedTileIsLoggedWithoutSecrets) {
    const std::string prefix = "http://user:secretpw@cachetest.hold/";
    held.install(prefix);
    std::vector<std::pair<std::string, std::string>> records;
    std::mutex mu;
    base::log::set_debug_sink([&](std::string_view target, std::string_view text) {
        std::lock_guard l(mu);
        records.emplace_back(target, text);
    });
    const std::string a = prefix + "t/1/2/3.png?key=abc123";
    cache::request(a, AnswerKind::Picture);
    held.answer(a, std::string("http status: 403"));
    cache::request(prefix + "bad.json?token=zzz", AnswerKind::Json);
    held.answer(prefix + "bad.json?token=zzz", bytes_of("nope"));
    base::log::set_debug_sink(nullptr);
    ASSERT_EQ(records.size(), 2u);
    for (const auto& [target, text] : records) {
        EXPECT_EQ(target, "orvella_tiles::cache");
        EXPECT_EQ(text.find("secretpw"), std::string::npos) << text;
        EXPECT_EQ(text.find("abc123"), std::string::npos) << text;
        EXPECT_EQ(text.find("zzz"), std::string::npos) << text;
    }
    EXPECT_NE(records[0].second.find("cachetest.hold/t/1/2/3.png"), std::string::npos)
        << records[0].second;
    EXPECT_TRUE(records[0].second.ends_with(": http status: 403")) << records[0].second;
    EXPECT_NE(records[1].second.find(": not JSON: "), std::string::npos) << records[1].second;
}

}  // namespace cache_test_h4
}  // namespace orvella::tiles
