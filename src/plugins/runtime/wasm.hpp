#pragma once
// The WebAssembly sandbox of `wasm` plugins. A module is compiled and checked
// once, when its plugin loads; every call then runs in a fresh store (fresh
// memory, globals and tables, the start function run again) under one fuel
// budget and the store's limits, and hands back the plugin's `ok` value or an
// error sentence. Nothing survives from one call to the next but the compiled
// module.
//
// The plugin interface: the module exports `memory`, `orvella_alloc`
// (i32 length) -> i32 pointer and `orvella_call` (i32 pointer, i32 length) ->
// i64 (reply pointer << 32 | reply length), and may import from "orvella"
// only `call` (i32, i32) -> i32, `result` (i32) -> nothing and `log`
// (i32, i32) -> nothing.
#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <span>

#include "base/result.hpp"
#include "plugins/runtime/host.hpp"

namespace orvella::plugins {

// A compiled, checked module; its definition is the runtime's own. Shared,
// read-only, by every call of its plugin, also calls on different threads.
struct WasmModule;

namespace runtime {

// The fuel budgets of a plugin command and of a plugin tool run.
inline constexpr std::uint64_t kCommandFuel = 500'000'000;
inline constexpr std::uint64_t kToolFuel = 30'000'000'000;

// Compiles and checks a module. Errors: "not a valid WebAssembly module: "
// and the interpreter's message; "the module doesn't export '{name}' (was it
// built with the Orvella plugin SDK?)"; "the module needs '{module}.{field}',
// which Orvella doesn't provide".
base::Result<std::shared_ptr<const WasmModule>> load_module(std::span<const std::uint8_t> bytes);

}  // namespace runtime

// Runs one request in a fresh sandbox; blocks the calling thread until the
// module answers, fails or runs out of fuel. Host requests and log lines go
// to `host` on this thread.
base::Result<nlohmann::json> call_wasm_plugin(const WasmModule& module, PluginHost& host,
                                              const nlohmann::json& request, std::uint64_t fuel);

}  // namespace orvella::plugins
