#include "plugins/runtime/tools.hpp"

#include <stdexcept>

namespace orvella::plugins::plugin_tools {

namespace {
[[noreturn]] void placeholder() {
    throw std::logic_error("Placeholder until its writer lands");
}
}  // namespace

void register_provider() {
    placeholder();
}
std::vector<analysis::ToolSpec> list_tools() {
    placeholder();
}
base::Result<analysis::ToolOutput> run_tool(std::string_view, analysis::ToolHost&,
                                            const nlohmann::json&) {
    placeholder();
}
analysis::ParamKind param_kind(const ParamDecl&) {
    placeholder();
}
std::vector<analysis::ParamSpec> param_specs(std::span<const ParamDecl>) {
    placeholder();
}
base::Result<BuiltRequest> build_request(std::string_view, const nlohmann::json&,
                                         analysis::ToolHost&) {
    placeholder();
}
base::Result<analysis::ToolOutput> call_plugin(const std::string&, const nlohmann::json&,
                                               const PluginHandle&) {
    placeholder();
}
base::Result<data::Dataset> read_output(const nlohmann::json&, std::string_view) {
    placeholder();
}
std::vector<data::Feature> selected_features(std::span<const std::uint64_t>, const data::Dataset&) {
    placeholder();
}
base::Result<nlohmann::json> ToolRunHost::call(std::string_view, const nlohmann::json&) {
    placeholder();
}
void ToolRunHost::log(std::string_view) {
    placeholder();
}
void ToolRunHost::progress(std::string_view) {
    placeholder();
}
bool ToolRunHost::cancelled() {
    placeholder();
}
std::optional<std::string> ToolRunHost::latest_progress() const {
    placeholder();
}

}  // namespace orvella::plugins::plugin_tools
