#pragma once
// One conversation between the user and a language model, held as a state
// machine that does no input or output of its own. Every operation answers
// with what its driver must do next (send this request, ask the user about
// this call, wait this long, or nothing), and the driver hands the outcome
// back; what the user should see is appended to `events`. Retries, context
// compaction and subagents are steps of the same machine. One thread at a
// time; outcomes of actions the agent no longer expects are dropped through
// `epoch` and the state checks.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "assistant/agent/compaction.hpp"
#include "assistant/provider/chatgpt_error.hpp"
#include "assistant/provider/items.hpp"
#include "assistant/provider/notice.hpp"
#include "assistant/provider/reply_types.hpp"
#include "assistant/provider/request.hpp"
#include "assistant/provider/settings.hpp"
#include "assistant/skills/skill.hpp"

namespace orvella::engine {
class Session;
}

namespace orvella::assistant {

// What the model is sent, oldest first.
using HistoryItem = ConversationItem;

namespace agent {

// Limits of one turn.
inline constexpr std::uint32_t kMaxSteps = 16;
inline constexpr std::uint32_t kMaxRetries = 3;
// Past this many bytes of history text a request first slims the older
// history, then compacts it.
inline constexpr std::size_t kCompactAbove = 400000;
// The summariser's input budget at creation and its floor after overflows.
inline constexpr std::size_t kSummaryBudget = 400000;
inline constexpr std::size_t kSummaryBudgetFloor = 1024;
// How many characters of an internal failure's own text the user is shown.
inline constexpr std::size_t kFailureTextChars = 300;

// The outputs sent to the model for calls that did not run as asked.
inline constexpr std::string_view kCutShort =
    "Not run: the reply was cut short before it finished.";
inline constexpr std::string_view kNotRunAfterFailure =
    "Not run: Orvella ran into an internal error before this call.";
inline constexpr std::string_view kFailedWhileRunning =
    "Orvella failed while running this call, so it may have partly taken effect. Check before "
    "running it again.";
inline constexpr std::string_view kDeclined =
    "The user declined this action. Don't retry it; ask what they'd like instead.";
inline constexpr std::string_view kDeclinedSummary = "Declined";

// The notices of the loop (templates; values in braces are filled when shown).
inline constexpr std::string_view kRetryHttp =
    "The provider returned HTTP {status}; trying again in {seconds} s.";
inline constexpr std::string_view kRetryConnection =
    "The connection failed; trying again in {seconds} s.";
inline constexpr std::string_view kEmptyReply =
    "The model sent an empty reply; ask again, or try another model.";
inline constexpr std::string_view kStepLimit =
    "Stopped after {steps} steps; say \"continue\" to go on.";
inline constexpr std::string_view kSummarising =
    "Summarising the earlier conversation to keep it within the model's context\u2026";
inline constexpr std::string_view kCompacted = "Compacted the earlier conversation.";
inline constexpr std::string_view kFailureText = "{text}";

// The errors of a compaction that did not happen.
inline constexpr std::string_view kEmptySummary =
    "The model sent an empty summary; the conversation wasn't compacted.";
inline constexpr std::string_view kSummaryCut =
    "The summary was cut short; the conversation wasn't compacted.";

// "Orvella ran into an internal error while handling the model's reply, so
// the request was stopped. Please report it at {issue tracker}."
std::string internal_error_message();

}  // namespace agent

// What the user is shown of a turn, in the order it happened.
struct AgentEvent {
    // The request as received (trimmed).
    struct User {
        std::string text;
        bool operator==(const User&) const = default;
    };
    // The model's reply text, trimmed; never empty.
    struct Assistant {
        std::string text;
        bool operator==(const Assistant&) const = default;
    };
    // One finished call: the tool's name, the call in one line, the output
    // (or "Declined") and whether it failed.
    struct ToolDone {
        std::string name;
        std::string description;
        std::string summary;
        bool is_error = false;
        bool operator==(const ToolDone&) const = default;
    };
    // An error that ended the turn, or a stream error beside a reply.
    struct Error {
        ChatgptError error;
        bool operator==(const Error&) const = default;
    };
    struct Notice {
        ::orvella::assistant::Notice notice;
        bool operator==(const Notice&) const = default;
    };
    std::variant<User, Assistant, ToolDone, Error, Notice> value;
    bool operator==(const AgentEvent&) const = default;
};

// What the driver must do next.
struct AgentAction {
    // Nothing more: the turn is over (or the outcome was not expected).
    struct Idle {
        bool operator==(const Idle&) const = default;
    };
    // Send this request and hand its outcome to `Agent::on_reply`.
    struct Send {
        ProviderRequest request;
    };
    // Ask the user about the call `Agent::pending_approval` describes and
    // hand the answer to `Agent::on_decision`.
    struct Approve {
        bool operator==(const Approve&) const = default;
    };
    // Wait this long, then call `Agent::on_wait_done`.
    struct Wait {
        Delay delay{};
        bool operator==(const Wait&) const = default;
    };
    std::variant<Idle, Send, Approve, Wait> value;

