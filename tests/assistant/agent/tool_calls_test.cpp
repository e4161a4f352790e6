// Running a reply's tool calls: in the model's order, stopping for consent,
// declined and failed calls answered to the model, keys allowed for good,
// a subagent's tool subset, load_skill, and the step limit.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "assistant/agent/agent.hpp"
#include "assistant/agent/agent_driving.hpp"
#include "assistant/agent/chat_replies.hpp"
#include "assistant/skills/catalogue.hpp"
#include "assistant/tools/permissions.hpp"
#include "assistant/tools/results.hpp"
#include "engine/project/sample.hpp"
#include "engine/session.hpp"

namespace orvella::assistant::agent_calls_tests {
namespace {

using nlohmann::json;
using tests::calls_reply;
using tests::is_approve;
using tests::is_send;
using tests::text_reply;

// Plays the model and the user for an agent: a test begins a turn with start, feeds made-up
// replies to on_reply and answers to on_decision, and no request leaves the process. What comes
// back is an action (send, approve or idle), and the tests compare it with the state the agent
// keeps: history, events, steps and the allowed keys. A decision counts only while a call waits
// for consent, so on_decision follows an approve action except where the test is about a stray
// one.
constexpr std::string_view kFiles = "it reads or writes files on this computer";

// Puts a command and its parameters into the arguments of the run_command tool. Results and events
// therefore carry the name run_command, while the command's own name shows only in the arguments;
// the subset test relies on this when it expects a refusal that names run_command and not
// map.zoomFull.
ToolCall command_call(std::string id, std::string command, json params) {
    return ToolCall{std::move(id), "run_command",
                    json{{"command", std::move(command)}, {"params", std::move(params)}}};
}

// A data file that is not there: the call needs consent and, run, fails.
ToolCall add_missing_file(std::string id) {
    return command_call(std::move(id), "layer.addData", {{"path", "/nonexistent/cities.geojson"}});
}

class agent_calls : public ::testing::Test {
  protected:
    // Declared before the agent because the agent's initialiser takes it, and members are built in
    // this order. gtest makes a new fixture for each test, so allowed keys and step counts don't
    // carry over.
    engine::Session session{engine::sample::world_atlas(map::Worldview::Default)};
    Agent agent{tests::loopback_config(), session};

    // A turn begun and answered with these calls.
    AgentAction reply_with(const std::vector<ToolCall>& calls) {
        // Starts a turn only when none is open, so repeated calls stay in one turn. The step limit
        // test needs this: a start on each call would set the count back to 0 every time.
        if (std::holds_alternative<AgentState::Idle>(agent.state.value)) {
            EXPECT_TRUE(is_send(agent.start("Do it.", session)));
        }
        // The epoch is read after start, so the reply carries the agent's current one.
        return agent.on_reply(agent.epoch, calls_reply(calls), session);
    }
};

TEST_F(agent_calls, a_call_needing_consent_stops_the_queue_and_a_decline_goes_back_to_the_model) {
    const ToolCall first{"c1", "list_layers", json::object()};
    const ToolCall second = add_missing_file("c2");
    const ToolCall third = command_call("c3", "map.zoomFull", json::object());

    // list_layers needs no consent and runs at once; the second call stops the queue, and the
    // third has to wait although it needs no consent either.
    ASSERT_TRUE(is_approve(reply_with({first, second, third})));
    // The first ran before the queue stopped at the second.
    ASSERT_EQ(tests::tool_events(agent).size(), 1u);
    EXPECT_EQ(tests::tool_events(agent)[0].name, "list_layers");
    EXPECT_FALSE(tests::tool_events(agent)[0].is_error);
    const auto approval = agent.pending_approval(session);
    ASSERT_TRUE(approval);
    EXPECT_EQ(*approval, (Approval{tools::describe_call(second), std::string(kFiles), true}));

    // The first flag approves the call and the second asks to allow its key for good. With both
    // false the second call is answered as declined, the third then runs, and the agent goes
    // straight on to send.
    const AgentAction next = agent.on_decision(Decision{false, false}, session);
    ASSERT_TRUE(is_send(next));
    EXPECT_EQ(agent.pending_approval(session), std::nullopt);
    // One step is one set of results, so three calls and a stop for consent in between still count
    // as 1.
    EXPECT_EQ(agent.steps, 1u);

    // One results item after the assistant item, in the calls' order.
    ASSERT_GE(agent.history.size(), 3u);
    EXPECT_TRUE(std::holds_alternative<ConversationItem::Assistant>(
        agent.history[agent.history.size() - 2].value));
    const auto results = tests::last_results(agent);
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0].call_id, "c1");
    EXPECT_FALSE(results[0].is_error);
    // The model gets kDeclined as an error result, while the event below shows the user's side
    // kDeclinedSummary. The two texts must not be swapped.
    EXPECT_EQ(results[1], (ToolResult{"c2", "run_command", std::string(agent::kDeclined), true}));
    EXPECT_EQ(results[2].call_id, "c3");
    EXPECT_FALSE(results[2].is_error) << results[2].output;

