#pragma once
// How many processors this process may run on: its CPU affinity (what
// taskset or a container gives it), not every processor of the machine.

namespace orvella::base {

// At least 1.
unsigned usable_cores();

}  // namespace orvella::base
