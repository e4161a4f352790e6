// The compaction detour of a turn: the summariser request over the older
// history and what its reply makes of the history.
#include <algorithm>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "assistant/agent/agent.hpp"
#include "assistant/agent/prompt.hpp"
#include "base/text.hpp"

namespace orvella::assistant {

namespace compacting {
namespace {

// Shared way out for a summary that failed. It runs before install_summary is reached, so the
// history is still whole when the turn stops and the state goes back to Idle.
AgentAction ended(Agent& agent, ChatgptError error) {
    agent.events.push_back(AgentEvent{AgentEvent::Error{std::move(error)}});
    agent.state.value = AgentState::Idle{};
    return AgentAction::idle();
}

}  // namespace
}  // namespace compacting

// The notice is posted here and not in request_summary, because on_summary calls that again with a
// smaller budget and the user would see the notice once per attempt.
AgentAction Agent::begin_compaction(std::size_t keep_from) {
    events.push_back(AgentEvent{AgentEvent::Notice{Notice::fixed(agent::kSummarising)}});
    return request_summary(keep_from);
}

AgentAction Agent::request_summary(std::size_t keep_from) {
    state.value = AgentState::Compacting{keep_from};
    std::string input = agent::summary_transcript(history, keep_from, summary_budget);
    // The real size is kept, since a transcript can be far below the budget. If 100000 bytes
    // overflow under a budget of 400000, halving the budget would resend the same text; halving
    // the size gives 50000.
    last_summary_input = input.size();
    const std::vector<HistoryItem> request{HistoryItem{HistoryItem::User{std::move(input)}}};
    // A copy, so that the changed reasoning setting applies to this request and leaves the
    // conversation's own config alone.
    AssistantConfig settings = config;
    // A model that refused the reasoning effort for the turn would refuse
    // it for the summary too.
    if (last_target && agent::reasoning_refused_by(reasoning_refused, *last_target))
        settings.reasoning_support = 2;
    return AgentAction{
        AgentAction::Send{build_provider_request(settings, agent::kCompactionPrompt, request, {})}};
}

AgentAction Agent::on_summary(std::size_t keep_from, const ReadResult& read) {
    if (const auto* error = std::get_if<ChatgptError>(&read)) {
        // Retries end because a transcript never exceeds its budget: 3000 bytes lead to a budget
        // of 1500, then at the lowest to 1024, and an overflow at that size is reported as an
        // error. The lowered budget also holds for later compactions.
        if (is_context_overflow(*error) && last_summary_input > agent::kSummaryBudgetFloor) {
            summary_budget = std::max(last_summary_input / 2, agent::kSummaryBudgetFloor);
            return request_summary(keep_from);
        }
        return compacting::ended(*this, *error);
    }
    const ModelReply& reply = std::get<ModelReply>(read);
    // Text that arrives with an error or a notice is discarded, as an incomplete summary would
    // replace the older items for good.
    if (reply.error) return compacting::ended(*this, *reply.error);
    if (reply.notice)
        return compacting::ended(*this,
                                 ChatgptError::from_message(std::string(agent::kSummaryCut)));
    const std::string_view summary = base::text::trim(reply.text);
    if (summary.empty())
        return compacting::ended(*this,
                                 ChatgptError::from_message(std::string(agent::kEmptySummary)));

    agent::install_summary(history, keep_from, summary);
    // Taken and cleared in one step, so map_summary is empty after a successful summary even when
    // the text is not put back below.
    const std::string map = std::exchange(map_summary, std::string());
    if (!map.empty() && !history.empty()) {
        if (auto* first = std::get_if<HistoryItem::User>(&history.front().value)) {
            // The map goes behind the summary block, because leading_summary_end recognises a
            // block only at the very start of the text. The check on what follows avoids a second
            // map when the kept message already begins with one.
            const auto end = agent::leading_summary_end(first->text);
            if (end && !std::string_view(first->text).substr(*end).starts_with("<map>\n"))
                first->text.insert(*end, "<map>\n" + map + "\n</map>\n\n");
        }
    }
    events.push_back(AgentEvent{AgentEvent::Notice{Notice::fixed(agent::kCompacted)}});
    // The compaction was a detour, so the turn goes on with a request built from the shortened
    // history.
    return next_request();
}

}  // namespace orvella::assistant
