/*
 * Counts the CPUs in the calling thread's affinity mask, falling back to the hardware count,
 * raised to 1 when unknown.
 */
#include "base/cores.hpp"

#include <sched.h>

#include <algorithm>
#include <thread>

namespace orvella::base {

unsigned usable_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return static_cast<unsigned>(n);
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace orvella::base
