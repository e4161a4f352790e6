// The ask subcommand run as a user would, against a scripted Chat
// Completions server on loopback: whole conversations with tool calls, the
// consent rule of --yes, the model listing, the trace file, the provider
// choice and the failures that stop a run before or during its turn.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "assistant/provider/fake_model_server.hpp"
#include "assistant/provider/types.hpp"
#include "assistant/tools/permissions.hpp"
#include "program_runner.hpp"
#include "temp_dir.hpp"

namespace cli_ask {

using namespace orvella;
using nlohmann::json;
using tests::FakeModelServer;
using tests::FakeReply;
namespace fs = std::filesystem;

using Env = std::vector<std::pair<std::string, std::string>>;

// This text, like the reserved reason spelled out in a later test, is matched word for word
// against what the program prints, so a rewording there must be repeated here.
constexpr std::string_view kFilesReason = "it reads or writes files on this computer";
// Its closing newline matters: the tests check it with ends_with, so it has to be the very last
// line on stderr, after any more specific error.
constexpr std::string_view kCouldNotFinish = "timbrelpro-gis-cli: the assistant couldn't finish\n";
// This and the next three constants hold only the middle of an error line. The test that uses them
// adds the program name in front and a newline behind, then compares the whole of stderr.
constexpr const char* kCustomNoModel = "custom: Choose a model. (set OPENAI_COMPATIBLE_API_KEY)";
constexpr const char* kOllamaNoModel =
    "ollama: Choose a model. (set ORVELLA_ASSISTANT_MODEL or pass --model)";
constexpr const char* kChatgptSignIn =
    "chatgpt: Sign in with your ChatGPT account. (run timbrelpro-gis-cli ask --login)";
constexpr const char* kAmbiguousAccount =
    "--account needs an unambiguous client id from --accounts";
constexpr std::string_view kPassYes = "; pass --yes to allow";

// A user of their own: a settings folder and a home folder with nothing in
// them, so the developer's keys, skills and sign-ins never matter.
struct User {
    tests::TempDir root;
    // Only joins names and creates nothing, so a test that needs a folder or file under the root
    // has to make it first.
    fs::path path(std::string_view name) const { return root.dir / name; }
    tests::ProgramRan run(std::vector<std::string> args, Env extra = {}) const {
        Env env = {{"ORVELLA_CONFIG_DIR", path("config").string()},
                   {"HOME", path("home").string()}};
        // The extra variables come after the two folder settings, which is how a test hands a run
        // its keys, base addresses or provider choice.
        env.insert(env.end(), extra.begin(), extra.end());
        // The arguments were taken by value, so putting the subcommand in front leaves the
        // caller's list as it was, including the constant ones in the case tables.
        args.insert(args.begin(), "ask");
        return tests::run_cli(args, std::move(env));
    }
};

// The arguments that point a run at the fake server as an OpenAI-compatible provider.
std::vector<std::string> custom(const FakeModelServer& server, std::vector<std::string> rest) {
    // The connection options come first and the test's own arguments follow, so `rest` may mix
    // options and the request in either order. No key is passed here; a test that wants one gives
    // it through the environment.
    std::vector<std::string> args = {"--provider", "custom",     "--model",
                                     "m",          "--base-url", server.url("/v1")};
    args.insert(args.end(), rest.begin(), rest.end());
    return args;
}

// A streamed answer of plain text.
FakeReply answer(std::string_view text) {
    // The innermost braces list key and value pairs and become an object, while the pair of braces
    // around them becomes an array, so "choices" is an array with one element.
    const json delta = {
        {"choices", {{{"index", 0}, {"delta", {{"role", "assistant"}, {"content", text}}}}}}};
    // The text travels in the first event and the finish reason in a second one with an empty
    // delta. Both are needed for a complete answer, as the test of the cut stream shows by leaving
    // the second out.
    return FakeReply::sse(
        {delta.dump(), R"({"choices":[{"index":0,"delta":{},"finish_reason":"stop"}]})"});
}

// A streamed reply that asks for one tool call.
json call_event(std::string_view id, std::string_view name, const json& arguments) {
    // The arguments are dumped to text first because the Chat Completions format carries them as a
    // string holding JSON, not as a nested object. An empty object is therefore sent as the two
    // characters {}.
    const json call = {{"index", 0},
                       {"id", id},
                       {"type", "function"},
                       {"function", {{"name", name}, {"arguments", arguments.dump()}}}};
    return {
        {"choices", {{{"index", 0}, {"delta", {{"role", "assistant"}, {"tool_calls", {call}}}}}}}};
}
// The finish reason "tool_calls" tells the client to run the call and send its result back, so a
// script needs a further reply after this one to end the conversation.
FakeReply call(std::string_view id, std::string_view name, const json& arguments) {
    return FakeReply::sse({call_event(id, name, arguments).dump(),
                           R"({"choices":[{"index":0,"delta":{},"finish_reason":"tool_calls"}]})"});
}

// Parsing throws on a malformed body, which fails the test at once instead of letting later checks
// look at an empty value.
json body_of(const FakeModelServer::Request& request) {
    return json::parse(request.body);
}

// The tool message answering `id` in a request's conversation, or null.
json tool_result(const json& body, std::string_view id) {
    // The defaults given to value() let messages without a role or a tool_call_id be passed over,
    // while a body without "messages" makes at() throw.
    for (const json& message : body.at("messages"))
        if (message.value("role", "") == "tool" && message.value("tool_call_id", "") == id)
            return message;
    // This becomes a JSON null, so callers test the result with is_null() before they read its
    // content.
    return nullptr;
}

// The stream is a temporary, closed at the end of the statement, so the file is complete before
// the program starts. The word "points" is not in its text; a layer of that name has to get it
// from the file name.
void write_points(const fs::path& path) {
    std::ofstream(path) << R"({"type":"FeatureCollection","features":[
        {"type":"Feature","properties":{"name":"a"},"geometry":{"type":"Point","coordinates":[1,2]}}]})";
}

