#pragma once
// The map as a picture for agents: view_map (a PNG of the current view and a
// one-line summary) and snapshot (a PNG with JSON metadata, optionally saved
// to a file). Both draw the session's active map offscreen.
#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace orvella::engine {
class Session;
}

namespace orvella::assistant::mcp {

// Pixels asked of the renderer.
struct PictureSize {
    double width = 0;
    double height = 0;
    bool operator==(const PictureSize&) const = default;
};

// view_map's size: "width" and "height" (1024 and 640 when missing, not
// numbers or not finite), each clamped to 64..2048.
PictureSize view_map_size(const nlohmann::json& arguments);
// snapshot's size: "max_width" clamped to 64..2048, the height following the
// export size's shape, the width limited so the height stays within 2048.
PictureSize snapshot_picture_size(std::array<double, 2> export_size,
                                  const nlohmann::json& arguments);
// The "save_path" argument trimmed of white space at both ends; none when it
// is not a string or nothing is left.
std::optional<std::string> save_path_of(const nlohmann::json& arguments);
// The metadata's note for a snapshot of `mode` "screen", none otherwise.
std::optional<std::string_view> screen_note(const nlohmann::json& arguments, bool attached);

// The view_map tool's result: the picture item and the summary line, or an
// error text result.
nlohmann::json view_map(engine::Session& session, const nlohmann::json& arguments);
// Draws the snapshot and hands it to `snapshot_result`; the result or an
// error text.
base::Result<nlohmann::json> snapshot_size(engine::Session& session,
                                           const nlohmann::json& arguments,
                                           std::optional<std::string_view> note);
// Saves the PNG when the arguments name a path, then builds the picture item
// and the metadata item.
base::Result<nlohmann::json> snapshot_result(engine::Session& session,
                                             std::span<const std::uint8_t> png,
                                             std::string_view mode, bool settled,
                                             const nlohmann::json& arguments,
                                             std::optional<std::string_view> note);

}  // namespace orvella::assistant::mcp