    const auto done = tests::tool_events(agent);
    ASSERT_EQ(done.size(), 3u);
    EXPECT_EQ(done[1], (AgentEvent::ToolDone{"run_command", tools::describe_call(second),
                                             std::string(agent::kDeclinedSummary), true}));
    EXPECT_EQ(done[2].description, tools::describe_call(third));

    // The declined text reaches the model, and its answer ends the turn.
    EXPECT_NE(tests::sent_body(next).dump().find(agent::kDeclined.substr(0, 30)),
              std::string::npos);
    EXPECT_TRUE(agent.on_reply(agent.epoch, text_reply("Zoomed out."), session).is_idle());
    EXPECT_EQ(agent.events.back(), (AgentEvent{AgentEvent::Assistant{"Zoomed out."}}));
}

TEST_F(agent_calls, an_approved_failing_call_answers_the_error_object) {
    ASSERT_TRUE(is_approve(reply_with({add_missing_file("c1")})));
    // A call that fails doesn't end the turn: its error becomes the result, and the agent sends it
    // to the model.
    ASSERT_TRUE(is_send(agent.on_decision(Decision{true, false}, session)));
    const auto results = tests::last_results(agent);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(results[0].is_error);
    const json output = json::parse(results[0].output);
    ASSERT_TRUE(output.is_object());
    EXPECT_EQ(output.size(), 1u);
    EXPECT_TRUE(output["error"].is_string());
    EXPECT_EQ(tests::tool_events(agent).back().summary, results[0].output);
    // Approved once, not for good.
    EXPECT_TRUE(agent.always_allowed.empty());
}

TEST_F(agent_calls, always_allows_a_key_for_good_but_a_reserved_call_is_asked_each_time) {
    const ToolCall add = add_missing_file("c1");
    // The string this gives for the call is the one that always_allowed must hold after an
    // "always" answer.
    const auto key = tools::reserved_to_user(session, add);
    ASSERT_TRUE(key);

    ASSERT_TRUE(is_approve(reply_with({add})));
    ASSERT_TRUE(is_send(agent.on_decision(Decision{true, true}, session)));
    EXPECT_EQ(agent.always_allowed, std::vector<std::string>{*key});

    // The same key runs at once; the script is reserved and asked about.
    ToolCall again = add;
    // Only the id differs from the approved call, so a key that took in the id would make the
    // agent ask again.
    again.id = "c2";
    const ToolCall script = command_call("c3", "script.run", json::object());
    // The approve action comes from the script, not from the repeated call, as the last tool event
    // and the pending description show.
    ASSERT_TRUE(is_approve(agent.on_reply(agent.epoch, calls_reply({again, script}), session)));
    EXPECT_EQ(tests::tool_events(agent).back().description, tools::describe_call(again));
    const auto approval = agent.pending_approval(session);
    ASSERT_TRUE(approval);
    EXPECT_EQ(approval->description, tools::describe_call(script));
    EXPECT_FALSE(approval->can_allow_always);

    // Asked for "always", the reserved call still leaves no key behind.
    ASSERT_TRUE(is_send(agent.on_decision(Decision{true, true}, session)));
    EXPECT_EQ(agent.always_allowed, std::vector<std::string>{*key});
    ToolCall script_again = script;
    script_again.id = "c4";
    // Approving the script earlier gives the next one nothing: it stops for consent again, under a
    // new id.
    EXPECT_TRUE(is_approve(agent.on_reply(agent.epoch, calls_reply({script_again}), session)));
    EXPECT_EQ(agent.pending_approval(session)->description, tools::describe_call(script_again));
}

