/*
 * Looks a request target up in a list, comparing provider, base address and model together.
 */
#include <algorithm>

#include "assistant/agent/compaction.hpp"

namespace orvella::assistant::agent {

bool reasoning_refused_by(std::span<const RequestTarget> refused, const RequestTarget& target) {
    return std::ranges::find(refused, target) != refused.end();
}

}  // namespace orvella::assistant::agent
