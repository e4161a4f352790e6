// Delegation: the delegate call's arguments, a subagent driven through its
// parent (its tools, steps, events, approvals and report), and the threads
// and jobs of local coding agents.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "assistant/agent/agent.hpp"
#include "assistant/agent/agent_driving.hpp"
#include "assistant/agent/chat_replies.hpp"
#include "assistant/agent/prompt.hpp"
#include "assistant/tools/definitions.hpp"
#include "assistant/tools/permissions.hpp"
#include "engine/project/sample.hpp"
#include "engine/session.hpp"

namespace orvella::assistant::agent_delegate_tests {
namespace {

using nlohmann::json;
using tests::calls_reply;
using tests::is_approve;
using tests::is_send;
using tests::text_reply;

// Spelled out here so that a change to the reason the user reads in the approval question is
// noticed.
constexpr std::string_view kLocalReason =
    "it starts or follows up a local agent with its own file, network and execution tools";

// Later calls in the same test get ids of their own, so each result can be matched to the call it
// answers.
ToolCall delegate_call(json arguments, std::string id = "d1") {
    return ToolCall{std::move(id), "delegate", std::move(arguments)};
}

class agent_delegate : public tests::AgentTurn {
  protected:
    // The order of the ids matters: the tool definition lists the agents in the order in which
    // they were added.
    void offer(std::initializer_list<std::string_view> ids) {
        for (std::string_view id : ids) agent.coding_agents.push_back(chatgpt::coding_agents(id));
    }
};

// Bad arguments must not end the turn. The call gets an error result that the model can read and
// correct, and no subagent, thread or job is created.
TEST_F(agent_delegate, arguments_that_cannot_be_delegated_fail_the_call) {
    const std::string tools_message = "delegate tools must be a nonempty array of known tool names";
    struct Case {
        // Kept as text so that a row can also hold arguments that are not an object, such as the
        // array in the fourth one.
        std::string arguments;  // JSON text
        std::string result;
    };
    // Tool names and agent ids are matched with their exact case, and "tools": null is refused
    // although leaving tools out is fine. In the row with both a thread and an agent, the thread
    // is looked up first and gives the error.
    const Case cases[] = {
        {R"({})", "delegate needs a task"},
        {R"({"task": "   "})", "delegate needs a task"},
        {R"({"task": 42})", "delegate needs a task"},
        {R"(["task"])", "delegate needs a task"},
        {R"({"task": "Count", "tools": []})", tools_message},
        {R"({"task": "Count", "tools": ["list_layers", 3]})", tools_message},
        {R"({"task": "Count", "tools": ["delegate"]})", tools_message},
        {R"({"task": "Count", "tools": ["List_layers"]})", tools_message},
        {R"({"task": "Count", "tools": null})", tools_message},
        {R"({"task": "Count", "tools": "list_layers"})", tools_message},
        {R"({"task": "Count", "agent": "Subagent"})",
         "no local agent 'Subagent' is available here"},
        {R"({"task": "Count", "agent": "codex"})", "no local agent 'codex' is available here"},
        {R"({"task": "Count", "thread": "codex-1", "agent": "subagent"})",
         "no agent thread 'codex-1' (there are: none)"},
        // A long name from the model is quoted back cut.
        {R"({"task": "Count", "agent": ")" + std::string(500, 'x') + R"("})",
         "no local agent '" + std::string(200, 'x') +
             "… (cut: 500 characters in all)' is available here"},
    };
    for (const Case& c : cases) {
        Agent fresh{tests::chat_config(), session};
        // Each row needs an agent without history, because the check below expects exactly one
        // tool event.
        agent = std::move(fresh);
        const ToolCall call = delegate_call(json::parse(c.arguments));
        // A call that is going to fail must not put a question to the user first.
        EXPECT_FALSE(agent.needs_agent_approval(call)) << c.arguments;
        ASSERT_TRUE(is_send(reply_with({call}))) << c.arguments;
        EXPECT_EQ(agent.child, nullptr);
        EXPECT_EQ(tests::last_results(agent),
                  (std::vector<ToolResult>{{"d1", "delegate", c.result, true}}))
            << c.arguments;
        ASSERT_EQ(tests::tool_events(agent).size(), 1u);
        // The user sees the same message as the model.
        EXPECT_EQ(tests::tool_events(agent)[0].summary, c.result);
        EXPECT_TRUE(agent.agent_jobs.empty());
    }
}

// A subagent works on its parent's allowance of 16 steps: 16 less the steps the parent has
// completed, so 0 leaves 16, 3 leaves 13 and 15 leaves 1. The step with the delegate call is not
// counted until the subagent is done.
TEST_F(agent_delegate, a_subagent_gets_its_tools_prompt_and_the_steps_left) {
    // One skill is enough to bring load_skill into the offered tools and the skill's name into the
    // prompt.
    agent.set_skills({skills::Skill{{}, "survey", "How to survey", "Count the layers first."}});
    struct Case {
        json tools;  // null: no tools argument
        std::uint32_t parent_steps;
        std::vector<std::string> offered;
        std::uint32_t max_steps;
    };
    // The expected list when no tools are named: all defined tools and then load_skill. Delegate
    // is not among them, so a subagent cannot start another one.
    std::vector<std::string> every;
    for (const auto& tool : tools::definitions()) every.push_back(tool.name);
    every.push_back("load_skill");
    // In the first row load_skill is offered although the call did not name it; in the second it
    // is named and must not appear twice.
    const Case cases[] = {
        {json::array({"list_layers", "read_features"}),
         0,
         {"list_layers", "read_features", "load_skill"},
         16},
        {json::array({"read_features", "load_skill"}), 15, {"read_features", "load_skill"}, 1},
        {nullptr, 3, every, 13},
    };
    for (const Case& c : cases) {
        json arguments = {{"task", "  Count the cities.  "}};
        if (!c.tools.is_null()) arguments["tools"] = c.tools;
        ASSERT_TRUE(is_send(agent.start("Count them.", session)));
        // Set by hand after start, as if the turn had already taken that many steps.
        agent.steps = c.parent_steps;
        const AgentAction first =
            agent.on_reply(agent.epoch, calls_reply({delegate_call(arguments)}), session);
        ASSERT_TRUE(is_send(first)) << c.tools;
        ASSERT_NE(agent.child, nullptr);
        // This reference is good only until the subagent's answer is handed in below, since the
        // parent then lets go of the child.
        const Agent& child = *agent.child;
        EXPECT_EQ(child.depth, 1u);
        EXPECT_EQ(child.max_steps, c.max_steps) << c.tools;
        EXPECT_EQ(tests::offered_tools(first), c.offered) << c.tools;
        // The task reaches the subagent as its user request, with the outer spaces removed.
        EXPECT_EQ(child.events.front(), (AgentEvent{AgentEvent::User{"Count the cities."}}));
        const std::string system = tests::sent_system(first);
        // The two paragraphs exclude each other here: the child is told that it is a subagent and
        // is not told how to use subagents.
        EXPECT_NE(system.find(agent::kSubagentParagraph), std::string::npos);
        EXPECT_EQ(system.find(agent::kSubagentsParagraph), std::string::npos);
        EXPECT_NE(system.find("survey"), std::string::npos);
        // The parent waits with the delegate call at the front.
        const auto& running = std::get<AgentState::RunningTools>(agent.state.value);
        // The call stays in the queue while the child works, so the report, or a failure, can
        // still be matched to it.
        ASSERT_EQ(running.queue.size(), 1u);
        EXPECT_EQ(running.queue.front().name, "delegate");
        // The child answers; the parent goes on unless the step was its last.
        const AgentAction after = agent.on_reply(agent.epoch, text_reply("Five."), session);
        EXPECT_EQ(agent.child, nullptr);
        // The child answered without using a tool, so it adds no step of its own and only the
        // parent's step is counted.
        EXPECT_EQ(agent.steps, c.parent_steps + 1);
        // For 15 the count reaches 16 and the turn ends at once. For the other rows the parent
        // sends again and is brought to idle with a last reply, so the next row can start a new
        // turn on the same agent.
        if (c.parent_steps + 1 < agent::kMaxSteps) {
            ASSERT_TRUE(is_send(after)) << c.tools;
            ASSERT_TRUE(agent.on_reply(agent.epoch, text_reply("Done."), session).is_idle());
        } else {
            EXPECT_TRUE(after.is_idle()) << c.tools;
        }
    }
}

TEST_F(agent_delegate, the_parent_shows_the_childs_tools_and_notices_and_gets_its_report) {
    ASSERT_TRUE(is_send(reply_with({delegate_call({{"task", "Count the cities."}})})));
    // The caller deals only with the parent: replies meant for the child are handed in with the
    // parent's epoch, and the parent passes them on.
    ASSERT_TRUE(is_send(agent.on_reply(
        agent.epoch, calls_reply({{"s1", "list_layers", json::object()}}, "Looking."), session)));
    ASSERT_TRUE(is_send(agent.on_reply(agent.epoch, text_reply("There are 5 cities."), session)));
    EXPECT_EQ(agent.child, nullptr);

    const auto done = tests::tool_events(agent);
    // The child's tool event comes first, marked with an arrow in front of its description, and
    // the event of the delegate call follows when the report is in.
    ASSERT_EQ(done.size(), 2u);
    EXPECT_EQ(done[0].name, "list_layers");
    EXPECT_EQ(done[0].description,
              "\u21b3 " + tools::describe_call({"s1", "list_layers", json::object()}));
    EXPECT_EQ(done[1].name, "delegate");
    EXPECT_EQ(done[1].summary, "There are 5 cities.");
    EXPECT_FALSE(done[1].is_error);
    // Only the parent's own request and nothing the child said.
    for (const AgentEvent& event : agent.events) {
        if (const auto* user = std::get_if<AgentEvent::User>(&event.value)) {
            EXPECT_EQ(user->text, "Please do the task.");
        }
        // "Looking." and the report were assistant texts of the child. Shown as such, they would
        // look like the parent's own words.
        EXPECT_FALSE(std::holds_alternative<AgentEvent::Assistant>(event.value));
    }
    EXPECT_EQ(tests::last_results(agent),
              (std::vector<ToolResult>{{"d1", "delegate", "There are 5 cities.", false}}));
    // The child's one step, and the parent's step holding the call.
    EXPECT_EQ(agent.steps, 2u);
}

// A wait inside the child is passed up as the parent's own wait, and its end comes back the same
// way. Without this path a child that is idle afterwards would leave the delegate call open for
// good.
TEST_F(agent_delegate, a_subagent_that_ends_after_a_wait_answers_its_delegation) {
    ASSERT_TRUE(is_send(reply_with({delegate_call({{"task", "Count the cities."}})})));
    const AgentAction waited = agent.on_reply(agent.epoch, tests::busy_reply("1"), session);
    ASSERT_TRUE(std::holds_alternative<AgentAction::Wait>(waited.value));
    ASSERT_NE(agent.child, nullptr);
    // The child has nothing more to do when its wait ends: the parent takes
    // its report and goes on with its own conversation.
    agent.child->state = AgentState{AgentState::Idle{}};
    EXPECT_TRUE(is_send(agent.on_wait_done(agent.epoch, session)));
    EXPECT_EQ(agent.child, nullptr);
    // The child never said anything, so there is no text to report and the result is marked as an
    // error.
    EXPECT_EQ(tests::last_results(agent),
              (std::vector<ToolResult>{
                  {"d1", "delegate", "The subagent finished without a report.", true}}));
}

// Both queued calls need a result, or the history would hold calls without answers. The first one
// was under way and says so; the second had not begun and is reported as not run.
TEST_F(agent_delegate, a_failure_while_a_subagent_works_says_the_call_was_running) {
    ASSERT_TRUE(is_send(reply_with(
        {delegate_call({{"task", "Count the cities."}}), {"c2", "list_layers", json::object()}})));
    ASSERT_NE(agent.child, nullptr);
    EXPECT_TRUE(agent.internal_failure({}).is_idle());
    // The subagent may have changed the map: its call is not "not run".
    EXPECT_EQ(tests::last_results(agent),
              (std::vector<ToolResult>{
                  {"d1", "delegate", std::string(agent::kFailedWhileRunning), true},
                  {"c2", "list_layers", std::string(agent::kNotRunAfterFailure), true}}));
}

// The last text of the child is its report, even if the step limit stopped it. After an error the
// error takes its place, so "Looking." is not passed off as a result, and a blank reply counts as
// no report.
TEST_F(agent_delegate, the_report_is_the_childs_last_reply_or_why_it_stopped) {
    struct Case {
        const char* what;
        std::uint32_t parent_steps;
        std::vector<SendResult> child_replies;
        // Only the start is compared, because the error row goes on with the message made from the
        // provider's reply.
        std::string report_start;
        bool is_error;
    };
    const ToolCall look{"s1", "list_layers", json::object()};
    const Case cases[] = {
        {"its step limit after a reply",
         15,
         {calls_reply({look}, "Half done.")},
         "Half done.",
         false},
        {"an error after a reply",
         0,
         {calls_reply({look}, "Looking."), tests::error_reply(400, "Bad tool schema")},
         "The subagent stopped: ",
         true},
        {"no text at all", 0, {text_reply("   ")}, "The subagent finished without a report.", true},
    };
    for (const Case& c : cases) {
        Agent fresh{tests::chat_config(), session};
        agent = std::move(fresh);
        ASSERT_TRUE(is_send(agent.start("Please do the task.", session)));
        // With 15 steps used, the child gets one, so its first tool call already brings it to the
        // limit.
        agent.steps = c.parent_steps;
        AgentAction action =
            agent.on_reply(agent.epoch, calls_reply({delegate_call({{"task", "Look."}})}), session);
        for (const SendResult& reply : c.child_replies) {
            // Before each reply there has to be a request under way; this stops a row whose child
            // ended sooner than its replies.
            ASSERT_TRUE(is_send(action)) << c.what;
            action = agent.on_reply(agent.epoch, reply, session);
        }
        EXPECT_EQ(agent.child, nullptr) << c.what;
        const auto done = tests::tool_events(agent);
        ASSERT_FALSE(done.empty()) << c.what;
        EXPECT_EQ(done.back().name, "delegate") << c.what;
        EXPECT_EQ(done.back().summary.rfind(c.report_start, 0), 0u)
            << c.what << ": " << done.back().summary;
        EXPECT_EQ(done.back().is_error, c.is_error) << c.what;
        // Two rows end in an error, and only the one with two replies has a provider message to
        // look for.
        if (c.is_error && c.child_replies.size() == 2) {
            EXPECT_NE(done.back().summary.find("Bad tool schema"), std::string::npos);
            // The child's error is shown to the user too, as it was.
            const auto error = std::find_if(
                agent.events.begin(), agent.events.end(),
                [](const auto& e) { return std::holds_alternative<AgentEvent::Error>(e.value); });
            ASSERT_NE(error, agent.events.end());
            // The report to the model is built from the same message that the user sees in the
            // error event, with a prefix in front.
            EXPECT_EQ(
                done.back().summary,
                "The subagent stopped: " + std::get<AgentEvent::Error>(error->value).error.message);
        }
    }
}

// The parent has used 15 steps and the child takes its only one. When the child's report is in,
// the parent is at its limit as well and ends the turn without another request.
TEST_F(agent_delegate, a_child_at_its_step_limit_stops_the_parent_too) {
    ASSERT_TRUE(is_send(agent.start("Please do the task.", session)));
    agent.steps = 15;
    ASSERT_TRUE(is_send(
        agent.on_reply(agent.epoch, calls_reply({delegate_call({{"task", "Look."}})}), session)));
    EXPECT_EQ(agent.child->max_steps, 1u);
    EXPECT_TRUE(agent
                    .on_reply(agent.epoch,
                              calls_reply({{"s1", "list_layers", json::object()}}, "Half."),
                              session)
                    .is_idle());
    const std::string limit = "Stopped after 1 steps; say \"continue\" to go on.";
    // The child's notice comes first, because the child has to end before the parent takes its
    // report and checks its own limit.
    EXPECT_EQ(
        tests::notice_texts(agent),
        (std::vector<std::string>{limit, "Stopped after 16 steps; say \"continue\" to go on."}));
    EXPECT_TRUE(std::holds_alternative<AgentState::Idle>(agent.state.value));
    // The report is stored even though the parent stops, so a turn continued later finds the call
    // answered.
    EXPECT_EQ(tests::last_results(agent),
              (std::vector<ToolResult>{{"d1", "delegate", "Half.", false}}));
}

TEST_F(agent_delegate, an_approval_inside_the_child_is_asked_through_the_parent_and_kept) {
    // The file does not exist, so the command fails once it is allowed. The test is about the
    // question and the remembered answer, not about the layer.
    const ToolCall add{
        "s1", "run_command",
        json{{"command", "layer.addData"}, {"params", {{"path", "/nonexistent/cities.geojson"}}}}};
    // This key is what "allow always" stores. Without one the command would not ask, and the rest
    // of the test would have no meaning.
    const auto key = tools::reserved_to_user(session, add);
    ASSERT_TRUE(key);
    ASSERT_TRUE(is_send(reply_with({delegate_call({{"task", "Add the cities."}})})));
    ASSERT_TRUE(is_approve(agent.on_reply(agent.epoch, calls_reply({add}), session)));
    const auto approval = agent.pending_approval(session);
    ASSERT_TRUE(approval);
    // The prefix tells the user that the question comes from a subagent and not from the
    // conversation they are reading.
    EXPECT_EQ(approval->description, "Subagent: " + tools::describe_call(add));
    EXPECT_TRUE(approval->can_allow_always);

    // The two values mean allowed, and allowed from now on.
    ASSERT_TRUE(is_send(agent.on_decision(Decision{true, true}, session)));
    ASSERT_NE(agent.child, nullptr);
    // The permission is held by the child while it works and is handed to the parent when the
    // child ends, so it is not lost together with the child.
    EXPECT_EQ(agent.child->always_allowed, std::vector<std::string>{*key});
    EXPECT_TRUE(agent.always_allowed.empty());
    ASSERT_TRUE(is_send(agent.on_reply(agent.epoch, text_reply("It failed."), session)));
    EXPECT_EQ(agent.always_allowed, std::vector<std::string>{*key});
    EXPECT_EQ(tests::tool_events(agent).front().description, "\u21b3 " + tools::describe_call(add));
}

// Handing work to a coding agent only records a thread and a job here; the call is answered at
// once and the turn goes on without waiting for the report. The steps below build on each other:
// threads and jobs pile up over d1 to d6 on one agent.
TEST_F(agent_delegate, coding_agents_get_threads_and_jobs_after_the_users_approval) {
    offer({"codex", "claude-code", "gemini"});
    const ToolCall start_codex = delegate_call({{"task", " Fetch the feed. "}, {"agent", "codex"}});
    ASSERT_TRUE(agent.needs_agent_approval(start_codex));
    ASSERT_TRUE(is_approve(reply_with({start_codex})));
    // The last value says that this approval cannot be given for good, since each task for a local
    // agent is to be approved on its own.
    EXPECT_EQ(agent.pending_approval(session),
              (Approval{tools::describe_call(start_codex) +
                            "\nWithout codex-acp installed, this runs `npx -y "
                            "@agentclientprotocol/codex-acp@2.2.2` (downloaded from npm).",
                        std::string(kLocalReason), false}));
    // The decision asks for "always" all the same, and the next line shows that nothing is
    // remembered.
    ASSERT_TRUE(is_send(agent.on_decision(Decision{true, true}, session)));
    EXPECT_TRUE(agent.always_allowed.empty());
    const auto* codex = chatgpt::coding_agents("codex");
    ASSERT_EQ(agent.agent_threads.size(), 1u);
    EXPECT_EQ(agent.agent_threads[0].id, "codex-1");
    // A thread is busy from the moment its job is queued, which is what holds back a follow-up
    // until the report is there.
    EXPECT_TRUE(agent.agent_threads[0].busy);
    ASSERT_EQ(agent.agent_jobs.size(), 1u);
    EXPECT_EQ(agent.agent_jobs[0].thread, "codex-1");
    EXPECT_EQ(agent.agent_jobs[0].task, "Fetch the feed.");
    EXPECT_EQ(agent.agent_jobs[0].agent, codex);
    EXPECT_FALSE(agent.agent_jobs[0].follow_up);
    EXPECT_EQ(tests::last_results(agent).at(0).output,
              "Started agent thread codex-1: Codex is working on it in the background, in a "
              "window of its own. Its report will arrive as a message; meanwhile, carry on with "
              "the user. Send it follow-ups with delegate {\"thread\": \"codex-1\"}.");

    // Without asking: Claude Code gets the next number; a busy thread refuses
    // a follow-up and queues nothing.
    agent.skip_agent_approval = true;
    // Its thread becomes claude-code-2 although it is the first of its kind, because one count
    // runs over the threads of all agents.
    const ToolCall start_claude =
        delegate_call({{"task", "Review."}, {"agent", "claude-code"}}, "d2");
    const ToolCall busy = delegate_call({{"task", "More."}, {"thread", "codex-1"}}, "d3");
    EXPECT_FALSE(agent.needs_agent_approval(busy));
    ASSERT_TRUE(is_send(agent.on_reply(agent.epoch, calls_reply({start_claude, busy}), session)));
    ASSERT_EQ(agent.agent_threads.size(), 2u);
    EXPECT_EQ(agent.agent_threads[1].id, "claude-code-2");
    // One job for each of the two started agents; the refused follow-up did not add a third.
    EXPECT_EQ(agent.agent_jobs.size(), 2u);
    auto results = tests::last_results(agent);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_FALSE(results[0].is_error);
    EXPECT_EQ(results[1],
              (ToolResult{"d3", "delegate",
                          "codex-1 is still working; its report will arrive as a message", true}));

    // An idle thread takes a follow-up after approval, without the npx line;
    // the thread wins over the agent named beside it.
    agent.skip_agent_approval = false;
    // Nothing runs the jobs in this test, so the thread is set free by hand, as if its report had
    // arrived.
    agent.agent_threads[0].busy = false;
    // "nobody" is not an agent on offer and would fail by itself, which shows that the name is not
    // looked at once a thread is given.
    const ToolCall follow =
        delegate_call({{"task", "More."}, {"thread", "codex-1"}, {"agent", "nobody"}}, "d4");
    ASSERT_TRUE(is_approve(agent.on_reply(agent.epoch, calls_reply({follow}), session)));
    EXPECT_EQ(agent.pending_approval(session)->description, tools::describe_call(follow));
    ASSERT_TRUE(is_send(agent.on_decision(Decision{true, false}, session)));
    ASSERT_EQ(agent.agent_jobs.size(), 3u);
    EXPECT_EQ(agent.agent_jobs[2].thread, "codex-1");
    // The flag separates a follow-up from a first task, so that the job goes on in codex-1 and no
    // new thread is opened.
    EXPECT_TRUE(agent.agent_jobs[2].follow_up);
    EXPECT_TRUE(agent.agent_threads[0].busy);
    EXPECT_EQ(tests::last_results(agent).at(0).output,
              "Sent the follow-up to codex-1 (Codex). Its report will arrive as a message.");

    // An agent without an adapter has no npx line; declined, nothing is queued.
    const ToolCall start_gemini = delegate_call({{"task", "Plot."}, {"agent", "gemini"}}, "d5");
    ASSERT_TRUE(is_approve(agent.on_reply(agent.epoch, calls_reply({start_gemini}), session)));
    EXPECT_EQ(agent.pending_approval(session)->description, tools::describe_call(start_gemini));
    ASSERT_TRUE(is_send(agent.on_decision(Decision{false, false}, session)));
    EXPECT_EQ(agent.agent_jobs.size(), 3u);
    // The thread is created only after the approval, so a declined start leaves no thread behind.
    EXPECT_EQ(agent.agent_threads.size(), 2u);
    // The model gets an error result with one wording, and the user's tool event carries another,
    // shorter in purpose: a summary.
    EXPECT_EQ(tests::last_results(agent),
              (std::vector<ToolResult>{{"d5", "delegate", std::string(agent::kDeclined), true}}));
    EXPECT_EQ(tests::tool_events(agent).back().summary, agent::kDeclinedSummary);
    // The same thread named again, with one missing: the list of threads.
    const ToolCall missing = delegate_call({{"task", "x"}, {"thread", "codex-9"}}, "d6");
    // The request goes out directly, without an approval: there is no thread to send anything to.
    // The result names the existing threads so that the model can choose a valid one.
    ASSERT_TRUE(is_send(agent.on_reply(agent.epoch, calls_reply({missing}), session)));
    EXPECT_EQ(tests::last_results(agent).at(0).output,
              "no agent thread 'codex-9' (there are: codex-1, claude-code-2)");
}

// Without local agents the model must not see the agent and thread arguments, since it could only
// use them to make calls that fail.
TEST_F(agent_delegate, the_definition_offers_agents_only_when_there_are_some) {
    const ToolDefinition plain = agent::delegate_definition({});
    EXPECT_EQ(plain.name, "delegate");
    EXPECT_EQ(plain.parameters["required"], json::array({"task"}));
    EXPECT_EQ(plain.parameters["properties"].size(), 2u);
    // The schema allows any string here. Whether a name is a known tool is checked when the call
    // is carried out.
    EXPECT_EQ(plain.parameters["properties"]["tools"]["items"], (json{{"type", "string"}}));

    offer({"codex", "claude-code"});
    const ToolDefinition with = agent::delegate_definition(agent.coding_agents);
    const json& agent_property = with.parameters["properties"]["agent"];
    // "subagent" is put in front of the local agents, so the model can also choose the built-in
    // kind by name.
    EXPECT_EQ(agent_property["enum"], json::array({"subagent", "codex", "claude-code"}));
    EXPECT_NE(agent_property["description"].get<std::string>().find(
                  "(codex (Codex), claude-code (Claude Code))"),
              std::string::npos);
    EXPECT_EQ(with.parameters["properties"]["thread"]["type"], "string");
}

}  // namespace
}  // namespace orvella::assistant::agent_delegate_tests
