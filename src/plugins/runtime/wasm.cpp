/*
 * Carries a plugin call from a JSON request to a JSON result through the interpreter.
 * `load_module` turns bytes into a `WasmModule` once its export and import names pass; `run_call`
 * then builds a session for it, defines the host functions, copies the request into the module's
 * memory and parses what the module answers. While the module runs, its host calls share one
 * `State`: `host_call` parks a reply text there and returns its length, so that the module can
 * make room and fetch it through `host_result`. Failures become error results, or error replies
 * when the module asked the host for something.
 */
#include "plugins/runtime/wasm.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <new>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "base/text.hpp"
#include "plugins/runtime/wabt/interp.hpp"

namespace orvella::plugins {

struct WasmModule {
    std::shared_ptr<const runtime::interp::Module> compiled;
};

namespace runtime {

namespace {

// Texts handed to the module carry their length as a signed 32-bit number.
constexpr std::uint64_t kMaxTextBytes = 2'147'483'647;
// The most one host request or one reply may take out of the module.
constexpr std::int64_t kMaxReadBytes = 134'217'728;
// Refused requests count too; the 100,001st of a call is the first to get an error reply.
constexpr std::uint32_t kMaxRequests = 100'000;
// A longer log text is cut to this length, not refused.
constexpr std::int64_t kMaxLogBytes = 4096;

// `load_module` looks for the names alone. That `memory` is a memory, and that the two functions
// have the right signatures, is checked in `run_call`.
constexpr std::array<std::string_view, 3> kRequiredExports = {"memory", "orvella_alloc",
                                                              "orvella_call"};
// Keep in step with the definitions in `run_call`: a name defined there but absent here is refused
// at load, and one listed here but not defined there passes the load and has nothing to link to.
constexpr std::array<std::string_view, 3> kHostFunctions = {"call", "result", "log"};
constexpr std::string_view kHostModule = "orvella";
// The host functions' work is paid from the call's fuel: one unit per this
// many bytes read, kept or copied, and one more per call, so a module cannot
// have the host copy and parse large texts without end on little fuel.
constexpr std::uint64_t kBytesPerFuel = 16;
// How much of an import's name a load error quotes.
constexpr std::size_t kImportNameChars = 80;
// How much of the interpreter's message a load error carries.
constexpr std::size_t kMessageChars = 300;

// One call's data, living as long as its store.
struct State {
    // `session` is null until `run_call` sets it, and `charge` dereferences it, so no host
    // function may run before that.
    explicit State(PluginHost& h) : host(h) {}
    std::optional<std::string> pending_reply;
    PluginHost& host;
    interp::Session* session = nullptr;
    std::uint32_t request_count = 0;
};

// Integer division rounds down before the one is added: 0 bytes cost 1 unit, 100 bytes cost 100 /
// 16 + 1 = 7.
void charge(State& state, std::uint64_t bytes) {
    state.session->charge(bytes / kBytesPerFuel + 1);
}

// Drops the high 32 bits and reads the rest as signed: 0xffffffff becomes -1. Words from 2^31 up
// turn negative and fail the callers' sign tests; no usable address is lost, as the memory ends at
// 512 MiB.
std::int64_t as_i32(std::uint64_t word) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(word));
}

// Compact JSON text; a text of invalid UTF-8 built in code must not throw.
std::string compact(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The bytes at pointer/length when they lie inside the memory (64-bit sums,
// so no pointer and length can wrap around).
std::optional<std::string_view> bytes_at(const interp::MemoryView& memory, std::int64_t pointer,
                                         std::int64_t length) {
    // The signs are tested first, because the casts would turn a negative number into a huge one.
    // With 65536 bytes of memory, pointer 65530 and length 6 fit exactly and length 7 doesn't.
    if (pointer < 0 || length < 0 ||
        static_cast<std::uint64_t>(pointer) + static_cast<std::uint64_t>(length) > memory.size) {
        return std::nullopt;
    }
    // An empty range is a success, unlike `nullopt`, and is answered without arithmetic on `data`,
    // which a `MemoryView` allows to be null.
    if (length == 0) {
        return std::string_view();
    }
    // The view points into the module's own memory, so use it before the module runs again: a
    // memory.grow may move the bytes.
    return std::string_view(reinterpret_cast<const char*>(memory.data) + pointer,
                            static_cast<std::size_t>(length));
}

nlohmann::json error_reply(std::string text) {
    nlohmann::json reply = nlohmann::json::object();
    reply["error"] = std::move(text);
    return reply;
}

// Turns a failed request into an `error` reply, so the module can read the reason and go on.
nlohmann::json answer_request(State& state, const interp::MemoryView& memory, std::int64_t pointer,
                              std::int64_t length) {
    // Stops at the largest value, since wrapping to 0 would open the limit again.
    if (state.request_count < std::numeric_limits<std::uint32_t>::max()) {
        ++state.request_count;
    }
    if (state.request_count > kMaxRequests) {
        return error_reply("too many requests to Orvella in one call");
    }
    // A length over the cap counts as unreadable even when it lies inside the memory.
    const std::optional<std::string_view> bytes =
        length > kMaxReadBytes ? std::nullopt : bytes_at(memory, pointer, length);
    // Charged before the parsing, and also for an unreadable range, which costs 1 unit.
    charge(state, bytes ? bytes->size() : 0);
    base::Result<nlohmann::json> request =
        bytes ? base::json::parse(*bytes) : base::Result<nlohmann::json>(base::fail("unreadable"));
    if (!request) {
        return error_reply("unreadable request");
    }
    std::string op;
    nlohmann::json params;
    // A request that isn't an object, or whose `op` isn't a string, still reaches the host, with
    // an empty `op`; missing `params` arrive as null.
    if (request->is_object()) {
        if (auto found = request->find("op"); found != request->end() && found->is_string()) {
            op = found->get<std::string>();
        }
        if (auto found = request->find("params"); found != request->end()) {
            params = std::move(*found);
        }
    }
    try {
        return host_answer(state.host.call(op, params));
    } catch (...) {
        // An exception must not travel through the interpreter. Should building this text throw as
        // well, `host_call` catches it.
        return error_reply("'" + op + "' failed unexpectedly");
    }
}

// orvella.call (i32 pointer, i32 length) -> i32
void host_call(State& state, const interp::MemoryView* memory,
               const std::vector<std::uint64_t>& args, std::vector<std::uint64_t>& results) {
    // Set first, so that each early return and the catch below leave -1 for the module.
    results[0] = static_cast<std::uint32_t>(-1);
    if (memory == nullptr) {
        return;
    }
    try {
        std::string text =
            compact(answer_request(state, *memory, as_i32(args[0]), as_i32(args[1])));
        // A reply the module hasn't fetched is dropped here; at most one is pending.
        state.pending_reply.reset();
        charge(state, text.size());
        if (text.size() <= kMaxTextBytes) {
            // The size is taken before the text is moved away. The limit above keeps it from
            // reading as a negative i32.
            results[0] = static_cast<std::uint32_t>(text.size());
            state.pending_reply = std::move(text);
        }
    } catch (...) {
        // Out of memory while answering: the module sees -1 and goes on.
        state.pending_reply.reset();
    }
}

// orvella.result (i32 pointer)
void host_result(State& state, const interp::MemoryView* memory,
                 const std::vector<std::uint64_t>& args) {
    if (memory == nullptr || !state.pending_reply) {
        return;
    }
    // The reply is taken out before the pointer is checked, so one fetch uses it up, even with a
    // bad pointer; a second fetch does nothing.
    const std::string reply = std::move(*state.pending_reply);
    state.pending_reply.reset();
    charge(state, reply.size());
    const std::int64_t pointer = as_i32(args[0]);
    // The whole reply must fit, or nothing is written.
    if (pointer < 0 || static_cast<std::uint64_t>(pointer) + reply.size() > memory->size) {
        return;
    }
    if (!reply.empty()) {
        std::memcpy(memory->data + pointer, reply.data(), reply.size());
    }
}

// orvella.log (i32 pointer, i32 length): only the first 4096 bytes need to
// lie inside the memory.
void host_log(State& state, const interp::MemoryView* memory,
              const std::vector<std::uint64_t>& args) {
    if (memory == nullptr) {
        return;
    }
    // A length of 10000 is cut to 4096, while a negative one stays negative and is refused by
    // `bytes_at`.
    const std::int64_t length = as_i32(args[1]);
    const std::optional<std::string_view> bytes =
        bytes_at(*memory, as_i32(args[0]), length < kMaxLogBytes ? length : kMaxLogBytes);
    if (!bytes) {
        return;
    }
    charge(state, bytes->size());
    try {
        state.host.log(base::text::decode_lossy(*bytes));
    } catch (...) {
        // A host's failure to log never stops the module.
    }
}

std::string stopped(const interp::Outcome& outcome) {
    if (outcome.kind == interp::Outcome::Kind::OutOfFuel) {
        return "it ran too long and was stopped";
    }
    return "it stopped with an error (" + outcome.message + ")";
}

std::string does_not_fit(std::size_t request_bytes) {
    // Whole units of 1,048,576 bytes, rounded down: 5,000,000 bytes read as 4 MB.
    return "the request (" + std::to_string(request_bytes / 1'048'576) +
           " MB of layers and files) doesn't fit in the plugin's memory";
}

// `error` wins when a reply has both members. An `error` that isn't a string is quoted as JSON
// text, and `ok` may hold any value, null included.
base::Result<nlohmann::json> judge(const nlohmann::json& reply) {
    if (reply.is_object()) {
        if (auto error = reply.find("error"); error != reply.end()) {
            return base::fail(error->is_string() ? error->get<std::string>() : compact(*error));
        }
        if (auto ok = reply.find("ok"); ok != reply.end()) {
            return *ok;
        }
    }
    return base::fail("the module's reply has neither 'ok' nor 'error'");
}

base::Result<nlohmann::json> run_call(const WasmModule& module, PluginHost& host,
                                      const nlohmann::json& request, std::uint64_t fuel) {
    using interp::Outcome;
    using interp::ValType;
    // Declared before the session, so it is destroyed after it: the host functions the session
    // holds refer to this object.
    State state(host);
    interp::Session session(module.compiled, fuel);
    // Must come before `instantiate`, whose start function may already call host functions that
    // charge fuel.
    state.session = &session;
    const std::string host_module(kHostModule);
    // All three definitions are made before the loop tests the first text; the first failure is
    // the one reported.
    for (const std::string& failure : {
             session.define(
                 host_module, "call", {{ValType::I32, ValType::I32}, {ValType::I32}},
                 [&state](const interp::MemoryView*memory, const std::vector<std::uint64_t>&args,
                          std::vector<std::uint64_t>&results) {
                     host_call(state, memory, args, results);
                 }),
             session.define(
                 host_module, "result", {{ValType::I32}, {}},
                 [&state](const interp::MemoryView*memory, const std::vector<std::uint64_t>&args,
                          std::vector<std::uint64_t>&) { host_result(state, memory, args); }),
             session.define(
                 host_module, "log", {{ValType::I32, ValType::I32}, {}},
                 [&state](const interp::MemoryView*memory, const std::vector<std::uint64_t>&args,
                          std::vector<std::uint64_t>&) { host_log(state, memory, args); }),
         }) {
        if (!failure.empty()) {
            return base::fail(failure);
        }
    }

    if (const Outcome started = session.instantiate(); started.kind != Outcome::Kind::Ok) {
        return base::fail(stopped(started));
    }
    // The load check is content with anything exported as `memory`, a function for instance.
    if (!session.has_memory()) {
        return base::fail("the module has no memory");
    }
    const interp::Session::Lookup alloc =
        session.function("orvella_alloc", {{ValType::I32}, {ValType::I32}});
    if (alloc.handle < 0) {
        return base::fail("orvella_alloc: " + alloc.error);
    }
    const interp::Session::Lookup call =
        session.function("orvella_call", {{ValType::I32, ValType::I32}, {ValType::I64}});
    if (call.handle < 0) {
        return base::fail("orvella_call: " + call.error);
    }

    const std::string text = compact(request);
    // Checked before the allocation, as the module receives the length as an i32 and a larger one
    // would read as negative.
    if (text.size() > kMaxTextBytes) {
        return base::fail("the request is too large");
    }
    // A trap or spent fuel inside the allocator is reported as a request too big for the plugin;
    // an outcome of another kind gets the general message.
    const Outcome allocated = session.call(alloc.handle, {text.size()});
    if (allocated.kind == Outcome::Kind::Trap || allocated.kind == Outcome::Kind::OutOfFuel) {
        return base::fail(does_not_fit(text.size()));
    }
    if (allocated.kind != Outcome::Kind::Ok || allocated.results.size() != 1) {
        return base::fail(stopped(allocated));
    }
    const std::int64_t pointer = as_i32(allocated.results[0]);
    if (pointer < 0) {
        return base::fail("bad allocation");
    }
    // Fetched after the allocation, which may have grown the memory and so changed its address and
    // size.
    const interp::MemoryView memory = session.memory();
    if (static_cast<std::uint64_t>(pointer) + text.size() > memory.size) {
        return base::fail(does_not_fit(text.size()));
    }
    if (!text.empty()) {
        std::memcpy(memory.data + pointer, text.data(), text.size());
    }

    const Outcome answered = session.call(call.handle, {static_cast<std::uint64_t>(pointer),
                                                        static_cast<std::uint64_t>(text.size())});
    if (answered.kind != Outcome::Kind::Ok || answered.results.size() != 1) {
        return base::fail(stopped(answered));
    }
    // Pointer in the high half, length in the low half: 0x0000040000000014 is pointer 1024 and
    // length 20.
    const std::uint64_t packed = answered.results[0];
    const std::int64_t reply_pointer = as_i32(packed >> 32);
    const std::int64_t reply_length = as_i32(packed & 0xffff'ffffU);
    // The memory is asked for again because the call may have grown it. Negative halves are
    // refused by `bytes_at`.
    const std::optional<std::string_view> reply_bytes =
        reply_length > kMaxReadBytes ? std::nullopt
                                     : bytes_at(session.memory(), reply_pointer, reply_length);
    if (!reply_bytes) {
        return base::fail("the module's reply is out of bounds");
    }
    const base::Result<nlohmann::json> reply = base::json::parse(*reply_bytes);
    if (!reply) {
        return base::fail("the module's reply isn't JSON: " + reply.error());
    }
    return judge(*reply);
}

}  // namespace

// Checks here what needs no running, so an unsuitable module fails when its plugin loads and not
// at its first call.
base::Result<std::shared_ptr<const WasmModule>> load_module(std::span<const std::uint8_t> bytes) {
    interp::Compiled compiled = interp::compile(bytes.data(), bytes.size());
    if (!compiled.module) {
        // The interpreter's message quotes names of the module in full.
        return base::fail("not a valid WebAssembly module: " +
                          base::text::one_line(compiled.error, kMessageChars));
    }
    const std::vector<std::string>& exports = interp::export_names(*compiled.module);
    for (std::string_view name : kRequiredExports) {
        if (std::find(exports.begin(), exports.end(), name) == exports.end()) {
            return base::fail("the module doesn't export '" + std::string(name) +
                              "' (was it built with the Orvella plugin SDK?)");
        }
    }
    // Both parts of the name must match; a module without imports passes. Import types aren't
    // compared here.
    for (const interp::ImportName& import : interp::import_names(*compiled.module)) {
        if (import.module != kHostModule || std::find(kHostFunctions.begin(), kHostFunctions.end(),
                                                      import.field) == kHostFunctions.end()) {
            return base::fail("the module needs '" +
                              base::text::one_line(import.module, kImportNameChars) + "." +
                              base::text::one_line(import.field, kImportNameChars) +
                              "', which Orvella doesn't provide");
        }
    }
    // Moved last, because `exports` and the import names are read through this pointer.
    return std::make_shared<const WasmModule>(WasmModule{std::move(compiled.module)});
}

}  // namespace runtime

// Turns running out of memory into an error result; other exceptions go on to the caller.
base::Result<nlohmann::json> call_wasm_plugin(const WasmModule& module, PluginHost& host,
                                              const nlohmann::json& request, std::uint64_t fuel) {
    try {
        return runtime::run_call(module, host, request, fuel);
    } catch (const std::bad_alloc&) {
        // A store of up to 512 MiB may not be had; the call fails, the process goes on.
        return base::fail("it stopped with an error (out of memory)");
    }
}

}  // namespace orvella::plugins
