// Placeholder until its writer lands.
#include <stdexcept>

#include "assistant/provider/reply.hpp"
namespace orvella::assistant::provider {
std::unique_ptr<StreamFold> anthropic_stream_fold() {
    throw std::logic_error("placeholder");
}
nlohmann::json fold_anthropic_stream(std::span<const nlohmann::json>) {
    throw std::logic_error("placeholder");
}
}  // namespace orvella::assistant::provider
