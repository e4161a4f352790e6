// The end of fetching: a fetcher pool that stops ends the transfer under way
// on a server that never answers, answers its queued jobs and joins its
// threads; a client with its cancel flag set never connects; and the
// process-wide stop does all of that for every client at once.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tiles/fetch/client.hpp"
#include "tiles/fetch/entry.hpp"
#include "tiles/fetch/loopback_server.hpp"
#include "tiles/fetch/pool.hpp"

namespace orvella::tiles::fetch {
namespace pool_stop_test_cases {

using tests::LoopbackServer;
using tests::NoProxies;

// A route's answer held back until released: a transfer to it stays under
// way until its client gives up.
class Gate {
  public:
    void wait() {
        std::unique_lock l(mu_);
        cv_.wait(l, [&] { return open_; });
    }
    void release() {
        {
            std::lock_guard l(mu_);
            open_ = true;
        }
        cv_.notify_all();
    }

  private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool open_ = false;
};

// A loopback server whose "/held" route answers only once the test ends.
struct HeldServer {
    Gate gate;
    LoopbackServer server;
    // Released before the server stops, which waits for its handlers.
    struct Release {
        Gate& gate;
        ~Release() { gate.release(); }
    } release{gate};

    HeldServer() {
        server.get("/held", [this](const httplib::Request&, httplib::Response& r) {
            gate.wait();
            r.set_content("late", "text/plain");
        });
        server.serve_text("/ready", "ready");
    }
    // Waits until the server has seen `n` requests for `path`.
    void wait_for(std::string_view path, std::size_t n) const {
        while (server.count(path) < n) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
};

// Each reply's answer as text ("bytes: N" for a body), in the order they came.
struct Answers {
    std::mutex mu;
    std::vector<std::string> texts;

    ReplyFn reply() {
        return [this](FetchReply answer) {
            std::lock_guard l(mu);
            texts.push_back(std::holds_alternative<std::string>(answer)
                                ? std::get<std::string>(answer)
                                : "bytes: " + std::to_string(std::get<Bytes>(answer).size()));
        };
    }
    std::vector<std::string> taken() {
        std::lock_guard l(mu);
        return texts;
    }
};

PoolSettings settings(int threads) {
    PoolSettings s;
    // Far past any test: only the stop can end a held transfer.
    s.client.seconds = 3600;
    s.threads = threads;
    s.capacity = 8;
    s.name = "pool-stop-";
    return s;
}

TEST(FetcherPoolStop, EndsTheTransferUnderWayAnswersQueuedJobsAndJoins) {
    NoProxies no_proxies;
    HeldServer held;
    ASSERT_GT(held.server.port(), 0);
    FetcherPool pool(settings(1));
    EXPECT_EQ(pool.thread_count(), 1u);
    Answers answers;
    pool.enqueue(held.server.url("/held"), answers.reply());
    held.wait_for("/held", 1);
    // The one fetcher is busy: these wait in the queue.
    pool.enqueue(held.server.url("/ready"), answers.reply());
    pool.enqueue(held.server.url("/ready?again"), answers.reply());
    EXPECT_EQ(pool.queued_count(), 2u);

    pool.stop();
    EXPECT_EQ(pool.thread_count(), 0u);
    EXPECT_EQ(pool.queued_count(), 0u);
    const std::vector<std::string> expected(3, std::string(kStopped));
    EXPECT_EQ(answers.taken(), expected);
    // The queued jobs were never fetched, and the held answer never came.
    EXPECT_EQ(held.server.count("/ready"), 0u);
    EXPECT_EQ(held.server.count("/held"), 1u);

    // A job after the stop is answered before `enqueue` returns; a second
    // stop has nothing left to do.
    pool.enqueue(held.server.url("/ready"), answers.reply());
    EXPECT_EQ(answers.taken().size(), 4u);
    EXPECT_EQ(answers.taken().back(), kStopped);
    pool.stop();
    EXPECT_EQ(held.server.count("/ready"), 0u);
}

// A reply that stops its own pool (an exit called from a fetcher) must not
// wait for its own thread; the pool's owner joins it afterwards.
TEST(FetcherPoolStop, AReplyMayStopItsOwnPool) {
    NoProxies no_proxies;
    HeldServer held;
    ASSERT_GT(held.server.port(), 0);
    FetcherPool pool(settings(2));
    Answers answers;
    ReplyFn record = answers.reply();
    pool.enqueue(held.server.url("/ready"),
                 [&pool, record = std::move(record)](FetchReply answer) mutable {
                     pool.stop();
                     record(std::move(answer));
                 });
    while (answers.taken().size() < 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(answers.taken().front(), "bytes: 5");
    pool.enqueue(held.server.url("/ready"), answers.reply());
    EXPECT_EQ(answers.taken().back(), kStopped);
    pool.stop();
    EXPECT_EQ(pool.thread_count(), 0u);
    EXPECT_EQ(held.server.count("/ready"), 1u);
}

TEST(FetchClientCancel, ASetFlagFailsBeforeConnecting) {
    NoProxies no_proxies;
    LoopbackServer server;
    server.serve_text("/x", "body");
    ASSERT_GT(server.port(), 0);
    auto flag = std::make_shared<std::atomic<bool>>(false);
    ClientSettings s;
    s.cancel = flag;
    const FetchClient client(s);
    struct Case {
        bool set;
        std::string want;
    };
    for (const Case& c : {Case{false, "bytes: 4"}, Case{true, std::string(kStopped)}}) {
        flag->store(c.set);
        server.clear_log();
        const FetchOutcome out = fetch_url(client, server.url("/x"));
        EXPECT_EQ(out.ok() ? "bytes: " + std::to_string(out.body->size()) : out.error.message,
                  c.want);
        EXPECT_EQ(server.count("/x"), c.set ? 0u : 1u);
    }
}

// The process-wide stop, in a child process of its own (it cannot be undone):
// a blocking fetch of another client and a job of the tile fetchers, both
// held by the server, end with `kStopped`; a later job is answered at once;
// and the child then exits through its exit handlers with nothing running.
int stop_everything_then_report() {
    NoProxies no_proxies;
    HeldServer held;
    if (held.server.port() <= 0) return 2;
    std::string blocking;
    std::thread caller([&] {
        BytesResult r = bytes(held.server.url("/held"), 1 << 20, 3600, 0);
        blocking = r ? std::string("bytes") : r.error();
    });
    Answers answers;
    submit(held.server.url("/held"), answers.reply());
    held.wait_for("/held", 2);
    stop_fetchers();
    caller.join();
    submit(held.server.url("/ready"), answers.reply());
    const std::vector<std::string> expected(2, std::string(kStopped));
    const bool ok = blocking == kStopped && answers.taken() == expected && transfers_stopped() &&
                    held.server.count("/ready") == 0;
    if (!ok)
        std::fprintf(stderr, "blocking: %s; answers: %zu\n", blocking.c_str(),
                     answers.taken().size());
    return ok ? 0 : 1;
}

TEST(StopFetchersDeathTest, StopsEveryClientAndTheTileFetchers) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(stop_everything_then_report()), ::testing::ExitedWithCode(0), "");
}

}  // namespace pool_stop_test_cases
}  // namespace orvella::tiles::fetch
