// The time slider family. Only taking a layer off the slider is built here;
// binding, stepping and reporting come with the slider commands.
#include <nlohmann/json.hpp>

#include "engine/checks.hpp"
#include "engine/cmd/registrations.hpp"
#include "engine/session.hpp"

namespace orvella::engine::cmd {

namespace {

CommandResult run_time_unbind(Session& s, const nlohmann::json& params) {
    auto found = s.layer_to_change(params);
    if (!found) return base::fail(std::move(found.error()));
    map::Layer* layer = *found;
    nlohmann::json unbound;  // null when the layer was not bound
    if (layer->time) {
        unbound = layer->time->field;
        // The binding goes with its cached per-feature times and flags.
        layer->time.reset();
        ++layer->revision;
    }
    return nlohmann::json{{"unbound", std::move(unbound)}};
}

}  // namespace

std::vector<CommandSpec> time_commands() {
    return {
        {"time.unbind", "Unbind from Time Slider", "View › Time", "", R"~({"layer"?})~",
         checks::feature_layer, run_time_unbind, true, FileUse::No},
    };
}

}  // namespace orvella::engine::cmd
