// Placeholder until its writer lands.
#include "assistant/mcp/relay_text.hpp"

#include <stdexcept>
namespace orvella::assistant {
void relay::append_hex(std::span<const std::uint8_t>, std::string&) {
    throw std::logic_error("placeholder");
}
std::string mcp::LineReadError::text() const {
    throw std::logic_error("placeholder");
}
}  // namespace orvella::assistant
