#include "assistant/skills/builtin.hpp"

#include <stdexcept>

namespace orvella::assistant::skills {

// Placeholder until its writer lands.
std::span<const std::string_view> builtin() {
    throw std::logic_error("builtin");
}

}  // namespace orvella::assistant::skills
