// Delegation: the main assistant hands a self-contained task either to a
// subagent, a fresh Agent run inside the parent's turn whose last reply comes
// back as the call's result, or to a local coding agent that the host runs in
// the background, for which only a thread and a job are recorded here.
#include <algorithm>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "analysis/tools.hpp"
#include "assistant/agent/agent.hpp"
#include "assistant/agent/prompt.hpp"
#include "assistant/tools/args.hpp"
#include "assistant/tools/definitions.hpp"
#include "assistant/tools/permissions.hpp"
#include "base/text.hpp"
#include "engine/params.hpp"
#include "engine/session.hpp"

namespace orvella::assistant {

namespace {

// The four error and report texts below go to the model as the call's result, and to the user as
// its summary, so each must make sense to both.
constexpr std::string_view kNeedsTask = "delegate needs a task";
constexpr std::string_view kBadTools =
    "delegate tools must be a nonempty array of known tool names";
// Stands in as the report when the child's events hold neither a reply nor an error; child_step
// then marks the call as failed.
constexpr std::string_view kNoReport = "The subagent finished without a report.";
constexpr std::string_view kStopped = "The subagent stopped: ";
// The `agent` value that selects the in-process subagent. It is the default when the argument is
// missing, the first choice in the tool's definition, and the value delegate() compares with to
// tell the two kinds of helper apart.
constexpr std::string_view kSubagent = "subagent";

// A text of the model's call quoted back to it: a long one is cut.
std::string echo(std::string_view text) {
    return tools::cut_text(text, analysis::kEchoChars);
}
constexpr std::string_view kLocalAgentReason =
    "it starts or follows up a local agent with its own file, network and execution tools";

// What a delegate call asks for: the task trimmed (none when missing, not
// text or blank), the thread as given when it is non-blank text, and the
// agent as given ("subagent" when it is not text).
struct DelegateArgs {
    std::optional<std::string> task;
    std::optional<std::string> thread;
    std::string agent{kSubagent};
};

DelegateArgs read_args(const nlohmann::json& arguments) {
    DelegateArgs args;
    if (const auto task = engine::params::get_str(arguments, "task")) {
        const std::string_view trimmed = base::text::trim(*task);
        if (!trimmed.empty()) args.task = std::string(trimmed);
    }
    // A blank thread counts as absent, so the call goes on to the choice of agent instead of
    // failing on an unknown id. A thread that isn't blank keeps its spaces, because it is later
    // compared with the stored ids exactly.
    if (const auto thread = engine::params::get_str(arguments, "thread");
        thread && !base::text::trim(*thread).empty())
        args.thread = std::string(*thread);
    // Kept unchecked here; delegate() refuses an id that the host doesn't offer and quotes it in
    // the error.
    if (const auto agent = engine::params::get_str(arguments, "agent"))
        args.agent = std::string(*agent);
    return args;
}

// The tools a subagent may use: empty (every tool) without a `tools`
// argument; none when the argument is there but not a nonempty array of
// known names.
std::optional<std::vector<std::string>> tool_subset_of(const nlohmann::json& arguments) {
    const auto it = arguments.find("tools");
    if (it == arguments.end()) return std::vector<std::string>{};
    // An empty array can't be passed on: an empty list means every tool to the Agent, so `"tools":
    // []` would widen the subagent's reach instead of narrowing it.
    if (!it->is_array() || it->empty()) return std::nullopt;
    const std::vector<ToolDefinition> known = tools::definitions();
    std::vector<std::string> names;
    names.reserve(it->size());
    for (const nlohmann::json& element : *it) {
        // One element that isn't text or isn't known refuses the whole list, so the model learns
        // of the mistake before a subagent starts with fewer tools than it asked for.
        if (!element.is_string()) return std::nullopt;
        const auto& name = element.get_ref<const std::string&>();
        // load_skill is accepted by name, apart from the definitions, just as call_outcome answers
        // it apart from the other tools.
        const bool is_known = name == "load_skill" ||
                              std::any_of(known.begin(), known.end(),
                                          [&](const auto& tool) { return tool.name == name; });
        if (!is_known) return std::nullopt;
        names.push_back(name);
    }
    return names;
}

// An id must both have a row in the table of coding agents and be among those the host offers. The
// result is the table's row, not the element of `offered`, and null entries in `offered` are
// passed over.
const chatgpt::CodingAgent* offered_agent(std::span<const chatgpt::CodingAgent* const> offered,
                                          std::string_view id) {
    const chatgpt::CodingAgent* row = chatgpt::coding_agents(id);
    if (row == nullptr) return nullptr;
    const bool is_offered = std::any_of(offered.begin(), offered.end(), [&](const auto* agent) {
        return agent != nullptr && agent->id == row->id;
    });
    return is_offered ? row : nullptr;
}

// Adds without wrapping round. The test subtracts from the top, which can't underflow: with a =
// 4294967290 and b = 10 the room left is 5, so the result is 4294967295 rather than 4.
std::uint32_t saturating_add(std::uint32_t a, std::uint32_t b) {
    constexpr std::uint32_t top = std::numeric_limits<std::uint32_t>::max();
    return b > top - a ? top : a + b;
}

}  // namespace

// True just for a call that would really hand work to a local agent. A missing task, an unknown or
// busy thread and an agent that isn't offered all give false, so delegate() can answer them with
// an error without first asking the user. A thread takes precedence over an agent here as it does
// in delegate(); the two must agree, or work could start unasked.
bool Agent::needs_agent_approval(const ToolCall& call) const {
    if (call.name != "delegate" || depth != 0) return false;
    const DelegateArgs args = read_args(call.arguments);
    if (!args.task) return false;
    if (args.thread) {
        return std::any_of(agent_threads.begin(), agent_threads.end(),
                           [&](const AgentThread& t) { return t.id == *args.thread && !t.busy; });
    }
    return std::any_of(coding_agents.begin(), coding_agents.end(), [&](const auto* agent) {
        return agent != nullptr && agent->id == args.agent;
    });
}

// Expects the call at the front of the running queue. Errors and local agents finish that call at
// once and go on with the queue through advance(). A subagent leaves it at the front, unanswered,
// until child_step() has the report to finish it with.
AgentAction Agent::delegate(const ToolCall& call, engine::Session& session) {
    // The call may be the queue's front, which finishing takes away.
    const nlohmann::json arguments = call.arguments;
    const DelegateArgs args = read_args(arguments);
    const auto fail_call = [&](std::string message) {
        std::string summary = message;
        finish_front_call(std::move(message), std::move(summary), true);
        return advance(session);
    };
    const auto succeed_call = [&](std::string message) {
        std::string summary = message;
        finish_front_call(std::move(message), std::move(summary), false);
        return advance(session);
    };
    if (!args.task) return fail_call(std::string(kNeedsTask));
    const std::string& task = *args.task;

    if (args.thread) {
        const auto found = std::find_if(agent_threads.begin(), agent_threads.end(),
                                        [&](const AgentThread& t) { return t.id == *args.thread; });
        if (found == agent_threads.end()) {
            std::vector<std::string_view> ids;
            for (const AgentThread& t : agent_threads) ids.push_back(t.id);
            return fail_call("no agent thread '" + echo(*args.thread) + "' (there are: " +
                             (ids.empty() ? std::string("none") : base::text::join(ids, ", ")) +
                             ")");
        }
        // A thread takes one job at a time, so a follow-up to a busy one is refused rather than
        // queued.
        if (found->busy)
            return fail_call(echo(*args.thread) +
                             " is still working; its report will arrive as a message");
        // Set before succeed_call, whose advance() may reach another delegate call of the same
        // reply: a second follow-up to this thread must already find it busy.
        found->busy = true;
        // The last value is true for a follow-up and false, further down, for the first job of a
        // new thread.
        agent_jobs.push_back(AgentJob{found->id, task, found->agent, true});
        // `found` may be used up to the building of the message, but not after: the advance()
        // inside succeed_call can start another thread, and growing agent_threads invalidates the
        // iterator.
        const std::string name = found->agent != nullptr ? std::string(found->agent->name) : "";
        return succeed_call("Sent the follow-up to " + found->id + " (" + name +
                            "). Its report will arrive as a message.");
    }

    if (args.agent != kSubagent) {
        const chatgpt::CodingAgent* agent = offered_agent(coding_agents, args.agent);
        if (agent == nullptr)
            return fail_call("no local agent '" + echo(args.agent) + "' is available here");
        // One counter serves all agents, so the number alone already tells threads apart: from 0,
        // a codex thread becomes codex-1 and the next thread gets 2, whichever agent it belongs
        // to. At the top the counter stays put instead of wrapping to 0.
        thread_counter = saturating_add(thread_counter, 1);
        std::string id = std::string(agent->id) + "-" + std::to_string(thread_counter);
        // The thread starts out busy, so follow-ups are refused while its first job is under way.
        agent_threads.push_back(AgentThread{id, agent, true});
        agent_jobs.push_back(AgentJob{id, task, agent, false});
        return succeed_call("Started agent thread " + id + ": " + std::string(agent->name) +
                            " is working on it in the background, in a window of its own. Its "
                            "report will arrive as a message; meanwhile, carry on with the user. "
                            "Send it follow-ups with delegate {\"thread\": \"" +
                            id + "\"}.");
    }

    // Checked before the subagent is built, so a bad list costs nothing but an error result.
    auto subset = tool_subset_of(arguments);
    if (!subset) return fail_call(std::string(kBadTools));
    auto sub = std::make_unique<Agent>(config, session);
    // With a depth above 0, is_delegation() is false in the child, which keeps a subagent from
    // delegating in turn.
    sub->depth = static_cast<std::uint8_t>(depth + 1);
    sub->tool_subset = std::move(*subset);
    // The child starts with the consents the user has already given for good; those it gains on
    // its own come back in child_step().
    sub->always_allowed = always_allowed;
    sub->reasoning_refused = reasoning_refused;
    // The child gets what is left of the parent's steps: with max_steps 50 and 12 used, it gets
    // 38. The comparison keeps the unsigned subtraction from wrapping when nothing is left, and
    // the child still gets one step then.
    sub->max_steps = std::max<std::uint32_t>(1, max_steps > steps ? max_steps - steps : 0);
    sub->base_prompt =
        agent::system_prompt(session.catalog) + std::string(agent::kSubagentParagraph);
    sub->set_skills(skills);
    // The child starts from the task alone, with none of the parent's history. It is stored in
    // `child` only afterwards, and its first action then takes the same path as later ones, so a
    // child that ends at once is finished properly too.
    AgentAction first = sub->start(task, session);
    child = std::move(sub);
    // The task's own User event stays the child's.
    child_events_seen = 1;
    return child_step(std::move(first), session);
}

// Gives nothing when the call needs no consent. The last value of the Approval is false, where
// pending_approval() tells whether a lasting consent is possible: for a delegation there is none,
// and on_decision() ignores `always` for it.
std::optional<Approval> Agent::delegation_approval(const ToolCall& call) const {
    if (!needs_agent_approval(call)) return std::nullopt;
    std::string description = tools::describe_call(call);
    // A new thread of an agent reached through an adapter may download it;
    // a follow-up goes to a thread that already runs.
    const DelegateArgs args = read_args(call.arguments);
    const chatgpt::CodingAgent* row = args.thread ? nullptr : chatgpt::coding_agents(args.agent);
    // The note is added when the row names both a command and a package. Nothing here looks
    // whether the command is installed, which is why the sentence is worded as a condition.
    if (row != nullptr && row->adapter && !row->adapter->command.empty() &&
        !row->adapter->package.empty())
        description += "\nWithout " + std::string(row->adapter->command) +
                       " installed, this runs `npx -y " + std::string(row->adapter->package) +
                       "` (downloaded from npm).";
    return Approval{std::move(description), std::string(kLocalAgentReason), false};
}

// Shows the user the child's work as it goes: finished tools, marked with an arrow, and errors and
// notices as they are. Other kinds, such as the child's replies, are left out; its last reply
// reaches the parent as the call's result instead.
void Agent::copy_child_events() {
    if (!child) return;
    const std::vector<AgentEvent>& from = child->events;
    for (std::size_t i = child_events_seen; i < from.size(); ++i) {
        const AgentEvent& event = from[i];
        if (const auto* done = std::get_if<AgentEvent::ToolDone>(&event.value)) {
            // The arrow goes on a copy, so the child's own event stays as it was.
            AgentEvent::ToolDone copy = *done;
            copy.description.insert(0, "\u21b3 ");
            events.push_back(AgentEvent{std::move(copy)});
        } else if (std::holds_alternative<AgentEvent::Error>(event.value) ||
                   std::holds_alternative<AgentEvent::Notice>(event.value)) {
            events.push_back(event);
        }
    }
    // The mark passes skipped events too. With a mark of 1 and 4 events, indexes 1 to 3 are looked
    // at and the mark becomes 4, so a later call repeats none of them.
    child_events_seen = from.size();
}

// Each action the child returns comes through here. One that isn't idle is handed up for the
// parent's caller to carry out. An idle action from a child whose state is Idle means that it has
// ended, and the delegate call, still at the front of the parent's queue, is then answered.
AgentAction Agent::child_step(AgentAction child_action, engine::Session& session) {
    copy_child_events();
    if (!child_action.is_idle()) return child_action;
    if (!child) return AgentAction::idle();
    if (!std::holds_alternative<AgentState::Idle>(child->state.value)) return child_action;

    // Taking the child out first makes the parent act for itself again: while `child` is set,
    // pending_approval() and on_decision() turn to the child. `done` keeps it alive until its
    // steps, consents and report have been read.
    const std::unique_ptr<Agent> done = std::move(child);
    child_events_seen = 0;
    // The child's steps count towards the parent's limit. With 12 used and 38 by the child the
    // parent stands at 50, and advance() adds one more for the parent's own step once the queue is
    // empty.
    steps = saturating_add(steps, done->steps);
    for (const std::string& key : done->always_allowed) {
        if (std::find(always_allowed.begin(), always_allowed.end(), key) == always_allowed.end())
            always_allowed.push_back(key);
    }
    std::string report(kNoReport);
    bool failed = true;
    // Read from the newest event back, so the later of the last reply and the last error decides.
    // A reply followed by an error gives a failed call with the error's message, not the earlier
    // reply; other events are passed over.
    for (auto it = done->events.rbegin(); it != done->events.rend(); ++it) {
        if (const auto* reply = std::get_if<AgentEvent::Assistant>(&it->value)) {
            report = reply->text;
            failed = false;
            break;
        }
        if (const auto* error = std::get_if<AgentEvent::Error>(&it->value)) {
            report = std::string(kStopped) + error->error.message;
            break;
        }
    }
    std::string summary = report;
    finish_front_call(std::move(report), std::move(summary), failed);
    return advance(session);
}

// Builds the parameter schema from the offered agents, so the names used here must stay those that
// read_args() and tool_subset_of() look up.
ToolDefinition agent::delegate_definition(
    std::span<const chatgpt::CodingAgent* const> coding_agents) {
    nlohmann::json properties = nlohmann::json::object();
    properties["task"] = {
        {"type", "string"},
        {"description", "The task, complete: what to do, on which layers, and what to report"}};
    properties["tools"] = {{"type", "array"},
                           {"items", {{"type", "string"}}},
                           {"description",
                            "Only these tools (default all), e.g. [\"list_layers\", "
                            "\"read_features\"] for a read-only task"}};
    // Without coding agents, `thread` and `agent` are left out altogether, and the model is told
    // of subagents alone.
    if (!coding_agents.empty()) {
        properties["thread"] = {
            {"type", "string"},
            {"description",
             "To send a follow-up task to an agent thread that finished its last one (its id, such "
             "as codex-1): it keeps what it did in its context"}};
        nlohmann::json choices = nlohmann::json::array({kSubagent});
        std::vector<std::string> offered;
        for (const chatgpt::CodingAgent* agent : coding_agents) {
            // A null entry is left out of both the choices and the description, which keeps the
            // two lists in step.
            if (agent == nullptr) continue;
            choices.push_back(agent->id);
            offered.push_back(std::string(agent->id) + " (" + std::string(agent->name) + ")");
        }
        properties["agent"] = {
            {"type", "string"},
            {"enum", std::move(choices)},
            {"description",
             "Who does it: a subagent (default), or a coding agent on this computer (" +
                 base::text::join(offered, ", ") +
                 "). Such an agent works in the background on the same map, through Orvella's "
                 "tools and its own (web, scripts, files), with the user approving its actions; "
                 "you keep talking with the user, and its report arrives as a message. Use it for "
                 "what Orvella's tools can't do, such as calling a web API, and for longer, harder "
                 "tasks"}};
    }
    nlohmann::json parameters = nlohmann::json::object();
    parameters["type"] = "object";
    parameters["properties"] = std::move(properties);
    // The other parameters may be missing: a call with a task alone starts a subagent with every
    // tool.
    parameters["required"] = nlohmann::json::array({"task"});
    return ToolDefinition{
        "delegate",
        "Hand a self-contained task to a subagent: a fresh assistant with the same tools (or only "
        "those in `tools`) that works on the same map and replies with a short report, which is "
        "all you get back. Use it for multi-step work whose details needn't stay in this "
        "conversation: exploring a dataset, a chain of geoprocessing steps, building a layout. "
        "The subagent doesn't see this conversation, so put everything it needs in `task`.",
        std::move(parameters)};
}

}  // namespace orvella::assistant
