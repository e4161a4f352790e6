#pragma once
// The small per-item decisions of the team-server commands: which link and
// shared-layer records survive a change, the file name a layer is published
// under, and the member records read from a server's answers.
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "engine/project.hpp"
#include "engine/project/team.hpp"

namespace orvella::engine::timbrel {

// The previous link when it points at the very same server and server
// project (both compared byte for byte); nothing otherwise.
std::optional<Link> keep_previous_link(std::optional<Link> previous, std::string_view server,
                                       std::string_view project_id);
// The shared-layer entry when its layer is a layer of the project's active
// map (the first map when the active index is beyond the list); nothing
// otherwise.
std::optional<LayerLink> shared_layer_in_map(std::optional<LayerLink> entry,
                                             const Project& project);
// The recorded name when there is one, else the fallback made a slug.
std::string publish_file_name(const std::optional<std::string>& recorded,
                              std::string_view fallback);

// One member of a team as a server lists it.
struct Member {
    std::string id;
    std::string name;  // empty when the server gave none
    std::string role;  // empty when the server gave none
    bool operator==(const Member&) const = default;
};
// The member an answer's object describes; nothing when it has no text "id".
std::optional<Member> read_member(const nlohmann::json& object);

}  // namespace orvella::engine::timbrel
