// Placeholder until its writer lands.
#include <stdexcept>

#include "assistant/agent/compaction.hpp"
namespace orvella::assistant::agent {
bool reasoning_refused_by(std::span<const RequestTarget>, const RequestTarget&) {
    throw std::logic_error("placeholder");
}
}  // namespace orvella::assistant::agent
