/*
 * Runs small WebAssembly fixtures through the plugin runtime and checks what comes back: answers,
 * exact error texts, log lines and the limits on fuel, memory and requests. A fixture's bytes
 * become a shared module through `load`, and `call_wasm_plugin` then runs that module once with a
 * JSON request and a fuel budget. During a call the module may call back into a `RecordingHost`,
 * whose record the tests read after the call returns. Tests that expect a module to be refused go
 * straight to `load_module`, because `load` reports a refusal as a test failure.
 */
#include "plugins/runtime/wasm.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace runtime_wasm_test {

using nlohmann::json;
using orvella::plugins::PluginHost;
using orvella::plugins::WasmModule;
using orvella::plugins::runtime::kCommandFuel;

// Binary mode keeps the module's bytes unchanged on platforms that translate line ends. A file
// that can't be opened gives an empty vector, not an error, so a caller that matters must check
// for that.
std::vector<std::uint8_t> fixture_bytes(const std::string& name) {
    std::ifstream in(std::string(ORVELLA_WASM_FIXTURES) + "/" + name + ".wasm", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Uses EXPECT, not ASSERT, since a fatal assertion can only stand in a function that returns void.
// After a failure it therefore goes on and returns nullptr, which callers must test before they
// dereference it.
std::shared_ptr<const WasmModule> load(const std::string& name) {
    const std::vector<std::uint8_t> bytes = fixture_bytes(name);
    EXPECT_FALSE(bytes.empty()) << name;
    auto module = orvella::plugins::runtime::load_module(bytes);
    EXPECT_TRUE(module.has_value()) << name << ": " << (module ? "" : module.error());
    return module ? *module : nullptr;
}

// Answers every operation with its own name, refuses "refuse", throws on
// "boom", and keeps what it was asked and the log lines it got.
class RecordingHost : public PluginHost {
  public:
    orvella::base::Result<json> call(std::string_view op, const json& params) override {
        // Recorded before the two special cases below, so a refused or throwing operation still
        // counts as a call. `op` is a view, so the record makes its own string of it.
        calls.emplace_back(std::string(op), params);
        if (op == "boom") {
            throw std::runtime_error("boom");
        }
        if (op == "refuse") {
            return orvella::base::fail("refused");
        }
        return json(std::string(op));
    }
    void log(std::string_view line) override { lines.emplace_back(line); }

    std::vector<std::pair<std::string, json>> calls;
    std::vector<std::string> lines;
};

// One call of a fixture's module; its host's record is kept in `host` when given.
orvella::base::Result<json> run(const std::string& name, const json& request,
                                std::uint64_t fuel = kCommandFuel, RecordingHost* host = nullptr) {
    // The module is loaded anew for each run. If that fails, the error text below matches no
    // expected one, so a missing fixture can't pass for the failure a test is waiting for.
    auto module = load(name);
    if (!module) {
        return orvella::base::fail("fixture " + name + " did not load");
    }
    RecordingHost own;
    return orvella::plugins::call_wasm_plugin(*module, host ? *host : own, request, fuel);
}

// One call and its expected outcome, filled by position in the table below, so the order of the
// fields matters. The last two have defaults, but a row that sets `fuel` must also give `prefix`.
struct Row {
    const char* what;
    const char* fixture;
    json request;
    // json(nullptr) expects success with a null answer, while std::nullopt expects a failure.
    std::optional<json> ok;  // else an error
    std::string error;       // exact, or a start when `prefix`
    bool prefix = false;
    std::uint64_t fuel = kCommandFuel;
};

}  // namespace runtime_wasm_test

using namespace runtime_wasm_test;

TEST(runtimeWasmLoad, RefusesWhatIsNoPlugin) {
    const std::vector<std::uint8_t> text = {'h', 'e', 'l', 'l', 'o'};
    auto garbage = orvella::plugins::runtime::load_module(text);
    ASSERT_FALSE(garbage.has_value());
    // rfind with position 0 looks only at the start of the text, so it acts as "starts with". The
    // size check after it demands that some detail follows the fixed part.
    EXPECT_EQ(garbage.error().rfind("not a valid WebAssembly module: ", 0), 0u) << garbage.error();
    EXPECT_GT(garbage.error().size(), std::string("not a valid WebAssembly module: ").size());

    auto no_call = orvella::plugins::runtime::load_module(fixture_bytes("no_call"));
    ASSERT_FALSE(no_call.has_value());
    EXPECT_EQ(
        no_call.error(),
        "the module doesn't export 'orvella_call' (was it built with the Orvella plugin SDK?)");

    auto env = orvella::plugins::runtime::load_module(fixture_bytes("env_import"));
    ASSERT_FALSE(env.has_value());
    EXPECT_EQ(env.error(), "the module needs 'env.f', which Orvella doesn't provide");

    // A name of 10,000 bytes, a line break among them, is quoted as one line
    // of its first 80 characters.
    auto long_name = orvella::plugins::runtime::load_module(fixture_bytes("long_import"));
    // "line one line two " takes 18 of the 80 characters, the line break shown as a space, which
    // leaves 62 for the x's.
    ASSERT_FALSE(long_name.has_value());
    EXPECT_EQ(long_name.error(), "the module needs 'env.line one line two " +
                                     std::string(80 - 18, 'x') +
                                     "', which Orvella doesn't provide");
}

TEST(runtimeWasmLoad, RefusesBulkMemoryInstructions) {
    // One memory.fill may write 512 MiB on one unit of fuel.
    const std::vector<std::uint8_t> bytes = fixture_bytes("memory_fill");
    // Only the start of the error is compared below, and empty input may be refused with the same
    // words, so a missing fixture has to be ruled out first.
    ASSERT_FALSE(bytes.empty());
    auto module = orvella::plugins::runtime::load_module(bytes);
    ASSERT_FALSE(module.has_value());
    EXPECT_EQ(module.error().rfind("not a valid WebAssembly module: ", 0), 0u) << module.error();
}

// The fixtures in this table all have to pass `load_module`, as `run` goes through `load`. A wrong
// import signature, too large a memory or a memory that is really a function therefore shows up
// only when the module is called.
TEST(runtimeWasmCall, AnswersAndFailsAsTheTableSays) {
    const std::string call_stack = "it stopped with an error (call stack exhausted)";
    // `echo` replies with the request itself, so its rows spell out the reply under test; an
    // `error` member beats `ok`, and one that isn't a string is shown as JSON. For `reply_at` the
    // request is a packed reply: address in the high 32 bits, length in the low 32. So 134217728
    // is 128 MiB at address 0, still within the limit, and (2049 * 65536 - 1) << 32 | 2 is two
    // bytes starting at the last byte of 2049 pages, one byte too many. The 5,000,000 character
    // request shows as 4 MB because 5,000,002 / 1,048,576 is rounded down.
    const std::vector<Row> rows = {
        {"ok null", "echo", {{"ok", nullptr}}, json(nullptr), ""},
        {"ok value", "echo", {{"ok", {{"a", {1, 2}}}}}, json{{"a", {1, 2}}}, ""},
        {"error null", "echo", {{"error", nullptr}}, std::nullopt, "null"},
        {"error wins", "echo", {{"error", "x"}, {"ok", 1}}, std::nullopt, "x"},
        {"error object", "echo", {{"error", {{"code", 3}}}}, std::nullopt, R"({"code":3})"},
        {"array", "echo", json::array({1, 2}), std::nullopt,
         "the module's reply has neither 'ok' nor 'error'"},
        {"number", "echo", 5, std::nullopt, "the module's reply has neither 'ok' nor 'error'"},
        {"empty reply", "reply_at", 0, std::nullopt, "the module's reply isn't JSON: ", true},
        {"128 MiB reply", "reply_at", 134217728, std::nullopt,
         "the module's reply isn't JSON: ", true},
        {"128 MiB + 1", "reply_at", 134217729, std::nullopt, "the module's reply is out of bounds"},
        {"negative pointer", "reply_at", 0x8000000000000002ULL, std::nullopt,
         "the module's reply is out of bounds"},
        {"past the memory", "reply_at", ((2049ULL * 65536 - 1) << 32) | 2, std::nullopt,
         "the module's reply is out of bounds"},
        {"loop in call", "loop_call", 1, std::nullopt, "it ran too long and was stopped", false,
         1'000'000},
        {"loop in start", "loop_start", 1, std::nullopt, "it ran too long and was stopped", false,
         1'000'000},
        {"memory.grow past 512 MiB", "grow", 1, json("refused"), ""},
        {"recursion", "recursion", 1, std::nullopt, call_stack},
        {"memory is a function", "memory_func", 1, std::nullopt, "the module has no memory"},
        {"orvella_alloc of two", "alloc_two", 1, std::nullopt, "orvella_alloc: ", true},
        {"wrong import signature", "bad_import", 1, std::nullopt, "it stopped with an error (",
         true},
        {"wide recursion", "wide_recursion", 1, std::nullopt,
         "it stopped with an error (value stack exhausted)"},
        {"memory over 512 MiB", "huge_memory", 1, std::nullopt, "it stopped with an error (", true},
        {"alloc traps, 5 MB", "alloc_trap", std::string(5'000'000, 'x'), std::nullopt,
         "the request (4 MB of layers and files) doesn't fit in the plugin's memory"},
        {"alloc traps, small", "alloc_trap", 1, std::nullopt,
         "the request (0 MB of layers and files) doesn't fit in the plugin's memory"},
        {"alloc out of fuel", "loop_call", 1, std::nullopt,
         "the request (0 MB of layers and files) doesn't fit in the plugin's memory", false, 0},
        {"alloc says no", "alloc_negative", 1, std::nullopt, "bad allocation"},
        {"request past the memory",
         "alloc_past_end",
         {{"a", 1}},
         std::nullopt,
         "the request (0 MB of layers and files) doesn't fit in the plugin's memory"},
    };
    for (const Row& row : rows) {
        // Names the row in any failure below. The ASSERTs end the whole test, so rows after a
        // failed one don't run.
        SCOPED_TRACE(row.what);
        const auto answer = run(row.fixture, row.request, row.fuel);
        if (row.ok) {
            ASSERT_TRUE(answer.has_value()) << answer.error();
            EXPECT_EQ(*answer, *row.ok);
            continue;
        }
        ASSERT_FALSE(answer.has_value()) << answer->dump();
        if (row.prefix) {
            EXPECT_EQ(answer.error().rfind(row.error, 0), 0u) << answer.error();
            EXPECT_GT(answer.error().size(), row.error.size()) << answer.error();
        } else {
            EXPECT_EQ(answer.error(), row.error);
        }
    }
}

// A refusal or an exception in the host doesn't end the plugin's call. It reaches the module as an
// {"error": ...} reply, which this fixture hands back as its own successful answer.
TEST(runtimeWasmHost, RequestsReachTheHostAndAnswersComeBack) {
    auto module = load("ask");
    ASSERT_TRUE(module);
    // The module asks with the text of the request's member `ask`, up to the
    // request's last "}".
    struct Ask {
        json request;
        json answer;
        // What the host must have been asked, or std::nullopt when the request must not reach it.
        std::optional<std::pair<std::string, json>> call;
    };
    // A missing `op` arrives as an empty string and missing `params` as null, and the array [1] is
    // treated like an object with neither. For "boom" the module learns which operation failed.
    const std::vector<Ask> asks = {
        {{{"ask", {{"op", "host.info"}, {"params", {{"a", 1}}}}}},
         {{"ok", "host.info"}},
         {{"host.info", {{"a", 1}}}}},
        {{{"ask", {{"params", 2}}}}, {{"ok", ""}}, {{"", 2}}},
        {{{"ask", {1}}}, {{"ok", ""}}, {{"", nullptr}}},
        {{{"ask", {{"op", "refuse"}}}}, {{"error", "refused"}}, {{"refuse", nullptr}}},
        {{{"ask", {{"op", "boom"}}}},
         {{"error", "'boom' failed unexpectedly"}},
         {{"boom", nullptr}}},
        // Asks with the text 1,"x":2, which is no JSON.
        {{{"ask", 1}, {"x", 2}}, {{"error", "unreadable request"}}, std::nullopt},
    };
    for (const Ask& ask : asks) {
        SCOPED_TRACE(ask.request.dump());
        // A new host for each row, so that the count of calls below covers this row alone.
        RecordingHost host;
        const auto answer =
            orvella::plugins::call_wasm_plugin(*module, host, ask.request, kCommandFuel);
        ASSERT_TRUE(answer.has_value()) << answer.error();
        EXPECT_EQ(*answer, ask.answer);
        if (ask.call) {
            ASSERT_EQ(host.calls.size(), 1u);
            EXPECT_EQ(host.calls[0], *ask.call);
        } else {
            // The module copies exactly the length orvella.call gave it (30
            // bytes here) before closing its reply, so the answer above
            // holds only when that length was right.
            EXPECT_TRUE(host.calls.empty());
        }
    }
}

// The module asks twice before it collects. Both requests reach the host, but the second answer
// replaces the first, so the first can no longer be fetched.
TEST(runtimeWasmHost, OnlyTheLatestAnswerCanBeCollected) {
    RecordingHost host;
    const auto answer = run("two_asks", json::object(), kCommandFuel, &host);
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(*answer, json::array({{{"ok", "second"}}}));
    EXPECT_EQ(host.calls.size(), 2u);
}

TEST(runtimeWasmHost, TheHundredThousandthRequestIsTheLastServed) {
    RecordingHost host;
    const auto answer = run("requests", json::object(), kCommandFuel, &host);
    ASSERT_TRUE(answer.has_value()) << answer.error();
    // The module returns the replies on both sides of the limit. The refused request gets an error
    // as its reply and the call goes on, while the host's count stays at 100,000.
    EXPECT_EQ(*answer, json::array({{{"ok", "x"}},
                                    {{"error", "too many requests to Orvella in one call"}}}));
    EXPECT_EQ(host.calls.size(), 100'000u);
}

TEST(runtimeWasmHost, TheHostsWorkIsPaidFromTheFuel) {
    // 1,000 requests of 128 KiB on a few thousand instructions: it answers
    // on a command's fuel, and is stopped on a million.
    const auto answered = run("big_requests", json::object());
    ASSERT_TRUE(answered.has_value()) << answered.error();
    EXPECT_EQ(*answered, json(true));
    // A few thousand instructions alone would fit easily in a million units. The stop shows that
    // the bytes moved for the requests, 1,000 * 131,072 or about 131 million, are charged as well.
    const auto stopped = run("big_requests", json::object(), 1'000'000);
    ASSERT_FALSE(stopped.has_value()) << stopped->dump();
    EXPECT_EQ(stopped.error(), "it ran too long and was stopped");
}

TEST(runtimeWasmHost, LogLinesAreCutAt4096BytesAndRepaired) {
    RecordingHost host;
    const auto answer = run("log", json::object(), kCommandFuel, &host);
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(*answer, json(true));
    ASSERT_EQ(host.lines.size(), 2u);
    // The cut leaves a broken character at byte 4096, which is replaced by U+FFFD. That takes
    // three bytes, so the repaired line is 4095 + 3 = 4098 bytes, longer than the cut itself.
    EXPECT_EQ(host.lines[0], std::string(4095, 'a') + "\xEF\xBF\xBD");
    EXPECT_EQ(host.lines[1], "");
}

TEST(runtimeWasmCall, EveryCallStartsAfresh) {
    auto module = load("counter");
    ASSERT_TRUE(module);
    RecordingHost host;
    // Module and host are the same both times. If the counter outlived a call, the second answer
    // would be 2.
    for (int i = 0; i < 2; ++i) {
        const auto answer =
            orvella::plugins::call_wasm_plugin(*module, host, json::object(), kCommandFuel);
        ASSERT_TRUE(answer.has_value()) << answer.error();
        EXPECT_EQ(*answer, json(1));
    }
}

TEST(runtimeWasmCall, NoCallSeesTheMemoryOfTheOneBefore) {
    auto module = load("fresh_memory");
    ASSERT_TRUE(module);
    RecordingHost host;
    // Repeated on one module, so that bytes left behind by an earlier call would show as an answer
    // other than 0.
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const auto answer =
            orvella::plugins::call_wasm_plugin(*module, host, json::object(), kCommandFuel);
        ASSERT_TRUE(answer.has_value()) << answer.error();
        EXPECT_EQ(*answer, json(0));
    }
}

TEST(runtimeWasmCall, APluginBuiltFromCAnswersAndLogs) {
    auto module = load("hello");
    ASSERT_TRUE(module);
    RecordingHost host;
    const json request = {{"abi", 1}, {"command", "greet"}};
    const auto answer = orvella::plugins::call_wasm_plugin(*module, host, request, kCommandFuel);
    ASSERT_TRUE(answer.has_value()) << answer.error();
    // The module receives the request as compact JSON, the same text dump() gives. Here that is
    // {"abi":1,"command":"greet"}, so both the answer and the second log line must say 27 bytes.
    const std::size_t length = request.dump().size();
    EXPECT_EQ(*answer, (json{{"bytes", length}, {"greeting", "hello from C"}}));
    EXPECT_EQ(host.lines, (std::vector<std::string>{
                              "hello from C", "request of " + std::to_string(length) + " bytes"}));
}

// The two modules are shared by all threads, while each round has its own host, since
// `RecordingHost` does no locking.
TEST(runtimeWasmCall, OneModuleServesCallsOnFourThreads) {
    auto module = load("hello");
    auto counter = load("counter");
    // Checked before any thread starts: a fatal assertion returns from the test, and destroying a
    // thread that hasn't been joined ends the process.
    ASSERT_TRUE(module && counter);
    // One slot per thread, so the increments need no lock. The vector must not be resized while
    // the threads run.
    std::vector<int> good(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // `t` is captured by value because the loop changes it while the threads run.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i) {
                RecordingHost host;
                // The text is 18 bytes for `i` below 10 and 19 from there on, so the byte count
                // can also reveal a mix-up between calls.
                const json request = {{"thread", t}, {"i", i}};
                const auto hello =
                    orvella::plugins::call_wasm_plugin(*module, host, request, kCommandFuel);
                const auto count =
                    orvella::plugins::call_wasm_plugin(*counter, host, request, kCommandFuel);
                // Both results are tested before they are dereferenced. The log is read after both
                // calls, so exactly two lines also means that `counter` logged nothing.
                if (hello && (*hello)["bytes"] == request.dump().size() && host.lines.size() == 2 &&
                    count && *count == json(1)) {
                    ++good[static_cast<std::size_t>(t)];
                }
            }
        });
    }
    // Joining first makes each thread's count visible here and keeps the captured locals alive
    // until the last thread is done.
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(good, (std::vector<int>{25, 25, 25, 25}));
}
