// The conversation loop: a turn's request, the provider's replies with their
// retries and recoveries, and the repair after an internal failure.
#include "assistant/agent/agent.hpp"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <string>
#include <utility>

#include "assistant/agent/prompt.hpp"
#include "assistant/provider/models.hpp"
#include "assistant/provider/retry.hpp"
#include "assistant/provider/transport.hpp"
#include "assistant/skills/builtin.hpp"
#include "assistant/skills/catalogue.hpp"
#include "assistant/tools/args.hpp"
#include "assistant/tools/definitions.hpp"
#include "assistant/tools/summary.hpp"
#include "base/text.hpp"
#include "engine/session.hpp"

namespace orvella::assistant {

namespace loop {
namespace {

// A user's text must not open a summary block of its own.
constexpr std::string_view kSummaryOpenEscaped = "&lt;summary of the earlier conversation>";
// Stands between a summary or an earlier request and the text that follows. Its length is also
// used in fail, when a merged request is cut off again.
constexpr std::string_view kBlankLine = "\n\n";

// Applied to the project summary as well as to the request, since start and fail recognise a real
// summary by its opening text.
std::string escape_summary_open(std::string_view text) {
    return base::text::replace_all(text, agent::kSummaryOpen, kSummaryOpenEscaped);
}

// The index of the last request of the user, 0 when there is none.
std::size_t last_user_index(const std::vector<HistoryItem>& history) {
    for (std::size_t i = history.size(); i > 0; --i)
        if (std::holds_alternative<HistoryItem::User>(history[i - 1].value)) return i - 1;
    // An only request at index 0 gives the same answer as no request. The callers read 0 as
    // "nothing earlier to summarise", which holds in both cases.
    return 0;
}

// A provider that isn't in the table is spoken to as Chat; next_request makes the same assumption
// when it sets last_target.
WireKind wire_of(const AssistantConfig& config) {
    const Provider* row = provider::find(config.provider);
    return row == nullptr ? WireKind::Chat : row->wire;
}

// Wraps the error in the event type that is queued for display; adding it to the history is no
// part of this.
AgentEvent error_event(ChatgptError error) {
    return AgentEvent{AgentEvent::Error{std::move(error)}};
}

AgentEvent notice_event(Notice notice) {
    return AgentEvent{AgentEvent::Notice{std::move(notice)}};
}

// Every call of the last answer gets a result; the results of the last item
// follow the order of the calls. Positions, not iterators: appending may move
// the history.
void answer_every_call(std::vector<HistoryItem>& history) {
    // The size of the history serves as "no answer found", as no item can have that index.
    std::size_t answer = history.size();
    for (std::size_t i = history.size(); i > 0; --i) {
        if (std::holds_alternative<HistoryItem::Assistant>(history[i - 1].value)) {
            answer = i - 1;
            break;
        }
    }
    if (answer == history.size()) return;
    // A copy, because the push_back below may reallocate the history and leave a reference into it
    // dangling.
    std::vector<ToolCall> calls =
        std::get<HistoryItem::Assistant>(history[answer].value).tool_calls;
    // Looks through all the items after the answer, so a result counts wherever it was stored
    // behind it.
    auto has_result = [&](const ToolCall& call) {
        for (std::size_t i = answer + 1; i < history.size(); ++i) {
            const auto* done = std::get_if<HistoryItem::ToolResults>(&history[i].value);
            if (done != nullptr && std::ranges::any_of(done->results, [&](const ToolResult& r) {
                    return r.call_id == call.id;
                }))
                return true;
        }
        return false;
    };
    std::vector<ToolResult> missing;
    for (const ToolCall& call : calls)
        if (!has_result(call))
            missing.push_back({call.id, call.name, std::string(agent::kFailedWhileRunning), true});
    if (!missing.empty()) {
        // Missing results join the results item at the end of the history if there is one;
        // otherwise a new item is appended first.
        if (history.size() == answer + 1 ||
            !std::holds_alternative<HistoryItem::ToolResults>(history.back().value))
            history.push_back(HistoryItem{HistoryItem::ToolResults{}});
        auto& last = std::get<HistoryItem::ToolResults>(history.back().value).results;
        std::ranges::move(missing, std::back_inserter(last));
    }
    auto* last = std::get_if<HistoryItem::ToolResults>(&history.back().value);
    // A single result, or a last item of another kind, needs no ordering.
    if (last == nullptr || last->results.size() < 2) return;
    // A result whose id matches no call gets calls.size() as its position and so sorts last. For
    // calls a, b, c with only c answered, the list is c, a, b after the append and a, b, c after
    // the sort.
    auto position = [&](const ToolResult& result) {
        const auto at = std::ranges::find_if(
            calls, [&](const ToolCall& call) { return call.id == result.call_id; });
        return static_cast<std::size_t>(at - calls.begin());
    };
    std::ranges::stable_sort(last->results, {}, position);
}

}  // namespace
}  // namespace loop

std::string agent::internal_error_message() {
    return std::string(
               "Orvella ran into an internal error while handling the model's reply, so "
               "the request was stopped. Please report it at ") +
           ORVELLA_ISSUE_TRACKER + ".";
}

Agent::Agent(AssistantConfig c, const engine::Session& session)
    : config(std::move(c)),
      base_prompt(agent::system_prompt(session.catalog) + std::string(agent::kSubagentsParagraph)),
      skills(skills::parse_all(skills::builtin())) {
    // base_prompt is kept without the skill list, so that set_skills can rebuild the prompt from
    // it instead of appending a second list to the first.
    system_prompt = base_prompt + skills::prompt_list(skills);
}
Agent::~Agent() = default;
Agent::Agent(Agent&&) noexcept = default;
Agent& Agent::operator=(Agent&&) noexcept = default;

void Agent::set_skills(std::vector<skills::Skill> offered) {
    // The prompt and the skills change together: next_request offers the load tool whenever this
    // list isn't empty, and the prompt should name the same skills.
    skills = std::move(offered);
    system_prompt = base_prompt + skills::prompt_list(skills);
}

// Begins a turn, and does so only from Idle: a blank request, or one that comes while a turn is
// under way, changes nothing. The request goes into the history, with the map in front when it has
// changed, and next_request decides whether to send it or shorten the history first.
AgentAction Agent::start(std::string_view request, engine::Session& session) {
    return guarded([&] {
        const std::string_view text = base::text::trim(request);
        if (text.empty() || !std::holds_alternative<AgentState::Idle>(state.value))
            return AgentAction::idle();
        // The event carries the user's own words; the escaping and the map block below go only to
        // the model.
        events.push_back(AgentEvent{AgentEvent::User{std::string(text)}});
        std::string message = loop::escape_summary_open(text);
        std::string summary = loop::escape_summary_open(tools::project_summary(session));
        // The map is sent again only when its summary differs from the last one sent, which keeps
        // unchanged project data from being repeated in each turn.
        if (summary != map_summary) message = "<map>\n" + summary + "\n</map>\n\n" + message;
        map_summary = std::move(summary);
        // A user item at the end means the last request got no answer, for instance after a
        // provider error. The new text is merged into it, so two user items don't stand in a row.
        auto* unanswered =
            history.empty() ? nullptr : std::get_if<HistoryItem::User>(&history.back().value);
        if (unanswered != nullptr) {
            std::string close(agent::kSummaryClose);
            close += loop::kBlankLine;
            // True when the item is a summary block that already ends with its blank line; adding
            // another separator would be superfluous.
            const bool bare = unanswered->text.starts_with(agent::kSummaryOpen) &&
                              unanswered->text.ends_with(close);
            if (!bare) unanswered->text += loop::kBlankLine;
            unanswered->text += message;
        } else {
            history.push_back(HistoryItem{HistoryItem::User{std::move(message)}});
        }
        // The limits count per turn, so a new request gets the full number of retries and one more
        // chance to recover from an overflow.
        steps = 0;
        retries = 0;
        overflow_handled = false;
        return next_request();
    });
}

AgentAction Agent::next_request() {
    // Without the needed settings nothing is sent. The request stays in the history unanswered,
    // and the next start merges its text into it.
    if (const auto hint = config.missing_setting()) {
        events.push_back(loop::error_event(ChatgptError::from_message(std::string(*hint))));
        state.value = AgentState::Idle{};
        return AgentAction::idle();
    }
    // Shortens in stages and measures again after the first. Items before the last request are
    // slimmed; if that isn't enough they are summarised by a request of their own, and when
    // nothing precedes the last request, the tool results are trimmed instead.
    if (agent::history_text_bytes(history) > agent::kCompactAbove) {
        const std::size_t keep_from = loop::last_user_index(history);
        agent::slim_history(history, keep_from);
        if (agent::history_text_bytes(history) > agent::kCompactAbove) {
            if (keep_from > 0) return begin_compaction(keep_from);
            agent::trim_tool_results(history);
        }
    }
    state.value = AgentState::AwaitingReply{};
    const Provider* row = provider::find(config.provider);
    // Set for the Chat wire only. With no target, on_reply never takes the path that resends after
    // a refused reasoning effort.
    if (row == nullptr || row->wire == WireKind::Chat)
        last_target = agent::RequestTarget{config.provider, config.base_url, config.model};
    else
        last_target.reset();
    // A copy, so the override below affects this request and not the stored configuration.
    AssistantConfig settings = config;
    // The request builder sends a reasoning effort only for a model known
    // not to reason; "not known" leaves it out.
    if (last_target && agent::reasoning_refused_by(reasoning_refused, *last_target))
        settings.reasoning_support = 2;
    std::vector<ToolDefinition> definitions = tools::definitions();
    // Only the top-level agent is offered delegation, so a subagent can't start subagents of its
    // own.
    if (depth == 0) definitions.push_back(agent::delegate_definition(coding_agents));
    // The order matters: the delegate tool is added before this filter and is dropped unless the
    // subset names it, while the skill loader is added afterwards and isn't filtered.
    if (!tool_subset.empty())
        std::erase_if(definitions, [&](const ToolDefinition& definition) {
            return std::ranges::find(tool_subset, definition.name) == tool_subset.end();
        });
    if (!skills.empty()) definitions.push_back(skills::load_skill_tool());
    return AgentAction{
        AgentAction::Send{build_provider_request(settings, system_prompt, history, definitions)}};
}

AgentAction Agent::on_reply(std::uint64_t reply_epoch, SendResult outcome,
                            engine::Session& session) {
    return guarded([&] {
        // fail raises the epoch, so a reply to a request sent before a failure is dropped here.
        if (reply_epoch != epoch) return AgentAction::idle();
        // The request in flight belongs to the deepest agent in the chain. Its state decides
        // whether a reply is expected, before anything is handed down.
        const Agent* innermost = this;
        while (innermost->child) innermost = innermost->child.get();
        if (!std::holds_alternative<AgentState::AwaitingReply>(innermost->state.value) &&
            !std::holds_alternative<AgentState::Compacting>(innermost->state.value))
            return AgentAction::idle();
        // The child's own epoch is passed because the outer one has just been checked; the two are
        // counted separately.
        if (child)
            return child_step(child->on_reply(child->epoch, std::move(outcome), session), session);

        // The error is copied and not moved, because the retry decision below still reads the
        // outcome.
        const ReadResult read =
            std::holds_alternative<ChatgptError>(outcome)
                ? ReadResult{std::get<ChatgptError>(outcome)}
                : transport::read_reply(loop::wire_of(config), std::get<TransportReply>(outcome));

        if (retries < agent::kMaxRetries) {
            if (const auto delay = transport::retry_delay_for_reply(outcome, read, retries)) {
                ++retries;
                const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(*delay);
                // Rounded up to whole seconds: 1500 ms gives 2499 / 1000 = 2, and a short wait
                // never shows as 0 unless it is 0.
                std::string seconds = std::to_string((millis.count() + 999) / 1000);
                if (const auto* reply = std::get_if<TransportReply>(&outcome))
                    events.push_back(loop::notice_event(Notice::with_two_params(
                        agent::kRetryHttp, "status", std::to_string(reply->status), "seconds",
                        std::move(seconds))));
                else
                    events.push_back(loop::notice_event(Notice::with_param(
                        agent::kRetryConnection, "seconds", std::move(seconds))));
                // Waiting replaces the Compacting state, so the point to keep from is saved first;
                // on_wait_done uses it to repeat the summary request and not the ordinary one.
                if (const auto* compacting = std::get_if<AgentState::Compacting>(&state.value))
                    pending_compaction = compacting->keep_from;
                state.value = AgentState::Waiting{};
                return AgentAction{AgentAction::Wait{*delay}};
            }
        }
        // Reached when the outcome isn't retried, so a later request in the same turn starts with
        // the full number of retries.
        retries = 0;
        if (const auto* compacting = std::get_if<AgentState::Compacting>(&state.value))
            return on_summary(compacting->keep_from, read);

        if (const auto* error = std::get_if<ChatgptError>(&read)) {
            // Overflow recovery runs once per turn; a second overflow is reported. If there are no
            // earlier items to summarise and trimming changed nothing, the error is reported as
            // well, since the same request would fail again.
            if (is_context_overflow(*error) && !overflow_handled) {
                overflow_handled = true;
                const std::size_t keep_from = loop::last_user_index(history);
                const bool shortened = agent::trim_tool_results(history);
                if (keep_from > 0) {
                    agent::slim_history(history, keep_from);
                    return begin_compaction(keep_from);
                }
                if (shortened) return next_request();
            } else if (last_target &&
                       !agent::reasoning_refused_by(reasoning_refused, *last_target) &&
                       provider::rejects_reasoning_effort(*error)) {
                // Remembering the target makes next_request leave the effort out. It also ends the
                // loop: the same refusal from a listed target no longer enters this branch.
                reasoning_refused.push_back(*last_target);
                return next_request();
            }
            events.push_back(loop::error_event(*error));
            state.value = AgentState::Idle{};
            return AgentAction::idle();
        }

        const ModelReply& reply = std::get<ModelReply>(read);
        const std::string_view text = base::text::trim(reply.text);
        if (!text.empty()) events.push_back(AgentEvent{AgentEvent::Assistant{std::string(text)}});
        if (reply.notice)
            events.push_back(loop::notice_event(*reply.notice));
        else if (text.empty() && reply.tool_calls.empty())
            events.push_back(loop::notice_event(Notice::fixed(agent::kEmptyReply)));
        if (reply.error) events.push_back(loop::error_event(*reply.error));
        // The raw content is stored with the wire kind it arrived in; a reply without such content
        // leaves the kind empty.
        std::optional<WireKind> native_kind;
        if (!reply.content.is_null()) native_kind = loop::wire_of(config);
        // Stored before any call runs, so that the tool results always come after the answer that
        // asked for them.
        history.push_back(HistoryItem{
            HistoryItem::Assistant{reply.text, reply.tool_calls, native_kind, reply.content}});
        if (reply.tool_calls.empty()) {
            state.value = AgentState::Idle{};
            return AgentAction::idle();
        }
        // A reply with a notice doesn't get its calls run. Each still receives a result saying it
        // was cut short, so no call in the history is left open.
        if (reply.notice) {
            HistoryItem::ToolResults cut;
            for (const ToolCall& call : reply.tool_calls)
                cut.results.push_back({call.id, call.name, std::string(agent::kCutShort), true});
            history.push_back(HistoryItem{std::move(cut)});
            state.value = AgentState::Idle{};
            return AgentAction::idle();
        }
        state.value = AgentState::RunningTools{
            std::deque<ToolCall>(reply.tool_calls.begin(), reply.tool_calls.end()), {}};
        return advance(session);
    });
}

AgentAction Agent::on_wait_done(std::uint64_t wait_epoch, engine::Session& session) {
    return guarded([&] {
        if (wait_epoch != epoch) return AgentAction::idle();
        if (child) return child_step(child->on_wait_done(child->epoch, session), session);
        if (!std::holds_alternative<AgentState::Waiting>(state.value)) return AgentAction::idle();
        // The exchange clears the saved value as it is read, so a later wait in the turn isn't
        // mistaken for one during a summary.
        if (pending_compaction) {
            const std::size_t keep_from = *std::exchange(pending_compaction, std::nullopt);
            return request_summary(keep_from);
        }
        return next_request();
    });
}

AgentAction Agent::internal_failure(std::string_view what) {
    // fail comes first, so the general error is shown before the notice with the detail, which is
    // cut to a fixed length.
    fail(ChatgptError::from_message(agent::internal_error_message()));
    if (!what.empty())
        events.push_back(loop::notice_event(Notice::with_param(
            agent::kFailureText, "text", tools::cut_text(what, agent::kFailureTextChars))));
    return AgentAction::idle();
}

// Puts the agent back to Idle with a history that can be continued: open calls get results, an
// unanswered request is taken out, and the epoch moves on so that outstanding replies and waits
// are ignored.
void Agent::fail(ChatgptError error) {
    // A subagent at work is the front call running: what it did may stand.
    const bool delegating = child != nullptr;
    child.reset();
    pending_compaction.reset();
    retries = 0;
    AgentState before = std::exchange(state, AgentState{AgentState::Idle{}});
    if (auto* running = std::get_if<AgentState::RunningTools>(&before.value)) {
        // Finished results are kept and the queued calls are answered behind them. With a done, b
        // and c queued and a subagent at work, b is marked as failed while running and c as not
        // run; without a subagent both are marked as not run.
        std::vector<ToolResult> results = std::move(running->results);
        for (const ToolCall& call : running->queue) {
            const bool was_running = delegating && &call == &running->queue.front();
            results.push_back(
                {call.id, call.name,
                 std::string(was_running ? agent::kFailedWhileRunning : agent::kNotRunAfterFailure),
                 true});
        }
        if (!results.empty())
            history.push_back(HistoryItem{HistoryItem::ToolResults{std::move(results)}});
    } else if (!history.empty()) {
        if (auto* unanswered = std::get_if<HistoryItem::User>(&history.back().value)) {
            // A request merged behind a summary goes; the summary stays.
            if (const auto end = agent::leading_summary_end(unanswered->text))
                unanswered->text.resize(*end - loop::kBlankLine.size());
            else
                history.pop_back();
            // The request taken out may have carried the map, so the remembered summary is cleared
            // and the next request includes the map again.
            map_summary.clear();
        }
    }
    // Catches calls that were in neither the results nor the queue, and must run after both
    // branches above have finished with the history.
    loop::answer_every_call(history);
    ++epoch;
    events.push_back(loop::error_event(std::move(error)));
}

}  // namespace orvella::assistant
