#pragma once
// The tile fetcher pool: the per-host schedule that admits the fetch cache's
// jobs, the native fetch queue (at most 512 jobs, the oldest dropped) and the
// 32 fetcher threads that serve it newest first within per-host limits.
#include <chrono>
#include <cstdint>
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
// Queues a job for the fetcher threads (started on first use).
void enqueue(std::string address, ReplyFn reply);
// Jobs queued and not yet taken, for tests and benchmarks.
std::size_t queued_count();
}  // namespace fetch

}  // namespace orvella::tiles
