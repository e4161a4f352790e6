#include "data/remote/remote.hpp"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>

#include "data/remote/remote_testing.hpp"
#include "testing.hpp"

namespace orvella::data {
namespace {

using Req = ByteRequest;
constexpr std::uint64_t kRtMiB = 1ull << 20;

// The byte at offset i of the generated files.
std::uint8_t rt_byte(std::uint64_t i) {
    // 131 is odd, so the first term alone repeats every 256 bytes. The quotient grows by one or
    // two over that distance, so data put 256 bytes away from its place still compares unequal.
    return static_cast<std::uint8_t>((i * 131 + i / 251) & 0xff);
}

std::vector<std::uint8_t> rt_bytes(std::uint64_t start, std::uint64_t n) {
    std::vector<std::uint8_t> out(n);
    for (std::uint64_t i = 0; i < n; ++i) out[i] = rt_byte(start + i);
    return out;
}

// ---- take_wanted ----

struct RtWant {
    std::uint64_t offset;
    std::uint64_t length;
    bool exact;
};

// The reads are issued first and the tails after them, all under one read id. Expected ranges are
// half-open, so range(0, 100) covers bytes 0 to 99.
struct RtWantedCase {
    const char* name;
    std::vector<RtWant> reads;
    std::vector<std::uint64_t> tails;
    std::vector<Req> expected;
};

// Every file here starts empty, so each read and tail misses, and the miss itself is what records
// the want.
TEST(RemoteFile, TakeWantedMergesSplitsAndRounds) {
    const std::uint64_t max = tests::kMaxU64;
    // An inexact read grows to 64 KiB borders: 10..110 becomes 0..65536 and 70000..70100 becomes
    // 65536..131072, which touch and join. Exact ranges join across a gap of up to 16384 bytes:
    // 16484 - 100 is just that, 16485 - 100 is one too many. At the top, max - 10 rounds down to
    // max - 65535, a multiple of 65536, while the rounded end would be 2^64 and is held at max.
    const std::vector<RtWantedCase> cases = {
        {"two small reads share one 64 KiB-rounded range",
         {{10, 100, false}, {70000, 100, false}},
         {},
         {Req::range(0, 131072)}},
        {"exact ranges 16 KiB apart merge",
         {{0, 100, true}, {16484, 16, true}},
         {},
         {Req::range(0, 16500)}},
        {"one byte further they do not",
         {{0, 100, true}, {16485, 15, true}},
         {},
         {Req::range(0, 100), Req::range(16485, 16500)}},
        {"sorted before merging",
         {{16485, 15, true}, {0, 100, true}, {50, 10, true}},
         {},
         {Req::range(0, 100), Req::range(16485, 16500)}},
        {"40 MiB split at 16 MiB",
         {{0, 40 * kRtMiB, true}},
         {},
         {Req::range(0, 16 * kRtMiB), Req::range(16 * kRtMiB, 32 * kRtMiB),
          Req::range(32 * kRtMiB, 40 * kRtMiB)}},
        {"tails become one for the longest", {}, {8, 65536}, {Req::tail(65536)}},
        {"ranges first, then the tail",
         {{100, 1, true}},
         {16},
         {Req::range(100, 101), Req::tail(16)}},
        {"saturating end", {{max - 10, 100, true}}, {}, {Req::range(max - 10, max)}},
        {"rounded end saturates", {{max - 10, 5, false}}, {}, {Req::range(max - 65535, max)}},
    };
    for (const RtWantedCase& c : cases) {
        SCOPED_TRACE(c.name);
        RemoteFile f("mem://t");
        {
            remote::ReadIdScope scope(7);
            for (const RtWant& w : c.reads) EXPECT_FALSE(f.read(w.offset, w.length, w.exact));
            for (std::uint64_t t : c.tails) EXPECT_FALSE(f.tail(t));
        }
        EXPECT_EQ(f.take_wanted(7), c.expected);
        // Taking the wants also clears them, otherwise the next round would ask for the same bytes
        // again.
        EXPECT_TRUE(f.take_wanted(7).empty());
    }
}

TEST(RemoteFile, TakeWantedCutsToKnownLength) {
    RemoteFile f("mem://t");
    f.store(1000, 5, {});  // a past-the-end answer at 1000
    ASSERT_EQ(f.known_length(), 1000u);
    remote::ReadIdScope scope(3);
    // Rounding would make this 0..65536; the known length cuts it to 0..1000, as the last line
    // expects.
    EXPECT_FALSE(f.read(900, 10, false));
    EXPECT_EQ(f.read(1000, 10, false).value().size, 0u);  // the end: nothing wanted
    EXPECT_EQ(f.read(5000, 10, true).value().size, 0u);
    EXPECT_EQ(f.take_wanted(3), (std::vector<Req>{Req::range(0, 1000)}));
}

// Wants are kept per read id, so two reads sharing one file don't take each other's requests. Read
// 2 is taken first to show that read 1's range and tail survive it.
TEST(RemoteFile, TakeWantedKeepsOtherReadsAndDropsUnowned) {
    RemoteFile f("mem://t");
    {
        // The id holds for the enclosing block only; after the second block the current id is 0
        // again, which the check below relies on.
        remote::ReadIdScope a(1);
        EXPECT_FALSE(f.read(0, 10, true));
        EXPECT_FALSE(f.tail(4));
    }
    {
        remote::ReadIdScope b(2);
        EXPECT_FALSE(f.read(100, 10, true));
    }
    EXPECT_EQ(remote::current_read_id(), 0u);
    EXPECT_FALSE(f.read(200, 10, true));  // no driver: read id 0
    EXPECT_FALSE(f.tail(9));
    EXPECT_EQ(f.take_wanted(2), (std::vector<Req>{Req::range(100, 110)}));
    EXPECT_EQ(f.take_wanted(1), (std::vector<Req>{Req::range(0, 10), Req::tail(4)}));
    // Nobody would ever collect wants made under id 0, so the two misses above left nothing
    // behind.
    EXPECT_TRUE(f.take_wanted(0).empty());
}

// ---- store ----

TEST(RemoteFile, StoreMergesTouchingBlocksAndLearnsTheEnd) {
    // The three blocks start 90 bytes apart from each other's ends, so nothing joins until the
    // fourth store bridges the first two.
    RemoteFile f("mem://t");
    f.store(100, 10, rt_bytes(100, 10));
    f.store(200, 10, rt_bytes(200, 10));
    f.store(300, 10, rt_bytes(300, 10));
    EXPECT_EQ(f.blocks().size(), 3u);
    // Touches the first block's end and overlaps the second: all three of
    // them but the last join; the new bytes win where they overlap.
    std::vector<std::uint8_t> fresh = rt_bytes(110, 95);
    // `fresh` covers 110..205, so index 90 is offset 200, the first byte that the second block
    // already holds. The odd value shows which copy was kept.
    fresh[90] = 0xEE;  // offset 200
    f.store(110, 95, fresh);
    auto blocks = f.blocks();
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].start, 100u);
    // 100..110 comes from the first block, 110..205 from the new bytes and 205..210 from what is
    // left of the second: 110 bytes. With the untouched ten at 300 that makes 120 cached.
    EXPECT_EQ(blocks[0].size, 110u);
    EXPECT_EQ(blocks[1].start, 300u);
    EXPECT_EQ(f.cached_bytes(), 120u);
    // Each store so far delivered as many bytes as were asked for, which says nothing about where
    // the file ends.
    EXPECT_FALSE(f.known_length());
    auto v = f.read(100, 110, true);
    ASSERT_TRUE(v);
    std::vector<std::uint8_t> want = rt_bytes(100, 110);
    want[100] = 0xEE;
    EXPECT_TRUE(std::equal(v->bytes().begin(), v->bytes().end(), want.begin(), want.end()));
    EXPECT_FALSE(f.read(205, 10, true));  // a gap is not cached

