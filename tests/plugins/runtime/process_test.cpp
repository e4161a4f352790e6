/*
 * Runs small Python programs as process plugins and checks their exchange with the host: a JSON
 * request on standard input, then one JSON object per line on standard output, with calls answered
 * on standard input, until a final "ok" or "error". Plugin writes a script into a temporary folder
 * and runs it, while RecordingHost answers its calls and keeps what arrived for the test to
 * compare afterwards. The later tests cover time limits, budgets and the stopping of whole process
 * trees; for these the scripts leave their process ids in files of the same folder, which the test
 * reads once the run has returned.
 */
#include "plugins/runtime/process.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/log.hpp"
#include "plugins/runtime/pyenv.hpp"
#include "scoped_env.hpp"
#include "temp_dir.hpp"
#include "tools/process_tree.hpp"

namespace orvella::runtime_process_test {

using nlohmann::json;
using plugins::ProcessCommand;

// Answers "echo" with its params, "fail" with an error, "cancel" by asking
// the run to stop; records everything it is given.
class RecordingHost : public plugins::PluginHost {
  public:
    // The call is recorded before its operation is looked at, so failed and cancelling calls are
    // in the list as well. "cancel" still gets a normal answer; it only sets the flag that
    // cancelled() reports.
    base::Result<json> call(std::string_view op, const json& params) override {
        calls.emplace_back(std::string(op), params);
        if (op == "fail") return base::fail("no such operation");
        if (op == "cancel") stop = true;
        return json{{"echo", params}};
    }
    void log(std::string_view line) override { logs.emplace_back(line); }
    void progress(std::string_view text) override { progresses.emplace_back(text); }
    bool cancelled() override { return stop; }

    std::vector<std::pair<std::string, json>> calls;
    std::vector<std::string> logs;
    std::vector<std::string> progresses;
    // Nothing sets this back to false, so a host that has been cancelled would cancel the next run
    // too. Tests that cancel need a new host for each run.
    bool stop = false;
};

// The information records under the process plugins' target while it lives.
class OutputRecords {
  public:
    OutputRecords() {
        // The sink holds a pointer to this object, so the object has to stay where it is until the
        // destructor takes the sink away. The lock lets records arrive on another thread than the
        // one that calls texts().
        base::log::set_debug_sink([this](std::string_view target, std::string_view text) {
            if (target != plugins::kProcessLogTarget) return;
            std::lock_guard lock(mutex_);
            texts_.emplace_back(text);
        });
    }
    // Without this, a later record would be written through a pointer to a destroyed object.
    ~OutputRecords() { base::log::set_debug_sink({}); }
    std::vector<std::string> texts() {
        std::lock_guard lock(mutex_);
        return texts_;
    }

  private:
    std::mutex mutex_;
    std::vector<std::string> texts_;
};

// Reads the request, then runs `body` with `send`, `recv` and `err` at hand.
constexpr const char* kPrelude = R"py(import json, os, subprocess, sys, time
def send(o):
    sys.stdout.write(json.dumps(o) + "\n")
    sys.stdout.flush()
def recv():
    return json.loads(sys.stdin.readline())
def err(t):
    sys.stderr.write(t)
    sys.stderr.flush()
request = recv()
)py";

// In nlohmann's initializer lists, a list made up only of pairs that start with a string becomes
// an object, so "params" is {"n": 2} and not an array.
const json kRequest = {
    {"abi", 1}, {"kind", "command"}, {"id", "go"}, {"params", {{"n", 2}}}, {"lang", "en"}};

struct Plugin {
    tests::TempDir dir;
    ProcessCommand command;

    explicit Plugin(const std::string& body) {
        // The last line of the prelude takes the request off standard input, so the first recv()
        // in a body reads the answer to its first call.
        dir.put("plugin.py", std::string(kPrelude) + body);
        command.program = "/usr/bin/python3";
        command.args = {"plugin.py"};
        command.folder = dir.dir;
    }
    base::Result<json> run(RecordingHost& host,
                           std::optional<std::chrono::milliseconds> limit = std::nullopt) {
        return plugins::run_process_plugin(command, host, kRequest, limit);
    }
};

