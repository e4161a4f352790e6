/*
 * Runs a callback over the indexes below a count, inline when there is nothing to share out,
 * otherwise in a oneTBB arena capped at the usable cores.
 */
#include "analysis/vector/parallel.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <atomic>
#include <exception>
#include <mutex>

#include "base/cores.hpp"

namespace orvella::analysis {

void for_each_index(std::size_t count, const std::function<void(std::size_t)>& work) {
    const unsigned threads = base::usable_cores();
    if (threads <= 1 || count <= 1) {
        for (std::size_t i = 0; i < count; ++i) work(i);
        return;
    }
    std::mutex failure_lock;
    std::exception_ptr failure;
    std::atomic<bool> failed{false};
    auto body = [&](const tbb::blocked_range<std::size_t>& range) {
        for (std::size_t i = range.begin(); i != range.end(); ++i) {
            // Relaxed order is enough: a late read only lets another piece run, while the
            // exception itself is guarded by the lock.
            if (failed.load(std::memory_order_relaxed)) return;
            try {
                work(i);
            } catch (...) {
                const std::lock_guard lock(failure_lock);
                if (!failure) failure = std::current_exception();
                failed = true;
                return;
            }
        }
    };
    tbb::task_arena arena(static_cast<int>(threads));
    arena.execute([&] { tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count, 1), body); });
    // parallel_for has returned, so no thread can still write the exception and it is read without
    // the lock.
    if (failure) std::rethrow_exception(failure);
}

}  // namespace orvella::analysis
