#pragma once
// Independent pieces of work shared out over the threads this process may
// use, each result kept at its own index so the output keeps the input's
// order whatever thread finished first.
#include <cstddef>
#include <functional>

namespace orvella::analysis {

// Calls `work(i)` once for every i in [0, count), on oneTBB's threads (at most
// the usable cores; in the calling thread alone when there is one core or
// one piece). An exception thrown by any piece stops the pieces not yet
// begun and is thrown again here, the first one caught.
void for_each_index(std::size_t count, const std::function<void(std::size_t)>& work);

}  // namespace orvella::analysis
