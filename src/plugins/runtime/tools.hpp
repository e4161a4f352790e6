#pragma once
// Plugin tools: the geoprocessing tools that enabled plugins declare, listed
// in the tool catalogue as the run-time provider "plugins" under
// "Plugins › …" and run through their plugin's runtime with the layers and
// files their parameters name. During a tool run every host operation is
// refused: a tool works on what its request carries.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/tool.hpp"
#include "base/json_value.hpp"
#include "base/result.hpp"
#include "data/dataset.hpp"
#include "plugins/list.hpp"
#include "plugins/runtime/host.hpp"

namespace orvella::plugins::plugin_tools {

// The provider's name in the catalogue's registry.
inline constexpr std::string_view kProviderName = "plugins";

// Registers the provider once per process (a second call does nothing).
void register_provider();

// The tools of the enabled plugins, plugin by plugin in list order, each
// plugin's in declaration order.
std::vector<analysis::ToolSpec> list_tools();
// Runs `plugin:<plugin>/<tool>` with the checked parameters.
base::Result<analysis::ToolOutput> run_tool(std::string_view tool_id, analysis::ToolHost& host,
                                            const nlohmann::json& params);

analysis::ParamKind param_kind(const ParamDecl& decl);
std::vector<analysis::ParamSpec> param_specs(std::span<const ParamDecl> decls);

// A tool request ready to send, with the plugin that answers it (held for
// the whole run, so uninstalling it meanwhile does not free it).
struct BuiltRequest {
    std::string tool_name;
    base::JsonValue request;
    PluginHandle plugin;
};
// The request for a run: the parameters with each file parameter's value
// replaced by the file's name, the named layers as GeoJSON (selected features
// only when the layer has a selection) and the files as Base64.
base::Result<BuiltRequest> build_request(std::string_view tool_id, const nlohmann::json& params,
                                         analysis::ToolHost& host);
class ToolRunHost;
// Sends the request through the plugin's runtime (no time limit for process
// plugins) and reads the answer into a selection or new layers and tables.
base::Result<analysis::ToolOutput> call_plugin(const std::string& tool_name,
                                               const nlohmann::json& request,
                                               const PluginHandle& plugin);
// The plugin's answer as the run's result: a selection, or up to 64 new
// layers and then 64 new tables; the messages are the host's kept log lines
// followed by the answer's first 200 string messages.
base::Result<analysis::ToolOutput> read_answer(const std::string& tool_name,
                                               const nlohmann::json& answer,
                                               const ToolRunHost& host);
// One `layers` or `tables` entry of an answer, named `name` or after the tool.
base::Result<data::Dataset> read_output(const nlohmann::json& entry, std::string_view default_name);
// Copies of the features at the indexes, in their order; indexes past the end
// are skipped.
std::vector<data::Feature> selected_features(std::span<const std::uint64_t> rows,
                                             const data::Dataset& dataset);

inline constexpr std::size_t kMaxProgressChars = 300;

// The host of a tool run: refuses every operation, keeps up to 200 log lines
// as messages and the latest progress text (300 characters). A tool run is
// never asked to stop from here; ending the program stops its child's tree.
class ToolRunHost : public PluginHost {
  public:
    base::Result<nlohmann::json> call(std::string_view op, const nlohmann::json& params) override;
    void log(std::string_view line) override;
    void progress(std::string_view text) override;
    bool cancelled() override;

    const std::vector<std::string>& messages() const { return messages_; }
    std::optional<std::string> latest_progress() const;

  private:
    std::vector<std::string> messages_;
    mutable std::mutex lock_;
    std::optional<std::string> progress_;
};

}  // namespace orvella::plugins::plugin_tools
