// The shared tail of the add commands: a read dataset becomes a standalone
// table or a layer of the active map.
#include <algorithm>
#include <cstdint>
#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "engine/adding/adding.hpp"
#include "engine/session.hpp"

namespace orvella::engine {

CommandResult add_dataset(Session& s, const nlohmann::json& params, data::Dataset dataset,
                          std::vector<std::string> notes) {
    if (params.is_object()) {
        const auto it = params.find("name");
        if (it != params.end() && it->is_string()) {
            const std::string_view name = base::text::trim(it->get_ref<const std::string&>());
            if (!name.empty()) dataset.name = std::string(name);
        }
    }

    if (dataset.geometry_type == geom::GeometryType::None) {
        std::uint32_t id = s.project.next_table_id == 0 ? 1 : s.project.next_table_id;
        const auto taken = [&](std::uint32_t candidate) {
            return std::any_of(s.project.tables.begin(), s.project.tables.end(),
                               [&](const StandaloneTable& t) { return t.id == candidate; });
        };
        const auto next = [](std::uint32_t v) { return v == 0xFFFFFFFFu ? 1u : v + 1; };
        // At most one pass over every id: the table list can't hold them all.
        while (taken(id)) id = next(id);
        s.project.next_table_id = next(id);
        // A table's reader notes (skipped rows, guessed columns) matter as
        // much as a layer's.
        for (auto& note : notes) s.message(std::move(note), MessageLevel::Info);
        nlohmann::json answer = nlohmann::json::object();
        answer["table"] = dataset.name;
        answer["id"] = id;
        s.project.tables.push_back(StandaloneTable{id, std::move(dataset)});
        return answer;
    }

    const bool first = s.map().layers.empty();
    const std::size_t features = dataset.features().size();
    const std::uint32_t id = s.add_layer(std::move(dataset));
    for (auto& note : notes) s.message(std::move(note), MessageLevel::Info);
    if (first) {
        if (const auto* l = s.map().find_layer(id)) s.zoom_to_extent(l->data_extent());
    }
    nlohmann::json answer = nlohmann::json::object();
    answer["layer"] = id;
    answer["features"] = features;
    return answer;
}

}  // namespace orvella::engine