    static AgentAction idle() { return AgentAction{Idle{}}; }
    static AgentAction approve() { return AgentAction{Approve{}}; }
    bool is_idle() const { return std::holds_alternative<Idle>(value); }
};

// Where the conversation stands.
struct AgentState {
    struct Idle {};
    // A turn request was handed to the driver.
    struct AwaitingReply {};
    // A retry delay handed to the driver is running.
    struct Waiting {};
    // A summariser request was handed to the driver; the items from
    // `keep_from` on stay as they are.
    struct Compacting {
        std::size_t keep_from = 0;
    };
    // The calls of the last reply still to run (front first, in the model's
    // order) and the results gathered so far.
    struct RunningTools {
        std::deque<ToolCall> queue;
        std::vector<ToolResult> results;
    };
    std::variant<Idle, AwaitingReply, Waiting, Compacting, RunningTools> value;
};

// A call waiting for the user's answer.
struct Approval {
    std::string description;
    // Why it needs approval, a clause beginning with "it".
    std::string reason;
    // The call has an approval key: the user may allow it for good.
    bool can_allow_always = false;
    bool operator==(const Approval&) const = default;
};

struct Decision {
    bool approved = false;
    // Remember the approval for the call's key for the rest of the conversation.
    bool always = false;
};

// A thread of a local coding agent that the host runs; `busy` until its
// last task reports (the host clears it).
struct AgentThread {
    std::string id;  // "{agent id}-{counter}"
    const chatgpt::CodingAgent* agent = nullptr;
    bool busy = true;
};

// A task queued for the host to hand to a coding agent's thread.
struct AgentJob {
    std::string thread;
    std::string task;
    const chatgpt::CodingAgent* agent = nullptr;
    bool follow_up = false;
};

class Agent {
  public:
    // A new idle conversation: the system prompt over the session's command
    // catalogue with the subagents paragraph and the built-in skills' list.
    Agent(AssistantConfig config, const engine::Session& session);
    ~Agent();
    Agent(Agent&&) noexcept;
    Agent& operator=(Agent&&) noexcept;
    Agent(const Agent&) = delete;
    Agent& operator=(const Agent&) = delete;

    // --- The driver's operations. Each runs under a guard: anything thrown
    // inside becomes the internal-error outcome (`fail`), never an exception.