TEST_F(agent_calls, a_subset_and_load_skill_answer_inside_the_agent) {
    agent.skills = {skills::Skill{{}, "survey", "How to survey", "Count the layers first."}};
    // Only list_layers is granted. run_command is refused, yet load_skill is answered although the
    // subset doesn't name it.
    agent.tool_subset = {"list_layers"};
    const std::uint64_t budget = agent.config.tool_output_token_limit;
    // Expected texts go through the same truncate_output with the agent's own limit, so they match
    // in layout and in any cut.
    const auto error_object = [&](std::string message) {
        return tools::truncate_output(json{{"error", std::move(message)}}, budget);
    };
    struct Case {
        ToolCall call;
        std::optional<std::string> output;  // none: a successful run of the tool
        bool is_error;
    };
    // A missing name (c2) and a name that isn't a string (c3) both give the error for an empty
    // name. Spaces around a name are dropped, so " survey " in c4 finds "survey".
    const Case cases[] = {
        {command_call("c1", "map.zoomFull", json::object()),
         error_object("'run_command' isn't one of this subagent's tools"), true},
        {ToolCall{"c2", "load_skill", json::object()},
         error_object(skills::load_skill(agent.skills, "").error()), true},
        {ToolCall{"c3", "load_skill", json{{"name", 7}}},
         error_object(skills::load_skill(agent.skills, "").error()), true},
        {ToolCall{"c4", "load_skill", json{{"name", " survey "}}},
         tools::truncate_output(json{{"markdown", "Count the layers first."}, {"name", "survey"}},
                                budget),
         false},
        {ToolCall{"c5", "list_layers", json::object()}, std::nullopt, false},
    };
    // The queue is filled by hand, with no turn begun, so that call_outcome can be stepped one
    // call at a time.
    AgentState::RunningTools running;
    for (const auto& c : cases) running.queue.push_back(c.call);
    agent.state.value = running;
    for (std::size_t i = 0; i < std::size(cases); ++i) agent.call_outcome(session, true);
    // Nothing left: one more outcome changes nothing.
    agent.call_outcome(session, true);

    // The state is still RunningTools with the queue used up: call_outcome gathers results here
    // and leaves ending the step to its caller.
    const auto& results = std::get<AgentState::RunningTools>(agent.state.value).results;
    ASSERT_EQ(results.size(), std::size(cases));
    const auto done = tests::tool_events(agent);
    ASSERT_EQ(done.size(), std::size(cases));
    // Results and events are matched by index, which holds because each call adds one of both,
    // refused calls included.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        EXPECT_EQ(results[i].call_id, c.call.id);
        EXPECT_EQ(results[i].is_error, c.is_error) << c.call.id << ": " << results[i].output;
        if (c.output) {
            EXPECT_EQ(results[i].output, *c.output) << c.call.id;
        }
        EXPECT_EQ(done[i].summary, results[i].output) << c.call.id;
        EXPECT_EQ(done[i].description, tools::describe_call(c.call)) << c.call.id;
    }
    // Index 4 is c5, the one call that reached a real tool; "Cities" is a layer of the sample
    // session.
    EXPECT_NE(results[4].output.find("Cities"), std::string::npos);
}

TEST_F(agent_calls, the_sixteenth_set_of_results_ends_the_turn_with_the_step_limit) {
    // All replies fall in one turn. Steps 1 to 15 each end in a new send without a notice; step 16
    // still runs its call, then the turn ends idle with the notice instead of another request.
    for (std::uint32_t step = 1; step <= agent::kMaxSteps; ++step) {
        const ToolCall call{"c" + std::to_string(step), "list_layers", json::object()};
        const AgentAction next = reply_with({call});
        EXPECT_EQ(agent.steps, step);
        if (step < agent::kMaxSteps) {
            ASSERT_TRUE(is_send(next)) << step;
            EXPECT_TRUE(tests::notice_texts(agent).empty()) << step;
        } else {
            EXPECT_TRUE(next.is_idle());
        }
    }
    EXPECT_TRUE(std::holds_alternative<AgentState::Idle>(agent.state.value));
    EXPECT_EQ(tests::notice_texts(agent),
              std::vector<std::string>{"Stopped after 16 steps; say \"continue\" to go on."});
    // The last step's results stay, and "continue" starts a fresh count.
    EXPECT_EQ(tests::last_results(agent).size(), 1u);
    ASSERT_TRUE(is_send(agent.start("continue", session)));
    EXPECT_EQ(agent.steps, 0u);
}

TEST_F(agent_calls, a_decision_nothing_waits_for_changes_nothing) {
    // Before any turn, and after one that ended.
    for (int round = 0; round < 2; ++round) {
        // Copies, so that a changed item is noticed as well as an added one.
        const auto history = agent.history;
        const auto events = agent.events;
        EXPECT_TRUE(agent.on_decision(Decision{true, true}, session).is_idle());
        EXPECT_EQ(agent.history, history);
        EXPECT_EQ(agent.events, events);
        EXPECT_TRUE(agent.always_allowed.empty());
        EXPECT_EQ(agent.pending_approval(session), std::nullopt);
        ASSERT_TRUE(is_send(agent.start("Hello", session)));
        ASSERT_TRUE(agent.on_reply(agent.epoch, text_reply("Hi."), session).is_idle());
    }
}

}  // namespace
}  // namespace orvella::assistant::agent_calls_tests