// The line the driver prints for a declined run_command call.
std::string declined_line(std::string_view command, const json& params, std::string_view reason,
                          bool yes_may_allow) {
    // The program's own describe_call words the call, so only the text around it is fixed here.
    // The id stays empty although the scripted calls use "c1", so a match requires a description
    // that does not depend on it.
    const assistant::ToolCall c{"", "run_command", {{"command", command}, {"params", params}}};
    // With kFilesReason and true the line ends in "(it reads or writes files on this computer;
    // pass --yes to allow)"; with false the bracket closes right after the reason.
    return "  declined: " + assistant::tools::describe_call(c) + " (" + std::string(reason) +
           (yes_may_allow ? std::string(kPassYes) : "") + ")\n";
}

TEST(ask_run, a_listing_call_then_an_answer) {
    User user;
    FakeModelServer server;
    // Replies are served in order: the first request gets the tool call, and the request that
    // carries the tool's result gets the closing answer.
    server.script(
        {call("c1", "list_layers", json::object()), answer("The project has no layers.")});
    const auto ran = user.run(custom(server, {"Which layers are there?"}));
    EXPECT_EQ(ran.code, 0) << ran.err;
    // An exact match, because stdout must hold the answer alone; the provider heading and the tool
    // lines belong on stderr, where they are looked for next.
    EXPECT_EQ(ran.out, "The project has no layers.\n");
    EXPECT_NE(ran.err.find("[custom \u00b7 m]\n"), std::string::npos) << ran.err;
    EXPECT_NE(ran.err.find("  \u2713 list_layers"), std::string::npos) << ran.err;

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].path, "/v1/chat/completions");
    EXPECT_EQ(body_of(requests[0]).at("model"), "m");
    // The result must be missing from the first request and present in the second, which shows
    // that the client ran the tool between the two.
    EXPECT_TRUE(tool_result(body_of(requests[0]), "c1").is_null());
    const json result = tool_result(body_of(requests[1]), "c1");
    ASSERT_FALSE(result.is_null()) << requests[1].body;
    EXPECT_FALSE(result.value("content", "").empty());
}