    // A short answer ends the file; a later shorter one lowers the length.
    f.store(300, 20, rt_bytes(300, 15));
    // 20 bytes were asked for at 300 and 15 came, so the end is 300 + 15 = 315.
    EXPECT_EQ(f.known_length(), 315u);
    EXPECT_EQ(f.blocks().back().size, 15u);
    f.store(250, 10, {});
    EXPECT_EQ(f.known_length(), 250u);
    f.store(400, 10, {});
    // An empty answer at 400 only says that the file ends no later than 400, so it can't raise the
    // 250 already known.
    EXPECT_EQ(f.known_length(), 250u);
    EXPECT_EQ(f.read(260, 5, true).value().size, 0u);
    // A view stays valid after its block is replaced.
    auto before = f.read(100, 4, true);
    // The new piece ends at 100, where the old block begins, so the two are rebuilt as one block
    // of 100 + 110 = 210 bytes. `before` shares ownership of the old buffer and so still reads it.
    f.store(0, 100, rt_bytes(0, 100));
    EXPECT_EQ(before->bytes()[0], rt_byte(100));
    EXPECT_EQ(f.blocks().front().size, 210u);
}

TEST(RemoteFile, ViewsShareTheCachedBuffer) {
    RemoteFile f("mem://t");
    f.store(0, 1001, rt_bytes(0, 1000));  // short: a 1000-byte file
    auto a = f.read(10, 20, false);
    auto b = f.read_some(500, 1);
    ASSERT_TRUE(a && b);
    // Equal buffer pointers show that views refer to the cached block instead of copying out of
    // it.
    EXPECT_EQ(a->buffer.get(), b->buffer.get());
    // read_some hands out everything the block holds from 500 up to its end at 1000, not just the
    // one byte passed as its argument.
    EXPECT_EQ(b->size, 500u);
    EXPECT_EQ(b->bytes()[0], rt_byte(500));
    auto end = f.read_some(1000, 0);  // the end is known: no lookup
    ASSERT_TRUE(end);
    EXPECT_EQ(end->size, 0u);
    EXPECT_TRUE(f.has(0, 1000));
    // The stamp grows with use, and eviction_victim picks by it, so a call that skips the lookup
    // must not raise it.
    EXPECT_EQ(f.blocks()[0].stamp, 4u);  // one store and three lookups
}

TEST(RemoteFile, ShortTailIsTheWholeFile) {
    RemoteFile f("mem://t");
    remote::ReadIdScope scope(4);
    EXPECT_FALSE(f.tail(100));
    // 60 bytes for a tail of 100 means the file has no more than these 60. That fixes the length
    // and lets later reads at an offset be served from the tail's bytes.
    f.store_tail(100, rt_bytes(0, 60));
    EXPECT_EQ(f.known_length(), 60u);
    auto t = f.tail(1000);
    ASSERT_TRUE(t);
    EXPECT_TRUE(t->whole_file);
    auto v = f.read(20, 30, true);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->bytes()[0], rt_byte(20));
    // Ten bytes are asked for at 59 but one is left before the end at 60, so the view is shortened
    // instead of missing.
    EXPECT_EQ(f.read(59, 10, false).value().size, 1u);
    EXPECT_EQ(f.read(60, 10, false).value().size, 0u);
    // Only the first tail missed; everything after store_tail was answered from memory. Storing
    // the answer doesn't withdraw the want, so it is still there to take.
    EXPECT_EQ(f.take_wanted(4), (std::vector<Req>{Req::tail(100)}));

    RemoteFile g("mem://u");
    // A tail as long as asked leaves the length open: the file may have exactly 16 bytes or many
    // more.
    g.store_tail(16, rt_bytes(984, 16));
    EXPECT_FALSE(g.known_length());
    EXPECT_FALSE(g.tail(16).value().whole_file);
    EXPECT_TRUE(g.tail(8));
    // 16 bytes are held, so a tail of 8 can be cut from them, but 17 needs one more and misses.
    EXPECT_FALSE(g.tail(17));
    // Without the length the tail's offset isn't known, so its bytes can't be placed among the
    // blocks.
    EXPECT_TRUE(g.blocks().empty());
}

