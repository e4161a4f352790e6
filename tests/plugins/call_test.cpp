// A plugin command call: the request exactly as the plugin reads it, the
// runtime chosen by the plugin's record and every failure under the
// command's label.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "plugins/list.hpp"
#include "plugins/registered.hpp"
#include "plugins/runtime/host.hpp"
#include "plugins/runtime/wasm.hpp"
#include "temp_dir.hpp"

namespace orvella::plugins::plugin_call_test {

using nlohmann::json;

// Refuses every operation and keeps the log lines it gets.
class LineHost : public PluginHost {
  public:
    base::Result<json> call(std::string_view op, const json&) override {
        // Noted before the refusal, so a test can see which operations were asked for and in what
        // order. The view is copied into a string that outlives the call.
        ops.emplace_back(op);
        return base::fail("no host here");
    }
    void log(std::string_view line) override { lines.emplace_back(line); }

    std::vector<std::string> ops;
    std::vector<std::string> lines;
};

// A python3 program as a plugin's runtime; it reads the request line itself.
struct PythonProgram {
    // Holds plugin.py. A copy of `runtime` carries just the folder's path, so this object has to
    // live until the plugin has finished running.
    tests::TempDir dir;
    PluginRuntime runtime;

    // The body runs after a prelude that defines send and has already read the request into
    // `line`. send flushes after each message because Python buffers output to a pipe; without
    // that, a request to the host could sit in the buffer while both sides wait for each other.
    explicit PythonProgram(const std::string& body) {
        dir.put("plugin.py",
                "import json, sys\n"
                "def send(o):\n"
                "    sys.stdout.write(json.dumps(o) + '\\n')\n"
                "    sys.stdout.flush()\n"
                "line = sys.stdin.readline()\n" +
                    body);
        ProcessCommand command;
        command.program = "/usr/bin/python3";
        // A bare file name, which python3 finds only when it is started in `folder`.
        command.args = {"plugin.py"};
        command.folder = dir.dir;
        runtime.kind = PluginRuntime::Kind::Process;
        runtime.process = std::move(command);
    }
};

// Answers with the request line exactly as it was sent.
constexpr const char* kRawEcho = "send({'ok': line.rstrip('\\n')})\n";

// The names matter to the tests: "Export Roads" is the label put before errors, and "Demo Tools"
// appears in the message for a plugin with nothing to run. A default PluginRuntime makes a plugin
// of skills only.
Plugin demo(PluginRuntime runtime) {
    Plugin p;
    p.manifest.id = "demo";
    p.manifest.name = "Demo Tools";
    p.manifest.version = "1.0.0";
    p.manifest.commands.push_back(CommandDecl{"export", "Export Roads", "", "", "{}"});
    p.runtime = std::move(runtime);
    p.sha256 = std::string(64, 'c');
    return p;
}

// Registers the plugin, resolves `plugin:demo/export` and calls it.
base::Result<json> call_export(Plugin plugin, const json& params, const json* panel = nullptr,
                               LineHost* host = nullptr) {
    plugins_testing::Registered registered;
    registered.add(std::move(plugin));
    const auto resolved = resolve_command("plugin:demo/export");
    // Given its own text, so a test that expects a certain failure can't mistake this one for it.
    if (!resolved) return base::fail("plugin:demo/export did not resolve");
    // Used when the caller doesn't want to look at log lines or operations afterwards.
    LineHost own;
    return Plugin::call(*resolved, host ? *host : own, params, panel);
}

// A file that can't be opened gives an empty vector rather than an error, so callers must check
// for that.
std::vector<std::uint8_t> fixture_bytes(const std::string& name) {
    std::ifstream in(std::string(ORVELLA_WASM_FIXTURES) + "/" + name + ".wasm", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace orvella::plugins::plugin_call_test

namespace orvella::plugins {

using namespace plugin_call_test;

TEST(PluginCall, TheRequestWithoutAPanelHasExactlyFiveMembersInKeyOrder) {
    PythonProgram program(kRawEcho);
    // Written out of order on purpose of the comparison below: the JSON library keeps object keys
    // sorted, so they are sent as n, panel, road.
    const json params = {{"road", "A1"}, {"n", 2}, {"panel", {{"x", 1}}}};
    const auto answer = call_export(demo(program.runtime), params);
    ASSERT_TRUE(answer) << answer.error();
    // The local id, not "plugin:demo/export"; params unchanged, a "panel"
    // member among them included (only the bridge takes it out).
    const std::string expected = R"({"abi":1,"id":"export","kind":"command","lang":")" +
                                 current_lang() +
                                 R"(","params":{"n":2,"panel":{"x":1},"road":"A1"}})";
    // The answer is a JSON string that holds the whole request line, so this compares text and
    // would notice a change in key order or spacing that comparing parsed objects would miss.
    EXPECT_EQ(*answer, json(expected));
    EXPECT_EQ(json::parse(answer->get<std::string>()).size(), 5u);
}

TEST(PluginCall, APanelValueIsSentBetweenLangAndParams) {
    PythonProgram program(kRawEcho);
    const json panel = {{"changed", {"release"}}, {"values", {{"release", 40}}}};
    // The panel goes in by pointer, and a null pointer leaves the member out altogether. Empty
    // params, by contrast, are still sent as {}.
    const auto answer = call_export(demo(program.runtime), json::object(), &panel);
    ASSERT_TRUE(answer) << answer.error();
    const std::string expected =
        R"({"abi":1,"id":"export","kind":"command","lang":")" + current_lang() +
        R"(","panel":{"changed":["release"],"values":{"release":40}},"params":{}})";
    EXPECT_EQ(*answer, json(expected));
}