TEST(ask_run, a_skill_that_cannot_be_read_is_named_and_the_run_goes_on) {
    User user;
    const fs::path folder = user.path("config") / "skills" / "broken";
    fs::create_directories(folder);
    // The front matter has a name but no description, and that alone makes the skill unreadable.
    std::ofstream(folder / "SKILL.md") << "---\nname: broken\n---\nno description\n";
    FakeModelServer server;
    server.script({answer("Done.")});
    const auto ran = user.run(custom(server, {"hello"}));
    EXPECT_EQ(ran.code, 0) << ran.err;
    EXPECT_EQ(ran.out, "Done.\n");
    // Only the path and the colon after it are matched, so the wording of the reason may change
    // without breaking this test.
    const std::string named = "timbrelpro-gis-cli: " + (folder / "SKILL.md").string() + ": ";
    EXPECT_NE(ran.err.find(named), std::string::npos) << ran.err;
    // The broken skill is not offered to the model.
    ASSERT_EQ(server.requests().size(), 1u);
    // The whole body is searched, which works because the request text "hello" does not contain
    // the skill's name itself.
    EXPECT_EQ(server.requests()[0].body.find("broken"), std::string::npos);
}

TEST(ask_run, a_file_command_is_declined_without_yes_and_runs_with_it) {
    User user;
    write_points(user.path("points.geojson"));
    const json params = {{"path", user.path("points.geojson").string()}};
    const json args = {{"command", "layer.addData"}, {"params", params}};
    FakeModelServer server;

    server.script({call("c1", "run_command", args), answer("Done.")});
    // Here --save follows the request, while the second run puts its options before it; both
    // orders have to work.
    const auto declined =
        user.run(custom(server, {"Add the points", "--save", user.path("no.ovra").string()}));
    // A declined call is not a failed run: the model is told, answers anyway, and the exit code
    // stays 0.
    EXPECT_EQ(declined.code, 0) << declined.err;
    EXPECT_NE(declined.err.find(declined_line("layer.addData", params, kFilesReason, true)),
              std::string::npos)
        << declined.err;
    EXPECT_EQ(declined.out, "Done.\n");
    // The declined call was reported to the model and the saved project has no layer.
    const json told = tool_result(body_of(server.requests().at(1)), "c1");
    EXPECT_NE(told.dump().find("declined"), std::string::npos) << told;
    // The project is saved even though the call was declined, so a second process can open it and
    // list what it holds.
    const auto empty = tests::run_cli(
        {"run", "--project", user.path("no.ovra").string(), "--cmd", "info.project"});
    // This has to stop the test, because a failed run could print nothing and the search for a
    // missing layer below would then pass for the wrong reason.
    ASSERT_EQ(empty.code, 0) << empty.err;
    EXPECT_EQ(empty.out.find("points"), std::string::npos) << empty.out;

    // The same call is scripted again, so --yes and the save path are what sets this run apart
    // from the declined one.
    server.script({call("c1", "run_command", args), answer("Added.")});
    const auto allowed = user.run(
        custom(server, {"--yes", "--save", user.path("p.ovra").string(), "Add the points"}));
    EXPECT_EQ(allowed.code, 0) << allowed.err;
    EXPECT_EQ(allowed.err.find("declined"), std::string::npos) << allowed.err;
    EXPECT_EQ(allowed.out, "Added.\n");
    const auto info =
        tests::run_cli({"run", "--project", user.path("p.ovra").string(), "--cmd", "info.project"});
    ASSERT_EQ(info.code, 0) << info.err;
    EXPECT_NE(info.out.find("points"), std::string::npos) << info.out;
}