// The second argument is the offset of the block that must stay, such as one just stored; the
// victim is the lowest stamp among the others.
TEST(RemoteFile, EvictionVictimIsLeastRecentlyUsedOtherBlock) {
    auto block = [](std::uint64_t stamp) {
        return CachedBlock{std::make_shared<const std::vector<std::uint8_t>>(1), stamp};
    };
    // Two blocks share stamp 3, so keeping either one makes the other the victim. Keeping offset
    // 1, where no block starts, leaves both in the running and shows how the tie is settled.
    BlockMap m{{0, block(7)}, {4096, block(3)}, {8192, block(3)}};
    EXPECT_EQ(remote_read::eviction_victim(m, 8192), 4096u);
    EXPECT_EQ(remote_read::eviction_victim(m, 4096), 8192u);
    EXPECT_EQ(remote_read::eviction_victim(m, 1), 4096u);  // equal stamps: the lowest offset
    m[4096].stamp = 9;
    // Left to choose from are offset 0 with stamp 7 and 4096 with stamp 9. The result is an
    // optional holding 0, which is not the same as the empty one for "no victim" below.
    EXPECT_EQ(remote_read::eviction_victim(m, 8192), 0u);
    BlockMap only{{8192, block(1)}};
    EXPECT_FALSE(remote_read::eviction_victim(only, 8192));
    EXPECT_FALSE(remote_read::eviction_victim(BlockMap{}, 0));
}

// ---- the read driver ----

// An in-process file of `size` generated bytes behind a hook; answers at once
// or, when `later`, on a thread of its own (joined by `join`).
class RtHook {
  public:
    explicit RtHook(std::uint64_t size, bool later = false) : size_(size), later_(later) {}

    Fetcher fetcher() {
        // The hook captures `this`, so the RtHook has to outlive both the installed fetcher and
        // any request still under way. The tests declare it before their FetcherScope for that
        // reason.
        return [this](const std::string&, const ByteRequest& r, FetchReplyFn reply) {
            {
                // The lock ends with this block because answer_for takes the same mutex, which
                // can't be locked twice by one thread.
                std::lock_guard lock(mutex_);
                requests_.push_back(r);
            }
            FetchReply answer = answer_for(r);
            // Here the reply runs inside the hook call, on the caller's thread, so the driver has
            // to cope with an answer arriving before the hook has returned.
            if (!later_) return reply(std::move(answer));
            // `mutable` lets the thread move the captured answer into the reply; in a const lambda
            // the move would not be possible.
            threads_.start([reply = std::move(reply), answer = std::move(answer)]() mutable {
                reply(std::move(answer));
            });
        };
    }
    void join() { threads_.join(); }
    std::vector<ByteRequest> requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    // Replaces the answers: given the request's index, an answer or none for the file's.
    std::function<std::optional<FetchReply>(std::size_t, const ByteRequest&)> override_answer;

  private:
    FetchReply answer_for(const ByteRequest& r) {
        std::size_t index = 0;
        {
            std::lock_guard lock(mutex_);
            // The request recorded last is taken to be the one being answered, which holds while
            // the hook is called for one request at a time.
            index = requests_.size() - 1;
        }
        if (override_answer) {
            // The override is called with the lock released and comes before the file's own bytes;
            // an empty optional falls through to them.
            if (auto a = override_answer(index, r)) return std::move(*a);
        }
        switch (r.kind) {
            case ByteRequest::Kind::Range:
                // Starting at or beyond the end is a failure of its own kind, while a range that
                // merely runs over it is answered short. With 400000 bytes, 393216..524288 yields
                // 6784.
                if (r.first >= size_) return FetchFailure::past_end();
                return rt_bytes(r.first, std::min(r.second, size_) - r.first);
            case ByteRequest::Kind::Tail: {
                // A tail longer than the file gives the whole file, which is the short answer that
                // store_tail learns the length from.
                const std::uint64_t n = std::min(r.first, size_);
                return rt_bytes(size_ - n, n);
            }
            case ByteRequest::Kind::Whole:
                return rt_bytes(0, size_);
        }
        return FetchFailure::other("?");
    }

    std::uint64_t size_;
    bool later_;
    std::mutex mutex_;
    std::vector<ByteRequest> requests_;
    tests::FetchThreads threads_;  // last: joined before the rest goes
};

// T can't be deduced from a lambda passed as a std::function, so callers name it, as in
// rt_run<std::uint64_t>.
template <class T>
RemoteResult<T> rt_run(const std::shared_ptr<RemoteFile>& file,
                       std::function<RemoteResult<T>()> op) {
    return tests::run_remote_read<T>(file, std::move(op));
}

std::string rt_error(const RemoteResult<std::uint64_t>& r) {
    return tests::remote_error_text(r);
}

