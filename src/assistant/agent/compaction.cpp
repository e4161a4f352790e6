// Placeholder until its writer lands.
#include "assistant/agent/compaction.hpp"

#include <stdexcept>
namespace orvella::assistant {
bool is_context_overflow(const ChatgptError&) {
    throw std::logic_error("placeholder");
}
bool agent::trim_tool_results(std::vector<ConversationItem>&) {
    throw std::logic_error("placeholder");
}
bool agent::slim_history(std::vector<ConversationItem>&, std::size_t) {
    throw std::logic_error("placeholder");
}
std::size_t agent::history_text_bytes(std::span<const ConversationItem>) {
    throw std::logic_error("placeholder");
}
std::string agent::summary_transcript(std::span<const ConversationItem>, std::size_t, std::size_t) {
    throw std::logic_error("placeholder");
}
void agent::install_summary(std::vector<ConversationItem>&, std::size_t, std::string_view) {
    throw std::logic_error("placeholder");
}
std::optional<std::size_t> agent::leading_summary_end(std::string_view) {
    throw std::logic_error("placeholder");
}
std::string agent::clip_text(std::string_view, std::size_t) {
    throw std::logic_error("placeholder");
}
}  // namespace orvella::assistant