TEST(ask_run, a_call_reserved_to_the_user_is_declined_even_with_yes) {
    User user;
    // The script file is never written; the call has to be declined without it.
    const json params = {{"path", user.path("job.py").string()}};
    FakeModelServer server;
    server.script({call("c1", "run_command", {{"command", "script.run"}, {"params", params}}),
                   answer("I could not run it.")});
    const auto ran = user.run(custom(server, {"--yes", "Run my script"}));
    EXPECT_EQ(ran.code, 0) << ran.err;
    const std::string line = declined_line(
        "script.run", params,
        "it is reserved to you (plugins, scripts, tasks, models and the Kestrix runner)", false);
    EXPECT_NE(ran.err.find(line), std::string::npos) << ran.err;
    // The hint must not appear anywhere on stderr, since repeating the run with --yes would not
    // change the outcome.
    EXPECT_EQ(ran.err.find(kPassYes), std::string::npos) << ran.err;
    EXPECT_EQ(ran.out, "I could not run it.\n");
}

TEST(ask_run, models_lists_the_ids_the_provider_answers) {
    User user;
    FakeModelServer server;
    // The ids are deliberately out of order: qwen3, llama4, gemma has to come out as gemma,
    // llama4, qwen3.
    server.script({FakeReply::json(R"({"data":[{"id":"qwen3"},{"id":"llama4"},{"id":"gemma"}]})")});
    const auto ran = user.run({"--models", "--provider", "ollama", "--base-url", server.url("/v1"),
                               "--save", user.path("never.ovra").string()});
    EXPECT_EQ(ran.code, 0) << ran.err;
    EXPECT_EQ(ran.out, "gemma\nllama4\nqwen3\n");
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].method, "GET");
    EXPECT_EQ(server.requests()[0].path, "/v1/models");
    // Listing the models ends the run without a turn, so --save is accepted but writes no file.
    EXPECT_FALSE(fs::exists(user.path("never.ovra")));
}

TEST(ask_run, the_provider_comes_from_the_option_the_variable_or_a_key) {
    FakeModelServer server;
    // One reply is scripted for four runs, so this test relies on the server repeating its last
    // reply.
    server.script({FakeReply::json(R"({"data":[{"id":"listed"}]})")});
    const std::string base = server.url("/v1");
    struct Case {
        std::string name;
        std::vector<std::string> args;
        Env env;
        std::string key;  // the Authorization header expected, empty: none
    };
    // In the third case both a provider variable and a compatible key are set and the variable has
    // to win. The compatible address there is not the fake server's, so picking "custom" by
    // mistake would miss the listing as well as the empty header.
    const Case cases[] = {
        {"only the compatible key",
         {"--models"},
         {{"OPENAI_COMPATIBLE_API_KEY", "ck-1"}, {"OPENAI_COMPATIBLE_BASE_URL", base}},
         "Bearer ck-1"},
        {"no key at all", {"--models"}, {{"OLLAMA_BASE_URL", base}}, ""},
        {"the variable",
         {"--models"},
         {{"ORVELLA_ASSISTANT_PROVIDER", "ollama"},
          {"OLLAMA_BASE_URL", base},
          {"OPENAI_COMPATIBLE_API_KEY", "ck-2"},
          {"OPENAI_COMPATIBLE_BASE_URL", "http://127.0.0.1:1/v1"}},
         ""},
        {"--provider as the last argument is ignored",
         {"--models", "--provider"},
         {{"OLLAMA_BASE_URL", base}},
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        User user;
        // The server is shared by the cases and keeps its earlier requests, so each case checks
        // for one more than before and reads the last.
        const std::size_t before = server.requests().size();
        const auto ran = user.run(c.args, c.env);
        EXPECT_EQ(ran.code, 0) << ran.err;
        EXPECT_EQ(ran.out, "listed\n");
        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), before + 1);
        EXPECT_EQ(requests.back().authorization, c.key);
    }
}

