// Placeholder until its writer lands.
#include <stdexcept>

#include "assistant/provider/reply.hpp"
namespace orvella::assistant::provider {
ReadResult parse_responses_reply(const TransportReply&) {
    throw std::logic_error("placeholder");
}
}  // namespace orvella::assistant::provider
