#pragma once
// A project's link to a project on a team server: the server, team and server
// project it belongs to, the layers it shares there, the server's map files
// it pulled in, and when the server was last asked about them. The
// team-server commands keep these records; the document only carries them.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvella::engine {

// One layer of the project shared with the server project.
struct LayerLink {
    std::uint32_t layer = 0;    // the shared layer's id
    std::string file_id;        // the layer's shared file on the server
    std::uint32_t version = 0;  // the server version the layer matches; 0 when never published
    std::string sha256;         // digest of the GeoJSON last published; empty when never published
    std::optional<std::string> content;      // the layer's shared-layer type
    std::optional<std::string> updated_by;   // who last updated the server's file
    std::optional<std::int64_t> updated_at;  // when, as the server gave it
    std::optional<std::uint32_t>
        newer;               // the server's version when the last check found it above `version`
    bool read_only = false;  // field data from the server, never published from here
    std::optional<std::string> error;  // the message of the last failed publication
    bool operator==(const LayerLink&) const = default;
};

// One map file of the server project pulled into the project.
struct MapLink {
    std::uint32_t layer = 0;  // the layer that shows the pulled file
    std::string file_id;
    std::uint32_t version = 0;
    bool operator==(const MapLink&) const = default;
};

struct Link {
    std::string server;  // the team server's base address
    std::string team_id;
    std::string team_name;
    std::string project_id;
    std::string project_name;
    std::vector<LayerLink> layers;
    std::vector<MapLink> maps;
    // When the shared files were last compared with the server's list, in
    // milliseconds since 1970-01-01 UTC; none when never.
    std::optional<std::int64_t> checked_at;
    bool operator==(const Link&) const = default;
};

}  // namespace orvella::engine
