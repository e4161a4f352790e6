// data.profile: one statistics record per field of a feature layer.
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "analysis/vector/fields.hpp"
#include "base/text.hpp"
#include "engine/cmd/workflows.hpp"
#include "engine/session.hpp"
#include "engine/workflows/layers.hpp"
#include "engine/workflows/records.hpp"

namespace orvella::engine::cmd {

CommandResult run_data_profile(Session& s, const nlohmann::json& params) {
    auto data = workflows::feature_layer(s, params);
    if (!data) return base::fail(std::move(data.error()));
    const map::Layer& l = *data->layer;
    const data::Dataset& dataset = data->dataset();

    std::vector<analysis::FieldProfile> profiles;
    profiles.reserve(dataset.fields.size());
    for (std::size_t i = 0; i < dataset.fields.size(); ++i) {
        profiles.push_back(analysis::field_profile(dataset, i));
    }
    nlohmann::json out = nlohmann::json::object();
    out["features"] = static_cast<std::uint64_t>(dataset.feature_count());
    out["fields"] = workflows::field_profile_records(profiles);
    out["layer"] = l.dataset.name;
    return out;
}

}  // namespace orvella::engine::cmd
