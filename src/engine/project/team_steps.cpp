#include "engine/project/team_steps.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "base/slug.hpp"
#include "base/text.hpp"

namespace orvella::engine {

std::optional<std::string> not_short_web_address(std::string_view text) {
    const bool web = base::text::starts_with_ignore_case(text, "http://") ||
                     base::text::starts_with_ignore_case(text, "https://");
    if (web && base::text::char_count(text) <= 4000) return std::nullopt;
    return std::string(text);
}

}  // namespace orvella::engine

namespace orvella::engine::timbrel {

namespace {

bool is_map_file(const TeamFile& file) {
    return file.kind == "MAP";
}

}  // namespace

bool map_file_outdated(const Project& project, const TeamFile& file) {
    if (!project.timbrel) return true;
    const std::vector<MapLink>& maps = project.timbrel->maps;
    const auto it = std::find_if(maps.begin(), maps.end(),
                                 [&](const MapLink& m) { return m.file_id == file.id; });
    if (it == maps.end() || it->version < file.version) return true;
    const map::Map* active = project.active_map_or_first();
    return !active || !active->find_layer(it->layer);
}

std::vector<TeamFile> map_files_to_load(std::span<const TeamFile> files, const Project& project) {
    std::vector<TeamFile> out;
    for (const TeamFile& f : files) {
        if (is_map_file(f) && map_file_outdated(project, f)) out.push_back(f);
    }
    return out;
}

std::vector<MapLink> map_links_gone(std::span<const MapLink> links,
                                    std::span<const TeamFile> files) {
    std::vector<MapLink> out;
    for (const MapLink& link : links) {
        const bool listed = std::any_of(files.begin(), files.end(), [&](const TeamFile& f) {
            return is_map_file(f) && f.id == link.file_id;
        });
        if (!listed) out.push_back(link);
    }
    return out;
}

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
