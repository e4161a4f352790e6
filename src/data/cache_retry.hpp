#pragma once
// Trims of cache folders whose lock was busy when a cache lease was let go.
// The releasing thread never waits for a busy lock: it hands the folder, the
// cache's byte budget and its trim to one background worker per process,
// which waits for the folder's lock and trims it later. Folders are served in
// path order; repeated hand-overs of one folder collapse into one with the
// smallest budget; at most 64 folders wait at a time.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>

#include "data/cache_folder.hpp"

namespace orvella::data::cache_retry {

inline constexpr std::size_t kMaxPending = 64;
// The worker's name; Linux keeps the first 15 bytes of a thread's name.
inline constexpr const char* kWorkerName = "orvella-cache-retry";

// One folder's waiting trim.
struct TrimRequest {
    std::uint64_t budget = 0;
    cache_lock::Trimmer trimmer = nullptr;
    cache_lock::FolderAccess access = cache_lock::FolderAccess::any;
};

struct CacheRetryQueue {
    // std::filesystem::path orders component by component.
    std::map<std::filesystem::path, TrimRequest> pending;
    std::mutex mutex;
    std::condition_variable wake;
};

// The process's queue, made and its worker started on the first call;
// nothing when the worker could not be started (then and ever after).
CacheRetryQueue* queue();
// Hands a folder whose lock was busy to the worker, which opens its lock
// file (never creating the folder; a private folder checked as
// cache_lock::open_lock does), waits for the lock and runs the trimmer.
// Silently dropped when the worker is unavailable or 64 other folders are
// waiting. Every error of the later trim is dropped: the next release
// retries.
void enqueue(const std::filesystem::path& folder, std::uint64_t budget, cache_lock::Trimmer trimmer,
             cache_lock::FolderAccess access = cache_lock::FolderAccess::any);

namespace testing {
// Folders waiting (not yet taken by the worker).
std::size_t pending_count();
}  // namespace testing

}  // namespace orvella::data::cache_retry
