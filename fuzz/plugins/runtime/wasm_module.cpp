// A plugin's module, hostile in every byte: loading it gives a module or one
// of the load sentences, and a call of a module that loads, on a small fuel
// and with a host that refuses everything, gives a value or an error text,
// never a crash or a hang. Its time is bounded by the fuel (every instruction
// a module may hold costs O(1) but memory.grow, and the host's work is charged
// to the fuel), its memory by the store's limits: up to 512 MiB of memory.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>

#include "check.hpp"
#include "plugins/runtime/host.hpp"
#include "plugins/runtime/wasm.hpp"

namespace op = orvella::plugins;

namespace fuzz_wasm_module {

class RefusingHost : public op::PluginHost {
  public:
    orvella::base::Result<nlohmann::json> call(std::string_view op,
                                               const nlohmann::json&) override {
        return orvella::base::fail("no '" + std::string(op) + "' here");
    }
    void log(std::string_view) override {}
};

bool starts_with(const std::string& text, std::string_view start) {
    return text.size() > start.size() && text.compare(0, start.size(), start) == 0;
}

}  // namespace fuzz_wasm_module

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto module = op::runtime::load_module(std::span<const std::uint8_t>(data, size));
    if (!module) {
        const std::string& error = module.error();
        fuzz::check(fuzz_wasm_module::starts_with(error, "not a valid WebAssembly module: ") ||
                    fuzz_wasm_module::starts_with(error, "the module doesn't export '") ||
                    fuzz_wasm_module::starts_with(error, "the module needs '"));
        return 0;
    }
    fuzz_wasm_module::RefusingHost host;
    const nlohmann::json request = {{"abi", 1}, {"command", "fuzz"}};
    (void)op::call_wasm_plugin(**module, host, request, 100'000);
    return 0;
}
