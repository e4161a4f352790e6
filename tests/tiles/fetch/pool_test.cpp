#include "tiles/fetch/pool.hpp"

#include <dirent.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tiles/fetch/cache.hpp"
#include "tiles/fetch/held_replies.hpp"

namespace orvella::tiles {
namespace pool_test_h4 {

using namespace std::chrono_literals;
using tests::held::HeldReplies;
using tests::held::ManualClock;

const std::string kHost = "http://pooltest.hold/";           // 16 at once
const std::string kOsm = "https://tile.openstreetmap.org/";  // 8 at once

std::string job(int i) {
    return kHost + "j" + std::to_string(i);
}

class ScheduleTest : public ::testing::Test {
  protected:
    void SetUp() override {
        cache::testing::reset();
        held.install(kHost);
        held.install(kOsm);
    }
    void TearDown() override {
        held.clear();
        cache::testing::reset();
    }
    HeldReplies held;
};

TEST_F(ScheduleTest, PerHostLimits) {
    struct Case {
        std::string prefix;
        std::size_t started;
    };
    for (const auto& c : {Case{kHost, 16}, Case{kOsm, 8}}) {
        cache::testing::reset();
        held.clear();
        for (int i = 0; i < 40; ++i)
            cache::request(c.prefix + std::to_string(i), AnswerKind::Picture);
        EXPECT_EQ(held.size(), c.started);
        EXPECT_EQ(schedule::waiting_count(), 40 - c.started);
        EXPECT_EQ(cache::pending(), 40u);
    }
}

// After 40 jobs (16 started, 24 waiting) the clock moves on and only j20 is
// asked for again. A finish of the host drops the waiting jobs whose last
// request lies more than 1.5 s before the newest one and starts the newest
// job still wanted; 1.4 s later nothing is stale.
TEST_F(ScheduleTest, FinishStartsTheNewestWantedJob) {
    struct Case {
        std::chrono::milliseconds later;
        std::string started;
        std::size_t waiting_after;
        std::uint64_t pending_after;
    };
    for (const auto& c : {Case{1600ms, job(20), 4, 20}, Case{1400ms, job(39), 23, 39},
                          Case{1500ms, job(39), 23, 39}}) {
        SCOPED_TRACE(c.later.count());
        cache::testing::reset();
        held.clear();
        held.install(kHost);
        ManualClock clock;
        for (int i = 0; i < 40; ++i) cache::request(job(i), AnswerKind::Json);
        ASSERT_EQ(held.size(), 16u);
        ASSERT_EQ(schedule::waiting_count(), 24u);
        clock.advance(c.later);
        cache::request(job(20), AnswerKind::Json);
        ASSERT_TRUE(held.answer(job(0), fetch::Bytes{}));
        EXPECT_EQ(held.order().back(), c.started);
        EXPECT_EQ(held.size(), 16u);
        EXPECT_EQ(schedule::waiting_count(), c.waiting_after);
        EXPECT_EQ(cache::pending(), c.pending_after);
        held.drain();
        EXPECT_EQ(schedule::waiting_count(), 0u);
        EXPECT_EQ(cache::pending(), 0u);
    }
}

// The sweep runs when more than `compact_at` jobs wait; it keeps the wanted
// ones and sets the threshold to twice their number, or back to 2048.
TEST_F(ScheduleTest, SweepSetsTheThreshold) {
    struct Case {
        int old_jobs;  // waiting, then 1.6 s old
        int new_jobs;
        std::uint64_t compact_at;
    };
    for (const auto& c : {Case{549, 1500, 3000}, Case{1025, 1024, 2048}}) {
        SCOPED_TRACE(c.new_jobs);
        cache::testing::reset();
        held.clear();
        held.install(kHost);
        ManualClock clock;
        int n = 0;
        for (int i = 0; i < 16 + c.old_jobs; ++i) cache::request(job(n++), AnswerKind::Json);
        clock.advance(1600ms);
        for (int i = 0; i < c.new_jobs - 1; ++i) cache::request(job(n++), AnswerKind::Json);
        EXPECT_EQ(schedule::waiting_count(), static_cast<std::size_t>(c.old_jobs + c.new_jobs - 1));
        EXPECT_EQ(schedule::compact_at(), 2048u);
        cache::request(job(n++), AnswerKind::Json);
        EXPECT_EQ(schedule::waiting_count(), static_cast<std::size_t>(c.new_jobs));
        EXPECT_EQ(schedule::compact_at(), c.compact_at);
        EXPECT_EQ(cache::pending(), static_cast<std::uint64_t>(16 + c.new_jobs));
        EXPECT_EQ(cache::entry_count(), static_cast<std::size_t>(16 + c.new_jobs));
        held.drain();
        EXPECT_EQ(schedule::compact_at(), 2048u);
        EXPECT_EQ(cache::pending(), 0u);
    }
    // A sweep that keeps nothing: jobs the cache holds no entry for are stale.
    cache::testing::reset();
    auto l = schedule::lock();
    const auto now = std::chrono::steady_clock::now();
    std::size_t dropped = 0;
    for (int i = 0; i < 16 + 2049; ++i) {
        auto r = schedule::push({job(i), "pooltest.hold", AnswerKind::Json}, now);
        dropped += r.dropped.size();
    }
    l.unlock();
    EXPECT_EQ(dropped, 2049u);
    EXPECT_EQ(schedule::waiting_count(), 0u);
    EXPECT_EQ(schedule::compact_at(), 2048u);
}

// ---- the native fetch queue and its fetcher threads ----

std::map<std::string, int> fetcher_thread_names() {
    std::map<std::string, int> names;
    DIR* dir = opendir("/proc/self/task");
    if (dir == nullptr) return names;
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream in(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string name;
        std::getline(in, name);
        if (name.starts_with("orvella-tiles-")) ++names[name];
    }
    closedir(dir);
    return names;
}

// Replies gathered from fetcher threads; shared with every reply so that a
// failed test leaves nothing dangling.
struct Replies {
    std::mutex mu;
    std::vector<fetch::FetchReply> got;
    std::vector<std::string> order;
    static fetch::ReplyFn make(const std::shared_ptr<Replies>& to, std::string tag) {
        return [to, tag = std::move(tag)](fetch::FetchReply r) {
            std::lock_guard l(to->mu);
            to->got.push_back(std::move(r));
            to->order.push_back(tag);
        };
    }
    std::size_t size() {
        std::lock_guard l(mu);
        return got.size();
    }
    std::string order_at(std::size_t i) {
        std::lock_guard l(mu);
        return order.at(i);
    }
    fetch::FetchReply got_at(std::size_t i) {
        std::lock_guard l(mu);
        return got.at(i);
    }
};

TEST(FetcherPool, QueueDropsTheOldestAndSkipsBusyHosts) {
    tests::held::unset_proxies_once();
    auto server = std::make_shared<tests::held::GatedServer>(
        [](const std::string& path) { return "body of " + path; });
    auto replies = std::make_shared<Replies>();
    // 16 fetches of one host wait at the server's gate: the host is at its
    // limit, so its queued jobs stay queued.
    for (int i = 0; i < 16; ++i)
        fetch::enqueue(server->url("/gate/" + std::to_string(i)), Replies::make(replies, "gate"));
    ASSERT_TRUE(server->wait_gated(16));
    ASSERT_TRUE(tests::held::eventually([] { return fetch::queued_count() == 0; }));
    for (int i = 0; i < 512; ++i) {
        fetch::enqueue(server->url("/q/" + std::to_string(i)),
                       Replies::make(replies, std::to_string(i)));
    }
    EXPECT_EQ(fetch::queued_count(), 512u);
    EXPECT_EQ(replies->size(), 0u);
    fetch::enqueue(server->url("/q/512"), Replies::make(replies, "512"));
    ASSERT_EQ(replies->size(), 1u);
    EXPECT_EQ(replies->order_at(0), "0");
    EXPECT_EQ(std::get<std::string>(replies->got_at(0)), "dropped: the view moved on");
    EXPECT_EQ(fetch::queued_count(), 512u);

    // Another host (another port) is served at once, past the 511 jobs of
    // the busy host; queuing it drops the next oldest.
    tests::held::GatedServer other([](const std::string& path) { return "body of " + path; });
    fetch::enqueue(other.url("/free"), Replies::make(replies, "free"));
    ASSERT_TRUE(tests::held::eventually([&] { return replies->size() == 3; }));
    EXPECT_EQ(replies->order_at(1), "1");
    EXPECT_EQ(replies->order_at(2), "free");
    const auto free = replies->got_at(2);
    ASSERT_TRUE(std::holds_alternative<fetch::Bytes>(free));
    const auto& body = std::get<fetch::Bytes>(free);
    EXPECT_EQ(std::string(body.begin(), body.end()), "body of /free");
    EXPECT_EQ(fetch::queued_count(), 511u);

    server->open();
    ASSERT_TRUE(tests::held::eventually([&] { return replies->size() == 16 + 513 + 1; }));
    EXPECT_EQ(fetch::queued_count(), 0u);
    std::size_t dropped = 0;
    for (std::size_t i = 0; i < replies->size(); ++i)
        dropped += std::holds_alternative<std::string>(replies->got_at(i));
    EXPECT_EQ(dropped, 2u);

    // The threads are named by their number, cut to the 15 bytes Linux keeps.
    const auto names = fetcher_thread_names();
    int total = 0;
    for (const auto& [name, count] : names) total += count;
    EXPECT_EQ(total, 32);
    for (int n = 0; n <= 9; ++n) {
        const std::string name = "orvella-tiles-" + std::to_string(n);
        EXPECT_EQ(names.count(name), 1u) << name;
    }
    EXPECT_EQ(names.at("orvella-tiles-0"), 1);
    EXPECT_EQ(names.at("orvella-tiles-1"), 11);  // 1 and 10 to 19
    EXPECT_EQ(names.at("orvella-tiles-3"), 3);   // 3, 30 and 31
}

}  // namespace pool_test_h4
}  // namespace orvella::tiles
