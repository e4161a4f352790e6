#pragma once
// The tile fetcher pool: the per-host schedule that admits the fetch cache's
// jobs, the native fetch queue (at most 512 jobs, the oldest dropped) and the
// 32 fetcher threads that serve it newest first within per-host limits, until
// the process stops them (`stop_fetchers`) and joins them before it exits.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tiles/fetch/entry.hpp"

namespace orvella::tiles {

using Instant = std::chrono::steady_clock::time_point;

enum class AnswerKind : std::uint8_t { Picture = 0, VectorTile = 1, Json = 2 };

namespace schedule {

struct Job {
    std::string address;
    std::string host;
    AnswerKind kind = AnswerKind::Json;
};
struct PushResult {
    std::optional<Job> start;
    std::vector<Job> dropped;
};
struct FinishResult {
    std::vector<Job> start;
    std::vector<Job> dropped;
};

// Both are called with the schedule's lock and then the cache's lock held
// (see `lock`); they read the cache's entries for staleness.
PushResult push(Job job, Instant reference);
FinishResult finish(std::string_view host, Instant reference);
bool is_stale(std::string_view address, Instant reference);
// The schedule's lock (taken before the cache's, never after it).
std::unique_lock<std::mutex> lock();
// Jobs waiting and the sweep threshold, for tests.
std::size_t waiting_count();
std::uint64_t compact_at();

}  // namespace schedule

namespace fetch {

struct PoolSettings {
    ClientSettings client;  // its `cancel` is the pool's own
    int threads = 32;
    std::size_t capacity = 512;
    std::string name = "orvella-fetch-";  // thread names: this and the number
};

// Fetcher threads over one queue: the newest job whose host has a free slot
// goes first, and past the capacity the oldest job is answered `kDropped`.
// The process's tile fetchers are one of these (`enqueue`); tests make their
// own. Every job's reply is called exactly once.
class FetcherPool {
  public:
    // Starts the threads at once.
    explicit FetcherPool(PoolSettings settings);
    // Stops the pool (see `stop`).
    ~FetcherPool();
    FetcherPool(const FetcherPool&) = delete;
    FetcherPool& operator=(const FetcherPool&) = delete;

    // Queues a job; once the pool has stopped the reply is answered
    // `kStopped` at once, on the caller's thread.
    void enqueue(std::string address, ReplyFn reply);
    // Jobs queued and not yet taken.
    std::size_t queued_count() const;
    // Fetcher threads started and not yet joined.
    std::size_t thread_count() const;
    // Stops the pool and waits for its threads: transfers under way stop at
    // their next progress call and answer `kStopped`, jobs still queued are
    // answered `kStopped` on the caller's thread, and every fetcher thread is
    // joined. Later calls wait for the first one to end. Called on one of the
    // pool's own threads, it stops the pool without waiting.
    void stop() noexcept;

    struct State;

  private:
    std::unique_ptr<State> state_;
};

// Queues a job for the process's tile fetchers (started on first use).
void enqueue(std::string address, ReplyFn reply);
// Jobs queued and not yet taken, for tests and benchmarks.
std::size_t queued_count();
// The end of the process's fetching, for its exit: every transfer of every
// client stops (`stop_all_transfers`), then the tile fetchers stop as
// `FetcherPool::stop` tells. Later jobs are answered `kStopped` at once. The
// fetchers are not started to be stopped; a second call waits for the first.
void stop_fetchers() noexcept;

}  // namespace fetch

}  // namespace orvella::tiles
