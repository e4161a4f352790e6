// Files read by web address through the installed fetcher: the job addresses,
// the range answers, and whole reads against a loopback server.
#include "tiles/fetch/remote_fetcher.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "data/remote/remote.hpp"
#include "data/remote/remote_testing.hpp"
#include "tiles/fetch/address_check.hpp"
#include "tiles/fetch/cache.hpp"
#include "tiles/fetch/forms.hpp"
#include "tiles/fetch/loopback_server.hpp"
#include "tiles/fetch/pool.hpp"

namespace orvella::tiles::remote {
namespace remote_fetcher_test_h5 {

using data::ByteRequest;
using data::FetchFailure;
using tests::LoopbackServer;
using tests::NoProxies;

// The file the server holds: byte i is (i * 7 + i / 256) mod 256.
std::string rf_body(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 256) & 0xff);
    return s;
}

// Waits for the pending count to settle back to zero (each range job gives
// its count back just after its answer has been handed on).
bool rf_pending_settles() {
    for (int i = 0; i < 30000; ++i) {
        if (cache::pending() == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// One span a reader wants: a bounded range or (tail) the last `length` bytes.
struct RfSpan {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    bool tail = false;
};

// A reader of several spans: notes every span it lacks in one attempt, so
// they are fetched in one round; gives the spans' bytes joined by "|".
std::function<data::RemoteResult<std::string>()> rf_reader(std::shared_ptr<data::RemoteFile> file,
                                                           std::vector<RfSpan> spans) {
    return [file, spans]() -> data::RemoteResult<std::string> {
        std::string out;
        bool missing = false;
        for (const RfSpan& s : spans) {
            if (!out.empty()) out += '|';
            if (s.tail) {
                auto t = file->tail(s.length);
                if (!t) {
                    missing = true;
                    continue;
                }
                const auto& b = *t->bytes;
                const std::size_t n = std::min<std::size_t>(b.size(), s.length);
                out.append(b.end() - n, b.end());
                continue;
            }
            auto v = file->read(s.offset, s.length, true);
            if (!v) {
                missing = true;
                continue;
            }
            out.append(v->bytes().begin(), v->bytes().end());
        }
        if (missing) return data::remote_read::pending_error();
        return out;
    };
}

data::RemoteResult<std::string> rf_read(const std::string& address, std::vector<RfSpan> spans) {
    auto file = data::remote::file(address);
    return tests::run_remote_read<std::string>(file, rf_reader(file, std::move(spans)));
}

class RemoteFetcher : public ::testing::Test {
  protected:
    void SetUp() override {
        cache::testing::reset();
        data::remote::forget_all();
        install();
    }
    void TearDown() override {
        EXPECT_TRUE(rf_pending_settles());
        data::remote::forget_all();
    }
    NoProxies no_proxy;
    LoopbackServer server;
};

TEST(RemoteFetcherSteps, JobAddresses) {
    struct Case {
        ByteRequest request;
        std::string expected;
    };
    const std::string a = "https://h.test/data/x.fgb";
    for (const Case& c :
         {Case{ByteRequest::range(1000, 1100),
               "orvella-download:" + a + "#orvella-range=1000-1099"},
          Case{ByteRequest::range(0, 1), "orvella-download:" + a + "#orvella-range=0-0"},
          Case{ByteRequest::tail(65536), "orvella-download:" + a + "#orvella-tail=65536"},
          Case{ByteRequest::whole(), "orvella-download:" + a}}) {
        EXPECT_EQ(job_address(a, c.request), c.expected);
    }
}

TEST(RemoteFetcherSteps, RangeReplies) {
    struct Case {
        std::string message;
        FetchFailure::Kind kind;
    };
    const std::vector<Case> cases = {
        {"dropped: the view moved on", FetchFailure::Kind::Dropped},
        {"http status: 416", FetchFailure::Kind::PastEnd},
        {"  HTTP 416 ", FetchFailure::Kind::PastEnd},
        {"https://h/x: http status: 416", FetchFailure::Kind::Other},
        {"http status: 404", FetchFailure::Kind::Other},
        {"https://h/x: the server doesn't answer byte-range requests",
         FetchFailure::Kind::NoRanges},
        {": the server doesn't answer byte-range requests", FetchFailure::Kind::NoRanges},
        {"the server doesn't answer byte-range requests", FetchFailure::Kind::Other},
        {"https://h/x: the server doesn't answer byte-range requests!", FetchFailure::Kind::Other},
        {"dropped: the view moved on ", FetchFailure::Kind::Other},
    };
    for (const Case& c : cases) {
        const data::FetchReply r = range_reply(fetch::FetchReply{c.message});
        ASSERT_EQ(r.index(), 1u) << c.message;
        const auto& failure = std::get<FetchFailure>(r);
        EXPECT_EQ(failure.kind, c.kind) << c.message;
        if (c.kind == FetchFailure::Kind::Other) EXPECT_EQ(failure.message, c.message);
    }
    const data::FetchReply bytes = range_reply(fetch::FetchReply{fetch::Bytes{1, 2, 3}});
    ASSERT_EQ(bytes.index(), 0u);
    EXPECT_EQ(std::get<0>(bytes), (std::vector<std::uint8_t>{1, 2, 3}));
}

TEST_F(RemoteFetcher, EmptyRangesAndRefusedAddressesAreAnsweredAtOnce) {
    server.serve_bytes("/f.bin", rf_body(100));
    struct Case {
        std::string address;
        ByteRequest request;
        std::optional<std::string> message;  // none: an empty byte answer
    };
    const std::string refused = "http://169.254.169.254/latest/meta-data";
    const std::vector<Case> cases = {
        {server.url("/f.bin"), ByteRequest::range(5, 5), std::nullopt},
        {server.url("/f.bin"), ByteRequest::range(10, 5), std::nullopt},
        {refused, ByteRequest::range(0, 10), fetch::check_address(refused)},
        {"ftp://127.0.0.1/f.bin", ByteRequest::whole(),
         fetch::check_address("ftp://127.0.0.1/f.bin")},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(!c.message || !c.message->empty());
        std::optional<data::FetchReply> got;
        fetch_range(c.address, c.request, [&](data::FetchReply r) {
            EXPECT_EQ(cache::pending(), 0u);
            got = std::move(r);
        });
        ASSERT_TRUE(got) << c.address;  // answered before the call returned
        if (c.message) {
            ASSERT_EQ(got->index(), 1u);
            EXPECT_EQ(std::get<FetchFailure>(*got).message, *c.message);
        } else {
            ASSERT_EQ(got->index(), 0u);
            EXPECT_TRUE(std::get<0>(*got).empty());
        }
    }
    EXPECT_EQ(cache::pending(), 0u);
    EXPECT_EQ(server.count(), 0u);
}

TEST_F(RemoteFetcher, ReadsRangesAndTailsInOneRound) {
    const std::string body = rf_body(300000);
    server.serve_bytes("/data.bin", body);
    const auto r = rf_read(server.url("/data.bin"), {{1000, 100}, {200000, 50}, {0, 64, true}});
    ASSERT_EQ(r.index(), 0u) << tests::remote_error_text(r);
    EXPECT_EQ(std::get<0>(r), body.substr(1000, 100) + "|" + body.substr(200000, 50) + "|" +
                                  body.substr(300000 - 64));
    // Exact spans are asked for exactly, all in the first round.
    std::vector<std::string> ranges;
    for (const auto& l : server.log()) ranges.push_back(l.range);
    std::sort(ranges.begin(), ranges.end());
    EXPECT_EQ(ranges,
              (std::vector<std::string>{"bytes=-64", "bytes=1000-1099", "bytes=200000-200049"}));
}

TEST_F(RemoteFetcher, PendingCountCoversTheFetchUntilItsAnswerIsHandedOn) {
    server.serve_bytes("/p.bin", rf_body(1000));
    std::promise<std::uint64_t> seen;
    auto got = seen.get_future();
    fetch_range(server.url("/p.bin"), ByteRequest::range(0, 10), [&](data::FetchReply r) {
        EXPECT_EQ(r.index(), 0u);
        seen.set_value(cache::pending());
    });
    // Counted from submission to after the reply.
    EXPECT_EQ(got.get(), 1u);
    EXPECT_TRUE(rf_pending_settles());
}

TEST_F(RemoteFetcher, RangePastTheEndTeachesTheFileItsEnd) {
    server.serve_bytes("/short.bin", rf_body(1000));
    const std::string address = server.url("/short.bin");
    const auto r = rf_read(address, {{2000, 100}});
    ASSERT_EQ(r.index(), 0u) << tests::remote_error_text(r);
    EXPECT_EQ(std::get<0>(r), "");
    EXPECT_EQ(data::remote::file(address)->known_length(), 2000u);
    EXPECT_EQ(server.count("/short.bin"), 1u);
}

TEST_F(RemoteFetcher, FailuresReachTheReadWithTheFileAddress) {
    server.get("/always416", [](const httplib::Request&, httplib::Response& res) {
        res.status = 416;
        res.set_header("Content-Range", "bytes */10");
    });
    const std::string body = rf_body(200000);
    // A server that ignores Range and sends the whole body.
    server.get("/ignores.bin", [body](const httplib::Request&, httplib::Response& res) {
        res.status = 200;
        res.set_content(body, "application/octet-stream");
    });
    server.serve_text("/gone.bin", "", 404);
    const std::string refused = "http://169.254.169.254/x.fgb";
    struct Case {
        std::string address;
        std::vector<RfSpan> spans;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {server.url("/always416"),
         {{0, 100, true}},
         server.url("/always416") + ": the last bytes asked for past the end of the file"},
        {server.url("/ignores.bin"),
         {{100000, 10}},
         server.url("/ignores.bin") +
             ": the server doesn't answer byte-range requests (can't be read in place)"},
        {server.url("/gone.bin"), {{0, 10}}, server.url("/gone.bin") + ": http status: 404"},
        // The check's message begins with the address and is kept as it is.
        {refused, {{0, 10}}, fetch::check_address(refused).value_or("not refused")},
    };
    for (const Case& c : cases) {
        const auto r = rf_read(c.address, c.spans);
        EXPECT_EQ(tests::remote_error_text(r), c.expected) << c.address;
    }
}

TEST_F(RemoteFetcher, DroppedJobIsAskedForAgainInTheNextRound) {
    const std::string body = rf_body(5000);
    server.serve_bytes("/later.bin", body);
    // The gate outlives the test body: fetches of it may still be answered
    // on the server's threads after the read is done.
    struct Gate {
        std::mutex mutex;
        std::condition_variable changed;
        bool open = false;
    };
    auto gate = std::make_shared<Gate>();
    server.get("/gate", [gate](const httplib::Request&, httplib::Response& res) {
        std::unique_lock lock(gate->mutex);
        gate->changed.wait(lock, [&] { return gate->open; });
        res.status = 204;
    });
    auto open_gate = [gate] {
        {
            std::lock_guard lock(gate->mutex);
            gate->open = true;
        }
        gate->changed.notify_all();
    };
    const std::uint32_t host_limit = 16;
    auto wait_queue = [](std::size_t n) {
        for (int i = 0; i < 30000 && fetch::queued_count() != n; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return fetch::queued_count();
    };
    // Fill the host's share of the fetchers with gated jobs.
    for (std::uint32_t i = 0; i < host_limit; ++i)
        fetch::submit(server.url("/gate"), [](fetch::FetchReply) {});
    ASSERT_EQ(wait_queue(0), 0u);

    auto file = data::remote::file(server.url("/later.bin"));
    std::promise<data::RemoteResult<std::string>> done;
    auto result = done.get_future();
    data::remote::read_with<std::string>(
        file, rf_reader(file, {{100, 10}}),
        [&done](data::RemoteResult<std::string> r) { done.set_value(std::move(r)); },
        data::remote::next_read_id(), 0);
    EXPECT_EQ(fetch::queued_count(), 1u);  // waits for its host
    // 512 newer jobs push it out of the queue; the read asks again at once.
    for (std::size_t i = 0; i < 512; ++i)
        fetch::submit(server.url("/gate"), [](fetch::FetchReply) {});
    EXPECT_EQ(fetch::queued_count(), 512u);
    EXPECT_EQ(result.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    EXPECT_EQ(cache::pending(), 1u);  // the new job is counted, the dropped one no longer
    open_gate();

    const auto r = result.get();
    ASSERT_EQ(r.index(), 0u) << tests::remote_error_text(r);
    EXPECT_EQ(std::get<0>(r), body.substr(100, 10));
    EXPECT_EQ(server.count("/later.bin"), 1u);  // the dropped job never reached it
    EXPECT_EQ(wait_queue(0), 0u);
}

// Puts the tile fetchers back as the data layer's hook when a test that
// installed its own ends.
struct RfRestoreFetcher {
    ~RfRestoreFetcher() {
        data::remote::set_fetcher(
            [](const std::string& address, const ByteRequest& request, data::FetchReplyFn reply) {
                fetch_range(address, request, std::move(reply));
            });
    }
};

TEST_F(RemoteFetcher, JobLetGoUnansweredIsAnsweredDroppedAndAskedAgain) {
    const std::string body = rf_body(5000);
    RfRestoreFetcher restore;
    std::atomic<int> calls{0};
    // The first job is let go without being called (as a queue or reader that
    // discards it would); the next is answered with the bytes asked for.
    data::remote::set_fetcher(
        [&](const std::string&, const ByteRequest& r, data::FetchReplyFn reply) {
            fetch::ReplyFn job = range_job(std::move(reply));
            // Counted at once; the second call comes from inside the first job's
            // dropped answer, which still holds its own count.
            EXPECT_EQ(cache::pending(), calls == 0 ? 1u : 2u);
            if (calls++ == 0) return;
            ASSERT_EQ(r.kind, ByteRequest::Kind::Range);
            const std::string part = body.substr(r.first, r.second - r.first);
            job(fetch::FetchReply{fetch::Bytes(part.begin(), part.end())});
        });
    const auto got = rf_read("https://tiles.test/let-go.bin", {{100, 10}});
    ASSERT_EQ(got.index(), 0u) << tests::remote_error_text(got);
    EXPECT_EQ(std::get<0>(got), body.substr(100, 10));
    EXPECT_EQ(calls.load(), 2);
    EXPECT_EQ(cache::pending(), 0u);
}

TEST_F(RemoteFetcher, DroppedAnswersOnOneThreadRunInTurnNotNested) {
    // Each dropped answer lets the next job go unanswered from inside its
    // reply, as a read asking again and pushing another job out would.
    constexpr int kChain = 20000;
    int depth = 0;
    int deepest = 0;
    int answered = 0;
    int not_dropped = 0;
    std::function<data::FetchReplyFn(int)> reply_of = [&](int n) -> data::FetchReplyFn {
        return [&, n](data::FetchReply r) {
            ++depth;
            deepest = std::max(deepest, depth);
            ++answered;
            const auto* failure = std::get_if<FetchFailure>(&r);
            if (!failure || failure->kind != FetchFailure::Kind::Dropped) ++not_dropped;
            if (n < kChain) fetch::ReplyFn next = range_job(reply_of(n + 1));
            --depth;
        };
    };
    {
        fetch::ReplyFn first = range_job(reply_of(1));
        first(fetch::FetchReply{std::string(fetch::kDropped)});
        EXPECT_EQ(answered, kChain);  // all handed on before the first call returned
        first(fetch::FetchReply{std::string(fetch::kDropped)});  // a second call does nothing
    }
    EXPECT_EQ(answered, kChain);
    EXPECT_EQ(not_dropped, 0);
    EXPECT_EQ(deepest, 1);
    EXPECT_EQ(cache::pending(), 0u);
}

}  // namespace remote_fetcher_test_h5
}  // namespace orvella::tiles::remote
