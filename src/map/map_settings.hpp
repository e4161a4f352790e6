#pragma once
// Small map settings: the basemap, the popup mode, label display, bookmarks
// and the keyframes of a camera animation.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "geom/geometry.hpp"
#include "map/camera.hpp"

namespace orvella::map {

// ---------------------------------------------------------------------------
// Small map settings
// ---------------------------------------------------------------------------

enum class Basemap : std::uint8_t { Paper = 0, Midnight = 1, Ocean = 2, Atlas = 3, Blank = 4 };
using BasemapStyle = Basemap;
// "paper", "midnight", "ocean", "atlas", "blank"; trimmed, ASCII case ignored.
std::optional<Basemap> parse_basemap(std::string_view text);
// The lower-case name parse_basemap reads.
std::string_view basemap_name(Basemap basemap);

enum class PopupMode : std::uint8_t {
    Topmost = 0,
    Visible = 1,
    Selectable = 2,
    SelectedInContents = 3,
    None = 4
};
// "topmost", "visible", "selectable", "selectedInContents", "none"; trimmed,
// ASCII case ignored.
std::optional<PopupMode> parse_popup_mode(std::string_view text);

struct LabelDisplay {
    bool paused = false;
    bool locked = false;
    bool show_unplaced = false;
    bool operator==(const LabelDisplay&) const = default;
};

struct Bookmark {
    std::string name;
    Camera camera;
    std::string description;
    bool operator==(const Bookmark&) const = default;
};

// One stop of a map's camera animation.
struct Keyframe {
    geom::Coord center;  // longitude, latitude
    double scale = 0.0;  // scale denominator
    double seconds = 2.0;
    bool operator==(const Keyframe&) const = default;
};

}  // namespace orvella::map
