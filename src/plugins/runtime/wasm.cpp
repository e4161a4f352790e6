#include "plugins/runtime/wasm.hpp"

#include <stdexcept>

namespace orvella::plugins {

struct WasmModule {};

namespace runtime {

base::Result<std::shared_ptr<const WasmModule>> load_module(std::span<const std::uint8_t>) {
    throw std::logic_error("Placeholder until its writer lands");
}

}  // namespace runtime

base::Result<nlohmann::json> call_wasm_plugin(const WasmModule&, PluginHost&, const nlohmann::json&,
                                              std::uint64_t) {
    throw std::logic_error("Placeholder until its writer lands");
}

}  // namespace orvella::plugins