// Reads the footer (a tail), then two places the footer "points at", then
// the whole last 100 bytes through a reader until the end; sums the bytes.
RemoteResult<std::uint64_t> rt_parse(const std::shared_ptr<RemoteFile>& f,
                                     std::atomic<int>& attempts) {
    // The parse starts from the top on every attempt and keeps no state but this counter. Progress
    // lives in the file's cache, so each run gets further than the one before.
    ++attempts;
    auto tail = f->tail(8);
    if (!tail) return remote_read::pending_error();
    std::uint64_t sum = tail->bytes->back();
    // Both places are asked for before giving up, so they come in one round.
    bool missing = false;
    for (std::uint64_t at : {std::uint64_t{5}, std::uint64_t{300000}}) {
        auto v = f->read(at, 1000, true);
        if (!v) {
            // The sum is incomplete from here on, but it is local and is thrown away with the
            // pending error below.
            missing = true;
            continue;
        }
        for (std::uint8_t b : v->bytes()) sum += b;
    }
    if (missing) return remote_read::pending_error();
    RemoteReader r(f);
    if (auto failed = r.seek(RemoteReader::SeekFrom::from_start(399900)); !failed)
        return failed.error();
    // The buffer is new on every attempt, so bytes copied before a miss are not added up twice.
    std::vector<std::uint8_t> rest;
    auto got = r.read_to_end(rest);
    // A miss inside the reader comes out as the pending error. It has to be passed on unchanged,
    // since it is how the driver is told to fetch and try again.
    if (!got) return got.error();
    for (std::uint8_t b : rest) sum += b;
    return sum;
}

// Works the sum out from the generator alone, without the cache. The last byte counts twice, as in
// rt_parse: once from the tail and once among the last 100 bytes.
std::uint64_t rt_expected_sum() {
    std::uint64_t sum = rt_byte(399999);
    for (std::uint64_t at : {std::uint64_t{5}, std::uint64_t{300000}}) {
        for (std::uint64_t i = 0; i < 1000; ++i) sum += rt_byte(at + i);
    }
    for (std::uint64_t i = 399900; i < 400000; ++i) sum += rt_byte(i);
    return sum;
}

TEST(RemoteRead, RoundsUntilNothingIsWanted) {
    for (bool later : {false, true}) {
        SCOPED_TRACE(later ? "answers later on other threads" : "answers at once");
        // Declared before the scope and so destroyed after it, because the installed fetcher
        // points into the hook.
        RtHook hook(400000, later);
        tests::FetcherScope installed(hook.fetcher());
        auto f = std::make_shared<RemoteFile>("mem://rounds");
        std::atomic<int> attempts{0};
        auto r = rt_run<std::uint64_t>(f, [&] { return rt_parse(f, attempts); });
        // The result may be handed over while the answering thread is still inside its reply;
        // joining lets that thread finish before the counters and the file are looked at.
        hook.join();
        ASSERT_EQ(r.index(), 0u) << rt_error(r);
        EXPECT_EQ(std::get<0>(r), rt_expected_sum());
        // Round 0: the tail. Round 1: both places. Round 2: the reader's
        // 64 KiB from 399,900, answered short (the length). Round 3: done.
        EXPECT_EQ(attempts.load(), 4);
        // The reader's 64 KiB would be 399900..465436. Rounded outwards to multiples of 65536 that
        // is 393216..524288, two blocks. The 6784 bytes that come back put the end at 393216 +
        // 6784 = 400000.
        EXPECT_EQ(hook.requests(),
                  (std::vector<Req>{Req::tail(8), Req::range(5, 1005), Req::range(300000, 301000),
                                    Req::range(393216, 524288)}));
        EXPECT_EQ(f->known_length(), 400000u);
    }
}

TEST(RemoteRead, PastEndRangeIsTheEndNotAnError) {
    RtHook hook(1000);
    tests::FetcherScope installed(hook.fetcher());
    auto f = std::make_shared<RemoteFile>("mem://short");
    auto r = rt_run<std::uint64_t>(f, [&]() -> RemoteResult<std::uint64_t> {
        auto v = f->read(5000, 10, true);
        if (!v) return remote_read::pending_error();
        return v->size;
    });
    EXPECT_EQ(r, (RemoteResult<std::uint64_t>(0u)));
    // The length learnt is the offset asked for, not the real 1000: the answer only proves that
    // the file ends no later than 5000. That is enough for the second attempt to get an empty view
    // without another request.
    EXPECT_EQ(f->known_length(), 5000u);
    EXPECT_EQ(hook.requests().size(), 1u);
}

