#include "engine/project/team_steps.hpp"

#include <nlohmann/json.hpp>

#include "base/slug.hpp"

namespace orvella::engine::timbrel {

std::optional<Link> keep_previous_link(std::optional<Link> previous, std::string_view server,
                                       std::string_view project_id) {
    if (previous && previous->server == server && previous->project_id == project_id)
        return previous;
    return std::nullopt;
}

std::optional<LayerLink> shared_layer_in_map(std::optional<LayerLink> entry,
                                             const Project& project) {
    const map::Map* m = project.active_map_or_first();
    if (!entry || !m || !m->find_layer(entry->layer)) return std::nullopt;
    return entry;
}

std::string publish_file_name(const std::optional<std::string>& recorded,
                              std::string_view fallback) {
    if (recorded) return *recorded;
    return base::text::slug(fallback);
}

std::optional<Member> read_member(const nlohmann::json& object) {
    if (!object.is_object()) return std::nullopt;
    const auto text = [&](const char* key) -> const std::string* {
        const auto it = object.find(key);
        return it != object.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
    };
    const std::string* id = text("id");
    if (!id) return std::nullopt;
    Member m;
    m.id = *id;
    if (const auto* name = text("name")) m.name = *name;
    if (const auto* role = text("role")) m.role = *role;
    return m;
}

}  // namespace orvella::engine::timbrel
