// Running the calls of a reply: one by one in the model's order, each that
// needs no consent at once, stopping at the first that needs the user's
// answer; every outcome goes both to the user (a ToolDone event) and to the
// model (a ToolResult), and the step is counted when the queue is empty.
#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "analysis/tools.hpp"
#include "assistant/agent/agent.hpp"
#include "assistant/skills/catalogue.hpp"
#include "assistant/tools/args.hpp"
#include "assistant/tools/permissions.hpp"
#include "assistant/tools/results.hpp"
#include "assistant/tools/run.hpp"

namespace orvella::assistant {

namespace {

// Null when no tools are running or the queue is empty. The pointer leads into the state itself,
// so it is good only until the call is taken off the queue or the state changes.
const ToolCall* front_call(const AgentState& state) {
    const auto* running = std::get_if<AgentState::RunningTools>(&state.value);
    if (running == nullptr || running->queue.empty()) return nullptr;
    return &running->queue.front();
}

bool holds(const std::vector<std::string>& list, std::string_view item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

// The delegation is answered by delegation itself, not run as a tool; a
// subagent is never offered it, so there it is just an unknown tool.
bool is_delegation(const Agent& agent, const ToolCall& call) {
    return call.name == "delegate" && agent.depth == 0;
}

}  // namespace

// Goes on until something has to happen outside: a consent, the next model request, or whatever a
// delegation returns. It can be entered again after any finished call, because it reads its
// position from the state and the queue.
AgentAction Agent::advance(engine::Session& session) {
    while (auto* running = std::get_if<AgentState::RunningTools>(&state.value)) {
        if (running->queue.empty()) {
            // Moved out first, since setting the state to Idle destroys `running` along with its
            // results.
            std::vector<ToolResult> results = std::move(running->results);
            state.value = AgentState::Idle{};
            // All results of one reply go into the history as a single item, and before
            // next_request(), so that the request is made from a history that answers the calls.
            history.push_back(HistoryItem{ConversationItem::ToolResults{std::move(results)}});
            // A step is one reply's whole batch of calls, not one call. With max_steps 3, the
            // batch that brings the count to 3 is still recorded, and then the run ends with a
            // notice instead of another request.
            if (steps < std::numeric_limits<std::uint32_t>::max()) ++steps;
            if (steps < max_steps) return next_request();
            events.push_back(AgentEvent{AgentEvent::Notice{
                Notice::with_param(agent::kStepLimit, "steps", std::to_string(max_steps))}});
            return AgentAction::idle();
        }
        const ToolCall& call = running->queue.front();
        if (is_delegation(*this, call)) {
            if (needs_agent_approval(call) && !skip_agent_approval) return AgentAction::approve();
            // A copy, because `call` refers to the queue's front. The loop ends here: delegate()
            // has either gone on through advance() itself or left a child that must act first.
            const ToolCall delegated = call;
            return delegate(delegated, session);
        }
        // A call with a reason to ask passes without asking only if it has a key and the user has
        // allowed that key for good; without a key it asks each time.
        if (permission_reason(session, call)) {
            const auto key = tools::reserved_to_user(session, call);
            if (!key || !holds(always_allowed, *key)) return AgentAction::approve();
        }
        // Takes the front call off the queue, so each pass gets closer to the end; `running` and
        // `call` are fetched anew in the next one.
        call_outcome(session, true);
    }
    return AgentAction::idle();
}

void Agent::call_outcome(engine::Session& session, bool approved) {
    auto* running = std::get_if<AgentState::RunningTools>(&state.value);
    if (running == nullptr || running->queue.empty()) return;
    // Off the queue before it runs: should running it fail inside, the
    // recovery finds the call without a result and says it may have run.
    const ToolCall call = std::move(running->queue.front());
    running->queue.pop_front();
    // A declined call gets a result as well, marked as an error, so the model learns of the
    // refusal and no call stays unanswered.
    if (!approved) {
        record_outcome(call, std::string(agent::kDeclined), std::string(agent::kDeclinedSummary),
                       true);
        return;
    }
    const std::uint64_t budget = config.tool_output_token_limit;
    std::optional<std::string> error;
    std::string output;
    // An empty subset means every tool. The check is made when the call runs, so it holds whatever
    // name the model sends; load_skill is exempt.
    if (!tool_subset.empty() && call.name != "load_skill" && !holds(tool_subset, call.name)) {
        error = "'" + tools::cut_text(call.name, analysis::kEchoChars) +
                "' isn't one of this subagent's tools";
    } else if (call.name == "load_skill") {
        // Answered from the agent's own skills, without run_assistant_tool(). An error that isn't
        // text is written out as JSON, as reading it as a string would throw.
        nlohmann::json reply = skills::load_skill_reply(skills, call.arguments);
        if (const auto it = reply.find("error"); it != reply.end())
            error = it->is_string() ? it->get<std::string>() : it->dump();
        else
            output = tools::truncate_output(reply, budget);
    } else {
        auto ran = run_assistant_tool(session, call, budget);
        if (ran)
            output = std::move(*ran);
        else
            error = std::move(ran.error());
    }
    const bool failed = error.has_value();
    // Errors reach the model as an object with an `error` field, cut to the same budget as
    // ordinary output.
    if (failed)
        output = tools::truncate_output(nlohmann::json{{"error", std::move(*error)}}, budget);
    std::string summary = output;
    record_outcome(call, std::move(output), std::move(summary), failed);
}

// `output` is for the model and `summary` for the user. Outside RunningTools the event is still
// added, but there is no list to take the result.
void Agent::record_outcome(const ToolCall& call, std::string output, std::string summary,
                           bool is_error) {
    AgentEvent& done = events.emplace_back();
    done.value =
        AgentEvent::ToolDone{call.name, tools::describe_call(call), std::move(summary), is_error};
    if (auto* running = std::get_if<AgentState::RunningTools>(&state.value))
        running->results.push_back(ToolResult{call.id, call.name, std::move(output), is_error});
}

// Answers the front call without running it, for delegation, which produces the outcome itself.
// Does nothing when no call is waiting.
void Agent::finish_front_call(std::string output, std::string summary, bool is_error) {
    auto* running = std::get_if<AgentState::RunningTools>(&state.value);
    if (running == nullptr || running->queue.empty()) return;
    const ToolCall call = std::move(running->queue.front());
    running->queue.pop_front();
    record_outcome(call, std::move(output), std::move(summary), is_error);
}

// Asks the child first: while it runs, the parent's front call is the delegation already under
// way, which must not be asked about again. For other calls the tests are those of advance(), so a
// call that it would run unasked gives no approval here.
std::optional<Approval> Agent::pending_approval(const engine::Session& session) const {
    if (child) {
        auto approval = child->pending_approval(session);
        if (approval) approval->description.insert(0, "Subagent: ");
        return approval;
    }
    const ToolCall* call = front_call(state);
    if (call == nullptr) return std::nullopt;
    if (is_delegation(*this, *call)) return delegation_approval(*call);
    auto reason = permission_reason(session, *call);
    if (!reason) return std::nullopt;
    auto key = tools::reserved_to_user(session, *call);
    if (key && holds(always_allowed, *key)) return std::nullopt;
    return Approval{tools::describe_call(*call), std::move(*reason), key.has_value()};
}

// Does nothing unless calls are running, so a late answer is harmless to an idle agent. With a
// child, the decision is the child's, and its action comes back through child_step().
AgentAction Agent::on_decision(Decision decision, engine::Session& session) {
    return guarded([&] {
        if (!std::holds_alternative<AgentState::RunningTools>(state.value))
            return AgentAction::idle();
        if (child) return child_step(child->on_decision(decision, session), session);
        const ToolCall* call = front_call(state);
        if (call == nullptr) return AgentAction::idle();
        // An approved delegation goes straight to delegate(), since advance() would ask for it
        // again. A declined one falls through to call_outcome(), which records the refusal.
        if (is_delegation(*this, *call) && needs_agent_approval(*call)) {
            if (decision.approved) {
                const ToolCall delegated = *call;
                return delegate(delegated, session);
            }
        } else if (decision.approved && decision.always) {
            // Stored before the queue goes on, so later calls of the same reply with this key
            // already run without asking.
            auto key = tools::reserved_to_user(session, *call);
            if (key && !holds(always_allowed, *key)) always_allowed.push_back(std::move(*key));
        }
        call_outcome(session, decision.approved);
        return advance(session);
    });
}

}  // namespace orvella::assistant