// Ranges go out before the tail, so the first answer of each case belongs to the read and the
// second to the tail. A dropped answer brings no message of its own, and past_end, which is
// harmless for a range, is an error for a tail.
TEST(RemoteRead, FailuresEndTheRoundWithTheFirstMessage) {
    struct Case {
        const char* name;
        std::vector<FetchFailure> answers;  // for the two requests
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"no ranges",
         {FetchFailure::no_ranges(), FetchFailure::dropped()},
         "mem://fail: the server doesn't answer byte-range requests (can't be read in place)"},
        {"other", {FetchFailure::dropped(), FetchFailure::other("boom")}, "mem://fail: boom"},
        {"already names the address",
         {FetchFailure::other("mem://fail says no"), FetchFailure::dropped()},
         "mem://fail says no"},
        {"two failures",
         {FetchFailure::other("first"), FetchFailure::other("second")},
         "mem://fail: first"},
        {"past the end of a tail",
         {FetchFailure::dropped(), FetchFailure::past_end()},
         "mem://fail: the last bytes asked for past the end of the file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RtHook hook(1 << 20);
        hook.override_answer = [&](std::size_t i, const ByteRequest&) -> std::optional<FetchReply> {
            // Requests after the first two would get real bytes, so a driver that carried on after
            // a failure would show up in the request count below.
            return i < 2 ? std::optional<FetchReply>(c.answers[i]) : std::nullopt;
        };
        tests::FetcherScope installed(hook.fetcher());
        auto f = std::make_shared<RemoteFile>("mem://fail");
        auto r = rt_run<std::uint64_t>(f, [&]() -> RemoteResult<std::uint64_t> {
            auto v = f->read(0, 10, true);
            auto t = f->tail(4);
            // Both calls are made before either result is tested; returning after the first miss
            // would put the tail in a later round.
            if (!v || !t) return remote_read::pending_error();
            return 1u;
        });
        EXPECT_EQ(rt_error(r), c.expected);
        EXPECT_EQ(hook.requests().size(), 2u);
    }
}

// The limit is tried on both sides: exactly 512 MiB is fetched, one byte more is refused before
// the hook is called.
TEST(RemoteRead, RoundByteLimit) {
    for (std::uint64_t extra : {0u, 1u}) {
        SCOPED_TRACE(extra);
        std::uint64_t asked = 0;
        bool called = false;
        tests::FetcherScope installed(
            [&](const std::string&, const ByteRequest& r, FetchReplyFn reply) {
                called = true;
                // A read this large is split at 16 MiB, so the hook sees 32 ranges. Their sum
                // reaches the full 512 MiB although every answer is a failure, so the first
                // failure doesn't hold back the rest of the round.
                asked += r.second - r.first;
                reply(FetchFailure::other("stop"));
            });
        auto f = std::make_shared<RemoteFile>("mem://big");
        auto r = rt_run<std::uint64_t>(f, [&]() -> RemoteResult<std::uint64_t> {
            if (!f->read(0, 512 * kRtMiB + extra, true)) return remote_read::pending_error();
            return 1u;
        });
        if (extra == 0) {
            EXPECT_EQ(asked, 512 * kRtMiB);
            EXPECT_EQ(rt_error(r), "mem://big: stop");
        } else {
            EXPECT_FALSE(called);
            EXPECT_EQ(rt_error(r), "mem://big: a read asked for 512 MB of the file at once");
        }
    }
}

// A dropped answer neither stores bytes nor ends the read, so the same ten bytes are wanted again
// in each round. One request per round gives 48 calls before the driver gives up.
TEST(RemoteRead, RoundLimitAndDroppedAnswers) {
    int calls = 0;
    tests::FetcherScope installed([&](const std::string&, const ByteRequest&, FetchReplyFn reply) {
        ++calls;
        reply(FetchFailure::dropped());
    });
    auto f = std::make_shared<RemoteFile>("mem://slow");
    auto r = rt_run<std::uint64_t>(f, [&]() -> RemoteResult<std::uint64_t> {
        if (!f->read(0, 10, true)) return remote_read::pending_error();
        return 1u;
    });
    EXPECT_EQ(rt_error(r), "mem://slow: still needed more of the file after 48 rounds of reading");
    EXPECT_EQ(calls, 48);
}

// Covers the endings that need no answer from a hook: no fetcher installed, an attempt that
// recorded no want, and an operation that throws.
TEST(RemoteRead, FinalErrorsWithoutFetching) {
    remote::set_fetcher(nullptr);
    auto f = std::make_shared<RemoteFile>("mem://none");
    auto wants = [&]() -> RemoteResult<std::uint64_t> {
        if (!f->read(0, 10, true)) return remote_read::pending_error();
        return 1u;
    };
    auto r = rt_run<std::uint64_t>(f, wants);
    ASSERT_EQ(r.index(), 1u);
    EXPECT_EQ(std::get<1>(r).kind(), DataError::Kind::UnsupportedFileType);
    EXPECT_EQ(rt_error(r),
              "unsupported file type: reading files by their web address (no fetcher)");

    // An attempt that wants nothing is final, error or not.
    EXPECT_EQ(rt_run<std::uint64_t>(
                  f, [] { return RemoteResult<std::uint64_t>(DataError::message("bad")); }),
              (RemoteResult<std::uint64_t>(DataError::message("bad"))));
    // An operation that throws ends the read with the exception's text.
    EXPECT_EQ(rt_error(rt_run<std::uint64_t>(
                  f, []() -> RemoteResult<std::uint64_t> { throw std::runtime_error("oops"); })),
              "oops");

    std::optional<FetchReply> whole;
    // The callback writes to a local that is tested on the next line, so with no fetcher it has to
    // run before fetch_whole returns.
    remote::fetch_whole("mem://none", [&](FetchReply r) { whole = std::move(r); });
    ASSERT_TRUE(whole && whole->index() == 1);
    EXPECT_EQ(std::get<1>(*whole).message, "no fetcher installed");
}