TEST(PluginCall, AProcessPluginsAnswerComesBackUnchanged) {
    // Its log line and its host request go to the host on the way.
    PythonProgram program(
        "send({'log': 'starting'})\n"
        "send({'call': {'op': 'host.info', 'params': {}}})\n"
        "asked = json.loads(sys.stdin.readline())\n"
        "send({'ok': {'asked': asked, 'panel': [1, 2], 'got': json.loads(line)['params']}})\n");
    LineHost host;
    const auto answer = call_export(demo(program.runtime), json{{"n", 3}}, nullptr, &host);
    ASSERT_TRUE(answer) << answer.error();
    // The host's refusal doesn't end the call. It reaches the plugin as an object with "error",
    // which the plugin reads from its input and returns under "asked", next to the params it got
    // at the start.
    EXPECT_EQ(
        *answer,
        (json{{"asked", {{"error", "no host here"}}}, {"got", {{"n", 3}}}, {"panel", {1, 2}}}));
    EXPECT_EQ(host.lines, std::vector<std::string>{"starting"});
    EXPECT_EQ(host.ops, std::vector<std::string>{"host.info"});
}

TEST(PluginCall, FailuresComeUnderTheCommandsLabel) {
    struct Case {
        const char* what;
        std::optional<std::string> body;  // none: skills only
        std::string error;
    };
    const Case cases[] = {
        {"the plugin's own error", "send({'error': 'no roads in view'})\n",
         "Export Roads: no roads in view"},
        {"an exit without an answer", "sys.exit(0)\n", "Export Roads: it exited without answering"},
        {"skills only", std::nullopt, "Export Roads: Demo Tools has only skills, nothing to run"},
    };
    for (const Case& c : cases) {
        // Declared outside the if so that the program's folder still exists when call_export
        // starts python3. Without a body it stays empty and `runtime` keeps its default, which has
        // nothing to run.
        std::optional<PythonProgram> program;
        PluginRuntime runtime;
        if (c.body) {
            program.emplace(*c.body);
            runtime = program->runtime;
        }
        const auto answer = call_export(demo(runtime), json::object());
        ASSERT_FALSE(answer) << c.what << ": " << answer->dump();
        // Compares the whole text, so the label must come exactly once and be the command's title
        // rather than its id.
        EXPECT_EQ(answer.error(), c.error) << c.what;
    }
}

TEST(PluginCall, AWebAssemblyCommandThatLoopsIsStoppedOnItsFuel) {
    const std::vector<std::uint8_t> bytes = fixture_bytes("loop_call");
    // Tells a fixture that couldn't be read apart from a module that fails to load.
    ASSERT_FALSE(bytes.empty());
    auto module = runtime::load_module(bytes);
    ASSERT_TRUE(module) << module.error();
    PluginRuntime looping;
    looping.kind = PluginRuntime::Kind::Wasm;
    looping.module = *module;
    // Returns only because the runtime cuts the loop off; the plugin itself gives no answer.
    const auto answer = call_export(demo(looping), json::object());
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "Export Roads: it ran too long and was stopped");
}

TEST(PluginCall, TheRecordResolvedIsTheOneThatRuns) {
    // Turned off after resolving, the plugin still finishes the call it began.
    PythonProgram program("send({'ok': 'ran'})\n");
    // Does by hand what call_export does, because the plugin has to be turned off between
    // resolving and calling.
    plugins_testing::Registered registered;
    registered.add(demo(program.runtime));
    const auto resolved = resolve_command("plugin:demo/export");
    ASSERT_TRUE(resolved);
    ASSERT_TRUE(set_enabled("demo", false));
    // Shows that turning it off took effect for new lookups, so the call below succeeds on the
    // record resolved earlier and not because the plugin is still enabled.
    EXPECT_FALSE(resolve_command("plugin:demo/export"));
    LineHost host;
    const auto answer = Plugin::call(*resolved, host, json::object(), nullptr);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, json("ran"));
}

}  // namespace orvella::plugins
