#pragma once
// Independent pieces of one tool's work shared out over oneTBB's threads.
#include <cstddef>
#include <functional>

namespace orvella::analysis {

// Calls work(run) once for every run in [0, runs), each run a task of its
// own on up to `threads` threads (all on the calling thread when threads is
// 1 or less). An exception a run throws is caught there; the first one
// caught is raised again here once every run has stopped.
void parallel_runs(std::size_t runs, unsigned threads,
                   const std::function<void(std::size_t run)>& work);

// parallel_runs on every usable core: work(i) once for every i in
// [0, count), each result kept at its own index by the caller so the output
// keeps the input's order whatever thread finished first.
void for_each_index(std::size_t count, const std::function<void(std::size_t)>& work);
// The same on up to `threads` threads, the indexes taken `grain` at a time
// (small pieces of work do not pay for a task each).
void for_each_index(std::size_t count, unsigned threads, std::size_t grain,
                    const std::function<void(std::size_t)>& work);

}  // namespace orvella::analysis