TEST(ask_run, runs_that_stop_before_the_request_is_sent) {
    // The order of the ids is part of the expected message, so adding or moving a provider means
    // changing this list too.
    const std::string ids = "anthropic, openai, chatgpt, gemini, openrouter, ollama, custom";
    struct Case {
        std::vector<std::string> args;
        Env env;
        std::string error;
    };
    // A variable or option that is set but empty still counts as given: an empty provider is
    // reported as unknown '', and an empty model asks for a choice instead of falling back to
    // another one.
    const Case cases[] = {
        {{},
         {},
         "ask needs a request, e.g. timbrelpro-gis-cli ask --sample \"Which countries have the "
         "largest GDP?\""},
        {{"--provider", "nope", "hello"}, {}, "unknown provider 'nope' (one of " + ids + ")"},
        {{"hello"},
         {{"ORVELLA_ASSISTANT_PROVIDER", ""}},
         "unknown provider '' (one of " + ids + ")"},
        {{"--provider", "custom", "hello"}, {}, kCustomNoModel},
        {{"hello"}, {{"OPENAI_COMPATIBLE_API_KEY", "ck"}}, kCustomNoModel},
        {{"--provider", "gemini", "hello"},
         {},
         "gemini: Enter an API key. (set GEMINI_API_KEY or GOOGLE_API_KEY)"},
        {{"--provider", "ollama", "--model", "", "hello"}, {}, kOllamaNoModel},
        {{"hello"}, {{"ORVELLA_ASSISTANT_MODEL", ""}}, kOllamaNoModel},
        {{"--provider", "chatgpt", "hello"}, {}, kChatgptSignIn},
        {{"--provider", "chatgpt", "--models"}, {}, kChatgptSignIn},
        {{"--account", "client-1", "hello"}, {}, kAmbiguousAccount},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        User user;
        const auto ran = user.run(c.args, c.env);
        EXPECT_EQ(ran.code, 1);
        EXPECT_EQ(ran.out, "");
        // Equality, not a search: the provider heading and any other progress line must not have
        // been printed before the error.
        EXPECT_EQ(ran.err, "timbrelpro-gis-cli: " + c.error + "\n");
    }
}

TEST(ask_run, a_stream_cut_every_time_fails_and_leaves_the_project_file_alone) {
    User user;
    const fs::path project = user.path("p.ovra");
    ASSERT_EQ(tests::run_cli({"run", "--sample", "--save", project.string()}).code, 0);
    // The bytes are kept before the run so that the end of the test can show the file was not
    // rewritten, even with equal content in another form.
    const std::string before = tests::TempDir::read(project);
    FakeModelServer server;
    // No finish and no "[DONE]": the reply stops half way, every time it is sent.
    server.script({FakeReply::sse({call_event("c1", "list_layers", json::object()).dump()}, false)
                       .header("retry-after", "0")});
    // The project is opened from and saved to the same path, so a save after the failed turn would
    // overwrite the user's only copy.
    const auto ran = user.run(custom(
        server, {"--project", project.string(), "--save", project.string(), "List the layers"}));
    EXPECT_EQ(ran.code, 1);
    EXPECT_EQ(ran.out, "");
    EXPECT_TRUE(ran.err.ends_with(std::string(kCouldNotFinish))) << ran.err;
    EXPECT_NE(ran.err.find("timbrelpro-gis-cli: the project was not saved to " + project.string() +
                           ", because the request did not finish\n"),
              std::string::npos)
        << ran.err;
    // The tool call did arrive whole in the one event sent, but without a finish the reply does
    // not count, so no line for the call may appear.
    EXPECT_EQ(ran.err.find("list_layers"), std::string::npos) << ran.err;
    EXPECT_EQ(tests::TempDir::read(project), before);
}