// However a hook behaves, the read must finish exactly once, with the first thing that went wrong.
// A lost reply would leave the caller waiting for good, and a doubled one would complete it twice.
TEST(RemoteRead, MisbehavingHooksStillEndTheRead) {
    struct Case {
        const char* name;
        Fetcher hook;
        std::string expected;
    };
    std::vector<FetchReplyFn> kept;
    // In the second case the reply is destroyed when the hook returns, and letting go of it unused
    // is what produces the error. In the last two an answer has already been given, so the second
    // reply and the late exception change nothing.
    const std::vector<Case> cases = {
        {"throws",
         [](const std::string&, const ByteRequest&, FetchReplyFn) {
             throw std::runtime_error("no network");
         },
         "mem://odd: the fetcher failed: no network"},
        {"lets the reply go", [](const std::string&, const ByteRequest&, FetchReplyFn) {},
         "mem://odd: the fetcher let the request go without an answer"},
        {"answers twice",
         [](const std::string&, const ByteRequest&, FetchReplyFn reply) {
             reply(FetchFailure::other("once"));
             reply(FetchFailure::other("twice"));
         },
         "mem://odd: once"},
        {"answers, then throws",
         [](const std::string&, const ByteRequest&, FetchReplyFn reply) {
             reply(FetchFailure::other("answered"));
             throw std::runtime_error("late");
         },
         "mem://odd: answered"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tests::FetcherScope installed(c.hook);
        auto f = std::make_shared<RemoteFile>("mem://odd");
        int completions = 0;
        std::string text;
        // Calls the driver directly so that the completions can be counted. These hooks answer,
        // throw or let go before they return, so the count is final once read_with comes back.
        remote::read_with<int>(
            f,
            [&]() -> RemoteResult<int> {
                if (!f->read(0, 1, true)) return remote_read::pending_error();
                return 1;
            },
            [&](RemoteResult<int> r) {
                ++completions;
                text = r.index() == 1 ? std::get<1>(r).to_text() : "";
            },
            remote::next_read_id(), 0);
        EXPECT_EQ(completions, 1);
        EXPECT_EQ(text, c.expected);
    }
}

// ---- the reader ----

TEST(RemoteReader, ReadsCopiesAndWaits) {
    auto f = std::make_shared<RemoteFile>("mem://reader");
    RemoteReader r(f);
    std::array<std::uint8_t, 16> buf{};
    remote::ReadIdScope scope(11);
    // An empty buffer is satisfied with 0 bytes at once, even though nothing is cached and the
    // length is unknown.
    EXPECT_EQ(*r.read(std::span<std::uint8_t>(buf.data(), 0)), 0u);
    EXPECT_TRUE(f->take_wanted(11).empty());  // nothing recorded

    auto waiting = r.read(buf);
    ASSERT_FALSE(waiting);
    EXPECT_TRUE(remote_read::is_pending(waiting.error()));
    EXPECT_EQ(waiting.error().to_text(), "waiting for the file's bytes");
    EXPECT_EQ(f->take_wanted(11), (std::vector<Req>{Req::range(0, 65536)}));

    // 65536 bytes were asked for and 20 came, so the length is 20. The 16-byte buffer then gets
    // 16, 4 and finally 0, which marks the end.
    f->store(0, 65536, rt_bytes(0, 20));  // a 20-byte file
    EXPECT_EQ(*r.read(buf), 16u);
    EXPECT_EQ(buf[3], rt_byte(3));
    EXPECT_EQ(*r.read(buf), 4u);
    EXPECT_EQ(*r.read(buf), 0u);
    EXPECT_EQ(r.position(), 20u);
    // Seeking beyond the end is allowed; the read that follows reports the end with 0 bytes and
    // records no want.
    EXPECT_EQ(*r.seek(RemoteReader::SeekFrom::from_start(100)), 100u);
    EXPECT_EQ(*r.read(buf), 0u);  // past the known end
    EXPECT_TRUE(f->take_wanted(11).empty());
    r.rewind();
    std::array<std::uint8_t, 30> big{};
    auto short_file = r.read_exact(big);
    // read_exact returns an optional error, so a value here means failure: 30 bytes were asked of
    // a 20-byte file.
    ASSERT_TRUE(short_file);
    EXPECT_EQ(short_file->to_text(), "i/o: failed to fill whole buffer");

    r.rewind();
    std::array<std::uint8_t, 4> small{};
    std::array<std::span<std::uint8_t>, 2> parts{std::span<std::uint8_t>(),
                                                 std::span<std::uint8_t>(small)};
    // The empty first buffer has to be skipped. Reading into it would give 0, which a caller would
    // take for the end of the file.
    EXPECT_EQ(*r.read_vectored(parts), 4u);
    EXPECT_EQ(small[0], rt_byte(0));
}

TEST(RemoteReader, PiecesInHandComeFirst) {
    auto f = std::make_shared<RemoteFile>("mem://pieces");
    // The pieces are keyed by their offset in the file and are consulted before the cache, which
    // is empty here. The first two reads therefore succeed without any fetch.
    auto pieces = std::make_shared<RemoteReader::Pieces>();
    (*pieces)[1000] =
        std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>{1, 2, 3, 4, 5});
    RemoteReader r(f, pieces);
    std::array<std::uint8_t, 3> buf{};
    ASSERT_TRUE(r.seek(RemoteReader::SeekFrom::from_start(1000)));
    EXPECT_EQ(*r.read(buf), 3u);
    EXPECT_EQ(buf[2], 3);
    // The position is 1003 and the piece ends at 1005, so the read stops there with 2 bytes
    // instead of failing for want of the third.
    EXPECT_EQ(*r.read(buf), 2u);  // the rest of the piece
    EXPECT_EQ(buf[1], 5);
    EXPECT_FALSE(r.read(buf));  // beyond it: the file, not cached
}