TEST(runtimeProcess, CallsLogsAndProgressReachTheHostInOrder) {
    Plugin plugin(R"py(answers = []
for call in [{"op": "echo", "params": {"x": 1}}, {"op": "fail", "params": 2}, {"op": "echo"}, 5]:
    send({"call": call})
    answers.append(recv())
send({"log": "hello"})
send({"log": 42})
send({"progress": {"step": 2}})
send({"log": "both", "ok": 1, "call": None})
send({"progress": "p", "error": "no"})
send({"ok": {"request": request, "answers": answers}})
)py");
    RecordingHost host;
    auto answer = plugin.run(host);
    ASSERT_TRUE(answer.has_value()) << answer.error();
    // The request is the first line the program reads.
    EXPECT_EQ((*answer)["request"], kRequest);
    // A call without "params" arrives with null, and one that is not an object, such as 5, arrives
    // with an empty operation and null. The fifth entry comes from the line that also holds "log"
    // and "ok": neither of them takes effect, so "both" is missing from the logs and the run goes
    // on.
    const std::vector<std::pair<std::string, json>> calls = {
        {"echo", {{"x", 1}}},
        {"fail", 2},
        {"echo", nullptr},
        {"", nullptr},
        // {"log": ..., "call": null}: `call` comes first, whatever it holds.
        {"", nullptr}};
    EXPECT_EQ(host.calls, calls);
    // There are four answers to five calls because the script reads one back for each call of its
    // loop but not for the later {"call": null}.
    const json answers = json::array({{{"ok", {{"echo", {{"x", 1}}}}}},
                                      {{"error", "no such operation"}},
                                      {{"ok", {{"echo", nullptr}}}},
                                      {{"ok", {{"echo", nullptr}}}}});
    EXPECT_EQ((*answer)["answers"], answers);
    // Values that are not strings are passed on as their compact JSON text: 42 becomes "42".
    EXPECT_EQ(host.logs, (std::vector<std::string>{"hello", "42"}));
    // The line that holds both "progress" and "error" counts as progress, so its "no" does not end
    // the run.
    EXPECT_EQ(host.progresses, (std::vector<std::string>{"{\"step\":2}", "p"}));
}

