// One command of a loaded plugin: the request it is sent, the runtime that
// runs it and the limits that runtime gets.
#include <nlohmann/json.hpp>

#include "plugins/list.hpp"
#include "plugins/runtime/process.hpp"
#include "plugins/runtime/wasm.hpp"
#include "plugins/text_rules.hpp"

namespace orvella::plugins {

namespace {

// The plugin's answer, or the runtime's reason in plain words.
base::Result<nlohmann::json> run_request(const Plugin& plugin, PluginHost& host,
                                         const nlohmann::json& request) {
    const PluginRuntime& runtime = plugin.runtime;
    switch (runtime.kind) {
        case PluginRuntime::Kind::Wasm:
            // A record that says WebAssembly but holds no module has nothing
            // to run; it must not reach the interpreter.
            if (runtime.module == nullptr) return base::fail("the plugin's module isn't loaded");
            return call_wasm_plugin(*runtime.module, host, request, runtime::kCommandFuel);
        case PluginRuntime::Kind::Process:
            if (!runtime.process) return base::fail("the plugin's program isn't known");
            return run_process_plugin(*runtime.process, host, request, kCommandTimeLimit);
        case PluginRuntime::Kind::Skills:
            break;
    }
    return base::fail(plugin.name() + " has only skills, nothing to run");
}

}  // namespace

base::Result<nlohmann::json> Plugin::call(const ResolvedCommand& resolved, PluginHost& host,
                                          const nlohmann::json& params,
                                          const nlohmann::json* panel) {
    // The members come out in byte order of their keys whatever the order
    // they are set in: abi, id, kind, lang, panel, params.
    nlohmann::json request = nlohmann::json::object();
    request["abi"] = kPluginAbi;
    request["kind"] = "command";
    request["id"] = resolved.decl.id;
    request["params"] = params;
    request["lang"] = current_lang();
    if (panel != nullptr) request["panel"] = *panel;

    // The record the resolved command holds is the one this call runs to its
    // end, whatever happens to the plugin list meanwhile.
    base::Result<nlohmann::json> answer = resolved.plugin
                                              ? run_request(*resolved.plugin, host, request)
                                              : base::fail("the plugin isn't loaded");
    if (!answer) return base::fail(resolved.decl.label + ": " + answer.error());
    return answer;
}

}  // namespace orvella::plugins
