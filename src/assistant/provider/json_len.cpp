// Placeholder until its writer lands.
#include <stdexcept>

#include "assistant/provider/items.hpp"
namespace orvella::assistant::json {
std::size_t text_len(const nlohmann::json&) {
    throw std::logic_error("placeholder");
}
}  // namespace orvella::assistant::json
