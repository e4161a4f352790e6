#pragma once
// What the fetch cache and the tile fetcher pool share between themselves
// and nobody else: the cache's view of an address for the schedule's
// staleness test, and the schedule's reset for tests.
#include <optional>
#include <string_view>

#include "tiles/fetch/pool.hpp"

namespace orvella::tiles {

namespace cache::detail {
// The latest request of the address, none when the cache holds no entry.
// Called with the cache's lock held (by the schedule, under both locks).
std::optional<Instant> last_request_locked(std::string_view address);
}  // namespace cache::detail

namespace schedule::detail {
// Empties the schedule; called with its lock held.
void reset_locked();
}  // namespace schedule::detail

}  // namespace orvella::tiles