TEST(RemoteReader, Seeks) {
    auto f = std::make_shared<RemoteFile>("mem://seek");
    f->store(0, 100, rt_bytes(0, 10));  // length known: still no seek from the end
    RemoteReader r(f);
    using S = RemoteReader::SeekFrom;
    EXPECT_EQ(r.seek(S::from_end(0)).error().to_text(), "the file's length isn't known");
    EXPECT_EQ(r.seek(S::from_end(0)).error().kind(), DataError::Kind::Unsupported);
    EXPECT_EQ(r.stream_len().error().to_text(), "the file's length isn't known");
    EXPECT_EQ(*r.seek(S::from_start(tests::kMaxU64)), tests::kMaxU64);  // unchecked
    // One past the largest offset would overflow. The refused seek leaves the position where it
    // was, and the next line counts on that.
    EXPECT_EQ(r.seek(S::from_current(1)).error().to_text(), "a seek outside the file");
    // The smallest int64 has magnitude 2^63, which int64 itself can't hold, so the step has to be
    // taken without negating it as a signed number.
    EXPECT_EQ(*r.seek(S::from_current(std::numeric_limits<std::int64_t>::min())),
              tests::kMaxU64 - (1ull << 63));
    EXPECT_EQ(*r.seek(S::from_start(10)), 10u);
    EXPECT_EQ(*r.seek(S::from_current(-10)), 0u);
    // seek_relative returns an optional error: set for the step below 0, empty for the step to 7.
    // The failed one left the position at 0.
    EXPECT_EQ(r.seek_relative(-1).value().to_text(), "a seek outside the file");
    EXPECT_FALSE(r.seek_relative(7));
    EXPECT_EQ(r.position(), 7u);
}

// ---- the file list ----

TEST(RemoteFiles, ListKeepsTheMostRecentlyUsed) {
    // The list is shared by the whole process, so the test empties it first and again at the end
    // to stay independent of the others.
    remote::forget_all();
    auto first = remote::file("mem://f0");
    EXPECT_EQ(remote::file("mem://f0"), first);
    // f0 to f31 fill the list to its 32 places. Looking up f0, f1 and f2 again then moves them to
    // the new end, which leaves f3 as the oldest.
    for (int i = 1; i < 32; ++i) remote::file("mem://f" + std::to_string(i));
    auto again = remote::file("mem://f0");  // now the newest
    EXPECT_EQ(again, first);
    auto second = remote::file("mem://f1");  // now the newest too
    auto third = remote::file("mem://f2");
    remote::file("mem://f32");  // pushes out f3, the oldest
    remote::file("mem://f33");  // and f4
    EXPECT_EQ(remote::file("mem://f0"), first);
    EXPECT_EQ(remote::file("mem://f1"), second);
    EXPECT_EQ(remote::file("mem://f2"), third);
    first->store(0, 1, {1});
    auto f3 = remote::file("mem://f3");  // a fresh file; it pushes out f5
    EXPECT_TRUE(f3->blocks().empty());
    remote::unregister("mem://f0");
    // `first` is still held, so its memory can't be reused and a different pointer does mean a new
    // file.
    EXPECT_NE(remote::file("mem://f0"), first);
    EXPECT_EQ(first->blocks().size(), 1u);  // holders keep their file
    remote::forget_all();
    EXPECT_NE(remote::file("mem://f1"), second);
    remote::forget_all();
}

// The lists compare by pointer, so a1 and a2 are two distinct records although their addresses are
// equal. forget_address shortens the list it is given and returns what it removed.
TEST(RemoteFiles, ForgetAddressTakesEveryExactMatchAndKeepsTheOrder) {
    auto f = [](const char* address) { return std::make_shared<RemoteFile>(address); };
    auto a1 = f("https://h/a.fgb");
    auto b = f("https://h/b.fgb");
    auto a2 = f("https://h/a.fgb");
    auto upper = f("https://h/A.fgb");
    auto c = f("https://h/c.fgb");
    remote::FileList list = {a1, b, a2, upper, c};

    // Letter case counts: nothing is taken.
    remote::FileList taken = remote::forget_address(list, "HTTPS://H/A.FGB");
    EXPECT_TRUE(taken.empty());
    ASSERT_EQ(list.size(), 5u);

    // Registered twice: both records go, the rest keep their order.
    taken = remote::forget_address(list, "https://h/a.fgb");
    EXPECT_EQ(taken, (remote::FileList{a1, a2}));
    EXPECT_EQ(list, (remote::FileList{b, upper, c}));

    // A prefix of an address is another address.
    EXPECT_TRUE(remote::forget_address(list, "https://h/c").empty());
    EXPECT_EQ(list.size(), 3u);
}

TEST(RemoteFiles, UnregisterStartsTheAddressAfresh) {
    // Starts from an empty list, as an entry left by another test could otherwise be returned for
    // this address.
    remote::forget_all();
    auto held = remote::file("mem://forget-me");
    held->store(0, 4, {1, 2, 3, 4});
    remote::unregister("mem://forget-me");
    auto fresh = remote::file("mem://forget-me");
    EXPECT_NE(fresh, held);
    EXPECT_TRUE(fresh->blocks().empty());
    EXPECT_EQ(held->cached_bytes(), 4u);  // its holder still reads it
    remote::forget_all();
}

// ---- overlapping pieces ----

struct RtOverlapCase {
    const char* name;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> pieces;  // start, length
    std::uint64_t start;
    std::uint64_t length;
    std::vector<std::uint64_t> expected;
};