TEST(ask_run, a_busy_provider_is_asked_again_when_it_says) {
    User user;
    FakeModelServer server;
    // The retry-after of 0 keeps the test quick, as the client waits for the time the provider
    // names.
    server.script(
        {FakeReply::json(R"({"error":{"message":"Slow down"}})", 429).header("retry-after", "0"),
         answer("Here it is.")});
    const auto ran = user.run(custom(server, {"hello"}));
    EXPECT_EQ(ran.code, 0) << ran.err;
    EXPECT_EQ(ran.out, "Here it is.\n");
    // The match stops before the number of seconds, so the delay itself is not fixed here. The
    // leading newline requires the notice to begin on a line of its own.
    EXPECT_NE(ran.err.find("\n(The provider returned HTTP 429; trying again in "),
              std::string::npos)
        << ran.err;
    EXPECT_EQ(server.requests().size(), 2u);
}

TEST(ask_run, a_provider_refusing_the_key_every_time_prints_its_error) {
    User user;
    FakeModelServer server;
    // The single reply is repeated however often the client asks, so the run can end only by
    // giving up.
    server.script({FakeReply::json(
        R"({"error":{"message":"Invalid API key","type":"invalid_request_error"}})", 401)});
    const auto ran = user.run(custom(server, {"hello"}));
    EXPECT_EQ(ran.code, 1);
    EXPECT_EQ(ran.out, "");
    EXPECT_NE(ran.err.find("timbrelpro-gis-cli: HTTP 401"), std::string::npos) << ran.err;
    EXPECT_NE(ran.err.find("Invalid API key"), std::string::npos) << ran.err;
    EXPECT_TRUE(ran.err.ends_with(std::string(kCouldNotFinish))) << ran.err;
}

TEST(ask_run, the_trace_keeps_every_exchange_without_headers) {
    User user;
    FakeModelServer server;
    // The replies are kept in a variable because the expected trace is rebuilt from their chunks
    // further down.
    const std::vector<FakeReply> replies = {call("c1", "list_layers", json::object()),
                                            answer("None.")};
    server.script(replies);
    const fs::path trace = user.path("trace.txt");
    const auto ran = user.run(custom(server, {"--trace", trace.string(), "Which layers?"}),
                              {{"OPENAI_COMPATIBLE_API_KEY", "sk-very-secret"}});
    EXPECT_EQ(ran.code, 0) << ran.err;
    EXPECT_EQ(ran.out, "None.\n");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    // Shows that the key really was sent; without this, its absence from the trace would prove
    // nothing.
    EXPECT_EQ(requests[0].authorization, "Bearer sk-very-secret");
    // Two whole entries, one after the other, each ending with a blank line.
    std::string expected;
    for (std::size_t i = 0; i < 2; ++i) {
        expected += "> POST " + server.url("/v1/chat/completions") + "\n" + requests[i].body +
                    "\n< HTTP 200\n";
        // The chunks are joined with nothing between them, since the trace holds the streamed body
        // as it came, not the text decoded from it.
        for (const std::string& chunk : replies[i].chunks) expected += chunk;
        expected += "\n\n";
    }
    const std::string text = tests::TempDir::read(trace);
    EXPECT_EQ(text, expected);
    EXPECT_EQ(text.find("sk-very-secret"), std::string::npos);

    // A trace that cannot be written costs one line per request; the turn goes on.
    server.script({call("c1", "list_layers", json::object()), answer("None.")});
    // The parent folders do not exist, so opening the file fails for each of the two requests in
    // this conversation.
    const std::string missing = user.path("no/such/folder/trace.txt").string();
    const auto lost = user.run(custom(server, {"--trace", missing, "Which layers?"}));
    EXPECT_EQ(lost.code, 0) << lost.err;
    EXPECT_EQ(lost.out, "None.\n");
    const std::string line = "timbrelpro-gis-cli: " + missing + ": No such file or directory\n";
    const auto first = lost.err.find(line);
    ASSERT_NE(first, std::string::npos) << lost.err;
    // Searching again from the end of the first match finds the second request's line; a program
    // that complained once and then kept quiet would fail here.
    EXPECT_NE(lost.err.find(line, first + line.size()), std::string::npos) << lost.err;
    // Checks the topmost missing folder, so creating even part of the path would be noticed.
    EXPECT_FALSE(fs::exists(user.path("no")));
}

}  // namespace cli_ask