    // Replaces the offered skills and rebuilds `system_prompt`.
    void set_skills(std::vector<skills::Skill> offered);
    // Begins a turn with the user's request; a blank request, or one while a
    // turn runs, gives Idle and changes nothing.
    AgentAction start(std::string_view request, engine::Session& session);
    // The outcome of the last Send; `epoch` is the value read when the
    // action was taken.
    AgentAction on_reply(std::uint64_t epoch, SendResult outcome, engine::Session& session);
    // The last Wait has elapsed. A subagent that waited is driven on as its
    // replies are: when it is done, its report answers the delegation and
    // the parent's next calls run on the session.
    AgentAction on_wait_done(std::uint64_t epoch, engine::Session& session);
    // The call the driver asks the user about after Approve, or none.
    std::optional<Approval> pending_approval(const engine::Session& session) const;
    // The user's answer to that call.
    AgentAction on_decision(Decision decision, engine::Session& session);
    // For a driver whose own work around an action threw: the same recovery
    // as a failure inside the agent, with `what` as the failure's text.
    AgentAction internal_failure(std::string_view what);
    // Runs `step` (an operation of the agent, or a driver's work around
    // one); whatever it throws becomes `internal_failure` instead of leaving
    // the conversation half-way.
    template <class Step>
    AgentAction guarded(Step&& step) {
        try {
            return step();
        } catch (const std::exception& failure) {
            return internal_failure(failure.what());
        } catch (...) {
            return internal_failure({});
        }
    }

    // --- The steps the operations are made of (open for the tests).

    // The next turn request (or a missing-setting error, or a compaction).
    AgentAction next_request();
    // Runs queued calls until one needs approval, a delegation takes over or
    // the queue is empty; then counts the step.
    AgentAction advance(engine::Session& session);
    // Runs (approved) or declines the front call and records its outcome.
    void call_outcome(engine::Session& session, bool approved);
    // Posts the ToolDone event and, while running tools, stores the result.
    void record_outcome(const ToolCall& call, std::string output, std::string summary,
                        bool is_error);
    // Takes the front call off the queue and records the outcome; nothing
    // when no call is queued.
    void finish_front_call(std::string output, std::string summary, bool is_error);
    // Whether the call is a delegation that starts or follows up a local
    // coding agent.
    bool needs_agent_approval(const ToolCall& call) const;
    // Performs the delegate call at the front of the queue.
    AgentAction delegate(const ToolCall& call, engine::Session& session);
    // What the parent makes of the action its child just returned; a child
    // that is done finishes the delegate call and the parent's queue goes on
    // on the session.
    AgentAction child_step(AgentAction child_action, engine::Session& session);
    // Copies the child's events not yet copied.
    void copy_child_events();
    // Posts the summarising notice and asks for the summary.
    AgentAction begin_compaction(std::size_t keep_from);
    // The summariser request for the items before `keep_from`.
    AgentAction request_summary(std::size_t keep_from);
    // The recovery after an internal failure: the state made consistent,
    // `epoch` increased, the error posted.
    void fail(ChatgptError error);

    // --- The conversation's state.
    AssistantConfig config;
    std::vector<HistoryItem> history;
    std::vector<AgentEvent> events;  // append-only
    std::string map_summary;         // the project summary last sent
    std::vector<std::string> always_allowed;
    std::string base_prompt;    // without the skills list
    std::string system_prompt;  // base_prompt and the skills list
    std::vector<skills::Skill> skills;
    std::vector<agent::RequestTarget> reasoning_refused;
    std::optional<agent::RequestTarget> last_target;
    std::vector<std::string> tool_subset;  // empty: every tool
    std::vector<const chatgpt::CodingAgent*> coding_agents;
    std::vector<AgentThread> agent_threads;
    std::vector<AgentJob> agent_jobs;
    std::uint32_t thread_counter = 0;
    bool skip_agent_approval = false;
    AgentState state;
    std::optional<std::size_t> pending_compaction;
    std::uint64_t epoch = 0;
    std::size_t summary_budget = agent::kSummaryBudget;
    std::size_t last_summary_input = 0;
    std::unique_ptr<Agent> child;
    std::size_t child_events_seen = 0;
    std::uint32_t steps = 0;
    std::uint32_t retries = 0;
    std::uint32_t max_steps = agent::kMaxSteps;
    bool overflow_handled = false;
    std::uint8_t depth = 0;

  private:
    // The summariser's reply, in state Compacting.
    AgentAction on_summary(std::size_t keep_from, const ReadResult& read);
    // The approval a delegation to a local coding agent waits for, or none
    // when the call needs none.
    std::optional<Approval> delegation_approval(const ToolCall& call) const;
};

}  // namespace orvella::assistant
