#include "analysis/parallel.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <exception>
#include <mutex>

namespace orvella::analysis {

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
        tbb::task_arena arena(static_cast<int>(threads));
        arena.execute([&] {
            tbb::parallel_for(tbb::blocked_range<std::size_t>(0, runs, 1), body,
                              tbb::simple_partitioner());
        });
    }
    if (failure) std::rethrow_exception(failure);
}

}  // namespace orvella::analysis
