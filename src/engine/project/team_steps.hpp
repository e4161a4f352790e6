#pragma once
// The small per-item decisions of the team-server commands: which link and
// shared-layer records survive a change, the file name a layer is published
// under, and the member records read from a server's answers.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/project.hpp"
#include "engine/project/team.hpp"

namespace orvella::engine {

// A file of the linked team-server project as the server lists it: its id,
// its kind ("MAP" for map files) and its version. Not saved in the project.
struct TeamFile {
    std::string id;
    std::string kind;
    std::uint32_t version = 0;
    bool operator==(const TeamFile&) const = default;
};

// None when `text` is an http:// or https:// address (scheme letters in any
// case) of at most 4,000 characters; else the text itself.
std::optional<std::string> not_short_web_address(std::string_view text);

}  // namespace orvella::engine

namespace orvella::engine::timbrel {

// Whether the project must pull the map file again: its link has no map
// record for the file's id, the record's version is below the file's, or the
// record's layer is no longer a layer of the active map. A project without a
// link pulls every file.
bool map_file_outdated(const Project& project, const TeamFile& file);
// The server's map files (kind exactly "MAP") that `map_file_outdated` holds
// for, in the server's order.
std::vector<TeamFile> map_files_to_load(std::span<const TeamFile> files, const Project& project);
// The links whose file the server no longer lists as a map file (kind "MAP"
// and the same id); every link when the server lists nothing.
std::vector<MapLink> map_links_gone(std::span<const MapLink> links,
                                    std::span<const TeamFile> files);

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