TEST(runtimeProcess, FinalAnswers) {
    struct Case {
        const char* body;
        // Empty means that a failure is expected. An expected answer of null is an optional that
        // holds json(nullptr), which is not the same thing.
        std::optional<json> ok;
        std::string error;
    };
    // A last line without a line break still counts, as {"ok": 7} shows. When "log" and "ok" share
    // a line, "log" wins and the later answer 2 is the result. The reason added to "without
    // answering" is the last line of standard error that isn't blank, and it is left out when
    // there is none.
    const Case cases[] = {
        {"send({'ok': None})", json(nullptr), ""},
        {"send({'ok': [1, 'two']})\ntime.sleep(0.1)", json::array({1, "two"}), ""},
        {"sys.stdout.write('{\"ok\": 7}')", json(7), ""},
        {"send({'log': 'x', 'ok': 1})\nsend({'ok': 2})", json(2), ""},
        {"err('oops\\n')\nsend({'error': 'it broke'})", std::nullopt, "it broke"},
        {"send({'error': 42})", std::nullopt, "42"},
        {"err('first\\nlast line\\n\\n   \\n')", std::nullopt,
         "it exited without answering: last line"},
        {"pass", std::nullopt, "it exited without answering"},
        // The program's own answer saying so is explained the same way.
        {"err('why\\n')\nsend({'error': 'gone without answering'})", std::nullopt,
         "gone without answering: why"},
        {"send({'call': {'op': 'cancel'}})\ntime.sleep(100)", std::nullopt, "it was cancelled"},
        // Its standard input closed, the answers cannot be written: EPIPE
        // (never SIGPIPE) ends the writer, and the next answer is refused.
        {"os.close(0)\nfor i in range(400):\n    send({'call': {'op': 'echo'}})\n    "
         "time.sleep(0.05)\ntime.sleep(100)",
         std::nullopt, "it stopped reading"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        Plugin plugin(std::string(c.body) + "\n");
        RecordingHost host;
        auto answer = plugin.run(host);
        // Tests whether an answer is expected, not what it is, so the null case takes this branch
        // too.
        if (c.ok) {
            ASSERT_TRUE(answer.has_value()) << answer.error();
            EXPECT_EQ(*answer, *c.ok);
        } else {
            ASSERT_FALSE(answer.has_value()) << answer->dump();
            EXPECT_EQ(answer.error(), c.error);
        }
    }
}

TEST(runtimeProcess, OutputLinesAndLogsShareABudgetOf200) {
    // Standard output is flushed before the raw bytes are written, because Python's text layer has
    // a buffer of its own and the lines could otherwise change order. "[1, 2]" is valid JSON but
    // not an object, so it is treated as plain output. The progress lines and the note on standard
    // error come after the budget is used up and must still get through.
    Plugin plugin(R"py(print("")
print("[1, 2]  ")
sys.stdout.flush()
sys.stdout.buffer.write(b"bad \xff\n")
sys.stdout.buffer.flush()
for i in range(150):
    send({"log": "log %d" % i})
for i in range(100):
    print("junk %d" % i)
sys.stdout.flush()
for i in range(3):
    send({"progress": i})
err("a note\n")
send({"ok": True})
)py");
    OutputRecords records;
    RecordingHost host;
    auto answer = plugin.run(host);
    ASSERT_TRUE(answer.has_value()) << answer.error();
    // An assertion that ends the test, since back() on an empty vector is undefined.
    ASSERT_EQ(host.logs.size(), 150u);
    EXPECT_EQ(host.logs.back(), "log 149");
    EXPECT_EQ(host.progresses, (std::vector<std::string>{"0", "1", "2"}));
    // The empty line logs nothing but counts: 3 + 150 leave 47 junk lines.
    std::vector<std::string> expected = {"plugin output: [1, 2]", "plugin output: bad \uFFFD"};
    for (int i = 0; i < 47; ++i) expected.push_back("plugin output: junk " + std::to_string(i));
    expected.push_back("plugin /usr/bin/python3: a note");
    // Comparing the whole list also proves that "junk 47" to "junk 99" were dropped.
    EXPECT_EQ(records.texts(), expected);
}

TEST(runtimeProcess, TheHundredThousandFirstCallEndsTheRun) {
    // The script never reads its answers, which together far exceed what a pipe holds, so a run
    // that waited for each answer to be taken would get stuck. The sleep keeps the program alive,
    // so the end of the run cannot come from its exit.
    Plugin plugin(R"py(out = sys.stdout
for i in range(100001):
    out.write('{"call": {"op": "echo", "params": %d}}\n' % i)
out.flush()
time.sleep(100)
)py");
    RecordingHost host;
    auto answer = plugin.run(host);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), "it made too many requests");
    ASSERT_EQ(host.calls.size(), 100000u);
    // The parameters count from 0, so the 100,000th call carries 99999, and the one with 100000
    // never reaches the host.
    EXPECT_EQ(host.calls.back().second, 99999);
}

