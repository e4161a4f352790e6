#include "analysis/parallel.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <exception>
#include <map>
#include <memory>
#include <mutex>

#include "base/cores.hpp"

namespace orvella::analysis {
namespace {

// One arena per thread count, made on first use and kept for the life of the
// process: a fresh arena per call costs far more than the small runs it
// would share out, and oneTBB keeps some of each one's memory after it goes.
tbb::task_arena& arena_for(unsigned threads) {
    static std::mutex lock;
    static auto* arenas = new std::map<unsigned, std::unique_ptr<tbb::task_arena>>();
    std::lock_guard hold(lock);
    auto& arena = (*arenas)[threads];
    if (!arena) arena = std::make_unique<tbb::task_arena>(static_cast<int>(threads));
    return *arena;
}

}  // namespace

void parallel_runs(std::size_t runs, unsigned threads,
                   const std::function<void(std::size_t run)>& work) {
    std::mutex failure_lock;
    std::exception_ptr failure;
    auto body = [&](const tbb::blocked_range<std::size_t>& range) {
        for (std::size_t run = range.begin(); run != range.end(); ++run) {
            try {
                work(run);
            } catch (...) {
                std::lock_guard lock(failure_lock);
                if (!failure) failure = std::current_exception();
            }
        }
    };
    if (threads <= 1 || runs <= 1) {
        body(tbb::blocked_range<std::size_t>(0, runs));
    } else {
        arena_for(threads).execute([&] {
            tbb::parallel_for(tbb::blocked_range<std::size_t>(0, runs, 1), body,
                              tbb::simple_partitioner());
        });
    }
    if (failure) std::rethrow_exception(failure);
}

void for_each_index(std::size_t count, const std::function<void(std::size_t)>& work) {
    parallel_runs(count, base::usable_cores(), work);
}

void for_each_index(std::size_t count, unsigned threads, std::size_t grain,
                    const std::function<void(std::size_t)>& work) {
    grain = std::max<std::size_t>(grain, 1);
    parallel_runs((count + grain - 1) / grain, threads, [&](std::size_t run) {
        const std::size_t first = run * grain;
        const std::size_t end = std::min(count, first + grain);
        for (std::size_t i = first; i < end; ++i) work(i);
    });
}

}  // namespace orvella::analysis
