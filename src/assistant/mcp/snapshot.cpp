// The map as a picture for agents. The server has no screen, so every picture
// is drawn offscreen from the session's active map; a snapshot that asked for
// the screen says so in its note.
#include "assistant/mcp/snapshot.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <limits>

#include "analysis/tools.hpp"
#include "assistant/mcp/entries.hpp"
#include "assistant/provider/request.hpp"
#include "assistant/tools/args.hpp"
#include "base/atomic_file.hpp"
#include "base/codec.hpp"
#include "base/numtext.hpp"
#include "base/text.hpp"
#include "engine/session.hpp"
#include "map/map.hpp"
#include "tiles/fetch/cache.hpp"

namespace orvella::assistant::mcp {

namespace {

using nlohmann::json;

// Limits for each side of a picture, in pixels. The default sides below have the default shape:
// 640 / 1024 = 0.625.
constexpr double kMinPixels = 64;
constexpr double kMaxPixels = 2048;
constexpr double kDefaultWidth = 1024;
constexpr double kDefaultHeight = 640;
// The view's shape (height over width) when the export size gives none.
constexpr double kDefaultShape = 0.625;

// A finite JSON number under `key`, else `fallback`.
double number_arg(const json& arguments, std::string_view key, double fallback) {
    // A wrong type is not an error: a width of "800" sent as a string gives the fallback.
    if (!arguments.is_object()) return fallback;
    const auto it = arguments.find(key);
    if (it == arguments.end() || !it->is_number()) return fallback;
    const double value = it->get<double>();
    // Keeps NaN and infinity away from clamp_pixels; std::clamp would hand a NaN straight back.
    return std::isfinite(value) ? value : fallback;
}

double clamp_pixels(double value) {
    return std::clamp(value, kMinPixels, kMaxPixels);
}

// The value with exactly `decimals` digits after the point.
std::string fixed(double value, int decimals) {
    // Room for the longest double in fixed form: 309 digits before the point, a sign, the point
    // and the few decimals asked for here.
    char buffer[400];
    const auto done =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    if (done.ec != std::errc()) return base::plain_number(value);
    return std::string(buffer, done.ptr);
}

json picture_item(std::span<const std::uint8_t> png) {
    return json{{"data", base::base64_encode(png)}, {"mimeType", "image/png"}, {"type", "image"}};
}

// The big-endian 32-bit number at `at`, when the bytes reach that far.
json header_number(std::span<const std::uint8_t> png, std::size_t at) {
    // Bytes 0, 0, 4, 0 give 4 * 256 = 1024. Data that ends too early gives null, so the metadata
    // shows an unknown size instead of a wrong one.
    if (png.size() < at + 4) return nullptr;
    std::uint32_t value = 0;
    for (std::size_t i = at; i < at + 4; ++i) value = (value << 8) | png[i];
    return value;
}

json member_or_null(const json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? json(nullptr) : *it;
}

}  // namespace

// The sides are limited separately, so a request beyond the limits can change shape: 4096 x 1000
// becomes 2048 x 1000.
PictureSize view_map_size(const json& arguments) {
    return PictureSize{clamp_pixels(number_arg(arguments, "width", kDefaultWidth)),
                       clamp_pixels(number_arg(arguments, "height", kDefaultHeight))};
}

// Takes only the shape from the export size, and the width from max_width, lowered where the
// height would pass the limit. An export size of 1000 x 4000 has shape 4, so a max_width of 1024
// drops to 2048 / 4 = 512 and the picture is 512 x 2048.
PictureSize snapshot_picture_size(std::array<double, 2> export_size, const json& arguments) {
    const double max_width = clamp_pixels(number_arg(arguments, "max_width", kDefaultWidth));
    const auto usable = [](double side) { return std::isfinite(side) && side >= 1; };
    // An export size of infinite sides gives no shape: the default keeps the
    // renderer's size finite.
    const double shape = usable(export_size[0]) && usable(export_size[1])
                             ? export_size[1] / export_size[0]
                             : kDefaultShape;
    // The floor under the shape keeps the divisor above zero.
    const double width = std::max(
        std::min(max_width, kMaxPixels / std::max(shape, std::numeric_limits<double>::min())),
        kMinPixels);
    // In extreme shapes the limits win over the proportions: at shape 100 the width is raised to
    // 64 and the height is cut from 6400 to 2048.
    return PictureSize{width, std::clamp(shape * width, kMinPixels, kMaxPixels)};
}

// A path of blanks counts as none, so nothing is saved; otherwise the trimmed path is the one
// used.
std::optional<std::string> save_path_of(const json& arguments) {
    if (!arguments.is_object()) return std::nullopt;
    const auto it = arguments.find("save_path");
    if (it == arguments.end() || !it->is_string()) return std::nullopt;
    const std::string_view path = base::text::trim(it->get_ref<const std::string&>());
    if (path.empty()) return std::nullopt;
    return std::string(path);
}

// Only the exact mode "screen" earns a note. The views returned point to string literals, so they
// stay valid after the call.
std::optional<std::string_view> screen_note(const json& arguments, bool attached) {
    if (!arguments.is_object()) return std::nullopt;
    const auto it = arguments.find("mode");
    if (it == arguments.end() || !it->is_string() || it->get_ref<const std::string&>() != "screen")
        return std::nullopt;
    if (attached)
        return "the map isn't on screen in Orvella (a layout or the catalog is shown, or the "
               "window is hidden), so it was drawn offscreen";
    return "screen capture works only through the desktop app's MCP relay (timbrelpro-gis-cli "
           "mcp --attach); drawn offscreen";
}

json view_map(engine::Session& session, const json& arguments) {
    const PictureSize size = view_map_size(arguments);
    auto png = session.render_active_map(size.width, size.height, std::nullopt);
    // A failed drawing is returned as a tool result marked as an error, while the snapshot
    // functions pass theirs up as a failed Result.
    if (!png) return text_result(std::move(png.error()), true);
    const map::Map& map = session.map();
    const geom::Coord centre = map.center_lon_lat();
    // The name is the project's: kept on the one line the agent reads as ours.
    std::string line = "Map \"" + base::text::one_line(map.name, map.name.size()) + "\", " +
                       std::to_string(map.layers.size()) + " layers, centre " + fixed(centre.x, 4) +
                       ", " + fixed(centre.y, 4) +
                       " (lon, lat), scale 1:" + fixed(session.map_scale(), 0) + ", " +
                       fixed(size.width, 0) + " x " + fixed(size.height, 0) + " px.";
    json result = text_result(std::move(line), false);
    // The picture goes ahead of its description in the content list.
    result["content"].insert(result["content"].begin(), picture_item(*png));
    return result;
}

base::Result<json> snapshot_size(engine::Session& session, const json& arguments,
                                 std::optional<std::string_view> note) {
    const PictureSize size = snapshot_picture_size(session.export_size, arguments);
    auto png = session.render_active_map(size.width, size.height, std::nullopt);
    if (!png) return base::fail(std::move(png.error()));
    // Read once, after drawing: tiles still on their way leave the picture
    // unsettled.
    const bool settled = tiles::cache::pending() == 0;
    // The mode is "render" even when the screen was asked for; the note is what tells the agent of
    // the difference.
    return snapshot_result(session, *png, "render", settled, arguments, note);
}

// Saves the picture if asked, then gathers the metadata, then joins both into one result. The
// caller supplies the mode, the settled flag and the note, which are reported as given.
base::Result<json> snapshot_result(engine::Session& session, std::span<const std::uint8_t> png,
                                   std::string_view mode, bool settled, const json& arguments,
                                   std::optional<std::string_view> note) {
    const std::optional<std::string> path = save_path_of(arguments);
    if (path) {
        // A view of the caller's bytes, not a copy; `png` has to stay alive until the write is
        // done.
        const std::string_view bytes(reinterpret_cast<const char*>(png.data()), png.size());
        // A failed write ends the call, so a result with a path in "saved" means that the file was
        // written.
        if (auto written = base::write_atomic(std::filesystem::path(*path), bytes); !written)
            return base::fail("could not save the snapshot to '" +
                              tools::cut_text(*path, analysis::kEchoChars) +
                              "': " + written.error().message);
    }
    auto info = session.run("info.project", json{{"includeFields", false}});
    if (!info) return base::fail(std::move(info.error()));
    json metadata = json::object();
    metadata["mode"] = mode;
    // Width and height come from the PNG header, at byte offsets 16 and 20, so they tell the size
    // of the picture itself and not the size requested.
    metadata["width"] = header_number(png, 16);
    metadata["height"] = header_number(png, 20);
    // Each of the four keys is set even when the project information lacks it, then as null, so
    // the agent finds the same members in every reply.
    for (const char* key : {"extent", "center", "scale", "projection"})
        metadata[key] = member_or_null(*info, key);
    metadata["render_settled"] = settled;
    // Both arms are wrapped in json because a conditional needs one common type.
    metadata["saved"] = path ? json(*path) : json(nullptr);
    metadata["note"] = note ? json(*note) : json(nullptr);
    json result = text_result(provider::compact(metadata), false);
    result["content"].insert(result["content"].begin(), picture_item(png));
    return result;
}

}  // namespace orvella::assistant::mcp