TEST(runtimeProcess, ARunPastItsLimitIsStoppedWithItsWholeTree) {
    // A child in the group, a `setsid` child, and a `setsid` orphan whose
    // parent shell ends at once.
    Plugin plugin(R"py(a = subprocess.Popen(["sleep", "100"])
b = subprocess.Popen(["setsid", "sleep", "100"])
subprocess.run(["sh", "-c", "(sh -c 'echo $$ > orphan; exec setsid sleep 100' &)"])
while not os.path.exists("orphan") or not open("orphan").read().endswith("\n"):
    time.sleep(0.01)
with open("pids.tmp", "w") as f:
    f.write("%d %d %d %s" % (os.getpid(), a.pid, b.pid, open("orphan").read()))
os.rename("pids.tmp", "pids")
time.sleep(100)
)py");
    RecordingHost host;
    const auto start = std::chrono::steady_clock::now();
    auto answer = plugin.run(host, std::chrono::milliseconds(1000));
    const auto took = std::chrono::steady_clock::now() - start;
    const std::vector<pid_t> pids = tests::pids_in(tests::TempDir::read(plugin.dir.dir / "pids"));
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), "it ran too long and was stopped");
    // Far more than the limit of one second, yet far less than the 100 seconds the processes
    // sleep, so a run that waited for them would fail here.
    EXPECT_LT(took, std::chrono::seconds(10));
    ASSERT_EQ(pids.size(), 4u);
    // Killed and reaped: not even a zombie is left.
    for (pid_t pid : pids) EXPECT_FALSE(tests::proc_left(pid)) << pid;
    // Signal 0 sends nothing and only asks whether the target exists; the negative number means
    // the process group with the program's id.
    EXPECT_NE(::kill(-pids[0], 0), 0);
    tests::clear_left(pids);
}

TEST(runtimeProcess, AProgramThatNeverStopsWritingCannotOutrunItsLimit) {
    // A host slower than the program: a line is always waiting. Without a
    // bound past the deadline, the 20,000 lines would take 20 s and the
    // answer would be taken.
    Plugin plugin("sys.stdout.write('{\"progress\": 1}\\n' * 20000)\nsend({'ok': 1})\n");
    struct SlowHost : RecordingHost {
        void progress(std::string_view) override {
            ++count;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        long count = 0;
    } host;
    auto answer = plugin.run(host, std::chrono::milliseconds(1000));
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), "it ran too long and was stopped");
    // Shows that the limit struck while output was being handled, not before the program had
    // written anything.
    EXPECT_GT(host.count, 0);
}

TEST(runtimeProcess, AProgramThatGoesOnAfterItsAnswerIsStoppedAfterItsGrace) {
    // The process id is written before the answer, so the file is there however soon the program
    // is stopped. No limit is given, so only the grace after the answer can end the 100 second
    // sleep.
    Plugin plugin(R"py(open("pid", "w").write(str(os.getpid()))
send({"ok": "done"})
time.sleep(100)
)py");
    RecordingHost host;
    auto answer = plugin.run(host);
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(*answer, "done");
    const std::vector<pid_t> pids = tests::pids_in(tests::TempDir::read(plugin.dir.dir / "pid"));
    ASSERT_EQ(pids.size(), 1u);
    EXPECT_FALSE(tests::proc_left(pids[0]));
    tests::clear_left(pids);
}

TEST(runtimeProcess, AProgramThatEndsWithinItsGraceIsLeftToEnd) {
    // After a success the program has its grace: what it does after its
    // answer, before it ends by itself, is not cut short.
    Plugin plugin(R"py(send({"ok": 1})
time.sleep(0.3)
open("after", "w").write("done")
)py");
    RecordingHost host;
    auto answer = plugin.run(host);
    ASSERT_TRUE(answer.has_value()) << answer.error();
    // The file is written 0.3 seconds after the answer and read here without waiting, so the run
    // must not return before the program has ended.
    EXPECT_EQ(tests::TempDir::read(plugin.dir.dir / "after"), "done");
}

TEST(runtimeProcess, ItsThreadsEndEvenWhenAnEscapedProcessKeepsItsStreamsOpen) {
    // An orphan that cleared its environment and left the group cannot be
    // found by the stop; it holds standard output and standard error open,
    // so the run ends at its limit, not at the end of its output.
    Plugin plugin(R"py(subprocess.run(["sh", "-c",
    "(env -i /bin/sh -c 'echo $$ > escaped.tmp; mv escaped.tmp escaped; "
    "echo still here >&2; exec /usr/bin/setsid /bin/sleep 100' &)"])
while not os.path.exists("escaped"):
    time.sleep(0.01)
