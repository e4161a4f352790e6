// The time slider family. Only taking a layer off the slider is built here;
// binding, stepping and reporting come with the slider commands.
#include <nlohmann/json.hpp>

#include "engine/checks.hpp"
#include "engine/cmd/registrations.hpp"
#include "engine/session.hpp"

namespace orvella::engine::cmd {

namespace {

CommandResult run_time_unbind(Session& s, const nlohmann::json& params) {
    const auto id = s.layer_param(params);
    if (!id) return base::fail(id.error());
    map::Map& m = s.map_mut().first;
    map::Layer* layer = m.find_layer(*id);
    if (!layer) return base::fail("no such layer");
    nlohmann::json unbound;  // null when the layer was not bound
    if (layer->time) {
        unbound = layer->time->field;
        // The binding goes with its cached per-feature times and flags.
        layer->time.reset();
        ++layer->revision;
    }
    // Zarr layers follow the slider's step once they exist; none can be time-enabled yet.
    return nlohmann::json{{"unbound", std::move(unbound)}};
}

}  // namespace

std::vector<CommandSpec> time_commands() {
    return {
        {"time.unbind", "Unbind from Time Slider", "View › Time", "", R"~({"layer"?})~", checks::feature_layer,
         run_time_unbind, true, FileUse::No},
    };
}

}  // namespace orvella::engine::cmd