// A piece counts when it overlaps the new one or merely touches it, since store joins both kinds.
// The results are start offsets in ascending order.
TEST(RemoteCache, OverlappingPieces) {
    const std::uint64_t max = tests::kMaxU64;
    // Near the top, max - 3 plus 100 is held at max instead of wrapping round to a small number,
    // so the block at max - 1 is still found. The block at max - 10 ends at max - 2, past the new
    // start, and counts as well.
    const std::vector<RtOverlapCase> cases = {
        // [0, 100) ends before the new piece begins: only its neighbours count.
        {"touching the piece below and the piece above",
         {{0, 100}, {100, 100}, {300, 100}},
         200,
         100,
         {100, 300}},
        {"in a gap, touching neither", {{0, 100}, {150, 50}}, 120, 10, {}},
        {"ending exactly where the new one begins", {{0, 100}}, 100, 5, {0}},
        {"starting exactly at the new end", {{105, 5}}, 100, 5, {105}},
        {"one byte past the new end", {{106, 5}}, 100, 5, {}},
        {"inside the new piece", {{10, 5}, {20, 5}}, 0, 100, {10, 20}},
        {"covering the new piece", {{0, 1000}}, 10, 5, {0}},
        {"a long piece starting far below still reaches", {{0, 1000}, {400, 10}}, 500, 10, {0}},
        {"an empty cache", {}, 0, 10, {}},
        {"near the top the end saturates",
         {{max - 10, 8}, {max - 1, 1}},
         max - 3,
         100,
         {max - 10, max - 1}},
        {"a piece ending at the top", {{max - 4, 4}}, max, 1, {max - 4}},
    };
    for (const RtOverlapCase& c : cases) {
        BlockMap blocks;
        for (const auto& [start, length] : c.pieces) {
            // Only the start and the size matter to the search, so the bytes stay zero and the
            // stamp is 0.
            blocks.emplace(
                start, CachedBlock{std::make_shared<const std::vector<std::uint8_t>>(length), 0});
        }
        EXPECT_EQ(remote_cache::overlapping_pieces(blocks, c.start, c.length), c.expected)
            << c.name;
        // A map whose blocks neither overlap nor touch gives the same from the
        // shortcut that starts at the block below.
        bool merged = true;
        // `<=` rejects touching blocks too: 0..100 followed by 100..200 is not a merged map. The
        // shortcut looks no further down than the block just below the start, so it would miss a
        // longer one beginning earlier.
        std::uint64_t previous_end = 0;
        for (auto it = blocks.begin(); it != blocks.end(); ++it) {
            if (it != blocks.begin() && it->first <= previous_end) merged = false;
            previous_end = it->first + it->second.bytes->size();
        }
        if (merged) {
            EXPECT_EQ(remote_cache::overlapping_merged_pieces(blocks, c.start, c.length),
                      c.expected)
                << c.name;
        }
    }
}

TEST(RemoteCache, MergedPiecesShortcutMatchesTheFullWalk) {
    // Blocks of 10 bytes every 20 bytes; new pieces of every start and length
    // up to a few blocks, including ones that touch, straddle and fill gaps.
    BlockMap blocks;
    // Blocks start at 20, 40 and so on up to 380, each followed by a gap of 10. A piece at 30 of
    // length 10 fills such a gap exactly and must find both neighbours; one at 31 of length 5
    // finds neither.
    for (std::uint64_t at = 20; at < 400; at += 20) {
        blocks.emplace(at, CachedBlock{std::make_shared<const std::vector<std::uint8_t>>(10), 0});
    }
    for (std::uint64_t start = 0; start < 420; ++start) {
        for (std::uint64_t length : {0u, 1u, 5u, 10u, 11u, 30u, 55u}) {
            EXPECT_EQ(remote_cache::overlapping_merged_pieces(blocks, start, length),
                      remote_cache::overlapping_pieces(blocks, start, length))
                << start << " " << length;
        }
    }
}

TEST(RemoteCache, StoreCollapsesTheOverlappingPiecesNewBytesWinning) {
    RemoteFile file("mem://collapse");
    file.store(0, 100, rt_bytes(0, 100));
    file.store(100, 100, rt_bytes(100, 100));  // touches: one block
    file.store(300, 100, rt_bytes(300, 100));
    ASSERT_EQ(file.blocks().size(), 2u);
    std::vector<std::uint8_t> middle(100, 0xAB);
    // 200..300 touches the block ending at 200 and the one starting at 300, so all three become
    // 0..400.
    file.store(200, 100, middle);
    const auto blocks = file.blocks();
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].start, 0u);
    EXPECT_EQ(blocks[0].size, 400u);
    EXPECT_EQ(file.cached_bytes(), 400u);
    auto view = file.read(0, 400, true);
    ASSERT_TRUE(view);
    std::vector<std::uint8_t> expected = rt_bytes(0, 200);
    expected.insert(expected.end(), middle.begin(), middle.end());
    const auto tail = rt_bytes(300, 100);
    expected.insert(expected.end(), tail.begin(), tail.end());
    EXPECT_TRUE(
        std::equal(expected.begin(), expected.end(), view->bytes().begin(), view->bytes().end()));

    // Overlapping bytes: the newer ones win.
    file.store(50, 10, std::vector<std::uint8_t>(10, 0x01));
    ASSERT_EQ(file.blocks().size(), 1u);
    // Index 9 is offset 59, the last byte overwritten; offset 60 right after it must still hold
    // its generated value.
    EXPECT_EQ(file.read(50, 10, true)->bytes()[9], 0x01);
    EXPECT_EQ(file.read(60, 1, true)->bytes()[0], rt_byte(60));
}

// Id 0 stands for "no driver", so a real id has to be above it. The step of exactly one holds
// because nothing else takes an id between the two calls.
TEST(RemoteFiles, ReadIdsCountUp) {
    const std::uint64_t a = remote::next_read_id();
    EXPECT_GT(a, 0u);
    EXPECT_EQ(remote::next_read_id(), a + 1);
}

}  // namespace
}  // namespace orvella::data
