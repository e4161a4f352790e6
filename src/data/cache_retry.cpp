#include "data/cache_retry.hpp"

#include <pthread.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "data/cache_folder.hpp"

namespace orvella::data::cache_retry {

namespace fs = std::filesystem;

namespace {

void name_this_thread() {
    // pthread_setname_np refuses names longer than 15 bytes; keep the start.
    char name[16] = {};
    std::memcpy(name, kWorkerName, std::min(std::strlen(kWorkerName), sizeof name - 1));
    pthread_setname_np(pthread_self(), name);
}

// One folder's trim: every failure on the way skips the folder for now.
void serve(const fs::path& folder, const TrimRequest& request) {
    // A folder deleted or replaced by a file meanwhile is dropped: the lock
    // is opened only inside a folder that still exists, never creating it.
    auto lock_file =
        cache_lock::open_lock(folder, cache_lock::FolderCreation::existing_only, request.access);
    if (!lock_file) return;
    if (lock_file->lock()) return;
    if (request.trimmer) (void)request.trimmer(folder, request.budget);
    (void)lock_file->unlock();
}

[[noreturn]] void run_worker(CacheRetryQueue* q) {
    name_this_thread();
    for (;;) {
        fs::path folder;
        TrimRequest request;
        try {
            {
                std::unique_lock lock(q->mutex);
                q->wake.wait(lock, [q] { return !q->pending.empty(); });
                auto first = q->pending.begin();
                folder = first->first;
                request = first->second;
                q->pending.erase(first);
            }
            serve(folder, request);
        } catch (...) {
            // Nobody to tell: the folder is simply not trimmed now.
        }
    }
}

CacheRetryQueue* start() {
    auto* q = new CacheRetryQueue;
    try {
        std::thread(run_worker, q).detach();
    } catch (...) {
        delete q;
        return nullptr;
    }
    return q;
}

}  // namespace

CacheRetryQueue* queue() {
    // Never freed: the detached worker uses the queue until the process ends.
    static CacheRetryQueue* const q = start();
    return q;
}

void enqueue(const fs::path& folder, std::uint64_t budget, cache_lock::Trimmer trimmer,
             cache_lock::FolderAccess access) {
    CacheRetryQueue* q = queue();
    if (!q) return;
    try {
        std::lock_guard lock(q->mutex);
        auto it = q->pending.find(folder);
        if (it != q->pending.end()) {
            it->second.budget = std::min(it->second.budget, budget);
        } else if (q->pending.size() < kMaxPending) {
            q->pending.emplace(folder, TrimRequest{budget, trimmer, access});
        } else {
            return;
        }
        q->wake.notify_one();
    } catch (...) {
        // Out of memory copying the path: the request is dropped.
    }
}

namespace testing {
std::size_t pending_count() {
    CacheRetryQueue* q = queue();
    if (!q) return 0;
    std::lock_guard lock(q->mutex);
    return q->pending.size();
}
}  // namespace testing

}  // namespace orvella::data::cache_retry
