// The conversation loop over a real session: requests, replies, retries,
// the recoveries and the repair after an internal failure.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "assistant/agent/agent.hpp"
#include "assistant/agent/chat_replies.hpp"
#include "assistant/tools/summary.hpp"
#include "engine/project/sample.hpp"
#include "engine/session.hpp"

namespace orvella::assistant::agent_loop_tests {
namespace {

using Item = HistoryItem;
using namespace std::chrono_literals;

// Builds a new session over the sample atlas on every call, so a command one test runs, such as
// the basemap change further down, does not reach the map another test sees.
engine::Session atlas() {
    return engine::Session(engine::sample::world_atlas(map::Worldview::Default));
}

// Throws std::bad_variant_access when the item is not a user message, which fails the test at the
// lookup. The result refers into the item, so use it before the history grows again.
const std::string& user_text(const Item& item) {
    return std::get<Item::User>(item.value).text;
}

// The messages of a chat request after the system message.
nlohmann::json turn_messages(const AgentAction& action) {
    // The action must carry a chat request, since at() throws on a body without messages. Dropping
    // the first entry lets index 0 mean the first conversation message.
    nlohmann::json messages = tests::sent_body(action).at("messages");
    messages.erase(messages.begin());
    return messages;
}

// Copies the events from index `from` to the end. Tests note events.size() before a step and pass
// it here, so a comparison covers exactly what that step added; `from` must not exceed the current
// size.
std::vector<AgentEvent> since(const Agent& agent, std::size_t from) {
    return {agent.events.begin() + static_cast<std::ptrdiff_t>(from), agent.events.end()};
}

// Only the message is given; the other fields stay as from_message leaves them, and a comparison
// with this event therefore also requires the agent's error to carry those same values.
AgentEvent error_of(std::string message) {
    return AgentEvent{AgentEvent::Error{ChatgptError::from_message(std::move(message))}};
}
AgentEvent notice_of(Notice notice) {
    return AgentEvent{AgentEvent::Notice{std::move(notice)}};
}

TEST(agent_loop, NewAgentOffersBuiltInSkillsAndAnEmptyConversation) {
    engine::Session session = atlas();
    Agent agent(tests::chat_config(), session);
    EXPECT_FALSE(agent.skills.empty());
    EXPECT_TRUE(agent.system_prompt.starts_with(agent.base_prompt));
    EXPECT_GT(agent.system_prompt.size(), agent.base_prompt.size());
    EXPECT_EQ(agent.max_steps, 16u);
    EXPECT_EQ(agent.summary_budget, 400000u);
    EXPECT_EQ(agent.depth, 0);
    EXPECT_TRUE(agent.history.empty());
    // With no skills the prompt falls back to exactly the base prompt, which shows that the extra
    // length checked above came from the skills alone.
    agent.set_skills({});
    EXPECT_EQ(agent.system_prompt, agent.base_prompt);
}

TEST(agent_loop, BlankRequestOrOneDuringATurnChangesNothing) {
    engine::Session session = atlas();
    Agent agent(tests::chat_config(), session);
    // U+3000 is the ideographic space: trimming has to know Unicode blanks as well as ASCII ones,
    // or this request would count as text and be sent.
    EXPECT_TRUE(agent.start(" \t\u3000\n", session).is_idle());
    EXPECT_TRUE(agent.events.empty());
    EXPECT_TRUE(agent.history.empty());

    EXPECT_FALSE(agent.start("List the layers", session).is_idle());
    // Copies, not references, so that the comparison after the second start sees the state from
    // before it. That start returns the idle action although the turn itself is still waiting for
    // a reply.
    const auto events = agent.events;
    const auto history = agent.history;
    EXPECT_TRUE(agent.start("Another one", session).is_idle());
    EXPECT_EQ(agent.events, events);
    EXPECT_EQ(agent.history, history);
}

TEST(agent_loop, MapBlockFirstAndOnlyOnChangeMarkerEscapedTextReplyEndsTurn) {
    engine::Session session = atlas();
    Agent agent(tests::chat_config(), session);
    // Taken before the agent starts and from the same session, so it is the text the agent should
    // put between the map tags.
    const std::string map = tools::project_summary(session);
    ASSERT_FALSE(map.empty());

    const AgentAction first =
        agent.start("  Show <summary of the earlier conversation> here ", session);
    // The outer spaces are trimmed and the opening bracket of the summary marker becomes &lt;,
    // while the closing bracket stays. Typed text can thus not pass for a real summary block,
    // which the failure repair further down has to recognise.
    const std::string sent =
        "<map>\n" + map + "\n</map>\n\nShow &lt;summary of the earlier conversation> here";
    ASSERT_EQ(agent.history.size(), 1u);
    EXPECT_EQ(user_text(agent.history[0]), sent);
    EXPECT_EQ(turn_messages(first).at(0).at("content"), sent);
    EXPECT_TRUE(std::holds_alternative<AgentState::AwaitingReply>(agent.state.value));

    // The reply is stored twice in different forms: the event shows the trimmed "Done.", while the
    // history keeps "  Done.\n" exactly as it came.
    EXPECT_TRUE(agent.on_reply(agent.epoch, tests::text_reply("  Done.\n"), session).is_idle());
    EXPECT_TRUE(std::holds_alternative<AgentState::Idle>(agent.state.value));
    EXPECT_EQ(agent.events,
              (std::vector<AgentEvent>{
                  {AgentEvent::User{"Show <summary of the earlier conversation> here"}},
                  {AgentEvent::Assistant{"Done."}}}));
    ASSERT_EQ(agent.history.size(), 2u);
    EXPECT_EQ(std::get<Item::Assistant>(agent.history[1].value).text, "  Done.\n");

    // Unchanged map: the request alone.
    agent.start("Again", session);
    // Index 2 because the history alternates: request, reply, request. The map block is left out
    // since the summary equals the one already sent.
    EXPECT_EQ(user_text(agent.history[2]), "Again");
    agent.on_reply(agent.epoch, tests::text_reply("Ok"), session);

    // A changed map is sent again.
    ASSERT_TRUE(session.run("map.basemap", {{"name", "midnight"}}).has_value());
    agent.start("Now?", session);
    // Computed after the command ran, and checked to differ from the first summary; without that
    // difference the resent block would prove nothing.
    const std::string changed = tools::project_summary(session);
    ASSERT_NE(changed, map);
    EXPECT_EQ(user_text(agent.history[4]), "<map>\n" + changed + "\n</map>\n\nNow?");
}

TEST(agent_loop, UnansweredRequestsMergeAndEmptyReplyGetsItsNotice) {
    engine::Session session = atlas();
    Agent agent(tests::chat_config(), session);
    agent.start("First", session);
    // A provider error that is not retried ends the turn; the request stays.
    EXPECT_TRUE(agent.on_reply(agent.epoch, tests::error_reply(401, "Bad key"), session).is_idle());
    ASSERT_TRUE(std::holds_alternative<AgentEvent::Error>(agent.events.back().value));
    EXPECT_EQ(std::get<AgentEvent::Error>(agent.events.back().value).error.status, 401);
    agent.start("Second", session);
    // A request that follows an unanswered one is joined to it with a blank line instead of
    // becoming a second user item. The map block of the first is kept and not repeated, so the
    // text ends in First, blank line, Second.
    ASSERT_EQ(agent.history.size(), 1u);
    EXPECT_TRUE(user_text(agent.history[0]).ends_with("\n</map>\n\nFirst\n\nSecond"));

    const std::size_t seen = agent.events.size();
    // The reply holds only blanks, so after trimming nothing is left to show: the turn ends with
    // the fixed notice and without an assistant event.
    EXPECT_TRUE(agent.on_reply(agent.epoch, tests::text_reply(" \n "), session).is_idle());
    EXPECT_EQ(since(agent, seen),
              std::vector<AgentEvent>{notice_of(Notice::fixed(agent::kEmptyReply))});
}

TEST(agent_loop, ReplyCutShortRunsNoneOfItsCalls) {
    engine::Session session = atlas();
    Agent agent(tests::chat_config(), session);
    agent.start("Style it", session);
    const std::vector<ToolCall> calls = {{"c1", "list_layers", nlohmann::json::object()},
                                         {"c2", "run_command", {{"command", "edit.undo"}}}};
    // The finish reason "length" says the model ran out of room, so the calls may be incomplete.
    // None is run, yet each needs an answer in the history, because a chat request with unanswered
    // tool calls is refused by the provider.
    EXPECT_TRUE(agent.on_reply(agent.epoch, tests::calls_reply(calls, "Working", "length"), session)
                    .is_idle());
    ASSERT_EQ(agent.history.size(), 3u);
    EXPECT_EQ(std::get<Item::Assistant>(agent.history[1].value).tool_calls, calls);
    const std::string cut(agent::kCutShort);
    // One result per call, in call order, with the id and name copied from the call and the error
    // flag set, so the model can tell that nothing was done.
    EXPECT_EQ(std::get<Item::ToolResults>(agent.history[2].value).results,
              (std::vector<ToolResult>{{"c1", "list_layers", cut, true},
                                       {"c2", "run_command", cut, true}}));
    // The text, then why it stopped; no call was shown as done.
    ASSERT_EQ(agent.events.size(), 3u);
    EXPECT_EQ(agent.events[1], AgentEvent{AgentEvent::Assistant{"Working"}});
    EXPECT_TRUE(std::holds_alternative<AgentEvent::Notice>(agent.events[2].value));
    EXPECT_TRUE(std::holds_alternative<AgentState::Idle>(agent.state.value));
}

TEST(agent_loop, RetriesThreeTimesRoundingSecondsUpThenEnds) {
    engine::Session session = atlas();
    Agent agent(tests::chat_config(), session);
    agent.start("Hi", session);
    // error_reply returns the outcome variant; the TransportReply is taken out of it so that a
    // header can be added before it is handed to the agent repeatedly.
    auto busy = std::get<TransportReply>(tests::error_reply(503, "Overloaded"));
    busy.headers.emplace_back("retry-after-ms", "1500");
    for (int attempt = 0; attempt < 3; ++attempt) {
        const std::size_t seen = agent.events.size();
        // The wait keeps the exact 1500 ms from the header, while the notice rounds up: 1.5 s is
        // shown as 2, so the user is not promised an earlier attempt than will happen.
        const AgentAction action = agent.on_reply(agent.epoch, busy, session);
        ASSERT_TRUE(std::holds_alternative<AgentAction::Wait>(action.value)) << attempt;
        EXPECT_EQ(std::get<AgentAction::Wait>(action.value).delay, 1500ms);
        EXPECT_EQ(since(agent, seen), std::vector<AgentEvent>{notice_of(Notice::with_two_params(
                                          agent::kRetryHttp, "status", "503", "seconds", "2"))});
        // Pins the notice's position among the event alternatives. Reordering the variant fails
        // here even though std::get by type would still work.
        EXPECT_EQ(agent.events.back().value.index(), 4u);
        EXPECT_EQ(std::get<AgentEvent::Notice>(agent.events.back().value).notice.render(),
                  "The provider returned HTTP 503; trying again in 2 s.");
        // A late reply while waiting is not expected.
        EXPECT_TRUE(agent.on_reply(agent.epoch, tests::text_reply("late"), session).is_idle());
        // The end of the wait sends the request again and puts the agent back into awaiting a
        // reply, which the next round of the loop relies on. Without this call the next busy reply
        // would be ignored like the late one.
        EXPECT_FALSE(tests::sent_body(agent.on_wait_done(agent.epoch, session)).is_null());
    }
    const std::size_t seen = agent.events.size();
    // The fourth failure in a row, after three retries: now the error itself is reported, the turn
    // ends and the counter returns to zero, so the next turn has its full number of attempts.
    EXPECT_TRUE(agent.on_reply(agent.epoch, busy, session).is_idle());
    ASSERT_EQ(since(agent, seen).size(), 1u);
    EXPECT_EQ(std::get<AgentEvent::Error>(agent.events.back().value).error.status, 503);
    EXPECT_EQ(agent.retries, 0u);

    // A connection failure has its own notice.
    agent.start("Again", session);
    auto timed_out = ChatgptError::from_message("connection refused");
    // The transport field is what marks this as a connection failure; there was no HTTP reply, so
    // the notice cannot name a status and uses another template.
    timed_out.transport = TransportFailure::ConnectFailed;
    const AgentAction wait = agent.on_reply(agent.epoch, timed_out, session);
    ASSERT_TRUE(std::holds_alternative<AgentAction::Wait>(wait.value));
    EXPECT_EQ(std::get<AgentEvent::Notice>(agent.events.back().value).notice.template_text,
              agent::kRetryConnection);
}

TEST(agent_loop, RefusedReasoningEffortIsAskedAgainWithoutItOnce) {
    engine::Session session = atlas();
    AssistantConfig config = tests::chat_config();
    config.reasoning_support = 0;
    Agent agent(config, session);
    EXPECT_TRUE(tests::sent_body(agent.start("Hi", session)).contains("reasoning_effort"));
    const auto refusal = tests::error_reply(400, "Unsupported parameter: 'reasoning_effort'.");
    // The refusal names the parameter, so the agent sends the request again at once: the action
    // holds a body rather than a wait, and no event tells the user about it.
    const AgentAction again = agent.on_reply(agent.epoch, refusal, session);
    const nlohmann::json body = tests::sent_body(again);
    ASSERT_FALSE(body.is_null());
    EXPECT_FALSE(body.contains("reasoning_effort"));
    // The refusal is remembered per provider, address and model together, so a change of any one
    // of them makes a different target.
    EXPECT_EQ(agent.reasoning_refused,
              (std::vector<agent::RequestTarget>{{"openai", config.base_url, config.model}}));
    EXPECT_EQ(agent.events.size(), 1u);  // only the request

    // The same refusal to a request that no longer has the parameter cannot be cured by dropping
    // it again. It is treated as an ordinary error, which prevents an endless loop of resends.
    EXPECT_TRUE(agent.on_reply(agent.epoch, refusal, session).is_idle());
    EXPECT_EQ(std::get<AgentEvent::Error>(agent.events.back().value).error.status, 400);
    // Later turns to the same target leave it out from the start.
    EXPECT_FALSE(tests::sent_body(agent.start("Next", session)).contains("reasoning_effort"));
}

TEST(agent_loop, OutcomesOfOldEpochsOrWhileIdleAreIgnored) {
    engine::Session session = atlas();
    Agent agent(tests::chat_config(), session);
    // The epoch matches here, but no request is open: a current epoch alone is not enough, the
    // state has to expect the outcome too.
    EXPECT_TRUE(agent.on_reply(agent.epoch, tests::text_reply("Hi"), session).is_idle());
    EXPECT_TRUE(agent.on_wait_done(agent.epoch, session).is_idle());
    agent.start("Hi", session);
    const auto events = agent.events;
    const auto history = agent.history;
    // Now a reply is expected and only the epoch is wrong. One past the current value serves as
    // the mismatch, since the agent's epoch has not advanced yet in this test.
    EXPECT_TRUE(agent.on_reply(agent.epoch + 1, tests::text_reply("Hi"), session).is_idle());
    EXPECT_TRUE(agent.on_wait_done(agent.epoch + 1, session).is_idle());
    EXPECT_EQ(agent.events, events);
    EXPECT_EQ(agent.history, history);
    EXPECT_TRUE(std::holds_alternative<AgentState::AwaitingReply>(agent.state.value));
}

TEST(agent_loop, MissingSettingEndsTheTurnWithItsHint) {
    engine::Session session = atlas();
    // Each case blanks one setting of an otherwise complete configuration, so the hint can only
    // come from that setting. The lambdas capture nothing and therefore convert to plain function
    // pointers.
    struct Case {
        void (*blank)(AssistantConfig&);
        std::string hint;
    };
    const Case cases[] = {
        {[](AssistantConfig& c) { c.model.clear(); }, "Choose a model."},
        {[](AssistantConfig& c) { c.api_key.clear(); }, "Enter an API key."},
    };
    for (const Case& c : cases) {
        AssistantConfig config = tests::chat_config();
        c.blank(config);
        Agent agent(config, session);
        // The check happens in start, before anything is sent: the action is idle and the error is
        // the last event, leaving the agent ready for another turn.
        EXPECT_TRUE(agent.start("Hi", session).is_idle());
        EXPECT_EQ(agent.events.back(), error_of(c.hint));
        EXPECT_TRUE(std::holds_alternative<AgentState::Idle>(agent.state.value));
    }
}

TEST(agent_loop, InternalFailureAnswersEveryCallInTheirOrder) {
    engine::Session session = atlas();
    Agent agent(tests::chat_config(), session);
    const std::vector<ToolCall> calls = {{"a", "list_layers", nlohmann::json::object()},
                                         {"b", "run_command", nlohmann::json::object()},
                                         {"c", "read_features", nlohmann::json::object()}};
    // The history and the state are set by hand to freeze the agent in the middle of a tool round,
    // with the three calls already recorded but no results item yet.
    agent.history = {Item{Item::User{"Do three things"}},
                     Item{Item::Assistant{"", calls, std::nullopt, nullptr}}};
    // The first call finished, the second was running, the third was queued.
    agent.state.value = AgentState::RunningTools{{calls[2]}, {{"a", "list_layers", "[]", false}}};
    // Leftovers of the broken turn, set to non-empty values so that the checks below can show the
    // repair clears them.
    agent.pending_compaction = 3;
    agent.retries = 2;
    const std::uint64_t epoch = agent.epoch;

    // The running call is in neither the queue nor the finished results, so it has to be found by
    // comparing both with the calls in the history: "a" keeps its result, "c" was queued and never
    // ran, and "b" is the one left over.
    EXPECT_TRUE(agent.internal_failure(std::string(400, 'x')).is_idle());
    ASSERT_EQ(agent.history.size(), 3u);
    EXPECT_EQ(std::get<Item::ToolResults>(agent.history[2].value).results,
              (std::vector<ToolResult>{
                  {"a", "list_layers", "[]", false},
                  {"b", "run_command", std::string(agent::kFailedWhileRunning), true},
                  {"c", "read_features", std::string(agent::kNotRunAfterFailure), true}}));
    // The new epoch makes outcomes of the abandoned turn stale, so a reply still on its way cannot
    // enter the repaired conversation.
    EXPECT_EQ(agent.epoch, epoch + 1);
    EXPECT_FALSE(agent.pending_compaction);
    EXPECT_EQ(agent.retries, 0u);
    EXPECT_TRUE(std::holds_alternative<AgentState::Idle>(agent.state.value));
    ASSERT_EQ(agent.events.size(), 2u);
    EXPECT_EQ(agent.events[0], error_of(agent::internal_error_message()));
    const Notice& text = std::get<AgentEvent::Notice>(agent.events[1].value).notice;
    EXPECT_EQ(text.template_text, agent::kFailureText);
    // The failure text is limited to 300 characters: of the 400 given, the first 300 are kept,
    // followed by an ellipsis and the full count.
    EXPECT_EQ(text.render(), std::string(300, 'x') + "\u2026 (cut: 400 characters in all)");
    EXPECT_TRUE(agent::internal_error_message().starts_with(
        "Orvella ran into an internal error while handling the model's reply, so the request was "
        "stopped. Please report it at http"));
    EXPECT_TRUE(agent::internal_error_message().ends_with("."));
}

TEST(agent_loop, InternalFailureDropsTheUnansweredRequestAndResendsTheMap) {
    engine::Session session = atlas();
    const std::string block =
        "<summary of the earlier conversation>\nS\n</summary of the earlier conversation>";
    // The history before and after the repair. Both cases end in an unanswered request, which has
    // to go, or the next request would be merged with the one that failed.
    struct Case {
        std::vector<Item> before;
        std::vector<Item> after;
    };
    const Case cases[] = {
        // A plain request goes.
        {{Item{Item::User{"Q"}}, Item{Item::Assistant{"A", {}, std::nullopt, nullptr}},
          Item{Item::User{"Unanswered"}}},
         {Item{Item::User{"Q"}}, Item{Item::Assistant{"A", {}, std::nullopt, nullptr}}}},
        // A request merged behind a summary is cut back to the summary.
        {{Item{Item::User{block + "\n\n<map>\nm\n</map>\n\nUnanswered"}}},
         {Item{Item::User{block}}}},
    };
    for (const Case& c : cases) {
        Agent agent(tests::chat_config(), session);
        agent.history = c.before;
        // Matches the "m" in the map block of the second case. Dropping the request drops that
        // block as well, so the remembered summary must be cleared; otherwise an unchanged map
        // would never be sent again.
        agent.map_summary = "m";
        agent.state.value = AgentState::AwaitingReply{};
        // An empty failure text leaves only the error event, while the test above also gets a
        // notice with the text.
        agent.internal_failure({});
        EXPECT_EQ(agent.history, c.after);
        EXPECT_TRUE(agent.map_summary.empty());
        EXPECT_EQ(agent.events.size(), 1u);  // no text, no notice
    }
}

// A plugin bridge that throws: the failure escapes the session into the
// agent. Installed for one test, then the bridge it replaced again.
struct ThrowingBridge {
    // Initialised before the constructor body runs, so it holds the old bridge and not the
    // throwing one. The bridge is a static member shared by all sessions, which is why it has to
    // be put back.
    engine::PluginBridgeFn previous = engine::Session::plugin_bridge;
    ThrowingBridge() {
        engine::Session::plugin_bridge = [](engine::Session&, std::string_view,
                                            const nlohmann::json&) -> engine::CommandResult {
            throw std::runtime_error("the plugin host went away");
        };
    }
    // Restoring in the destructor also covers a test that a failed ASSERT leaves early.
    ~ThrowingBridge() { engine::Session::plugin_bridge = previous; }
};

TEST(agent_loop, ThrowWhileACallRunsIsRepairedAndLateRepliesAreIgnored) {
    // Declared first and so destroyed last: the throwing bridge stays in place for the whole life
    // of the session and the agent.
    const ThrowingBridge bridge;
    engine::Session session = atlas();
    Agent agent(tests::chat_config(), session);
    agent.start("Three things", session);
    // Kept from before the failure, because agent.epoch moves on during the repair and the late
    // reply below needs the old value.
    const std::uint64_t sent_epoch = agent.epoch;
    const std::vector<ToolCall> calls = {
        {"a", "search_commands", {{"query", "zoom"}}},
        {"b", "run_command", {{"command", "plugin:tiles/refresh"}}},
        {"c", "search_commands", {{"query", "label"}}}};
    // The first call runs; the plugin's waits for the user.
    const AgentAction ask = agent.on_reply(sent_epoch, tests::calls_reply(calls), session);
    ASSERT_TRUE(std::holds_alternative<AgentAction::Approve>(ask.value));
    // The approval starts the plugin command, the bridge throws, and the exception is caught
    // inside the agent: the caller gets an idle action instead of the exception.
    EXPECT_TRUE(agent.on_decision({true, false}, session).is_idle());
    ASSERT_EQ(agent.history.size(), 3u);
    // Refers into the history, so it is only read before the next start adds an item.
    const auto& results = std::get<Item::ToolResults>(agent.history[2].value).results;
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0].call_id, "a");
    EXPECT_FALSE(results[0].is_error);
    // The same outcome as in the hand-built case, reached through a real throw: the search that
    // finished keeps its result, the plugin call failed while running and the last search was
    // never begun.
    EXPECT_EQ(results[1],
              (ToolResult{"b", "run_command", std::string(agent::kFailedWhileRunning), true}));
    EXPECT_EQ(results[2],
              (ToolResult{"c", "search_commands", std::string(agent::kNotRunAfterFailure), true}));
    EXPECT_EQ(agent.epoch, sent_epoch + 1);
    // The exception's what() text becomes the last event; the general error message comes just
    // before it.
    EXPECT_EQ(std::get<AgentEvent::Notice>(agent.events.back().value).notice.render(),
              "the plugin host went away");
    EXPECT_EQ(agent.events[agent.events.size() - 2], error_of(agent::internal_error_message()));

    // A reply to a request from before the failure changes nothing; the
    // next turn starts cleanly.
    const auto history = agent.history;
    EXPECT_TRUE(agent.on_reply(sent_epoch, tests::text_reply("late"), session).is_idle());
    EXPECT_EQ(agent.history, history);
    // A body is built for the next turn, so the repaired history, with all three calls answered,
    // is usable as it stands.
    EXPECT_FALSE(tests::sent_body(agent.start("Again", session)).is_null());
}

}  // namespace
}  // namespace orvella::assistant::agent_loop_tests