time.sleep(0.2)
)py");
    RecordingHost host;
    auto answer = plugin.run(host, std::chrono::milliseconds(1000));
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), "it ran too long and was stopped");
    const std::vector<pid_t> escaped =
        tests::pids_in(tests::TempDir::read(plugin.dir.dir / "escaped"));
    ASSERT_EQ(escaped.size(), 1u);
    EXPECT_TRUE(tests::proc_left(escaped[0]));
    // The run's threads end soon after it returns, though the streams stay
    // open (bounded only so that a broken build cannot hang the suite).
    for (int i = 0; i < 1000 && plugins::process_plugin_threads_running() != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(plugins::process_plugin_threads_running(), 0);
    // Still alive, so the threads did not end merely because the process holding the streams had
    // gone.
    EXPECT_TRUE(tests::proc_left(escaped[0]));
    tests::clear_left(escaped);
}

TEST(runtimeProcess, ProgramsAreFoundAsAbsoluteRelativeOrBareNames) {
    Plugin plugin(R"py(send({"ok": {"cwd": os.getcwd(), "pair": os.environ.get("ORVELLA_TEST_PAIR"),
                 "ours": os.environ.get("ORVELLA_TEST_OURS")}})
)py");
    std::filesystem::create_directories(plugin.dir.dir / "bin");
    const auto script = plugin.dir.put("bin/run", "#!/usr/bin/python3\n" + std::string(kPrelude) +
                                                      "send({'ok': {'cwd': os.getcwd()}})\n");
    ::chmod(script.c_str(), 0755);
    // Set in the test's own environment, while ORVELLA_TEST_PAIR is given with the command: the
    // program must see both, so the given variables add to the inherited ones.
    tests::ScopedEnv ours("ORVELLA_TEST_OURS", "inherited");
    struct Case {
        std::string program;
        std::vector<std::string> args;
        json ok;
    };
    // os.getcwd() reports a path with symbolic links resolved, so the comparison needs a temporary
    // folder whose path contains none.
    const std::string folder = plugin.dir.dir.string();
    const json whole = {{"cwd", folder}, {"pair", "given"}, {"ours", "inherited"}};
    const Case cases[] = {
        {"/usr/bin/python3", {"plugin.py"}, whole},
        {"python3", {"plugin.py"}, whole},
        {"bin/run", {}, {{"cwd", folder}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        plugin.command.program = c.program;
        plugin.command.args = c.args;
        plugin.command.env = {{"ORVELLA_TEST_PAIR", "given"}};
        RecordingHost host;
        auto answer = plugin.run(host);
        ASSERT_TRUE(answer.has_value()) << answer.error();
        EXPECT_EQ(*answer, c.ok);
    }
}

TEST(runtimeProcess, FailuresBeforeAnythingRuns) {
    tests::TempDir dir;
    ProcessCommand command;
    command.folder = dir.dir;
    RecordingHost host;
    struct Case {
        const char* program;
        const char* error;
    };
    const Case cases[] = {
        {"orvella-no-such-program",
         "couldn't start orvella-no-such-program (No such file or directory)"},
        {"bin/missing", "couldn't start bin/missing (No such file or directory)"},
    };
    for (const Case& c : cases) {
        command.program = c.program;
        auto answer = plugins::run_process_plugin(command, host, kRequest, std::nullopt);
        ASSERT_FALSE(answer.has_value());
        EXPECT_EQ(answer.error(), c.error);
    }
    // An environment that was never prepared: the program is not even looked for.
    auto env = std::make_shared<plugins::PythonEnv>();
    env->id = "demo.tool";
    env->root = dir.dir / "envs" / "demo.tool";
    env->version = "3.11";
    env->folder = dir.dir;
    // The same missing program as in the table above, now with an environment: the different error
    // shows that the environment is checked first.
    command.program = "orvella-no-such-program";
    command.python = env;
    auto answer = plugins::run_process_plugin(command, host, kRequest, std::nullopt);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(),
              "its Python environment isn't ready: prepare it in Plugins › Plugin Manager › "
              "Installed, or with orvella-cli plugins prepare demo.tool");
    // The one host served all the attempts, so none of them reached a call.
    EXPECT_TRUE(host.calls.empty());
}

}  // namespace orvella::runtime_process_test
